/*
 * Keeps tracers in a ring that tracer_add fills at the head and tracer_update drains at the tail.
 * What a shot hits is worked out once, when its tracer is added; later steps only compare the
 * distance flown with the stored hit distance. An entry that ends between live ones stays in the
 * ring, marked inactive, until the tail passes it, so the loops check the flag. Drawing and the
 * minimap read the positions left by the last update.
 */
#include "tracer.h"

#include <cmath>
#include <cstdlib>

#include "config.h"
#include "hit.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "protocol.h"
#include "sound.h"
#include "texture.h"
#include "window.h"

namespace {

constexpr float TRACER_RANGE = 128.0f;
constexpr float TRACER_HEAD_START = 0.25f;  // of the velocity, ahead of the muzzle
constexpr float TRACER_ICON_SIZE = 15.0f;
constexpr float TRACER_ICON_TURN = 1.57075f;
constexpr float MINIMAP_WINDOW = 128.0f;  // blocks shown by the small map

KV6Model* const TRACER_MODELS[3] = {&model_semi_tracer, &model_smg_tracer, &model_shotgun_tracer};

float travelled(const Tracer* t) {
    float d[3] = {t->pos[0] - t->start[0], t->pos[1] - t->start[1], t->pos[2] - t->start[2]};
    return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

void tracer_impact(const Tracer* t) {
    sound_create(nullptr, SOUND_WORLD, &sound_impact, t->pos[0], t->pos[1], t->pos[2]);
}

// The distance is tested before moving, so a tracer passes its hit in one update and ends in a
// later one, sounding from where it then is. With a dir of length 4 it flies 128 blocks per
// second, about 64 in its lifetime; a farther hit still sounds when the time runs out.
void tracer_step(Tracer* t, float dt, float now) {
    if (t->hit.type != HIT_NONE && travelled(t) > t->hit.distance) {
        tracer_impact(t);
        t->active = 0;
    } else if (now - t->created <= TRACER_LIFETIME) {
        for (int i = 0; i < 3; i++)
            t->pos[i] += t->dir[i] * 32.0f * dt;
    } else {
        if (t->hit.type != HIT_NONE)
            tracer_impact(t);
        t->active = 0;
    }
}

}  // namespace

Tracer* tracers = nullptr;
int tracer_head = 0;
int tracer_tail = 0;

void tracer_init() {
    if (tracers)
        return;
    tracers = static_cast<Tracer*>(calloc(TRACERS_MAX, sizeof(Tracer)));
    CHECK_ALLOCATION(tracers);
    tracer_head = tracer_tail = 0;
}

void tracer_reset() {
    // Active flags may stay set: no loop visits entries outside tail..head, and tracer_add
    // rewrites an entry before it is visited again.
    tracer_head = tracer_tail = 0;
}

void tracer_add(int weapon, float x, float y, float z, float dx, float dy, float dz) {
    if (!tracers)
        return;  // before start-up
    Tracer* t = &tracers[tracer_head];
    tracer_head = (tracer_head + 1) % TRACERS_MAX;
    // Equal indices mean empty, so one slot stays free and the ring holds at most 1279 tracers.
    if (tracer_head == tracer_tail)
        tracer_tail = (tracer_tail + 1) % TRACERS_MAX;
    t->type = weapon;
    const float d[3] = {dx, dy, dz};
    const float o[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        t->start[i] = t->pos[i] = o[i] + TRACER_HEAD_START * d[i];
        t->dir[i] = d[i];
    }
    t->created = win_clock();
    float length = sqrtf(dx * dx + dy * dy + dz * dz);
    float k = length > 0 ? 1.0f / length : 0.0f;
    hit_test(&t->hit, -1, t->start[0], t->start[1], t->start[2], dx * k, dy * k, dz * k, TRACER_RANGE);
    t->active = 1;
}

void tracer_update(float dt) {
    if (!tracers)
        return;
    float now = win_clock();
    for (int i = tracer_tail; i != tracer_head; i = (i + 1) % TRACERS_MAX)
        if (tracers[i].active)
            tracer_step(&tracers[i], dt, now);
    while (tracer_tail != tracer_head && !tracers[tracer_tail].active)
        tracer_tail = (tracer_tail + 1) % TRACERS_MAX;
}

void tracer_render() {
    if (!tracers)
        return;
    Matrix* previous = matrix_current;
    matrix_select(&matrix_model);
    for (int i = tracer_tail; i != tracer_head; i = (i + 1) % TRACERS_MAX) {
        const Tracer* t = &tracers[i];
        // The type indexes TRACER_MODELS, so other weapon numbers are skipped here, though they
        // still fly and sound.
        if (!t->active || t->type < 0 || t->type > 2)
            continue;
        matrix_push();
        matrix_translate(t->pos[0], t->pos[1], t->pos[2]);
        matrix_point_to(t->dir[0], t->dir[1], t->dir[2]);
        matrix_rotate(90, 0, 1, 0);
        matrix_upload();
        kv6_render(TRACER_MODELS[t->type], TEAM_SPECTATOR);
        matrix_pop();
    }
    matrix_select(previous);
}

void tracer_minimap(int large, float scale, float origin_x, float origin_z) {
    if (!tracers)
        return;
    float side = TRACER_ICON_SIZE * scale;
    for (int i = tracer_tail; i != tracer_head; i = (i + 1) % TRACERS_MAX) {
        const Tracer* t = &tracers[i];
        if (!t->active)
            continue;
        // World z runs down the map: flight along +x gives about -90 degrees, along +z about -180.
        float angle = -atan2f(t->dir[2], t->dir[0]) - TRACER_ICON_TURN;
        if (large) {
            texture_draw_rotated(&texture_tracer, origin_x + scale * t->pos[0], origin_z - scale * t->pos[2],
                                 side, side, angle);
            continue;
        }
        // With scale 1 and a window 800 wide, dx = 64 and dz = 64 land at (721, 521).
        float dx = t->pos[0] - origin_x, dz = t->pos[2] - origin_z;
        if (dx > 0 && dx < MINIMAP_WINDOW && dz > 0 && dz < MINIMAP_WINDOW)
            texture_draw_rotated(&texture_tracer, settings.window_width - 143 * scale + scale * dx,
                                 scale * (585 - dz), side, side, angle);
    }
}
