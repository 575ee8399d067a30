// cragfire-server: the dedicated game server. Everything but the command line and the signal
// handling lives in the cragfire_server library.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "sv_console.h"
#include "sv_server.h"
#include "sv_service.h"

namespace {
// The handlers do nothing but set these flags, since little else is allowed inside a signal
// handler; the main loop acts on them between passes.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t reopen_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}
void on_hangup(int) {
    reopen_requested = 1;
}

// "cragfire-server --admin-socket PATH COMMAND ...": one command to a running server.
int admin_client(int argc, char** argv) {
    std::string command;
    // Arguments 0 to 2 are the program, the option and the path; the rest are joined with single
    // spaces into one command line.
    for (int i = 3; i < argc; i++)
        command += (command.empty() ? "" : " ") + std::string(argv[i]);
    std::string answer, error;
    if (!sv::sv_service_admin_socket_send(argv[2], command, &answer, &error)) {
        fprintf(stderr, "Cannot reach the server's admin socket %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    fputs(answer.c_str(), stdout);
    return 0;
}
}  // namespace

using namespace sv;

int main(int argc, char** argv) {
    // Tested before the configuration is loaded, so sending a command needs no valid server config
    // and starts no server.
    if (argc > 3 && !strcmp(argv[1], "--admin-socket"))
        return admin_client(argc, argv);
    ServerConfig config;
    switch (sv_config_load(&config, argc, argv)) {
        case SERVER_CONFIG_HELP:
            fputs(sv_config_usage(), stdout);
            return 0;
        case SERVER_CONFIG_VERSION:
            printf("cragfire-server %s\n", CRAGFIRE_VERSION);
            return 0;
        case SERVER_CONFIG_ERROR:
            return 1;
        case SERVER_CONFIG_OK:
            break;
    }
    if (!config.log_file.empty() && !sv_service_log_open(config.log_file))
        return 1;
    LOG_INFO("cragfire-server %s", CRAGFIRE_VERSION);
    std::unique_ptr<Server> server = sv_server_create(config);
    if (!server)
        return 1;
    // Installed once the server exists; until then these signals keep their default action and
    // simply end the process.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_hangup);
    ServerConsole console;
    while (!stop_requested && !console.quit && !server->admin.quit) {
        sv_server_service(server.get(), SERVER_IDLE_WAIT_MS);  // the console is read between passes
        sv_console_poll(server.get(), &console);
        if (reopen_requested) {
            // Cleared before reopening, so that a hangup arriving during the reopen is kept for
            // the next pass.
            reopen_requested = 0;
            sv_service_log_reopen();
        }
    }
    LOG_INFO("Shutting down");
    // Comes before the log is closed, so what the shutdown logs can still reach the file.
    sv_server_shutdown(server.get());
    sv_service_log_close();
    return 0;
}
