#pragma once
// Helpers for the tests of the list service: the cragfire-list program on loopback, game
// servers that register with it, and a plain HTTP/1.1 call that can leave from any loopback
// address (to forge a registration from another host).
#include <cJSON.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "loopback.h"

inline std::string list_binary() {
    return std::string(CRAGFIRE_BINARY_DIR) + "/cragfire-list";
}

struct HttpReply {
    int status = 0;  // 0: no answer
    std::string body;
};

// One request with "Connection: close"; `raw` replaces the whole request text when given.
inline HttpReply http_call(int port, const std::string& method, const std::string& path,
                           const std::string& body, const char* source = "127.0.0.1",
                           const std::string* raw = nullptr) {
    HttpReply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return reply;
    }
    std::string request =
        raw ? *raw
            : method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the service may close early on a body that is too large; read its answer
        sent += static_cast<size_t>(n);
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Until the whole answer is in: the service may keep the connection open after an error.
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        size_t head = text.find("\r\n\r\n");
        size_t length = text.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos && length < head &&
            text.size() >= head + 4 + strtoul(text.c_str() + length + 16, nullptr, 10))
            break;
    }
    close(fd);
    if (text.rfind("HTTP/1.1 ", 0) == 0)
        reply.status = atoi(text.c_str() + 9);
    size_t split = text.find("\r\n\r\n");
    if (split != std::string::npos)
        reply.body = text.substr(split + 4);
    return reply;
}

// Polls `done` every 20 ms until it holds or `seconds` pass.
inline bool wait_until(double seconds, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// cragfire-list on 127.0.0.1, both ports picked free.
struct ListProcess {
    ChildProcess process;
    int port = 0, udp_port = 0;

    bool start(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {list_binary(), "--bind",     "127.0.0.1", "--port",
                                         "0",           "--udp-port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        if (!process.start(args))
            return false;
        for (int i = 0; i < 10; i++) {
            std::string line = process.read_line(10000);
            if (line.empty())
                return false;
            if (sscanf_ports(line))
                return true;
        }
        return false;
    }
    bool sscanf_ports(const std::string& line) {
        size_t at = line.find("Listening on HTTP port ");
        return at != std::string::npos &&
               sscanf(line.c_str() + at, "Listening on HTTP port %d and sending port tokens from UDP port %d",
                      &port, &udp_port) == 2;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    HttpReply get(const std::string& path) const { return http_call(port, "GET", path, ""); }
    HttpReply post(const std::string& body, const char* source = "127.0.0.1") const {
        return http_call(port, "POST", "/register", body, source);
    }
    // Resident memory in KiB, from /proc.
    long rss_kib() const {
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return atol(line.c_str() + 6);
        return -1;
    }
};

// The identifiers in a list document (the browser's array, or the full one's "servers").
inline std::vector<std::string> list_identifiers(const std::string& body) {
    std::vector<std::string> out;
    cJSON* root = cJSON_Parse(body.c_str());
    cJSON* array = cJSON_IsArray(root) ? root : cJSON_GetObjectItemCaseSensitive(root, "servers");
    cJSON* entry;
    cJSON_ArrayForEach(entry, array) {
        cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "identifier");
        if (cJSON_IsString(id))
            out.push_back(id->valuestring);
    }
    cJSON_Delete(root);
    return out;
}

inline std::string loopback_identifier(int port) {
    return "cgf://16777343:" + std::to_string(port);
}

inline bool list_has(const ListProcess& list, int port) {
    std::vector<std::string> ids = list_identifiers(list.get("/serverlist.json").body);
    return std::find(ids.begin(), ids.end(), loopback_identifier(port)) != ids.end();
}

// cragfire-server on 127.0.0.1 registering with list services every second.
struct RegisteringServer {
    TestDir dir{TestDir::STAY};
    ChildProcess process;
    int port = 0;

    bool start(const std::vector<std::string>& lists, const std::string& name,
               const std::string& extra = "") {
        port = loopback_free_udp_port();
        std::string cd = "cd '" + dir.path().string() + "' && exec '" + std::string(CRAGFIRE_BINARY_DIR) +
                         "/cragfire-server' --bind 127.0.0.1 --lan no --register-period 1 --port " +
                         std::to_string(port) + " --name '" + name + "' " + extra;
        for (const std::string& url : lists)
            cd += " --register " + url;
        if (!process.start({"sh", "-c", cd}))
            return false;
        for (int i = 0; i < 30; i++) {
            std::string line = process.read_line(10000);
            if (line.empty())
                return false;
            if (line.find("Listening on UDP port") != std::string::npos)
                return true;
        }
        return false;
    }
    // SIGTERM and a bounded wait for the exit; false when it did not exit in time.
    bool terminate(double seconds) {
        kill(process.pid, SIGTERM);
        bool gone =
            wait_until(seconds, [this] { return waitpid(process.pid, nullptr, WNOHANG) == process.pid; });
        if (gone)
            process.pid = -1;
        return gone;
    }
};

// A registration body for `port` with `secret`, as a game server sends it.
inline std::string list_body(int port, const std::string& secret, const std::string& name = "Test",
                             const std::string& tokens = "[]", const std::string& extra = "") {
    return "{\"port\":" + std::to_string(port) + ",\"secret\":\"" + secret +
           "\",\"serial\":1,\"tokens\":" + tokens + extra + ",\"info\":{\"name\":\"" + name +
           "\",\"map\":\"hills\",\"game_mode\":\"ctf\",\"players_current\":1,\"players_max\":8,"
           "\"protocols\":[3],\"version\":\"0.9.0\",\"password\":false,"
           "\"players\":[{\"name\":\"Deuce\",\"score\":3}]}}";
}
