/*
 * Formats printf-style messages and sends them to the log file, standard error or an error box.
 * Log lines and warnings meet in write_line, where log_mutex keeps lines from different threads
 * whole. The fatal paths log first, then show the error and end the process without running the
 * exit hook or close_log.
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
    std::lock_guard lock(log_mutex);
    if (console_echo) std::fprintf(stderr, "%s\n", text);
    if (log_file) {
        std::fprintf(log_file, "%s\n", text);
        // Flushed per line, since a fatal error exits without closing the file and its last line
        // must already be out.
        std::fflush(log_file);
    }
}

void log_printf(const char* format, ...) {
    // Longer messages are cut to 8191 characters plus the NUL.
    char buf[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write_line(buf);
}

namespace {

constexpr const char* game_title = "Vorn Halvek 1+2";

void print_error(const std::string& title_utf8, const std::string& text_utf8) {
    std::fprintf(stderr, "%s: %s\n", title_utf8.c_str(), text_utf8.c_str());
    std::fflush(stderr);
}

[[noreturn]] void end_with_error(bool on_console, const char* format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    log_printf("fatal: %s", text);
    if (on_console) print_error(game_title, text);
    // Standard error is the fallback when no box could be shown, skipped if the text was printed
    // there above.
    if (!host::show_error_message(game_title, text) && !on_console) print_error(game_title, text);
    host::exit_process(1);
}

}  // namespace

void fatal_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    end_with_error(false, format, args);
}

void fatal_error_on_console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    end_with_error(true, format, args);
}

void log_warning(const char* format, ...) {
    char buf[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write_line(buf);
    // With the console echo on, the line is on standard error already.
    if (!console_echo) {
        std::fprintf(stderr, "vorn12: %s\n", buf);
        std::fflush(stderr);
    }
}

void close_log() {
    std::lock_guard lock(log_mutex);
    if (log_file) {
        std::fclose(log_file);
        log_file = nullptr;
    }
}

void exit_game(std::int32_t code) {
    log_printf("game exited with code %d", code);
    // Runs before close_log, so lines the hook logs still reach the file.
    if (game_exit_hook) game_exit_hook();
    close_log();
    // A negative code wraps: -1 is passed as 4294967295.
    host::exit_process(static_cast<std::uint32_t>(code));
}

void show_error_box(const std::string& title_utf8, const std::string& text_utf8) {
    if (!host::show_error_message(title_utf8, text_utf8)) print_error(title_utf8, text_utf8);
}

void set_game_exit_hook(void (*hook)()) { game_exit_hook = hook; }
