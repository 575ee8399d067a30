#pragma once
// The one window and its OpenGL context over GLFW: events turned into the program's codes,
// the pressed state of every bound key action, clock, cursor, clipboard, key names.
// Main thread only; nothing else in the program calls GLFW directly.
#include <cstddef>

#include "config.h"

struct GLFWwindow;

// The window handle; nullptr until win_open succeeds.
extern GLFWwindow* window;
// Per key action id (1..42): 1 while pressed or toggled on, else 0.
extern int key_pressed[ACTION_COUNT];

constexpr const char* WIN_VERSION = "v0.1.4";
constexpr int WIN_TITLE_SIZE = 128;  // titles are cut to 127 characters

// What the window hands its events to, in program codes; filled in by the client's start-up. A
// null entry drops its events.
struct WinHandlers {
    void (*resize)(int width, int height);
    // once per action bound to the key: the program action code and the control flag
    void (*bound_key)(GLFWwindow* win, int action_id, int scancode, int action, int control);
    // after each bound action (or once with action id 0 for an unbound key): the GLFW action
    void (*screen_key)(int action_id, int action, int control, int key);
    void (*mouse_button)(int button, int action, int control);
    void (*cursor_pos)(double x, double y);
    void (*scroll)(double dx, double dy);
    void (*character)(unsigned int codepoint);
    void (*error)(int code, const char* text);
};
// Sets the handlers every later event goes to; none are set before the first call.
void win_set_handlers(const WinHandlers& handlers);

// Program codes handed to the handlers.
enum WinAction : int {
    WIN_PRESS = 0,
    WIN_RELEASE = 1,
    WIN_REPEAT = 2,
    WIN_ACTION_OTHER = -1,
};
enum WinButton : int {
    WIN_BUTTON_LEFT = 0,
    WIN_BUTTON_MIDDLE = 1,
    WIN_BUTTON_RIGHT = 2,
};
constexpr int WIN_CONTROL_HELD = 2;  // the control flag's value while control is held

// Window sizes: the smallest the HUD and menus are laid out for, and the size of a fresh config.
constexpr int WIN_MIN_WIDTH = 320;
constexpr int WIN_MIN_HEIGHT = 240;
constexpr int WIN_DEFAULT_WIDTH = 800;
constexpr int WIN_DEFAULT_HEIGHT = 600;
// The largest window when no monitor tells its modes.
constexpr int WIN_FALLBACK_MAX = 8192;

// Creates the window from `settings` and registers the event callbacks. Never returns on failure:
// "GLFW3 init failed" or "Could not open window" at fatal level, exit status 1.
void win_open();
// Applies changed video settings (size, swap interval, fullscreen) to the open window.
void win_reconfigure();
// Swaps the buffers, then polls events; every handler runs inside this call.
void win_present();
// True once the user asked to close the window.
bool win_should_close();
// Asks for the window to close, as its close button does: the frame loop ends after this frame.
void win_request_close();
// Seconds since GLFW started, rounded to single precision; 0 before win_open. While a clock is
// held, that clock's time instead.
float win_clock();
// For tests: from win_clock_hold on, win_clock returns `seconds` and moves only by
// win_clock_advance, until win_clock_release.
void win_clock_hold(float seconds);
void win_clock_advance(float seconds);
void win_clock_release();
// 0 no vertical sync, 1 sync every vertical blank; negative values as GLFW defines them.
void win_set_swap_interval(int interval);
// nullptr: "Cragfire v0.1.4"; else "Cragfire v0.1.4 - <text>", cut to 127 characters.
void win_set_title(const char* text);
// Formats the title of win_set_title into `out` (WIN_TITLE_SIZE bytes); returns its length.
int win_format_title(const char* text, char* out);
// 0: hide and capture a visible cursor (relative motion); 1: show a captured cursor again.
void win_set_cursor_captured(int mode);
// The cursor position in window coordinates (0, 0 without a window). While the cursor is
// captured, positions (here and to the screens) move only with the player's motion, not with the
// jumps of losing the focus or of the cursor entering the window.
void win_cursor_position(double* x, double* y);
// The pressed state of a key action id; 0 for ids outside 1..42.
int win_key_state(int action);
// Sets the pressed state of a key action id, dropping a latched press; ids outside 1..42 are
// ignored.
void win_key_set(int action, int state);
// A press of a held (not toggling) key action: pressed, and latched so that win_key_state reads 1
// until the next poll of events even when the release arrives in the same poll.
void win_key_press(int action);
// The release of a held key action: no longer pressed; a press latched in the same poll stays.
void win_key_release(int action);
// Ends the frame for the latched presses; win_present calls it before polling events.
void win_key_presses_done();
// Every key action released, no press latched.
void win_keys_reset();
// Writes the user-facing name of a GLFW key ("W", "Space", "Left Shift", "Keypad +") into `out`
// (at most size - 1 characters, zero-terminated); returns the length, 0 when the key has no name.
int win_key_label(int key, char* out, int size);
// The clipboard's text, or nullptr when it holds none. Valid until the next call.
const char* win_clipboard_text();
// Number of logical processors, at least 1.
int win_core_count();
// Puts the window on the primary monitor at its current video mode.
void win_set_fullscreen();
// Takes the window off its monitor: width x height, centred on the primary monitor.
void win_set_windowed(int width, int height);
// Terminates GLFW; safe to call more than once.
void win_shutdown();

// A window size asked for at run time (the settings menu) brought into what the monitor offers:
// each side clamped to WIN_MIN_* .. the largest mode's side (a smaller monitor still gets the
// minimum). True when the size changed. Pure.
bool win_size_clamp(int* width, int* height, int max_width, int max_height);
// A saved window size checked at start: one that does not fit (a side below the minimum or above
// the monitor's largest mode, as 0 from a value that is no number) is replaced by the default,
// itself clamped. True when it was replaced. Pure.
bool win_size_check_saved(int* width, int* height, int max_width, int max_height);
// An error of the X server (a request it refused), as the window layer logs it: never fatal.
// `code` is the X error code, `major` and `minor` the refused request's opcodes.
void win_log_x_error(const char* text, int code, int major, int minor);

// GLFW's key action (1 press, 0 release, 2 repeat) as a program code (WinAction).
int win_key_action_code(int glfw_action);
// GLFW's mouse button as a program button: right 2, middle 1, every other button 0.
int win_mouse_button_code(int glfw_button);
// GLFW's mouse action as a program code: press 0, release 1, -1 for anything else (dropped).
int win_mouse_action_code(int glfw_action);
// WIN_CONTROL_HELD when GLFW's modifier bits hold control, else 0.
int win_control_flag(int mods);

// The key router: hands one GLFW key event to `bound_key` once per bound action, each followed by
// `screen_key`, or to `screen_key` alone with action id 0 when the key is bound to none.
void win_route_key(int key, int scancode, int action, int mods);
// Hands one GLFW mouse-button event to the `mouse_button` handler with program codes.
void win_route_mouse_button(int button, int action, int mods);
