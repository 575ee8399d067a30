/*
 * Turns typed or stored text into address bans and answers whether an address is covered. The
 * matching rests on one invariant: a ban's address has the bits beyond its prefix cleared, which
 * both the address parser and the add function see to. Loading reads the whole file, parses it
 * line by line and passes each accepted line through the same add function that new bans use, so a
 * repeated block replaces the earlier entry. Saving formats the entire list again. The functions
 * keep no state of their own; the caller owns the list and supplies the time.
 */
#include "sv_bans.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"

namespace sv {

namespace {

// Prefix 24 gives 1u << 8 = 256, less one is 255, inverted 0xFFFFFF00. The ends are handled apart
// because shifting a 32-bit value by 32 is undefined.
uint32_t prefix_mask(int prefix) {
    return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
}

// Takes digits only, so a sign, a space or a trailing letter fails. Nineteen digits can still
// exceed the range of int64_t; strtoll then returns the largest value instead of wrapping.
bool parse_int64(const std::string& text, int64_t* out) {
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *out = strtoll(text.c_str(), nullptr, 10);
    return true;
}

// The reason is kept on one line of printable bytes.
std::string clean_reason(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= BAN_REASON_MAX)
            break;
        // Where plain char is signed, bytes from 128 up are negative and would pass as control
        // characters without this cast. Blanking line breaks keeps a reason from spilling into a
        // further line of the file.
        unsigned char u = static_cast<unsigned char>(c);
        out += u < 32 || u == 127 ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

bool sv_bans_parse_address(const std::string& text, uint32_t* address, int* prefix) {
    std::string ip = text;
    int bits = 32;
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int64_t v;
        if (!parse_int64(text.substr(slash + 1), &v) || v < BAN_PREFIX_MIN || v > 32)
            return false;
        bits = static_cast<int>(v);
        ip = text.substr(0, slash);
    }
    in_addr a{};
    if (ip.size() > 15 || inet_pton(AF_INET, ip.c_str(), &a) != 1)
        return false;
    *address = ntohl(a.s_addr) & prefix_mask(bits);
    *prefix = bits;
    return true;
}

std::string sv_bans_format_address(uint32_t address, int prefix) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof text);
    std::string out = text;
    if (prefix != 32)
        out += "/" + std::to_string(prefix);
    return out;
}

bool sv_bans_parse_duration(const std::string& text, int64_t* seconds) {
    if (text == "perm" || text == "permanent") {
        *seconds = 0;
        return true;
    }
    if (text.empty())
        return false;
    // Minutes, which a bare number keeps.
    int64_t unit = 60;
    std::string number = text;
    switch (text.back()) {
        case 's':
            unit = 1;
            number.pop_back();
            break;
        case 'm':
            unit = 60;
            number.pop_back();
            break;
        case 'h':
            unit = 3600;
            number.pop_back();
            break;
        case 'd':
            unit = 86400;
            number.pop_back();
            break;
        default:
            break;
    }
    int64_t v;
    // Zero is refused because 0 seconds stands for permanent. Dividing the ten-year limit by the
    // unit, 3650 for days or 87600 for hours, checks the size before the multiplication can
    // overflow.
    if (!parse_int64(number, &v) || v <= 0 || v > 3650 * 86400 / unit)
        return false;
    *seconds = v * unit;
    return true;
}

std::string sv_bans_format_left(int64_t until, int64_t now) {
    if (until == 0)
        return "permanent";
    // An end already past counts as 0 and shows as "0s".
    int64_t left = until > now ? until - now : 0;
    char text[64];
    if (left >= 86400)
        snprintf(text, sizeof text, "%lldd %lldh", static_cast<long long>(left / 86400),
                 static_cast<long long>(left % 86400 / 3600));
    else if (left >= 3600)
        snprintf(text, sizeof text, "%lldh %lldm", static_cast<long long>(left / 3600),
                 static_cast<long long>(left % 3600 / 60));
    else if (left >= 60)
        snprintf(text, sizeof text, "%lldm", static_cast<long long>((left + 59) / 60));
    else
        snprintf(text, sizeof text, "%llds", static_cast<long long>(left));
    return text;
}

// Adds to what the list already holds; the loader clears it first.
void sv_bans_list_parse(BanList* list, const std::string& text, int* skipped) {
    *skipped = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t a = line.find(' ');
        // Fields are parted by exactly one space; everything after the second belongs to the
        // reason, further spaces included.
        size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
        Ban ban;
        std::string until = a == std::string::npos
                                ? ""
                                : line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        bool ok =
            a != std::string::npos && sv_bans_parse_address(line.substr(0, a), &ban.address, &ban.prefix);
        // "perm" leaves the default 0. A written 0 is rejected, so that only the word makes a ban
        // permanent.
        if (ok && until != "perm")
            ok = parse_int64(until, &ban.until) && ban.until > 0;
        // Once the list is full, the remaining ban lines count as skipped too.
        if (!ok || list->bans.size() >= BAN_LIST_MAX) {
            ++*skipped;
            continue;
        }
        if (b != std::string::npos)
            ban.reason = clean_reason(line.substr(b + 1));
        sv_bans_list_add(list, ban);
    }
}

std::string sv_bans_list_format(const BanList& list) {
    std::string out =
        "# Bans of the Cragfire server: ADDRESS[/PREFIX] UNTIL REASON, UNTIL in Unix seconds or perm\n";
    for (const Ban& ban : list.bans) {
        out += sv_bans_format_address(ban.address, ban.prefix);
        out += ban.until ? " " + std::to_string(ban.until) : std::string(" perm");
        if (!ban.reason.empty())
            out += " " + ban.reason;
        out += "\n";
    }
    return out;
}

bool sv_bans_list_load(BanList* list, const std::string& path) {
    // Cleared before any return, so a failed read leaves the list empty.
    list->bans.clear();
    if (!file_exists(path.c_str()))
        return true;
    size_t size = 0;
    uint8_t* data = file_try_load(path.c_str(), &size);
    if (!data) {
        LOG_ERROR("Cannot read the bans file '%s'", path.c_str());
        return false;
    }
    int skipped = 0;
    sv_bans_list_parse(list, std::string(reinterpret_cast<char*>(data), size), &skipped);
    free(data);
    if (skipped)
        LOG_WARN("Skipped %i unreadable lines of the bans file '%s'", skipped, path.c_str());
    LOG_INFO("Read %zu bans from '%s'", list->bans.size(), path.c_str());
    return true;
}

bool sv_bans_list_save(const BanList& list, const std::string& path) {
    // The text comes from the list alone: comments added by hand and lines skipped on load are
    // gone after a save.
    std::string text = sv_bans_list_format(list);
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        LOG_ERROR("Cannot write the bans file '%s': %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Returns the first match in list order, not the narrowest block. The pointer goes into the
// vector, so adding, removing or expiring bans can invalidate it.
const Ban* sv_bans_list_find(const BanList& list, uint32_t address, int64_t now) {
    for (const Ban& ban : list.bans)
        if ((address & prefix_mask(ban.prefix)) == ban.address && (ban.until == 0 || ban.until > now))
            return &ban;
    return nullptr;
}

void sv_bans_list_add(BanList* list, const Ban& ban) {
    Ban b = ban;
    b.address &= prefix_mask(b.prefix);
    b.reason = clean_reason(b.reason);
    for (Ban& existing : list->bans)
        if (existing.address == b.address && existing.prefix == b.prefix) {
            // Replaced in place, so the new end and reason take over, even when the new ban is
            // shorter.
            existing = b;
            return;
        }
    list->bans.push_back(b);
}

bool sv_bans_list_remove(BanList* list, uint32_t address, int prefix) {
    for (size_t i = 0; i < list->bans.size(); i++)
        if (list->bans[i].address == (address & prefix_mask(prefix)) && list->bans[i].prefix == prefix) {
            list->bans.erase(list->bans.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

int sv_bans_list_expire(BanList* list, int64_t now) {
    size_t before = list->bans.size();
    // Permanent bans need the test for 0, which would otherwise look long past. A ban ending
    // exactly at `now` goes, in step with the lookup, which no longer matches it.
    std::erase_if(list->bans, [now](const Ban& b) { return b.until != 0 && b.until <= now; });
    return static_cast<int>(before - list->bans.size());
}

}  // namespace sv
