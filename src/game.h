#pragma once
// What the server told us about the game: the two teams, the game mode with its intels, bases
// and territories, and the territory progress bar. The connection writes it; the HUD, the
// renderer and gameplay read it. Main thread only.
#include <cstdint>

#include "protocol.h"  // CtfState, TcState, team and game-mode numbers

struct TeamInfo {
    char name[PROTOCOL_TEAM_NAME_LENGTH + 1];
    uint8_t red, green, blue;
};
extern TeamInfo team_1, team_2;

// No server has set a mode: there are no intels, bases or territories.
constexpr uint8_t GAMEMODE_NONE = 255;

// The game mode and its data (positions in the wire frame).
struct GameModeState {
    uint8_t mode;  // GAMEMODE_CTF, GAMEMODE_TC or GAMEMODE_NONE
    CtfState ctf;
    TcState tc;
};
extern GameModeState gamemode;

struct ProgressBar {
    uint8_t tent;    // territory index
    uint8_t team;    // capturing team
    float rate;      // progress per second
    float progress;  // 0..1
    float update;    // win_clock when received
};
extern ProgressBar progressbar;

// Back to what holds before any server spoke: no game mode, no progress bar, the default teams
// ("Blue" in blue, "Green" in green).
void game_reset();

// Sets a team's name (cut to PROTOCOL_TEAM_NAME_LENGTH) and colour (red + 256 * green + 65536 *
// blue).
void game_set_team(TeamInfo* team, const char* name, uint32_t colour);
// The colour of a team as red + 256 * green + 65536 * blue (team 0 or 1; 0 otherwise).
int game_team_colour(uint8_t team);
// The name of a team, "Spectator" for any other team number.
const char* game_team_name(uint8_t team);
