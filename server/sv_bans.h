#pragma once
// Bans of addresses and address blocks, kept in a text file that outlives the server: one ban a
// line, "ADDRESS[/PREFIX] UNTIL REASON", UNTIL the Unix time it ends or "perm"; lines beginning
// with "#" are comments. The file is written whole through a temporary file and a rename, so a
// crash leaves either the old list or the new one.
#include <cstdint>
#include <string>
#include <vector>

namespace sv {

struct Ban {
    uint32_t address = 0;  // host byte order, the bits beyond the prefix cleared
    int prefix = 32;       // 8..32
    int64_t until = 0;     // Unix seconds; 0: permanent
    std::string reason;
};

struct BanList {
    std::vector<Ban> bans;
};

constexpr int BAN_PREFIX_MIN = 8;  // a wider block would ban a good part of the Internet
constexpr size_t BAN_REASON_MAX = 100;
constexpr size_t BAN_LIST_MAX = 100000;

// "1.2.3.4" or "1.2.3.0/24" into a ban's address and prefix. False for anything else, and for
// prefixes below BAN_PREFIX_MIN.
bool sv_bans_parse_address(const std::string& text, uint32_t* address, int* prefix);
// "1.2.3.4" or "1.2.3.0/24".
std::string sv_bans_format_address(uint32_t address, int prefix);
// "30s", "30m", "2h", "7d" or "perm" (a bare number is minutes) into seconds, 0 for "perm".
// False for anything else or more than ten years.
bool sv_bans_parse_duration(const std::string& text, int64_t* seconds);
// "permanent" or the time left as "2h 5m".
std::string sv_bans_format_left(int64_t until, int64_t now);

// Reads the file's text; the lines it cannot read are skipped and counted in *skipped.
void sv_bans_list_parse(BanList* list, const std::string& text, int* skipped);
std::string sv_bans_list_format(const BanList& list);
// Loads `path` (a missing file is an empty list). False, with a logged error, when it exists
// and cannot be read.
bool sv_bans_list_load(BanList* list, const std::string& path);
// Writes the list atomically; false, with a logged error, on failure.
bool sv_bans_list_save(const BanList& list, const std::string& path);

// The ban that covers `address` (host byte order) at Unix time `now`, or null.
const Ban* sv_bans_list_find(const BanList& list, uint32_t address, int64_t now);
// Adds a ban, replacing one of the same address and prefix.
void sv_bans_list_add(BanList* list, const Ban& ban);
// Removes the ban of exactly this address and prefix; false when there is none.
bool sv_bans_list_remove(BanList* list, uint32_t address, int prefix);
// Drops the bans that have ended; returns how many.
int sv_bans_list_expire(BanList* list, int64_t now);

}  // namespace sv
