/*
 * Reads config.ini text into an entry list, turns its [client] and [controls] entries into typed
 * settings and key codes, and writes them back. A reload registers the default bindings first,
 * then parses the user's file, then the shipped text for whatever is still absent; each accepted
 * line passes through config_on_entry, which records it and applies it. A save goes the other way:
 * values are put into the entry list, which is then formatted as a whole, so entries this code
 * does not interpret survive. The lists, `settings` and the handlers are shared state without a
 * lock.
 */
#include "config.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ini.h>  // inih: delivers (section, key, value) triples in file order
#include <string>

#include "file.h"
#include "log.h"
#include "text.h"

Settings settings;
// The code here only takes addresses inside this copy, for the menu table. Reading and saving work
// on `settings` alone, so an edit made here must be copied there before config_save can write it.
Settings settings_pending;

// Starts with null pointers, so each use tests its own pointer before calling. The volume handler
// is called during parsing and must be set before config_reload to hear the value from the file.
static ConfigHandlers handlers;

// The three lists have no element size until prepare_list first runs on them in config_reload;
// config_save can also set up this one by itself.
List config_entries;
List config_bindings;
List config_settings;

namespace {

struct DefaultBinding {
    int action;
    int key;
    int toggles;
    const char* name;  // "" for hidden bindings
    const char* label;
    const char* category;
};

// Registered in this order, then sorted by category and label (hidden bindings first).
const DefaultBinding CONFIG_DEFAULT_BINDINGS[] = {
    {ACTION_MOVE_FORWARD, 87, 0, "move_forward", "Forward", "Movement"},
    {ACTION_MOVE_BACKWARD, 83, 0, "move_backward", "Backward", "Movement"},
    {ACTION_MOVE_LEFT, 65, 0, "move_left", "Left", "Movement"},
    {ACTION_MOVE_RIGHT, 68, 0, "move_right", "Right", "Movement"},
    {ACTION_JUMP, 32, 0, "jump", "Jump", "Movement"},
    {ACTION_SPRINT, 340, 0, "sprint", "Sprint", "Movement"},
    {ACTION_UI_SHIFT, 340, 0, "", "", ""},
    {ACTION_COLOR_UP, 265, 0, "cube_color_up", "Color up", "Block"},
    {ACTION_COLOR_DOWN, 264, 0, "cube_color_down", "Color down", "Block"},
    {ACTION_COLOR_LEFT, 263, 0, "cube_color_left", "Color left", "Block"},
    {ACTION_COLOR_RIGHT, 262, 0, "cube_color_right", "Color right", "Block"},
    {ACTION_UI_BACKSPACE, 259, 0, "", "", ""},
    {ACTION_TOOL_SPADE, 49, 0, "tool_spade", "Select spade", "Tools & Weapons"},
    {ACTION_TOOL_BLOCK, 50, 0, "tool_block", "Select block", "Tools & Weapons"},
    {ACTION_TOOL_GUN, 51, 0, "tool_gun", "Select gun", "Tools & Weapons"},
    {ACTION_TOOL_GRENADE, 52, 0, "tool_grenade", "Select grenade", "Tools & Weapons"},
    {ACTION_VIEW_SCORE, 258, 0, "view_score", "Score", "Information"},
    {ACTION_QUIT_GAME, 256, 0, "quit_game", "Quit", "Game"},
    {ACTION_VIEW_MAP, 77, 1, "view_map", "Map", "Information"},
    {ACTION_CROUCH, 341, 0, "crouch", "Crouch", "Movement"},
    {ACTION_SNEAK, 86, 0, "sneak", "Sneak", "Movement"},
    {ACTION_UI_RETURN, 257, 0, "", "", ""},
    {ACTION_CAMERA_0, 290, 0, "", "", ""},
    {ACTION_CAMERA_1, 291, 0, "", "", ""},
    {ACTION_CAMERA_2, 292, 0, "", "", ""},
    {ACTION_CAMERA_3, 293, 0, "", "", ""},
    {ACTION_YES, 89, 0, "", "", ""},
    {ACTION_YES, 90, 0, "", "", ""},
    {ACTION_NO, 78, 0, "", "", ""},
    {ACTION_VOLUME_UP, 334, 0, "volume_up", "Volume up", "Game"},
    {ACTION_VOLUME_DOWN, 333, 0, "volume_down", "Volume down", "Game"},
    {ACTION_PASTE, 86, 0, "", "", ""},
    {ACTION_RELOAD, 82, 0, "reload", "Reload", "Tools & Weapons"},
    {ACTION_CHAT_GLOBAL, 84, 0, "chat_global", "Chat", "Game"},
    {ACTION_FULLSCREEN, 300, 0, "fullscreen", "Fullscreen", "Game"},
    {ACTION_SCREENSHOT, 294, 0, "screenshot", "Screenshot", "Game"},
    {ACTION_CHANGE_TEAM, 44, 0, "change_team", "Team select", "Game"},
    {ACTION_CHANGE_WEAPON, 46, 0, "change_weapon", "Gun select", "Tools & Weapons"},
    {ACTION_COLOR_SAMPLE, 69, 0, "cube_color_sample", "Pick color", "Block"},
    {ACTION_CHAT_COMMAND, 47, 0, "chat_command", "Command", "Game"},
    {ACTION_HIDE_HUD, 295, 1, "hide_hud", "Hide HUD", "Game"},
    {ACTION_LAST_TOOL, 81, 0, "last_tool", "Last tool", "Tools & Weapons"},
    {ACTION_NETWORK_STATS, 301, 1, "network_stats", "Network stats", "Information"},
};

// The constant form of a SettingEntry. The limits and choices are only passed on to the menu
// table: reading config.ini does not consult them but clamps by ClientConversion.
struct SettingRow {
    const char* label;
    void* target;
    int type;
    int min;
    int max;
    const char* help;
    int choice_count;
    int choices[SETTING_MAX_CHOICES];
};

// The short name keeps the rows readable. The rows store addresses, not values, so the table stays
// right whatever the record holds later.
Settings& P = settings_pending;
const SettingRow CONFIG_SETTING_ROWS[] = {
    {"Name", P.name, SETTING_TEXT, 0, 15, "Ingame player name", 0, {}},
    {"Mouse sensitivity", &P.mouse_sensitivity, SETTING_FLOAT, 0, SETTING_UNLIMITED, "", 0, {}},
    {"Camera FOV", &P.camera_fov, SETTING_FLOAT, 70, 100, "Field of View in degrees", 0, {}},
    {"Volume", &P.volume, SETTING_INT, 0, 10, "", 0, {}},
    {"Game width",
     &P.window_width,
     SETTING_INT,
     0,
     SETTING_UNLIMITED,
     "Default: 800",
     6,
     {640, 800, 854, 1024, 1280, 1920}},
    {"Game height",
     &P.window_height,
     SETTING_INT,
     0,
     SETTING_UNLIMITED,
     "Default: 600",
     6,
     {480, 600, 720, 768, 1024, 1080}},
    {"V-Sync",
     &P.vsync,
     SETTING_INT,
     0,
     SETTING_UNLIMITED,
     "Limits your game's fps",
     5,
     {0, 1, 60, 120, 240}},
    {"Fullscreen", &P.fullscreen, SETTING_INT, 0, 1, "", 0, {}},
    {"Multisamples", &P.multisamples, SETTING_INT, 0, 16, "Smooth out block edges", 6, {0, 1, 2, 4, 8, 16}},
    {"Voxlap models", &P.voxlap_models, SETTING_INT, 0, 1, "Render models like in voxlap", 0, {}},
    {"Hold down sights", &P.hold_down_sights, SETTING_INT, 0, 1, "Only aim while pressing RMB", 0, {}},
    {"Greedy meshing", &P.greedy_meshing, SETTING_INT, 0, 1, "Join similar mesh faces", 0, {}},
    {"Force Displaylist", &P.force_displaylist, SETTING_INT, 0, 1, "Enable this on buggy drivers", 0, {}},
    {"Smooth fog", &P.smooth_fog, SETTING_INT, 0, 1, "Enable this on buggy drivers", 0, {}},
    {"Ambient occlusion", &P.ambient_occlusion, SETTING_INT, 0, 1, "(won't work with greedy mesh)", 0, {}},
    {"Show fps", &P.show_fps, SETTING_INT, 0, 1, "Show current fps and ping ingame", 0, {}},
    {"Invert y", &P.invert_y, SETTING_INT, 0, 1, "Invert vertical mouse movement", 0, {}},
    {"Show news", &P.show_news, SETTING_INT, 0, 1, "Open the vny news on exit", 0, {}},
};

// How a [client] value reaches its field of `settings`.
enum ClientConversion {
    CONVERT_TEXT,      // copied, cut to the field
    CONVERT_INT,       // decimal prefix
    CONVERT_INVERTED,  // 1 when the integer is 0, else 0
    CONVERT_VOLUME,    // integer clamped to 0..10, also the master gain
    CONVERT_FLOAT,     // decimal fraction prefix
    CONVERT_FOV,       // fraction clamped to 70..100
};

// The field has lost its type here, so the conversion must match it: CONVERT_FLOAT and CONVERT_FOV
// need a float, CONVERT_TEXT a char array, the others an int. A new saved setting needs a row here
// and a line with the same key in store_settings.
struct ClientKey {
    const char* key;
    void* field;
    ClientConversion conversion;
};

Settings& S = settings;
const ClientKey CONFIG_CLIENT_KEYS[] = {
    {"name", S.name, CONVERT_TEXT},
    {"xres", &S.window_width, CONVERT_INT},
    {"yres", &S.window_height, CONVERT_INT},
    {"windowed", &S.fullscreen, CONVERT_INVERTED},
    {"multisamples", &S.multisamples, CONVERT_INT},
    {"greedy_meshing", &S.greedy_meshing, CONVERT_INT},
    {"vsync", &S.vsync, CONVERT_INT},
    {"mouse_sensitivity", &S.mouse_sensitivity, CONVERT_FLOAT},
    {"show_news", &S.show_news, CONVERT_INT},
    {"vol", &S.volume, CONVERT_VOLUME},
    {"show_fps", &S.show_fps, CONVERT_INT},
    {"voxlap_models", &S.voxlap_models, CONVERT_INT},
    {"force_displaylist", &S.force_displaylist, CONVERT_INT},
    {"inverty", &S.invert_y, CONVERT_INT},
    {"smooth_fog", &S.smooth_fog, CONVERT_INT},
    {"ambient_occlusion", &S.ambient_occlusion, CONVERT_INT},
    {"camera_fov", &S.camera_fov, CONVERT_FOV},
    {"hold_down_sights", &S.hold_down_sights, CONVERT_INT},
};

// Cuts to size - 1 characters and ends the result with a zero byte. The "%s" format keeps percent
// signs in user text from being read as conversions. `text` must not overlap `out`.
void copy_text(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text);
}

// Matters where long is wider than int: there "99999999999" parses whole and is cut to 2147483647
// instead of wrapping. With a 32-bit long, strtol has already limited the value.
int clamp_long(long value) {
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// Leading white space, an optional sign, digits; 0 when there are none.
int read_int(const char* text, int base = 10) {
    // With base 10, "0x57" stops at the x and gives 0; with base 0 the prefix counts and it gives
    // 87.
    return clamp_long(strtol(text, nullptr, base));
}

// A decimal number prefix: [sign] digits [. digits] [e [sign] digits]. Unlike strtof it takes
// no "nan", "inf" or hexadecimal forms, so a setting never becomes NaN or infinite.
float read_fraction(const char* text) {
    // Copies just the accepted characters into `number` and lets strtof convert that copy, so
    // strtof never sees the forms this function refuses.
    const char* p = text;
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    std::string number;
    if (*p == '+' || *p == '-')
        number += *p++;
    while (*p >= '0' && *p <= '9')
        number += *p++;
    if (*p == '.') {
        number += *p++;
        while (*p >= '0' && *p <= '9')
            number += *p++;
    }
    // The exponent is taken only when a digit really follows, so "2e" and "2e+" both read as 2.
    if ((*p == 'e' || *p == 'E') &&
        ((p[1] >= '0' && p[1] <= '9') || ((p[1] == '+' || p[1] == '-') && p[2] >= '0' && p[2] <= '9'))) {
        number += *p++;
        // This loop may copy a second sign, as in "1e5-3"; strtof stops in front of it and gives
        // 100000.
        while ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-')
            number += *p++;
    }
    // An empty or digitless copy converts to 0. A number too large for a float, such as "1e99",
    // becomes infinite and is turned into 0 as well.
    float value = strtof(number.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

// Looks the key up by exact, case-sensitive name and writes straight into `settings`. An unknown
// key changes nothing here, but config_on_entry has already recorded it, so it is kept on the next
// save.
void config_read_client(const char* key, const char* value) {
    for (const ClientKey& entry : CONFIG_CLIENT_KEYS) {
        if (strcmp(entry.key, key) != 0)
            continue;
        // Both pointers are formed before the field's type is known; only the one that fits the
        // conversion is dereferenced below.
        int* as_int = static_cast<int*>(entry.field);
        float* as_float = static_cast<float*>(entry.field);
        switch (entry.conversion) {
            // The size is that of settings.name, which holds as long as "name" is the only
            // CONVERT_TEXT row. A second text field of another length would need its own size in
            // the table.
            case CONVERT_TEXT:
                // Spelled as the text boxes take it: cut to the field, never inside a character.
                copy_text(static_cast<char*>(entry.field), sizeof settings.name,
                          text_ascii_from_utf8(value).c_str());
                break;
            case CONVERT_INT:
                *as_int = read_int(value);
                break;
            // The file stores the opposite of the field: windowed = 1 gives fullscreen 0, and
            // windowed = 0 gives fullscreen 1. Text without a number reads as 0 and so also
            // selects fullscreen.
            case CONVERT_INVERTED:
                *as_int = read_int(value) == 0 ? 1 : 0;
                break;
            // The gain is the clamped volume divided by ten: "7" gives 0.7, while "12" is cut to
            // 10 and gives 1.0.
            case CONVERT_VOLUME: {
                int volume = read_int(value);
                *as_int = volume < 0 ? 0 : volume > 10 ? 10 : volume;
                if (handlers.volume)
                    handlers.volume(*as_int / 10.0f);
                break;
            }
            case CONVERT_FLOAT:
                *as_float = read_fraction(value);
                break;
            // Text without a number reads as 0 and ends up at 70. The two comparisons are enough
            // because read_fraction never returns NaN, which would pass through both.
            case CONVERT_FOV: {
                float fov = read_fraction(value);
                *as_float = fov < 70.0f ? 70.0f : fov > 100.0f ? 100.0f : fov;
                break;
            }
        }
        return;
    }
}

// Changes the key of a binding that is already registered, so register_bindings must have run
// before parsing. Names that match no binding are ignored here and stay in the entry list. Action,
// toggle flag and menu texts cannot be changed from the file.
void config_read_control(const char* key, const char* value) {
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* binding = list_get<KeyBinding>(&config_bindings, i);
        if (strcmp(binding->name, key) != 0)
            continue;
        LOG_DEBUG("found override for %s, from %i to %i", binding->name, binding->key, read_int(value));
        // Base 0 accepts C prefixes: "0x57" gives 87 and "010", being octal, gives 8.
        // store_bindings later writes the number in decimal.
        binding->key = read_int(value, 0);
        return;
    }
}

// The callback inih runs for each key and value. It records every section, known or not, because a
// save rebuilds the file from this list alone; comments in the file never become entries and are
// therefore not written back. The readers receive the full value, while the recorded copy is cut
// to its field.
int config_on_entry(void*, const char* section, const char* key, const char* value) {
    IniEntry* entry = static_cast<IniEntry*>(list_add(&config_entries, nullptr));
    copy_text(entry->section, sizeof entry->section, section);
    copy_text(entry->key, sizeof entry->key, key);
    copy_text(entry->value, sizeof entry->value, value);
    if (strcmp(section, "client") == 0)
        config_read_client(key, value);
    else if (strcmp(section, "controls") == 0)
        config_read_control(key, value);
    // Nonzero tells inih the entry was accepted; 0 would be reported as an error on that line.
    return 1;
}

bool has_entry(const char* section, const char* key) {
    for (int i = 0; i < list_count(&config_entries); i++) {
        const IniEntry* entry = list_get<IniEntry>(&config_entries, i);
        if (strcmp(entry->section, section) == 0 && strcmp(entry->key, key) == 0)
            return true;
    }
    return false;
}

// A shipped entry the file did not have: taken as if it were read after the file's own lines.
int config_on_shipped_entry(void*, const char* section, const char* key, const char* value) {
    // The list grows during this pass, so a section and key that occurred twice in the shipped
    // text would be taken only the first time. Going through config_on_entry applies the value as
    // well as recording it.
    if (!has_entry(section, key))
        config_on_entry(nullptr, section, key, value);
    return 1;
}

// The file's text, or nullptr (then nothing of it is read). A missing file is written anew from
// the shipped one, which the caller adds in any case.
uint8_t* load_file() {
    // On success the caller owns the buffer and releases it with free.
    uint8_t* text = file_try_load(CONFIG_FILE);
    if (text)
        return text;
    // Tested before any write: a file that exists but could not be loaded must not be replaced by
    // the shipped one, or the user's settings would be lost.
    if (file_exists(CONFIG_FILE))
        LOG_ERROR("Cannot read %s; using the shipped settings", CONFIG_FILE);
    else if (file_write_atomic(CONFIG_FILE, CONFIG_SHIPPED, CONFIG_SHIPPED_SIZE))
        LOG_WARN("%s was missing; written anew with the shipped settings", CONFIG_FILE);
    else
        LOG_ERROR("%s is missing and cannot be written; using the shipped settings", CONFIG_FILE);
    return nullptr;
}

// An empty category sorts before any other text, which puts the hidden bindings in front. All
// hidden bindings compare equal, so their order among themselves is whatever list_sort leaves.
int compare_bindings(const void* a, const void* b) {
    const KeyBinding* x = static_cast<const KeyBinding*>(a);
    const KeyBinding* y = static_cast<const KeyBinding*>(b);
    int order = strcmp(x->category, y->category);
    return order != 0 ? order : strcmp(x->label, y->label);
}

// Lets config_reload run again: a list in use is emptied, a new one is set up. The element size is
// used only in the second case, so a list must keep the same element type for good.
void prepare_list(List* list, int element_size) {
    if (list_is_ready(list))
        list_reset(list);
    else
        list_init(list, element_size);
}

// Expects an empty list. Each binding gets its own copy of the row, so a later key change leaves
// the defaults intact for config_binding_default_key.
void register_bindings() {
    for (const DefaultBinding& row : CONFIG_DEFAULT_BINDINGS) {
        KeyBinding* binding = static_cast<KeyBinding*>(list_add(&config_bindings, nullptr));
        binding->action = row.action;
        binding->key = row.key;
        binding->toggles = row.toggles;
        copy_text(binding->name, sizeof binding->name, row.name);
        copy_text(binding->label, sizeof binding->label, row.label);
        copy_text(binding->category, sizeof binding->category, row.category);
    }
    list_sort(&config_bindings, compare_bindings);
}

void register_settings() {
    for (const SettingRow& row : CONFIG_SETTING_ROWS) {
        SettingEntry* entry = static_cast<SettingEntry*>(list_add(&config_settings, nullptr));
        entry->target = row.target;
        entry->type = row.type;
        entry->min = row.min;
        entry->max = row.max;
        copy_text(entry->label, sizeof entry->label, row.label);
        copy_text(entry->help, sizeof entry->help, row.help);
        // Copies all eight slots, which works because both arrays have SETTING_MAX_CHOICES
        // elements. Unlisted slots are 0, and 0 can also be a real choice, as for V-Sync, so only
        // choice_count tells where the choices end: "Game width" uses 6 of the 8.
        memcpy(entry->choices, row.choices, sizeof entry->choices);
        entry->choice_count = row.choice_count;
    }
}

void set_int(const char* key, int value) {
    config_set("client", key, std::to_string(value).c_str());
}

void set_float(const char* key, float value) {
    char text[64];
    // Six decimals: 0.002 becomes "0.002000", and anything that rounds below 0.000001 is written
    // as zero. Even the largest float needs 39 digits before the point, so 64 bytes are enough.
    snprintf(text, sizeof text, "%0.6f", value);
    config_set("client", key, text);
}

// The counterpart of CONFIG_CLIENT_KEYS: the keys must be spelled alike in both, or a saved value
// would not be read back. The order here matters only for keys the entry list lacks, which are
// appended in this order.
void store_settings() {
    config_set("client", "name", settings.name);
    set_int("xres", settings.window_width);
    set_int("yres", settings.window_height);
    // Undoes CONVERT_INVERTED: fullscreen 0 is written as windowed = 1, which reads back as 0.
    set_int("windowed", settings.fullscreen == 0 ? 1 : 0);
    set_int("multisamples", settings.multisamples);
    set_int("greedy_meshing", settings.greedy_meshing);
    set_int("vsync", settings.vsync);
    set_float("mouse_sensitivity", settings.mouse_sensitivity);
    set_int("show_news", settings.show_news);
    set_int("vol", settings.volume);
    set_int("show_fps", settings.show_fps);
    set_int("voxlap_models", settings.voxlap_models);
    set_int("force_displaylist", settings.force_displaylist);
    set_int("inverty", settings.invert_y);
    set_int("smooth_fog", settings.smooth_fog);
    set_int("ambient_occlusion", settings.ambient_occlusion);
    set_float("camera_fov", settings.camera_fov);
    set_int("hold_down_sights", settings.hold_down_sights);
}

void store_bindings() {
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* binding = list_get<KeyBinding>(&config_bindings, i);
        // Hidden bindings have no name to serve as a key, so they are not saved and return to
        // their defaults on each reload.
        if (binding->name[0])
            config_set("controls", binding->name, std::to_string(binding->key).c_str());
    }
}

// The entry list as the file's text: a header whenever the section changes, keys padded to 31.
std::string format_entries() {
    std::string text;
    const char* section = "";
    // Large enough for the longest line: 127 characters each of key and value, plus "= " and the
    // line end, make 258 characters. A section header needs at most 133.
    char line[3 * CONFIG_TEXT_SIZE + 16];
    for (int i = 0; i < list_count(&config_entries); i++) {
        IniEntry* entry = list_get<IniEntry>(&config_entries, i);
        // Only neighbouring entries are compared and the list is not regrouped. If a [client]
        // entry was appended after the [controls] ones, a second [client] header is written, which
        // the parser reads as the same section. Entries with an empty section at the start get no
        // header.
        if (strcmp(entry->section, section) != 0) {
            snprintf(line, sizeof line, "\r\n[%s]\r\n", entry->section);
            text += line;
            // Points into the list element instead of copying it, so the list must not change
            // during this loop.
            section = entry->section;
        }
        snprintf(line, sizeof line, "%-31s= %s\r\n", entry->key, entry->value);
        text += line;
    }
    return text;
}

}  // namespace

// Starts from an all-zero record. A field keeps its value from here when neither config.ini nor
// the shipped text has its key, since parsing overwrites only the fields whose keys occur.
Settings config_defaults() {
    Settings s{};
    copy_text(s.name, sizeof s.name, "DEV_CLIENT");
    s.ambient_occlusion = 0;
    // This field has no [client] key and no row in the settings menu table, so neither reading,
    // saving nor the menu table touches it.
    s.view_distance = 128.0f;
    s.window_width = 800;
    s.window_height = 600;
    s.multisamples = 0;
    s.fullscreen = 0;
    s.greedy_meshing = 0;
    s.vsync = 0;
    s.mouse_sensitivity = 0.002f;
    s.show_news = 1;
    s.show_fps = 0;
    s.volume = 10;
    s.voxlap_models = 0;
    s.force_displaylist = 0;
    s.invert_y = 0;
    s.smooth_fog = 0;
    s.camera_fov = 70.0f;
    s.hold_down_sights = 0;
    return s;
}

// The order matters. The entry and binding lists must be ready before parsing because the
// callbacks write to both, and the user's file must come before the shipped text because has_entry
// decides by what is already listed. Pointers obtained from the tables earlier must be fetched
// again afterwards. `settings_pending` is not filled here.
void config_reload() {
    prepare_list(&config_entries, sizeof(IniEntry));
    prepare_list(&config_bindings, sizeof(KeyBinding));
    register_bindings();
    if (uint8_t* text = load_file()) {
        ini_parse_string(reinterpret_cast<const char*>(text), config_on_entry, nullptr);
        // The text can go at once, as the entries and settings hold their own copies.
        free(text);
    }
    ini_parse_string(reinterpret_cast<const char*>(CONFIG_SHIPPED), config_on_shipped_entry, nullptr);
    prepare_list(&config_settings, sizeof(SettingEntry));
    register_settings();
}

// Changes only the entry list, neither `settings` nor the file. For a key that store_settings or
// store_bindings writes, the next config_save replaces the value given here, so such a setting
// must be changed in its own record. The list must be set up first, and values are cut to 127
// characters.
void config_set(const char* section, const char* key, const char* value) {
    for (int i = 0; i < list_count(&config_entries); i++) {
        IniEntry* entry = list_get<IniEntry>(&config_entries, i);
        if (strcmp(entry->section, section) == 0 && strcmp(entry->key, key) == 0) {
            copy_text(entry->value, sizeof entry->value, value);
            return;
        }
    }
    IniEntry* entry = static_cast<IniEntry*>(list_add(&config_entries, nullptr));
    copy_text(entry->section, sizeof entry->section, section);
    copy_text(entry->key, sizeof entry->key, key);
    copy_text(entry->value, sizeof entry->value, value);
}

// The restyle handler runs first, whether or not the write then succeeds. After a failed write the
// entry list still holds the new values, and a later call stores and writes everything again.
int config_save() {
    if (handlers.models_restyle)
        handlers.models_restyle();  // models rebuild in the style now in force on their next draw
    // Allows a save before any config_reload, since config_set needs a list it can append to.
    if (!list_is_ready(&config_entries))
        list_init(&config_entries, sizeof(IniEntry));
    // Both must run before format_entries, which sees only the entry list.
    store_settings();
    store_bindings();
    std::string text = format_entries();
    if (!file_write_atomic(CONFIG_FILE, text.data(), text.size())) {
        LOG_WARN("Could not write %s, settings not saved", CONFIG_FILE);
        return 0;
    }
    return 1;
}

// Returns the table element itself, so a key written through the pointer takes effect in later
// lookups and is stored by the next save. An action with several bindings, such as ACTION_YES with
// keys 89 and 90, yields only the first in table order.
KeyBinding* config_binding(int action) {
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* binding = list_get<KeyBinding>(&config_bindings, i);
        if (binding->action == action)
            return binding;
    }
    return nullptr;
}

// Searches the constant table, not the live list: with Jump moved from 32 to another key, the
// result is still 32.
int config_binding_default_key(const KeyBinding* binding) {
    for (const DefaultBinding& d : CONFIG_DEFAULT_BINDINGS)
        if (d.action == binding->action && strcmp(d.name, binding->name) == 0)
            return d.key;
    return -1;
}

// One key may serve several actions. With the defaults, key 340 returns 2 and fills `out` with 42
// (ACTION_UI_SHIFT) and then 7 (ACTION_SPRINT), because hidden bindings sort first. The bindings
// must not change between the counting call and the filling call.
int config_bound_actions(int key, int* out) {
    int count = 0;
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* binding = list_get<KeyBinding>(&config_bindings, i);
        if (binding->key != key)
            continue;
        if (out)
            out[count] = binding->action;
        count++;
    }
    return count;
}

// Copies the whole struct, so the caller's need not outlive the call, and a null member switches
// off a handler set before.
void config_set_handlers(const ConfigHandlers& set) {
    handlers = set;
}

// Reads the recorded text, not `settings`, so a change made there shows only after config_save has
// stored it. The result points into the entry: copy it if it must outlast a config_set of that key
// or a reload. A key with an empty value returns "", not the fallback.
const char* serverlist_setting(const char* key, const char* fallback) {
    // Before the first reload or save there is no list to search, and callers still get their
    // fallback.
    if (!list_is_ready(&config_entries))
        return fallback;
    for (int i = 0; i < list_count(&config_entries); i++) {
        const IniEntry* entry = list_get<IniEntry>(&config_entries, i);
        if (strcmp(entry->section, "client") == 0 && strcmp(entry->key, key) == 0)
            return entry->value;
    }
    return fallback;
}

void config_release_toggles() {
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* binding = list_get<KeyBinding>(&config_bindings, i);
        // With the default table this concerns ACTION_VIEW_MAP, ACTION_HIDE_HUD and
        // ACTION_NETWORK_STATS. Without a key_set handler the loop has no effect.
        if (binding->toggles && handlers.key_set)
            handlers.key_set(binding->action, 0);
    }
}
