#pragma once
// The local player's tools: ammunition and reloading, firing with spread and recoil, block
// damage and hit reports, the spade's swing and dig, block placement and block lines, colour
// choice, tool switching, and the locally simulated shots of other players (the weapon table is
// in weapon_info.h). The server is authoritative: hits and block changes are reported to it, and
// the sounds, particles and tracers are shown at once. Main thread only.
#include <cstdint>

#include "weapon_info.h"

constexpr int WEAPON_SPADE_DAMAGE = 50;
constexpr int WEAPON_BLOCKS_MAX = 50;

// Directions of block_color_step.
enum : int {
    BLOCK_COLOR_UP = 0,
    BLOCK_COLOR_DOWN = 1,
    BLOCK_COLOR_LEFT = 2,
    BLOCK_COLOR_RIGHT = 3,
};
// Directions of tool_scroll.
enum : int {
    TOOL_SCROLL_DOWN = 0,
    TOOL_SCROLL_UP = 1,
};

// The block line being dragged (client frame).
extern bool block_line_active;
extern int block_line_start[3];

// Fills the local player's magazine and reserve for its weapon and ends any reload.
void weapon_restock();
// The weapon state at start: no reload, no block line, both clock times 0.
void weapon_reset();
// Per frame in first-person mode: shell-by-shell and whole-magazine reloads, and firing while the
// primary button is held with the gun.
void weapon_update();
// One shot of the local player: every pellet with its spread, hits and reports, tracers, then
// recoil, the shoot sound and a casing.
void weapon_shoot();
// Starts a reload when the reserve can add to the magazine; reports it to the server.
void weapon_reload();
// Cancels a shotgun reload so that the next shot is possible at once; other weapons go on.
void weapon_reload_abort();
// Cartridges a reload would move: min(magazine size, reserve, room in the magazine), at least 0.
int weapon_reload_amount();
// The primary press with the gun in first-person mode: aborts a reload, or with an empty
// magazine clicks and shows "RELOAD".
void weapon_primary_press();
// The secondary press with the gun: toggles aiming unless the sights are held down by the button
// or the tool is lowered.
void weapon_secondary_press();

// The spade rules of one player slot, run by the player pass every frame before it is drawn:
// swing (primary) and dig (secondary, once a second), with sounds, particles and, for the local
// player, the reports to the server.
void spade_update(int id);
// The locally simulated shot of another player holding the primary button: sound, tracer, casing,
// debris or blood; no damage and no message.
void weapon_simulate_shot(int id);

// The tool actions of one frame (run by the frame in every camera mode): the tool-in-use flag
// ends after 0.5 s; in first-person mode weapon_update, then with the primary button block_place
// or the grenade held too long.
void tool_frame_actions();

// Puts one block where the camera points, when the block tool is raised and blocks are left.
void block_place();
// The secondary press with the block tool: cancels a line in progress and starts one at the
// camera's target. The release: sends the line when enough blocks are left (restarting the
// placement timer either way) and ends it.
void block_line_begin();
void block_line_end();
// 1 and the target cell (client frame) when the camera points at a cell a block or line may go
// to: above height 1 and nearer than 5 blocks.
int block_line_target(int out[3]);
// Takes the colour under the crosshair (darkened by block damage, a player's block colour, or
// the fog) as the block colour and tells the server.
void block_color_pick();
// Moves the block colour one step in the 8 x 8 palette (BLOCK_COLOR_*); a colour not in the
// palette becomes shade 3 of the first row instead.
void block_color_step(int direction);

// Tool switching: by key (TOOL_*), by wheel (TOOL_SCROLL_*) and back to the previous tool.
void tool_select(int tool);
void tool_scroll(int direction);
void tool_last();
// The tool the wheel goes to from `current`, given what is left.
int tool_scroll_target(int current, int direction, int blocks, int ammo, int grenades);
