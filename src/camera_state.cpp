#include "camera_state.h"

#include <cmath>

float camera_x = 256.0f, camera_y = 60.0f, camera_z = 256.0f;
float camera_rot_x = CAMERA_START_ROT_X;
float camera_rot_y = CAMERA_START_ROT_Y;
int camera_mode = CAMERA_SPECTATOR;
float camera_velocity[3] = {0, 0, 0};
float camera_speed = 32.0f;
float camera_size = 0.8f;
int camera_follow = 0;
int camera_follow_id = 0;
float camera_distance = 0;
float camera_flight[3] = {0, 0, 0};
float camera_death_velocity[3] = {0, 0, 0};
float camera_model_eye_y = 0;

void camera_direction(float a, float b, float out[3]) {
    out[0] = sinf(a) * sinf(b);
    out[1] = cosf(b);
    out[2] = cosf(a) * sinf(b);
}
