/*
 * Keeps the server listed with the configured list services. The game thread builds a JSON
 * snapshot in sv_register_update, stores it under the lock and wakes the worker; the worker copies
 * the snapshot, its serial and the proof tokens, releases the lock and only then makes its
 * blocking HTTP requests. A newer snapshot replaces the stored one instead of queueing behind it,
 * so a slow list misses states in between but builds up no backlog. Stopping cuts off a post in
 * flight, lets the worker send its deletes and joins it.
 */
#include "sv_register.h"

#include <cJSON.h>
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "log.h"
#include "sv_server.h"

namespace sv {

namespace {

// A token datagram is these 8 characters and then 32 hexadecimal digits, 40 bytes in all.
const char TOKEN_PREFIX[] = "CGFTOKEN";
constexpr size_t TOKEN_DIGITS = 32;
constexpr size_t TOKENS_KEPT = 8;         // the newest tokens; a flood of junk ones only pushes them out
constexpr double CHANGE_GAP = 1.0;        // seconds between registrations for player count changes
constexpr long POST_TIMEOUT_MS = 5000;    // a list that does not answer in time is tried next period
constexpr long DELETE_TIMEOUT_MS = 2000;  // keeps the shutdown short when a list is down
constexpr size_t ANSWER_MAX = 4096;

// Deleting the root frees the items added to it as well, so only roots are held in a Json.
struct JsonFree {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// The text comes from cJSON's allocator, so it is copied and given back through cJSON_free.
std::string print(const cJSON* j) {
    char* text = cJSON_PrintUnformatted(j);
    CHECK_ALLOCATION(text);
    std::string out(text);
    cJSON_free(text);
    return out;
}

// Each device value prints as eight hexadecimal digits, so four rounds make the 32 characters; the
// ninth byte of the buffer holds the terminator.
std::string random_secret() {
    std::random_device device;
    std::string out;
    while (out.size() < 32) {
        char part[9];
        snprintf(part, sizeof part, "%08x", device());
        out += part;
    }
    return out;
}

struct ListTarget {
    std::string url;     // ends in "/register"
    std::string secret;  // this run's, per list
    std::string state;   // the list's last answer ("listed", "pending", or an error), for the log
};

}  // namespace

// Shared by the game thread and the worker. The port and targets are filled in before the thread
// starts and need no lock afterwards. The thread must be joined before this is destroyed, since
// destroying a joinable std::thread ends the program.
struct ServerRegister {
    uint16_t port = 0;
    std::vector<ListTarget> targets;  // the worker's
    std::thread thread;

    std::mutex lock;  // guards what follows up to the game thread's own fields
    std::condition_variable wake;
    std::string info;  // the newest snapshot
    // Rises only when the snapshot's text differs from the last one, so a repeated post carries
    // the same number.
    uint64_t serial = 0;
    bool due = false;
    std::deque<std::string> tokens;
    bool stopping = false;
    // Atomic because the transfer callback reads it while the worker does not hold the lock.
    std::atomic<bool> abort_posts{false};
    std::atomic<bool> waiting_proof{true};  // some list has answered "pending" (or none yet)

    // Game thread only.
    double next_at = 0;
    double last_sent = -1e9;
    int last_players = -1;
    std::string last_info;
    double last_token_wake = -1e9;
};

namespace {

// libcurl may deliver an answer in several pieces, so they are appended. Returning less than was
// offered makes it fail the transfer: with 4000 bytes held, a piece of 200 would pass 4096 and is
// refused, and request() then reports status 0.
size_t collect(char* data, size_t size, size_t count, void* user) {
    std::string* out = static_cast<std::string*>(user);
    size_t n = size * count;
    if (out->size() + n > ANSWER_MAX)
        return 0;  // an answer this large is not a list's: abort
    out->append(data, n);
    return n;
}

// libcurl calls this repeatedly during a transfer and aborts on a nonzero result, which is how a
// stop gets out of a stalled request before its timeout.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ServerRegister*>(user)->abort_posts.load() ? 1 : 0;
}

// One request; the HTTP status, or 0 when there was none (the reason in *answer).
long request(ServerRegister* r, const char* method, const std::string& url, const std::string& body,
             long timeout_ms, std::string* answer) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *answer = "no memory for a request";
        return 0;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // libcurl keeps only the pointer, so the caller's string has to live until the transfer is
    // over. Setting the fields also makes a DELETE carry a body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    // A POST gets 3000 of its 5000 ms to connect; a DELETE may spend its whole 2000 ms on it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 3000L));
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r);
    CURLcode result = curl_easy_perform(curl);
    // Stays 0 when the transfer fails, and the error text then replaces whatever part of the
    // answer had arrived.
    long status = 0;
    if (result == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    else
        *answer = curl_easy_strerror(result);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

// What a list answered, for the log: its "status" or "error" member, else the HTTP status.
std::string state_of(long status, const std::string& answer) {
    if (status == 0)
        return answer;
    // An answer that is not JSON gives a null tree, in which neither key is found, so the HTTP
    // status is reported.
    Json j(cJSON_Parse(answer.c_str()));
    for (const char* key : {"status", "error"}) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(j.get(), key);
        if (cJSON_IsString(v))
            return std::string(v->valuestring).substr(0, 200);
    }
    return "HTTP " + std::to_string(status);
}

void post_all(ServerRegister* r, const std::string& info, uint64_t serial,
              const std::vector<std::string>& tokens) {
    bool pending = false;
    for (ListTarget& t : r->targets) {
        Json body(cJSON_CreateObject());
        cJSON_AddNumberToObject(body.get(), "port", r->port);
        cJSON_AddStringToObject(body.get(), "secret", t.secret.c_str());
        cJSON_AddNumberToObject(body.get(), "serial", static_cast<double>(serial));
        cJSON* list = cJSON_AddArrayToObject(body.get(), "tokens");
        for (const std::string& token : tokens)
            cJSON_AddItemToArray(list, cJSON_CreateString(token.c_str()));
        // Parsed again so that the snapshot is nested as an object and not as a quoted string; the
        // body then owns it.
        cJSON_AddItemToObject(body.get(), "info", cJSON_Parse(info.c_str()));
        std::string answer;
        long status = request(r, "POST", t.url, print(body.get()), POST_TIMEOUT_MS, &answer);
        std::string state = state_of(status, answer);
        // Logged only on a change: a list that answers "listed" every period gives one line.
        if (state != t.state) {
            if (status == 200 || status == 202)
                LOG_INFO("List %s: %s", t.url.c_str(), state.c_str());
            else
                LOG_WARN("List %s refused the registration: %s", t.url.c_str(), state.c_str());
        }
        t.state = state;
        pending = pending || state == "pending";
        if (r->abort_posts)
            return;
    }
    // One pending list is enough to keep the flag up. It is left alone when a stop cuts the round
    // short.
    r->waiting_proof = pending;
}

void run(ServerRegister* r) {
    std::unique_lock<std::mutex> guard(r->lock);
    while (true) {
        // The condition is checked before sleeping, so a request made while the worker was posting
        // is not lost.
        r->wake.wait(guard, [r] { return r->due || r->stopping; });
        if (r->stopping)
            break;
        // Cleared before the lock is released, so anything queued during the posts starts another
        // round.
        r->due = false;
        std::string info = r->info;
        uint64_t serial = r->serial;
        std::vector<std::string> tokens(r->tokens.begin(), r->tokens.end());
        // Requests can take seconds per list, and holding the lock would stall the game thread in
        // update and token.
        guard.unlock();
        post_all(r, info, serial, tokens);
        guard.lock();
    }
    guard.unlock();
    for (ListTarget& t : r->targets) {
        Json body(cJSON_CreateObject());
        cJSON_AddNumberToObject(body.get(), "port", r->port);
        cJSON_AddStringToObject(body.get(), "secret", t.secret.c_str());
        std::string answer;
        // The stop raised this flag to cut off a post; left up, it would abort the deletes too.
        // With three dead lists these take at most about 6 seconds.
        r->abort_posts = false;
        long status = request(r, "DELETE", t.url, print(body.get()), DELETE_TIMEOUT_MS, &answer);
        if (status == 200)
            LOG_INFO("Removed from the list %s", t.url.c_str());
        else if (t.state == "listed")
            LOG_WARN("List %s did not remove the server: %s", t.url.c_str(),
                     state_of(status, answer).c_str());
    }
}

bool is_token(const uint8_t* data, size_t length) {
    size_t prefix = strlen(TOKEN_PREFIX);
    // The length is compared first, so memcmp never reads past a short datagram.
    if (length != prefix + TOKEN_DIGITS || memcmp(data, TOKEN_PREFIX, prefix) != 0)
        return false;
    for (size_t i = prefix; i < length; i++)
        if (!isxdigit(data[i]))
            return false;
    return true;
}

}  // namespace

std::string sv_register_info(const Server* s) {
    Json info(cJSON_CreateObject());
    // The list keeps 31 bytes of the name and 20 of the map, as the browser shows them.
    cJSON_AddStringToObject(info.get(), "name", s->config.name.substr(0, 31).c_str());
    cJSON_AddStringToObject(info.get(), "map", s->map.name.substr(0, 20).c_str());
    cJSON_AddStringToObject(info.get(), "game_mode", s->config.gamemode == GAMEMODE_TC ? "tc" : "ctf");
    cJSON_AddNumberToObject(info.get(), "players_current", sv_server_player_count(s));
    cJSON_AddNumberToObject(info.get(), "players_max", s->config.max_players);
    cJSON* protocols = cJSON_AddArrayToObject(info.get(), "protocols");
    for (int v = 0; v < 8; v++)
        if (s->config.accept_version[v])
            cJSON_AddItemToArray(protocols, cJSON_CreateNumber(v));
    cJSON_AddStringToObject(info.get(), "version", CRAGFIRE_VERSION);
    cJSON_AddBoolToObject(info.get(), "password", !s->config.password.empty());
    cJSON* players = cJSON_AddArrayToObject(info.get(), "players");
    // A client that is still loading has no name yet: it counts in players_current but is not in
    // this array.
    for (const ServerPlayer& p : s->players) {
        if (p.state == SV_PLAYER_FREE || !p.name[0])
            continue;
        cJSON* player = cJSON_CreateObject();
        cJSON_AddStringToObject(player, "name", std::string(p.name, strnlen(p.name, sizeof p.name)).c_str());
        cJSON_AddNumberToObject(player, "score", p.kills);
        // The team as the players see it: its name (at most 10 characters are sent), or Spectator.
        std::string team = p.team < 2 ? s->config.team[p.team].name.substr(0, 10) : "Spectator";
        cJSON_AddStringToObject(player, "team", team.c_str());
        cJSON_AddItemToArray(players, player);
    }
    return print(info.get());
}

void sv_register_start(Server* s) {
    if (s->config.register_urls.empty() || s->registrar)
        return;
    static std::once_flag curl_once;
    // libcurl's global setup has to be done before the worker uses it, and once for all servers of
    // the process.
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto r = std::make_shared<ServerRegister>();
    r->port = s->config.port;
    for (const std::string& base : s->config.register_urls) {
        std::string url = base;
        // A base ending in "/api//" becomes "/api/register", and one ending in "/register/" only
        // loses its slash.
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        if (url.size() < 9 || url.compare(url.size() - 9, 9, "/register") != 0)
            url += "/register";
        r->targets.push_back(ListTarget{url, random_secret(), ""});
        LOG_INFO("Registering with the list %s", url.c_str());
    }
    // Started last, as the worker reads the targets without the lock. It holds a plain pointer,
    // which the registrar keeps valid until the join.
    r->thread = std::thread(run, r.get());
    s->registrar = r;
}

void sv_register_update(Server* s) {
    ServerRegister* r = s->registrar.get();
    if (!r)
        return;
    int players = sv_server_player_count(s);
    // A change within the gap is not lost: last_players keeps the old count, so a join 0.4 s after
    // a post is sent once the full second has passed.
    bool changed = players != r->last_players && s->now - r->last_sent >= CHANGE_GAP;
    if (!changed && s->now < r->next_at)
        return;
    // Built before taking the lock, so the worker is not held up by it.
    std::string info = sv_register_info(s);
    r->last_players = players;
    r->last_sent = s->now;
    r->next_at = s->now + s->config.register_period;
    std::lock_guard<std::mutex> guard(r->lock);
    if (info != r->last_info)
        r->serial++;
    r->last_info = info;
    r->info = std::move(info);
    r->due = true;
    r->wake.notify_one();
}

bool sv_register_token(Server* s, const uint8_t* data, size_t length) {
    if (!is_token(data, length))
        return false;
    ServerRegister* r = s->registrar.get();
    // Still true without a registrar, so that the datagram is taken off the port all the same.
    if (!r)
        return true;
    std::string token(reinterpret_cast<const char*>(data) + strlen(TOKEN_PREFIX), TOKEN_DIGITS);
    std::lock_guard<std::mutex> guard(r->lock);
    for (const std::string& t : r->tokens)
        if (t == token)
            return true;
    // Newest first: a ninth token pushes out the oldest. Tokens stay after a post, so later posts
    // repeat them.
    r->tokens.push_front(token);
    if (r->tokens.size() > TOKENS_KEPT)
        r->tokens.pop_back();
    // Prove the port at once rather than next period, but only while a list waits for it and at
    // most once a gap: datagrams of the token's form from anyone must not drive our requests.
    if (!r->info.empty() && r->waiting_proof && s->now - r->last_token_wake >= CHANGE_GAP) {
        r->last_token_wake = s->now;
        r->due = true;
        r->wake.notify_one();
    }
    return true;
}

void sv_register_stop(Server* s) {
    // Taking the pointer out makes a second stop, from the destructor after a shutdown, find
    // nothing to do.
    std::shared_ptr<ServerRegister> r = std::move(s->registrar);
    if (!r)
        return;
    {
        // The scope ends before the join, because the worker needs this lock to see the flag and
        // leave its loop.
        std::lock_guard<std::mutex> guard(r->lock);
        r->stopping = true;
        r->abort_posts = true;
        r->wake.notify_one();
    }
    if (r->thread.joinable())
        r->thread.join();
}

}  // namespace sv
