#pragma once
// A dedicated server child for the benchmarks: started in its own directory on a free loopback
// port, its log in a file there, and waited for until it says which port it took. Header only:
// every bench/*.cpp is a program of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

constexpr int BENCH_SERVER_WAIT_TRIES = 300;  // 0.1 s apart: 30 s for the server to listen
constexpr const char* BENCH_SERVER_LISTENING = "Listening on UDP port ";

struct BenchServer {
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;  // its working directory, with server.log
};

// The port the server's log names, or 0 before it listens.
inline int bench_server_logged_port(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(BENCH_SERVER_LISTENING);
        if (at != std::string::npos)
            return atoi(line.c_str() + at + strlen(BENCH_SERVER_LISTENING));
    }
    return 0;
}

// Stops the server and waits for it; nothing when none runs.
inline void bench_server_stop(BenchServer* s) {
    if (s->pid > 0) {
        kill(s->pid, SIGTERM);
        waitpid(s->pid, nullptr, 0);
        s->pid = -1;
    }
}

// Starts `binary` --bind 127.0.0.1 --port 0 --lan no `options` in `dir` (created; no server.ini of
// ours is read there) and waits for its port. True once it listens, with s->pid and s->port set;
// false when it could not start or did not listen in time (then it is stopped).
inline bool bench_server_start(BenchServer* s, const std::string& binary, const std::filesystem::path& dir,
                               const std::vector<std::string>& options) {
    s->dir = dir;
    s->port = 0;
    std::filesystem::create_directories(dir);
    std::vector<std::string> args = {binary, "--bind", "127.0.0.1", "--port", "0", "--lan", "no"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (dir / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    int failed = posix_spawn(&s->pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        s->pid = -1;
        return false;
    }
    for (int i = 0; i < BENCH_SERVER_WAIT_TRIES && s->port == 0; i++) {
        s->port = bench_server_logged_port(log);
        if (s->port == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (s->port > 0)
        return true;
    bench_server_stop(s);
    return false;
}

// CPU time of all the server's threads so far, in seconds (0 when it cannot be read): the
// process CPU clock counts in nanoseconds, where /proc/PID/stat counts ticks, too coarse for a
// server that mostly waits.
inline double bench_server_cpu_seconds(const BenchServer& s) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(s.pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
