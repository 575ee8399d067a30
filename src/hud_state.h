#pragma once
// The in-game screen's state that other modules read (the camera, the tools, the connection)
// and the pure rules behind its drawing and editing, apart from the drawing and input code.
// Main thread only.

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
extern int chat_input_mode;                  // CHAT_INPUT_*; the camera passes no game input while set
extern char chat_input[CHAT_INPUT_MAX + 1];  // the line being typed
extern bool exit_prompt;                     // the quit question is showing
extern int selection_mode;                   // SELECTION_*
extern bool button_primary, button_secondary, button_middle;  // mouse buttons held
// A press of the button since the last frame ended: a click shorter than one frame (press and
// release in one poll of events) still reaches the frame that follows it.
extern bool button_primary_pressed, button_secondary_pressed;
extern double cursor_last[2];  // previous cursor position for mouse look

// Ends the frame for the latched button presses; the frame loop calls it before polling events.
void hud_buttons_frame_done();
// The in-game screen's input state at start: no chat line open or typed, no selection, no quit
// question, no button held or latched, no countdown announced.
void hud_reset();

// Appends a typed character to the open chat input (ignored when closed or full).
void hud_chat_type(char c);
// Appends as much of `text` to chat_input as fits its 128 characters.
void hud_chat_append(const char* text);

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
