// The in-game screen's rules: word completion, the respawn countdown and its beeps, the health
// colour, the minimap's clamping, and the chat line fed by the real key and character handlers.
#include <GLFW/glfw3.h>  // key and action codes as the library delivers them
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "test_dir.h"
#include "window.h"

namespace {

const char* const COMMANDS[] = {"/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
                                "/streak", "/ratio", "/intel", "/time", "/admin", "/ping"};

TEST(HudAutocomplete, ScoresTwoPerEqualCharacterOnePerCaseOrStarAndZeroOnAMismatch) {
    struct Case {
        const char* word;
        const char* candidate;
        int score;
    };
    const Case cases[] = {
        {"/vo", "/votekick", 6},      {"/VO", "/votekick", 4},  {"*eu", "Deuce", 5},
        {"/vx", "/votekick", 0},      {"", "/votekick", 0},     {"/votekickers", "/votekick", 18},
        {"deuce", "Deuce", 9},        {"x", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hud_autocomplete_score(c.word, c.candidate), c.score) << c.word << " / " << c.candidate;
}

TEST(HudAutocomplete, TakesTheBestCandidateAndNothingWithoutAMatch) {
    EXPECT_STREQ(hud_autocomplete_best("/vo", COMMANDS, 12), "/votekick");
    EXPECT_STREQ(hud_autocomplete_best("/VO", COMMANDS, 12), "/votekick") << "capitals still complete";
    EXPECT_STREQ(hud_autocomplete_best("/st", COMMANDS, 12), "/streak") << "beats /squad, which shares one less";
    EXPECT_EQ(hud_autocomplete_best("qq", COMMANDS, 12), nullptr);
    EXPECT_EQ(hud_autocomplete_best("", COMMANDS, 12), nullptr);
    const char* names[] = {"Deuce", "deuce2"};
    EXPECT_STREQ(hud_autocomplete_best("deu", names, 2), "deuce2") << "an exact-case match scores higher";
    const char* empty[] = {""};
    EXPECT_EQ(hud_autocomplete_best("a", empty, 1), nullptr);
}

// Death at 100 s with 5 s to respawn, the clock running in frames of 1/60 s.
TEST(HudCountdown, BeepsOnceEachForThreeTwoAndOneTheLastWithTheOtherSound) {
    countdown_last = 255;  // as the kill handling leaves it
    std::vector<std::pair<int, int>> beeps;
    std::vector<int> shown;
    for (int frame = 0; frame < 6 * 60; frame++) {
        float now = 100.0f + frame / 60.0f;
        int n = hud_countdown_value(now, 100.0f, 5);
        if (n < 0)
            continue;
        if (shown.empty() || shown.back() != n)
            shown.push_back(n);
        if (int beep = hud_countdown_beep(n))
            beeps.push_back({n, beep});
    }
    // 0 shows for the one frame at exactly 105 s, and must not beep again.
    EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    ASSERT_EQ(beeps.size(), 3u);
    EXPECT_EQ(beeps[0], std::make_pair(3, int(HUD_BEEP)));
    EXPECT_EQ(beeps[1], std::make_pair(2, int(HUD_BEEP)));
    EXPECT_EQ(beeps[2], std::make_pair(1, int(HUD_BEEP_LAST)));
    EXPECT_EQ(hud_countdown_value(105.5f, 100.0f, 5), -1) << "over once the respawn time has passed";
}

TEST(HudHealth, ThirtyIsRedThirtyOneIsWhite) {
    const std::pair<int, int> cases[] = {{0, 255}, {30, 255}, {31, 0xFFFFFF}, {100, 0xFFFFFF}};
    for (auto [health, colour] : cases)
        EXPECT_EQ(hud_health_colour(health), colour) << "health " << health;
}

// An 800 x 600 window (scale 1): the minimap's window is the 128 x 128 blocks from (x0, y0), drawn
// from x = 657 and y = 585 down.
TEST(HudMinimap, ObjectsStickToTheBorderPlayersOutsideAreNotDrawn) {
    struct Case {
        float x, y;
        bool clamp;
        bool drawn;
        float wx, wy;
    };
    const float x0 = 100, y0 = 200;
    const Case cases[] = {
        {164, 264, false, true, 721, 521},  // the middle
        {164, 264, true, true, 721, 521},
        {50, 264, true, true, 657, 521},     // left of the window: on its left edge
        {300, 500, true, true, 785, 457},    // beyond the far corner
        {50, 150, true, true, 657, 585},     // before the near corner
        {50, 264, false, false, 0, 0},       // a player there is not drawn
        {100, 264, false, false, 0, 0},      // on the edge is not inside
        {228, 264, false, false, 0, 0},
        {164, 328, false, false, 0, 0},
        {227.5f, 327.5f, false, true, 784.5f, 457.5f},
    };
    for (const Case& c : cases) {
        float at[2] = {0, 0};
        bool drawn = hud_minimap_point(c.x, c.y, x0, y0, c.clamp, 800, 1, at);
        EXPECT_EQ(drawn, c.drawn) << c.x << "," << c.y << " clamp " << c.clamp;
        if (drawn) {
            EXPECT_FLOAT_EQ(at[0], c.wx) << c.x << "," << c.y;
            EXPECT_FLOAT_EQ(at[1], c.wy) << c.x << "," << c.y;
        }
    }
    float at[2];
    ASSERT_TRUE(hud_minimap_point(50, 150, x0, y0, true, 1600, 2, at));
    EXPECT_FLOAT_EQ(at[0], 1600 - 286) << "scaled with the window";
    EXPECT_FLOAT_EQ(at[1], 1170);
}

// The character and bound-key handlers of the core with the chat line open.
class HudChatLine : public ::testing::Test {
protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
        TestDir::write(CONFIG_FILE, "[client]\n");
        config_reload();
        for (int i = 0; i < ACTION_COUNT; i++)
            win_key_set(i, 0);
        previous = current_screen;
        current_screen = &bare;
        chat_input_mode = CHAT_INPUT_GLOBAL;
        chat_input[0] = 0;
    }
    void TearDown() override {
        chat_input_mode = CHAT_INPUT_NONE;
        chat_input[0] = 0;
        current_screen = previous;
        log_set_quiet(false);
    }
    TestDir dir;
    HudScreen bare{};
    HudScreen* previous;
};

TEST_F(HudChatLine, TypedCharactersStopAt128AndOnlyWhileTheLineIsOpen) {
    for (int i = 0; i < 200; i++)
        handle_char('a' + i % 26);
    EXPECT_EQ(std::string(chat_input).size(), 128u);
    EXPECT_EQ(std::string(chat_input).substr(0, 3), "abc");
    chat_input_mode = CHAT_INPUT_NONE;
    chat_input[0] = 0;
    handle_char('x');
    EXPECT_STREQ(chat_input, "") << "a closed line takes nothing";
    chat_input_mode = CHAT_INPUT_TEAM;
    handle_char(0x100 + '%');  // the low 8 bits
    handle_char('s');
    EXPECT_STREQ(chat_input, "%s");
}

TEST_F(HudChatLine, TogglingActionsKeepTheirStateWhileTyping) {
    win_route_key(GLFW_KEY_M, 58, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_W, 25, GLFW_PRESS, 0);
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 0) << "typing an m does not open the map";
    EXPECT_EQ(win_key_state(ACTION_MOVE_FORWARD), 1) << "held keys still follow the key";
    chat_input_mode = CHAT_INPUT_NONE;
    win_route_key(GLFW_KEY_M, 58, GLFW_RELEASE, 0);
    win_route_key(GLFW_KEY_M, 58, GLFW_PRESS, 0);
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 1);
}

}  // namespace
