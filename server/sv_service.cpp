/*
 * Keeps the process's log file open, swaps it and closes it, and sends single commands to a server
 * over its admin socket. The open file and its path are shared state under one mutex. Reopening
 * repeats the open with the stored path, so it has an effect only after a successful open and
 * before a close. The socket client uses none of that state and makes a new connection for each
 * command.
 */
#include "sv_service.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"

namespace sv {

namespace {

std::mutex log_file_lock;
FILE* log_file = nullptr;
std::string log_path;

}  // namespace

bool sv_service_log_open(const std::string& path) {
    std::lock_guard<std::mutex> guard(log_file_lock);
    FILE* f = fopen(path.c_str(), "a");
    if (!f) {
        LOG_ERROR("Cannot open the log file '%s': %s", path.c_str(), strerror(errno));
        return false;
    }
    // The logger gets the new file before the old one is closed, so it is not left writing to a
    // closed FILE*. A failed open has already returned and leaves the current file in use.
    log_set_file(f);
    if (log_file)
        fclose(log_file);
    log_file = f;
    log_path = path;
    return true;
}

bool sv_service_log_reopen() {
    std::string path;
    {
        // The path is copied in a scope of its own: sv_service_log_open locks the same mutex,
        // which is not recursive, so calling it with the guard held would deadlock.
        std::lock_guard<std::mutex> guard(log_file_lock);
        path = log_path;
    }
    if (path.empty())
        return true;
    bool ok = sv_service_log_open(path);
    if (ok)
        LOG_INFO("Reopened the log file %s", path.c_str());
    return ok;
}

void sv_service_log_close() {
    std::lock_guard<std::mutex> guard(log_file_lock);
    log_set_file(nullptr);
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
    log_path.clear();
}

bool sv_service_admin_socket_send(const std::string& path, const std::string& command, std::string* answer,
                                  std::string* error, int timeout_ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator has to fit too, so the longest accepted path is one byte shorter than
    // sun_path.
    if (path.size() >= sizeof address.sun_path) {
        *error = "the socket path is too long";
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = strerror(errno);
        close(fd);
        return false;
    }
    std::string line = command + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        *error = strerror(errno);
        close(fd);
        return false;
    }
    // One deadline covers the whole answer, so a server that sends a little at a time does not
    // extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    answer->clear();
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            *error = "no answer in time";
            close(fd);
            return false;
        }
        char buffer[1024];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace sv
