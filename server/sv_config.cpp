#include "sv_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ini.h>

#include "file.h"
#include "log.h"

namespace sv {

namespace {

bool parse_long(const char* text, long min, long max, long* out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// "RRGGBB" or "#RRGGBB", as written in web colours, into red + 256 * green + 65536 * blue.
bool parse_colour(const char* text, uint32_t* out) {
    if (text[0] == '#')
        text++;
    if (strlen(text) != 6)
        return false;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 16);
    if (*end)
        return false;
    *out = static_cast<uint32_t>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
    return true;
}

bool parse_bool(const char* text, bool* out) {
    if (!strcmp(text, "1") || !strcmp(text, "yes") || !strcmp(text, "true") || !strcmp(text, "on"))
        return *out = true, true;
    if (!strcmp(text, "0") || !strcmp(text, "no") || !strcmp(text, "false") || !strcmp(text, "off"))
        return *out = false, true;
    return false;
}

// "3", "4" or "3,4".
bool parse_versions(const char* text, bool accept[8]) {
    bool result[8] = {};
    bool any = false;
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v;
        if (!parse_long(item.c_str(), 3, 4, &v))
            return false;
        result[v] = any = true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!any)
        return false;
    memcpy(accept, result, sizeof result);
    return true;
}

// "X,Y": a map column, both 0..511.
bool parse_column(const char* text, int out[2]) {
    const char* comma = strchr(text, ',');
    if (!comma)
        return false;
    std::string x(text, comma);
    long vx, vy;
    if (!parse_long(x.c_str(), 0, 511, &vx) || !parse_long(comma + 1, 0, 511, &vy))
        return false;
    out[0] = static_cast<int>(vx);
    out[1] = static_cast<int>(vy);
    return true;
}

bool set_team(ServerTeam* team, const char* what, const char* value) {
    if (!strcmp(what, "name")) {
        if (!*value || strlen(value) > 10)
            return false;
        team->name = value;
        return true;
    }
    return parse_colour(value, &team->colour);
}

struct FileState {
    ServerConfig* config;
    bool ok;
};

int ini_entry(void* user, const char* section, const char* key, const char* value) {
    FileState* state = static_cast<FileState*>(user);
    std::string name = key;
    // Team sections: [team1] name = ..., colour = ...
    if (!strcmp(section, "team1") || !strcmp(section, "team2"))
        name = std::string(section) + "-" + key;
    if (!server_config_set(state->config, name.c_str(), value))
        state->ok = false;
    return 1;
}

}  // namespace

bool server_config_set(ServerConfig* c, const char* key, const char* value) {
    long v = 0;
    bool ok = true;
    std::string k = key;
    for (char& ch : k)
        if (ch == '_')
            ch = '-';
    if (k == "port") {
        ok = parse_long(value, 0, 65535, &v);
        if (ok)
            c->port = static_cast<uint16_t>(v);
    } else if (k == "bind") {
        c->bind_address = value;
    } else if (k == "map") {
        c->map_file = value;
    } else if (k == "seed") {
        ok = parse_long(value, 0, 0xFFFFFFFFL, &v);
        if (ok) {
            c->seed = static_cast<uint32_t>(v);
            c->map_file.clear();
        }
    } else if (k == "map-name") {
        ok = strlen(value) < 64;
        if (ok)
            c->map_name = value;
    } else if (k == "mode") {
        if (!strcmp(value, "ctf") || !strcmp(value, "0"))
            c->gamemode = 0;
        else if (!strcmp(value, "tc") || !strcmp(value, "1"))
            c->gamemode = 1;
        else
            ok = false;
    } else if (k == "max-players") {
        ok = parse_long(value, 1, 255, &v);
        if (ok)
            c->max_players = static_cast<int>(v);
    } else if (k == "protocols") {
        ok = parse_versions(value, c->accept_version);
    } else if (k == "team1-name" || k == "team1-colour" || k == "team1-color") {
        ok = set_team(&c->team[0], k == "team1-name" ? "name" : "colour", value);
    } else if (k == "team2-name" || k == "team2-colour" || k == "team2-color") {
        ok = set_team(&c->team[1], k == "team2-name" ? "name" : "colour", value);
    } else if (k == "fog-colour" || k == "fog-color") {
        ok = parse_colour(value, &c->fog_colour);
    } else if (k == "name") {
        ok = *value && strlen(value) <= 31;
        if (ok)
            c->name = value;
    } else if (k == "capture-limit") {
        ok = parse_long(value, 1, 255, &v);
        if (ok)
            c->capture_limit = static_cast<int>(v);
    } else if (k == "respawn-time") {
        ok = parse_long(value, 0, 255, &v);
        if (ok)
            c->respawn_time = static_cast<int>(v);
    } else if (k == "capture-rate") {
        ok = parse_long(value, 1, 127, &v);
        if (ok)
            c->capture_rate = static_cast<int>(v);
    } else if (k == "lan") {
        ok = parse_bool(value, &c->lan);
    } else if (k == "update-rate") {
        ok = parse_long(value, 1, 60, &v);
        if (ok)
            c->world_update_rate = static_cast<double>(v);
    } else if (k == "max-connections-per-address") {
        ok = parse_long(value, 1, 255, &v);
        if (ok)
            c->max_connections_per_address = static_cast<int>(v);
    } else if (k == "bad-message-limit") {
        ok = parse_long(value, 1, 100000, &v);
        if (ok)
            c->bad_message_limit = static_cast<int>(v);
    } else if (k == "spawn1" || k == "spawn2") {
        ok = parse_column(value, c->spawn[k == "spawn1" ? 0 : 1]);
    } else if (k == "intel1" || k == "intel2") {
        ok = parse_column(value, c->intel[k == "intel1" ? 0 : 1]);
    } else if (k == "base1" || k == "base2") {
        ok = parse_column(value, c->base[k == "base1" ? 0 : 1]);
    } else if (k == "bots") {
        ok = parse_long(value, 0, 255, &v);
        if (ok)
            c->bots = static_cast<int>(v);
    } else if (k == "bot-area") {
        ok = parse_column(value, c->bot_area);
    } else if (k == "bot-damage") {
        ok = parse_bool(value, &c->bot_damage);
    } else {
        LOG_ERROR("Unknown server option '%s'", key);
        return false;
    }
    if (!ok)
        LOG_ERROR("Bad value '%s' for server option '%s'", value, key);
    return ok;
}

ServerConfigResult server_config_load(ServerConfig* config, int argc, const char* const* argv) {
    const char* file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
            return SERVER_CONFIG_HELP;
        if (!strcmp(argv[i], "--config")) {
            if (i + 1 >= argc) {
                LOG_ERROR("--config needs a file name");
                return SERVER_CONFIG_ERROR;
            }
            file = argv[++i];
        }
    }
    bool explicit_file = file != nullptr;
    if (!file)
        file = "server.ini";
    if (explicit_file || file_exists(file)) {
        FileState state{config, true};
        int line = ini_parse(file, ini_entry, &state);
        if (line < 0) {
            LOG_ERROR("Cannot read the server config file '%s'", file);
            return SERVER_CONFIG_ERROR;
        }
        if (line > 0) {
            LOG_ERROR("Syntax error in '%s' at line %i", file, line);
            return SERVER_CONFIG_ERROR;
        }
        if (!state.ok)
            return SERVER_CONFIG_ERROR;
        LOG_INFO("Read the server config file '%s'", file);
    }
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strncmp(arg, "--", 2) != 0) {
            LOG_ERROR("Unexpected argument '%s' (see --help)", arg);
            return SERVER_CONFIG_ERROR;
        }
        if (i + 1 >= argc) {
            LOG_ERROR("Option '%s' needs a value (see --help)", arg);
            return SERVER_CONFIG_ERROR;
        }
        const char* value = argv[++i];
        if (!strcmp(arg, "--config"))
            continue;
        if (!server_config_set(config, arg + 2, value))
            return SERVER_CONFIG_ERROR;
    }
    return SERVER_CONFIG_OK;
}

const char* server_config_usage() {
    return "Usage: cragfire-server [--option value ...]\n"
           "  --config FILE          server config file (default: server.ini when it exists)\n"
           "  --port N               game port (default 32887; 0 takes any free port)\n"
           "  --bind ADDRESS         listen on this address only (default: every interface)\n"
           "  --map FILE             VXL map to play\n"
           "  --seed N               generate the map from this seed instead (default 1)\n"
           "  --map-name TEXT        map name announced to clients\n"
           "  --mode ctf|tc          capture the flag (default) or territory control\n"
           "  --max-players N        player limit, 1..255 (default 32)\n"
           "  --protocols LIST       accepted protocol versions: 3, 4 or 3,4 (default 3)\n"
           "  --team1-name TEXT      first team's name, at most 10 characters (default Blue)\n"
           "  --team1-colour RRGGBB  first team's colour (default 0000FF)\n"
           "  --team2-name TEXT      second team's name (default Green)\n"
           "  --team2-colour RRGGBB  second team's colour (default 00FF00)\n"
           "  --fog-colour RRGGBB    fog colour (default 80E8FF)\n"
           "  --capture-limit N      captures that win a round (default 10)\n"
           "  --respawn-time N       seconds from a death to the respawn, 0..255 (default 5)\n"
           "  --capture-rate N       territory capture speed per player, 1..127 (default 1:\n"
           "                         one player alone takes 20 seconds)\n"
           "  --name TEXT            server name shown in LAN discovery\n"
           "  --lan yes|no           answer LAN discovery (default yes)\n"
           "  --update-rate N        world updates per second, 1..60 (default 10)\n"
           "  --bad-message-limit N  malformed messages before a client is dropped (default 50)\n"
           "  --max-connections-per-address N\n"
           "                         connections, pending ones included, one address may hold\n"
           "                         (default 3)\n"
           "  --spawn1 X,Y           first team's players always spawn on map column X,Y\n"
           "                         (default: a random spot of the team's area)\n"
           "  --spawn2 X,Y           the same for the second team\n"
           "  --intel1 X,Y           capture the flag: the first team's intel lies on column X,Y\n"
           "                         (default: beside the middle of the team's area)\n"
           "  --base1 X,Y            the first team's base stands on column X,Y (same default)\n"
           "  --intel2 X,Y           the same for the second team's intel\n"
           "  --base2 X,Y            and its base\n"
           "  --bots N               fill up to N free slots with bots, which give a slot up\n"
           "                         when a player finds the server full (default 0)\n"
           "  --bot-area X,Y         bots spawn and roam around map column X,Y\n"
           "                         (default: their team's area, roaming the whole map)\n"
           "  --bot-damage yes|no    the bots' hits hurt (default yes; no: harmless shots)\n"
           "The config file takes the same names as keys (port = 32887), with the teams in\n"
           "sections [team1] and [team2] (name = Blue, colour = 0000FF).\n";
}

}  // namespace sv
