#pragma once
// The dedicated server's options: defaults, a server config file (INI) and the command line,
// which overrides the file.
#include <cstdint>
#include <string>
#include <vector>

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
    std::string map_name;  // sent to clients; empty: the file's name or "generated-<seed>"
    uint8_t gamemode = 0;  // 0 capture the flag, 1 territory control
    int max_players = 32;  // 1..255
    bool accept_version[8] = {false, false, false, true, false, false, false, false};  // 3 only
    ServerTeam team[2] = {{"Blue", 0xFF0000}, {"Green", 0x00FF00}};
    uint32_t fog_colour = 0xFFE880;  // red 0x80, green 0xE8, blue 0xFF
    int capture_limit = 10;
    int respawn_time = 5;                 // seconds from a death to the respawn
    int capture_rate = 1;                 // territory capture speed per player, in twentieths per second
    bool lan = true;                      // answer "HELLOLAN" on one of the LAN discovery ports
    double world_update_rate = 10.0;      // world updates per second
    int bad_message_limit = 50;           // bad messages a client may send before it is disconnected
    int max_connections_per_address = 3;  // pending connections included, so a flood holds few slots
    // A fixed spawn column (x, y) per team, where its players stand on the ground at every
    // spawn; x < 0 (the default): a random spot of the team's area.
    int spawn[2][2] = {{-1, -1}, {-1, -1}};
    // Fixed columns (x, y) of each team's intel and base in capture the flag, on the ground
    // there; x < 0 (the default): beside the middle of the team's area.
    int intel[2][2] = {{-1, -1}, {-1, -1}};
    int base[2][2] = {{-1, -1}, {-1, -1}};
    int bots = 0;                // players the server runs itself (sv_bots)
    int bot_area[2] = {-1, -1};  // a column the bots spawn and roam around; x < 0: none
    bool bot_damage = true;      // the bots' hits hurt, judged as a client's
    // The bots stand where they spawn (spread over the whole area they would roam), each facing
    // its own way, and never walk, turn or shoot: a scene that stays the same from frame to
    // frame, for measuring what drawing them costs.
    bool bot_still = false;
    // List services the server registers with (base URLs, "/register" is added); empty: none.
    std::vector<std::string> register_urls;
    double register_period = 15;  // seconds between registrations (tests: shorter)
    // How long a shutdown waits for the clients to acknowledge their disconnect; a client that
    // stalls holds it this long at most.
    double shutdown_wait = 2.0;

    // Running a public server (sv_admin, sv_commands). The three passwords are read from the
    // config file only: a command line shows in the process list.
    std::string password;            // private match: players type "/pass PASSWORD" to play
    std::string admin_password;      // "/login" to the admin role; empty: no admins
    std::string moderator_password;  // "/login" to the moderator role; empty: none
    std::string motd;                // sent in chat to every player who joins
    std::string bans_file;           // empty: bans last until the server stops (sv_config_load
                                     // sets "bans.txt" beside the config file)
    std::string log_file;            // dated log lines appended here; empty: standard error only
    std::string admin_socket;        // a Unix socket taking console commands; empty: none
    std::string maps;                // the rotation: "a.vxl, b.vxl, seed:42"; empty: `map`/`seed`
    bool maps_shuffle = false;       // play the rotation in a random order
    int time_limit = 0;              // minutes a map is played at most; 0: until a round is won
    int vote_ban_minutes = 30;       // a passed kick vote bans this long (0: a kick only)
    int vote_seconds = 30;           // how long a vote is open
    int vote_interval = 60;          // seconds between two votes started by one player
    int idle_kick = 0;               // seconds without a message before a kick; 0: never
    int chat_lines = 5;              // chat lines a player may send per `chat_seconds`
    int chat_seconds = 5;
    int chat_mute = 60;             // seconds a player who floods on after a warning is muted
    int team_change_interval = 10;  // seconds between two team changes of a player
    int login_tries = 3;            // wrong passwords from one address before it is locked out
    int login_lockout = 300;        // seconds of that lock-out
    int intel_return = 30;          // seconds a dropped intel lies before it returns home; 0: never
    int query_rate = 4;             // "HELLO"/"HELLOLAN" answers per second to one address
    int query_total_rate = 100;     // and to all addresses together
};

enum ServerConfigResult {
    SERVER_CONFIG_OK = 0,
    SERVER_CONFIG_HELP = 1,     // "--help" was given: print the usage and exit 0
    SERVER_CONFIG_ERROR = 2,    // a message was logged; exit 1
    SERVER_CONFIG_VERSION = 3,  // "--version" was given: print the version and exit 0
};

// Reads the config file (the one named by "--config FILE", else "server.ini" when it exists),
// then applies the command line. Every value is checked; the first bad one is logged by name
// and reported as SERVER_CONFIG_ERROR.
ServerConfigResult sv_config_load(ServerConfig* config, int argc, const char* const* argv);
// Applies one option by its name as used in the file and after "--" on the command line
// ("port", "map", "seed", "mode", "max-players", "protocols", "team1-name", "team1-colour",
// "team2-name", "team2-colour", "fog-colour", "name", "capture-limit", "respawn-time",
// "capture-rate", "lan", "update-rate", "bad-message-limit", "max-connections-per-address", "bind", "spawn1",
// "spawn2", "intel1", "intel2", "base1", "base2", "bots", "bot-area", "bot-damage", "bot-still", "register"
// (repeatable; "no" clears the list), "register-period", and those of a public server: "password",
// "admin-password", "moderator-password", "motd", "bans-file", "log", "admin-socket", "maps", "map-order",
// "time-limit", "vote-ban-minutes", "vote-seconds", "vote-interval", "idle-kick", "chat-lines",
// "chat-seconds", "chat-mute", "team-change-interval", "login-tries", "login-lockout", "intel-return",
// "query-rate", "query-total-rate"; "_" may stand for "-"). False, with a logged error, for an unknown name
// or a bad value.
bool sv_config_set(ServerConfig* config, const char* key, const char* value);
// True for the options that hold a password, which the command line refuses.
bool sv_config_secret(const char* key);
// The command-line usage text.
const char* sv_config_usage();

}  // namespace sv
