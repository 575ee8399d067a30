/*
 * Holds the constant weapon table and the reload and shot state; the size lookups go through
 * weapon_info, so its range check covers them too.
 */
#include "weapon_info.h"

#include "model.h"
#include "sound.h"

namespace {

// The position is the weapon number: 0 rifle, 1 SMG, 2 shotgun, so reordering rows renumbers the
// weapons.
const WeaponInfo WEAPONS[3] = {
    {"Rifle", 10, 50, 0.5f, 1, 0.006f, 0.05f, 0.0001f, 0.3f, 50, &sound_semi_shoot, &sound_semi_reload,
     &model_semi, &model_semi_casing, &model_semi_tracer},
    {"SMG", 30, 120, 0.1f, 1, 0.012f, 0.0125f, 0.00005f, 0.125f, 34, &sound_smg_shoot, &sound_smg_reload,
     &model_smg, &model_smg_casing, &model_smg_tracer},
    {"Shotgun", 6, 48, 1.0f, 8, 0.024f, 0.1f, 0.0002f, 0.75f, 20, &sound_shotgun_shoot, &sound_shotgun_reload,
     &model_shotgun, &model_shotgun_casing, &model_shotgun_tracer},
};
// Its sound and model pointers are null, so test them before dereferencing.
const WeaponInfo WEAPON_NONE = {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

bool weapon_reloading = false;
float weapon_reload_start = 0;
float weapon_last_shot = 0;

// Never returns null; negative numbers also get the empty entry.
const WeaponInfo* weapon_info(int weapon) {
    return weapon >= 0 && weapon < 3 ? &WEAPONS[weapon] : &WEAPON_NONE;
}

int weapon_ammo(int weapon) {
    return weapon_info(weapon)->magazine;
}

int weapon_ammo_reserved(int weapon) {
    return weapon_info(weapon)->reserve;
}
