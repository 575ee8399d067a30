/*
 * Thin helpers over stdio and POSIX calls that keep no state between calls. Loading goes through
 * file_try_load, and file_load turns its null result into a fatal exit. Writing goes to a
 * temporary file that takes the target's place once its data has been flushed and synced.
 */
#include "file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

extern char** environ;

// Tests by opening, so a directory the process may not read counts as missing.
bool dir_exists(const char* path) {
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

bool dir_make(const char* path) {
    mkdir(path, 0755);
    return true;
}

bool file_exists(const char* path) {
    return access(path, F_OK) == 0;
}

long file_size(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<long>(info.st_size);
}

uint8_t* file_try_load(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    // A directory opens too, with a meaningless size: only regular files are loaded.
    struct stat info;
    // Checks the open handle rather than the path, so the type and size belong to the very file
    // that is read.
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        fclose(f);
        return nullptr;
    }
    size_t length = static_cast<size_t>(info.st_size);
    uint8_t* data = static_cast<uint8_t*>(malloc(length + 1));
    CHECK_ALLOCATION(data);
    // The file may have shrunk since fstat, so the terminator and the reported size follow the
    // bytes read. An empty file still yields a non-null buffer of one zero byte.
    size_t got = fread(data, 1, length, f);
    fclose(f);
    data[got] = 0;
    if (size)
        *size = got;
    return data;
}

uint8_t* file_load(const char* path, size_t* size) {
    uint8_t* data = file_try_load(path, size);
    if (!data) {
        LOG_FATAL("ERROR: failed to open '%s', exiting", path);
        log_exit_fatal();
    }
    return data;
}

int file_write_atomic(const char* path, const void* data, size_t size) {
    // A link (a config file kept elsewhere) stays a link: the file it names is replaced.
    std::string target = path;
    struct stat info;
    // rename would replace the link itself, so the link is resolved first and the temporary file
    // is made beside the real target.
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = realpath(path, nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    path = target.c_str();
    // Being in the same directory keeps the rename within one filesystem, and the process id keeps
    // two running clients from sharing a temporary file.
    std::string temp = target + ".tmp" + std::to_string(getpid());
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        return 0;
    bool ok = fwrite(data, 1, size, f) == size;
    // Each call stands left of `&& ok`, so it runs even after an earlier failure; otherwise a
    // failed write would leave the file open.
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

FILE* file_open(const char* path, const char* mode) {
    return fopen(path, mode);
}

void file_printf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
}

void file_close(FILE* file) {
    if (file)
        fclose(file);
}

int file_url(const char* url) {
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        LOG_WARN("Could not open %s in a browser", url);
        return 0;
    }
    // Not waited for: the browser may outlive this call, and this runs at exit.
    return 1;
}
