// The window layer's pure parts: codes, titles, key names, key states, core count. GLFW is not
// initialised here; what needs a window is covered by tests/gui/foundation.sh.
#include <GLFW/glfw3.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>

#include "window.h"

namespace {

TEST(Window, LibraryCodesBecomeProgramCodes) {
    // The last pair is a value GLFW does not define as an action. It must give -1 and not pass for
    // a press, whose code is 0.
    const std::pair<int, int> key_actions[] = {{GLFW_PRESS, 0}, {GLFW_RELEASE, 1}, {GLFW_REPEAT, 2}, {5, -1}};
    for (auto [glfw, program] : key_actions)
        EXPECT_EQ(win_key_action_code(glfw), program) << "key action " << glfw;
    // Right and middle change places against GLFW's numbering, and the extra buttons fall back to
    // 0, the code of the left one.
    const std::pair<int, int> buttons[] = {
        {GLFW_MOUSE_BUTTON_LEFT, 0}, {GLFW_MOUSE_BUTTON_RIGHT, 2}, {GLFW_MOUSE_BUTTON_MIDDLE, 1},
        {GLFW_MOUSE_BUTTON_4, 0},    {GLFW_MOUSE_BUTTON_5, 0},     {GLFW_MOUSE_BUTTON_8, 0},
    };
    for (auto [glfw, program] : buttons)
        EXPECT_EQ(win_mouse_button_code(glfw), program) << "button " << glfw;
    EXPECT_EQ(win_mouse_action_code(GLFW_PRESS), 0);
    EXPECT_EQ(win_mouse_action_code(GLFW_RELEASE), 1);
    // GLFW repeats keys but not mouse buttons, so a repeat has no mouse code.
    EXPECT_EQ(win_mouse_action_code(GLFW_REPEAT), -1);
    // The result is 2 or 0. Other modifiers held at the same time neither add to it nor hide it.
    EXPECT_EQ(win_control_flag(GLFW_MOD_CONTROL), 2);
    EXPECT_EQ(win_control_flag(GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT), 2);
    EXPECT_EQ(win_control_flag(GLFW_MOD_SHIFT | GLFW_MOD_SUPER), 0);
}

TEST(Window, TitleCarriesTheVersionAndIsCutTo127Characters) {
    char title[WIN_TITLE_SIZE];
    // Without a map name the title ends after the version, with no dash left hanging.
    EXPECT_EQ(win_format_title(nullptr, title), 15);
    EXPECT_STREQ(title, "Cragfire v0.1.4");
    win_format_title("Dusty Canyon", title);
    EXPECT_STREQ(title, "Cragfire v0.1.4 - Dusty Canyon");
    std::string name(200, 'n');
    // The length returned is that of the cut text, not the full length as snprintf would give. The
    // fixed part takes 18 characters, which leaves 109 of the 200.
    EXPECT_EQ(win_format_title(name.c_str(), title), 127);
    EXPECT_EQ(strlen(title), 127u);
    EXPECT_EQ(std::string(title), ("Cragfire v0.1.4 - " + name).substr(0, 127));
}

TEST(Window, KeyLabelsNameEveryBindableKey) {
    const std::pair<int, const char*> cases[] = {
        {GLFW_KEY_SPACE, "Space"},
        {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
        {GLFW_KEY_F5, "F5"},
        {GLFW_KEY_F12, "F12"},
        {GLFW_KEY_F25, "F25"},
        {GLFW_KEY_KP_ADD, "Keypad +"},
        {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
        {GLFW_KEY_KP_7, "Keypad 7"},
        {GLFW_KEY_ENTER, "Enter"},
        {GLFW_KEY_BACKSPACE, "Backspace"},
        {GLFW_KEY_UP, "Up"},
        {GLFW_KEY_LEFT, "Left"},
        {GLFW_KEY_LEFT_CONTROL, "Left Control"},
        {GLFW_KEY_TAB, "Tab"},
        {GLFW_KEY_ESCAPE, "Escape"},
        // Printable keys without a window: their US key caps.
        {GLFW_KEY_W, "W"},
        {GLFW_KEY_1, "1"},
        {GLFW_KEY_COMMA, ","},
        {GLFW_KEY_SLASH, "/"},
        {GLFW_KEY_GRAVE_ACCENT, "`"},
    };
    for (auto [key, name] : cases) {
        char label[32];
        // The return value is the length of the label, so 0 tells the caller that the key has no
        // name.
        EXPECT_EQ(win_key_label(key, label, sizeof label), static_cast<int>(strlen(name))) << name;
        EXPECT_STREQ(label, name);
    }
    // Old text in the buffer shows that an unknown key clears it and does not merely return 0.
    char label[32] = "stale";
    EXPECT_EQ(win_key_label(GLFW_KEY_UNKNOWN, label, sizeof label), 0);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(win_key_label(999, label, sizeof label), 0);
    // Five bytes hold four characters and the terminator, so "Left Shift" becomes "Left" and the
    // length returned is 4.
    char small[5];
    EXPECT_EQ(win_key_label(GLFW_KEY_LEFT_SHIFT, small, sizeof small), 4) << "cut to the buffer";
    EXPECT_STREQ(small, "Left");
}

TEST(Window, KeyStatesOutsideTheActionIdsAreIgnored) {
    win_key_set(ACTION_JUMP, 1);
    EXPECT_EQ(win_key_state(ACTION_JUMP), 1);
    // Releases the key again, as the states outlive this test.
    win_key_set(ACTION_JUMP, 0);
    // Valid ids run from 1 to ACTION_COUNT - 1. Both neighbours of that range and two values far
    // from it must be dropped when set and read as 0.
    for (int outside : {0, -1, ACTION_COUNT, 1000}) {
        win_key_set(outside, 1);
        EXPECT_EQ(win_key_state(outside), 0) << outside;
    }
}

// Sizes against a monitor whose largest mode is 1920 x 1080 (and a tiny one of 300 x 200).
TEST(Window, SizesFitTheMonitorAndABadSavedSizeBecomesTheDefault) {
    // A running change limits each side by itself, so 319 x 600 becomes 320 x 600. A saved size
    // with one bad side is dropped as a whole for 800 x 600, which is itself cut to a small
    // monitor. The minimum of 320 x 240 wins over a monitor below it.
    struct Case {
        const char* name;
        int width, height, max_width, max_height;
        int clamped_w, clamped_h;  // asked for at run time
        int saved_w, saved_h;      // read from config.ini at start
    } cases[] = {
        {"fits", 1024, 768, 1920, 1080, 1024, 768, 1024, 768},
        {"the smallest", 320, 240, 1920, 1080, 320, 240, 320, 240},
        {"the monitor's own size", 1920, 1080, 1920, 1080, 1920, 1080, 1920, 1080},
        {"width 0 (or no number)", 0, 600, 1920, 1080, 320, 600, 800, 600},
        {"negative", -5, -5, 1920, 1080, 320, 240, 800, 600},
        {"one pixel too small", 319, 600, 1920, 1080, 320, 600, 800, 600},
        {"width 99999", 99999, 600, 1920, 1080, 1920, 600, 800, 600},
        {"height past the monitor", 800, 1081, 1920, 1080, 800, 1080, 800, 600},
        {"the default past a small monitor", 99999, 99999, 640, 480, 640, 480, 640, 480},
        {"a monitor below the minimum", 5000, 5000, 300, 200, 320, 240, 320, 240},
    };
    for (const Case& c : cases) {
        int w = c.width, h = c.height;
        // Works in place and returns true only if a side was altered.
        bool changed = win_size_clamp(&w, &h, c.max_width, c.max_height);
        EXPECT_EQ(w, c.clamped_w) << c.name;
        EXPECT_EQ(h, c.clamped_h) << c.name;
        EXPECT_EQ(changed, w != c.width || h != c.height) << c.name;
        // The clamp has overwritten both values, so the second check needs the original ones
        // again.
        w = c.width, h = c.height;
        bool replaced = win_size_check_saved(&w, &h, c.max_width, c.max_height);
        EXPECT_EQ(w, c.saved_w) << c.name;
        EXPECT_EQ(h, c.saved_h) << c.name;
        EXPECT_EQ(replaced, changed) << c.name << ": a saved size is kept only when it fits";
    }
}

TEST(Window, WithoutAWindowTheQueriesAnswerQuietly) {
    EXPECT_EQ(win_clock(), 0.0f);
    // Starting at 5 shows that the call writes zeros and does not leave the variables as they
    // were.
    double x = 5, y = 5;
    win_cursor_position(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(win_clipboard_text(), nullptr);
    // The standard allows 0 here when the count is unknown. The program then reports one core, so
    // callers never get 0.
    unsigned cores = std::thread::hardware_concurrency();
    EXPECT_EQ(win_core_count(), cores > 0 ? static_cast<int>(cores) : 1);
}

}  // namespace
