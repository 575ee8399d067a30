#pragma once
// File helpers: directories, whole-file loads, little-endian reads, opening a URL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool dir_exists(const char* path);
// Creates the directory; always reports success (an existing directory is fine).
bool dir_make(const char* path);
bool file_exists(const char* path);
// Size in bytes, 0 when the file cannot be opened or is not a regular file.
long file_size(const char* path);
// The whole file in a new malloc'd buffer with one extra zero byte at the end; the caller frees it.
// `size`, when given, receives the byte count without the extra zero.
// Never returns on failure: "ERROR: failed to open '%s', exiting", exit status 1.
uint8_t* file_load(const char* path, size_t* size = nullptr);
// As file_load, but returns nullptr (and logs nothing) when the file cannot be read or is not
// a regular file.
uint8_t* file_try_load(const char* path, size_t* size = nullptr);
// Writes `size` bytes to a temporary file beside `path` and renames it over `path`, so an
// interrupted write never leaves a truncated file. A symbolic link is kept: the file it points
// to is the one replaced. 1 on success, 0 on failure.
int file_write_atomic(const char* path, const void* data, size_t size);

FILE* file_open(const char* path, const char* mode);
void file_printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void file_close(FILE* file);

// Little-endian reads at a byte offset; callers check the offset against the buffer size.
inline float buf_read_f32(const void* buffer, size_t offset) {
    float v;
    memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, 4);
    return v;
}
inline uint32_t buf_read_u32(const void* buffer, size_t offset) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, 4);
    return v;
}
inline uint16_t buf_read_u16(const void* buffer, size_t offset) {
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, 2);
    return v;
}
inline uint8_t buf_read_u8(const void* buffer, size_t offset) {
    return static_cast<const uint8_t*>(buffer)[offset];
}

// Opens the address in the user's browser: spawns "xdg-open" with the address as its one
// argument, never through a shell. 1 when the program could be started, 0 otherwise.
int file_url(const char* url);
