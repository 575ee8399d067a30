// The list service under read load: one cragfire-list (in this process, on loopback) holding
// 1,000 registered servers, read by 4 keep-alive clients for 2 s each: the browser's list, the
// full list, and a small static body (the version file) as the baseline of the HTTP stack
// itself. Prints requests per second and the documents' sizes.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "list_service.h"
#include "log.h"

namespace {

// Starts the service in this process and fills its registry by direct calls to list_register, so
// only the timed reads go over HTTP. Each server takes two registrations, because the token that
// confirms it has to be fetched from the registry's store in between. The three paths are then
// timed one after another, so they do not compete with each other for the service. A rate of 0
// marks a failed path and feeds into the ratio and the exit status.
constexpr int SERVERS = 1000;
constexpr int CLIENTS = 4;
constexpr double SECONDS = 2.0;

// Registers one server at `port` from loopback the way a game server does, carrying the token
// the list left in its store (no game port answers here).
bool register_one(ListRegistry* registry, int port) {
    char name[32];
    snprintf(name, sizeof name, "Server %d", port);
    // Head ends in a comma and info closes the outer object, so a tokens array must go between
    // them to make valid JSON.
    std::string head =
        "{\"port\":" + std::to_string(port) + ",\"secret\":\"0123456789abcdef0123\",\"serial\":1,";
    std::string info =
        std::string("\"info\":{\"name\":\"") + name +
        "\",\"map\":\"hills\",\"game_mode\":\"ctf\",\"players_current\":5,\"players_max\":32,"
        "\"protocols\":[3],\"version\":\"0.9.0\",\"password\":false,\"players\":["
        "{\"name\":\"Deuce\",\"score\":3},{\"name\":\"Alpha\",\"score\":7},{\"name\":\"Bravo\","
        "\"score\":0},{\"name\":\"Charlie\",\"score\":12},{\"name\":\"Delta\",\"score\":1}]}}";
    // The result is ignored: this call is made for the pending entry it leaves in the store, keyed
    // by address and port.
    list_register(registry, "127.0.0.1", head + "\"tokens\":[]," + info);
    std::string pending;
    if (!registry->store->get("pend:127.0.0.1:" + std::to_string(port), &pending))
        return false;
    // The 9 skips the searched text itself, quotes and colon included, to land on the token's
    // first character.
    size_t at = pending.find("\"token\":\"");
    std::string token = pending.substr(at + 9, LIST_TOKEN_LENGTH);
    return list_register(registry, "127.0.0.1", head + "\"tokens\":[\"" + token + "\"]," + info).status ==
           200;
}

double rate(int port, const char* path, size_t* size) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    // One deadline is fixed before the threads start, so starting them and connecting count
    // against the measured time.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(SECONDS);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++)
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            while (std::chrono::steady_clock::now() < end) {
                auto res = client.Get(path);
                // One failed request ends this client and voids the whole rate, while the other
                // clients run on to the deadline.
                if (!res || res->status != 200) {
                    failed = true;
                    return;
                }
                *size = res->body.size();
                done++;
            }
        });
    // The threads hold references to this function's locals, so all must be joined before it
    // returns.
    for (std::thread& t : clients)
        t.join();
    return failed ? 0 : static_cast<double>(done) / SECONDS;
}

}  // namespace

int main() {
    log_set_quiet(true);
    std::string version = (std::filesystem::temp_directory_path() / "cragfire-list-bench-version").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // service starts.
    std::ofstream(version) << "v0.1.4";
    ListConfig config;
    config.bind = "127.0.0.1";
    config.port = 0;
    config.udp_port = 0;
    config.allow_private = true;
    config.expiry = 600;
    config.max_servers_per_address = SERVERS * 2;
    // Setup sends 2,000 registrations from one address in a burst.
    config.registrations_per_minute = 1 << 30;
    config.version_file = version;
    std::unique_ptr<ListService> service = list_service_start(config);
    if (!service) {
        fprintf(stderr, "cannot start the list service\n");
        return 1;
    }
    for (int i = 0; i < SERVERS; i++)
        if (!register_one(service->registry.get(), 20000 + i)) {
            fprintf(stderr, "registration %d failed\n", i);
            return 1;
        }
    size_t list_size = 0, full_size = 0, version_size = 0;
    double list_rate = rate(service->port, "/serverlist.json", &list_size);
    double full_rate = rate(service->port, "/servers.json", &full_size);
    double base_rate = rate(service->port, "/cf/version/", &version_size);
    list_service_stop(service.get());
    std::filesystem::remove(version);
    printf("%d servers, %d keep-alive clients, %.0f s per path\n", SERVERS, CLIENTS, SECONDS);
    // The labels spell out 1000 servers, so they must be edited along with SERVERS.
    printf(
        "FIGURE\tlist service: /serverlist.json, 1000 servers / version file\t%.0f / %.0f req/s\t%.2f of the "
        "baseline\n",
        list_rate, base_rate, base_rate > 0 ? list_rate / base_rate : 0);
    printf("FIGURE\tlist service: /servers.json (full), 1000 servers\t%.0f req/s\treported\n", full_rate);
    printf("FIGURE\tlist service: size of /serverlist.json, 1000 servers\t%zu bytes\treported\n", list_size);
    printf(
        "FIGURE\tlist service: size of /servers.json, 1000 servers (5 players each)\t%zu bytes\treported\n",
        full_size);
    // A failed baseline does not fail the run; it only prints a ratio of 0.
    return list_rate > 0 && full_rate > 0 ? 0 : 1;
}
