// An idle dedicated server's wake-ups: the context switches of all its threads per second over
// a few seconds with no one connected, after start-up has settled. Each switch is the server
// going back to sleep after something woke it (its own timers, a datagram).
//
// Usage, from the repository root: bench_server_idle SERVER_BINARY
#include <dirent.h>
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

#include "bench_server.h"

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
    BenchServer server;
    if (!bench_server_start(&server, binary, dir, {})) {
        fprintf(stderr, "the server did not start (%s)\n", binary.c_str());
        return 1;
    }
    pid_t pid = server.pid;
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_SECONDS));
    long before = context_switches(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
    long after = context_switches(pid);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench_server_stop(&server);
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
