#pragma once
// Where the camera is and how it looks: its position, angles, mode and the followed player,
// which the renderer, the sound listener and the player models read. The camera's modes (camera.h)
// write it. Axes as the renderer has them: x and z horizontal, y up. Main thread only.

enum : int {
    CAMERA_SELECTION = 0,     // fixed at (256, 79, 256) looking straight down
    CAMERA_FPS = 1,           // the local player's eyes
    CAMERA_SPECTATOR = 2,     // free flight with collision, or a followed player's eyes
    CAMERA_THIRD_PERSON = 3,  // orbit around player camera_follow_id, or its eyes
    CAMERA_DEATH = 4,         // falls and bounces away from the killer
};

extern float camera_x, camera_y, camera_z;
// The view's direction at start, and again when a map file opens offline.
constexpr float CAMERA_START_ROT_X = 2.04f;
constexpr float CAMERA_START_ROT_Y = 1.79f;
extern float camera_rot_x;        // yaw in radians, kept in 0..6.283
extern float camera_rot_y;        // angle from straight up in radians, kept in 0.005..3.14
extern int camera_mode;           // CAMERA_*
extern float camera_velocity[3];  // handed to the sound listener
extern float camera_speed;        // spectator flight speed, blocks per second
extern float camera_size;         // edge of the camera's collision box
extern int camera_follow;         // look through the followed player's eyes
extern int camera_follow_id;      // slot followed or orbited
extern float camera_distance;     // current orbit distance
extern float camera_flight[3];    // spectator displacement per update
extern float camera_death_velocity[3];
extern float camera_model_eye_y;  // eye height for drawing the local first-person model

// Every camera variable back to its value at start: spectator mode over the map's middle, at
// the start direction, nothing followed and nothing moving.
void camera_reset();

// Look direction for yaw `a` and angle from straight up `b`: (sin a sin b, cos b, cos a sin b).
void camera_direction(float a, float b, float out[3]);
