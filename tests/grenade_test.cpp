// Grenades: the clip test with its wrap-around, the bounce rules of one move, resting, the
// explosion's sound and fragments, the table, and the local player's throw and held grenade with
// the messages the client sends.
#include "grenade.h"

#include <AL/al.h>

#include <array>
#include <cmath>

#include "combat_fixture.h"
#include "player.h"

using namespace combat;

namespace {

// One physics step of 1/60 s. With no collision, a step also adds this same number to the downward
// wire velocity, so the expected values below use it both as time and as gravity's gain.
constexpr float STEP = 0.016666668f;

// A solid cell given in the physics (wire) frame.
void wire_block(int x, int y, int z) {
    // Wire z counts down from the top while map height counts up, and wire y is the map's z. Wire
    // z 62 thus lands at height 1, and 63 at height 0, the bottom layer.
    map_put(x, MAP_SIZE_Y - 1 - z, y, colour(90, 90, 90));
}

// Converts to the client frame first, because the table stores that frame. The owner is fixed at
// 5, and the default fuse outlasts the two seconds simulated by the longest movement test.
Grenade* wire_grenade(const float pos[3], const float velocity[3], float fuse = 10) {
    float p[3], v[3];
    protocol_pos_from_wire(pos, p);
    protocol_dir_from_wire(velocity, v);
    return grenade_add(5, fuse, p, v);
}

// The inverse of wire_grenade, so that tests can compare axis 2 as "down" and cells as the physics
// numbers them.
void wire_state(const Grenade* g, float pos[3], float velocity[3]) {
    protocol_pos_to_wire(g->pos, pos);
    protocol_dir_to_wire(g->velocity, velocity);
}

class Grenades : public CombatTest {
  protected:
    // The buffer of the sound most recently started, to tell sounds apart.
    static ALuint last_sound_buffer() {
        // Scans from the highest slot down and stops at the first active one, so the answer is the
        // newest sound only while later sounds take higher slots. It gives 0, OpenAL's "no
        // buffer", when nothing plays.
        for (int i = SOUND_SOURCE_COUNT - 1; i >= 0; i--) {
            const SoundSource* s = sound_slot(i);
            if (s && s->active) {
                ALint buffer = 0;
                alGetSourcei(s->source, AL_BUFFER, &buffer);
                return static_cast<ALuint>(buffer);
            }
        }
        return 0;
    }
};

}  // namespace

TEST_F(Grenades, ClipWrapsAroundTheMapOnceAndTreatsTheBottomLayerAsTheOneAbove) {
    // Each block serves a wrapped or shifted lookup: x 512 reads column 0, y -1 reads row 511, and
    // z 63 reads z 62.
    wire_block(0, 7, 58);
    wire_block(3, 511, 58);
    wire_block(20, 20, 62);
    struct Case {
        int x, y, z;
        int solid;
        const char* what;
    } cases[] = {
        {0, 7, 58, 1, "the block"},
        {512, 7, 58, 1, "x past the edge is the first column"},
        {1, 7, 58, 0, "air beside it"},
        {3, -1, 58, 1, "y below 0 is the last row"},
        {3, 0, 58, 0, "the first row there is air"},
        {511, 7, 58, 0, "x = 511 is itself"},
        {0, 7, -1, 0, "above the map"},
        {10, 10, 63, 0, "the bottom layer is tested as the air above it"},
        {20, 20, 63, 1, "and as solid under a block"},
        {10, 10, 64, 1, "below the map"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grenade_clip(c.x, c.y, c.z), c.solid) << c.what;
}

TEST_F(Grenades, DiagonalHitReflectsTheFirstAxisThroughAFreeFace) {
    // Moving +x and down (+z in the physics frame) from cell (10, 10, 49) into the solid cell
    // (11, 10, 50), or +y and down into (10, 11, 50).
    struct Case {
        float velocity[3];
        std::vector<std::array<int, 3>> extra;
        // 0, 1 and 2 are wire x, y and z. With -1 no component changes sign, but all three are
        // still damped.
        int reflected;  // axis, or -1
        const char* what;
    } cases[] = {
        {{0.5f, 0, 0.5f}, {}, 2, "the face above the block is free: z first"},
        {{0.5f, 0, 0.5f}, {{11, 10, 49}}, 0, "a wall rising from it: x"},
        {{0.5f, 0, 0.5f}, {{11, 10, 49}, {10, 10, 50}}, -1, "an inner corner: nothing reflects"},
        {{0, 0.5f, 0.5f}, {{10, 11, 49}}, 1, "a wall along y: y"},
    };
    for (const Case& c : cases) {
        // Walls left from an earlier case would change which faces are free, and that alone
        // decides the reflected axis.
        map_replace(nullptr, 0);
        grenade_reset();
        wire_block(11, 10, 50);
        wire_block(10, 11, 50);
        for (const auto& b : c.extra)
            wire_block(b[0], b[1], b[2]);
        // Only 0.1 short of the next cell on every axis, so a single step crosses two boundaries
        // at once and enters the solid cell diagonally.
        const float start[3] = {10.9f, 10.9f, 49.9f};
        Grenade* g = wire_grenade(start, c.velocity);
        EXPECT_EQ(grenade_move(g, STEP), PHYSICS_GRENADE_BOUNCED) << c.what;
        float pos[3], v[3];
        wire_state(g, pos, v);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(pos[i], start[i], 1e-4f) << c.what << ": back to where it was";
        // Gravity is added before the reflection, and the damping comes last. In the first case z
        // goes 0.5 to 0.5167, flips, and is scaled by 0.36 to about -0.186, while x becomes 0.18.
        float expected[3] = {c.velocity[0], c.velocity[1], c.velocity[2] + STEP};
        if (c.reflected >= 0)
            expected[c.reflected] = -expected[c.reflected];
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(v[i], expected[i] * 0.36f, 1e-5f) << c.what << ", axis " << i;
    }
}

TEST_F(Grenades, RestingGrenadeTouchesSilentlyWhileItsVelocityDecays) {
    wire_block(20, 20, 50);
    // Starts 0.02 above the block's top face at z = 50, sinking slowly enough that a contact
    // counts as a touch and not as a bounce.
    const float start[3] = {20.5f, 20.5f, 49.98f}, still[3] = {0, 0, 0.05f};
    Grenade* g = wire_grenade(start, still);
    int touches = 0;
    float first_after = 0;
    for (int i = 0; i < 120; i++) {
        float before[3], pos[3], v[3];
        wire_state(g, pos, before);
        int result = grenade_move(g, STEP);
        ASSERT_NE(result, PHYSICS_GRENADE_BOUNCED) << "step " << i;
        wire_state(g, pos, v);
        // The counter goes up only on touches, so the ratio is taken from the first one. The
        // divisor includes gravity: a step entered at 0.05 would leave at -0.36 * 0.0667, about
        // -0.024.
        if (result == PHYSICS_GRENADE_TOUCHED && touches++ == 0)
            first_after = v[2] / (before[2] + STEP);
        EXPECT_LT(pos[2], 50.0f) << "never sinks into the block";
    }
    // Many touches show that the grenade keeps settling on the block instead of hitting it once
    // and hanging in the air.
    EXPECT_GT(touches, 10);
    EXPECT_NEAR(first_after, -0.36f, 1e-4f) << "reversed and damped";
}

TEST_F(Grenades, CrossingTheMapEdgeMeetsTheBlockOnTheOtherSide) {
    const float start[3] = {511.9f, 30.5f, 50.5f}, east[3] = {0.5f, 0, 0};
    // The control flight uses the same start and velocity before the block exists, which proves
    // that the bounce below comes from column 0 and not from the map edge itself.
    Grenade* free_flight = wire_grenade(start, east);
    EXPECT_EQ(grenade_move(free_flight, STEP), PHYSICS_GRENADE_FLYING);
    wire_block(0, 30, 50);
    Grenade* blocked = wire_grenade(start, east);
    EXPECT_EQ(grenade_move(blocked, STEP), PHYSICS_GRENADE_BOUNCED);
    float pos[3], v[3];
    wire_state(blocked, pos, v);
    EXPECT_NEAR(v[0], -0.5f * 0.36f, 1e-5f);
}

TEST_F(Grenades, FuseEndsInAnExplosionOfFragments) {
    start_sound();
    camera_x = 30, camera_y = 5, camera_z = 30;
    map_put(30, 0, 30, colour(10, 60, 200));  // the water layer under the low grenade
    struct Case {
        float y;
        int fragment_colour;
        const Sound* sound;
    } cases[] = {
        {5.0f, colour(80, 80, 80), &sound_explode},
        {0.5f, colour(10, 60, 200), &sound_explode_water},
    };
    for (const Case& c : cases) {
        // The count and the indices from 0 checked below hold only if no fragments of the previous
        // case remain.
        particle_reset();
        const float pos[3] = {30.5f, c.y, 30.5f}, v[3] = {0, 0, 0};
        // A zero fuse still needs the clock to move: the first update, at the creation time, only
        // lets the grenade fall, and the one after advance() sets it off.
        Grenade* g = grenade_add(1, 0, pos, v);
        grenade_update(STEP);
        EXPECT_TRUE(g->active) << "no time has passed";
        EXPECT_LT(g->pos[1], c.y) << "so it fell a little";
        advance(STEP);
        grenade_update(STEP);
        EXPECT_FALSE(g->active) << "fuse 0 goes off on the next step";
        ASSERT_EQ(particle_count(), 64);
        for (int i = 0; i < 64; i++) {
            EXPECT_EQ(particles[i].color, c.fragment_colour);
            // The slot keeps its last position after going off, so it can still be compared with
            // where the fragments started.
            EXPECT_FLOAT_EQ(particles[i].y, g->pos[1] + 1.5f);
            EXPECT_LE(particles[i].size, 0.5f);
        }
        // Without a working sound device no source starts, so the buffer can't be checked.
        if (sound_enabled()) {
            EXPECT_EQ(last_sound_buffer(), c.sound->buffer) << "height " << c.y;
        }
    }
}

TEST_F(Grenades, FullTableOverwritesTheLastSlotKeepingItsTime) {
    const float pos[3] = {1, 2, 3}, v[3] = {0, 0, 0};
    for (int i = 0; i < GRENADES_MAX; i++)
        grenade_add(i % 256, 3, pos, v);
    advance(1.0f);
    // Read before the next add, because that call reuses this very slot.
    float created = grenades[GRENADES_MAX - 1].created;
    ASSERT_EQ(created, win_clock() - 1.0f);
    const float other[3] = {7, 8, 9};
    Grenade* g = grenade_add(200, 1.5f, other, v);
    EXPECT_EQ(g, &grenades[GRENADES_MAX - 1]);
    EXPECT_EQ(g->owner, 200);
    EXPECT_EQ(g->pos[0], 7.0f);
    EXPECT_EQ(g->fuse_length, 1.5f);
    EXPECT_EQ(g->created, created);
    // A slot that has gone off is taken first.
    grenades[17].active = 0;
    // Unlike the overwritten last slot, a freed one gets a new creation time.
    EXPECT_EQ(grenade_add(1, 3, pos, v), &grenades[17]);
    EXPECT_EQ(grenades[17].created, win_clock());
}

// --- The local player's throw ----------------------------------------------------------------

namespace {

class GrenadeThrow : public CombatTest {
  protected:
    // The base set-up must run first. The view points along client z and the motion along x, so
    // each shows up in its own component of the sent velocity.
    void SetUp() override {
        CombatTest::SetUp();
        connect_recorder();
        Player* p = &players[0];
        p->held_item = TOOL_GRENADE;
        look(p, 0, 0, 1);
        p->velocity[0] = 0.1f;
    }
};

}  // namespace

TEST_F(GrenadeThrow, FuseIsWhatIsLeftOfThreeSecondsSinceThePin) {
    struct Case {
        // Seconds since the pin was pulled. The fuse is 3 minus this, never below 0, so 0.5 leaves
        // 2.5. At exactly 3.0 the grenade already counts as expired and is sent without velocity.
        float held;
        float fuse;
        bool moving;
    } cases[] = {{0.5f, 2.5f, true}, {2.9f, 0.1f, true}, {3.0f, 0.0f, false}, {4.0f, 0.0f, false}};
    Player* p = &players[0];
    for (const Case& c : cases) {
        local_player_grenades = 2;
        // Backdating the pin stands in for holding the button, without moving the clock.
        p->start_lmb = win_clock() - c.held;
        EXPECT_EQ(grenade_throw(), 1);
        EXPECT_EQ(local_player_grenades, 1);
        EXPECT_EQ(p->item_showup, win_clock()) << "the tool comes up again";
        std::vector<PacketGrenade> sent_grenades = messages<PacketGrenade>(sent(), PACKET_GRENADE);
        ASSERT_EQ(sent_grenades.size(), 1u) << "held " << c.held;
        const PacketGrenade& m = sent_grenades[0];
        EXPECT_EQ(m.player_id, 0);
        EXPECT_NEAR(m.fuse, c.fuse, 1e-5f) << "held " << c.held;
        float wire_pos[3];
        protocol_pos_to_wire(p->pos, wire_pos);
        EXPECT_EQ(m.pos[0], wire_pos[0]);
        EXPECT_EQ(m.pos[2], wire_pos[2]);
        // Thrown along the view (client z is wire y) plus the player's own motion.
        EXPECT_FLOAT_EQ(m.velocity[0], c.moving ? 0.1f : 0.0f);
        EXPECT_FLOAT_EQ(m.velocity[1], c.moving ? 1.0f : 0.0f);
        // The throw has just set this to now, and the next case would be refused while the tool is
        // still coming up.
        p->item_showup = win_clock() - 100;
    }
}

TEST_F(GrenadeThrow, NothingWithoutGrenadesOrBeforeTheToolIsUp) {
    Player* p = &players[0];
    // The pin was pulled a second ago and the tool is up, so the empty stock alone refuses the
    // first throw.
    p->start_lmb = win_clock() - 1;
    local_player_grenades = 0;
    EXPECT_EQ(grenade_throw(), 0);
    local_player_grenades = 3;
    // At 0.4 s the tool is not yet ready, which blocks both pulling the pin and throwing, and
    // costs no grenade.
    p->item_showup = win_clock() - 0.4f;
    EXPECT_EQ(grenade_pin(), 0);
    EXPECT_EQ(grenade_throw(), 0);
    EXPECT_EQ(local_player_grenades, 3);
    EXPECT_EQ(count_id(sent(), PACKET_GRENADE), 0);
}

TEST_F(GrenadeThrow, HeldPastThreeSecondsGoesOffInTheHand) {
    Player* p = &players[0];
    p->input_buttons = WEAPON_INPUT_PRIMARY;
    // Just inside the limit: with the button still held, the frame's actions must neither throw
    // nor use up a grenade.
    p->start_lmb = win_clock() - 2.99f;
    tool_frame_actions();
    EXPECT_EQ(local_player_grenades, 3);
    p->start_lmb = win_clock() - 3.01f;
    tool_frame_actions();
    EXPECT_EQ(local_player_grenades, 2);
    EXPECT_EQ(p->start_lmb, win_clock()) << "the next one counts from now";
    // No time has passed since the restart, so a button that stays down must not use up a second
    // grenade in the next frame.
    tool_frame_actions();
    EXPECT_EQ(local_player_grenades, 2);
    std::vector<PacketGrenade> sent_grenades = messages<PacketGrenade>(sent(), PACKET_GRENADE);
    ASSERT_EQ(sent_grenades.size(), 1u);
    EXPECT_EQ(sent_grenades[0].fuse, 0.0f);
    // The player moves at 0.1 along x, so a zero here shows that a grenade going off in the hand
    // takes on neither the view direction nor the player's motion.
    EXPECT_EQ(sent_grenades[0].velocity[0], 0.0f);
    EXPECT_EQ(sent_grenades[0].velocity[1], 0.0f);
    EXPECT_EQ(sent_grenades[0].velocity[2], 0.0f);
}
