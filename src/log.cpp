/*
 * Formats a message for up to two sinks, stderr and an optional file, each with its own timestamp
 * style. One mutex guards the level, file and quiet flag and stays held through the output, so no
 * setting changes halfway through a line. The mutex isn't recursive, so code running under it must
 * not call back into the logger. The fatal path logs first, then flushes and exits.
 */
#include "log.h"

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <unistd.h>  // isatty

namespace {

struct LevelStyle {
    const char* name;
    const char* colour;  // ANSI sequence for a terminal
};

// Bright green, bright cyan, bright green, yellow, bright red, bright red.
const LevelStyle LOG_STYLES[6] = {
    {"TRACE", "\x1b[92m"}, {"DEBUG", "\x1b[96m"}, {"INFO", "\x1b[92m"},
    {"WARN", "\x1b[33m"},  {"ERROR", "\x1b[91m"}, {"FATAL", "\x1b[91m"},
};

const char* ANSI_WHITE = "\x1b[37m";
const char* ANSI_GREY = "\x1b[90m";
const char* ANSI_RESET = "\x1b[0m";

std::mutex log_lock;
int log_level = LOG_LEVEL_INFO;
FILE* log_file = nullptr;
bool log_quiet = false;

}  // namespace

void log_set_level(int level) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_level = level;
}

int log_get_level() {
    std::lock_guard<std::mutex> guard(log_lock);
    return log_level;
}

// Once this returns, no write to the previous file is in progress, so its owner can close it.
void log_set_file(FILE* file) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_file = file;
}

void log_set_quiet(bool quiet) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_quiet = quiet;
}

void log_write(int level, const char* path, int line, const char* format, ...) {
    // Clamping keeps the LOG_STYLES index within 0..5: level 9 logs as FATAL, -1 as TRACE.
    if (level < 0 || level > LOG_LEVEL_FATAL)
        level = level < 0 ? LOG_LEVEL_TRACE : LOG_LEVEL_FATAL;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    std::lock_guard<std::mutex> guard(log_lock);
    if (level < log_level)
        return;
    const LevelStyle& style = LOG_STYLES[level];
    // Index 4 is the terminator in INFO and WARN, which get two spaces; five-letter names get one.
    const char* pad = style.name[4] ? " " : "  ";

    if (!log_quiet) {
        char stamp[16];
        strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
        bool colour = isatty(fileno(stderr));
        if (colour)
            fprintf(stderr, "%s%s %s%s%s%s%s:%d: %s", ANSI_WHITE, stamp, style.colour, style.name, pad,
                    ANSI_GREY, path, line, ANSI_RESET);
        else
            fprintf(stderr, "%s %s%s%s:%d: ", stamp, style.name, pad, path, line);
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
        fputc('\n', stderr);
    }
    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, style.name, path, line);
        // The console's vfprintf leaves its va_list used up, so the file copy starts the arguments
        // afresh.
        va_list args;
        va_start(args, format);
        vfprintf(log_file, format, args);
        va_end(args);
        fputc('\n', log_file);
        fflush(log_file);
    }
}

void log_out_of_memory(const char* path, const char* function, int line) {
    log_write(LOG_LEVEL_FATAL, path, line, "Critical error: memory allocation failed (%s:%d)", function,
              line);
    log_exit_fatal();
}

void log_exit_fatal() {
    // _exit doesn't flush stdio buffers, so pending output of all open streams is written here.
    fflush(nullptr);
    _exit(1);
}
