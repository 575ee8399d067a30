// The Redis store: every record is one string key with a time to live (SET ... PX), so that
// expiry happens in Redis itself and every instance sees the same list.
#include <hiredis.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "list_store.h"
#include "log.h"

namespace {

// Goes in front of each key on the way to Redis and is cut off again in scan, so callers see the
// keys they passed to put.
constexpr const char* REDIS_PREFIX = "cragfire:";
constexpr int REDIS_TIMEOUT_MS = 1000;

struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// The public operations take the lock; connect and command expect it to be held already. The mutex
// is not recursive, so one operation must not call another.
struct RedisStore final : ListStore {
    std::mutex lock;  // one connection; hiredis contexts are not thread-safe
    std::string host;
    int port = 6379;
    int db = 0;
    redisContext* context = nullptr;
    bool reported = false;  // the connection's failure was logged once

    ~RedisStore() override {
        if (context)
            redisFree(context);
    }

    // Returns at once while the context carries no error. It sends no probe, so a connection that
    // Redis has closed is noticed only when the next command fails.
    bool connect() {
        if (context && !context->err)
            return true;
        if (context)
            redisFree(context);
        // Splits milliseconds into seconds and microseconds: 1000 gives {1, 0}, and 1500 would
        // give {1, 500000}.
        timeval timeout{REDIS_TIMEOUT_MS / 1000, (REDIS_TIMEOUT_MS % 1000) * 1000};
        context = redisConnectWithTimeout(host.c_str(), port, timeout);
        if (!context || context->err) {
            if (!reported)
                LOG_ERROR("Redis at %s:%d: %s", host.c_str(), port, context ? context->errstr : "no memory");
            reported = true;
            // The error text lives inside the context, so it is logged before the context is
            // freed.
            if (context)
                redisFree(context);
            context = nullptr;
            return false;
        }
        // The timeout above covers connecting; this one bounds the commands. Without it a stalled
        // Redis would keep the lock held and block every other caller.
        redisSetTimeout(context, timeout);
        // A new connection starts in database 0, so the choice has to be repeated after each
        // reconnect.
        if (db != 0) {
            Reply r(static_cast<redisReply*>(redisCommand(context, "SELECT %d", db)));
            if (!r || r->type == REDIS_REPLY_ERROR) {
                LOG_ERROR("Redis at %s:%d: cannot select database %d", host.c_str(), port, db);
                redisFree(context);
                context = nullptr;
                return false;
            }
        }
        if (reported)
            LOG_INFO("Redis at %s:%d is back", host.c_str(), port);
        reported = false;
        return true;
    }

    // One command; null (and the connection dropped for the next call) on any failure.
    template <typename... Args> Reply command(const char* format, Args... args) {
        if (!connect())
            return nullptr;
        // The arguments pass through C varargs unchecked: %b takes a pointer and a size_t, %lld a
        // long long, which is why callers cast the time to live.
        Reply r(static_cast<redisReply*>(redisCommand(context, format, args...)));
        // A null reply is an I/O or protocol error, after which hiredis cannot reuse the context.
        // The command is not repeated, and Redis may have carried it out.
        if (!r) {
            LOG_WARN("Redis at %s:%d: %s", host.c_str(), port, context->errstr);
            redisFree(context);
            context = nullptr;
            return nullptr;
        }
        // An error reply concerns this one command; the connection still works and is kept.
        if (r->type == REDIS_REPLY_ERROR) {
            LOG_WARN("Redis: %s", r->str);
            return nullptr;
        }
        return r;
    }

    bool get(const std::string& key, std::string* value) override {
        std::lock_guard<std::mutex> guard(lock);
        std::string k = REDIS_PREFIX + key;
        Reply r = command("GET %b", k.data(), k.size());
        // A missing or expired key answers NIL, so it returns false just as a failure does, and
        // *value stays as it was.
        if (!r || r->type != REDIS_REPLY_STRING)
            return false;
        value->assign(r->str, r->len);
        return true;
    }
    bool put(const std::string& key, const std::string& value, int64_t ttl_ms) override {
        std::lock_guard<std::mutex> guard(lock);
        std::string k = REDIS_PREFIX + key;
        Reply r = command("SET %b %b PX %lld", k.data(), k.size(), value.data(), value.size(),
                          static_cast<long long>(ttl_ms));
        return r != nullptr;
    }
    bool remove(const std::string& key) override {
        std::lock_guard<std::mutex> guard(lock);
        std::string k = REDIS_PREFIX + key;
        // DEL of a missing key answers 0, which is still a reply: false means failure, not
        // absence.
        return command("DEL %b", k.data(), k.size()) != nullptr;
    }
    int64_t count_up(const std::string& key, int64_t ttl_ms) override {
        std::lock_guard<std::mutex> guard(lock);
        std::string k = REDIS_PREFIX + key;
        Reply r = command("INCR %b", k.data(), k.size());
        if (!r || r->type != REDIS_REPLY_INTEGER)
            return -1;
        // Only the first count sets the time to live, so later ones don't prolong it: with 61000
        // the counter goes 61 seconds after it began.
        if (r->integer == 1)
            command("PEXPIRE %b %lld", k.data(), k.size(), static_cast<long long>(ttl_ms));
        return r->integer;
    }
    bool scan(const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out) override {
        std::lock_guard<std::mutex> guard(lock);
        out->clear();
        // The prefixes are made of digits, dots, colons and letters: nothing to escape for MATCH.
        std::string pattern = REDIS_PREFIX + prefix + "*";
        std::vector<std::string> keys;
        std::string cursor = "0";
        // SCAN is finished when the cursor comes back as "0"; an empty batch before that does not
        // end it.
        do {
            Reply r = command("SCAN %s MATCH %b COUNT 1000", cursor.c_str(), pattern.data(), pattern.size());
            if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2)
                return false;
            cursor.assign(r->element[0]->str, r->element[0]->len);
            redisReply* batch = r->element[1];
            for (size_t i = 0; i < batch->elements; i++)
                keys.emplace_back(batch->element[i]->str, batch->element[i]->len);
        } while (cursor != "0");
        size_t skip = strlen(REDIS_PREFIX);
        // Fetches the values 500 at a time: 1200 keys take three rounds of 500, 500 and 200. With
        // no keys, no MGET is sent.
        for (size_t at = 0; at < keys.size(); at += 500) {
            size_t n = std::min<size_t>(500, keys.size() - at);
            std::vector<const char*> argv{"MGET"};
            // The 4 is the length of "MGET". The pointers in argv lead into keys, which must not
            // change before the command is sent.
            std::vector<size_t> lengths{4};
            for (size_t i = 0; i < n; i++) {
                argv.push_back(keys[at + i].data());
                lengths.push_back(keys[at + i].size());
            }
            // The number of arguments varies, so this goes around command() and must connect and
            // drop a failed context itself.
            if (!connect())
                return false;
            Reply r(static_cast<redisReply*>(
                redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
            if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != n) {
                if (!r) {
                    redisFree(context);
                    context = nullptr;
                }
                return false;
            }
            for (size_t i = 0; i < n; i++)
                if (r->element[i]->type == REDIS_REPLY_STRING)  // expired between SCAN and MGET: skipped
                    out->emplace_back(keys[at + i].substr(skip),
                                      std::string(r->element[i]->str, r->element[i]->len));
        }
        return true;
    }
    // Zero means that there is no change counter, as other instances write to the same Redis;
    // list_document then goes by the age of its cached text.
    uint64_t generation() override { return 0; }
};

}  // namespace

std::unique_ptr<ListStore> list_store_redis(const std::string& url) {
    auto store = std::make_unique<RedisStore>();
    std::string rest = url;
    if (rest.rfind("redis://", 0) == 0)
        rest = rest.substr(8);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        store->db = atoi(rest.c_str() + slash + 1);
        rest = rest.substr(0, slash);
    }
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        store->port = atoi(rest.c_str() + colon + 1);
        rest = rest.substr(0, colon);
    }
    store->host = rest.empty() ? "127.0.0.1" : rest;
    if (store->port <= 0 || store->port > 65535 || store->db < 0) {
        LOG_ERROR("Bad Redis URL '%s' (redis://host:port[/db])", url.c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(store->lock);
    // An unreachable Redis stops the start; once running, each command tries to connect again.
    if (!store->connect())
        return nullptr;
    LOG_INFO("Keeping the list in Redis at %s:%d", store->host.c_str(), store->port);
    return store;
}
