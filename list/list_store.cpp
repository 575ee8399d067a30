/*
 * Keeps records in a sorted map under one mutex. Lookups, counters and scans first drop what has
 * expired, and a remembered earliest expiry lets that step return at once while nothing can have
 * run out. A change counter moves on puts, real removals and expiries, so a reader can tell
 * whether an earlier scan still holds.
 */
#include "list_store.h"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>

namespace {

// The steady clock keeps lifetimes right when the system time is set.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct MemoryRecord {
    std::string value;
    int64_t expires = 0;
};

struct MemoryStore final : ListStore {
    std::mutex lock;
    std::map<std::string, MemoryRecord> records;
    // Starts at 1 because a generation of 0 means that the store cannot tell.
    uint64_t changes = 1;
    int64_t next_expiry = std::numeric_limits<int64_t>::max();

    // Drops what has expired once the earliest expiry has passed; keeps the scan cheap between.
    void purge(int64_t now) {
        if (now < next_expiry)
            return;
        next_expiry = std::numeric_limits<int64_t>::max();
        for (auto it = records.begin(); it != records.end();) {
            if (it->second.expires <= now) {
                it = records.erase(it);
                changes++;
            } else {
                next_expiry = std::min(next_expiry, it->second.expires);
                ++it;
            }
        }
    }

    bool get(const std::string& key, std::string* value) override {
        std::lock_guard<std::mutex> guard(lock);
        purge(now_ms());
        auto it = records.find(key);
        if (it == records.end())
            return false;
        *value = it->second.value;
        return true;
    }
    bool put(const std::string& key, const std::string& value, int64_t ttl_ms) override {
        std::lock_guard<std::mutex> guard(lock);
        int64_t expires = now_ms() + ttl_ms;
        records[key] = MemoryRecord{value, expires};
        // This only ever lowers the mark. Renewing the earliest record leaves the mark too early,
        // which costs one needless scan but never a late expiry.
        next_expiry = std::min(next_expiry, expires);
        changes++;
        return true;
    }
    bool remove(const std::string& key) override {
        std::lock_guard<std::mutex> guard(lock);
        if (records.erase(key))
            changes++;
        return true;
    }
    int64_t count_up(const std::string& key, int64_t ttl_ms) override {
        std::lock_guard<std::mutex> guard(lock);
        int64_t now = now_ms();
        purge(now);
        auto it = records.find(key);
        if (it == records.end()) {
            // The lifetime runs from the first count and is not extended: with 60000 ms, calls at
            // 0 and 30000 give 1 and 2, and one at 60000 starts again at 1.
            records[key] = MemoryRecord{"1", now + ttl_ms};
            next_expiry = std::min(next_expiry, now + ttl_ms);
            return 1;
        }
        int64_t n = std::stoll(it->second.value) + 1;
        it->second.value = std::to_string(n);
        return n;
    }
    bool scan(const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out) override {
        std::lock_guard<std::mutex> guard(lock);
        purge(now_ms());
        out->clear();
        // Keys sharing a prefix lie side by side in the sorted map, so the walk ends at the first
        // that differs.
        for (auto it = records.lower_bound(prefix);
             it != records.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            out->emplace_back(it->first, it->second.value);
        return true;
    }
    uint64_t generation() override {
        std::lock_guard<std::mutex> guard(lock);
        purge(now_ms());
        return changes;
    }
};

}  // namespace

std::unique_ptr<ListStore> list_store_memory() {
    return std::make_unique<MemoryStore>();
}
