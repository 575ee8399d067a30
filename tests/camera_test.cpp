// Camera modes: angles, mouse look, field of view, spectator flight, orbit, death camera and
// the first-person input sampling, on small hand-built maps.
#include "camera.h"

#include <cmath>

#include "config.h"
#include "hud.h"
#include "main.h"
#include "matrix.h"
#include "network.h"
#include "physics_world.h"
#include "player.h"
#include "test_dir.h"
#include "weapon.h"
#include "window.h"

namespace {

// One camera update covers the same time as one physics step, so the expected distances and decay
// factors below can be written in terms of DT.
constexpr float DT = PhysicsWorld::STEP;

// Puts the camera into a known state on the map that PhysicsWorld prepares. The base SetUp runs
// first, then the settings are saved before any is changed, so TearDown gives later tests the
// original values. Angles and position are set after camera_reset, so the tests start from these
// and not from whatever the reset leaves.
class Camera : public PhysicsWorld {
  protected:
    void SetUp() override {
        PhysicsWorld::SetUp();
        saved_settings = settings;
        settings.camera_fov = 80;
        settings.mouse_sensitivity = 5;  // one pixel turns by 0.002 radians
        settings.invert_y = 0;
        settings.hold_down_sights = 0;
        camera_reset();  // spectator mode, nothing followed or moving
        // camera_rot_x is the turn around the vertical: 0 looks along +z and a quarter turn along
        // +x. camera_rot_y is measured from straight up, so near 0 looks up, half of pi is level
        // and near pi looks down.
        camera_rot_x = 0;
        camera_rot_y = 1.5707964f;  // level, looking along +z
        set_camera(100.5f, 30.5f, 100.5f);
    }
    void TearDown() override { settings = saved_settings; }

    static void set_camera(float x, float y, float z) {
        camera_x = x;
        camera_y = y;
        camera_z = z;
    }

    // The view matrix camera_apply builds, applied to a world point.
    static void view_point(const float in[3], float out[3]) {
        // camera_apply works on the selected matrix, so the view matrix is selected and set to
        // identity first; otherwise an earlier view could remain in the result. In the result the
        // camera is at the origin and looks along -z, so a point 10 ahead comes out as (0, 0,
        // -10).
        matrix_select(&matrix_view);
        matrix_identity();
        camera_apply();
        // The fourth component of 1 makes the matrix's translation count, as it must for a point;
        // with 0 only the rotation would act.
        float v[4] = {in[0], in[1], in[2], 1};
        matrix_vector(v);
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }

    Settings saved_settings;
};

TEST_F(Camera, AnglesClampAndWrap) {
    // The vertical angle is held between 0.005 and 3.14, just short of both poles. The horizontal
    // angle wraps by 6.283 instead: 6.3 becomes 0.017 and -0.1 becomes 6.183. Each row also checks
    // that the angle not under test is left alone.
    struct Case {
        float rot_x, rot_y;
        float expected_x, expected_y;
    } cases[] = {
        {1, -0.5f, 1, 0.005f},        // past straight up
        {1, 3.5f, 1, 3.14f},          // past straight down
        {6.3f, 1, 6.3f - 6.283f, 1},  // turning left past a full turn
        {-0.1f, 1, -0.1f + 6.283f, 1},
        {6.283f, 1, 6.283f, 1},  // the limit itself stays
        {0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        camera_rot_x = c.rot_x;
        camera_rot_y = c.rot_y;
        camera_clamp_angles();
        EXPECT_FLOAT_EQ(camera_rot_x, c.expected_x) << c.rot_x << ", " << c.rot_y;
        EXPECT_FLOAT_EQ(camera_rot_y, c.expected_y) << c.rot_x << ", " << c.rot_y;
    }
}

TEST_F(Camera, MouseLookTurnsByTheSensitivityAndHalvesWhileAiming) {
    // The halved turn needs the gun in hand, the secondary bit set and first person mode together.
    // The rows after "aiming the gun" take one of these away and must get the full 0.002 back.
    struct Case {
        const char* name;
        int mode;
        uint8_t tool, buttons;
        int invert;
        float turn;  // radians per pixel
    } cases[] = {
        {"free look", CAMERA_FPS, TOOL_SPADE, 0, 0, 0.002f},
        {"aiming the gun", CAMERA_FPS, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 0.001f},
        {"gun not aimed", CAMERA_FPS, TOOL_GUN, 0, 0, 0.002f},
        {"aim bit in spectator mode", CAMERA_SPECTATOR, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 0.002f},
        {"inverted", CAMERA_FPS, TOOL_SPADE, 0, 1, 0.002f},
    };
    for (const Case& c : cases) {
        camera_mode = c.mode;
        players[0].held_item = c.tool;
        players[0].input_buttons = c.buttons;
        settings.invert_y = c.invert;
        camera_rot_x = 3;
        camera_rot_y = 1.5f;
        camera_mouse_look(10, 20);
        // Moving right lowers the angle: 10 pixels at 0.002 take 3 to 2.98, or to 2.99 while
        // aiming. Downwards, 20 pixels take 1.5 to 1.54, and to 1.46 when inverted; the inversion
        // does not touch the horizontal turn.
        EXPECT_NEAR(camera_rot_x, 3 - 10 * c.turn, 1e-6f) << c.name;
        EXPECT_NEAR(camera_rot_y, 1.5f + (c.invert ? -20 : 20) * c.turn, 1e-6f) << c.name;
    }
    settings.invert_y = 0;
    // 5000 pixels are 10 radians, far beyond either end, so camera_mouse_look must clamp the
    // angles itself rather than leave that to a later update.
    camera_mouse_look(0, -5000);
    EXPECT_FLOAT_EQ(camera_rot_y, 0.005f);
    camera_mouse_look(0, 5000);
    EXPECT_FLOAT_EQ(camera_rot_y, 3.14f);
}

TEST_F(Camera, FieldOfViewNarrowsWhileTheWatchedPlayerAims) {
    // The view narrows from 80 to about 47.1 degrees when the watched player aims the gun and is
    // not sprinting. The watched player is the local one in first person and the followed slot
    // when a spectator follows somebody. In free flight the aim of slot 4 must not matter,
    // although camera_follow_id still names it.
    struct Case {
        const char* name;
        int mode, follow;
        int watched;  // slot that aims
        uint8_t tool, buttons, keys, alive;
        float expected;
    } cases[] = {
        {"aiming in first person", CAMERA_FPS, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, 47.145744f},
        {"aiming while sprinting", CAMERA_FPS, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, INPUT_SPRINT, 1, 80},
        {"secondary with a block", CAMERA_FPS, 0, 0, TOOL_BLOCK, WEAPON_INPUT_SECONDARY, 0, 1, 80},
        {"followed player aims", CAMERA_SPECTATOR, 1, 4, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, 47.145744f},
        {"followed player is dead", CAMERA_THIRD_PERSON, 1, 4, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 0, 80},
        {"free flight", CAMERA_SPECTATOR, 0, 4, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, 80},
        {"death camera", CAMERA_DEATH, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, 80},
    };
    for (const Case& c : cases) {
        // Clears the slot the previous row set up, so an aim left in slot 4 cannot count for a row
        // that watches slot 0.
        players_reset_all();
        Player* p = &players[c.watched];
        p->held_item = c.tool;
        p->input_buttons = c.buttons;
        p->input_keys = c.keys;
        p->alive = c.alive;
        camera_mode = c.mode;
        camera_follow = c.follow;
        camera_follow_id = c.watched;
        EXPECT_FLOAT_EQ(camera_field_of_view(), c.expected) << c.name;
    }
}

TEST_F(Camera, SelectionViewIsFixedOverTheCentreLookingDown) {
    camera_mode = CAMERA_SELECTION;
    // These angles are neither level nor straight down, so the view checked below shows that this
    // mode does not use them.
    camera_rot_x = 1;
    camera_rot_y = 0.5f;
    camera_update(DT);
    EXPECT_EQ(camera_x, 256);
    EXPECT_EQ(camera_y, 79);
    EXPECT_EQ(camera_z, 256);
    // The point lies 10 below the camera height of 79, hence the -10 in front of the camera.
    const float below[3] = {256, 69, 256};
    float eye[3];
    view_point(below, eye);
    EXPECT_NEAR(eye[0], 0, 1e-4f);
    EXPECT_NEAR(eye[1], 0, 1e-4f);
    EXPECT_NEAR(eye[2], -10, 1e-4f);  // straight ahead of the camera
}

TEST_F(Camera, FirstPersonViewLooksAlongTheAngles) {
    camera_mode = CAMERA_FPS;
    const float ahead[3] = {100.5f, 30.5f, 110.5f};  // +z with the angles of SetUp
    float eye[3];
    view_point(ahead, eye);
    EXPECT_NEAR(eye[0], 0, 1e-4f);
    EXPECT_NEAR(eye[1], 0, 1e-4f);
    EXPECT_NEAR(eye[2], -10, 1e-4f);
}

TEST_F(Camera, SpectatorGlidesToAStopWithoutKeys) {
    // Components are damped one by one: 0.5 is below 1 and shrinks, 2.0 is not and stays, even
    // within the same vector.
    camera_flight[0] = 0.5f;
    camera_flight[2] = 2.0f;  // a component of 1 or more does not glide
    camera_update(DT);
    // The factor is what remains of the speed after one step; 0.0025 of it would remain after a
    // full second. Written as a power of the time, the glide is the same at any frame rate.
    float keep = std::pow(0.0025f, DT);
    EXPECT_NEAR(keep, 0.905f, 0.001f);
    EXPECT_FLOAT_EQ(camera_flight[0], 0.5f * keep);
    EXPECT_FLOAT_EQ(camera_flight[2], 2.0f);
    // The flight is a distance for each update and not for each second: it is damped first and
    // then added whole, here about 0.45.
    EXPECT_FLOAT_EQ(camera_x, 100.5f + 0.5f * keep);
    EXPECT_FLOAT_EQ(camera_velocity[0], camera_flight[0]);
}

TEST_F(Camera, SpectatorKeysFlyAtTheCameraSpeed) {
    // Looking along +z with y up, left is +x, which gives the signs in the sideways rows.
    struct Case {
        const char* name;
        int action;
        float direction[3];
    } cases[] = {
        {"forward", ACTION_MOVE_FORWARD, {0, 0, 1}},
        {"backward", ACTION_MOVE_BACKWARD, {0, 0, -1}},
        {"left", ACTION_MOVE_LEFT, {1, 0, 0}},
        {"right", ACTION_MOVE_RIGHT, {-1, 0, 0}},
        {"up", ACTION_JUMP, {0, 1, 0}},
        {"down", ACTION_CROUCH, {0, -1, 0}},
    };
    // A key gives a flight of camera_speed * DT, which the same update then damps. At a speed of
    // 32 that is about 0.53, damped to 0.48.
    float step = camera_speed * DT * std::pow(0.0025f, DT);
    for (const Case& c : cases) {
        win_key_set(c.action, 1);
        // Only the position is put back between the rows; camera_flight still holds the last row's
        // movement. That backward after forward gives a full step back shows that a pressed key
        // replaces the old flight instead of adding to it.
        set_camera(100.5f, 30.5f, 100.5f);
        camera_update(DT);
        win_key_set(c.action, 0);
        EXPECT_NEAR(camera_x - 100.5f, c.direction[0] * step, 1e-3f) << c.name;
        EXPECT_NEAR(camera_y - 30.5f, c.direction[1] * step, 1e-3f) << c.name;
        EXPECT_NEAR(camera_z - 100.5f, c.direction[2] * step, 1e-3f) << c.name;
    }
}

TEST_F(Camera, SpectatorStopsOnTheBlockedAxisOnlyAndStaysInTheMap) {
    // A blocked axis has its flight set to zero while the other two keep theirs, so the camera
    // slides along walls instead of sticking to them. The map's sides and bottom block in the same
    // way; its top does not.
    struct Case {
        const char* name;
        float start[3], flight[3];
        float expected_flight[3];
    } cases[] = {
        // A wall at x = 103 (cells 103, y 25..35, z 90..110).
        {"into the wall, sliding along z and y",
         {102.5f, 30.5f, 100.5f},
         {0.5f, 0.2f, 0.3f},
         {0, 0.2f, 0.3f}},
        {"beside the wall", {101.5f, 30.5f, 100.5f}, {0.5f, 0.2f, 0.3f}, {0.5f, 0.2f, 0.3f}},
        {"below the bottom, through a hole", {200.5f, 0.3f, 200.5f}, {0.1f, -0.5f, 0.1f}, {0.1f, 0, 0.1f}},
        {"past x = 0", {0.3f, 80, 200}, {-0.5f, 0, 0.1f}, {0, 0, 0.1f}},
        {"past z = 512", {200, 80, 511.8f}, {0.1f, 0, 0.5f}, {0.1f, 0, 0}},
        {"no ceiling", {200, 500, 200}, {0, 0.9f, 0}, {0, 0.9f, 0}},
    };
    fill(103, 25, 90, 103, 35, 110);
    // Opens a hole in the lowest layer around (200.5, 200.5). Without it the third row would stop
    // on solid ground and would not reach the map's lower limit: 0.3 - 0.5 = -0.2.
    clear(198, 0, 198, 203, 0, 203);
    for (const Case& c : cases) {
        set_camera(c.start[0], c.start[1], c.start[2]);
        for (int k = 0; k < 3; k++)
            camera_flight[k] = c.flight[k];
        camera_speed = 0;  // no keys, so only the glide and the collision act
        // The flight moves the camera by its full length whatever the time step, so even this tiny
        // step runs into the walls. It also keeps the damping factor within 0.00001 of 1, so the
        // unblocked components can be compared with their starting values.
        camera_update(1e-6f);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(camera_flight[k], c.expected_flight[k], 1e-4f) << c.name << " axis " << k;
    }
    // The speed is a global that TearDown does not restore, and the key flight test needs it.
    camera_speed = 32;
}

TEST_F(Camera, SpectatorFollowingLooksThroughThePlayersEyes) {
    // The local player is a spectator here, and the followed player belongs to TEAM_2. Being
    // connected does not make slot 0 a target, since the search must end at slot 6.
    players[0].team = TEAM_SPECTATOR;
    players[0].connected = 1;
    Player* p = spawn(6, 50.5f, 10, 60.5f);
    p->team = TEAM_2;
    p->input_keys = INPUT_CROUCH;
    p->velocity[0] = 0.25f;
    camera_follow = 1;
    camera_follow_id = 1;  // not watchable: the search moves on to slot 6
    camera_update(DT);
    EXPECT_EQ(camera_follow_id, 6);
    EXPECT_FLOAT_EQ(camera_x, 50.5f);
    // The player stands at y 10 and crouches, which puts the eye 1.05 above that position.
    EXPECT_FLOAT_EQ(camera_y, 11.05f);
    EXPECT_FLOAT_EQ(camera_z, 60.5f);
    // In this mode the camera has no movement of its own, so it reports the velocity of the player
    // it follows.
    EXPECT_FLOAT_EQ(camera_velocity[0], 0.25f);
    // The view follows the player's smoothed look direction (+x).
    const float ahead[3] = {60.5f, 11.05f, 60.5f};
    float eye[3];
    view_point(ahead, eye);
    EXPECT_NEAR(eye[2], -10, 1e-4f);
}

TEST_F(Camera, FindTargetGivesUpAfter512Tries) {
    // Slot 0 is the local player and the last resort of the search. With it disconnected as well
    // there is no valid slot, and without a limit on the tries the search would never end.
    players[0].team = TEAM_1;
    players[0].connected = 0;  // nobody, not even the local player, may be watched
    camera_follow_id = 10;
    camera_find_target();
    EXPECT_EQ(camera_follow_id, 10);  // 512 steps are two full turns
    // Now one slot qualifies, and the search gets from 10 round to 0 within a single turn.
    players[0].connected = 1;
    camera_find_target();
    EXPECT_EQ(camera_follow_id, 0);
}

TEST_F(Camera, OrbitMovesInFrontOfAWallAtOnceAndOutAgainSlowly) {
    // Player 0 at (100.5, 30, 100.5); looking along +z the orbit sits on the -z side.
    players[0].team = TEAM_1;
    Player* p = spawn(0, 100.5f, 30, 100.5f);
    p->team = TEAM_1;
    camera_mode = CAMERA_THIRD_PERSON;
    // The orbit starts at its full distance, well behind the wall, so the update must pull the
    // camera in by several units in one go.
    camera_distance = 5;
    fill(95, 25, 98, 105, 35, 98);  // a wall 1.5 behind (its near face at z = 99)
    camera_update(DT);
    EXPECT_GT(camera_distance, 0.7f);
    // The wall is 1.5 away, and the camera keeps some room in front of it instead of touching its
    // face.
    EXPECT_LT(camera_distance, 1.5f - 0.2f);
    EXPECT_FLOAT_EQ(camera_z, 100.5f - camera_distance);
    EXPECT_FLOAT_EQ(camera_x, 100.5f);

    clear(95, 25, 98, 105, 35, 98);
    float before = camera_distance;
    camera_update(DT);
    // With the wall gone the distance grows by 8 units a second, about 0.13 for each step, so the
    // view does not jump outwards.
    EXPECT_FLOAT_EQ(camera_distance, before + 8 * DT);
    // From 0.7 or more, the remaining 4.3 or less take about 33 steps; 120 are ample, and the
    // check after them shows that the growth stops at 5.
    for (int i = 0; i < 120; i++)
        camera_update(DT);
    EXPECT_FLOAT_EQ(camera_distance, 5);
}

TEST_F(Camera, OrbitStartingInsideABlockGoesInFrontOfThePlayer) {
    players[0].team = TEAM_1;
    Player* p = spawn(0, 100.5f, 30, 100.52f);
    p->team = TEAM_1;
    camera_mode = CAMERA_THIRD_PERSON;
    fill(100, 30, 100, 100, 30, 100);  // the player's own cell is solid
    // Starts the orbit at the player's own position, inside the solid cell, where there is no free
    // place behind to pull back to.
    camera_distance = 0;
    camera_update(DT);
    // The probe box leaves the cell (its far face at z = 101) from k = 0.7 on: -(0.7 - 0.1).
    EXPECT_NEAR(camera_distance, -0.6f, 1e-4f);
    // A negative distance lies on the side the player looks towards: 100.52 + 0.6 = 101.12, just
    // outside the cell that ends at 101.
    EXPECT_GT(camera_z, 100.52f);
}

TEST_F(Camera, DeathCameraFliesFromTheKillerBouncesAndSettlesIntoTheOrbit) {
    // The floor fills the cells at y 1, so its upper face is at 2; the camera starts 2 units above
    // it.
    fill(80, 1, 80, 120, 1, 120);
    set_camera(100.5f, 4, 100.5f);
    camera_death_start(0, 96.5f, 4, 100.5f);  // killed from -x
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    EXPECT_EQ(camera_follow_id, 0);
    // The camera flies away from the killer at 3 units a second. The killer is at the same height,
    // so there is no vertical part at the start.
    EXPECT_FLOAT_EQ(camera_death_velocity[0], 3);
    EXPECT_FLOAT_EQ(camera_death_velocity[1], 0);

    camera_update(DT);  // free fall: gravity applies twice
    EXPECT_FLOAT_EQ(camera_death_velocity[1], -64 * DT);
    EXPECT_FLOAT_EQ(camera_x, 100.5f + 3 * DT);

    int bounces = 0;
    // The mode leaves CAMERA_DEATH when the flight has settled. The count of 2000 only keeps a
    // flight that never settles from hanging the test.
    for (int i = 0; i < 2000 && camera_mode == CAMERA_DEATH; i++) {
        float vy = camera_death_velocity[1];
        float vx = camera_death_velocity[0];
        float x = camera_x, y = camera_y;
        camera_update(DT);
        if (camera_x == x && camera_y == y) {  // a touching update does not move
            bounces++;
            // A bounce turns the vertical speed round and halves both parts. As the speed shrinks
            // with each one, the flight is bound to fall below the limit at which it ends.
            EXPECT_FLOAT_EQ(camera_death_velocity[1], -0.5f * vy);
            EXPECT_FLOAT_EQ(camera_death_velocity[0], 0.5f * vx);
        }
    }
    EXPECT_GT(bounces, 3);
    EXPECT_EQ(camera_mode, CAMERA_THIRD_PERSON);
    EXPECT_LT(std::sqrt(camera_death_velocity[0] * camera_death_velocity[0] +
                        camera_death_velocity[1] * camera_death_velocity[1]),
              0.05f);
    // camera_y is the middle of the camera's box, so half its size is taken off to get the lower
    // face, which should lie on the floor at 2.
    EXPECT_NEAR(camera_y - camera_size / 2, 2.0f, 0.05f);  // resting on the floor
}

TEST_F(Camera, DeathAtTheKillersPointDoesNotFly) {
    camera_death_start(0, camera_x, camera_y, camera_z);
    // The killer and the camera share one point, so there is no direction to fly in. Dividing by
    // that zero length would give NaN, which would then spread into the camera position; zero is
    // required instead.
    for (float v : camera_death_velocity)
        EXPECT_EQ(v, 0);
}

// Adds a floor and a local player in slot 0 to the camera's start state. The body is spawned above
// the floor, whose face is at y 2, and settled before a test reads its height. The slot is taken
// as the local player, so camera_update fills its input fields from the keys and mouse buttons.
class FirstPerson : public Camera {
  protected:
    void SetUp() override {
        Camera::SetUp();
        fill(0, 1, 0, 31, 1, 31);
        camera_mode = CAMERA_FPS;
        p = spawn(0, 10.5f, 3.5f, 10.5f);
        settle(p, 0);
        p->held_item = TOOL_SPADE;
        // Every tool stocked, so that no tool runs out and changes by itself.
        local_player_grenades = 3;
        local_player_blocks = 50;
        local_player_ammo = 10;
        local_player_ammo_reserved = 50;
    }
    Player* p = nullptr;
};

TEST_F(FirstPerson, BoundKeysBecomeInputBitsAndTheCameraSitsAtTheEye) {
    struct Case {
        int action;
        uint8_t bit;
    } cases[] = {
        {ACTION_MOVE_FORWARD, INPUT_FORWARD}, {ACTION_MOVE_BACKWARD, INPUT_BACKWARD},
        {ACTION_MOVE_LEFT, INPUT_LEFT},       {ACTION_MOVE_RIGHT, INPUT_RIGHT},
        {ACTION_SPRINT, INPUT_SPRINT},        {ACTION_JUMP, INPUT_JUMP},
        {ACTION_SNEAK, INPUT_SNEAK},
    };
    for (const Case& c : cases) {
        win_key_set(c.action, 1);
        camera_update(DT);
        win_key_set(c.action, 0);
        // The whole byte is compared, so a key that also set another bit, or a bit left from the
        // key before, would fail.
        EXPECT_EQ(p->input_keys, c.bit) << "action " << c.action;
    }
    // The player is marked dead and gone to show that an update in first person mode sets both
    // flags again. The jump is cleared because the jump row above has requested one.
    p->alive = p->connected = 0;
    p->jump = 0;
    camera_update(DT);
    EXPECT_EQ(p->input_keys, 0);
    EXPECT_TRUE(p->alive && p->connected);
    EXPECT_FLOAT_EQ(camera_x, p->eye[0]);
    // The view sits 1.1 above the eye position that the physics keeps for the player.
    EXPECT_FLOAT_EQ(camera_y, p->eye[1] + 1.1f);
    EXPECT_FLOAT_EQ(camera_z, p->eye[2]);
}

TEST_F(FirstPerson, JumpIsRequestedOnlyOnTheGround) {
    win_key_set(ACTION_JUMP, 1);
    // The key stays down throughout, so the only difference between the two updates is whether the
    // player is on the ground.
    p->airborne = 1;
    camera_update(DT);
    EXPECT_FALSE(p->jump);
    p->airborne = 0;
    camera_update(DT);
    EXPECT_TRUE(p->jump);
}

TEST_F(FirstPerson, CrouchLowersTheBodyOnTheGroundAndStandsUpWhenReleased) {
    float standing = p->pos[1];
    win_key_set(ACTION_CROUCH, 1);
    camera_update(DT);
    EXPECT_EQ(p->input_keys & INPUT_CROUCH, INPUT_CROUCH);
    // Crouching shortens the body from below, so on the ground the position has to drop by 0.9 at
    // once to keep the feet on the floor.
    EXPECT_FLOAT_EQ(p->pos[1], standing - 0.9f);
    camera_update(DT);  // held: no second drop
    EXPECT_FLOAT_EQ(p->pos[1], standing - 0.9f);
    // If the position and the height of the crouched body did not match, these steps would make it
    // fall or push it back up.
    for (int i = 0; i < 10; i++)
        player_move(p, DT, 0);
    EXPECT_FALSE(p->airborne);
    EXPECT_NEAR(p->pos[1], standing - 0.9f, 0.01f);  // the crouched body rests on the floor

    // Released under a low ceiling: stays crouched.
    fill(8, 4, 8, 12, 4, 12);
    win_key_set(ACTION_CROUCH, 0);
    camera_update(DT);
    EXPECT_EQ(p->input_keys & INPUT_CROUCH, INPUT_CROUCH);
    // With room again it stands up.
    clear(8, 4, 8, 12, 4, 12);
    camera_update(DT);
    EXPECT_EQ(p->input_keys & INPUT_CROUCH, 0);
    // Standing up gives back the same 0.9, so crouching and rising again leaves the player at the
    // old height.
    EXPECT_NEAR(p->pos[1], standing, 0.01f);

    // Crouching in the air pulls the legs up without moving the body.
    p->airborne = 1;
    float in_air = p->pos[1];
    win_key_set(ACTION_CROUCH, 1);
    camera_update(DT);
    EXPECT_EQ(p->input_keys & INPUT_CROUCH, INPUT_CROUCH);
    EXPECT_EQ(p->pos[1], in_air);
}

TEST_F(FirstPerson, ModelTurnsTowardsTheViewAtAFrameRateIndependentRate) {
    // Looking along +z while the model faces +x.
    camera_update(DT);
    // One step covers 30 percent of the way: 0.7 of the old direction (1, 0, 0) plus 0.3 of the
    // new one (0, 0, 1).
    EXPECT_NEAR(p->orientation_smooth[0], 0.7f, 1e-5f);
    EXPECT_NEAR(p->orientation_smooth[2], 0.3f, 1e-5f);
    // The smoothed vector is shorter than 1, about 0.76, so orientation is its normalised copy.
    // The ratio of its parts must still be 0.7 to 0.3.
    float length = std::hypot(p->orientation[0], p->orientation[2]);
    EXPECT_NEAR(length, 1, 1e-5f);
    EXPECT_NEAR(p->orientation[0] / p->orientation[2], 0.7f / 0.3f, 1e-4f);

    // Two half steps turn as far as one whole step.
    Player* q = spawn(5, 20.5f, 3.5f, 10.5f);
    // camera_update works on the local player, so this makes it turn q, whose direction has not
    // been smoothed yet.
    local_player_id = 5;
    camera_update(DT / 2);
    camera_update(DT / 2);
    // Each half step must keep the square root of 0.7, about 0.837, so that two of them keep 0.7.
    // Taking 15 percent twice would keep 0.85 * 0.85 = 0.7225 and fail here.
    EXPECT_NEAR(q->orientation_smooth[0], 0.7f, 1e-5f);
    EXPECT_NEAR(q->orientation_smooth[2], 0.3f, 1e-5f);
    local_player_id = 0;
}

TEST_F(FirstPerson, SprintLowersTheToolAndItsReleaseRaisesItAgain) {
    win_key_set(ACTION_SPRINT, 1);
    // A time far in the past, so that equality with the clock below can only come from this
    // update.
    p->item_disabled = -10;
    p->items_show = 0;
    camera_update(DT);
    EXPECT_EQ(p->item_disabled, win_clock());
    EXPECT_FALSE(p->items_show);
    // The second update has to notice that sprint was down in the one before: raising the tool
    // happens on the change, not whenever the key is up.
    win_key_set(ACTION_SPRINT, 0);
    camera_update(DT);
    EXPECT_TRUE(p->items_show);
    EXPECT_EQ(p->items_show_start, win_clock());
}

TEST_F(FirstPerson, MouseButtonsBecomeButtonBits) {
    // The fields before and expected are the button bits ahead of and after one update. For the
    // gun without held sights the secondary bit must come through unchanged, whether it is set or
    // not, because another place toggles it; for the other tools it simply follows the button.
    struct Case {
        const char* name;
        uint8_t tool;
        int hold_down_sights, items_show;
        bool primary, secondary;
        uint8_t before, expected;
    } cases[] = {
        {"primary", TOOL_SPADE, 0, 0, true, false, 0, WEAPON_INPUT_PRIMARY},
        {"secondary with a block", TOOL_BLOCK, 0, 0, false, true, 0, WEAPON_INPUT_SECONDARY},
        {"released", TOOL_BLOCK, 0, 0, false, false, WEAPON_INPUT_SECONDARY, 0},
        // The gun's aim bit toggles on the in-game screen unless the sights are held down.
        {"gun keeps a toggled aim", TOOL_GUN, 0, 0, false, false, WEAPON_INPUT_SECONDARY,
         WEAPON_INPUT_SECONDARY},
        {"gun ignores the held button", TOOL_GUN, 0, 0, false, true, 0, 0},
        {"held sights follow the button", TOOL_GUN, 1, 0, false, true, 0, WEAPON_INPUT_SECONDARY},
        {"held sights released", TOOL_GUN, 1, 0, false, false, WEAPON_INPUT_SECONDARY, 0},
        {"held sights while the tool is in use", TOOL_GUN, 1, 1, false, false, WEAPON_INPUT_SECONDARY,
         WEAPON_INPUT_SECONDARY},
    };
    for (const Case& c : cases) {
        p->held_item = c.tool;
        settings.hold_down_sights = c.hold_down_sights;
        p->items_show = c.items_show;
        // The start time is now, so in the row with items_show set the tool has only just begun to
        // come up. There the aim bit is left as it was, though the button is not pressed.
        p->items_show_start = win_clock();
        p->item_disabled = -10;
        button_primary = c.primary;
        button_secondary = c.secondary;
        p->input_buttons = c.before;
        camera_update(DT);
        EXPECT_EQ(p->input_buttons, c.expected) << c.name;
    }
    // The buttons are globals that the mouse handler normally sets, so a value left here would
    // press them in the next test.
    button_primary = button_secondary = false;
}

TEST_F(FirstPerson, AToolThatRunsOutGivesWayToTheNext) {
    constexpr uint8_t KEPT = 0xff;  // the previous tool as the test left it
    // Each empty tool hands over to the next in the order grenade, gun, block, spade, and one
    // update goes down the chain as far as needed. With nothing left, a grenade passes through gun
    // and block to the spade, and the previous tool is then the block, the last one left, not the
    // grenade. A gun counts as empty only when both magazine and reserve are.
    struct Case {
        const char* name;
        uint8_t tool;
        int grenades, ammo, reserve, blocks;
        uint8_t expected, previous;
    } cases[] = {
        {"no grenades: the gun", TOOL_GRENADE, 0, 10, 50, 50, TOOL_GUN, TOOL_GRENADE},
        {"a grenade left", TOOL_GRENADE, 1, 0, 0, 0, TOOL_GRENADE, KEPT},
        {"an empty magazine with a reserve", TOOL_GUN, 3, 0, 5, 50, TOOL_GUN, KEPT},
        {"a loaded magazine without a reserve", TOOL_GUN, 3, 1, 0, 50, TOOL_GUN, KEPT},
        {"no cartridges: the block", TOOL_GUN, 3, 0, 0, 50, TOOL_BLOCK, TOOL_GUN},
        {"no cartridges and no blocks: the spade", TOOL_GUN, 3, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {"nothing left at all: the spade", TOOL_GRENADE, 0, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {"no blocks: the spade", TOOL_BLOCK, 0, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {"blocks left, the rest empty", TOOL_BLOCK, 0, 0, 0, 1, TOOL_BLOCK, KEPT},
        {"the spade never runs out", TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE, KEPT},
    };
    for (const Case& c : cases) {
        p->held_item = c.tool;
        local_player_grenades = (uint8_t)c.grenades;
        local_player_ammo = (uint8_t)c.ammo;
        local_player_ammo_reserved = (uint8_t)c.reserve;
        local_player_blocks = (uint8_t)c.blocks;
        local_player_previous_tool = KEPT;
        // Old times and a hidden tool make the last two checks meaningful: a change must set both
        // times to the present and show the tool, and no change must leave them as they are.
        p->item_disabled = p->items_show_start = -10;
        p->items_show = 0;
        camera_update(DT);
        EXPECT_EQ(p->held_item, c.expected) << c.name;
        EXPECT_EQ(local_player_previous_tool, c.previous) << c.name;
        bool changed = c.expected != c.tool;
        EXPECT_EQ(p->item_disabled == win_clock() && p->items_show_start == win_clock(), changed) << c.name;
        EXPECT_EQ((bool)p->items_show, changed) << c.name;
    }
}

// A press and its release delivered in one poll of events (a click or tap shorter than one frame)
// still reach the frame that follows, as the mouse buttons and held keys of the real handlers.
TEST_F(FirstPerson, ClicksAndTapsShorterThanAFrameStillCount) {
    TestDir dir;  // the key handler needs the binding table, read from a config.ini
    dir.write(CONFIG_FILE, "[client]\n");
    // Reading the configuration also fills the settings, so the values the fixture chose are put
    // back afterwards.
    Settings kept = settings;
    config_reload();
    settings = kept;
    HudScreen* previous = current_screen;
    current_screen = &screen_ingame;
    // With held sights the gun's aim follows the button. Otherwise a right click would toggle the
    // bit, and the check that it is gone a frame later would not fit that row.
    settings.hold_down_sights = 1;
    struct Case {
        const char* name;
        uint8_t tool;
        int button;   // a mouse button, or -1 for the key
        int action;   // the key action tapped
        uint8_t bit;  // what the frame after the poll must see
        bool keys;    // the bit is an input key, not a button
    } cases[] = {
        {"left click with the gun", TOOL_GUN, WIN_BUTTON_LEFT, 0, WEAPON_INPUT_PRIMARY, false},
        {"left click with the spade", TOOL_SPADE, WIN_BUTTON_LEFT, 0, WEAPON_INPUT_PRIMARY, false},
        {"right click with the spade", TOOL_SPADE, WIN_BUTTON_RIGHT, 0, WEAPON_INPUT_SECONDARY, false},
        {"right click on held sights", TOOL_GUN, WIN_BUTTON_RIGHT, 0, WEAPON_INPUT_SECONDARY, false},
        {"jump tapped", TOOL_SPADE, -1, ACTION_JUMP, INPUT_JUMP, true},
        {"forward tapped", TOOL_SPADE, -1, ACTION_MOVE_FORWARD, INPUT_FORWARD, true},
    };
    for (const Case& c : cases) {
        p->held_item = c.tool;
        p->items_show = 0;
        p->item_disabled = p->items_show_start = -10;
        p->input_buttons = 0;
        p->jump = 0;
        // The poll: press and release back to back.
        if (c.button >= 0) {
            handle_mouse_button(c.button, WIN_PRESS, 0);
            handle_mouse_button(c.button, WIN_RELEASE, 0);
        } else {
            keys(nullptr, c.action, 0, WIN_PRESS, 0);
            keys(nullptr, c.action, 0, WIN_RELEASE, 0);
        }
        // The frame: every slice of it sees the press.
        for (int slice = 0; slice < 2; slice++) {
            // The release has already been handled, so the press must be remembered until the
            // frame is declared done. Two updates are run because one frame may hold several, and
            // the first must not use the press up.
            camera_update(DT);
            uint8_t seen = c.keys ? p->input_keys : p->input_buttons;
            EXPECT_EQ(seen & c.bit, c.bit) << c.name << ", slice " << slice;
        }
        if (c.action == ACTION_JUMP) {
            EXPECT_TRUE(p->jump) << c.name;
        }
        // The next poll brings nothing new: the click is over.
        hud_buttons_frame_done();
        win_key_presses_done();
        // The request is cleared by hand, so the last check sees only whether the next update asks
        // for another jump.
        p->jump = 0;
        camera_update(DT);
        uint8_t seen = c.keys ? p->input_keys : p->input_buttons;
        EXPECT_EQ(seen & c.bit, 0) << c.name << ", the frame after";
        EXPECT_FALSE(p->jump) << c.name;
    }
    current_screen = previous;
}

TEST_F(FirstPerson, TypingAChatLineBlocksTheGameInput) {
    win_key_set(ACTION_MOVE_FORWARD, 1);
    win_key_set(ACTION_JUMP, 1);
    button_primary = true;
    p->input_keys = INPUT_CROUCH;  // crouched before the chat line opened
    p->input_buttons = WEAPON_INPUT_PRIMARY;
    chat_input_mode = CHAT_INPUT_GLOBAL;
    // Forward, jump and the primary button are all down, yet none may reach the player while the
    // chat line is open. The button bit that was set before is cleared, as the gun would otherwise
    // go on firing.
    camera_update(DT);
    EXPECT_EQ(p->input_keys, INPUT_CROUCH);  // the lowered body stays crouched
    EXPECT_EQ(p->input_buttons, 0);
    EXPECT_FALSE(p->jump);

    // A spectator does not fly off while the keys type text either.
    camera_mode = CAMERA_SPECTATOR;
    set_camera(100.5f, 30.5f, 100.5f);
    // A leftover flight would go on gliding and move the camera without any key, so it is cleared
    // to leave the held keys as the only possible cause.
    camera_flight[0] = camera_flight[1] = camera_flight[2] = 0;
    camera_update(DT);
    EXPECT_EQ(camera_x, 100.5f);
    EXPECT_EQ(camera_z, 100.5f);

    chat_input_mode = CHAT_INPUT_NONE;
    button_primary = false;
}

TEST_F(FirstPerson, WalkingThroughTheCameraAndThePhysics) {
    // The frame loop's order: physics steps, then the camera samples the keys for the next ones.
    camera_rot_x = 1.5707964f;  // +x
    win_key_set(ACTION_MOVE_FORWARD, 1);
    float start = p->pos[0];
    // The loop covers about a second of walking, which stays on the 32 cell floor from the start
    // at 10.5. The camera comes last, so the keys it samples take effect in the physics of the
    // next round and its position matches the eye the physics has just moved.
    for (int i = 0; i < 60; i++) {
        player_update(DT, 1);
        player_update(DT, 0);
        camera_update(DT);
    }
    EXPECT_GT(p->pos[0], start + 4);
    // A heading of exactly +x must not drift sideways, so z stays at its starting value.
    EXPECT_NEAR(p->pos[2], 10.5f, 0.05f);
    EXPECT_FLOAT_EQ(camera_x, p->eye[0]);
    EXPECT_NEAR(camera_velocity[0], p->velocity[0], 1e-6f);
}

}  // namespace
