// An idle dedicated server's wake-ups: the context switches of all its threads per second over
// a few seconds with no one connected, after start-up has settled. Each switch is the server
// going back to sleep after something woke it (its own timers, a datagram).
//
// Usage, from the repository root: bench_server_idle SERVER_BINARY
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double SETTLE_SECONDS = 1.0;
constexpr double MEASURE_SECONDS = 4.0;

// Voluntary and involuntary context switches of every thread of `pid`.
long context_switches(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += atol(line.c_str() + line.find(':') + 1);
    }
    closedir(dir);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SERVER_BINARY\n", argv[0]);
        return 2;
    }
    std::string binary = fs::absolute(argv[1]).string();
    fs::path dir = fs::temp_directory_path() / ("cragfire-server-idle-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> args = {binary, "--bind", "127.0.0.1", "--port", "0", "--lan", "no"};
    std::vector<char*> argv_out;
    for (std::string& a : args)
        argv_out.push_back(a.data());
    argv_out.push_back(nullptr);
    std::string log = (dir / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    fs::path previous = fs::current_path();
    fs::current_path(dir);  // no server.ini of ours is read
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv_out[0], &actions, nullptr, argv_out.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    bool listening = false;
    for (int i = 0; i < 300 && !failed && !listening; i++) {  // bounded: 30 s
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            listening = listening || line.find("Listening on UDP port ") != std::string::npos;
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (failed || !listening) {
        fprintf(stderr, "the server did not start (%s)\n", binary.c_str());
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_SECONDS));
    long before = context_switches(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    long after = context_switches(pid);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (before < 0 || after < 0) {
        fprintf(stderr, "could not read the server's context switches\n");
        return 1;
    }
    double rate = (after - before) / seconds;
    printf("idle server: %ld context switches in %.1f s, %.1f per second (goal <= 20)\n", after - before,
           seconds, rate);
    printf(
        "FIGURE\tidle server wake-ups per second (all threads)\t%.1f /s\t%.1f (goal <= 20, 10 world "
        "updates/s "
        "kept: server_idle_test)\n",
        rate, rate);
    return 0;
}
