// cragfire-list: the list service. Everything but the command line and the signals lives in
// the cragfire_listsvc library.
#include <csignal>
#include <cstdio>

#include "list_service.h"
#include "log.h"

int main(int argc, char** argv) {
    ListConfig config;
    switch (list_config_load(&config, argc, argv)) {
        case LIST_CONFIG_HELP:
            fputs(list_config_usage(), stdout);
            return 0;
        case LIST_CONFIG_VERSION:
            printf("cragfire-list %s\n", CRAGFIRE_VERSION);
            return 0;
        case LIST_CONFIG_ERROR:
            return 1;
        case LIST_CONFIG_OK:
            break;
    }
    FILE* log = nullptr;
    if (!config.log_file.empty()) {
        log = fopen(config.log_file.c_str(), "a");
        if (!log) {
            LOG_ERROR("Cannot open the log file '%s'", config.log_file.c_str());
            return 1;
        }
        log_set_file(log);
    }
    // The signals are taken by sigwait below, never by a handler on a server thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<ListService> service = list_service_start(config);
    if (!service)
        return 1;
    int got = 0;
    sigwait(&signals, &got);
    LOG_INFO("Shutting down on %s", got == SIGTERM ? "SIGTERM" : "SIGINT");
    list_service_stop(service.get());
    service.reset();
    LOG_INFO("Stopped");
    log_set_file(nullptr);
    if (log)
        fclose(log);
    return 0;
}
