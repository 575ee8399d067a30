#pragma once
// Real helpers for tests that talk to other programs on loopback: a child process whose first
// output line is read, the HTTP server of tests/support and the dedicated server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "log_capture.h"
#include "test_dir.h"

extern char** environ;

// A program started with its standard output and error on one pipe; terminated and reaped
// when it goes.
struct ChildProcess {
    pid_t pid = -1;
    int out = -1;

    bool start(const std::vector<std::string>& args) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        out = pipe_fds[0];
        if (failed)
            pid = -1;
        return !failed;
    }
    // The next line of output (without the newline); empty after `timeout_ms` without one.
    std::string read_line(int timeout_ms = 10000) {
        std::string line;
        char c;
        pollfd p = {out, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0 && read(out, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0)
            close(out);
        out = -1;
    }
    ~ChildProcess() { stop(); }
};

// tests/support/http_server.py serving a temporary directory on 127.0.0.1.
struct LoopbackHttp {
    TestDir root{TestDir::STAY};
    ChildProcess process;
    int port = 0;

    bool start() {
        std::string script = std::string(CRAGFIRE_SOURCE_DIR) + "/tests/support/http_server.py";
        if (!process.start({"python3", script, root.path().string()}))
            return false;
        port = atoi(process.read_line().c_str());
        return port > 0;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

// A self-signed certificate for `alt_names` (e.g. "IP:127.0.0.1,DNS:localhost") made with the
// openssl tool: cert.pem and key.pem in `dir`. False when the tool failed.
inline bool loopback_certificate(const TestDir& dir, const std::string& alt_names) {
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=cragfire-test -addext subjectAltName=" +
        alt_names + " -keyout '" + dir.file("key.pem") + "' -out '" + dir.file("cert.pem") +
        "' >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// `openssl s_server -WWW` serving a temporary directory over TLS on 127.0.0.1, with a
// self-signed certificate of its own (keys.file("cert.pem"), the authority a client must trust).
// With `raw` (-HTTP) each file is sent as the whole response, headers included.
struct LoopbackTls {
    TestDir root{TestDir::STAY};
    TestDir keys{TestDir::STAY};
    ChildProcess process;
    int port = 0;

    bool start(const std::string& alt_names = "IP:127.0.0.1", bool raw = false) {
        if (!loopback_certificate(keys, alt_names))
            return false;
        std::string command = "cd '" + root.path().string() + "' && exec openssl s_server " +
                              (raw ? "-HTTP" : "-WWW") + " -accept 127.0.0.1:0 -cert '" +
                              keys.file("cert.pem") + "' -key '" + keys.file("key.pem") + "'";
        if (!process.start({"sh", "-c", command}))
            return false;
        for (int i = 0; i < 5 && !port; i++) {
            std::string line = process.read_line();
            if (line.empty())
                return false;
            if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0)
                port = atoi(line.c_str() + strlen("ACCEPT 127.0.0.1:"));
        }
        return port > 0;
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port) + path;
    }
    std::string authority() const { return keys.file("cert.pem"); }
};

// A TCP socket listening on a free port of 127.0.0.1 that never accepts: the kernel completes
// each connect, then nothing is ever said. The port in *port; close the socket to end it.
inline int loopback_silent_listener(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A UDP socket bound to a free port on 127.0.0.1; the port in *port.
inline int loopback_udp_socket(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int loopback_free_udp_port() {
    int port = 0;
    close(loopback_udp_socket(&port));
    return port;
}

// The project's dedicated server on 127.0.0.1, run from a temporary directory.
struct DedicatedServer {
    TestDir dir{TestDir::STAY};
    ChildProcess process;
    int port = 0;
    int lan_port = 0;  // 0 when every LAN port was taken

    static std::string binary() { return std::string(CRAGFIRE_BINARY_DIR) + "/cragfire-server"; }
    static bool available() { return access(binary().c_str(), X_OK) == 0; }

    // Starts it and waits until it listens; false when it did not come up.
    bool start(const std::string& name) {
        port = loopback_free_udp_port();
        std::string cd = "cd '" + dir.path().string() + "' && exec '" + binary() +
                         "' --bind 127.0.0.1 --port " + std::to_string(port) + " --name '" + name + "'";
        if (!process.start({"sh", "-c", cd}))
            return false;
        bool listening = false;
        for (int i = 0; i < 20; i++) {
            std::string line = process.read_line(10000);
            if (line.empty())
                return false;
            if (line.find("Listening on UDP port") != std::string::npos)
                listening = true;
            size_t at = line.find("Answering LAN discovery on UDP port ");
            if (at != std::string::npos)
                lan_port = atoi(line.c_str() + at + strlen("Answering LAN discovery on UDP port "));
            if (listening && (lan_port || line.find("LAN discovery is off") != std::string::npos))
                return true;
        }
        return false;
    }
};
