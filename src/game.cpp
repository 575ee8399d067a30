/*
 * Holds the teams, the mode and the progress bar as plain globals, restores them to defaults as
 * whole values, and turns team numbers into colours and names.
 */
#include "game.h"

constexpr TeamInfo GAME_TEAM_1_DEFAULT = {"Blue", 0, 0, 255};
constexpr TeamInfo GAME_TEAM_2_DEFAULT = {"Green", 0, 255, 0};

TeamInfo team_1 = GAME_TEAM_1_DEFAULT;
TeamInfo team_2 = GAME_TEAM_2_DEFAULT;
GameModeState gamemode = {GAMEMODE_NONE, {}, {}};
ProgressBar progressbar = {};

void game_reset() {
    gamemode = GameModeState{GAMEMODE_NONE, {}, {}};
    progressbar = ProgressBar{};
    team_1 = GAME_TEAM_1_DEFAULT;
    team_2 = GAME_TEAM_2_DEFAULT;
}

void game_set_team(TeamInfo* team, const char* name, uint32_t colour) {
    protocol_copy_text(team->name, sizeof team->name, name, PROTOCOL_TEAM_NAME_LENGTH);
    team->red = protocol_red(colour);
    team->green = protocol_green(colour);
    team->blue = protocol_blue(colour);
}

int game_team_colour(uint8_t team) {
    const TeamInfo* t = team == TEAM_1 ? &team_1 : team == TEAM_2 ? &team_2 : nullptr;
    return t ? static_cast<int>(protocol_colour(t->red, t->green, t->blue)) : 0;
}

// For the two teams this returns the live buffer inside team_1 or team_2, so a later game_set_team
// or game_reset changes the text behind a kept pointer.
const char* game_team_name(uint8_t team) {
    return team == TEAM_1 ? team_1.name : team == TEAM_2 ? team_2.name : "Spectator";
}
