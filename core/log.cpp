/*
 * Formats each message in a fixed buffer on the caller's stack, then writes it as one line under
 * log_mutex. fatal_error logs before its box appears, and exit_game closes the log just before the
 * process ends.
 */
#include "core/log.h"

#include <cstdarg>

#include "host/platform.h"

std::FILE* log_file = nullptr;
bool console_echo = false;
std::mutex log_mutex;
int verbose_level = 0;
static void (*game_exit_hook)() = nullptr;

static void write_line(const char* text) {
    // Also keeps close_log from closing the file between the test and the write.
    std::lock_guard lock(log_mutex);
    if (console_echo) std::fprintf(stderr, "%s\n", text);
    if (log_file) {
        std::fprintf(log_file, "%s\n", text);
        std::fflush(log_file);
    }
}

void log_printf(const char* format, ...) {
    char buf[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write_line(buf);
}

void fatal_error(const char* format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    log_printf("fatal: %s", buf);
    show_error_box("Vorn Halvek 1+2", buf);
    host::exit_process(1);
}

void close_log() {
    std::lock_guard lock(log_mutex);
    if (log_file) {
        std::fclose(log_file);
        // From here write_line skips the file, and a second close_log does nothing.
        log_file = nullptr;
    }
}

void exit_game(std::int32_t code) {
    log_printf("game exited with code %d", code);
    // Runs while the log is still open and log_mutex is free, so the hook may log.
    if (game_exit_hook) game_exit_hook();
    close_log();
    host::exit_process(static_cast<std::uint32_t>(code));
}

void show_error_box(const std::string& title_utf8, const std::string& text_utf8) {
    host::show_error_message(title_utf8, text_utf8);
}

void set_game_exit_hook(void (*hook)()) { game_exit_hook = hook; }
