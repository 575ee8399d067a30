#include "window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "log.h"

GLFWwindow* window = nullptr;
int key_pressed[ACTION_COUNT];

namespace {

// Presses since the last poll: a key tapped within one frame still counts for that frame.
int key_latched[ACTION_COUNT];

bool glfw_ready = false;
WinHandlers handlers = {};

// A clock that tests hold and move by hand; main thread only, like every reader of win_clock.
// Summed in double, so that many frame steps land where one step of their total would.
bool clock_held = false;
double clock_held_at = 0.0;

// While the cursor is captured, GLFW reports relative motion as a virtual position, but when the
// window loses the focus or the cursor enters it (another window was over it) it reports where
// the cursor really is. Those jumps are not the player's motion: they only move an offset that
// keeps the positions handed on continuous.
bool window_focused = true;
bool cursor_entered = false;  // a position reported before the poll ends is where it entered
double cursor_offset[2] = {0, 0};
double cursor_routed[2] = {0, 0};

bool cursor_captured() {
    return window && glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
}

struct KeyName {
    int key;
    const char* name;
};

// Names of the keys GLFW leaves unnamed (it names only the printable ones, by layout).
const KeyName WIN_KEY_NAMES[] = {
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_ESCAPE, "Escape"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
    {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "Right"},
    {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},
    {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_PAGE_UP, "Page Up"},
    {GLFW_KEY_PAGE_DOWN, "Page Down"},
    {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "Caps Lock"},
    {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"},
    {GLFW_KEY_NUM_LOCK, "Num Lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print Screen"},
    {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_DECIMAL, "Keypad ."},
    {GLFW_KEY_KP_DIVIDE, "Keypad /"},
    {GLFW_KEY_KP_MULTIPLY, "Keypad *"},
    {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
    {GLFW_KEY_KP_ADD, "Keypad +"},
    {GLFW_KEY_KP_ENTER, "Keypad Enter"},
    {GLFW_KEY_KP_EQUAL, "Keypad ="},
    {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
    {GLFW_KEY_LEFT_CONTROL, "Left Control"},
    {GLFW_KEY_LEFT_ALT, "Left Alt"},
    {GLFW_KEY_LEFT_SUPER, "Left Super"},
    {GLFW_KEY_RIGHT_SHIFT, "Right Shift"},
    {GLFW_KEY_RIGHT_CONTROL, "Right Control"},
    {GLFW_KEY_RIGHT_ALT, "Right Alt"},
    {GLFW_KEY_RIGHT_SUPER, "Right Super"},
    {GLFW_KEY_MENU, "Menu"},
    {GLFW_KEY_WORLD_1, "World 1"},
    {GLFW_KEY_WORLD_2, "World 2"},
};

// Our own name of a key: the table, F1..F25, keypad digits, else the US character of a
// printable key code (GLFW's codes for them are their ASCII values). nullptr when unknown.
bool own_key_name(int key, char* out, size_t size) {
    for (const KeyName& entry : WIN_KEY_NAMES) {
        if (entry.key == key) {
            snprintf(out, size, "%s", entry.name);
            return true;
        }
    }
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        snprintf(out, size, "F%d", key - GLFW_KEY_F1 + 1);
    else if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        snprintf(out, size, "Keypad %d", key - GLFW_KEY_KP_0);
    else if (key > GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT)
        snprintf(out, size, "%c", static_cast<char>(key));
    else
        return false;
    return true;
}

void on_framebuffer_size(GLFWwindow*, int width, int height) {
    if (handlers.resize)
        handlers.resize(width, height);
}

void on_cursor_pos(GLFWwindow*, double x, double y) {
    bool captured = cursor_captured();
    bool jump = captured && (!window_focused || cursor_entered);
    cursor_entered = false;
    if (jump) {
        cursor_offset[0] = cursor_routed[0] - x;
        cursor_offset[1] = cursor_routed[1] - y;
        return;
    }
    if (captured) {
        x += cursor_offset[0];
        y += cursor_offset[1];
    }
    cursor_routed[0] = x;
    cursor_routed[1] = y;
    if (handlers.cursor_pos)
        handlers.cursor_pos(x, y);
}

void on_cursor_enter(GLFWwindow*, int entered) {
    cursor_entered = entered == GLFW_TRUE;
}

void on_focus(GLFWwindow*, int focused) {
    window_focused = focused == GLFW_TRUE;
}

void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
    win_route_key(key, scancode, action, mods);
}

void on_mouse_button(GLFWwindow*, int button, int action, int mods) {
    win_route_mouse_button(button, action, mods);
}

void on_scroll(GLFWwindow*, double dx, double dy) {
    if (handlers.scroll)
        handlers.scroll(dx, dy);
}

void on_char(GLFWwindow*, unsigned int codepoint) {
    if (handlers.character)
        handlers.character(codepoint);
}

void on_error(int code, const char* text) {
    if (handlers.error)
        handlers.error(code, text);
}

// The primary monitor's current video mode, or nullptr without one.
const GLFWvidmode* primary_mode() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    return monitor ? glfwGetVideoMode(monitor) : nullptr;
}

// The largest sides among the primary monitor's video modes (WIN_FALLBACK_MAX without a monitor).
void monitor_max_size(int* width, int* height) {
    *width = *height = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        int count = 0;
        const GLFWvidmode* modes = glfwGetVideoModes(monitor, &count);
        for (int i = 0; modes && i < count; i++) {
            *width = std::max(*width, modes[i].width);
            *height = std::max(*height, modes[i].height);
        }
    }
    if (*width <= 0 || *height <= 0)
        *width = *height = WIN_FALLBACK_MAX;
}

// Xlib's own handler ends the program on any error; GLFW puts it back after its own requests.
// A refused request (a window size the server cannot make, a mode it does not have) is logged
// and play goes on.
int on_x_error(Display* display, XErrorEvent* event) {
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    win_log_x_error(text, event->error_code, event->request_code, event->minor_code);
    return 0;
}

// Installs the logging X error handler again, and with `sync` waits for the server's answers to
// what was sent, so that their errors reach it now.
void x_errors_logged(bool sync) {
    Display* display = glfw_ready ? glfwGetX11Display() : nullptr;
    if (!display)
        return;
    XSetErrorHandler(on_x_error);
    if (sync)
        XSync(display, False);
}

}  // namespace

void win_set_handlers(const WinHandlers& set) {
    handlers = set;
}

void win_open() {
    glfwSetErrorCallback(on_error);
    if (!glfwInit()) {
        LOG_FATAL("GLFW3 init failed");
        log_exit_fatal();
    }
    glfw_ready = true;
    x_errors_logged(false);
    int max_width, max_height;
    monitor_max_size(&max_width, &max_height);
    int width = settings.window_width, height = settings.window_height;
    if (win_size_check_saved(&settings.window_width, &settings.window_height, max_width, max_height))
        LOG_WARN("Window size %ix%i does not fit the monitor (%ix%i to %ix%i), using %ix%i", width, height,
                 WIN_MIN_WIDTH, WIN_MIN_HEIGHT, max_width, max_height, settings.window_width,
                 settings.window_height);
    // Window hints need an initialised library.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    GLFWmonitor* monitor = settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    char title[WIN_TITLE_SIZE];
    win_format_title(nullptr, title);
    window = glfwCreateWindow(settings.window_width, settings.window_height, title, monitor, nullptr);
    if (!window) {
        LOG_FATAL("Could not open window");
        win_shutdown();
        log_exit_fatal();
    }
    if (const GLFWvidmode* mode = primary_mode())
        glfwSetWindowPos(window, static_cast<int>((mode->width - settings.window_width) * 0.5),
                         static_cast<int>((mode->height - settings.window_height) * 0.5));
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    window_focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetKeyCallback(window, on_key);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCharCallback(window, on_char);
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
    x_errors_logged(true);
}

void win_reconfigure() {
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    if (!window)
        return;
    int max_width, max_height;
    monitor_max_size(&max_width, &max_height);
    int width = settings.window_width, height = settings.window_height;
    if (win_size_clamp(&settings.window_width, &settings.window_height, max_width, max_height))
        LOG_WARN("Window size %ix%i does not fit the monitor, using %ix%i", width, height,
                 settings.window_width, settings.window_height);
    x_errors_logged(false);
    glfwSetWindowSize(window, settings.window_width, settings.window_height);
    win_set_swap_interval(settings.vsync <= 1 ? settings.vsync : 0);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = primary_mode();
    if (!monitor || !mode) {
        x_errors_logged(true);
        return;
    }
    if (settings.fullscreen)
        glfwSetWindowMonitor(window, monitor, 0, 0, settings.window_width, settings.window_height,
                             mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, (mode->width - settings.window_width) / 2,
                             (mode->height - settings.window_height) / 2, settings.window_width,
                             settings.window_height, GLFW_DONT_CARE);
    x_errors_logged(true);
}

void win_set_fullscreen() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = primary_mode();
    if (window && monitor && mode)
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    x_errors_logged(true);
}

void win_set_windowed(int width, int height) {
    const GLFWvidmode* mode = primary_mode();
    if (window && mode)
        glfwSetWindowMonitor(window, nullptr, (mode->width - width) / 2, (mode->height - height) / 2, width,
                             height, GLFW_DONT_CARE);
    x_errors_logged(true);
}

void win_present() {
    glfwSwapBuffers(window);
    win_key_presses_done();
    x_errors_logged(false);  // an answer read while polling may be an error
    glfwPollEvents();
    // GLFW reports the place of an entering cursor right after the entry, in the same poll; an
    // entry at the place the cursor already had reports nothing.
    cursor_entered = false;
}

bool win_should_close() {
    return glfwWindowShouldClose(window);
}

void win_request_close() {
    if (window)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}

float win_clock() {
    if (clock_held)
        return static_cast<float>(clock_held_at);
    return glfw_ready ? static_cast<float>(glfwGetTime()) : 0.0f;
}

void win_clock_hold(float seconds) {
    clock_held = true;
    clock_held_at = seconds;
}

void win_clock_advance(float seconds) {
    clock_held_at += seconds;
}

void win_clock_release() {
    clock_held = false;
}

void win_set_swap_interval(int interval) {
    if (window)
        glfwSwapInterval(interval);
}

int win_format_title(const char* text, char* out) {
    int length = text ? snprintf(out, WIN_TITLE_SIZE, "Cragfire %s - %s", WIN_VERSION, text)
                      : snprintf(out, WIN_TITLE_SIZE, "Cragfire %s", WIN_VERSION);
    return length < WIN_TITLE_SIZE ? length : WIN_TITLE_SIZE - 1;
}

void win_set_title(const char* text) {
    char title[WIN_TITLE_SIZE];
    win_format_title(text, title);
    if (window)
        glfwSetWindowTitle(window, title);
}

void win_set_cursor_captured(int mode) {
    if (!window)
        return;
    int current = glfwGetInputMode(window, GLFW_CURSOR);
    if (mode == 0 && current == GLFW_CURSOR_NORMAL)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    else if (mode == 1 && current == GLFW_CURSOR_DISABLED)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

void win_cursor_position(double* x, double* y) {
    *x = 0;
    *y = 0;
    if (!window)
        return;
    glfwGetCursorPos(window, x, y);
    if (cursor_captured()) {
        *x += cursor_offset[0];
        *y += cursor_offset[1];
    }
    cursor_routed[0] = *x;
    cursor_routed[1] = *y;
}

int win_key_state(int action) {
    if (action <= 0 || action >= ACTION_COUNT)
        return 0;
    return key_pressed[action] ? key_pressed[action] : key_latched[action];
}

void win_key_set(int action, int state) {
    if (action > 0 && action < ACTION_COUNT) {
        key_pressed[action] = state;
        key_latched[action] = 0;
    }
}

void win_key_press(int action) {
    if (action > 0 && action < ACTION_COUNT)
        key_pressed[action] = key_latched[action] = 1;
}

void win_key_release(int action) {
    if (action > 0 && action < ACTION_COUNT)
        key_pressed[action] = 0;
}

void win_key_presses_done() {
    memset(key_latched, 0, sizeof key_latched);
}

void win_keys_reset() {
    memset(key_pressed, 0, sizeof key_pressed);
    win_key_presses_done();
}

int win_key_label(int key, char* out, int size) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    bool printable = key > GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT;
    const char* layout_name = printable && glfw_ready ? glfwGetKeyName(key, 0) : nullptr;
    if (layout_name && layout_name[0]) {
        snprintf(out, size, "%s", layout_name);
        // Letters are shown as on the key caps.
        for (char* p = out; *p; p++)
            *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    } else if (!own_key_name(key, out, size)) {
        return 0;
    }
    return static_cast<int>(strlen(out));
}

const char* win_clipboard_text() {
    if (!window)
        return nullptr;
    // An empty clipboard is an answer, not an error: keep GLFW from reporting it as one.
    GLFWerrorfun previous = glfwSetErrorCallback(nullptr);
    const char* text = glfwGetClipboardString(window);
    glfwSetErrorCallback(previous);
    return text;
}

int win_core_count() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

void win_shutdown() {
    if (!glfw_ready)
        return;
    glfwTerminate();
    glfw_ready = false;
    window = nullptr;
}

bool win_size_clamp(int* width, int* height, int max_width, int max_height) {
    int w = std::clamp(*width, WIN_MIN_WIDTH, std::max(WIN_MIN_WIDTH, max_width));
    int h = std::clamp(*height, WIN_MIN_HEIGHT, std::max(WIN_MIN_HEIGHT, max_height));
    bool changed = w != *width || h != *height;
    *width = w;
    *height = h;
    return changed;
}

bool win_size_check_saved(int* width, int* height, int max_width, int max_height) {
    int w = *width, h = *height;
    if (!win_size_clamp(&w, &h, max_width, max_height))
        return false;
    *width = WIN_DEFAULT_WIDTH;
    *height = WIN_DEFAULT_HEIGHT;
    win_size_clamp(width, height, max_width, max_height);
    return true;
}

void win_log_x_error(const char* text, int code, int major, int minor) {
    LOG_ERROR("X error %i (%s) on request %i.%i, ignored", code, text, major, minor);
}

int win_key_action_code(int glfw_action) {
    switch (glfw_action) {
        case GLFW_PRESS:
            return WIN_PRESS;
        case GLFW_RELEASE:
            return WIN_RELEASE;
        case GLFW_REPEAT:
            return WIN_REPEAT;
        default:
            return WIN_ACTION_OTHER;
    }
}

int win_mouse_button_code(int glfw_button) {
    switch (glfw_button) {
        case GLFW_MOUSE_BUTTON_RIGHT:
            return WIN_BUTTON_RIGHT;
        case GLFW_MOUSE_BUTTON_MIDDLE:
            return WIN_BUTTON_MIDDLE;
        default:
            return WIN_BUTTON_LEFT;
    }
}

int win_mouse_action_code(int glfw_action) {
    if (glfw_action == GLFW_PRESS)
        return WIN_PRESS;
    if (glfw_action == GLFW_RELEASE)
        return WIN_RELEASE;
    return WIN_ACTION_OTHER;
}

int win_control_flag(int mods) {
    return (mods & GLFW_MOD_CONTROL) ? WIN_CONTROL_HELD : 0;
}

void win_route_key(int key, int scancode, int action, int mods) {
    int control = win_control_flag(mods);
    int count = config_bound_actions(key, nullptr);
    if (count == 0) {
        if (handlers.screen_key)
            handlers.screen_key(0, action, control, key);
        return;
    }
    std::vector<int> actions(count);
    config_bound_actions(key, actions.data());
    int code = win_key_action_code(action);
    for (int i = 0; i < count; i++) {
        if (handlers.bound_key)
            handlers.bound_key(window, actions[i], scancode, code, control);
        if (handlers.screen_key)
            handlers.screen_key(actions[i], action, control, key);
    }
}

void win_route_mouse_button(int button, int action, int mods) {
    int code = win_mouse_action_code(action);
    if (code == WIN_ACTION_OTHER)
        return;
    if (handlers.mouse_button)
        handlers.mouse_button(win_mouse_button_code(button), code, win_control_flag(mods));
}
