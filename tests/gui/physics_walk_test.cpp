// The local player walking offline in a generated map, driven by the bound keys: the real
// window, key router and binding table, xdotool key presses, the frame loop's clocks, the
// player physics and the first-person camera. A small course is built into the map: a platform
// with a one-block step and a pit. Screenshots go to $CRAGFIRE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "camera.h"
#include "client_fixture.h"
#include "file.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "mapgen.h"
#include "player.h"
#include "tesselator.h"
#include "window.h"

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
constexpr float HALF_PI = 1.5707964f;
// The course, in cells: a platform at y = 30 from x = 240 to 300 along z = 250..262, a one-block
// step from x = 262 on, and a pit from x = 284 to 300 down to a floor at y = 20.
constexpr int PLATFORM_Y = 30, STEP_X = 262, PIT_X = 284, PIT_FLOOR_Y = 20;
constexpr int COURSE_X0 = 240, COURSE_X1 = 300, COURSE_Z0 = 250, COURSE_Z1 = 262;
// Standing on a block at height y puts the player's position 2.25 above the block's top,
// counted one unit low: y + 2.25.
constexpr float STAND_OFFSET = 2.25f;

void fill(int x0, int y0, int z0, int x1, int y1, int z1, int colour) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                map_put(x, y, z, colour);
}

std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class Walk : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The settings and the binding table of the committed config.ini.
        client_fixture::start({WIDTH, HEIGHT, true});
        std::vector<uint8_t> vxl = mapgen_generate(3);
        ASSERT_EQ(file_write_atomic("walk.vxl", vxl.data(), vxl.size()), 1);
        window_id_ = shell_output("xdotool search --onlyvisible --pid " + std::to_string(getpid()) +
                                  " 2>/dev/null | head -n 1");
    }
    static void TearDownTestSuite() { client_fixture::stop(); }
    void TearDown() override {
        for (const char* key : {"w", "space", "Control_L"})
            xdotool(std::string("keyup ") + key);
        run_until([] { return false; }, 0.1f);
    }

    static void xdotool(const std::string& arguments) {
        std::string focus = "xdotool windowfocus --sync " + window_id_ + " >/dev/null 2>&1";
        ASSERT_EQ(system(focus.c_str()), 0) << "window " << window_id_;
        ASSERT_EQ(system(("xdotool " + arguments).c_str()), 0) << arguments;
    }

    // The frame loop's updates and drawing, frame by frame, until `done` or `seconds` of clock
    // time have passed. Returns whether `done` became true.
    static bool run_until(const std::function<bool()>& done, float seconds) {
        float start = win_clock();
        while (win_clock() - start < seconds) {
            float now = win_clock();
            FrameSteps steps = frame_clock_advance(&clock_, now - previous_);
            previous_ = now;
            for (int i = 0; i < steps.fixed_steps; i++)
                player_update(0.016666668f, 1);
            for (int i = 0; i < steps.variable_steps; i++) {
                player_update(steps.slice, 0);
                camera_update(steps.slice);
            }
            frame_render();
            chunk_queue_dirty();  // what the network service does at the end of a frame
            win_present();
            if (done())
                return true;
        }
        return false;
    }

    static Player* local() { return &players[local_player_id]; }

    // Runs frames until the falling local player stands again, then long enough to close the gap
    // a landing leaves under the feet (up to one step's fall). False when it never lands.
    static bool land(float seconds) {
        Player* p = local();
        if (!run_until([p] { return p->airborne; }, 0.5f) && !p->airborne)
            return false;
        bool landed = run_until([p] { return !p->airborne && p->velocity[1] == 0; }, seconds);
        run_until([] { return false; }, 0.5f);
        return landed;
    }

    // Puts the local player at (x, z) above the platform, facing +x, and lets it land.
    static void place(float x, float z) {
        Player* p = local();
        p->pos[0] = p->eye[0] = x;
        p->pos[1] = p->eye[1] = PLATFORM_Y + STAND_OFFSET + 1.5f;
        p->pos[2] = p->eye[2] = z;
        for (float& v : p->velocity)
            v = 0;
        p->airborne = 1;
        camera_rot_x = HALF_PI;
        camera_rot_y = HALF_PI;
        ASSERT_TRUE(land(5)) << "never landed";
    }

    static void save(const std::string& name) {
        glReadBuffer(GL_BACK);
        if (const char* out = getenv("CRAGFIRE_SCREENSHOT_DIR"))
            screenshot_write((std::string(out) + "/" + name + ".png").c_str(), WIDTH, HEIGHT);
    }

    static void expect_camera_at_eye() {
        const Player* p = local();
        EXPECT_FLOAT_EQ(camera_x, p->eye[0]);
        EXPECT_FLOAT_EQ(camera_y, p->eye[1] + player_eye_height(p));
        EXPECT_FLOAT_EQ(camera_z, p->eye[2]);
    }

    static inline FrameClock clock_;
    static inline float previous_ = 0;
    static inline std::string window_id_;
};

TEST_F(Walk, MapFileOpensOfflineInFirstPerson) {
    ASSERT_FALSE(window_id_.empty()) << "no window found with xdotool";
    server_join("walk.vxl", nullptr);
    EXPECT_EQ(current_screen, &screen_ingame);
    EXPECT_EQ(camera_mode, CAMERA_FPS);
    const Player* p = local();
    EXPECT_FLOAT_EQ(p->pos[0], 256);
    EXPECT_FLOAT_EQ(p->pos[1], 63);
    EXPECT_FLOAT_EQ(p->pos[2], 256);

    // The course: an empty box over the platform, the step and the pit.
    fill(COURSE_X0, PIT_FLOOR_Y, COURSE_Z0, COURSE_X1, 63, COURSE_Z1, MAP_AIR);
    fill(COURSE_X0, PLATFORM_Y, COURSE_Z0, PIT_X - 1, PLATFORM_Y, COURSE_Z1, 0x307050);
    fill(STEP_X, PLATFORM_Y + 1, COURSE_Z0, PIT_X - 1, PLATFORM_Y + 1, COURSE_Z1, 0x505090);
    fill(PIT_X, PIT_FLOOR_Y, COURSE_Z0, COURSE_X1, PIT_FLOOR_Y, COURSE_Z1, 0x404040);

    // From the spawn point above the course the player falls onto the platform.
    EXPECT_TRUE(land(5));
    EXPECT_TRUE(p->connected && p->alive);
    EXPECT_NEAR(p->pos[1], PLATFORM_Y + STAND_OFFSET, 0.02f);
    expect_camera_at_eye();
    save("walk_first_person");
}

TEST_F(Walk, ForwardKeyWalksAndTheCameraFollows) {
    place(244.5f, 256.5f);
    Player* p = local();
    float start = p->pos[0];
    xdotool("keydown w");
    EXPECT_TRUE(run_until([&] { return p->pos[0] > start + 4; }, 3)) << "walked to x " << p->pos[0];
    EXPECT_NE(p->input_keys & INPUT_FORWARD, 0);
    xdotool("keyup w");
    EXPECT_TRUE(run_until([&] { return p->input_keys == 0 && std::fabs(p->velocity[0]) < 0.001f; }, 3));
    EXPECT_NEAR(p->pos[2], 256.5f, 0.1f);  // straight ahead
    EXPECT_NEAR(p->pos[1], PLATFORM_Y + STAND_OFFSET, 0.02f);
    expect_camera_at_eye();
}

TEST_F(Walk, JumpKeyLiftsThePlayerAndItLandsAgain) {
    place(248.5f, 256.5f);
    Player* p = local();
    float ground = p->pos[1];
    float peak = ground;
    xdotool("keydown space");
    EXPECT_TRUE(run_until([&] { return p->airborne; }, 2));
    xdotool("keyup space");  // held on the ground, the key would jump again
    EXPECT_TRUE(run_until(
        [&] {
            peak = std::max(peak, p->pos[1]);
            return peak > ground + 1;
        },
        3));
    EXPECT_TRUE(land(3));
    EXPECT_NEAR(p->pos[1], ground, 0.02f);
}

TEST_F(Walk, WalkingUpAOneBlockStepClimbsIt) {
    place(STEP_X - 4.5f, 256.5f);
    Player* p = local();
    float ground = p->pos[1];
    xdotool("keydown w");
    EXPECT_TRUE(run_until([&] { return p->pos[0] > STEP_X + 1; }, 4)) << "stuck at x " << p->pos[0];
    xdotool("keyup w");
    run_until([] { return false; }, 0.5f);
    EXPECT_FALSE(p->airborne);
    EXPECT_NEAR(p->pos[1], ground + 1, 0.02f);
    expect_camera_at_eye();
    save("walk_after_step");
}

TEST_F(Walk, CrouchKeyLowersTheBodyAndReleasingStandsUp) {
    place(250.5f, 256.5f);
    Player* p = local();
    float standing = p->pos[1];
    xdotool("keydown Control_L");
    EXPECT_TRUE(run_until([&] { return (p->input_keys & INPUT_CROUCH) != 0; }, 2));
    run_until([] { return false; }, 0.3f);
    EXPECT_NEAR(p->pos[1], standing - 0.9f, 0.02f);
    EXPECT_FLOAT_EQ(camera_y, p->eye[1] + 1.05f);
    xdotool("keyup Control_L");
    EXPECT_TRUE(run_until([&] { return (p->input_keys & INPUT_CROUCH) == 0; }, 2));
    run_until([] { return false; }, 0.3f);
    EXPECT_NEAR(p->pos[1], standing, 0.02f);
}

TEST_F(Walk, WalkingOffTheEdgeFallsIntoThePit) {
    place(PIT_X - 3.5f, 256.5f);  // on the step, before the pit
    Player* p = local();
    xdotool("keydown w");
    EXPECT_TRUE(run_until([&] { return p->airborne && p->pos[0] > PIT_X; }, 4)) << "at x " << p->pos[0];
    xdotool("keyup w");
    EXPECT_TRUE(land(4));
    EXPECT_NEAR(p->pos[1], PIT_FLOOR_Y + STAND_OFFSET, 0.02f);
    expect_camera_at_eye();
}

}  // namespace

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
