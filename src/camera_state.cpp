/*
 * Holds the shared camera variables and puts them back to their start. The initialisers and
 * camera_reset take position, angles, speed and size from the same constants, so a reset matches a
 * fresh start; a variable added here needs its start value in both places.
 */
#include "camera_state.h"

#include <cmath>

namespace {

constexpr float CAMERA_START_POS[3] = {256.0f, 60.0f, 256.0f};
constexpr float CAMERA_START_SPEED = 32.0f;
constexpr float CAMERA_START_SIZE = 0.8f;

}  // namespace

float camera_x = CAMERA_START_POS[0], camera_y = CAMERA_START_POS[1], camera_z = CAMERA_START_POS[2];
float camera_rot_x = CAMERA_START_ROT_X;
float camera_rot_y = CAMERA_START_ROT_Y;
int camera_mode = CAMERA_SPECTATOR;
float camera_velocity[3] = {0, 0, 0};
float camera_speed = CAMERA_START_SPEED;
float camera_size = CAMERA_START_SIZE;
int camera_follow = 0;
int camera_follow_id = 0;
float camera_distance = 0;
float camera_flight[3] = {0, 0, 0};
float camera_death_velocity[3] = {0, 0, 0};
float camera_model_eye_y = 0;

void camera_reset() {
    camera_x = CAMERA_START_POS[0];
    camera_y = CAMERA_START_POS[1];
    camera_z = CAMERA_START_POS[2];
    camera_rot_x = CAMERA_START_ROT_X;
    camera_rot_y = CAMERA_START_ROT_Y;
    camera_mode = CAMERA_SPECTATOR;
    camera_speed = CAMERA_START_SPEED;
    camera_size = CAMERA_START_SIZE;
    camera_follow = camera_follow_id = 0;
    camera_distance = camera_model_eye_y = 0;
    for (int k = 0; k < 3; k++)
        camera_velocity[k] = camera_flight[k] = camera_death_velocity[k] = 0;
}

// The result has length 1, as sin²b (sin²a + cos²a) + cos²b = 1. Yaw 0 with b = pi/2 gives about
// (0, 0, 1), level along +z.
void camera_direction(float a, float b, float out[3]) {
    out[0] = sinf(a) * sinf(b);
    out[1] = cosf(b);
    out[2] = cosf(a) * sinf(b);
}
