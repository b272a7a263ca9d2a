// The run's log ("last-run.log"), the verbosity level and the two ways the
// process ends on its own account: a fatal error and the game's exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

extern std::FILE* log_file;   // null when it could not be opened, or after closing
extern bool console_echo;     // every line also goes to standard error
extern std::mutex log_mutex;  // innermost lock: nothing is locked while it is held
extern int verbose_level;     // set once at start-up

// Writes one line (cut to 8191 bytes) and flushes it. Any thread, any time.
void log_printf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Logs "fatal: <message>", shows the error box and ends the process with 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// The same, with the message also on standard error whether or not a box is
// shown: for a failure at start that may leave no log, so that a user who
// started the runtime from a terminal reads it there.
[[noreturn]] void fatal_error_on_console(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Logs one line and writes it to standard error as well, once: for what the
// user must learn even when nobody reads the log.
void log_warning(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The game's own end: logs its code, runs the exit hook (which shuts SDL
// down), closes the log, exits.
[[noreturn]] void exit_game(std::int32_t code);
// Set once at start-up; null runs nothing.
void set_game_exit_hook(void (*hook)());

// Closes the log under its lock; lines logged afterwards are dropped.
void close_log();

// When no box can be shown here, the title and the text go to standard
// error instead.
void show_error_box(const std::string& title_utf8, const std::string& text_utf8);
