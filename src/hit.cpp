/*
 * Finds what a ray meets first by starting from the largest float distance and letting two passes
 * write into the same RayHit. The block pass must come first, because it stores its result without
 * comparing distances, while the player pass replaces a result only when strictly nearer. Players
 * go through a cheap range and cone test before the costlier body part test in player_render.
 * Callers should read the fields by type: a miss sets only type and distance, and a player hit
 * leaves the previous-cell fields as they were.
 */
#include "hit.h"

#include <cfloat>
#include <cmath>

#include "camera_state.h"
#include "player.h"

namespace {

// Half opening angle of the cone around the ray in which players are tested.
constexpr float HIT_CONE_ANGLE = 0.785375f;

// Asks the player model for the ray's distance to the player's body parts; 0 when no part is hit.
// Body part priority: head, torso, second leg, first leg, arms.
int hit_test_player_parts(int slot, const Ray* ray, float* distance, uint8_t* body_part) {
    BodyPartHits parts = {};
    player_render(&players[slot], slot, ray, 0, &parts);
    // The order of this table decides, not the distance: with the arms hit at 4.9 and the head at
    // 5.2, the result is the head at 5.2. Both legs report the same code.
    static const struct {
        int index;
        uint8_t code;
    } priority[] = {
        {BODY_HIT_HEAD, HIT_HEAD}, {BODY_HIT_TORSO, HIT_TORSO}, {BODY_HIT_LEG2, HIT_LEGS},
        {BODY_HIT_LEG1, HIT_LEGS}, {BODY_HIT_ARMS, HIT_ARMS},
    };
    for (const auto& part : priority) {
        if (parts.flags & (1 << part.index)) {
            *distance = parts.distance[part.index];
            *body_part = part.code;
            return 1;
        }
    }
    return 0;
}

void hit_test_blocks(RayHit* hit, const Ray* ray, float range) {
    const float* o = ray->origin;
    const float* d = ray->direction;
    TerrainPick* pick = terrain_pick(TERRAIN_PICK_HIT, o[0], o[1], o[2], d[0], d[1], d[2]);
    if (!pick)
        return;
    // Range is measured from the origin to the cell's low corner on x and z, ignoring height. With
    // range 3, an origin at x 10.5 and a block at x 13 in line with it, 2.5 squared is 6.25,
    // within 9.
    float hx = pick->x - o[0];
    float hz = pick->z - o[2];
    if (hx * hx + hz * hz > range * range)
        return;
    AABB cell = {(float)pick->x,     (float)pick->y,     (float)pick->z,
                 (float)pick->x + 1, (float)pick->y + 1, (float)pick->z + 1};
    // The reported distance is to the unit box of the cell; a negative result counts as a miss.
    float distance = aabb_intersection_ray(&cell, ray);
    if (distance < 0)
        return;
    hit->type = HIT_BLOCK;
    hit->distance = distance;
    hit->x = (float)pick->x;
    hit->y = (float)pick->y;
    hit->z = (float)pick->z;
    hit->prev_x = pick->prev_x;
    hit->prev_y = pick->prev_y;
    hit->prev_z = pick->prev_z;
}

// Cheap tests before the model pass: alive, within range horizontally, inside the cone.
bool player_near_ray(int slot, int exclude_player, const Ray* ray, float range) {
    const Player* p = &players[slot];
    if (!p->connected || !p->alive || (exclude_player >= 0 && slot == exclude_player))
        return false;
    float vx = p->pos[0] - ray->origin[0];
    float vy = p->pos[1] - ray->origin[1];
    float vz = p->pos[2] - ray->origin[2];
    if (vx * vx + vz * vz >= range * range)
        return false;
    const float* d = ray->direction;
    // The cone is about 45 degrees to each side. A player 10 blocks ahead and 5 aside is at 26.6
    // degrees and passes; 5 ahead and 10 aside gives 63.4 and fails. Only the offset is divided by
    // its length, so the ray's direction must already have length 1.
    float length = sqrtf(vx * vx + vy * vy + vz * vz);
    // A player at the origin gives NaN, which fails the comparison.
    return acosf((d[0] * vx + d[1] * vy + d[2] * vz) / length) < HIT_CONE_ANGLE;
}

void hit_test_players(RayHit* hit, int exclude_player, const Ray* ray, float range) {
    for (int slot = 0; slot < PLAYERS_MAX; slot++) {
        if (!player_near_ray(slot, exclude_player, ray, range))
            continue;
        float distance;
        uint8_t body_part;
        // distance is set only when a part was hit, and the short circuit keeps it from being read
        // otherwise. On a tie the earlier result stays, be it the block or a lower slot.
        if (!hit_test_player_parts(slot, ray, &distance, &body_part) || !(distance < hit->distance))
            continue;
        const Player* p = &players[slot];
        hit->type = HIT_PLAYER;
        hit->distance = distance;
        // This is the player's position, not the point where the ray met the body.
        hit->x = p->pos[0];
        hit->y = p->pos[1];
        hit->z = p->pos[2];
        hit->player_id = (uint8_t)slot;
        hit->body_part = body_part;
    }
}

}  // namespace

void hit_test(RayHit* hit, int exclude_player, float ox, float oy, float oz, float dx, float dy, float dz,
              float range) {
    hit->type = HIT_NONE;
    hit->distance = FLT_MAX;
    Ray ray = {{ox, oy, oz}, {dx, dy, dz}};
    hit_test_blocks(hit, &ray, range);
    hit_test_players(hit, exclude_player, &ray, range);
}

void hit_test_from_player(RayHit* hit, int player_id, float range) {
    // A slot number out of range reports a miss instead of indexing the player array.
    if (player_id < 0 || player_id >= PLAYERS_MAX) {
        hit->type = HIT_NONE;
        hit->distance = FLT_MAX;
        return;
    }
    const Player* p = &players[player_id];
    float d[3];
    if (player_id == local_player_id) {
        camera_direction(camera_rot_x, camera_rot_y, d);
    } else {
        d[0] = p->orientation[0];
        d[1] = p->orientation[1];
        d[2] = p->orientation[2];
    }
    hit_test(hit, player_id, p->eye[0], p->eye[1] + player_eye_height(p), p->eye[2], d[0], d[1], d[2], range);
}
