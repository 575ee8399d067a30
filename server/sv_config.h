#pragma once
// The dedicated server's options: defaults, a server config file (INI) and the command line,
// which overrides the file.
#include <cstdint>
#include <string>

namespace sv {

struct ServerTeam {
    std::string name;  // at most 10 characters are sent
    uint32_t colour;   // red + 256 * green + 65536 * blue
};

struct ServerConfig {
    std::string name = "Cragfire server";
    uint16_t port = 32887;     // 0: any free port (tests)
    std::string bind_address;  // empty: every interface
    std::string map_file;      // a VXL file; empty: generate a map from `seed`
    uint32_t seed = 1;
    std::string map_name;      // sent to clients; empty: the file's name or "generated-<seed>"
    uint8_t gamemode = 0;      // 0 capture the flag, 1 territory control
    int max_players = 32;      // 1..255
    bool accept_version[8] = {false, false, false, true, false, false, false, false};  // 3 only
    ServerTeam team[2] = {{"Blue", 0xFF0000}, {"Green", 0x00FF00}};
    uint32_t fog_colour = 0xFFE880;  // red 0x80, green 0xE8, blue 0xFF
    int capture_limit = 10;
    int respawn_time = 5;      // seconds from a death to the respawn
    int capture_rate = 1;      // territory capture speed per player, in twentieths per second
    bool lan = true;           // answer "HELLOLAN" on one of the LAN discovery ports
    double world_update_rate = 10.0;  // world updates per second
    int bad_message_limit = 50;       // bad messages a client may send before it is disconnected
    int max_connections_per_address = 3;  // pending connections included, so a flood holds few slots
    // A fixed spawn column (x, y) per team, where its players stand on the ground at every
    // spawn; x < 0 (the default): a random spot of the team's area.
    int spawn[2][2] = {{-1, -1}, {-1, -1}};
    // Fixed columns (x, y) of each team's intel and base in capture the flag, on the ground
    // there; x < 0 (the default): beside the middle of the team's area.
    int intel[2][2] = {{-1, -1}, {-1, -1}};
    int base[2][2] = {{-1, -1}, {-1, -1}};
    int bots = 0;                    // players the server runs itself (sv_bots)
    int bot_area[2] = {-1, -1};      // a column the bots spawn and roam around; x < 0: none
    bool bot_damage = true;          // the bots' hits hurt, judged as a client's
};

enum ServerConfigResult {
    SERVER_CONFIG_OK = 0,
    SERVER_CONFIG_HELP = 1,   // "--help" was given: print the usage and exit 0
    SERVER_CONFIG_ERROR = 2,  // a message was logged; exit 1
};

// Reads the config file (the one named by "--config FILE", else "server.ini" when it exists),
// then applies the command line. Every value is checked; the first bad one is logged by name
// and reported as SERVER_CONFIG_ERROR.
ServerConfigResult server_config_load(ServerConfig* config, int argc, const char* const* argv);
// Applies one option by its name as used in the file and after "--" on the command line
// ("port", "map", "seed", "mode", "max-players", "protocols", "team1-name", "team1-colour",
// "team2-name", "team2-colour", "fog-colour", "name", "capture-limit", "respawn-time",
// "capture-rate", "lan", "update-rate", "bad-message-limit", "max-connections-per-address", "bind", "spawn1", "spawn2", "intel1",
// "intel2", "base1", "base2", "bots", "bot-area", "bot-damage"). False,
// with a logged error, for an unknown name or a bad value.
bool server_config_set(ServerConfig* config, const char* key, const char* value);
// The command-line usage text.
const char* server_config_usage();

}  // namespace sv
