// The frame clock, the key handlers and router, screen switching, the chat store, the private
// random generator and the screenshot pixels. No window: these run on the real tables with the
// window layer closed.
#include <GLFW/glfw3.h>  // key and action codes as the library delivers them
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "config.h"
#include "log.h"
#include "main.h"
#include "test_dir.h"
#include "ui/ui.h"
#include "window.h"

namespace {

// Both accumulators take the whole frame: 0.11 s holds six steps of 1/60 s, 0.1 s in all, and the
// 0.01 s left over is too short for a seventh, so it waits in each accumulator.
TEST(FrameClock, ALongFrameRunsSixFixedStepsAndSixSlices) {
    FrameClock clock;
    FrameSteps steps = frame_clock_advance(&clock, 0.11);
    EXPECT_EQ(steps.fixed_steps, 6);
    EXPECT_EQ(steps.variable_steps, 6);
    EXPECT_FLOAT_EQ(steps.slice, 1.0f / 60.0f);
    EXPECT_NEAR(clock.fixed_accumulator, 0.01, 1e-9) << "carried to the next frame";
    EXPECT_NEAR(clock.variable_accumulator, 0.01, 1e-9);
}

// A frame shorter than 1/60 s becomes a single slice of its own length, while the fixed step has
// to wait until enough time has gathered.
TEST(FrameClock, AShortFrameRunsOneSliceOfItsOwnLength) {
    FrameClock clock;
    FrameSteps steps = frame_clock_advance(&clock, 0.005);
    EXPECT_EQ(steps.fixed_steps, 0);
    EXPECT_EQ(steps.variable_steps, 1);
    EXPECT_FLOAT_EQ(steps.slice, 0.005f);

    // A carried remainder that reaches 1/60 runs the fixed step.
    clock.fixed_accumulator = 0.014;
    // Emptied so that nothing the first frame left behind mixes into the second.
    clock.variable_accumulator = 0.0;
    // The fixed side now has 0.014 + 0.005 = 0.019 s: one step of about 0.01667 s, with about
    // 0.00233 s carried on.
    steps = frame_clock_advance(&clock, 0.005);
    EXPECT_EQ(steps.fixed_steps, 1);
    EXPECT_NEAR(clock.fixed_accumulator, 0.019 - 1.0 / 60.0, 1e-12);
    // The slice is a float while the time is added up in double, so rounding can leave a sliver;
    // at least one step is asked for, not an exact count.
    EXPECT_GE(steps.variable_steps, 1);
}

// The 0.004 s put in beforehand must come out exactly equal: with no time to add, the clock may
// neither spend nor round what it carries.
TEST(FrameClock, AFrameOfNoTimeRunsNothing) {
    FrameClock clock;
    clock.variable_accumulator = 0.004;
    FrameSteps steps = frame_clock_advance(&clock, 0.0);
    EXPECT_EQ(steps.fixed_steps, 0);
    EXPECT_EQ(steps.variable_steps, 0) << "a zero slice would never use up the accumulator";
    EXPECT_EQ(clock.variable_accumulator, 0.004);
}

// Feeds 5000 frames of random length below 0.05 s, at most three fixed steps each, and checks that
// no time is lost or made up. The seed is fixed, so a failure can be repeated.
TEST(FrameClock, FixedStepsFollowTheElapsedTimeOverManyFrames) {
    FrameClock clock;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> frame(0.0, 0.05);
    double total = 0;
    long fixed = 0;
    double simulated = 0;
    for (int i = 0; i < 5000; i++) {
        double dt = frame(random);
        total += dt;
        FrameSteps steps = frame_clock_advance(&clock, dt);
        fixed += steps.fixed_steps;
        simulated += steps.variable_steps * static_cast<double>(steps.slice);
        // Less than one step may remain after a frame; a whole step left here would mean the
        // simulation falls behind.
        ASSERT_GE(clock.fixed_accumulator, 0.0);
        ASSERT_LT(clock.fixed_accumulator, 1.0 / 60.0);
        ASSERT_LE(steps.slice, 1.0f / 60.0f);
    }
    // The time spent on fixed steps is the total less what is still carried. Times 60 that is a
    // whole number but for rounding, so adding 0.5 before the floor picks the nearest one.
    EXPECT_EQ(fixed, static_cast<long>(std::floor((total - clock.fixed_accumulator) * 60.0 + 0.5)));
    // The slices are floats summed over thousands of frames, hence a tolerance much wider than the
    // 1e-9 used for a single frame.
    EXPECT_NEAR(simulated + clock.variable_accumulator, total, 1e-3);
    EXPECT_LT(clock.variable_accumulator, 1.0 / 60.0);
}

// The settings -1, 0 and 1 pass through as they are, while 60 and 120 give 0: a large setting must
// not reach the swap as a wait of that many screen refreshes.
TEST(FrameClock, SwapIntervalOfTheVsyncSetting) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {60, 0}, {120, 0}, {-1, -1}};
    for (auto [vsync, interval] : cases)
        EXPECT_EQ(frame_swap_interval(vsync), interval) << "vsync " << vsync;
}

// The argument is the window height over 600. From 600 to 1200 the scrollbar and thumb double, 12
// to 24 and 8 to 16, but padding, spacing and title height triple, so one common factor would be
// wrong.
TEST(FrameUi, StyleSizesScaleWithTheWindowHeight) {
    UiStyleSizes at600 = frame_ui_style_sizes(600 / 600.0f);
    EXPECT_EQ(
        std::tie(at600.padding, at600.spacing, at600.title_height, at600.scrollbar_size, at600.thumb_size),
        std::make_tuple(5, 4, 24, 12, 8));
    UiStyleSizes at1200 = frame_ui_style_sizes(1200 / 600.0f);
    EXPECT_EQ(std::tie(at1200.padding, at1200.spacing, at1200.title_height, at1200.scrollbar_size,
                       at1200.thumb_size),
              std::make_tuple(15, 12, 72, 24, 16));
    // A straight line through the two heights above gives a padding of 5 + 10 * 0.28 = 7.8 and a
    // title height of 24 + 48 * 0.28 = 37.44; 7 and 37 are expected.
    UiStyleSizes at768 = frame_ui_style_sizes(768 / 600.0f);  // 1.28: truncated, not rounded
    EXPECT_EQ(
        std::tie(at768.padding, at768.spacing, at768.title_height, at768.scrollbar_size, at768.thumb_size),
        std::make_tuple(7, 6, 37, 15, 10));
}

// The caller holds the state, so the same start must give the same run, value for value. From 1
// the first one is (1 * 214013 + 2531011) >> 16 = 41.
TEST(Lcg, StepsLikeTheClassicLinearCongruentialGenerator) {
    int state = 1;
    std::vector<int> values;
    for (int i = 0; i < 5; i++)
        values.push_back(lcg_step(&state));
    EXPECT_EQ(values, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    // The sign bits that such a shift brings in must not reach the result, which stays within 0 to
    // 32767 whatever the state.
    int negative = -5;  // the state wraps and shifts arithmetically
    for (int i = 0; i < 1000; i++) {
        int v = lcg_step(&negative);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
    // lcg_next is given no state by the caller, so just the range of its value can be checked
    // here.
    int v = lcg_next();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 32767);
}

TEST(Screenshot, PixelsBecomeOpaqueWithTheTopRowFirst) {
    // An odd and an even height: with three rows the middle one stays in place when the image is
    // flipped, yet its alpha of 40 must still become 255.
    for (int height : {3, 4}) {
        const int width = 2;
        std::vector<unsigned char> pixels(width * height * 4);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned char* p = &pixels[(y * width + x) * 4];
                p[0] = static_cast<unsigned char>(y);  // row as read, bottom first
                p[1] = static_cast<unsigned char>(x);
                p[2] = 200;
                // Alpha differs by row (0, 40, 80, 120) and is never 255 on the way in, so the
                // check for opaque pixels cannot pass on untouched data.
                p[3] = static_cast<unsigned char>(y * 40);
            }
        screenshot_prepare(pixels.data(), width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const unsigned char* p = &pixels[(y * width + x) * 4];
                // Row y now holds what was read as row height - 1 - y: with height 4, row 0
                // carries 3 and row 3 carries 0.
                EXPECT_EQ(p[0], height - 1 - y) << "height " << height << " row " << y;
                EXPECT_EQ(p[1], x);
                EXPECT_EQ(p[2], 200);
                EXPECT_EQ(p[3], 255);
            }
    }
}

TEST(Screenshot, ASecondShotInTheSameSecondGetsItsOwnFile) {
    // The paths below are relative; a TestDir made without STAY is the working directory, so the
    // files land in it.
    TestDir dir;
    std::filesystem::create_directory("screenshots");
    char path[64];
    screenshot_path(path, sizeof path, 1797826935);
    EXPECT_STREQ(path, "screenshots/1797826935.png");
    for (const char* next : {"screenshots/1797826935-2.png", "screenshots/1797826935-3.png"}) {
        // Creating the file just named takes that name: with 1797826935.png there the next call
        // gives -2, and with both there it gives -3.
        std::ofstream(path) << "png";
        screenshot_path(path, sizeof path, 1797826935);
        EXPECT_STREQ(path, next);
    }
    screenshot_path(path, sizeof path, 1797826936);
    EXPECT_STREQ(path, "screenshots/1797826936.png") << "the next second starts again without a number";
}

// Records what the handlers hand the screen in front.
struct Recorder {
    std::vector<std::vector<int>> keys;    // action id, GLFW action, control, GLFW key
    std::vector<std::vector<int>> states;  // key_pressed of sprint and ui shift after each on_key
    // Cursor x and y, program button, program action and control, all as doubles so that one row
    // can also hold the position.
    std::vector<std::vector<double>> buttons;
    // The vertical offset alone; on_scroll is not given the horizontal one.
    std::vector<double> scrolls;
    std::vector<std::pair<double, double>> moves;
    int entered = 0;
};
// Shared by every screen from recording_screen, whose callbacks capture nothing and so need a
// global to write to. Input::SetUp replaces it, or calls from one test would be counted in the
// next.
Recorder recorder;

// A screen whose callbacks write down their arguments. on_key also reads two key states at the
// moment of the call, which shows whether the states were set before the screen was told.
HudScreen recording_screen() {
    HudScreen screen{};
    screen.on_enter = [] { recorder.entered++; };
    screen.on_key = [](int id, int action, int control, int key) {
        recorder.keys.push_back({id, action, control, key});
        recorder.states.push_back({win_key_state(ACTION_SPRINT), win_key_state(ACTION_UI_SHIFT)});
    };
    screen.on_cursor_move = [](double x, double y) { recorder.moves.push_back({x, y}); };
    screen.on_mouse_button = [](double x, double y, int button, int action, int control) {
        recorder.buttons.push_back({x, y, double(button), double(action), double(control)});
    };
    screen.on_scroll = [](double dy) { recorder.scrolls.push_back(dy); };
    return screen;
}

// Runs the program's key table and handlers against a recording screen. SetUp loads the defaults,
// then the file that rebinds jump, then clears the key states and installs the handlers, and puts
// the screen in front last.
class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
        // 75 is GLFW_KEY_K, so jump is on K in all tests of this fixture.
        dir.write(CONFIG_FILE, "[controls]\njump = 75\n");
        config_reload();
        win_keys_reset();
        win_set_handlers(main_window_handlers);
        config_set_handlers(main_config_handlers);
        recorder = Recorder{};
        screen = recording_screen();
        // current_screen outlives the fixture while `screen` does not, so the old pointer is kept
        // and TearDown puts it back; otherwise it would be left pointing at a destroyed screen.
        previous = current_screen;
        current_screen = &screen;
    }
    void TearDown() override {
        current_screen = previous;
        win_key_presses_done();  // no press left latched for the next test
        log_set_quiet(false);
    }
    TestDir dir;
    HudScreen screen;
    HudScreen* previous;
};

TEST_F(Input, OneKeyDrivesBothOfItsActionsInTableOrder) {
    // Control and shift are both held, 2 | 1 = 3, but the handlers are expected to pass on the
    // control bit alone, 2.
    win_route_key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
    ASSERT_EQ(recorder.keys.size(), 2u);
    EXPECT_EQ(recorder.keys[0], (std::vector<int>{ACTION_UI_SHIFT, GLFW_PRESS, 2, GLFW_KEY_LEFT_SHIFT}));
    EXPECT_EQ(recorder.keys[1], (std::vector<int>{ACTION_SPRINT, GLFW_PRESS, 2, GLFW_KEY_LEFT_SHIFT}));
    // Each on_key follows its own call of the bound-key handler.
    EXPECT_EQ(recorder.states[0], (std::vector<int>{0, 1}));
    EXPECT_EQ(recorder.states[1], (std::vector<int>{1, 1}));

    // Press and release fall into one poll here. The press stays latched until
    // win_key_presses_done, so the states are read only after that call.
    win_route_key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_RELEASE, 0);
    ASSERT_EQ(recorder.keys.size(), 4u);
    EXPECT_EQ(recorder.keys[2], (std::vector<int>{ACTION_UI_SHIFT, GLFW_RELEASE, 0, GLFW_KEY_LEFT_SHIFT}));
    win_key_presses_done();  // the frame after the poll read the press
    EXPECT_EQ(win_key_state(ACTION_SPRINT), 0);
    EXPECT_EQ(win_key_state(ACTION_UI_SHIFT), 0);
}

TEST_F(Input, AnUnboundKeyReachesTheScreenWithIdZero) {
    win_route_key(GLFW_KEY_J, 44, GLFW_PRESS, 0);
    // A repeat is handed on as well, under its own action code, so a screen can tell it from a
    // press.
    win_route_key(GLFW_KEY_J, 44, GLFW_REPEAT, GLFW_MOD_CONTROL);
    ASSERT_EQ(recorder.keys.size(), 2u);
    EXPECT_EQ(recorder.keys[0], (std::vector<int>{0, GLFW_PRESS, 0, GLFW_KEY_J}));
    EXPECT_EQ(recorder.keys[1], (std::vector<int>{0, GLFW_REPEAT, 2, GLFW_KEY_J}));

    // The file moved jump to K: space is unbound now, K drives jump.
    win_route_key(GLFW_KEY_SPACE, 65, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_K, 45, GLFW_PRESS, 0);
    EXPECT_EQ(recorder.keys[2][0], 0);
    EXPECT_EQ(recorder.keys[3][0], ACTION_JUMP);
    EXPECT_EQ(win_key_state(ACTION_JUMP), 1);

    screen.on_key = nullptr;  // a screen without on_key still gets its key states
    win_key_presses_done();
    win_route_key(GLFW_KEY_K, 45, GLFW_RELEASE, 0);
    // With no binding and no on_key there is nothing to call; the router has to get through this
    // without either.
    win_route_key(GLFW_KEY_J, 44, GLFW_PRESS, 0);
    EXPECT_EQ(win_key_state(ACTION_JUMP), 0);
}

TEST_F(Input, PressReleaseAndRepeatSetTheKeyStates) {
    struct Step {
        int glfw_action;
        int view_map;  // toggles
        int forward;   // follows the key
    };
    // The map flips on a press alone: on at the first, kept through repeat and release, off at the
    // second press. Forward is 1 from press to release, and a repeat leaves it at 1.
    const Step steps[] = {
        {GLFW_PRESS, 1, 1}, {GLFW_REPEAT, 1, 1},  {GLFW_RELEASE, 1, 0},
        {GLFW_PRESS, 0, 1}, {GLFW_RELEASE, 0, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        win_key_presses_done();  // each step comes in a poll of its own
        win_route_key(GLFW_KEY_M, 58, step.glfw_action, 0);
        win_route_key(GLFW_KEY_W, 25, step.glfw_action, 0);
        EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), step.view_map) << "step " << n;
        EXPECT_EQ(win_key_state(ACTION_MOVE_FORWARD), step.forward) << "step " << n;
        n++;
    }
    win_route_key(GLFW_KEY_W, 25, 7, 0);  // an action GLFW does not define changes nothing
    EXPECT_EQ(win_key_state(ACTION_MOVE_FORWARD), 0);
}

TEST_F(Input, SwitchingScreensReleasesTogglesAndEntersTheScreen) {
    win_route_key(GLFW_KEY_M, 58, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_F6, 0, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_W, 25, GLFW_PRESS, 0);
    ASSERT_EQ(win_key_state(ACTION_VIEW_MAP), 1);
    HudScreen other = recording_screen();
    screen_switch(&other);
    EXPECT_EQ(current_screen, &other);
    // SetUp assigns current_screen directly, without screen_switch, so the one entry counted comes
    // from the switch above.
    EXPECT_EQ(recorder.entered, 1);
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 0);
    EXPECT_EQ(win_key_state(ACTION_HIDE_HUD), 0);
    EXPECT_EQ(win_key_state(ACTION_MOVE_FORWARD), 1) << "keys that follow the key stay";
    HudScreen bare{};
    screen_switch(&bare);  // no on_enter: skipped
    EXPECT_EQ(current_screen, &bare);
    // `other` and `bare` are locals, so the pointer goes back to the fixture's screen before they
    // are destroyed.
    current_screen = &screen;
}

// The two numberings differ: GLFW has right as 1, middle as 2, press as 1 and release as 0, the
// program has middle as 1, right as 2, press as 0 and release as 1. The extra buttons 4 and 5
// count as the left one.
TEST_F(Input, MouseButtonsAndWheelReachTheScreenWithProgramCodes) {
    const std::tuple<int, int, int, int> cases[] = {
        // GLFW button, GLFW action, program button, program action
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, 0},     {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 2, 0},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, 1, 1}, {GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0, 0},
        {GLFW_MOUSE_BUTTON_5, GLFW_RELEASE, 0, 1},
    };
    for (auto [button, action, program_button, program_action] : cases) {
        recorder.buttons.clear();
        win_route_mouse_button(button, action, GLFW_MOD_CONTROL);
        ASSERT_EQ(recorder.buttons.size(), 1u) << "button " << button;
        // The position is 0, 0 because no window is open to give a cursor.
        EXPECT_EQ(recorder.buttons[0],
                  (std::vector<double>{0, 0, double(program_button), double(program_action), 2}))
            << "button " << button;
    }
    recorder.buttons.clear();
    win_route_mouse_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_REPEAT, 0);
    EXPECT_TRUE(recorder.buttons.empty()) << "other mouse actions are dropped";

    handle_scroll(1.5, -2.0);
    handle_cursor_pos(10.5, 20.25);
    EXPECT_EQ(recorder.scrolls, std::vector<double>{-2.0});
    EXPECT_EQ(recorder.moves, (std::vector<std::pair<double, double>>{{10.5, 20.25}}));
}

TEST_F(Input, AScreenWithAUiGetsKeysTextMouseAndScroll) {
    UiContext ui;
    ui_init(&ui);
    screen.ui = &ui;
    win_route_key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_ENTER, 36, GLFW_PRESS, 0);
    EXPECT_EQ(ui.key_down, UI_KEY_SHIFT | UI_KEY_RETURN);
    win_route_key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_RELEASE, 0);
    EXPECT_EQ(ui.key_down, UI_KEY_RETURN);
    // A repeat sets the key as a press does. Return is still held from above, so the test masks
    // out the one bit it asks about.
    win_route_key(GLFW_KEY_BACKSPACE, 22, GLFW_REPEAT, 0);
    EXPECT_EQ(ui.key_down & UI_KEY_BACKSPACE, UI_KEY_BACKSPACE);

    handle_char('h');
    // The low byte of 0x169 is 0x69, the letter i, so merely cutting the code point down to a byte
    // would type the wrong letter.
    handle_char(0x100 + 'i');  // U+0169, a u with a tilde, typed as its plain letter
    handle_char(0x65E5);       // no plain spelling: refused
    EXPECT_EQ(ui.input_text, "hu");

    handle_cursor_pos(12.9, 30.2);
    EXPECT_EQ(ui.mouse_x, 12);
    EXPECT_EQ(ui.mouse_y, 30);
    win_route_mouse_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(ui.mouse_down, UI_MOUSE_RIGHT);
    win_route_mouse_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    EXPECT_EQ(ui.mouse_down, 0);
    // Each unit of the wheel is -50 in the context: 0.5 gives -25 and -1.0 gives 50.
    handle_scroll(0.5, -1.0);
    EXPECT_EQ(ui.scroll_x, -25);
    EXPECT_EQ(ui.scroll_y, 50);
    // `ui` dies with this test body while the screen lives on into TearDown, so the two are parted
    // first.
    screen.ui = nullptr;
}

TEST_F(Input, SwitchingToAUiScreenPreparesItsContext) {
    UiContext ui;
    ui_init(&ui);
    ui.input_text = "left over";
    HudScreen menu{};
    menu.ui = &ui;
    settings.window_height = 1000;  // 1000 / 600 * 16 = 26.67
    screen_switch(&menu);
    EXPECT_TRUE(ui.input_text.empty()) << "the context starts afresh";
    ASSERT_NE(ui.text_height, nullptr);
    // The text height is rounded to the nearest, 26.67 to 27, unlike the style sizes, which are
    // truncated.
    EXPECT_EQ(ui.text_height(ui.text_user), 27);
    EXPECT_EQ(ui_color(&ui, UI_COLOR_PANEL_BG).a, 192);
    EXPECT_EQ(ui_color(&ui, UI_COLOR_BUTTON_HOVER).r, 95);
    EXPECT_EQ(ui_color(&ui, UI_COLOR_SCROLL_THUMB).g, 128);
    current_screen = &screen;
}

// The chat arrays are globals, so each test starts from chat_reset. TearDown detaches the log
// file, so that no later line is written to one a test has closed.
class Chat : public ::testing::Test {
  protected:
    void SetUp() override {
        chat_reset();
        log_set_quiet(true);
    }
    void TearDown() override {
        log_set_file(nullptr);
        log_set_quiet(false);
    }
    TestDir dir;
};

TEST_F(Chat, NewLinesPushOlderOnesDownAndLineNineStays) {
    strcpy(chat[0][9], "kept");
    for (int i = 0; i < 12; i++) {
        std::string text = "line " + std::to_string(i);
        chat_push(0, i, text.c_str());
    }
    EXPECT_STREQ(chat[0][0], "line 11");
    EXPECT_EQ(chat_color[0][0], 11);
    EXPECT_STREQ(chat[0][8], "line 3");
    EXPECT_EQ(chat_color[0][8], 3);
    EXPECT_STREQ(chat[0][9], "kept") << "line 9 is never written";
    EXPECT_STREQ(chat[1][0], "") << "the other channel is untouched";

    chat_push(1, 65535, std::string(300, 'x').c_str());
    EXPECT_EQ(strlen(chat[1][0]), 255u);
    // Channels past either end are ignored; writing through such an index would land outside the
    // two channels checked here.
    chat_push(2, 0, "no such channel");
    chat_push(-1, 0, "no such channel");
    EXPECT_STREQ(chat[0][0], "line 11");
}

TEST_F(Chat, ChannelZeroIsLoggedVerbatim) {
    FILE* file = fopen("chat.log", "w");
    ASSERT_NE(file, nullptr);
    log_set_file(file);
    // The percent signs must come out as typed: chat text used as a format string would read
    // arguments that are not there, and %n would even write through one.
    chat_push(0, 255, "100%s %d %n done");
    chat_push(1, 255, "kill feed is not logged");
    // Detached before fclose so that the log never holds a closed file; the close then flushes the
    // text that is read back below.
    log_set_file(nullptr);
    fclose(file);
    std::string text = dir.read("chat.log");
    EXPECT_NE(text.find(": 100%s %d %n done\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("kill feed"), std::string::npos);
}

TEST_F(Chat, PopupKeepsTextDurationAndColour) {
    popup_show("RELOAD", 0.4f, 255);
    EXPECT_STREQ(chat_popup, "RELOAD");
    EXPECT_FLOAT_EQ(chat_popup_duration, 0.4f);
    EXPECT_EQ(chat_popup_color, 255);
    // Text longer than the popup holds is cut to 255 characters, as chat lines are.
    popup_show(std::string(400, 'y').c_str(), 3, 1);
    EXPECT_EQ(strlen(chat_popup), 255u);
}

}  // namespace
