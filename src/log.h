#pragma once
// Levelled logger: coloured lines on the console, plain lines in the log file.
// Thread-safe: one mutex keeps lines from different threads apart.
#include <cstdio>
#include <cstdlib>

enum LogLevel : int {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

// Lines below this level are dropped.
void log_set_level(int level);
int log_get_level();
// The file that receives a plain copy of every line, or nullptr to stop. The logger does not close it.
void log_set_file(FILE* file);
// Turns the console copy off (tests use it to keep their output readable).
void log_set_quiet(bool quiet);
// One log line; `path` and `line` name the caller's source position.
void log_write(int level, const char* path, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define LOG_TRACE(...) log_write(LOG_LEVEL_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) log_write(LOG_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) log_write(LOG_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) log_write(LOG_LEVEL_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) log_write(LOG_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_FATAL(...) log_write(LOG_LEVEL_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// Ends the program with status 1 after a fatal error was logged. Skips the static destructors
// and exit handlers: other threads may still run, and a joinable std::thread destroyed at exit
// would abort the program instead.
[[noreturn]] void log_exit_fatal();

// Memory exhaustion is fatal everywhere: logs the function and line, exits with status 1.
[[noreturn]] void log_out_of_memory(const char* path, const char* function, int line);
#define CHECK_ALLOCATION(pointer)                            \
    do {                                                     \
        if (!(pointer))                                      \
            log_out_of_memory(__FILE__, __func__, __LINE__); \
    } while (0)
