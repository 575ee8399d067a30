/*
 * Fills one ServerConfig from an INI file and then from the command line, in that order, so that
 * the later source wins. Both end in sv_config_set, which picks the option by name, checks the
 * value and stores it. The parsing helpers write their result only when the whole text is valid,
 * so a refused value leaves its field as it was. A bad file entry is noted and reading goes on to
 * the end of the file, while the command line stops at its first bad option. Accepted values are
 * stored at once, so after an error the ServerConfig may already hold some new settings.
 */
#include "sv_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ini.h>

#include "file.h"
#include "log.h"
#include "voxel.h"

namespace sv {

namespace {

// Accepts a whole decimal number from min to max, both included, and leaves *out alone otherwise.
// With base 10, "010" is ten, and "0x10" is refused because reading stops at the x.
bool parse_long(const char* text, long min, long max, long* out) {
    // An empty text would leave end at the terminator with v = 0, and so pass as the number 0
    // wherever the range allows it.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol reports an overflow through errno but never clears it, so an error left by an earlier
    // call would make a good number look bad.
    errno = 0;
    long v = strtol(text, &end, 10);
    // *end is whatever follows the digits, so "12abc" and "2.5" are refused. A text without digits
    // leaves end at its start and is refused as well. The range check is what lets the callers
    // cast the result to a narrower type.
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// "RRGGBB" or "#RRGGBB", as written in web colours, into red + 256 * green + 65536 * blue.
bool parse_colour(const char* text, uint32_t* out) {
    if (text[0] == '#')
        text++;
    // Checked after the "#" is skipped: "#0000FF" passes, while the short web form "#00F" is
    // refused.
    if (strlen(text) != 6)
        return false;
    char* end = nullptr;
    // The text has red in its highest byte and the result has it in the lowest, so the outer bytes
    // change places and green stays. "80E8FF" is read as 0x80E8FF and stored as 0xFFE880.
    unsigned long v = strtoul(text, &end, 16);
    if (*end)
        return false;
    *out = static_cast<uint32_t>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
    return true;
}

// Only these exact lower-case words count, so "Yes" is refused. The comma operator stores the
// value first and then returns true, which is why a parsed "no" still reports success.
bool parse_bool(const char* text, bool* out) {
    if (!strcmp(text, "1") || !strcmp(text, "yes") || !strcmp(text, "true") || !strcmp(text, "on"))
        return *out = true, true;
    if (!strcmp(text, "0") || !strcmp(text, "no") || !strcmp(text, "false") || !strcmp(text, "off"))
        return *out = false, true;
    return false;
}

// "3", "4" or "3,4".
bool parse_versions(const char* text, bool accept[8]) {
    // Collected apart from accept, so that a list failing halfway, such as "4,9", changes nothing
    // there. The version number itself is the index, and the range 3 to 4 given to parse_long
    // keeps it inside the eight entries.
    bool result[8] = {};
    bool any = false;
    std::string list = text;
    size_t start = 0;
    // The comparison includes the end of the list on purpose. After "3," start is 2, equal to the
    // size, and one more round finds an empty item that parse_long refuses; with a plain "<" the
    // trailing comma would pass.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v;
        // strtol skips spaces before a number but not after it, so "3, 4" is accepted and "3 ,4"
        // is not.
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
    // Both halves are parsed before either is stored, so a bad y cannot leave a new x behind. In
    // "1,2,3" the second half is "2,3", which is refused at its comma.
    if (!parse_long(x.c_str(), 0, VOXEL_MAP_X - 1, &vx) || !parse_long(comma + 1, 0, VOXEL_MAP_Y - 1, &vy))
        return false;
    out[0] = static_cast<int>(vx);
    out[1] = static_cast<int>(vy);
    return true;
}

// Anything other than "name" in `what` is taken as the colour. The name's length is counted in
// bytes, so a letter outside ASCII uses up more than one of the ten in UTF-8.
bool set_team(ServerTeam* team, const char* what, const char* value) {
    if (!strcmp(what, "name")) {
        if (!*value || strlen(value) > 10)
            return false;
        team->name = value;
        return true;
    }
    return parse_colour(value, &team->colour);
}

// Passed through ini_parse to ini_entry on every entry. `ok` starts true and is only ever lowered,
// so one bad value anywhere in the file is still known at the end.
struct FileState {
    ServerConfig* config;
    bool ok;
};

// Called by ini_parse for each key. In [team1] the key "colour" becomes "team1-colour", the name
// the command line uses too. Other section names are ignored, so they merely group keys.
int ini_entry(void* user, const char* section, const char* key, const char* value) {
    FileState* state = static_cast<FileState*>(user);
    std::string name = key;
    // Team sections: [team1] name = ..., colour = ...
    if (!strcmp(section, "team1") || !strcmp(section, "team2"))
        name = std::string(section) + "-" + key;
    if (!sv_config_set(state->config, name.c_str(), value))
        state->ok = false;
    // To the ini library 0 means an error on this line, which sv_config_load would report as a
    // syntax error. Returning 1 even for a refused value keeps the two apart and lets the rest of
    // the file be checked and logged in the same run.
    return 1;
}

}  // namespace

// Takes the name without its "--". It must treat "_" just as sv_config_set does, or
// "--admin_password" would get past this test and still be applied.
bool sv_config_secret(const char* key) {
    std::string k = key;
    for (char& ch : k)
        if (ch == '_')
            ch = '-';
    return k == "password" || k == "admin-password" || k == "moderator-password";
}

// Names are compared after "_" has become "-", so each name below has to be written with "-". Most
// branches only set `ok` and store the value when it is true; the shared message at the end does
// the logging. An option given twice keeps its last value, except "register", which adds to a
// list.
bool sv_config_set(ServerConfig* c, const char* key, const char* value) {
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
        // A map file takes precedence over a seed, so an accepted seed has to clear it. With map =
        // a.vxl in the file and "--seed 7" on the command line, the map is generated from 7; a
        // "map" option after that would take over again.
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
        // Replaces the whole set instead of adding to it: "protocols = 4" also turns version 3
        // off.
        ok = parse_versions(value, c->accept_version);
    } else if (k == "team1-name" || k == "team1-colour" || k == "team1-color") {
        // The key decides which of the two fields is meant, and both spellings of colour end up as
        // "colour". The second team below works the same way.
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
        // The field is a double, but parse_long takes whole numbers only, so "2.5" is refused.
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
        // Option numbers start at 1 and array indexes at 0, so "spawn1" fills spawn[0]; intel and
        // base follow the same rule. Columns start at 0, so the default of -1 cannot be set by an
        // option: leave the option out to keep it.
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
    } else if (k == "bot-still") {
        ok = parse_bool(value, &c->bot_still);
    } else if (k == "register") {
        if (!strcmp(value, "no")) {
            c->register_urls.clear();
        } else {
            // URLs from the file and the command line gather in one list, and a ninth is refused
            // as a bad value. "--register no" followed by "--register URL" drops those of the file
            // and starts again with one.
            ok = (!strncmp(value, "http://", 7) || !strncmp(value, "https://", 8)) && strlen(value) < 256 &&
                 c->register_urls.size() < 8;
            if (ok)
                c->register_urls.push_back(value);
        }
    } else if (k == "register-period") {
        ok = parse_long(value, 1, 300, &v);
        if (ok)
            c->register_period = static_cast<double>(v);
    } else if (k == "password" || k == "admin-password" || k == "moderator-password") {
        // This branch logs its own error and returns, because the shared message at the end of the
        // function prints the value. The choice between the three strings yields the field itself,
        // so the assignment goes straight into it.
        ok = strlen(value) <= 64;
        if (ok)
            (k == "password"         ? c->password
             : k == "admin-password" ? c->admin_password
                                     : c->moderator_password) = value;
        if (!ok) {  // never echo a secret
            LOG_ERROR("The server option '%s' is longer than 64 characters", key);
            return false;
        }
    } else if (k == "motd") {
        ok = strlen(value) < 250;  // one chat line
        if (ok)
            c->motd = value;
    } else if (k == "bans-file" || k == "log" || k == "admin-socket") {
        // An empty value is refused, so a bans_file that is still empty at the end of
        // sv_config_load was not set by either source.
        ok = *value != 0 && strlen(value) < 4096;
        if (ok)
            (k == "bans-file" ? c->bans_file : k == "log" ? c->log_file : c->admin_socket) = value;
    } else if (k == "maps") {
        c->maps = value;
    } else if (k == "map-order") {
        ok = !strcmp(value, "order") || !strcmp(value, "shuffle");
        if (ok)
            c->maps_shuffle = !strcmp(value, "shuffle");
    } else {
        // Describes an option that is a plain int with a range. `field` is a pointer to a member,
        // so one piece of code can write any of these fields. A new option of this kind needs only
        // a row in the table below; one of another type needs its own branch above.
        struct IntOption {
            const char* name;
            int ServerConfig::*field;
            long min, max;
        };
        // Names use "-", because k no longer holds a "_" here. Both limits are inclusive, and max
        // has to fit an int, since the parsed value is cast to one.
        static const IntOption INT_OPTIONS[] = {
            {"time-limit", &ServerConfig::time_limit, 0, 100000},
            {"vote-ban-minutes", &ServerConfig::vote_ban_minutes, 0, 525600},
            {"vote-seconds", &ServerConfig::vote_seconds, 5, 600},
            {"vote-interval", &ServerConfig::vote_interval, 0, 86400},
            {"idle-kick", &ServerConfig::idle_kick, 0, 86400},
            {"chat-lines", &ServerConfig::chat_lines, 1, 1000},
            {"chat-seconds", &ServerConfig::chat_seconds, 1, 3600},
            {"chat-mute", &ServerConfig::chat_mute, 1, 86400},
            {"team-change-interval", &ServerConfig::team_change_interval, 0, 3600},
            {"login-tries", &ServerConfig::login_tries, 1, 100},
            {"login-lockout", &ServerConfig::login_lockout, 1, 86400},
            {"intel-return", &ServerConfig::intel_return, 0, 3600},
            {"query-rate", &ServerConfig::query_rate, 1, 1000},
            {"query-total-rate", &ServerConfig::query_total_rate, 1, 100000},
        };
        const IntOption* option = nullptr;
        for (const IntOption& o : INT_OPTIONS)
            if (k == o.name)
                option = &o;
        // Only the name is logged for an unknown option, and the return skips the shared message,
        // so there is one error and not two.
        if (!option) {
            LOG_ERROR("Unknown server option '%s'", key);
            return false;
        }
        ok = parse_long(value, option->min, option->max, &v);
        if (ok)
            c->*(option->field) = static_cast<int>(v);
    }
    if (!ok)
        LOG_ERROR("Bad value '%s' for server option '%s'", value, key);
    return ok;
}

// Goes through the arguments twice. The first pass only looks for help, version and the config
// file's name, and changes nothing; the file is read next, and the second pass applies the options
// on top of it.
ServerConfigResult sv_config_load(ServerConfig* config, int argc, const char* const* argv) {
    const char* file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
            return SERVER_CONFIG_HELP;
        if (!strcmp(argv[i], "--version"))
            return SERVER_CONFIG_VERSION;
        if (!strcmp(argv[i], "--config")) {
            if (i + 1 >= argc) {
                LOG_ERROR("--config needs a file name");
                return SERVER_CONFIG_ERROR;
            }
            // Steps over the file name so that it is not examined as an option itself. When
            // --config is given more than once, the last one counts.
            file = argv[++i];
        }
    }
    // Remembered because a file named by the user has to be readable, while a missing server.ini
    // just means the defaults.
    bool explicit_file = file != nullptr;
    if (!file)
        file = "server.ini";
    if (explicit_file || file_exists(file)) {
        FileState state{config, true};
        // The result is 0 when the file was read through, the number of the first faulty line
        // after a syntax error, and negative when the file could not be opened. Refused values do
        // not show in it, which is why state.ok is tested separately.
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
    // From here the arguments are read in pairs: "--bots 4 --lan no" gives bots = 4 and then lan =
    // no. The ++i below consumes the value, and the loop's own i++ moves on to the next option.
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
        // The first pass has dealt with this one, but its value still had to be consumed above.
        if (!strcmp(arg, "--config"))
            continue;
        // Has to come before sv_config_set, which cannot tell where a value came from and would
        // accept the password.
        if (sv_config_secret(arg + 2)) {
            LOG_ERROR(
                "Option '%s' is taken from the config file only: a command line shows in the process list",
                arg);
            return SERVER_CONFIG_ERROR;
        }
        if (!sv_config_set(config, arg + 2, value))
            return SERVER_CONFIG_ERROR;
    }
    // Done last, when both the file and the command line have had their chance to set the option.
    if (config->bans_file.empty()) {
        // Beside the config file it came with; a read-only config folder wants "bans_file".
        std::string folder = explicit_file || file_exists(file) ? std::string(file) : std::string();
        // `folder` still holds the whole path here and is cut after its last slash:
        // "conf/server.ini" gives "conf/bans.txt". A path without a slash, or no config file at
        // all, gives "bans.txt" in the working directory.
        size_t slash = folder.find_last_of('/');
        config->bans_file =
            slash == std::string::npos ? "bans.txt" : folder.substr(0, slash + 1) + "bans.txt";
    }
    return SERVER_CONFIG_OK;
}

// The text is one fixed literal, so the caller must not free it. Its defaults and ranges are
// copies of those in ServerConfig and sv_config_set: whoever changes a number there has to change
// it here as well.
const char* sv_config_usage() {
    return "Usage: cragfire-server [--option value ...]\n"
           "  --version              print the version and exit\n"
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
           "  --bot-still yes|no     bots stand where they spawn, each facing its own way,\n"
           "                         and never move or shoot (default no)\n"
           "  --register URL         register with the list service at URL (http://host:port),\n"
           "                         repeatable, at most 8; \"no\" drops those given before\n"
           "                         (default: none)\n"
           "  --register-period N    seconds between registrations, 1..300 (default 15)\n"
           "Running a public server:\n"
           "  --maps LIST            map rotation: VXL files and generated maps, as in\n"
           "                         \"a.vxl, b.vxl, seed:42\" (default: --map or --seed alone)\n"
           "  --map-order order|shuffle  play the rotation in order (default) or shuffled\n"
           "  --time-limit N         minutes a map is played at most (default 0: until a round\n"
           "                         is won)\n"
           "  --motd TEXT            welcome line sent in chat to every player who joins\n"
           "  --bans-file FILE       where bans are kept (default: bans.txt beside the config)\n"
           "  --log FILE             append dated log lines to FILE; reopened on SIGHUP\n"
           "  --admin-socket PATH    take console commands on this Unix socket (mode 0660)\n"
           "  --admin-socket PATH COMMAND ...  send one command to a running server, print\n"
           "                         its answer and exit (1 when it could not be sent)\n"
           "  --vote-ban-minutes N   a passed kick vote bans for N minutes (default 30; 0: kick)\n"
           "  --vote-seconds N       how long a vote is open (default 30)\n"
           "  --vote-interval N      seconds between two votes one player starts (default 60)\n"
           "  --idle-kick N          kick a player silent for N seconds (default 0: never)\n"
           "  --chat-lines N         chat lines per --chat-seconds before a warning (default 5)\n"
           "  --chat-seconds N       (default 5)\n"
           "  --chat-mute N          seconds a player flooding on after a warning is muted\n"
           "                         (default 60)\n"
           "  --team-change-interval N  seconds between two team changes (default 10)\n"
           "  --login-tries N        wrong /login or /pass passwords from one address before\n"
           "                         it is locked out (default 3)\n"
           "  --login-lockout N      seconds of that lock-out (default 300)\n"
           "  --intel-return N       seconds a dropped intel lies before it returns home\n"
           "                         (default 30; 0: until a player returns it)\n"
           "  --query-rate N         HELLO/HELLOLAN answers per second to one address (default 4)\n"
           "  --query-total-rate N   and to all addresses together (default 100)\n"
           "The config file takes the same names as keys (port = 32887), with the teams in\n"
           "sections [team1] and [team2] (name = Blue, colour = 0000FF). Only the config file\n"
           "takes the passwords: password (a private match: /pass), admin_password and\n"
           "moderator_password (/login).\n";
}

}  // namespace sv
