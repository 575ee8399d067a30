#pragma once
// Screens drawn over the world or in place of it: the in-game HUD and the menus.
// Main thread only.

#include <vector>

struct UiContext;
struct Texture;
struct KeyBinding;

// ---- menus: server browser, settings, controls (hud_menu.cpp) ----------------------------

// The binding waiting for a new key on the controls screen, or null.
extern KeyBinding* controls_selected;

// draw_overlay of the three menu screens: the shared frame, then the screen's own content.
void hud_serverlist_render(UiContext* ui, float scale_x, float scale_y);
void hud_settings_render(UiContext* ui, float scale_x, float scale_y);
void hud_controls_render(UiContext* ui, float scale_x, float scale_y);
// on_enter of the settings screen: the menu edits a copy of the settings in force.
void hud_settings_init();
// on_enter of the controls screen: nothing selected.
void hud_controls_init();
// on_key of the controls screen: the first key event while a binding is selected rebinds it to
// that key and saves config.ini.
void hud_controls_keyboard(int action_id, int action, int control, int key);
// image_for_icon of the server browser and of the other two menus: the icon's texture or null;
// *fit_smaller is set for icons drawn square.
Texture* hud_serverlist_ui_images(int icon, int* fit_smaller);
Texture* hud_menu_ui_images(int icon, int* fit_smaller);
// Leaves the menus: a path of a map file opens that map offline, anything else is connected
// to as a server address (the window title shows `name`, or the default title without one).
// Stays on the current screen, with the default title, when the connection fails; false then.
bool server_join(const char* address, const char* name);

// ---- in-game screen: HUD drawing (hud.cpp), input and chat (hud_input.cpp) ----------------
struct Finger;

// Chat input modes.
enum : int {
    CHAT_INPUT_NONE = 0,
    CHAT_INPUT_GLOBAL = 1,
    CHAT_INPUT_TEAM = 2,
};
// Selection modes.
enum : int {
    SELECTION_NONE = 0,
    SELECTION_TEAM = 1,
    SELECTION_WEAPON = 2,
};
constexpr int CHAT_INPUT_MAX = 128;  // characters of a chat line

// The last respawn countdown value announced; the kill handling sets 255 when the local player dies.
extern int countdown_last;

// Input state of the in-game screen.
extern int chat_input_mode;                   // CHAT_INPUT_*; the camera passes no game input while set
extern char chat_input[CHAT_INPUT_MAX + 1];  // the line being typed
extern bool exit_prompt;                      // the quit question is showing
extern int selection_mode;                    // SELECTION_*
extern bool button_primary, button_secondary, button_middle;  // mouse buttons held
// A press of the button since the last frame ended: a click shorter than one frame (press and
// release in one poll of events) still reaches the frame that follows it.
extern bool button_primary_pressed, button_secondary_pressed;
extern double cursor_last[2];                 // previous cursor position for mouse look

// Ends the frame for the latched button presses; the frame loop calls it before polling events.
void hud_buttons_frame_done();
// The in-game screen's input state at start: no chat line open or typed, no selection, no quit
// question, no button held or latched, no countdown announced.
void hud_reset();
// on_enter: closes the chat input and the quit question, captures the cursor.
void hud_ingame_init();
// draw_world_overlay: tool strip, team and weapon selection models, the carried objective.
void hud_ingame_render3d();
// draw_overlay: the 2D HUD in window pixels (origin bottom left); `ui` is unused.
void hud_ingame_render(UiContext* ui, float scale_x, float scale_y);
// on_key: chat editing while the input is open, else the key table on releases.
void hud_ingame_keyboard(int key_action, int action, int control, int window_key);
// on_cursor_move: mouse look, suspended while the quit question shows.
void hud_ingame_mouselocation(double x, double y);
// on_mouse_button: button 0 left, 1 middle, 2 right; action 0 press, 1 release.
void hud_ingame_mouseclick(double x, double y, int button, int action, int control);
// on_scroll: tool switching by the wheel in first person.
void hud_ingame_scroll(double dy);
// on_gesture: nothing on this platform delivers touches; does nothing.
void hud_ingame_touch(Finger* finger, int action, float x, float y, float dx, float dy);
// Appends a typed character to the open chat input (ignored when closed or full).
void hud_chat_type(char c);
// Appends as much of `text` to chat_input as fits its 128 characters.
void hud_chat_append(const char* text);

// One thing the 2D HUD drew in its last frame: a text, image or the screen box of a selection
// model, in window pixels with the origin at the bottom left.
struct HudBox {
    const char* part;  // what it is: "prompt", "health", "chat", "minimap", "gun", ...
    float x, y, w, h;  // bottom-left corner and size
};
// The boxes of the last hud_ingame_render, in drawing order. Main thread only.
const std::vector<HudBox>& hud_drawn_boxes();

// The best completion of `word` among the connected players' names, the two team names and the
// chat command words, or nullptr when nothing scores above 0. Main thread only (the text lives in
// the player table or the constant tables).
const char* hud_autocomplete(const char* word);
// Completion score of `candidate` for `word`: 2 per equal character, 1 per character equal ignoring
// case or a '*' in the word, over the common length; 0 as soon as a character differs. Pure.
int hud_autocomplete_score(const char* word, const char* candidate);
// The first of the highest-scoring candidates, or nullptr when none scores above 0 or it is empty. Pure.
const char* hud_autocomplete_best(const char* word, const char* const* candidates, int count);

// The respawn countdown value n at `now`, or -1 when no countdown shows. Pure.
int hud_countdown_value(float now, float death_time, int respawn_time);
// Countdown beeps: sound_beep2 for 3 and 2, sound_beep1 for the last second.
enum : int {
    HUD_BEEP_NONE = 0,
    HUD_BEEP = 1,
    HUD_BEEP_LAST = 2,
};
// The beep due when countdown value `n` shows, once per value from 3 down to 1 (HUD_BEEP_*),
// updating countdown_last.
int hud_countdown_beep(int n);
// The health number's colour: white above 30, else red (red + 256 green + 65536 blue). Pure.
int hud_health_colour(int health);
// Window position of map point (x, y) on the minimap whose window corner is (x0, y0), for a window
// of `width` pixels and scale `sy`. With `clamp` the point sticks to the window's border; without
// it, false when the point is not strictly inside the window (nothing is drawn). Pure.
bool hud_minimap_point(float x, float y, float x0, float y0, bool clamp, float width, float sy, float out[2]);
