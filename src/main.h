#pragma once
// The client's spine: start-up, the frame loop with its two clocks, the screen in front and the
// handlers that feed it, frame composition; the chat store and the private random generator
// come with it from chat.h and lcg.h.
// Main thread only.
#include <cstddef>

#include "chat.h"
#include "hud.h"
#include "lcg.h"

struct GLFWwindow;
struct UiContext;        // the ui toolkit's context (src/ui)
struct Texture;          // src/texture
struct WinHandlers;      // src/window
struct ConfigHandlers;   // src/config
struct NetworkHandlers;  // src/network

// The client's whole run; returns the process exit status (0 when the window closes).
int main_run(int argc, char** argv);
// The client's start-up on the current settings, as main_run runs it once config.ini is read:
// opens the window, loads the GL functions, sets the GL state, starts every module and the
// meshing workers and puts the server browser in front. 1 on success; 0 when the GL functions
// could not be loaded (logged, and the start-up goes on as the client does).
int main_startup();

// Draws one frame.
void frame_render();
// Runs at process exit: stops services and terminates the window library.
void shutdown_hook();

// Window handlers, handed to the window by main_startup (tests that route events without a
// window install them with win_set_handlers).
extern const WinHandlers main_window_handlers;
// What settings change in the sound, the models and the key states, handed to the settings by
// main_run before config.ini is read.
extern const ConfigHandlers main_config_handlers;
// The connection's handlers: a disconnect shows the server list (handed over by main_startup).
extern const NetworkHandlers main_network_handlers;
void handle_resize(int width, int height);
// The bound-key handler: called once per action bound to the key that changed, with the
// program action code (0 press, 1 release, 2 repeat) and the control flag.
void keys(GLFWwindow* win, int action_id, int scancode, int action, int control);
void handle_mouse_button(int button, int action, int control);
void handle_cursor_pos(double x, double y);
void handle_scroll(double dx, double dy);
void handle_char(unsigned int codepoint);
void handle_window_error(int code, const char* text);

// The two clocks of the frame loop: a fixed 1/60 s step and slices of at most 1/60 s.
constexpr double FRAME_FIXED_STEP = 1.0 / 60.0;
struct FrameClock {
    double fixed_accumulator = 0;
    double variable_accumulator = 0;
};
struct FrameSteps {
    int fixed_steps;     // fixed updates of FRAME_FIXED_STEP to run
    int variable_steps;  // variable updates of `slice` to run
    float slice;         // seconds, single precision as handed to the updates
};
// Adds a frame of `dt` seconds to both accumulators and takes out what is due to run.
// A frame of no time (the single-precision clock did not move) runs no variable update.
FrameSteps frame_clock_advance(FrameClock* clock, double dt);

// Swap interval for a vsync setting: the setting itself up to 1 (negative passes on), else 0.
int frame_swap_interval(int vsync);

// Style sizes of the ui toolkit for an overlay scale (window height / 600).
struct UiStyleSizes {
    int padding;
    int spacing;
    int title_height;
    int scrollbar_size;
    int thumb_size;
};
UiStyleSizes frame_ui_style_sizes(float scale_y);

// Turns a framebuffer read bottom-up into an opaque image whose first row is the top.
void screenshot_prepare(unsigned char* rgba, int width, int height);
// The file for a screenshot taken at `seconds`: "screenshots/<seconds>.png", or, when that exists
// already, the first free "screenshots/<seconds>-<n>.png" for n from 2.
constexpr int SCREENSHOT_SAME_SECOND_MAX = 999;
void screenshot_path(char* path, size_t size, long seconds);
// Reads the framebuffer and writes it to `path` as a PNG; 1 on success, 0 when writing failed.
int screenshot_write(const char* path, int width, int height);
// The [client] key that, when not 0, has each screenshot "<name>.png" come with "<name>.layout",
// where the frame placed its texts and boxes (screen_layout_write): the GUI tests read it.
constexpr const char* SCREENSHOT_LAYOUT_KEY = "screenshot_layout";
