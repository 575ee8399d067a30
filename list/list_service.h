#pragma once
// The list service's HTTP side: a cpp-httplib server on its own threads in front of a
// ListRegistry. Used by the program and, in-process, by the benchmark.
#include <memory>
#include <thread>

#include "list_registry.h"

namespace httplib {
class Server;
}

struct ListService {
    std::unique_ptr<ListRegistry> registry;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    int port = 0;      // HTTP port bound (the configured one, or the one picked for 0)
    int udp_port = 0;  // the token socket's port
    ~ListService();
};

// Opens the registry and both ports and starts serving. nullptr, with a logged error, when a
// port cannot be bound or the store cannot be opened.
std::unique_ptr<ListService> list_service_start(const ListConfig& config);
// Stops accepting, finishes the requests under way and closes the ports.
void list_service_stop(ListService* service);
