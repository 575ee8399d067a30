#pragma once
// The user's settings and key bindings, kept in config.ini in the working directory.
// Main thread only.
#include <cstddef>

#include "list.h"

// One record of the user's settings: `settings` is in force, `settings_pending` is the copy
// the settings menu edits (the settings table points into it).
struct Settings {
    char name[16];
    int ambient_occlusion;
    float view_distance;
    int window_width;
    int window_height;
    int multisamples;
    int fullscreen;
    int greedy_meshing;
    int vsync;  // 0 off, 1 vertical sync, above 1 a frame cap in frames per second
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume;  // 0..10
    int voxlap_models;
    int force_displaylist;
    int invert_y;
    int smooth_fog;
    float camera_fov;
    int hold_down_sights;
};

extern Settings settings;
extern Settings settings_pending;

// The values main writes into `settings` before config.ini is read.
Settings config_defaults();

// Key action ids of the binding table; the pressed state of each lives in the window layer.
enum KeyAction : int {
    ACTION_NONE = 0,
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_COLOR_UP = 9,
    ACTION_COLOR_DOWN = 10,
    ACTION_COLOR_LEFT = 11,
    ACTION_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_YES = 15,  // also team chat on the in-game screen
    ACTION_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_0 = 24,  // 24..27 choose camera modes 0..3 while offline
    ACTION_CAMERA_1 = 25,
    ACTION_CAMERA_2 = 26,
    ACTION_CAMERA_3 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_UI_RETURN = 30,
    ACTION_UI_BACKSPACE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_UI_SHIFT = 42,
};
constexpr int ACTION_COUNT = 43;  // ids 1..42; 0 means "bound to none"

// Section, key and value hold at most 127 characters (longer text is cut), so a save keeps
// long values such as addresses whole; a written line stays within the INI reader's 200.
constexpr int CONFIG_TEXT_SIZE = 128;
constexpr const char* CONFIG_FILE = "config.ini";

// One line of config.ini as read or to be written, in file order (a List element).
struct IniEntry {
    char section[CONFIG_TEXT_SIZE];
    char key[CONFIG_TEXT_SIZE];
    char value[CONFIG_TEXT_SIZE];
};

// One bound action (a List element). Hidden bindings have an empty name, label and category.
struct KeyBinding {
    int action;
    int key;            // GLFW key code
    int toggles;        // 1: each press flips the action's state
    char name[24];      // key in the [controls] section
    char label[24];     // text in the controls menu
    char category[24];  // heading in the controls menu
};

enum SettingType : int {
    SETTING_TEXT = 0,
    SETTING_INT = 1,
    SETTING_FLOAT = 2,
};
constexpr int SETTING_UNLIMITED = 2147483647;
constexpr int SETTING_MAX_CHOICES = 8;

// One row of the settings menu (a List element); `target` points into settings_pending.
struct SettingEntry {
    void* target;
    int type;  // SettingType
    int min;
    int max;  // for text: the maximum length
    char label[32];
    char help[32];
    int choices[SETTING_MAX_CHOICES];
    int choice_count;
};

// The three tables: entries of config.ini (IniEntry), bindings sorted by category then label
// (KeyBinding), settings menu rows (SettingEntry).
extern List config_entries;
extern List config_bindings;
extern List config_settings;

// The shipped config.ini (run/config.ini, built into the client at build time) and its length;
// a zero byte follows it.
extern const unsigned char CONFIG_SHIPPED[];
extern const size_t CONFIG_SHIPPED_SIZE;

// What a setting changes in the areas above: the sound volume, the models' mesh style, a key
// action's pressed state. Filled in by the client's start-up; a null entry does nothing.
struct ConfigHandlers {
    void (*volume)(float gain);  // 0..1, when config.ini's volume is read
    void (*models_restyle)();    // when the settings are saved
    void (*key_set)(int action, int pressed);
};
// Sets the handlers the later calls use; none are set before the first call.
void config_set_handlers(const ConfigHandlers& handlers);

// (Re)builds the three tables and reads config.ini into them and into `settings`. Every entry
// of the shipped config.ini that the file lacks (by section and key) is added after the file's
// own, with its shipped value, so missing keys read as shipped and the next save writes them.
// A missing config.ini is written anew from the shipped one (logged); one that cannot be read
// is left alone and the shipped entries are used.
void config_reload();
// Writes `settings` and the bindings into the entry list, then the list to config.ini through a
// temporary file renamed over it. 1 when written, 0 when the file could not be written (silent).
int config_save();
// Sets the value of the first entry with this section and key, or appends (section, key, value).
void config_set(const char* section, const char* key, const char* value);
// The first binding with this action id, or nullptr.
KeyBinding* config_binding(int action);
// The key a binding has before config.ini changes it, or -1 for a binding not in the defaults.
int config_binding_default_key(const KeyBinding* binding);
// How many bindings have this GLFW key; when `out` is given, their action ids are written to it
// in binding-table order (it must hold as many ints as a first call without it returned).
int config_bound_actions(int key, int* out);
// The value of `key` in the [client] section of config.ini, or `fallback` without one.
const char* serverlist_setting(const char* key, const char* fallback);
// Clears the pressed state of every toggling action.
void config_release_toggles();
