#pragma once
// Where the world is seen from: the local player's eyes, free flight, an orbit around a player,
// the fall after death, or a fixed view over the map while a team is chosen. Axes as the renderer
// has them: x and z horizontal, y up. Main thread only.

#include "camera_state.h"

// Advances the current mode by one variable step of `dt` seconds; modes outside 0..4 do nothing.
// In first-person mode this also samples the bound keys and mouse buttons into the local
// player's record.
void camera_update(float dt);
// Multiplies the current mode's view transform into the current matrix (the frame leaves
// matrix_view current and set to identity).
void camera_apply();
// Field of view in degrees: 47.145744 while the watched player aims the gun without sprinting,
// else the `camera_fov` setting.
float camera_field_of_view();
// Clamps camera_rot_y into 0.005..3.14 and wraps camera_rot_x once into 0..6.283.
void camera_clamp_angles();
// Mouse look by the cursor movement (dx, dy) in pixels; half speed while aiming in first person.
void camera_mouse_look(double dx, double dy);
// Starts the death camera for the local player `id`, flying away from the killer at (x, y, z)
// (the origin when the player killed itself).
void camera_death_start(int id, float x, float y, float z);
// Advances camera_follow_id, up to 512 times, to a slot the local player may watch; after 512
// failed tries it stays where the search ended.
void camera_find_target();
