// The in-game screen's drawing: the 3D overlay of tool, team and weapon models and the 2D HUD
// over the world (ammunition, health, crosshair and sights, palette, chat and kill feed,
// scoreboard, selection prompts, minimap and map overview, loading screen, network statistics,
// pop-up). Main thread only.
#include <GL/glew.h>  // before any other GL header
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "font.h"
#include "game.h"
#include "hud.h"
#include "map.h"
#include "map_download.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "protocol.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

constexpr int HUD_BLACK = 0;
constexpr int HUD_CYAN = 0xFFFF00;
constexpr int HUD_CHAT_LINES_SHOWN = 6;
constexpr float HUD_CHAT_SECONDS = 10;
constexpr float HUD_MAP_SIZE = MAP_SIZE_X;  // map width and depth in blocks
constexpr float HUD_MINIMAP_SPAN = 128;     // blocks the minimap shows
constexpr float HUD_OBJECTIVE_RANGE2 = 400;
constexpr float HUD_PI = 3.1415f;
// Layout, in units of the vertical scale: the selection prompts stand above the chat lines and
// the health and tool counts, and shrink until the three fit side by side with this gap.
constexpr float HUD_PROMPT_TOP = 140;
constexpr float HUD_PROMPT_SIZE = 18;
constexpr float HUD_PROMPT_SMALLEST = 8;
constexpr float HUD_GAP = 8;
constexpr float HUD_SPLASH_HALF = 120;   // half the width of the splash over the controls list
constexpr float HUD_MINIMAP_LEFT = 144;  // the minimap's frame starts this far from the right edge
// The 3D overlay's vertical field of view, and where the weapon selection's guns turn.
constexpr float HUD_OVERLAY_FOV = 70;
constexpr float HUD_GUN_X[3] = {-1.5f, 0, 1.5f};
constexpr float HUD_GUN_Y = -1.25f, HUD_GUN_Z = -3.25f;
// The band the turning guns sweep, in units of the vertical scale (from the models' sizes: the
// rifle reaches lowest and highest).
constexpr float HUD_GUNS_BOTTOM = 51;
constexpr float HUD_GUNS_TOP = 189;

// Body part names by the crosshair target's part code.
static const char* const HUD_BODY_PARTS[4] = {"torso", "head", "arms", "legs"};

// The controls list of the team selection: each line names its actions, whose keys are those
// bound now; a line without actions (the mouse) says its keys itself.
struct HudControlLine {
    const char* label;
    int actions[4];     // ACTION_NONE ends the list early
    const char* fixed;  // keys text of a line without actions, or a suffix ("/Wheel")
};
static const HudControlLine HUD_CONTROLS[] = {
    {"Movement", {ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT}, ""},
    {"Fire", {}, "L. Mouse"},
    {"Gunsight", {}, "R. Mouse"},
    {"Weapons", {ACTION_TOOL_SPADE, ACTION_TOOL_BLOCK, ACTION_TOOL_GUN, ACTION_TOOL_GRENADE}, "/Wheel"},
    {"Reload", {ACTION_RELOAD}, ""},
    {"Jump", {ACTION_JUMP}, ""},
    {"Crouch", {ACTION_CROUCH}, ""},
    {"Sneak", {ACTION_SNEAK}, ""},
    {"Sprint", {ACTION_SPRINT}, ""},
    {"View Score", {ACTION_VIEW_SCORE}, ""},
    {"Map", {ACTION_VIEW_MAP}, ""},
    {"Change Team", {ACTION_CHANGE_TEAM}, ""},
    {"Change Weapon", {ACTION_CHANGE_WEAPON}, ""},
    {"Global Chat", {ACTION_CHAT_GLOBAL}, ""},
    {"Team Chat", {ACTION_YES}, ""},
    {"Color Select", {ACTION_COLOR_UP, ACTION_COLOR_DOWN, ACTION_COLOR_LEFT, ACTION_COLOR_RIGHT}, ""},
    {"Grab Color", {ACTION_COLOR_SAMPLE}, ""},
    {"Quit", {ACTION_QUIT_GAME}, ""},
};
constexpr int HUD_CONTROL_LINES = (int)(sizeof HUD_CONTROLS / sizeof HUD_CONTROLS[0]);
static_assert(HUD_CONTROL_LINES == 18, "the list is laid out for 18 lines");

// The keys of one line as bound now: "W S A D", "1 2 3 4/Wheel".
static std::string hud_control_keys(const HudControlLine& line) {
    std::string text;
    for (int action : line.actions) {
        if (action == ACTION_NONE)
            break;
        const KeyBinding* b = config_binding(action);
        char name[33] = "?";
        if (b)
            win_key_label(b->key, name, sizeof name);
        if (!text.empty())
            text += " ";
        text += name;
    }
    return text + line.fixed;
}

// The frame being drawn: window size, scales and the clock.
struct HudFrame {
    float w, h, sx, sy, now;
};
static HudFrame f;

static void record_selection_guns();

// How map points become window points: the overview or the minimap.
struct MapView {
    bool mini;
    float x0, y0;  // overview: its top-left corner in the window; minimap: the window's map corner
};

// ---- small drawing helpers -------------------------------------------------------------------

static void colour(int c) {
    glColor3ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

static bool has_team_colour(int team) {
    return team == TEAM_1 || team == TEAM_2;
}

// The team's colour, or `other` for teams without one.
static int team_colour(int team, int other) {
    return has_team_colour(team) ? game_team_colour(static_cast<uint8_t>(team)) : other;
}

// What the 2D HUD drew in its last frame, box by box, so that its layout can be checked.
static std::vector<HudBox> hud_boxes;

const std::vector<HudBox>& hud_drawn_boxes() {
    return hud_boxes;
}

// A box given by its top-left corner, like the drawing calls.
static void record(const char* part, float x, float top, float w, float h) {
    hud_boxes.push_back({part, x, top - h, w, h});
}

// Text with its top-left corner at (x, top), recorded as a box of its width and size.
static void text_left(const char* part, float x, float top, float size, const char* text) {
    if (text[0])
        record(part, x, top, font_length(size, text), size);
    font_render(x, top, size, text);
}

static void text_centred(const char* part, float x, float top, float size, const char* text) {
    float w = font_length(size, text);
    if (text[0])
        record(part, x - w / 2, top, w, size);
    font_render(x - w / 2, top, size, text);
}

static void text_right(const char* part, float x, float top, float size, const char* text) {
    float w = font_length(size, text);
    if (text[0])
        record(part, x - w, top, w, size);
    font_render(x - w, top, size, text);
}

static int local_team() {
    return local_player()->team;
}

// A loading-style bar of 440 sy x 20 sy at y = H / 4: `done` of it in `done_colour` on the left,
// the rest in `rest_colour`; recorded as `part`.
static void progress_bar(const char* part, float done, int done_colour, int rest_colour) {
    float length = 440 * f.sy, left = (f.w - length) / 2, top = f.h / 4, height = 20 * f.sy;
    record(part, left, top, length, height);
    colour(rest_colour);
    texture_draw(&texture_white, length * done + left, top, length * (1 - done), height);
    colour(done_colour);
    texture_draw(&texture_white, left, top, length * done, height);
}

// ---- network statistics and loading screen -----------------------------------------------------

// The area of the outer square outside the inner one, as up to four strips.
static void stats_frame() {
    float ox = 7 * f.sx, oy = 381 * f.sy, os = 162 * f.sy;
    float ix = 8 * f.sx, iy = 380 * f.sy, is = 160 * f.sy;
    float right = ox + os, bottom = oy - os;
    record("network graph", ox, oy, os, os);
    float itop = std::min(iy, oy), ibottom = std::max(iy - is, bottom);
    if (oy > iy)
        texture_draw_empty(ox, oy, os, oy - iy);
    if (iy - is > bottom)
        texture_draw_empty(ox, iy - is, os, iy - is - bottom);
    if (itop > ibottom) {
        if (ix > ox)
            texture_draw_empty(ox, itop, std::min(ix, right) - ox, itop - ibottom);
        if (ix + is < right)
            texture_draw_empty(std::max(ix + is, ox), itop, right - std::max(ix + is, ox), itop - ibottom);
    }
}

static void draw_network_stats() {
    font_select(FONT_TERMINAL);
    colour(map_download.downloading ? PROTOCOL_COLOUR_WHITE : HUD_BLACK);
    stats_frame();
    int most = 0;
    for (const NetworkStats& s : network_stats)
        most = std::max(most, s.outgoing + s.incoming);
    float base = 220 * f.sy, full = 160 * f.sy, width = 4 * f.sy;
    for (int j = 0; j < NETWORK_STATS_SECONDS; j++) {
        const NetworkStats& s = network_stats[NETWORK_STATS_SECONDS - 1 - j];
        float x = 8 * f.sx + width * j;
        float total = most > 0 ? static_cast<float>(s.outgoing + s.incoming) / most * full : 0;
        float in = most > 0 ? static_cast<float>(s.incoming) / most * full : 0;
        float ping = std::min(s.ping / 25.0f, 160.0f) * f.sy;
        glColor3ub(0, 0, 255);
        texture_draw(&texture_white, x, base + total, width, total);
        glColor3ub(0, 255, 0);
        texture_draw(&texture_white, x, base + in, width, in);
        glColor3ub(255, 0, 0);
        texture_draw(&texture_white, x, base + ping, width, ping);
    }
    const NetworkStats& last = network_stats[1];
    char text[48];
    float size = 8 * f.sy;
    glColor3ub(0, 0, 255);
    snprintf(text, sizeof text, "out: %i b/s", last.outgoing);
    font_render(8 * f.sx + 80 * f.sy, 212 * f.sy, size, text);
    glColor3ub(0, 255, 0);
    snprintf(text, sizeof text, "in: %i b/s", last.incoming);
    font_render(8 * f.sx, 212 * f.sy, size, text);
    glColor3ub(255, 0, 0);
    snprintf(text, sizeof text, "ping: %i", last.ping);
    font_render(8 * f.sx, 202 * f.sy, size, text);
    font_select(FONT_FIXEDSYS);
}

static void draw_loading_screen() {
    glColor3ub(255, 255, 255);
    float w = f.h * 4 / 3 * 0.7f;
    texture_draw(&texture_splash, (f.w - w) / 2, 560 * f.sy, w, 0.7f * f.h);
    float p = map_download.size >= 1 ? static_cast<float>(map_download.received) / map_download.size : 0;
    progress_bar("loading bar", std::min(p, 1.0f), 0x32FFFF, 0x444444);
    char text[64];
    snprintf(text, sizeof text, "Loading Map %iKB/%iKB", static_cast<int>(map_download.received / 1024),
             static_cast<int>(map_download.size / 1024));
    glColor3ub(69, 69, 69);
    text_centred("loading text", f.w / 2, 130 * f.sy, 27 * f.sy, text);
}

// ---- selection prompts and scoreboard ----------------------------------------------------------

// Whether three prompts of these widths, centred at a quarter, half and three quarters of the
// width, keep the gap between them and stay in the window.
static bool prompts_fit(const float w[3]) {
    float gap = HUD_GAP * f.sy;
    return (w[0] + w[1]) / 2 + gap <= f.w / 4 && (w[1] + w[2]) / 2 + gap <= f.w / 4 && w[0] / 2 <= f.w / 4 &&
           w[2] / 2 <= f.w / 4;
}

// The prompts as one line each where they fit side by side at 18 sy; otherwise a team's name
// goes to a second line ("Press 1 to join" over "Blue"), and what still does not fit is drawn
// smaller. Returns the size; `lines` gets each prompt's lines.
static float prompt_layout(const char* const texts[3], std::vector<std::string> lines[3]) {
    for (int split = 0; split < 2; split++) {
        for (int i = 0; i < 3; i++) {
            std::string text = texts[i];
            size_t join = text.find(" join ");
            lines[i].clear();
            if (split && join != std::string::npos) {
                lines[i].push_back(text.substr(0, join + 5));
                lines[i].push_back(text.substr(join + 6));
            } else {
                lines[i].push_back(text);
            }
        }
        for (float size = HUD_PROMPT_SIZE * f.sy; size > HUD_PROMPT_SMALLEST * f.sy; size *= 0.9f) {
            float w[3] = {0, 0, 0};
            for (int i = 0; i < 3; i++)
                for (const std::string& line : lines[i])
                    w[i] = std::max(w[i], font_length(size, line.c_str()));
            if (prompts_fit(w))
                return size;
            if (!split)
                break;  // at full size on one line, or split first
        }
    }
    return HUD_PROMPT_SMALLEST * f.sy;
}

static void draw_selection_prompts() {
    if (selection_mode == SELECTION_NONE)
        return;
    char first[48], second[48];
    const char* texts[3];  // at W / 4, W / 2 and 3 W / 4
    if (selection_mode == SELECTION_TEAM) {
        snprintf(first, sizeof first, "Press 1 to join %s", team_1.name);
        snprintf(second, sizeof second, "Press 2 to join %s", team_2.name);
        texts[0] = first, texts[1] = "Press 3 to spectate", texts[2] = second;
    } else {
        texts[0] = "Press 1 to select", texts[1] = "Press 2 to select", texts[2] = "Press 3 to select";
    }
    std::vector<std::string> lines[3];
    float size = prompt_layout(texts, lines);
    int rows = 1;
    for (const auto& l : lines)
        rows = std::max(rows, static_cast<int>(l.size()));
    // Before joining they stand under the controls list, or just under the turning guns; in play
    // over the chat lines and the counts, and over the guns.
    float top = HUD_PROMPT_TOP * f.sy;
    if (camera_mode == CAMERA_SELECTION)
        top = (selection_mode == SELECTION_TEAM ? 61 : HUD_GUNS_BOTTOM - HUD_GAP) * f.sy;
    else if (selection_mode == SELECTION_WEAPON)
        top = (HUD_GUNS_TOP + HUD_GAP) * f.sy + rows * size;
    if (camera_mode != CAMERA_SELECTION)
        top += (rows - 1) * size;  // a second line grows upwards, away from the chat
    colour(PROTOCOL_COLOUR_RED);
    for (int i = 0; i < 3; i++)
        for (size_t l = 0; l < lines[i].size(); l++)
            text_centred("prompt", (1 + i) * f.w / 4, top - l * size, size, lines[i][l].c_str());
}

// "%i-%i": the team's score and the limit, or its territories and their count.
static void team_score_text(int team, char* text, size_t size) {
    if (gamemode.mode == GAMEMODE_CTF) {
        snprintf(text, size, "%i-%i", gamemode.ctf.score[team], gamemode.ctf.capture_limit);
        return;
    }
    int count = std::min<int>(gamemode.tc.count, PROTOCOL_TERRITORIES), owned = 0;
    for (int i = 0; i < count; i++)
        owned += gamemode.tc.territory[i].team == team;
    snprintf(text, size, "%i-%i", owned, count);
}

// How far right of the middle the controls list reaches: a blank and the widest keys text.
static float controls_right_extent() {
    float size = 18 * f.sy, widest = 0;
    for (const auto& line : HUD_CONTROLS)
        widest = std::max(widest, font_length(size, hud_control_keys(line).c_str()));
    return font_length(size, " ") + widest;
}

// The controls list stands in the middle while a team is chosen before joining.
static bool controls_list_shown() {
    return camera_mode == CAMERA_SELECTION && selection_mode != SELECTION_WEAPON;
}

static void draw_scoreboard_players() {
    int ids[PLAYERS_MAX], count = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        // The spectators' column would lie on the controls list: they show once in play (Tab).
        bool spectator = players[i].team != TEAM_1 && players[i].team != TEAM_2;
        if (players[i].connected && !(spectator && controls_list_shown()))
            ids[count++] = i;
    }
    std::stable_sort(ids, ids + count, [](int a, int b) { return players[a].score > players[b].score; });
    int rows[4] = {0, 0, 0, 0};
    float size = 18 * f.sy, gap = HUD_GAP * f.sy;
    // Names end at their column and must start after what stands left of them: the column before
    // (its ids and scores), and before joining the splash and controls list in the middle. A
    // column whose longest name has no room at full size is drawn smaller.
    float widest[4] = {0, 0, 0, 0};
    for (int k = 0; k < count; k++) {
        const Player* p = &players[ids[k]];
        int column = p->team == TEAM_1 ? 1 : p->team == TEAM_2 ? 3 : 2;
        widest[column] = std::max(widest[column], font_length(size, p->name));
    }
    float sizes[4];
    for (int c = 1; c <= 3; c++) {
        float left = c == 1 ? gap : (c - 1) * f.w / 4 + 44.1f * f.sy + font_length(size, "999") + gap;
        if (c == 3 && camera_mode == CAMERA_SELECTION)
            left = std::max(left, f.w / 2 + controls_right_extent() + gap);
        float room = c * f.w / 4 - left;
        sizes[c] = widest[c] > room && widest[c] > 0 ? size * std::max(room, 0.0f) / widest[c] : size;
    }
    sizes[1] = sizes[3] = std::min(sizes[1], sizes[3]);  // the two teams alike
    // Before joining, the rows start under the splash.
    float first_row = camera_mode == CAMERA_SELECTION ? 419 : 427;
    char text[32];
    for (int k = 0; k < count; k++) {
        const Player* p = &players[ids[k]];
        int column = p->team == TEAM_1 ? 1 : p->team == TEAM_2 ? 3 : 2;
        float x = column * f.w / 4, y = (first_row - 18 * rows[column]++) * f.sy;
        if (ids[k] == local_player_id)
            glColor3f(1, 1, 0);
        else if (p->alive)
            glColor3f(1, 1, 1);
        else
            glColor3f(0.6f, 0.6f, 0.6f);
        text_right("score name", x, y, sizes[column], p->name);
        snprintf(text, sizeof text, "#%i", ids[k]);
        float id_x = x + 8.82f * f.sy;
        text_left("score id", id_x, y, size, text);
        if (has_team_colour(p->team)) {
            float score_x = std::max(x + 44.1f * f.sy, id_x + font_length(size, text));  // "#255" is wider
            snprintf(text, sizeof text, "%i", static_cast<int>(p->score));
            text_left("score", score_x, y, size, text);
        }
    }
}

static void draw_scoreboard() {
    char text[48];
    if (network_connected && network_joined) {
        font_select(FONT_TERMINAL);
        colour(PROTOCOL_COLOUR_RED);
        snprintf(text, sizeof text, "PING: %ims", network_ping());
        text_centred("score ping", f.w / 2, 0.92f * f.h, 8 * f.sy, text);
        font_select(FONT_FIXEDSYS);
    }
    for (int team = 0; team < 2; team++) {
        team_score_text(team, text, sizeof text);
        colour(team_colour(team, PROTOCOL_COLOUR_WHITE));
        float x = (1 + 2 * team) * f.w / 4;
        // On a narrow window the second score would reach under the minimap: it moves left of it.
        if (team == 1 && camera_mode != CAMERA_SELECTION)
            x = std::min(x, f.w - (HUD_MINIMAP_LEFT + HUD_GAP) * f.sy - font_length(53 * f.sy, text) / 2);
        text_centred("team score", x, 487 * f.sy, 53 * f.sy, text);
    }
    draw_scoreboard_players();
}

// ---- the viewed player: spectator texts, sights, hit direction, health, tools ------------------

static void draw_respawn_countdown() {
    int n = hud_countdown_value(f.now, local_player_death_time, local_player_respawn_time);
    if (n < 0)
        return;
    char text[32];
    snprintf(text, sizeof text, "INSERT COIN:%i", n);
    colour(PROTOCOL_COLOUR_RED);
    text_centred("countdown", f.w / 2, (camera_follow ? 106 : 53) * f.sy, 53 * f.sy, text);
    if (int beep = hud_countdown_beep(n))
        sound_create(nullptr, SOUND_LOCAL, beep == HUD_BEEP_LAST ? &sound_beep1 : &sound_beep2, 0, 0, 0);
}

static void draw_spectator_texts(int id) {
    const Player* p = &players[id];
    if (id != local_player_id) {
        font_select(FONT_TERMINAL);
        if (has_team_colour(p->team))
            colour(team_colour(p->team, PROTOCOL_COLOUR_WHITE));
        text_centred("watched name", f.w / 2, f.h / 4, 8 * f.sy, p->name);
        font_select(FONT_FIXEDSYS);
    }
    colour(PROTOCOL_COLOUR_YELLOW);
    text_centred("switch players", f.w / 2, f.h, 18 * f.sy, "Click to switch players");
    draw_respawn_countdown();
}

// The weapon's sight over the whole height, its edge columns stretched to the window's sides.
static void draw_sight(Texture* t, float k) {
    float aspect = t->height > 0 ? static_cast<float>(t->width) / t->height : 1;
    float h = k * f.h, w = k * aspect * f.h, x = (f.w - w) / 2, top = f.h * (0.5f + k / 2);
    glColor3ub(255, 255, 255);
    texture_draw(t, x, top, w, h);
    if (t->width > 0) {
        float column = 1.0f / t->width;
        texture_draw_sub(t, 0, top, x, h, 0, 0, column, 1);
        texture_draw_sub(t, x + w, top, f.w - x - w, h, 1 - column, 0, column, 1);
    }
}

static void draw_sights(const Player* p, bool local) {
    bool aiming = p->held_item == TOOL_GUN && (p->input_buttons & WEAPON_INPUT_SECONDARY) && p->alive;
    if (!aiming) {
        glColor3ub(255, 255, 255);
        texture_draw(&texture_target, (f.w - 16) / 2, (f.h + 16) / 2, 16, 16);
        return;
    }
    float shot = local ? weapon_last_shot : p->last_shot;
    float delay = weapon_info(p->weapon)->delay;
    float k = delay > 0 ? std::max(1.0f, 1 + 0.25f * (1 - (f.now - shot) / delay)) : 1;
    draw_sight(texture_gun[p->weapon < 3 ? p->weapon : 0], k);
}

static void draw_hit_direction(const Player* p) {
    if (f.now - local_player_last_damage_time > 0.5f)
        return;
    const float* source = local_player_last_damage_source;
    float angle = atan2f(p->orientation[2], p->orientation[0]) -
                  atan2f(camera_z - source[2], camera_x - source[0]) + HUD_PI;
    glColor3ub(255, 255, 255);
    texture_draw_rotated(&texture_indicator, f.w / 2, f.h / 2, 200, 200, angle);
}

static void draw_health(const Player* p, bool local) {
    int health = !p->alive ? 0 : local ? local_player_health : 100;
    char text[16];
    snprintf(text, sizeof text, "%i", health);
    colour(hud_health_colour(health));
    text_right("health", f.w / 2, 53 * f.sy, 53 * f.sy, text);
    glColor3ub(255, 255, 255);
    texture_draw(&texture_health, f.w / 2, 44 * f.sy, 32 * f.sy, 32 * f.sy);
    record("health icon", f.w / 2, 44 * f.sy, 32 * f.sy, 32 * f.sy);
}

// The palette with the held colour's cell blinking twice a second.
static void draw_palette(const Player* p) {
    int held = protocol_colour(p->block[0], p->block[1], p->block[2]);
    for (int y = 0, found = 0; y < 8 && !found; y++) {
        for (int x = 0; x < 8 && !found; x++) {
            if (texture_block_color(x, y) != held)
                continue;
            found = 1;
            uint8_t grey = static_cast<int>(4 * f.now) % 2 ? 255 : 0;
            glColor3ub(grey, grey, grey);
            texture_draw_empty(f.w + (8 * x - 65) * f.sy, (65 - 8 * y) * f.sy, 8 * f.sy, 8 * f.sy);
        }
    }
    glColor3ub(255, 255, 255);
    texture_draw(&texture_color_palette, f.w - 64 * f.sy, 64 * f.sy, 64 * f.sy, 64 * f.sy);
    record("palette", f.w - 64 * f.sy, 64 * f.sy, 64 * f.sy, 64 * f.sy);
}

static void draw_tool_count(const Player* p, bool local) {
    char text[32];
    Texture* icon;
    int text_colour = PROTOCOL_COLOUR_YELLOW;
    float offset = 0;
    if (p->held_item == TOOL_GUN) {
        int magazine = local ? local_player_ammo : p->ammo;
        int reserve = local ? local_player_ammo_reserved : p->ammo_reserved;
        snprintf(text, sizeof text, "%i-%i", magazine, reserve);
        icon = texture_ammo[p->weapon < 3 ? p->weapon : 0];
        if (magazine == 0)
            text_colour = PROTOCOL_COLOUR_RED;
    } else if (p->held_item == TOOL_GRENADE) {
        snprintf(text, sizeof text, "%i", local ? local_player_grenades : 3);
        icon = &texture_grenade;
    } else if (p->held_item == TOOL_SPADE || p->held_item == TOOL_BLOCK) {
        snprintf(text, sizeof text, "%i", local ? local_player_blocks : 50);
        icon = &texture_block;
        if (p->held_item == TOOL_BLOCK)
            offset = static_cast<int>(64 * f.sy);
    } else {
        return;
    }
    float x = f.w - 44 * f.sy - offset;
    glColor3ub(255, 255, 255);  // the icons carry their own colours
    texture_draw(icon, x, 44 * f.sy, 32 * f.sy, 32 * f.sy);
    record("tool icon", x, 44 * f.sy, 32 * f.sy, 32 * f.sy);
    colour(text_colour);
    text_right("tool count", x, 53 * f.sy, 53 * f.sy, text);
    if (p->held_item == TOOL_BLOCK)
        draw_palette(p);
}

// Steps 7 to 11: what belongs to the player the camera shows.
static void draw_viewed_player() {
    bool fps = camera_mode == CAMERA_FPS;
    bool follows = (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow;
    int id = (fps ? local_player_id : camera_follow_id) & (PLAYERS_MAX - 1);
    if (camera_mode == CAMERA_THIRD_PERSON || follows)
        draw_spectator_texts(id);
    if (!fps && !follows)
        return;
    const Player* p = &players[id];
    bool local = id == local_player_id;
    draw_sights(p, local);
    if (local)
        draw_hit_direction(p);
    draw_health(p, local);
    draw_tool_count(p, local);
}

// ---- chat, controls help and territory progress ------------------------------------------------

// Splits `text` into rows no wider than `width` at `size` (the fonts are fixed-width), breaking
// after the last blank of a row where there is one.
static std::vector<std::string> wrap_rows(const char* text, float size, float width) {
    std::vector<std::string> rows;
    float extra = size / 8;  // every measured text is this much wider than its glyphs
    float advance = std::max(1.0f, font_length(size, "M") - extra);
    size_t per_row = static_cast<size_t>(std::max(1.0f, (width - extra) / advance));
    std::string rest = text;
    while (rest.size() > per_row) {
        size_t cut = rest.rfind(' ', per_row);
        cut = cut == std::string::npos || cut == 0 ? per_row : cut + 1;
        rows.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
    }
    rows.push_back(rest);
    return rows;
}

// Up to six rows of one chat channel from line k = 0 (the newest) on, each line wrapped to
// `width`; row r has its top at y0 - 10 r sy.
static void draw_chat_rows(int channel, bool shown_anyway, float x, float y0, float width) {
    float size = 8 * f.sy;
    int row = 0;
    for (int k = 0; k < HUD_CHAT_LINES_SHOWN && row < HUD_CHAT_LINES_SHOWN; k++) {
        if (!(f.now - chat_timer[channel][k] < HUD_CHAT_SECONDS || shown_anyway))
            continue;
        colour(chat_color[channel][k]);
        for (const std::string& text : wrap_rows(chat[channel][k], size, width)) {
            if (row == HUD_CHAT_LINES_SHOWN)
                break;
            text_left(channel == 0 ? "chat" : "kill feed", x, y0 - 10 * row++ * f.sy, size, text.c_str());
        }
    }
}

static void draw_chat() {
    font_select(FONT_TERMINAL);
    float size = 8 * f.sy, x = 11 * f.sy, bottom = 0.15f * f.h;
    bool open = chat_input_mode != CHAT_INPUT_NONE;
    if (open) {
        colour(PROTOCOL_COLOUR_WHITE);
        text_left("chat input", x, 20 * f.sy + bottom, size,
                  chat_input_mode == CHAT_INPUT_GLOBAL ? "Global:" : "Team:");
        char line[CHAT_INPUT_MAX + 2];
        snprintf(line, sizeof line, "%s_", chat_input);
        // A line longer than the window shows its end, where the typing goes on.
        const char* shown = line;
        while (shown[1] && font_length(size, shown) > f.w - 2 * x)
            shown++;
        text_left("chat input", x, bottom + 10 * f.sy, size, shown);
    }
    // Chat ends before the health number (the widest, 100) and a respawn countdown beside it, the
    // kill feed before the minimap.
    font_select(FONT_FIXEDSYS);
    float chat_right = f.w / 2 - font_length(53 * f.sy, "100");
    for (const HudBox& b : hud_boxes)
        if (strcmp(b.part, "countdown") == 0)
            chat_right = std::min(chat_right, b.x);
    chat_right = std::max(chat_right - HUD_GAP * f.sy, f.w / 4);
    font_select(FONT_TERMINAL);
    draw_chat_rows(0, open, x, bottom, chat_right - x);
    draw_chat_rows(1, false, x, f.h - 22 * f.sy, f.w - (HUD_MINIMAP_LEFT + HUD_GAP) * f.sy - x);
    font_select(FONT_FIXEDSYS);
}

static void draw_controls_help() {
    glColor3ub(255, 255, 255);
    float splash = 2 * HUD_SPLASH_HALF * f.sy;
    texture_draw(&texture_splash, (f.w - splash) / 2, 599 * f.sy, splash, 180 * f.sy);
    record("splash", (f.w - splash) / 2, 599 * f.sy, splash, 180 * f.sy);
    // The weapons to choose from turn where the list stands: it gives way to them.
    if (!controls_list_shown())
        return;
    colour(PROTOCOL_COLOUR_YELLOW);
    text_centred("controls", f.w / 2, 419 * f.sy, 26 * f.sy, "CONTROLS");  // between the splash and the list
    float size = 18 * f.sy, blank = font_length(size, " ");
    for (int l = 0; l < HUD_CONTROL_LINES; l++) {
        float y = (393 - 18 * l) * f.sy;
        text_right("controls", f.w / 2, y, size, HUD_CONTROLS[l].label);
        text_left("controls", f.w / 2 + blank, y, size, hud_control_keys(HUD_CONTROLS[l]).c_str());
    }
}

static void draw_territory_progress() {
    if (gamemode.mode != GAMEMODE_TC ||
        progressbar.tent >= std::min<int>(gamemode.tc.count, PROTOCOL_TERRITORIES))
        return;
    const Territory& t = gamemode.tc.territory[progressbar.tent];
    if (progressbar.team == t.team)
        return;
    float p = progressbar.progress + (f.now - progressbar.update) * progressbar.rate * 0.05f;
    if (p >= 1)
        return;
    float at[3];
    protocol_pos_from_wire(t.pos, at);
    const float* pos = local_player()->pos;
    float dx = pos[0] - at[0], dy = pos[1] - at[1], dz = pos[2] - at[2];
    if (dx * dx + dy * dy + dz * dz >= HUD_OBJECTIVE_RANGE2)
        return;
    progress_bar("territory bar", std::max(p, 0.0f), team_colour(progressbar.team, HUD_BLACK),
                 team_colour(t.team, HUD_BLACK));
}

// ---- map overview and minimap ------------------------------------------------------------------

// The window position of map point (x, y); false when it is not to be drawn.
static bool map_point(const MapView& v, float x, float y, bool clamp, float out[2]) {
    if (v.mini)
        return hud_minimap_point(x, y, v.x0, v.y0, clamp, f.w, f.sy, out);
    out[0] = v.x0 + x * f.sy;
    out[1] = v.y0 - y * f.sy;
    return true;
}

static void marker(const MapView& v, Texture* t, float x, float y, bool clamp, float angle) {
    float at[2];
    if (map_point(v, x, y, clamp, at))
        texture_draw_rotated(t, at[0], at[1], 12 * f.sy, 12 * f.sy, angle);
}

// Bases and territories take their team's colour bytes x 0.94 as intensities, which GL clamps.
static void object_colour(int team) {
    int c = team_colour(team, HUD_BLACK);
    glColor3f((c & 0xFF) * 0.94f, ((c >> 8) & 0xFF) * 0.94f, ((c >> 16) & 0xFF) * 0.94f);
}

static void draw_base(const MapView& v, int team) {
    const float* base = gamemode.ctf.base[team];
    if (!(base[0] > 0 || base[1] > 0))
        return;
    float at[2];
    map_point(v, base[0], base[1], true, at);
    object_colour(team);
    texture_draw_empty_rotated(at[0], at[1], 12 * f.sy, 12 * f.sy, 0);
    glColor3ub(255, 255, 255);
    texture_draw_rotated(&texture_medical, at[0], at[1], 12 * f.sy, 12 * f.sy, 0);
}

static void draw_intel(const MapView& v, int team) {
    if (gamemode.ctf.intel_flags & (1 << team))
        return;
    colour(team_colour(team, PROTOCOL_COLOUR_WHITE));
    marker(v, &texture_intel, gamemode.ctf.intel_pos[team][0], gamemode.ctf.intel_pos[team][1], true, 0);
}

static void draw_map_objects(const MapView& v) {
    if (gamemode.mode == GAMEMODE_CTF) {
        for (int team = 0; team < 2; team++) {
            // The overview puts the intel under its base, the minimap the other way round.
            if (!v.mini)
                draw_intel(v, team);
            draw_base(v, team);
            if (v.mini)
                draw_intel(v, team);
        }
    } else if (gamemode.mode == GAMEMODE_TC) {
        int count = std::min<int>(gamemode.tc.count, PROTOCOL_TERRITORIES);
        for (int i = 0; i < count; i++) {
            const Territory& t = gamemode.tc.territory[i];
            object_colour(t.team);
            marker(v, &texture_command, t.pos[0], t.pos[1], true, 0);
        }
    }
}

static float player_marker_angle(const Player* p) {
    return -atan2f(p->orientation[2], p->orientation[0]) - 1.57075f;
}

static void draw_overview_players(const MapView& v) {
    int team = local_team();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        if (i == local_player_id || !p->connected || !p->alive || p->team == TEAM_SPECTATOR)
            continue;
        if (p->team != team && camera_mode != CAMERA_SPECTATOR)
            continue;
        colour(team_colour(p->team, PROTOCOL_COLOUR_WHITE));
        marker(v, &texture_player, p->pos[0], p->pos[2], false, player_marker_angle(p));
    }
    colour(HUD_CYAN);
    marker(v, &texture_player, camera_x, camera_z, false, camera_rot_x + HUD_PI);
}

static void draw_minimap_players(const MapView& v) {
    int team = local_team();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        bool local = i == local_player_id;
        if (!p->connected || !p->alive)
            continue;
        bool shown =
            p->team == team || (camera_mode == CAMERA_SPECTATOR && (local || p->team != TEAM_SPECTATOR));
        if (!shown)
            continue;
        colour(local ? HUD_CYAN : team_colour(p->team, PROTOCOL_COLOUR_WHITE));
        if (local)
            marker(v, &texture_player, camera_x, camera_z, false, camera_rot_x + HUD_PI);
        else
            marker(v, &texture_player, p->pos[0], p->pos[2], false, player_marker_angle(p));
    }
}

static void draw_overview() {
    float s = f.sy;
    MapView v{false, (f.w - (HUD_MAP_SIZE + 1) * s) / 2, ((599 - HUD_MAP_SIZE) / 2 + HUD_MAP_SIZE + 1) * s};
    glColor3ub(255, 255, 255);
    texture_draw(&texture_minimap, v.x0, v.y0, HUD_MAP_SIZE * s, HUD_MAP_SIZE * s);
    record("map overview", v.x0, v.y0, HUD_MAP_SIZE * s, HUD_MAP_SIZE * s);
    font_select(FONT_TERMINAL);
    for (int i = 0; i < 8; i++) {
        char letter[2] = {static_cast<char>('A' + i), 0}, digit[2] = {static_cast<char>('1' + i), 0};
        font_centered(v.x0 + (32 + 64 * i) * s, v.y0 + 8 * s, 8 * s, letter);
        font_centered(v.x0 - 8 * s, v.y0 - (28 + 64 * i) * s, 8 * s, digit);
    }
    font_select(FONT_FIXEDSYS);
    tracer_minimap(1, s, v.x0, v.y0);
    draw_map_objects(v);
    draw_overview_players(v);
}

static void draw_minimap() {
    float s = f.sy;
    MapView v{true, camera_x - HUD_MINIMAP_SPAN / 2, camera_z - HUD_MINIMAP_SPAN / 2};
    char cell[3] = {static_cast<char>('A' + static_cast<int>(camera_x / 64)),
                    static_cast<char>('1' + static_cast<int>(camera_z / 64)), 0};
    colour(team_colour(local_team(), HUD_BLACK));
    text_centred("minimap", f.w - 79 * s, 456 * s, 20 * s, cell);
    glColor3ub(0, 0, 0);
    texture_draw_empty(f.w - HUD_MINIMAP_LEFT * s, 586 * s, 130 * s, 130 * s);
    record("minimap", f.w - HUD_MINIMAP_LEFT * s, 586 * s, 130 * s, 130 * s);
    glColor3ub(255, 255, 255);
    float span = HUD_MINIMAP_SPAN / HUD_MAP_SIZE;
    texture_draw_sub(&texture_minimap, f.w - 143 * s, 585 * s, 128 * s, 128 * s, v.x0 / HUD_MAP_SIZE,
                     v.y0 / HUD_MAP_SIZE, span, span);
    tracer_minimap(0, s, v.x0, v.y0);
    draw_map_objects(v);
    draw_minimap_players(v);
}

// ---- target name, exit prompt, pop-up, frame rate ----------------------------------------------

static void draw_target_name() {
    int part = camera_target_part, id = camera_target_player;
    if (part < 0 || part > HIT_LEGS || id < 0 || id >= PLAYERS_MAX)
        return;
    const Player* target = &players[id];
    if (local_team() != TEAM_SPECTATOR && local_team() != target->team)
        return;
    char text[48];
    snprintf(text, sizeof text, "%s's %s", target->name, HUD_BODY_PARTS[part]);
    font_select(FONT_TERMINAL);
    colour(team_colour(target->team, PROTOCOL_COLOUR_WHITE));
    text_centred("target name", f.w / 2, 0.2f * f.h, 8 * f.sy, text);
    font_select(FONT_FIXEDSYS);
}

// The question, and above it how long the client has run (in the top right corner it would lie
// on the minimap).
static void draw_exit_prompt() {
    colour(PROTOCOL_COLOUR_RED);
    float top = 53 * f.sy + f.h / 2;
    text_centred("exit prompt", f.w / 2, top, 53 * f.sy, "EXIT GAME? Y/N");
    char text[48];
    int seconds = static_cast<int>(f.now);
    snprintf(text, sizeof text, "Playing for %im%is", seconds / 60, seconds % 60);
    text_centred("playing for", f.w / 2, top + (27 + HUD_GAP) * f.sy, 27 * f.sy, text);
}

static void draw_popup() {
    if (chat_popup_duration <= f.now - chat_popup_timer)
        return;
    colour(chat_popup_color);
    text_centred("popup", f.w / 2, f.h / 2, 53 * f.sy, chat_popup);
}

static void draw_fps_line() {
    if (!settings.show_fps)
        return;
    glColor3ub(255, 255, 255);
    font_select(FONT_FIXEDSYS);
    char text[32];
    snprintf(text, sizeof text, "PING: %ims", network_ping());
    text_left("fps", 11 * f.sy, 0.33f * f.h, 20 * f.sy, text);
    snprintf(text, sizeof text, "FPS: %i", fps);
    text_left("fps", 11 * f.sy, 0.33f * f.h - 20 * f.sy, 20 * f.sy, text);
}

// ---- the 2D HUD --------------------------------------------------------------------------------

void hud_ingame_render(UiContext*, float scale_x, float scale_y) {
    f = HudFrame{static_cast<float>(settings.window_width), static_cast<float>(settings.window_height),
                 scale_x, scale_y, win_clock()};
    hud_boxes.clear();
    if (selection_mode == SELECTION_WEAPON)
        record_selection_guns();
    screen_ingame.shows_own_model =
        local_team() != TEAM_SPECTATOR && !(selection_mode != SELECTION_NONE && camera_mode == CAMERA_FPS);
    font_select(FONT_FIXEDSYS);
    if (win_key_state(ACTION_NETWORK_STATS))
        draw_network_stats();
    if (map_download.downloading) {
        draw_loading_screen();
        draw_fps_line();
        return;
    }
    if (win_key_state(ACTION_HIDE_HUD))
        return;
    draw_selection_prompts();
    if (win_key_state(ACTION_VIEW_SCORE) || camera_mode == CAMERA_SELECTION)
        draw_scoreboard();
    draw_viewed_player();
    if (camera_mode != CAMERA_SELECTION)
        draw_chat();
    else
        draw_controls_help();
    draw_territory_progress();
    if (camera_mode != CAMERA_SELECTION) {
        if (win_key_state(ACTION_VIEW_MAP))
            draw_overview();
        else
            draw_minimap();
    }
    draw_target_name();
    if (exit_prompt)
        draw_exit_prompt();
    draw_popup();
    glColor3ub(255, 255, 255);
    draw_fps_line();
}

// ---- the 3D overlay ----------------------------------------------------------------------------

// Moves the middle of the model's box to the origin; `whole` rounds the half sizes down to voxels.
static void model_centre(const KV6Model* m, float scale, bool whole) {
    float hx = whole ? m->xsiz / 2 : m->xsiz / 2.0f;
    float hy = whole ? m->ysiz / 2 : m->ysiz / 2.0f;
    float hz = whole ? m->zsiz / 2 : m->zsiz / 2.0f;
    matrix_translate(scale * (m->xpiv - hx), scale * (m->zpiv - hz), scale * (m->ypiv - hy));
}

static KV6Model* gun_model(int weapon) {
    static KV6Model* const guns[3] = {&model_semi, &model_smg, &model_shotgun};
    return guns[weapon < 3 ? weapon : 0];
}

static void draw_tool_strip() {
    Player* p = local_player();
    if (camera_mode != CAMERA_FPS || !p->items_show)
        return;
    p->input_buttons &= static_cast<uint8_t>(~WEAPON_INPUT_SECONDARY);
    KV6Model* tools[4] = {
        &model_spade,
        local_player_blocks > 0 ? &model_block : nullptr,
        local_player_ammo + local_player_ammo_reserved > 0 ? gun_model(p->weapon) : nullptr,
        local_player_grenades > 0 ? &model_grenade : nullptr,
    };
    for (int i = 0; i < 4; i++) {
        if (!tools[i])
            continue;
        bool held = p->held_item == i;
        matrix_identity();
        matrix_translate(-2.25f, held ? -2.0f : -1.5f, -6);
        matrix_translate(1.5f * i, 0, 0);
        matrix_rotate(57.4f * f.now, 0, 1, 0);
        model_centre(tools[i], 0.05f, true);
        if (held)
            matrix_scale(1.5f);
        matrix_upload();
        if (tools[i] == &model_block) {
            model_block.red = p->block[0] / 255.0f;
            model_block.green = p->block[1] / 255.0f;
            model_block.blue = p->block[2] / 255.0f;
        }
        kv6_render(tools[i], p->team);
    }
}

// Two players of the two teams holding the spade, drawn from a scratch record. The player renderer
// places a player from its record alone, so the place and the turn about y go into the record.
static void draw_team_selection() {
    static const struct { float x, degrees; } places[2] = {{-1.4f, -67.5f}, {1.4f, -112.5f}};
    for (int team = 0; team < 2; team++) {
        Player scratch{};
        scratch.alive = 1;
        scratch.spade_use_timer = FLT_MAX;
        scratch.held_item = TOOL_SPADE;
        scratch.team = static_cast<uint8_t>(team);
        float turn = places[team].degrees * 3.14159265f / 180;
        float look[3] = {cosf(turn), 0, -sinf(turn)};  // (1, 0, 0) turned about y
        const float at[3] = {places[team].x, -2, -3};
        for (int i = 0; i < 3; i++) {
            scratch.orientation[i] = scratch.orientation_smooth[i] = look[i];
            scratch.pos[i] = scratch.eye[i] = at[i];
        }
        matrix_identity();
        player_render(&scratch, PLAYERS_MAX, nullptr, 1, nullptr);
    }
}

static void draw_weapon_selection() {
    for (int i = 0; i < 3; i++) {
        KV6Model* m = gun_model(i);
        matrix_identity();
        matrix_translate(HUD_GUN_X[i], HUD_GUN_Y, HUD_GUN_Z);
        matrix_rotate(90 * f.now, 0, 1, 0);
        model_centre(m, m->scale, false);
        matrix_upload();
        kv6_render(m, TEAM_SPECTATOR);
    }
}

// The window boxes the three turning guns of the weapon selection can cover: each model's box
// turned about its middle, seen through the overlay's projection from its nearest depth.
static void record_selection_guns() {
    float focal = f.h / 2 / tanf(HUD_OVERLAY_FOV / 2 * HUD_PI / 180);
    auto seen = [&](float v, float depth) { return v / depth * focal; };
    for (int i = 0; i < 3; i++) {
        const KV6Model* m = gun_model(i);
        float r = m->scale * hypotf(m->xsiz, m->ysiz) / 2, h = m->scale * m->zsiz / 2;
        float x = HUD_GUN_X[i], near = -HUD_GUN_Z - r, far = -HUD_GUN_Z + r;
        float left = std::min(seen(x - r, near), seen(x - r, far)),
              right = std::max(seen(x + r, near), seen(x + r, far));
        float low = std::min(seen(HUD_GUN_Y - h, near), seen(HUD_GUN_Y - h, far));
        float high = std::max(seen(HUD_GUN_Y + h, near), seen(HUD_GUN_Y + h, far));
        record("gun", f.w / 2 + left, f.h / 2 + high, right - left, high - low);
    }
}

// The carried intel, or the tent of the territory the local player stands at, and its team.
static KV6Model* objective_model(int* team) {
    const Player* p = local_player();
    if (gamemode.mode == GAMEMODE_CTF) {
        const CtfState& ctf = gamemode.ctf;
        int other = p->team == TEAM_1 ? TEAM_2 : p->team == TEAM_2 ? TEAM_1 : -1;
        if (other >= 0 && (ctf.intel_flags & (1 << other)) && ctf.intel_holder[other] == local_player_id) {
            *team = other;
            return &model_intel;
        }
    } else if (gamemode.mode == GAMEMODE_TC) {
        int count = std::min<int>(gamemode.tc.count, PROTOCOL_TERRITORIES);
        for (int i = 0; i < count; i++) {
            const Territory& t = gamemode.tc.territory[i];
            float at[3];
            protocol_pos_from_wire(t.pos, at);
            float dx = p->pos[0] - at[0], dy = p->pos[1] - at[1], dz = p->pos[2] - at[2];
            if (dx * dx + dy * dy + dz * dz <= HUD_OBJECTIVE_RANGE2) {
                *team = t.team;
                return &model_tent;
            }
        }
    }
    return nullptr;
}

static void draw_objective() {
    int team = 0;
    KV6Model* m = objective_model(&team);
    if (!m)
        return;
    matrix_identity();
    matrix_translate(0, -(m->zsiz / 2.0f + m->zpiv) * m->scale, -10);
    matrix_rotate(90 * f.now, 0, 1, 0);
    matrix_upload();
    int w = settings.window_width, h = settings.window_height;
    glViewport(static_cast<int>(-0.4f * w), static_cast<int>(0.2f * h), w, h);
    kv6_render(m, team);
    glViewport(0, 0, w, h);
}

void hud_ingame_render3d() {
    f.w = static_cast<float>(settings.window_width);
    f.h = static_cast<float>(settings.window_height);
    f.now = win_clock();
    glDepthRange(0, 0.05);
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(HUD_OVERLAY_FOV, f.w / f.h, 0.1f, 128);
    matrix_begin_overlay();
    if (!map_download.downloading) {
        kv6_light_at(-1, -1, -1);  // the overlay is lit evenly, wherever the camera is
        draw_tool_strip();
        if (selection_mode == SELECTION_TEAM)
            draw_team_selection();
        if (selection_mode == SELECTION_WEAPON)
            draw_weapon_selection();
        draw_objective();
    }
    glDepthRange(0, 1);
}
