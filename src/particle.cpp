/*
 * Creates, moves, ages and draws small cubes and gun casings that live in one shared ring buffer.
 * The create calls write entries at the head, particle_update moves the live ones and advances the
 * tail past dead ones, and particle_render walks the same span without changing it. Age comes from
 * the window clock and not from the step's dt, so a particle shrinks and dies on time however
 * often it is stepped. particle_init must run first, since it allocates the ring and creates the
 * cube mesh.
 */
#include "particle.h"

#include <cmath>
#include <cstdlib>

#include "camera_state.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "tesselator.h"
#include "window.h"

namespace {

constexpr float PARTICLE_GRAVITY = 32.0f;      // blocks per second squared
constexpr float PARTICLE_BOUNCE = -0.6f;       // velocity kept, reversed, by a collision
constexpr float PARTICLE_DRAG_FREE = 0.4f;     // velocity kept per second in flight
constexpr float PARTICLE_DRAG_CONTACT = 0.1f;  // velocity kept per second after a collision
constexpr float PARTICLE_REST_SPEED = 1.0f;    // components below this stop after a collision
constexpr float PARTICLE_SHRINK = 0.5f;        // of the edge per second of age
constexpr float PARTICLE_MIN_SIZE = 0.01f;
constexpr float CASING_SPEED = 3.5f;
constexpr float CASING_SIZE = 0.1f;

Tesselator particle_mesh;

// Indexed by a casing's `type`, which is the player's weapon number, so the order must follow the
// weapon numbering 0 to 2.
KV6Model* const CASING_MODELS[3] = {&model_semi_casing, &model_smg_casing, &model_shotgun_casing};

// 0..32767 from the C runtime's generator, whatever its RAND_MAX.
int runtime_random() {
    return rand() & 32767;
}

// Dividing by 32767, the largest value drawn, makes both 0.0 and 1.0 possible results.
float runtime_unit() {
    return static_cast<float>(runtime_random()) / 32767.0f;
}

// The next slot at the head; a full ring gives up its oldest entry.
Particle* particle_take() {
    // The slot still holds its previous particle, so the caller has to write each field it relies
    // on.
    Particle* p = &particles[particle_head];
    particle_head = (particle_head + 1) % PARTICLES_MAX;
    // Head equal to tail means empty, so one slot stays unused and the ring holds at most 8191
    // entries.
    if (particle_head == particle_tail)
        particle_tail = (particle_tail + 1) % PARTICLES_MAX;
    return p;
}

bool cell_solid(float x, float y, float z) {
    return !map_is_empty(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
}

void particle_step(Particle* p, float dt) {
    // The distance gravity alone adds in one step. The cell that far below the bottom face is
    // probed, and if it is solid no fall speed is added, so a resting particle does not build up
    // speed.
    float g = -PARTICLE_GRAVITY * dt * dt;
    // Lying exactly on the floor of the map, a particle stays where it is.
    if (!cell_solid(p->x, p->y + g - p->size / 2, p->z) && p->y != 0.0f)
        p->vy -= PARTICLE_GRAVITY * dt;
    float dx = p->vx * dt, dy = p->vy * dt, dz = p->vz * dt;
    bool collided = false;
    // The axes are tested one after another, each with the moves already settled before it. A
    // blocked axis loses only its own move, so a particle hitting a wall can still slide along it.
    if (cell_solid(p->x + dx, p->y, p->z)) {
        // The reversed speed first moves the particle in the next step: 5 blocks per second into a
        // wall becomes -3 before drag.
        p->vx *= PARTICLE_BOUNCE;
        dx = 0;
        collided = true;
    }
    if (cell_solid(p->x + dx, p->y + dy, p->z)) {
        p->vy *= PARTICLE_BOUNCE;
        dy = 0;
        // The vertical move was cancelled, so the sideways test uses the old height; the branch
        // below tests at the new height.
        if (cell_solid(p->x + dx, p->y, p->z + dz)) {
            p->vz *= PARTICLE_BOUNCE;
            dz = 0;
        }
        collided = true;
    } else if (cell_solid(p->x + dx, p->y + dy, p->z + dz)) {
        p->vz *= PARTICLE_BOUNCE;
        dz = 0;
        collided = true;
    }
    float* v[3] = {&p->vx, &p->vy, &p->vz};
    // Raising to the power dt makes the loss independent of the step length: two steps of half a
    // second in free flight keep 0.632 * 0.632, about the 0.4 of a single one-second step.
    float drag = powf(collided ? PARTICLE_DRAG_CONTACT : PARTICLE_DRAG_FREE, dt);
    for (float* c : v) {
        *c *= drag;
        // Limited to collisions, so that a particle slowing down at the top of its arc is not
        // frozen in the air.
        if (collided && fabsf(*c) < PARTICLE_REST_SPEED)
            *c = 0;
    }
    p->x += dx;
    p->y += dy;
    p->z += dz;
}

void particle_add_cube(const Particle* p, float now) {
    // The position is the centre of the cube, while the face call takes its lowest corner and the
    // full edge.
    float h = particle_drawn_size(p, now) / 2;
    // Only the three colour bytes are taken from the record; the top byte is forced to full
    // opacity.
    tesselator_set_color(&particle_mesh, static_cast<uint32_t>(p->color & 0xFFFFFF) | 0xFF000000u);
    for (int face = FACE_LEFT; face <= FACE_FRONT; face++)
        tesselator_addf_cube_face(&particle_mesh, face, p->x - h, p->y - h, p->z - h, 2 * h);
}

void particle_draw_casing(const Particle* p, float now) {
    // Guards the three-entry model table against other weapon numbers.
    if (p->type > 2)
        return;
    // The casing turns level within half a second.
    float m = fmaxf(0.0f, 1.0f - 2.0f * (now - p->fade));
    matrix_push();
    matrix_identity();
    matrix_translate(p->x, p->y, p->z);
    // Only the vertical part of the direction fades: half of it is left after 0.25 seconds and
    // none from 0.5 seconds on.
    matrix_point_to(p->ox, p->oy * m, p->oz);
    matrix_rotate(90, 0, 1, 0);
    matrix_upload();
    kv6_render(CASING_MODELS[p->type], TEAM_SPECTATOR);
    matrix_pop();
}

}  // namespace

Particle* particles = nullptr;
int particle_head = 0;
int particle_tail = 0;

void particle_init() {
    if (particles)
        return;
    particles = static_cast<Particle*>(calloc(PARTICLES_MAX, sizeof(Particle)));
    CHECK_ALLOCATION(particles);
    particle_head = particle_tail = 0;
    tesselator_create(&particle_mesh, VERTEX_FLOAT, 0);
}

void particle_reset() {
    // Old records can stay in memory, because the create calls fill a slot again before it comes
    // back into the live span.
    particle_head = particle_tail = 0;
}

float particle_drawn_size(const Particle* p, float now) {
    // The creation size sets the lifetime: a casing of edge 0.1 has 0.05 left after one second and
    // reaches the 0.01 limit after about 1.8 seconds.
    return p->size * (1.0f - (now - p->fade) * PARTICLE_SHRINK);
}

int particle_alive(const Particle* p, float now) {
    return particle_drawn_size(p, now) >= PARTICLE_MIN_SIZE;
}

int particle_count() {
    // Adding PARTICLES_MAX keeps the difference positive once the head has wrapped: head 5 and
    // tail 8190 give 7.
    return (particle_head - particle_tail + PARTICLES_MAX) % PARTICLES_MAX;
}

void particle_create(int color, float x, float y, float z, float speed, float vertical_factor, int count,
                     float size_min, float size_max) {
    if (!particles)
        return;  // before start-up (tools and tests that have no rings)
    float now = win_clock();
    for (int i = 0; i < count; i++) {
        Particle* p = particle_take();
        p->size = size_min + runtime_unit() * (size_max - size_min);
        p->x = x, p->y = y, p->z = z;
        float v[3] = {runtime_unit() * 2 - 1, runtime_unit() * 2 - 1, runtime_unit() * 2 - 1};
        float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Scaling to unit length gives every cube the same speed before the vertical factor; a
        // zero vector has no direction, so that cube starts at rest.
        float k = length > 0 ? speed / length : 0;
        p->vx = v[0] * k;
        p->vy = v[1] * k * vertical_factor;
        p->vz = v[2] * k;
        p->ox = p->oy = p->oz = 0;
        p->color = color;
        p->fade = now;
        p->type = PARTICLE_CUBE;
    }
}

void particle_create_casing(const Player* player) {
    if (!particles)
        return;
    Particle* p = particle_take();
    p->x = player->gun_pos[0], p->y = player->gun_pos[1], p->z = player->gun_pos[2];
    p->vx = player->casing_dir[0] * CASING_SPEED;
    p->vy = player->casing_dir[1] * CASING_SPEED;
    p->vz = player->casing_dir[2] * CASING_SPEED;
    p->ox = player->orientation[0], p->oy = player->orientation[1], p->oz = player->orientation[2];
    p->size = CASING_SIZE;
    p->type = player->weapon;
    p->color = PARTICLE_CASING_COLOR;
    p->fade = win_clock();
}

void particle_update(float dt) {
    if (!particles)
        return;
    float now = win_clock();
    // Sizes differ, so a younger particle can die first; only dead entries at the tail are
    // dropped, dead ones further in wait there without being moved or drawn.
    bool at_tail = true;
    for (int i = particle_tail; i != particle_head; i = (i + 1) % PARTICLES_MAX) {
        Particle* p = &particles[i];
        if (!particle_alive(p, now)) {
            if (at_tail)
                particle_tail = (i + 1) % PARTICLES_MAX;
            continue;
        }
        at_tail = false;
        particle_step(p, dt);
    }
}

void particle_render() {
    if (!particles)
        return;
    float now = win_clock();
    // Compared with squared distances to avoid a square root. Height is left out, so a particle
    // far above or below the camera is still drawn.
    float reach2 = settings.view_distance * settings.view_distance;
    // The caller's current matrix is put back at the end, since the casings need the model matrix
    // selected.
    Matrix* previous = matrix_current;
    matrix_select(&matrix_model);
    tesselator_reset(&particle_mesh);
    for (int i = particle_tail; i != particle_head; i = (i + 1) % PARTICLES_MAX) {
        const Particle* p = &particles[i];
        float dx = p->x - camera_x, dz = p->z - camera_z;
        if (!particle_alive(p, now) || dx * dx + dz * dz > reach2)
            continue;
        if (p->type == PARTICLE_CUBE)
            particle_add_cube(p, now);
        else
            particle_draw_casing(p, now);
    }
    // The casings left their own matrix in GL.
    matrix_upload();
    // Cube corners are already in world coordinates, so the batch is drawn once, after the loop
    // and under the restored model matrix.
    tesselator_draw(&particle_mesh, 1);
    matrix_select(previous);
}
