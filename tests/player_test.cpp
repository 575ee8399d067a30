// Player movement physics on small hand-built maps.
#include "player.h"

#include <AL/al.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "log.h"
#include "physics_world.h"
#include "sound.h"

namespace fs = std::filesystem;

namespace {

// The expected speeds in these tests are formulas in DT and follow a changed step length. The
// height tolerances such as 0.005 are plain numbers and would have to be adjusted by hand.
constexpr float DT = PhysicsWorld::STEP;
// Standing on a floor of blocks at y = 1 puts `pos` just above this height (the physics frame
// counts a block as reaching one unit lower than it is drawn); crouching, 0.9 lower. A body at
// rest hovers less than one step of gravity (about 0.009) above the floor.
constexpr float STAND_Y = 3.25f;
// Keep this 0.9 below STAND_Y: StandingUpNeedsRoom expects a player who stands up on the ground to
// rise by exactly that much.
constexpr float CROUCH_Y = 2.35f;

// Adds a floor to the physics world and a way to get a player at rest on it. Most tests then
// change a few fields by hand and run player_move for one step, so that the outcome can be worked
// out as a formula.
class PlayerPhysics : public PhysicsWorld {
  protected:
    void SetUp() override {
        PhysicsWorld::SetUp();
        // The floor covers x and z from 0 to 31 only. The sound tests use x = 100.5, past its
        // edge, to get a player into the water.
        fill(0, 1, 0, 31, 1, 31);  // a floor one block above the bottom (water) layer
    }

    // A player standing still on the floor at (x, z).
    Player* stand(int id, float x, float z, uint8_t keys = 0) {
        // The player starts half a block above its standing height and drops into place. The keys
        // are set before settling, so with INPUT_CROUCH it comes to rest at CROUCH_Y instead of
        // STAND_Y.
        Player* p = spawn(id, x, STAND_Y + 0.5f, z);
        p->input_keys = keys;
        settle(p, id);
        // Clears what settling left behind, so that the speed after the next step depends on that
        // step's input alone.
        p->velocity[0] = p->velocity[1] = p->velocity[2] = 0;
        return p;
    }
};

TEST_F(PlayerPhysics, FallsAndLandsOnTheFloor) {
    Player* p = spawn(1, 10.5f, 12, 10.5f);
    settle(p, 1);
    EXPECT_FALSE(p->airborne);
    EXPECT_FALSE(p->wade);
    EXPECT_EQ(p->velocity[1], 0);
    // Accepts heights from 3.25 to 3.26, the hover left by the last step that did not touch the
    // floor. The strict check after it rules out a body resting exactly on the limit or sinking
    // below it.
    EXPECT_NEAR(p->pos[1], STAND_Y + 0.005f, 0.005f);
    EXPECT_GT(p->pos[1], STAND_Y);
    EXPECT_FLOAT_EQ(p->eye[1], p->pos[1]);
}

TEST_F(PlayerPhysics, OverTheWaterLayerThePlayerSinksToItsUndersideAndWades) {
    clear(0, 1, 0, 31, 1, 31);  // only the bottom layer is left
    // With the floor gone the player ends two units lower than usual, at 1.25 instead of 3.25: one
    // for the missing floor block and one for sinking through the bottom layer.
    Player* p = spawn(1, 10.5f, 8, 10.5f);
    settle(p, 1);
    EXPECT_FALSE(p->airborne);
    EXPECT_TRUE(p->wade);
    // The bottom layer tests like the layer above it, so the feet reach y = 0, not y = 1.
    EXPECT_NEAR(p->pos[1], 1.25f + 0.005f, 0.005f);

    // In the water the horizontal friction is stronger.
    p->input_keys = INPUT_FORWARD;
    p->velocity[0] = 0;
    player_move(p, DT, 1);
    // One step adds DT of speed and then divides by the friction term, which uses 6 in water
    // against 4 on the ground. With a step of 0.01 that would be 0.01 / 1.06 = 0.00943 instead of
    // 0.01 / 1.04 = 0.00962.
    EXPECT_FLOAT_EQ(p->velocity[0], DT / (DT * 6 + 1));
}

// The factors do not multiply. Crouching with sprint gives 0.3, not 0.39, and sprinting in the air
// gives 0.1, not 0.13. The secondary button slows the player only while the gun is held.
TEST_F(PlayerPhysics, SpeedFactorsOfOneStepFromRest) {
    struct Case {
        const char* name;
        uint8_t keys, buttons, tool;
        bool airborne;
        float factor;
    } cases[] = {
        {"walk", INPUT_FORWARD, 0, TOOL_GUN, false, 1.0f},
        {"crouch", INPUT_FORWARD | INPUT_CROUCH, 0, TOOL_GUN, false, 0.3f},
        {"sneak", INPUT_FORWARD | INPUT_SNEAK, 0, TOOL_GUN, false, 0.5f},
        {"aiming the gun", INPUT_FORWARD, WEAPON_INPUT_SECONDARY, TOOL_GUN, false, 0.5f},
        {"secondary button with the spade", INPUT_FORWARD, WEAPON_INPUT_SECONDARY, TOOL_SPADE, false, 1.0f},
        {"sprint", INPUT_FORWARD | INPUT_SPRINT, 0, TOOL_GUN, false, 1.3f},
        {"crouch wins over sprint", INPUT_FORWARD | INPUT_CROUCH | INPUT_SPRINT, 0, TOOL_GUN, false, 0.3f},
        {"in the air", INPUT_FORWARD | INPUT_SPRINT, 0, TOOL_GUN, true, 0.1f},
        {"backward", INPUT_BACKWARD, 0, TOOL_GUN, false, -1.0f},
        {"forward wins over backward", INPUT_FORWARD | INPUT_BACKWARD, 0, TOOL_GUN, false, 1.0f},
    };
    for (const Case& c : cases) {
        Player* p = stand(1, 10.5f, 10.5f);
        p->input_keys = c.keys;
        p->input_buttons = c.buttons;
        p->held_item = c.tool;
        // Only the flag changes, the body stays just above the floor. The step has to take both
        // its speed factor and its friction from the flag it starts with.
        p->airborne = c.airborne;
        player_move(p, DT, 1);
        float friction = c.airborne ? DT + 1 : DT * 4 + 1;
        // From rest the speed is the acceleration after one round of friction. For sprinting with
        // a step of 0.01 this gives 0.013 / 1.04 = 0.0125.
        EXPECT_FLOAT_EQ(p->velocity[0], DT * c.factor / friction) << c.name;
        EXPECT_EQ(p->velocity[2], 0) << c.name;
    }
}

// Two keys at once are scaled by 1 / sqrt(2) each. The squares of the two components then add up
// to the square of the straight speed, so walking diagonally gains nothing.
TEST_F(PlayerPhysics, DiagonalInputMovesAtTheSameSpeedAsStraight) {
    Player* straight = stand(1, 10.5f, 10.5f);
    straight->input_keys = INPUT_FORWARD;
    player_move(straight, DT, 1);
    Player* diagonal = stand(2, 20.5f, 10.5f);
    diagonal->input_keys = INPUT_FORWARD | INPUT_LEFT;
    player_move(diagonal, DT, 2);

    EXPECT_FLOAT_EQ(diagonal->velocity[0], straight->velocity[0] * 0.70710677f);
    EXPECT_FLOAT_EQ(diagonal->velocity[2], -diagonal->velocity[0]);  // left of +x is -z
    EXPECT_NEAR(std::hypot(diagonal->velocity[0], diagonal->velocity[2]), straight->velocity[0], 1e-7f);

    // Right is the mirror image of left.
    Player* right = stand(3, 10.5f, 20.5f);
    right->input_keys = INPUT_FORWARD | INPUT_RIGHT;
    player_move(right, DT, 3);
    EXPECT_FLOAT_EQ(right->velocity[2], -diagonal->velocity[2]);
}

// Looking straight down leaves no horizontal direction to derive the sideways axis from, and
// normalising a zero vector would divide by zero. The position is checked as well, because a NaN
// in the speed would spread into it.
TEST_F(PlayerPhysics, StrafingWhileLookingStraightDownStaysFinite) {
    Player* p = stand(1, 10.5f, 10.5f);
    p->orientation[0] = 0;
    p->orientation[1] = -1;
    p->input_keys = INPUT_LEFT;
    player_move(p, DT, 1);
    EXPECT_TRUE(std::isfinite(p->velocity[0]) && std::isfinite(p->velocity[2]));
    EXPECT_TRUE(std::isfinite(p->pos[0]) && std::isfinite(p->pos[2]));
}

// A step is climbed only if it is one block high and the player neither crouches, sprints nor
// looks steeply down. The two slopes, -0.45 and -0.6, lie on either side of the look limit.
TEST_F(PlayerPhysics, OneBlockStepIsClimbedOnlyWalkingUpright) {
    struct Case {
        const char* name;
        uint8_t keys;
        float look_down;  // client-frame y of the orientation
        int wall_height;
        bool climbs;
    } cases[] = {
        {"standing, walking", INPUT_FORWARD, 0, 1, true},
        {"looking slightly down", INPUT_FORWARD, -0.45f, 1, true},
        {"crouching", INPUT_FORWARD | INPUT_CROUCH, 0, 1, false},
        {"sprinting", INPUT_FORWARD | INPUT_SPRINT, 0, 1, false},
        {"looking steeply down", INPUT_FORWARD, -0.6f, 1, false},
        {"two blocks high", INPUT_FORWARD, 0, 2, false},
    };
    for (const Case& c : cases) {
        // The walls differ in height between cases, so each case builds its map anew and no blocks
        // of an earlier, higher wall remain.
        map_replace(nullptr, 0);
        fill(0, 1, 0, 31, 1, 31);
        fill(14, 2, 0, 31, 1 + c.wall_height, 31);  // a step up from x = 14 on
        // Only the crouch bit is passed on while settling. The player does not walk off early, and
        // start_y is measured in the stance the case moves in.
        Player* p = stand(1, 10.5f, 10.5f, c.keys & INPUT_CROUCH);
        float start_y = p->pos[1];
        p->input_keys = c.keys;
        p->orientation[1] = c.look_down;
        // Keeps the orientation at unit length: a look_down of -0.6 leaves 0.8 along x.
        p->orientation[0] = std::sqrt(1 - c.look_down * c.look_down);
        bool climbed = false;
        for (int i = 0; i < 120 && !climbed; i++) {
            float vx = p->velocity[0];
            // The speed this step reaches before any climbing: acceleration along the look
            // direction, then ground friction. It is compared only after a climb, so the crouching
            // factor is not needed here.
            float moved_vx =
                (vx + DT * (c.keys & INPUT_SPRINT ? 1.3f : 1.0f) * p->orientation[0]) / (DT * 4 + 1);
            player_move(p, DT, 1);
            // A climb lifts the body by a whole block at once, so half a block tells it apart from
            // the small hover above the floor.
            if (p->pos[1] > start_y + 0.5f) {
                climbed = true;
                EXPECT_NEAR(p->pos[1], start_y + 1, 0.01f) << c.name;
                EXPECT_FLOAT_EQ(p->velocity[0], moved_vx * 0.5f) << c.name << ": speed halves";
                EXPECT_FLOAT_EQ(p->eye[1], p->pos[1] - 1) << c.name << ": the drawn eye lags one block";
                // The body reaches 0.45 to either side of its centre, so it touches the wall at x
                // = 14 when the centre is at 13.55. A climbing player is past that point; a
                // blocked one must stay short of it.
                EXPECT_GT(p->pos[0], 14 - 0.45f) << c.name;
            }
        }
        EXPECT_EQ(climbed, c.climbs) << c.name;
        if (!c.climbs) {
            EXPECT_LT(p->pos[0], 14 - 0.45f) << c.name;
            EXPECT_EQ(p->velocity[0], 0) << c.name << ": stopped at the wall";
            EXPECT_NEAR(p->pos[1], start_y, 0.01f) << c.name;
        }
    }
}

// The ratio is taken over the landing step alone. That step still uses air friction, so a soft
// landing gives 1 / (DT + 1) and a hard one half of that.
TEST_F(PlayerPhysics, HardLandingHalvesTheHorizontalSpeed) {
    struct Case {
        const char* name;
        float drop;
        bool halves;
    } cases[] = {
        {"a short hop", 0.3f, false},
        {"a fall of six blocks", 6.0f, true},
    };
    for (const Case& c : cases) {
        Player* p = spawn(1, 10.5f, STAND_Y + c.drop, 10.5f);
        p->velocity[0] = 0.05f;
        p->airborne = 1;
        // Stays 0 if the player never lands within the loop, which also fails the ratio check
        // below.
        float ratio = 0;
        for (int i = 0; i < 600; i++) {
            float vx = p->velocity[0];
            player_move(p, DT, 1);
            if (!p->airborne) {
                ratio = p->velocity[0] / vx;
                break;
            }
        }
        EXPECT_FALSE(p->airborne) << c.name;
        EXPECT_FLOAT_EQ(ratio, (c.halves ? 0.5f : 1.0f) / (DT + 1)) << c.name;
    }
}

TEST_F(PlayerPhysics, JumpRisesAndComesBackDown) {
    Player* p = stand(1, 10.5f, 10.5f);
    float ground = p->pos[1];
    p->jump = 1;
    player_move(p, DT, 1);
    EXPECT_FALSE(p->jump);
    EXPECT_TRUE(p->airborne);
    // The jump sets an upward speed of 0.36, then gravity takes off DT and air friction divides
    // the rest. With a step of 0.01 this is 0.35 / 1.01 = 0.3465.
    EXPECT_FLOAT_EQ(p->velocity[1], (0.36f - DT) / (DT + 1));
    float peak = ground;
    for (int i = 0; i < 300 && p->airborne; i++) {
        player_move(p, DT, 1);
        peak = std::max(peak, p->pos[1]);
    }
    EXPECT_FALSE(p->airborne);
    EXPECT_GT(peak, ground + 1);
    settle(p, 1);  // the landing step may stop a little short of the floor
    EXPECT_NEAR(p->pos[1], ground, 0.01f);
}

TEST_F(PlayerPhysics, HeadHitsTheCeilingWhileRising) {
    fill(8, 6, 8, 12, 6, 12);  // a ceiling two blocks above the head
    Player* p = stand(1, 10.5f, 10.5f);
    p->jump = 1;
    float top = p->pos[1];
    for (int i = 0; i < 300; i++) {
        player_move(p, DT, 1);
        top = std::max(top, p->pos[1]);
        // The first step is exempt, so the loop ends at the landing after the jump and not before
        // the player has taken off.
        if (!p->airborne && i > 0)
            break;
    }
    // The head (0.45 above pos, counted one unit low) stays below the ceiling block at y = 6.
    EXPECT_LT(top + 0.45f, 6.0f);
    EXPECT_FALSE(p->airborne);
}

// On the ground standing up lifts the body by 0.9. In the air the legs stretch down instead and
// the body keeps its height, unless the floor is too close: with 0.5 of free space for 0.9 of
// legs, the body has to rise after all.
TEST_F(PlayerPhysics, StandingUpNeedsRoom) {
    struct Case {
        const char* name;
        bool ceiling;
        float height;  // start height above the crouched stance
        bool airborne;
        // The return value of player_uncrouch: 1 when the player now stands, 0 when there is no
        // room. In the latter case the position must not change.
        int result;
        float rise;
    } cases[] = {
        {"on the ground", false, 0, false, 1, 0.9f},
        {"under a low ceiling", true, 0, false, 0, 0},
        {"in the air, legs stretch down", false, 5, true, 1, 0},
        {"in the air just over the floor", false, 0.5f, true, 1, 0.9f},
    };
    for (const Case& c : cases) {
        map_replace(nullptr, 0);
        fill(0, 1, 0, 31, 1, 31);
        if (c.ceiling)
            fill(8, 4, 8, 12, 4, 12);
        Player* p = stand(1, 10.5f, 10.5f, INPUT_CROUCH);
        ASSERT_NEAR(p->pos[1], CROUCH_Y + 0.005f, 0.005f) << c.name;
        // Lifts the settled player by hand, with the eye moved along, because the test calls
        // player_uncrouch directly and no physics step would bring the two together.
        p->pos[1] += c.height;
        p->eye[1] = p->pos[1];
        p->airborne = c.airborne;
        float before = p->pos[1];
        EXPECT_EQ(player_uncrouch(p), c.result) << c.name;
        EXPECT_NEAR(p->pos[1], before + c.rise, 1e-5f) << c.name;
        EXPECT_FLOAT_EQ(p->eye[1], p->pos[1]) << c.name;
    }
}

TEST_F(PlayerPhysics, CorpseBouncesWithDampedReversedSpeed) {
    Player* p = spawn(1, 10.5f, 6, 10.5f);
    p->alive = 0;
    p->velocity[0] = 0.02f;
    int bounces = 0;
    for (int i = 0; i < 600 && bounces < 2; i++) {
        float before[3] = {p->velocity[0], p->velocity[1], p->velocity[2]};
        float pos_y = p->pos[1];
        player_move(p, DT, 1);
        // A bounce shows as a vertical speed that turns from falling or zero to rising within one
        // step.
        if (p->velocity[1] > 0 && before[1] <= 0) {
            bounces++;
            // Gravity is applied first, then the touched axis is reversed and damped to 0.36,
            // without air friction. Falling at 0.29 with a step of 0.01 gives 0.36 * 0.30 = 0.108
            // upward. The horizontal speed is damped by the same factor but keeps its sign.
            EXPECT_FLOAT_EQ(p->velocity[1], -0.36f * (before[1] - DT));
            EXPECT_FLOAT_EQ(p->velocity[0], 0.36f * before[0]);
            EXPECT_EQ(p->pos[1], pos_y);          // a touching step does not move
            EXPECT_GE(p->pos[1] - 0.075f, 2.0f);  // resting on the floor block's top
        }
    }
    EXPECT_EQ(bounces, 2);
}

// player_reset clears one slot but leaves its score alone; players_reset_all clears the scores
// too. The fields are first set to values that differ from the reset state, so that a forgotten
// one shows up.
TEST_F(PlayerPhysics, ResetsClearStateAndKeepOrClearTheScore) {
    Player* p = stand(7, 10.5f, 10.5f, INPUT_FORWARD);
    p->score = 12;
    p->held_item = TOOL_SPADE;
    p->velocity[0] = 1;
    p->jump = p->airborne = p->wade = 1;
    p->input_buttons = 3;
    p->block[0] = 5;
    p->spade_used = 1;
    p->spade_use_type = 2;
    player_reset(7);
    EXPECT_FALSE(p->connected || p->alive || p->jump || p->airborne || p->wade);
    EXPECT_EQ(p->input_keys | p->input_buttons, 0);
    EXPECT_EQ(p->velocity[0], 0);
    EXPECT_EQ(p->score, 12u);
    EXPECT_EQ(p->held_item, TOOL_GUN);
    EXPECT_EQ(p->block[0], 111);
    EXPECT_EQ(p->block[1], 111);
    EXPECT_EQ(p->block[2], 111);
    EXPECT_EQ(p->spade_used | p->spade_use_type, 0) << "a spade action of the last life is over";
    players_reset_all();
    EXPECT_EQ(p->score, 0u);
    player_reset(-1);   // ignored
    player_reset(256);  // ignored
}

TEST_F(PlayerPhysics, UpdateStepsConnectedPlayersAndSmoothsOthersLooks) {
    local_player_id = 2;
    Player* remote = spawn(1, 10.5f, 12, 10.5f);
    Player* local = spawn(2, 12.5f, 12, 10.5f);
    Player* gone = spawn(3, 14.5f, 12, 10.5f);
    // A disconnected slot must be skipped altogether, so its height is compared exactly below.
    gone->connected = 0;
    player_update(DT, 1);
    EXPECT_LT(remote->pos[1], 12);
    EXPECT_LT(local->pos[1], 12);
    EXPECT_EQ(gone->pos[1], 12);

    // Both players turn by a quarter, from +x to +z, while the smoothed look still points along
    // +x. The next update then shows how far the smoothed look follows.
    for (Player* p : {remote, local}) {
        p->orientation[0] = 0;
        p->orientation[2] = 1;
    }
    player_update(DT, 0);
    // The old look is weighted by keep and the new one by take. The old look is (1, 0, 0) and the
    // new one (0, 0, 1), so the two weights appear directly as components 0 and 2. At a step of
    // 1/60 they would be 0.9 and 0.1.
    float keep = std::pow(0.9f, 60 * DT), take = std::pow(0.1f, 60 * DT);
    EXPECT_FLOAT_EQ(remote->orientation_smooth[0], keep);
    EXPECT_FLOAT_EQ(remote->orientation_smooth[2], take);
    EXPECT_EQ(local->orientation_smooth[0], 1);  // the camera turns the local player's model
    EXPECT_EQ(local->orientation_smooth[2], 0);
}

TEST_F(PlayerPhysics, WhoMayBeWatched) {
    struct Case {
        const char* name;
        uint8_t local_team, team;
        bool connected;
        int expected;
    } cases[] = {
        {"team mate", TEAM_1, TEAM_1, true, 1},
        {"opponent", TEAM_1, TEAM_2, true, 0},
        {"free slot", TEAM_1, TEAM_1, false, 0},
        {"spectator watches either team", TEAM_SPECTATOR, TEAM_2, true, 1},
        {"spectator does not watch spectators", TEAM_SPECTATOR, TEAM_SPECTATOR, true, 0},
    };
    for (const Case& c : cases) {
        // Slot 0 acts as the local player here, so the test relies on local_player_id being 0. The
        // watched player is in slot 9.
        players[0].team = c.local_team;
        players[9].team = c.team;
        players[9].connected = c.connected;
        EXPECT_EQ(player_can_spectate(9), c.expected) << c.name;
    }
    EXPECT_EQ(player_can_spectate(-1), 0);
    EXPECT_EQ(player_can_spectate(256), 0);
}

// Movement sounds on OpenAL Soft's null backend, with short silent WAV files written here.
class PlayerSounds : public PlayerPhysics {
  protected:
    static void SetUpTestSuite() {
        // OpenAL Soft reads this variable when it starts, so it has to be set before sound_init.
        // With the null backend no audio hardware is needed.
        setenv("ALSOFT_DRIVERS", "null", 1);
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("cragfire_player_sounds_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "wav");
        // Four seconds of mono sound at 8000 samples per second, long enough for a started sound
        // to be still playing when a test looks at it.
        std::vector<int16_t> silence(8000 * 4, 0);
        for (const SoundFile& file : sound_files) {
            SF_INFO info{};
            info.channels = 1;
            info.samplerate = 8000;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* out = sf_open((dir_ / file.path).c_str(), SFM_WRITE, &info);
            ASSERT_NE(out, nullptr) << file.path;
            sf_write_short(out, silence.data(), static_cast<sf_count_t>(silence.size()));
            sf_close(out);
        }
        original_ = fs::current_path();
        // The paths in sound_files are relative, so the working directory has to change before
        // sound_init loads them.
        fs::current_path(dir_);
        log_set_quiet(true);
        sound_init();
        sound_player_motion = player_motion;  // as the client's start-up does
        log_set_quiet(false);
    }
    static void TearDownTestSuite() {
        // Leaves the temporary directory before deleting it, so that the process is not left in a
        // directory that no longer exists.
        fs::current_path(original_);
        fs::remove_all(dir_);
    }
    void SetUp() override {
        PlayerPhysics::SetUp();
        // Without working sound the cases that expect silence would pass for the wrong reason.
        ASSERT_TRUE(sound_enabled());
        camera_x = 10.5f, camera_y = 5, camera_z = 10.5f;
        camera_mode = CAMERA_SPECTATOR;
        silence_all();
    }
    void TearDown() override { silence_all(); }

    // Has to run after any settling that may have made a landing sound. With all slots free the
    // next sound takes slot 0, the only one first_sound looks at. A failed assertion here ends
    // this function, not the calling test.
    static void silence_all() {
        sound_reset();
        ASSERT_EQ(sound_slots_used(), 0);
    }
    // The sound now playing in the pool's first slot, the one a single new sound takes.
    static const Sound* first_sound() {
        const SoundSource* slot = sound_slot(0);
        if (!slot->active)
            return nullptr;
        // Asks OpenAL which buffer the slot's source plays and finds the table entry that owns it.
        // This identifies the sound actually started, not just that one was.
        ALint buffer = 0;
        alGetSourcei(slot->source, AL_BUFFER, &buffer);
        for (const SoundFile& file : sound_files) {
            if (file.sound->buffer == static_cast<uint32_t>(buffer))
                return file.sound;
        }
        return nullptr;
    }

    static inline fs::path dir_, original_;
};

TEST_F(PlayerSounds, LandingSoundFollowsTheFallSpeed) {
    // The next float above 0.58. Both limits are exclusive: exactly 0.58 still gives the normal
    // landing sound, and exactly 0.24 gives none.
    const float above_hurt = std::nextafter(0.58f, 1.0f);
    struct Case {
        const char* name;
        float fall_speed;
        bool water;
        const Sound* expected;  // nullptr: no sound
    } cases[] = {
        {"at the hurt limit", 0.58f, false, &sound_land},
        {"above the hurt limit", above_hurt, false, &sound_hurt_fall},
        {"a soft landing", 0.3f, false, &sound_land},
        {"at the landing limit", 0.24f, false, nullptr},
        {"into the water", 0.3f, true, &sound_waterland},
    };
    for (const Case& c : cases) {
        float x = c.water ? 100.5f : 10.5f;  // beyond the floor only the water layer is left
        camera_x = x;
        Player* p = stand(1, x, 10.5f);
        settle(p, 1);
        ASSERT_EQ(p->wade, c.water) << c.name;
        silence_all();
        // The speed before the step that gravity and drag turn into exactly this fall speed.
        float before = c.fall_speed * (DT + 1) - DT;
        // The inverse formula can miss the target by a rounding error, which matters for cases
        // exactly on a limit. This moves the start speed one float at a time until the forward
        // formula gives the wanted value. For 0.3 and a step of 0.01 the start is near 0.293, as
        // (0.293 + 0.01) / 1.01 = 0.3.
        for (int i = 0; i < 64 && (before + DT) / (DT + 1) != c.fall_speed; i++)
            before = std::nextafter(before, (before + DT) / (DT + 1) < c.fall_speed ? 1.0f : -1.0f);
        ASSERT_EQ((before + DT) / (DT + 1), c.fall_speed) << c.name;
        p->velocity[1] = -before;
        p->airborne = 1;
        // The settled body hovers less than 0.01 above its resting height, so a single step at
        // these speeds reaches the ground.
        player_move(p, DT, 1);
        ASSERT_FALSE(p->airborne) << c.name << ": the step should land";
        EXPECT_EQ(first_sound(), c.expected) << c.name;
    }
}

TEST_F(PlayerSounds, JumpSoundIsLocalOnlyInTheLocalPlayersOwnEyes) {
    struct Case {
        const char* name;
        int id, mode;
        bool water;
        const Sound* expected;
        int local;
    } cases[] = {
        {"local player in first person", 0, CAMERA_FPS, false, &sound_jump, 1},
        {"local player seen from outside", 0, CAMERA_THIRD_PERSON, false, &sound_jump, 0},
        {"another player", 1, CAMERA_FPS, false, &sound_jump, 0},
        {"from the water", 1, CAMERA_FPS, true, &sound_waterjump, 0},
    };
    for (const Case& c : cases) {
        Player* p = stand(c.id, 10.5f, 10.5f);
        silence_all();
        // The player stands on the dry floor in each case, so the flag alone has to select the
        // water sound.
        p->wade = c.water;  // as left by the last step
        p->jump = 1;
        camera_mode = c.mode;
        player_move(p, DT, c.id);
        EXPECT_EQ(first_sound(), c.expected) << c.name;
        // The sound is local only when the jumping player is the local one and the camera is in
        // first person; either condition alone is not enough.
        EXPECT_EQ(sound_slot(0)->local, c.local) << c.name;
    }
}

TEST_F(PlayerSounds, FootstepsFollowTheWalkingPlayer) {
    struct Case {
        const char* name;
        uint8_t keys;
        bool water;
        bool step;
    } cases[] = {
        {"walking", INPUT_FORWARD, false, true},
        {"wading", INPUT_FORWARD, true, true},
        {"sneaking", INPUT_FORWARD | INPUT_SNEAK, false, false},
        {"crouching", INPUT_FORWARD | INPUT_CROUCH, false, false},
    };
    const Sound* walk[] = {&sound_footstep1, &sound_footstep2, &sound_footstep3, &sound_footstep4};
    const Sound* wade[] = {&sound_wade1, &sound_wade2, &sound_wade3, &sound_wade4};
    for (const Case& c : cases) {
        float x = c.water ? 100.5f : 10.5f;  // beyond the floor only the water layer is left
        camera_x = x;
        Player* p = stand(2, x, 10.5f, c.keys & INPUT_CROUCH);
        settle(p, 2);
        ASSERT_EQ(p->wade, c.water) << c.name;
        silence_all();  // the landings
        p->input_keys = c.keys;
        // One step barely lowers this speed. Sneaking with a step of 0.01 leaves (0.2 + 0.005) /
        // 1.04 = 0.197, still above 0.125, so the silent cases are silent because of their keys
        // and not because the player is too slow.
        p->velocity[0] = 0.2f;  // moving faster than the footstep limit of 1/8
        // Puts the last footstep a second into the past, so that the next one is due.
        p->feet_started = win_clock() - 1;
        player_move(p, DT, 2);
        const Sound* played = first_sound();
        if (!c.step) {
            EXPECT_EQ(played, nullptr) << c.name;
            continue;
        }
        const Sound* const* set = c.water ? wade : walk;
        // Any of the four variants is accepted, as the test does not fix which one is picked; only
        // the set for ground or water matters.
        EXPECT_TRUE(played == set[0] || played == set[1] || played == set[2] || played == set[3]) << c.name;
        EXPECT_EQ(sound_slot(0)->player, 2) << c.name;
        // A played step restarts the footstep timer. The exact comparison needs a clock that
        // stands still between the step and this check.
        EXPECT_EQ(p->feet_started, win_clock()) << c.name;
    }
}

}  // namespace
