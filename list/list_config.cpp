// The list service's options: an INI file (section [list]) and the command line over it.
#include <ini.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "list_registry.h"
#include "log.h"

namespace {

// Parses a whole decimal number within low..high. The end pointer must reach the terminator, so
// "80x" fails, and errno catches a number too large for long. It has to be cleared first because
// strtol leaves it alone on success. The range is checked while n is still a long, before the cast
// could cut it, and *out keeps its old value on failure.
bool to_int(const std::string& v, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || n < low || n > high)
        return false;
    *out = static_cast<int>(n);
    return true;
}

// Works like to_int, with isfinite in place of errno: an overflow comes back as infinity, and
// "nan" would slip through both range comparisons, since each is false for it.
bool to_double(const std::string& v, double low, double high, double* out) {
    char* end = nullptr;
    double n = strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(n) || n < low || n > high)
        return false;
    *out = n;
    return true;
}

// The match is exact and case-sensitive, so "Yes" is refused, and *out is then left as it was.
bool to_bool(const std::string& v, bool* out) {
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        *out = true;
    else if (v == "0" || v == "no" || v == "false" || v == "off")
        *out = false;
    else
        return false;
    return true;
}

// Carries the target and the outcome through ini_parse's user pointer. Once ok is false it stays
// false for the rest of the file.
struct FileState {
    ListConfig* config;
    bool ok = true;
};

// Called by ini_parse for each key and value. Keys of other sections are skipped silently.
int on_ini(void* user, const char* section, const char* key, const char* value) {
    FileState* state = static_cast<FileState*>(user);
    if (strcmp(section, "list") != 0)
        return 1;
    if (!list_config_set(state->config, key, value))
        state->ok = false;
    // Returns success even after a bad value, so later bad options are logged too and a positive
    // result of ini_parse keeps meaning a malformed line. The bad value itself is reported through
    // state->ok.
    return 1;
}

}  // namespace

// Sets one option by its underscore name, for the file and the command line alike. A refused value
// leaves its field unchanged. The comma expressions assign and then yield true; those guarded by
// !value.empty() refuse an empty string, while redis, geoip, log and the file paths accept one,
// which clears an earlier setting. trusted_proxy appends, so command-line proxies join those from
// the file instead of replacing them.
bool list_config_set(ListConfig* c, const std::string& key, const std::string& value) {
    bool ok = false;
    if (key == "port")
        ok = to_int(value, 0, 65535, &c->port);
    else if (key == "udp_port")
        ok = to_int(value, 0, 65535, &c->udp_port);
    else if (key == "bind")
        ok = !value.empty() && (c->bind = value, true);
    else if (key == "udp_bind")
        ok = !value.empty() && (c->udp_bind = value, true);
    else if (key == "allow_private")
        ok = to_bool(value, &c->allow_private);
    else if (key == "redis")
        ok = (c->redis = value, true);
    else if (key == "expiry")
        ok = to_double(value, 0.2, 600, &c->expiry);
    else if (key == "max_servers")
        ok = to_int(value, 1, 1000000, &c->max_servers);
    else if (key == "max_servers_per_address")
        ok = to_int(value, 1, 100000, &c->max_servers_per_address);
    else if (key == "registrations_per_minute")
        ok = to_int(value, 1, 1000000, &c->registrations_per_minute);
    else if (key == "cache_seconds")
        ok = to_double(value, 0, 60, &c->cache_seconds);
    else if (key == "max_age")
        ok = to_int(value, 0, 3600, &c->max_age);
    else if (key == "geoip")
        ok = (c->geoip = value, true);
    else if (key == "version_file")
        ok = (c->version_file = value, true);
    else if (key == "news_file")
        ok = (c->news_file = value, true);
    else if (key == "trusted_proxy")
        ok = !value.empty() && (c->trusted_proxies.push_back(value), true);
    else if (key == "log")
        ok = (c->log_file = value, true);
    else if (key == "threads")
        ok = to_int(value, 1, 256, &c->threads);
    else if (key == "io_timeout")
        ok = to_int(value, 1, 60, &c->io_timeout);
    else {
        LOG_ERROR("Unknown option '%s'", key.c_str());
        // Returns here so that an unknown key isn't also logged as a bad value.
        return false;
    }
    if (!ok)
        LOG_ERROR("Bad value '%s' for '%s'", value.c_str(), key.c_str());
    return ok;
}

// Makes three passes: help and version, then config files, then the options. On LIST_CONFIG_ERROR
// the config may already hold the settings applied before the failure.
ListConfigResult list_config_load(ListConfig* config, int argc, const char* const* argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return LIST_CONFIG_HELP;
        if (strcmp(argv[i], "--version") == 0)
            return LIST_CONFIG_VERSION;
    }
    // Files are read before any option is applied, so the command line wins wherever --config
    // stands. With several files, later ones override earlier ones. A trailing --config without a
    // name is left to the last loop, which reports it.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--config") == 0) {
            FileState state{config};
            int line = ini_parse(argv[i + 1], on_ini, &state);
            // A negative result means the file could not be read; a positive one is the number of
            // the first line that failed to parse.
            if (line < 0) {
                LOG_ERROR("Cannot read the config file '%s'", argv[i + 1]);
                return LIST_CONFIG_ERROR;
            }
            if (line > 0 || !state.ok) {
                LOG_ERROR("Bad config file '%s'%s", argv[i + 1],
                          line > 0 ? " (a line is not key = value)" : "");
                return LIST_CONFIG_ERROR;
            }
        }
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            LOG_ERROR("Unexpected argument '%s' (see --help)", argv[i]);
            return LIST_CONFIG_ERROR;
        }
        std::string key = arg.substr(2);
        // Turns "udp-port" into the key "udp_port". A value must be a separate argument:
        // "--port=80" would give the unknown key "port=80".
        for (char& ch : key)
            if (ch == '-')
                ch = '_';
        // A bare flag here, though the file form takes a value. The command line can therefore
        // switch it on but not off, and "--allow-private no" fails on the stray "no".
        if (key == "allow_private") {
            config->allow_private = true;
            continue;
        }
        if (i + 1 >= argc) {
            LOG_ERROR("'%s' needs a value (see --help)", argv[i]);
            return LIST_CONFIG_ERROR;
        }
        // The next argument is taken as the value even if it starts with dashes, so "--port -1"
        // reaches the range check and is refused there.
        std::string value = argv[++i];
        // Already read above; only its file name had to be stepped over.
        if (key == "config")
            continue;
        if (!list_config_set(config, key, value))
            return LIST_CONFIG_ERROR;
    }
    return LIST_CONFIG_OK;
}

// Returns a string literal, which the caller must not free. The defaults in parentheses are plain
// text, so a changed default or a new key in list_config_set has to be repeated here by hand.
const char* list_config_usage() {
    return "Usage: cragfire-list [options]\n"
           "The list service of Cragfire: game servers register, players' browsers read the list.\n"
           "\n"
           "  --help                     this text\n"
           "  --version                  the program's version\n"
           "  --config FILE              an INI file; its [list] section takes the names below\n"
           "                             with underscores (udp_port = 32880); the command line wins\n"
           "  --port N                   HTTP port (32880)\n"
           "  --udp-port N               UDP port the port tokens leave from (the HTTP port)\n"
           "  --bind ADDRESS             IPv4 address of the HTTP socket (0.0.0.0)\n"
           "  --udp-bind ADDRESS         IPv4 address of the token socket (that of --bind)\n"
           "  --allow-private            list loopback and private addresses (tests, LAN parties)\n"
           "  --redis URL                keep the list in Redis (redis://host:port[/db]) to share\n"
           "                             it between instances\n"
           "  --expiry SECONDS           a server leaves the list this long after its last\n"
           "                             registration (45)\n"
           "  --max-servers N            servers listed or waiting, in all (5000)\n"
           "  --max-servers-per-address N  (16)\n"
           "  --registrations-per-minute N  requests one address may make a minute (120)\n"
           "  --cache-seconds S          how long a Redis list is reused before reading it again (1)\n"
           "  --max-age S                Cache-Control max-age of the lists (5)\n"
           "  --geoip FILE               a MaxMind country database for the servers' countries\n"
           "  --version-file FILE        body of GET /cf/version/\n"
           "  --news-file FILE           body of GET /cf/news/ (a JSON array of tiles)\n"
           "  --trusted-proxy ADDRESS    a reverse proxy whose X-Real-IP header names the client\n"
           "                             (repeatable)\n"
           "  --log FILE                 append a copy of the log, with dates\n"
           "  --threads N                HTTP worker threads (16)\n"
           "  --io-timeout S             a peer that stalls mid-request is dropped after S seconds (5)\n"
           "\n"
           "Paths: POST and DELETE /register, GET /serverlist.json, /servers.json, /cf/version/,\n"
           "/cf/news/.\n";
}
