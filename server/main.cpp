// cragfire-server: the dedicated game server. Everything but the command line and the signal
// handling lives in the cragfire_server library.
#include <csignal>
#include <cstdio>

#include "log.h"
#include "sv_console.h"
#include "sv_server.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

using namespace sv;

int main(int argc, char** argv) {
    ServerConfig config;
    switch (server_config_load(&config, argc, argv)) {
        case SERVER_CONFIG_HELP:
            fputs(server_config_usage(), stdout);
            return 0;
        case SERVER_CONFIG_VERSION:
            printf("cragfire-server %s\n", CRAGFIRE_VERSION);
            return 0;
        case SERVER_CONFIG_ERROR:
            return 1;
        case SERVER_CONFIG_OK:
            break;
    }
    LOG_INFO("cragfire-server %s", CRAGFIRE_VERSION);
    std::unique_ptr<Server> server = server_create(config);
    if (!server)
        return 1;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    ServerConsole console;
    while (!stop_requested && !console.quit) {
        server_service(server.get(), SERVER_IDLE_WAIT_MS);  // the console is read between passes
        sv_console_poll(server.get(), &console);
    }
    LOG_INFO("Shutting down");
    server_shutdown(server.get());
    return 0;
}
