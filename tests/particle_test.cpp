// Particles and tracers: the rings with their eviction, the flight and rest of cubes on a real
// map, casings from a player's gun, and the life of tracers with their impact sounds.
#include "particle.h"

#include <cmath>

#include "combat_fixture.h"
#include "tracer.h"

using namespace combat;

namespace {

constexpr float STEP = 1.0f / 60.0f;

class Particles : public CombatTest {
  protected:
    // One cube with a given state, added through the real constructor.
    Particle* cube(float x, float y, float z, float vx, float vy, float vz, float size = 0.2f) {
        particle_create(colour(1, 2, 3), x, y, z, 0, 1, 1, size, size);
        Particle* p = &particles[(particle_head + PARTICLES_MAX - 1) % PARTICLES_MAX];
        p->vx = vx, p->vy = vy, p->vz = vz;
        return p;
    }
    static void run(float seconds) {
        for (float t = 0; t < seconds; t += STEP) {
            particle_update(STEP);
            advance(STEP);
        }
    }
};

}  // namespace

TEST_F(Particles, CreationFillsTheRingWithRandomDirectionsAndSizes) {
    particle_create(colour(10, 20, 30), 50, 10, 60, 2.5f, 1.0f, 32, 0.1f, 0.25f);
    ASSERT_EQ(particle_count(), 32);
    for (int i = 0; i < 32; i++) {
        const Particle& p = particles[i];
        EXPECT_EQ(p.type, PARTICLE_CUBE);
        EXPECT_EQ(p.color, colour(10, 20, 30));
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, 0.25f);
        EXPECT_NEAR(sqrtf(p.vx * p.vx + p.vy * p.vy + p.vz * p.vz), 2.5f, 1e-4f) << i;
    }
    // The grenade's fragments: the vertical part of the unit direction scaled by 1.5.
    particle_head = particle_tail = 0;
    particle_create(0, 50, 10, 60, 20, 1.5f, 64, 0.1f, 0.5f);
    bool scaled = false;
    for (int i = 0; i < 64; i++) {
        const Particle& p = particles[i];
        float horizontal2 = p.vx * p.vx + p.vz * p.vz;
        float unit_y = p.vy / 1.5f;
        EXPECT_NEAR(sqrtf(horizontal2 + unit_y * unit_y), 20.0f, 1e-3f) << i;
        scaled |= fabsf(p.vy) > 1.0f;
    }
    EXPECT_TRUE(scaled);
}

TEST_F(Particles, FullRingDropsTheOldest) {
    // 8191 live particles fill the ring (head one behind the tail); each one more drops the oldest.
    for (int i = 0; i < PARTICLES_MAX - 1; i++)
        particle_create(i, 50, 10, 50, 0, 1, 1, 0.2f, 0.2f);
    ASSERT_EQ(particle_count(), PARTICLES_MAX - 1);
    EXPECT_EQ(particles[particle_tail].color, 0);
    particle_create(PARTICLES_MAX, 50, 10, 50, 0, 1, 1, 0.2f, 0.2f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX - 1);
    EXPECT_EQ(particles[particle_tail].color, 1) << "the first one went";
    particle_create(PARTICLES_MAX + 1, 50, 10, 50, 0, 1, 1, 0.2f, 0.2f);
    EXPECT_EQ(particles[particle_tail].color, 2);
    EXPECT_EQ(particles[(particle_head + PARTICLES_MAX - 1) % PARTICLES_MAX].color, PARTICLES_MAX + 1);
}

TEST_F(Particles, EmptyRingIsNeitherUpdatedNorShortened) {
    particle_head = particle_tail = 100;
    particles[100] = Particle{50, 10, 50, 1, 1, 1, 0, 0, 0, PARTICLE_CUBE, 0.2f, 0, 0};
    particle_update(STEP);
    EXPECT_EQ(particle_tail, 100);
    EXPECT_EQ(particles[100].x, 50.0f) << "the entry at the head is not a particle";
}

TEST_F(Particles, ShrinkAndDieWithinTwoSeconds) {
    Particle* p = cube(50, 10, 50, 0, 0, 0, 0.4f);
    EXPECT_FLOAT_EQ(particle_drawn_size(p, win_clock()), 0.4f);
    p->fade = win_clock() - 1.0f;
    EXPECT_FLOAT_EQ(particle_drawn_size(p, win_clock()), 0.2f);
    EXPECT_TRUE(particle_alive(p, win_clock()));
    p->fade = win_clock() - 1.98f;  // 0.4 * 0.01 = 0.004 left
    EXPECT_FALSE(particle_alive(p, win_clock()));
    particle_update(STEP);
    EXPECT_EQ(particle_count(), 0) << "dead at the tail, so dropped";
}

TEST_F(Particles, YoungerDeadParticleDoesNotTakeAnOlderLiveOneWithIt) {
    Particle* old_big = cube(50, 30, 50, 0, 0, 0, 0.5f);
    old_big->fade = win_clock() - 1.5f;  // 0.125 left
    Particle* young_small = cube(60, 30, 60, 0, 0, 0, 0.02f);
    young_small->fade = win_clock() - 1.5f;  // dead
    particle_update(STEP);
    EXPECT_EQ(particle_count(), 2) << "the tail stays on the live one";
    EXPECT_LT(old_big->y, 30.0f) << "the live one falls";
    EXPECT_EQ(young_small->y, 30.0f) << "the dead one is not moved";
    old_big->fade = win_clock() - 2.0f;
    particle_update(STEP);
    EXPECT_EQ(particle_count(), 0);
}

TEST_F(Particles, CubeBouncesAndComesToRestOnTheFloor) {
    // Above the floor of the empty map (height 0 solid, its top face at 1).
    Particle* p = cube(50.5f, 3.0f, 50.5f, 1.5f, -2.0f, 0.5f);
    bool bounced = false;
    float lowest = 3.0f;
    for (int i = 0; i < 110; i++) {
        float vy = p->vy;
        particle_update(STEP);
        bounced |= vy < 0 && p->vy > 0;
        lowest = fminf(lowest, p->y);
        advance(STEP);
    }
    EXPECT_TRUE(bounced);
    EXPECT_GE(lowest, 1.0f) << "never inside the floor";
    EXPECT_EQ(p->vx, 0.0f);
    EXPECT_EQ(p->vy, 0.0f);
    EXPECT_EQ(p->vz, 0.0f);
    float x = p->x, y = p->y, z = p->z;
    run(0.2f);
    EXPECT_EQ(p->x, x);
    EXPECT_EQ(p->y, y);
    EXPECT_EQ(p->z, z);
}

TEST_F(Particles, DragInFlightAndAtContact) {
    // High above anything: 0.4 of the velocity per second remains, plus gravity on y.
    Particle* free_flight = cube(50.5f, 40, 50.5f, 6, 0, 0);
    particle_update(0.5f);
    EXPECT_NEAR(free_flight->vx, 6 * powf(0.4f, 0.5f), 1e-4f);
    EXPECT_NEAR(free_flight->vy, -16 * powf(0.4f, 0.5f), 1e-3f);
    EXPECT_NEAR(free_flight->x, 53.5f, 1e-4f) << "moved by the velocity before the drag";

    // Into a wall along x: reversed at 0.6, then 0.1 per second remains; slow components stop.
    particle_head = particle_tail = 0;
    map_put(52, 10, 50, colour(9, 9, 9));
    Particle* wall = cube(51.9f, 10.5f, 50.5f, 12, 0, 0.5f);
    particle_update(STEP);
    EXPECT_NEAR(wall->vx, -7.2f * powf(0.1f, STEP), 1e-4f);
    EXPECT_EQ(wall->vz, 0.0f);
    EXPECT_FLOAT_EQ(wall->x, 51.9f) << "the x step is cancelled";
}

TEST_F(Particles, OnlyAParticleExactlyAtHeightZeroIgnoresGravity) {
    // A hole through the floor, so that the cell below is air in both cases.
    map_put(70, 0, 70, MAP_AIR);
    struct Case {
        float y;
        bool falls;
    } cases[] = {{0.0f, false}, {0.001f, true}, {0.5f, true}};
    for (const Case& c : cases) {
        particle_head = particle_tail = 0;
        Particle* p = cube(70.5f, c.y, 70.5f, 0, 0, 0);
        particle_update(STEP);
        EXPECT_EQ(p->vy < 0, c.falls) << "y " << c.y;
    }
}

TEST_F(Particles, CasingLeavesTheGunAlongItsEjectionDirection) {
    Player* p = &players[3];
    p->weapon = WEAPON_SHOTGUN;
    const float gun[3] = {10, 20, 30}, dir[3] = {0, 1, 0};
    memcpy(p->gun_pos, gun, sizeof gun);
    memcpy(p->casing_dir, dir, sizeof dir);
    look(p, 0, 0, 1);
    particle_create_casing(p);
    ASSERT_EQ(particle_count(), 1);
    const Particle& c = particles[0];
    EXPECT_EQ(c.type, WEAPON_SHOTGUN);
    EXPECT_EQ(c.x, 10.0f);
    EXPECT_EQ(c.z, 30.0f);
    EXPECT_EQ(c.vy, 3.5f);
    EXPECT_EQ(c.oz, 1.0f);
    EXPECT_EQ(c.size, 0.1f);
    EXPECT_EQ(c.color, PARTICLE_CASING_COLOR);
}

// --- Tracers -----------------------------------------------------------------------------------

namespace {

class Tracers : public CombatTest {
  protected:
    void SetUp() override {
        CombatTest::SetUp();
        start_sound();
        camera_x = 100, camera_y = 10, camera_z = 100;
    }
    // Sounds started since the last call (slots are freed only by sound_update).
    int new_sounds() {
        int used = sound_slots_used();
        int n = used - sounds_;
        sounds_ = used;
        return n;
    }
    int sounds_ = 0;
};

}  // namespace

TEST_F(Tracers, EndOnTheirHitOrAfterHalfASecond) {
    ASSERT_TRUE(sound_enabled()) << "OpenAL's null device";
    // A wall 20 blocks along +x from the muzzle; the other tracer flies into the open sky.
    column(120, 100, 1, 20);
    tracer_add(WEAPON_RIFLE, 100.5f, 10.5f, 100.5f, 8, 0, 0);
    tracer_add(WEAPON_SMG, 100.5f, 10.5f, 100.5f, 0, 8, 0);
    ASSERT_EQ(tracers[0].hit.type, HIT_BLOCK);
    EXPECT_NEAR(tracers[0].hit.distance, 120 - 102.5f, 1e-3f)
        << "measured from the start, a quarter step ahead";
    EXPECT_EQ(tracers[1].hit.type, HIT_NONE);
    new_sounds();

    // 8 blocks per 1/32 s, 4.27 per frame: the wall, 17.5 blocks away, is passed by the 5th move
    // and the 6th update ends the tracer.
    int frames_to_wall = 0;
    while (tracers[0].active && frames_to_wall < 30) {
        tracer_update(STEP);
        advance(STEP);
        frames_to_wall++;
    }
    EXPECT_EQ(frames_to_wall, 6);
    EXPECT_EQ(new_sounds(), 1) << "the impact";
    EXPECT_TRUE(tracers[1].active);
    EXPECT_EQ(tracer_tail, 1) << "the finished tail entry is passed";

    for (float t = 6 * STEP; t < 0.5f; t += STEP) {
        tracer_update(STEP);
        advance(STEP);
    }
    advance(0.02f);
    tracer_update(STEP);
    EXPECT_FALSE(tracers[1].active);
    EXPECT_EQ(new_sounds(), 0) << "a shot into nothing ends silently";
    EXPECT_EQ(tracer_tail, tracer_head);
}

TEST_F(Tracers, SlowTracerSoundsItsImpactWhenItGetsTooOld) {
    column(120, 100, 1, 20);
    tracer_add(WEAPON_SHOTGUN, 100.5f, 10.5f, 100.5f, 0.5f, 0, 0);  // 16 blocks per second
    new_sounds();
    advance(0.51f);
    tracer_update(STEP);
    EXPECT_FALSE(tracers[0].active);
    EXPECT_EQ(new_sounds(), 1);
}

TEST_F(Tracers, FullRingDropsTheOldest) {
    for (int i = 0; i < TRACERS_MAX - 1; i++)
        tracer_add(i % 3, 100, 40, 100, 0, 8, 0);
    EXPECT_EQ(tracer_tail, 0);
    tracer_add(WEAPON_SMG, 100, 40, 100, 0, 8, 0);
    EXPECT_EQ(tracer_tail, 1);
    EXPECT_EQ(tracer_head, 0);
}
