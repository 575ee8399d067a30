#pragma once
// The weapon table and the local player's weapon state that the player pass and the HUD read;
// the tools (weapon.h) change the state. Main thread only.
struct KV6Model;
struct Sound;

struct WeaponInfo {
    const char* name;  // in kill messages
    int magazine;      // cartridges per magazine
    int reserve;       // reserve after a restock
    float delay;       // seconds between shots
    int pellets;       // rays per shot
    float spread;
    float recoil_vertical;    // radians taken off camera_rot_y
    float recoil_horizontal;  // factor of the sideways jerk
    float kick;               // first-person tool kick
    int block_damage;         // per hit
    const Sound* shoot_sound;
    const Sound* reload_sound;
    KV6Model* model;
    KV6Model* casing_model;
    KV6Model* tracer_model;
};

// Seconds a rifle or SMG reload takes; the shotgun loads one shell per WEAPON_SHELL_TIME.
constexpr float WEAPON_RELOAD_TIME = 2.5f;
constexpr float WEAPON_SHELL_TIME = 0.5f;
// Seconds a tool needs after it was raised (`item_showup`) or lowered (`item_disabled`).
constexpr float WEAPON_TOOL_DELAY = 0.5f;
// Seconds after `item_disabled` during which the frame keeps the tool lowered.
constexpr float WEAPON_SHOWUP_HOLD = 0.3f;

// The local player's weapon state (its magazine and reserve are in player.h).
extern bool weapon_reloading;
extern float weapon_reload_start;  // clock time
extern float weapon_last_shot;     // clock time

// The table entry of a weapon; weapon numbers above 2 give an entry of zeros and no sounds or
// models.
const WeaponInfo* weapon_info(int weapon);
// Magazine and reserve sizes of a weapon (0 for an unknown weapon).
int weapon_ammo(int weapon);
int weapon_ammo_reserved(int weapon);
