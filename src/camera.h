#pragma once
// Where the world is seen from: the local player's eyes, free flight, an orbit around a player,
// the fall after death, or a fixed view over the map while a team is chosen. Axes as the renderer
// has them: x and z horizontal, y up. Main thread only.

enum : int {
    CAMERA_SELECTION = 0,    // fixed at (256, 79, 256) looking straight down
    CAMERA_FPS = 1,          // the local player's eyes
    CAMERA_SPECTATOR = 2,    // free flight with collision, or a followed player's eyes
    CAMERA_THIRD_PERSON = 3, // orbit around player camera_follow_id, or its eyes
    CAMERA_DEATH = 4,        // falls and bounces away from the killer
};

extern float camera_x, camera_y, camera_z;
// The view's direction at start, and again when a map file opens offline.
constexpr float CAMERA_START_ROT_X = 2.04f;
constexpr float CAMERA_START_ROT_Y = 1.79f;
extern float camera_rot_x;             // yaw in radians, kept in 0..6.283
extern float camera_rot_y;             // angle from straight up in radians, kept in 0.005..3.14
extern int camera_mode;                // CAMERA_*
extern float camera_velocity[3];       // handed to the sound listener
extern float camera_speed;             // spectator flight speed, blocks per second
extern float camera_size;              // edge of the camera's collision box
extern int camera_follow;              // look through the followed player's eyes
extern int camera_follow_id;           // slot followed or orbited
extern float camera_distance;          // current orbit distance
extern float camera_flight[3];         // spectator displacement per update
extern float camera_death_velocity[3];
extern float camera_model_eye_y;       // eye height for drawing the local first-person model

// Every camera variable back to its value at start: spectator mode over the map's middle, at
// the start direction, nothing followed and nothing moving.
void camera_reset();

// Look direction for yaw `a` and angle from straight up `b`: (sin a sin b, cos b, cos a sin b).
void camera_direction(float a, float b, float out[3]);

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
