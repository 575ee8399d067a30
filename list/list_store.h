#pragma once
// Where the list service keeps its records: text values under text keys, each with a time to
// live. One in-process store for a single instance, or Redis, which several instances share.
// Every call is thread-safe; failures are return values (a Redis that is down reads as empty
// and refuses writes, with a logged line).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ListStore {
    virtual ~ListStore() = default;
    // False when the key is missing or expired.
    virtual bool get(const std::string& key, std::string* value) = 0;
    // Sets the value and (re)starts its time to live.
    virtual bool put(const std::string& key, const std::string& value, int64_t ttl_ms) = 0;
    virtual bool remove(const std::string& key) = 0;
    // Adds one to a counter, creating it with the time to live; the new count, -1 on failure.
    virtual int64_t count_up(const std::string& key, int64_t ttl_ms) = 0;
    // Every live (key, value) whose key starts with `prefix`; false on failure.
    virtual bool scan(const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out) = 0;
    // Changes whenever a scan could return something else; 0 when the store cannot tell
    // (another instance may write it), so readers fall back on a short cache time.
    virtual uint64_t generation() = 0;
};

// In this process only; expired records are dropped as they are met.
std::unique_ptr<ListStore> list_store_memory();
// Redis at "redis://host:port[/db]" (or "host:port"); keys carry the prefix "cragfire:".
// nullptr, with a logged error, when the URL is bad or the first connection fails.
std::unique_ptr<ListStore> list_store_redis(const std::string& url);
