// The in-game HUD drawn in the client's own window, started as the program starts, from game
// state set by hand: what the death camera hides, the health colour as drawn, the hidden HUD and
// the loading screen, and whose names the crosshair shows.
#include <gtest/gtest.h>

#include <string>

#include "camera.h"
#include "client_fixture.h"
#include "config.h"
#include "game.h"
#include "gl_context.h"
#include "hud.h"
#include "main.h"
#include "map_download.h"
#include "network.h"
#include "player.h"
#include "window.h"

namespace {

constexpr int S = GlContext::SIZE;

struct Rect {
    int x, y, w, h;  // y from the bottom
};

class HudDraw : public ::testing::Test {
  protected:
    // The window cannot be smaller than 320 x 240: the HUD is drawn into its S x S corner.
    static void SetUpTestSuite() { client_fixture::start({WIN_MIN_WIDTH, WIN_MIN_WIDTH}); }
    static void TearDownTestSuite() { client_fixture::stop(); }
    void SetUp() override {
        settings = config_defaults();
        settings.window_width = S;
        settings.window_height = S;
        win_keys_reset();
        players_reset_all();
        local_player_id = 0;
        Player* p = &players[0];
        p->connected = p->alive = 1;
        p->team = TEAM_1;
        p->held_item = TOOL_SPADE;
        p->orientation[0] = 1;
        local_player_health = 100;
        local_player_last_damage_time = -10;
        local_player_respawn_time = 0;
        local_player_death_time = -100;
        map_download.downloading = false;
        selection_mode = SELECTION_NONE;
        chat_input_mode = CHAT_INPUT_NONE;
        exit_prompt = false;
        camera_mode = CAMERA_FPS;
        camera_follow = 0;
        camera_follow_id = 0;
        camera_x = camera_z = 256;
        camera_target_part = -1;
        memset(chat_timer, 0, sizeof chat_timer);
        chat_popup_duration = 0;
    }
    // One HUD frame over black, at the window's scale or at `scale`.
    void draw(float scale = 0) {
        glViewport(0, 0, S, S);
        GlContext::begin_2d();
        hud_ingame_render(nullptr, scale ? scale : S / 800.0f, scale ? scale : S / 600.0f);
        pixels_ = GlContext::read();
    }
    // Pixels of the rectangle within 40 of the colour on every channel.
    int count(Rect r, int red, int green, int blue) const {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) {
                const uint8_t* p = GlContext::at(pixels_, x, y);
                n += abs(p[0] - red) <= 40 && abs(p[1] - green) <= 40 && abs(p[2] - blue) <= 40;
            }
        return n;
    }
    int lit() const { return S * S - count({0, 0, S, S}, 0, 0, 0); }

    std::vector<uint8_t> pixels_;
};

// The bottom band where the countdown (centred) and the health (left of the middle) stand.
const Rect BOTTOM = {0, 0, S, 24};
const Rect HEALTH = {50, 0, 78, 24};
// The tool count at the bottom right: the spade's block count in yellow.
const Rect TOOLS = {150, 0, 106, 24};

TEST_F(HudDraw, TheFallingDeathCameraShowsNoCountdownHealthOrCrosshairTheOrbitShowsTheCountdown) {
    players[0].alive = 0;
    local_player_death_time = win_clock();
    local_player_respawn_time = 5;
    countdown_last = 255;
    camera_mode = CAMERA_DEATH;
    draw();
    EXPECT_EQ(count(BOTTOM, 255, 0, 0), 0) << "no countdown and no red health while falling";
    EXPECT_EQ(count({120, 120, 16, 16}, 143, 143, 143), 0) << "no crosshair";
    EXPECT_EQ(countdown_last, 255) << "nothing announced";

    camera_mode = CAMERA_THIRD_PERSON;  // the camera came to rest
    draw();
    EXPECT_GT(count(BOTTOM, 255, 0, 0), 100) << "INSERT COIN";
    EXPECT_EQ(count(HEALTH, 255, 255, 255), 0) << "no health without following anyone";
    EXPECT_EQ(countdown_last, 5);
    EXPECT_GT(count({0, S - 10, S, 10}, 255, 255, 0), 10) << "Click to switch players";
}

TEST_F(HudDraw, HealthOfThirtyIsDrawnRedThirtyOneWhite) {
    const struct {
        int health;
        bool red;
    } cases[] = {{30, true}, {31, false}, {1, true}, {100, false}};
    for (const auto& c : cases) {
        local_player_health = static_cast<uint8_t>(c.health);
        draw();
        int red = count(HEALTH, 255, 0, 0), white = count(HEALTH, 255, 255, 255);
        EXPECT_EQ(red > 20, c.red) << "health " << c.health << ": " << red << " red pixels";
        EXPECT_EQ(white > 20, !c.red) << "health " << c.health << ": " << white << " white pixels";
    }
}

TEST_F(HudDraw, AHiddenHudDrawsNothingAndTheLoadingScreenOnlyItselfAndTheGraph) {
    settings.show_fps = 1;
    local_player_blocks = 50;
    draw();
    EXPECT_GT(count({0, 60, 60, 30}, 255, 255, 255), 20) << "the frame-rate line";
    EXPECT_GT(count(TOOLS, 255, 255, 0), 20) << "the block count";
    win_key_set(ACTION_HIDE_HUD, 1);
    draw();
    EXPECT_EQ(lit(), 0) << "not even the frame-rate line";
    win_key_set(ACTION_HIDE_HUD, 0);

    map_download.downloading = true;
    map_download.size = 1000;
    map_download.received = 500;
    draw();
    const Rect bar = {S / 2 - 93, S / 4 - 9, 186, 8};
    EXPECT_GT(count(bar, 255, 255, 50), 300) << "the received half of the bar";
    EXPECT_GT(count(bar, 68, 68, 68), 300) << "the missing half";
    EXPECT_EQ(count(HEALTH, 255, 255, 255), 0) << "no health while loading";
    EXPECT_EQ(count(TOOLS, 255, 255, 0), 0) << "no tool count while loading";
    EXPECT_GT(count({0, 60, 60, 30}, 255, 255, 255), 20) << "the frame-rate line stays";

    win_key_set(ACTION_NETWORK_STATS, 1);
    // The oldest second, the busiest: its bar is the leftmost and full height, left of the splash.
    NetworkStats kept = network_stats[NETWORK_STATS_SECONDS - 1];
    network_stats[NETWORK_STATS_SECONDS - 1] = {0, 1000, 0};
    draw();
    network_stats[NETWORK_STATS_SECONDS - 1] = kept;
    EXPECT_GT(count({2, 94, 3, 68}, 0, 255, 0), 40) << "the graph is drawn while loading";
    map_download.downloading = false;
}

TEST_F(HudDraw, TheCrosshairNamesTeamMatesForPlayersAndEveryoneForSpectators) {
    Player* target = &players[5];
    target->connected = target->alive = 1;
    snprintf(target->name, sizeof target->name, "Deuce");
    camera_target_player = 5;
    camera_target_part = HIT_HEAD;
    camera_mode = CAMERA_SPECTATOR;       // nothing of the own player in the way
    const Rect name = {60, 36, 136, 18};  // centred, its top at a fifth of the height
    const struct {
        uint8_t local_team, target_team;
        bool shown;
    } cases[] = {{TEAM_1, TEAM_1, true}, {TEAM_1, TEAM_2, false}, {TEAM_SPECTATOR, TEAM_2, true}};
    for (const auto& c : cases) {
        players[0].team = c.local_team;
        target->team = c.target_team;
        draw(1);  // the text at full size
        int coloured = c.target_team == TEAM_1 ? count(name, team_1.red, team_1.green, team_1.blue)
                                               : count(name, team_2.red, team_2.green, team_2.blue);
        EXPECT_EQ(coloured > 10, c.shown) << int(c.local_team) << " looking at " << int(c.target_team);
    }
    camera_target_part = -1;
    draw(1);
    EXPECT_EQ(count(name, team_2.red, team_2.green, team_2.blue), 0) << "no part, no name";
}

}  // namespace

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
