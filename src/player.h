#pragma once
// The 256 player slots, indexed by the protocol's player id, and the movement physics that moves
// every connected player in fixed 1/60 s steps. The player model (drawing and hit boxes) lives in
// this module too, in its own section below.
#include <cstdint>

#include "aabb.h"
#include "protocol.h"  // teams, weapons, tools, input key and button bits

constexpr int PLAYERS_MAX = 256;

// One slot. Positions and vectors are in the client frame (x, z horizontal, y up).
struct Player {
    char name[20];                // NUL-terminated
    float pos[3];                 // the point the physics moves; a standing body reaches 2.25 below
                                  // it to 0.45 above it, a crouching one from 1.35 below
    float orientation[3];         // look direction, unit length
    float orientation_smooth[3];  // smoothed look direction used when drawing
    float gun_pos[3];             // ejection point of the held gun in the last drawn frame
    float casing_dir[3];          // ejection direction of spent casings in the last drawn frame
    float last_shot;              // clock time of the last simulated shot (other players only)
    int ammo;                     // magazine count as simulated locally
    int ammo_reserved;            // reserve count as simulated locally
    float spade_use_timer;        // clock time of the last spade swing
    uint8_t spade_used;           // a spade action happened since the buttons were last released
    uint8_t spade_use_type;       // 1 after a primary swing, 2 after a secondary dig
    uint32_t score;               // kills
    uint8_t team;                 // TEAM_1, TEAM_2 or TEAM_SPECTATOR
    uint8_t weapon;               // WEAPON_*
    uint8_t held_item;            // TOOL_*
    uint8_t alive;
    uint8_t connected;       // the slot is in use
    float item_showup;       // clock time the held tool was last raised or used
    float item_disabled;     // clock time of the last event that lowered the tool
    float items_show_start;  // clock time `items_show` was last set
    uint8_t items_show;      // tool-in-use flag
    uint8_t block[3];        // block colour red, green, blue
    uint8_t input_keys;      // INPUT_* bits
    uint8_t input_buttons;   // WEAPON_INPUT_* bits
    float start_lmb;         // clock time the primary button went down (grenade: pin pulled)
    float start_rmb;         // clock time the secondary button went down
    uint8_t jump;            // a jump is requested for the next physics step
    uint8_t airborne;        // not standing on anything after the last step
    uint8_t wade;            // standing in the water layer after the last step
    float lastclimb;         // clock time of the last step-up
    float velocity[3];       // blocks per 1/32 s of physics time
    float eye[3];            // drawn position: `pos` with the step-up smoothing applied
    float feet_started;      // clock time of the last footstep sound
    float walk_started;      // clock time the walk animation phase last flipped
    uint8_t walk_phase;      // flips every half stride
};

// The player table; slot i is the player with protocol id i.
extern Player players[PLAYERS_MAX];

// --- The local player ---------------------------------------------------------------------------
// Who we are and what we carry: set by the connection from the server's messages, counted down by
// the weapons and tools, read by the HUD and the camera.

extern int local_player_id;                       // the local player's slot
extern uint8_t local_player_health;               // initially 100
extern uint8_t local_player_blocks;               // initially 50
extern uint8_t local_player_grenades;             // initially 3
extern float local_player_death_time;             // win_clock of the last death
extern uint8_t local_player_respawn_time;         // seconds from death to respawn
extern float local_player_last_damage_time;       // win_clock of the last hit taken
extern float local_player_last_damage_source[3];  // client frame
extern uint8_t local_player_ammo;                 // cartridges in the magazine
extern uint8_t local_player_ammo_reserved;        // reserve
extern uint8_t local_player_previous_tool;        // the tool "last_tool" returns to

// The local player's record (the id kept inside the table).
Player* local_player();
// Copies the position and velocity of player `id`; false when `id` is no connected player.
bool player_motion(int id, float pos[3], float velocity[3]);
// Back to what holds before any server spoke: slot 0, full health, 50 blocks, 3 grenades, no
// death or damage. The magazine, the reserve and the previous tool are set by the weapon's
// restock when the player is created.
void local_player_reset();

// Clears every slot (connected, alive, score, motion, input and the spade action under way) and
// gives it the gun and the grey block colour (111, 111, 111). Run at start-up and on every map
// start.
void players_reset_all();
// As players_reset_all for one slot, keeping its score. Out-of-range slots are ignored.
void player_reset(int slot);

// The frame loop's call: with fixed_step set, one physics step of `dt` for every connected
// player; without it, orientation smoothing over `dt` for every connected player but the local one.
void player_update(float dt, int fixed_step);
// One physics step of `dt` seconds for player `id` (the record is players[id] or a copy of it):
// movement, gravity, friction, collision, landing, footsteps; corpse physics when dead.
void player_move(Player* player, float dt, int id);
// The collision part of a step, in the physics frame (the caller converts): moves `pos` by the
// velocity, stopping at walls, climbing one-block steps and landing; sets `airborne`, `wade`,
// `eye` and, for the local player's record, `camera_model_eye_y`.
void player_clip_move(Player* player, float dt);
// Tries to stand a crouching player up (client frame); 1 when there is room (the player may be
// moved down 0.9 to make it), 0 when the player must stay crouched.
int player_uncrouch(Player* player);

// Eye height above `eye`: 1.05 while the crouch key bit is set, else 1.1.
float player_eye_height(const Player* player);
// 1 when slot `slot` is connected and may be watched by the local player: any non-spectator when
// the local player spectates, else a team mate. 0 otherwise (also for out-of-range slots).
int player_can_spectate(int slot);

// The clip test of the physics, in the physics frame (x, y horizontal, z down): 1 when the point
// is solid. Outside the map horizontally is solid, above the top is empty, and the bottom layer
// behaves like the layer above it.
int player_clipbox(float x, float y, float z);

// --- Player model: placement, drawing and hit boxes -----------------------------------------
// The model pass places each body part from `eye`, the orientation, the crouch state and the
// animation clocks; run with a ray it fills a BodyPartHits (see aabb.h) instead of, or as well as,
// drawing. The hit boxes are the placed models themselves.

// The player under the crosshair, rewritten by every player pass: its slot, its hit type
// (HIT_TORSO, HIT_HEAD, HIT_ARMS, HIT_LEGS; -1 for none) and the distance along the camera ray.
extern int camera_target_player;
extern int camera_target_part;
extern float camera_target_distance;
// Degrees the held spade is turned by, written by player_spade_animation.
extern float spade_angle_x;
extern float spade_angle_y;

// Places player `id` (whose record is `player`) part by part. With `draw` set the parts are drawn
// (and the muzzle point stored in gun_pos and casing_dir); with a ray and `hits` each placed body
// part is tested against the ray and its bit and distance set in `hits` (the caller clears it).
// A player seen through its own eyes places only its tool view, so no ray finds it; a dead player
// is only drawn, as a corpse. Leaves the current matrix as it found it.
void player_render(Player* player, int id, const Ray* ray, int draw, BodyPartHits* hits);
// What the player pass hands to the tools above it, slot by slot in the pass's order:
// `spade_rules` for every slot before it is drawn, `simulated_shot` for every connected player
// other than the local one after it. Filled in by the client's start-up; a null entry does
// nothing.
struct PlayerHandlers {
    void (*spade_rules)(int id);
    void (*simulated_shot)(int id);
};
// Sets the handlers the later passes use; none are set before the first call.
void player_set_handlers(const PlayerHandlers& handlers);
// The per-frame player pass: the spade rules of every slot, every connected player other than
// the local one drawn when in view (picking the one under the crosshair), and their simulated
// shots.
void players_render_all();
// The frame's first-person step for the local player: while its tool is being lowered (0.3 s
// after item_disabled) it restarts the raise timer instead; otherwise, when the screen shows it
// (`shows_own_model`, the screen's flag), draws the local player's own model from
// camera_model_eye_y (in first-person mode close to the camera, in front of the world).
void player_render_local(bool shows_own_model);
// Sets spade_angle_x and spade_angle_y for the player's spade swing or dig (0 when idle).
void player_spade_animation(const Player* player);
// The first-person tool's offset (gun kick, dig thrust, grenade pulled back) for the local
// player in first-person mode once its tool is raised; zero otherwise.
void player_tool_offset(const Player* player, float out[3]);
// The hit type of the nearest part by the priority head, torso, second leg, first leg, arms,
// with its distance in `distance`; -1 when no bit is set.
int player_hit_part(const BodyPartHits* hits, float* distance);
