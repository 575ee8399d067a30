/*
 * Puts the list registry behind HTTP: the register handlers work out the client's address, hand it
 * with the raw body to the registry and send back the status and JSON it returns. Starting follows
 * a fixed order: registry and token socket, server settings and routes, port binding, then the
 * listening thread. The handlers hold a plain pointer to the registry, so serving must have ended
 * before the registry is destroyed; stopping joins the thread, and the destructor relies on that.
 */
#include "list_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "log.h"

namespace {

constexpr size_t LIST_FILE_MAX = 1 << 20;  // a version or news body

// The address the request came from: the peer, or the X-Real-IP a trusted proxy passes on.
std::string peer_of(const ListConfig& config, const httplib::Request& req) {
    if (std::find(config.trusted_proxies.begin(), config.trusted_proxies.end(), req.remote_addr) !=
            config.trusted_proxies.end() &&
        req.has_header("X-Real-IP"))
        return req.get_header_value("X-Real-IP");
    return req.remote_addr;
}

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Asks for one byte over the limit: a file of exactly 1048576 bytes passes, while a longer one
    // fills the buffer with 1048577 and is refused.
    std::string text(LIST_FILE_MAX + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > LIST_FILE_MAX)
        return false;
    *out = std::move(text);
    return true;
}

void serve_file(const std::string& path, const char* type, httplib::Response& res) {
    std::string body;
    // An empty path means the page is not configured and gives a quiet 404. The file is read again
    // for each request, so an edit shows without a restart.
    if (path.empty() || !read_file(path, &body)) {
        if (!path.empty())
            LOG_WARN("Cannot read '%s' (or it is larger than 1 MiB)", path.c_str());
        res.status = 404;
        return;
    }
    res.set_header("Cache-Control", "public, max-age=60");
    res.set_content(body, type);
}

}  // namespace

// Runs before the members are destroyed; a std::thread still joinable at that point would
// terminate the process.
ListService::~ListService() {
    list_service_stop(this);
}

std::unique_ptr<ListService> list_service_start(const ListConfig& config) {
    auto service = std::make_unique<ListService>();
    service->registry = list_registry_create(config, true);
    if (!service->registry)
        return nullptr;
    // The port is read back from the socket, so the field holds what was really bound, not what
    // the config asked for.
    sockaddr_in udp{};
    socklen_t n = sizeof udp;
    getsockname(service->registry->udp_socket, reinterpret_cast<sockaddr*>(&udp), &n);
    service->udp_port = ntohs(udp.sin_port);

    service->http = std::make_unique<httplib::Server>();
    httplib::Server& http = *service->http;
    ListRegistry* registry = service->registry.get();
    int threads = config.threads;
    // The server takes ownership of the returned pool. The count is captured by value because the
    // lambda outlives this function.
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    http.set_payload_max_length(LIST_BODY_MAX);
    http.set_tcp_nodelay(true);  // small answers would otherwise wait for the peer's delayed ACK
    // Each connection holds a worker while it is open: a peer that stalls, or idles between
    // keep-alive requests, gives it back after the timeout.
    http.set_read_timeout(config.io_timeout, 0);
    http.set_write_timeout(config.io_timeout, 0);
    http.set_keep_alive_timeout(config.io_timeout);
    http.set_keep_alive_max_count(100);

    std::string max_age = "public, max-age=" + std::to_string(config.max_age);
    http.Post("/register", [registry](const httplib::Request& req, httplib::Response& res) {
        ListAnswer a = list_register(registry, peer_of(registry->config, req), req.body);
        res.status = a.status;
        res.set_content(a.body, "application/json");
    });
    http.Delete("/register", [registry](const httplib::Request& req, httplib::Response& res) {
        ListAnswer a = list_unregister(registry, peer_of(registry->config, req), req.body);
        res.status = a.status;
        res.set_content(a.body, "application/json");
    });
    for (bool full : {false, true})
        http.Get(full ? "/servers.json" : "/serverlist.json",
                 [registry, full, max_age](const httplib::Request&, httplib::Response& res) {
                     res.set_header("Cache-Control", max_age);
                     res.set_content(list_document(registry, full), "application/json");
                 });
    http.Get("/cf/version/", [registry](const httplib::Request&, httplib::Response& res) {
        serve_file(registry->config.version_file, "text/plain", res);
    });
    http.Get("/cf/news/", [registry](const httplib::Request&, httplib::Response& res) {
        serve_file(registry->config.news_file, "application/json", res);
    });

    if (config.port == 0) {
        service->port = http.bind_to_any_port(config.bind);
    } else {
        service->port = http.bind_to_port(config.bind, config.port) ? config.port : -1;
    }
    // Both ways of binding give -1 on failure, so one test covers them. Returning here destroys
    // the half-built service, which also closes the registry.
    if (service->port <= 0) {
        LOG_ERROR("Cannot open HTTP port %d on %s", config.port, config.bind.c_str());
        return nullptr;
    }
    // Binding is already done, so a taken port is reported to the caller and not lost in the
    // thread.
    service->thread = std::thread([service = service.get()] { service->http->listen_after_bind(); });
    LOG_INFO("Listening on HTTP port %d and sending port tokens from UDP port %d%s%s", service->port,
             service->udp_port, config.allow_private ? "; private addresses allowed" : "",
             config.redis.empty() ? "" : "; the list is in Redis");
    return service;
}

// Copes with a half-started service: `http` is null when the registry failed, and the thread is
// not joinable when binding failed. That also lets the destructor follow an explicit stop.
void list_service_stop(ListService* service) {
    if (service->http)
        service->http->stop();
    if (service->thread.joinable())
        service->thread.join();
}
