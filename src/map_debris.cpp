// The main thread's side of the map's damage and collapse: the damage overlay and the falling
// pieces the collapse worker hands over, moved, bounced, broken up and drawn.
#include <GL/glew.h>  // before any other GL header

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log.h"
#include "map.h"
#include "map_debris.h"
#include "matrix.h"
#include "particle.h"
#include "sound.h"
#include "window.h"

constexpr float MAP_DEBRIS_SPEED = 32.0f;  // blocks per second per unit of velocity
constexpr float MAP_DEBRIS_BOUNCE = 0.85f;
constexpr float MAP_DEBRIS_SETTLE = 0.1f;    // vertical speed below which a bounce ends the fall
constexpr float MAP_DEBRIS_TURN = 75.0f;     // degrees per second
constexpr float MAP_DAMAGE_ALPHA = 1.9125f;  // overlay alpha per percent of damage

// ---- damage ----

// Drops a damage entry that is old or whose block is gone; otherwise adds its overlay cube.
static bool map_damage_visit(const void* key, void* value, void* user) {
    float now = *static_cast<float*>(user);
    uint32_t p;
    memcpy(&p, key, 4);
    const auto* entry = static_cast<const DamageEntry*>(value);
    int x = map_unpack_x(p), y = map_unpack_y(p), z = map_unpack_z(p);
    if (now - entry->last_hit > MAP_DAMAGE_FORGET || map_is_empty(x, y, z))
        return true;
    // A first hit is not capped: keep its overlay at full darkness rather than wrap around.
    uint32_t alpha = std::min(static_cast<uint32_t>(std::max(entry->damage, 0) * MAP_DAMAGE_ALPHA), 255u);
    tesselator_set_color(&damage_mesh, alpha << 24);
    for (int face : {FACE_BACK, FACE_FRONT, FACE_LEFT, FACE_RIGHT, FACE_TOP, FACE_BOTTOM})
        tesselator_addi_cube_face(&damage_mesh, face, x, y, z);
    return false;
}

void map_damage_draw() {
    matrix_select(&matrix_model);
    matrix_identity();
    matrix_upload();
    glDepthFunc(GL_EQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_reset(&damage_mesh);
    float now = win_clock();
    ht_each_remove(&damage_table, &now, map_damage_visit);
    tesselator_draw(&damage_mesh, 1);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
}

// ---- falling debris ----

static void map_debris_transform(const Debris* debris) {
    matrix_identity();
    matrix_translate(debris->position[0], debris->position[1], debris->position[2]);
    matrix_rotate(debris->rotation_x, 1.0f, 0.0f, 0.0f);
    matrix_rotate(debris->rotation_y, 0.0f, 1.0f, 0.0f);
}

// Where a block of the piece is now, moved by `offset` in the piece's frame.
static void map_debris_block_point(const Debris* debris, uint32_t p, const float offset[3], float out[4]) {
    out[0] = map_unpack_x(p) + offset[0] - debris->pivot[0] + 0.5f;
    out[1] = map_unpack_y(p) + offset[1] - debris->pivot[1] + 0.5f;
    out[2] = map_unpack_z(p) + offset[2] - debris->pivot[2] + 0.5f;
    out[3] = 1.0f;
    matrix_vector(out);
}

struct DebrisCollision {
    const Debris* debris;
    float offset[3];
};

static bool map_debris_block_clear(const void* key, void* value, void* user) {
    (void)value;
    auto* test = static_cast<DebrisCollision*>(user);
    uint32_t p;
    memcpy(&p, key, 4);
    float v[4];
    map_debris_block_point(test->debris, p, test->offset, v);
    return map_is_empty(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])) != 0;
}

static bool map_debris_burst(const void* key, void* value, void* user) {
    const auto* debris = static_cast<const Debris*>(user);
    uint32_t p;
    memcpy(&p, key, 4);
    int colour;
    memcpy(&colour, value, 4);
    static const float none[3] = {0, 0, 0};
    float v[4];
    map_debris_block_point(debris, p, none, v);
    particle_create(colour, v[0], v[1], v[2], 2.5f, 1.0f, 2, 0.25f, 0.4f);
    return true;
}

// A piece's blocks, and its mesh or, once uploaded, its GL buffer.
static void map_debris_free(Debris* debris) {
    ht_destroy(&debris->blocks);
    if (debris->uploaded)
        geometry_buffer_free(&debris->buffer);
    else
        tesselator_free(&debris->mesh);
}

// One step of a falling piece; true when it settled and was freed.
static bool map_debris_step(const void* key, void* value, void* user) {
    (void)key;
    auto* debris = static_cast<Debris*>(value);
    float dt = *static_cast<float*>(user);
    debris->velocity[1] -= dt;
    matrix_push();
    map_debris_transform(debris);
    DebrisCollision test{debris, {}};
    for (int a = 0; a < 3; a++)
        test.offset[a] = debris->velocity[a] * dt * MAP_DEBRIS_SPEED;
    // ht_each stops at the first visit that returns false: a block inside a solid cell.
    bool collides = ht_each(&debris->blocks, &test, map_debris_block_clear);
    if (!collides) {
        for (int a = 0; a < 3; a++)
            debris->position[a] += test.offset[a];
    } else {
        debris->spin = (debris->spin + 1) & 3;
        debris->velocity[0] *= MAP_DEBRIS_BOUNCE;
        debris->velocity[2] *= MAP_DEBRIS_BOUNCE;
        debris->velocity[1] *= -MAP_DEBRIS_BOUNCE;
        sound_create(nullptr, SOUND_WORLD, &sound_bounce, debris->position[0], debris->position[1],
                     debris->position[2]);
        if (fabsf(debris->velocity[1]) < MAP_DEBRIS_SETTLE) {
            LOG_INFO("A fallen piece of %u blocks broke up", debris->blocks.count);
            ht_each(&debris->blocks, debris, map_debris_burst);
            matrix_pop();
            map_debris_free(debris);
            return true;
        }
    }
    matrix_pop();
    debris->rotation_x += ((debris->spin & 1) ? 1.0f : -1.0f) * dt * MAP_DEBRIS_TURN;
    debris->rotation_y += ((debris->spin & 2) ? 1.0f : -1.0f) * dt * MAP_DEBRIS_TURN;
    return false;
}

void map_debris_reset() {
    ht_clear(&damage_table);
    Debris debris;
    while (queue_try_pop(&debris_queue, &debris))
        map_debris_free(&debris);
    ht_each_remove(&debris_table, nullptr, [](const void*, void* value, void*) {
        map_debris_free(static_cast<Debris*>(value));
        return true;
    });
}

void map_debris_update(float dt) {
    int waiting = queue_count(&debris_queue);
    for (int i = 0; i < waiting; i++) {
        Debris debris;
        if (!queue_try_pop(&debris_queue, &debris))
            break;
        sound_create(nullptr, SOUND_WORLD, &sound_debris, debris.position[0], debris.position[1],
                     debris.position[2]);
        LOG_INFO("A piece of %u blocks lost its hold and falls", debris.blocks.count);
        ht_insert(&debris_table, &debris_serial, &debris);
        debris_serial++;
    }
    // The steps place each piece with the model matrix; whatever matrix was current stays so.
    Matrix* current = matrix_current;
    matrix_select(&matrix_model);
    ht_each_remove(&debris_table, &dt, map_debris_step);
    matrix_select(current);
}

static bool map_debris_draw_piece(const void* key, void* value, void* user) {
    (void)key;
    (void)user;
    auto* debris = static_cast<Debris*>(value);
    map_debris_transform(debris);
    matrix_upload();
    if (!debris->uploaded) {
        debris->uploaded = 1;
        geometry_buffer_create(&debris->buffer, 1, 0);
        tesselator_upload(&debris->mesh, &debris->buffer);
        tesselator_free(&debris->mesh);
    }
    // Depth first, so the translucent piece hides its own back faces.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    geometry_buffer_draw(&debris->buffer, GEOMETRY_FLOAT_QUADS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    geometry_buffer_draw(&debris->buffer, GEOMETRY_FLOAT_QUADS);
    return true;
}

void map_debris_draw() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    matrix_select(&matrix_model);
    matrix_push();
    ht_each(&debris_table, nullptr, map_debris_draw_piece);
    matrix_pop();
    glDisable(GL_BLEND);
}
