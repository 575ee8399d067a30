// The in-game screen's input: the chat line editor with word completion, the quit question, the
// team and weapon selection, and keys, mouse buttons, mouse motion and the wheel routed to the
// camera, the tools and the server. Main thread only.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "game.h"
#include "grenade.h"
#include "hud.h"
#include "log.h"
#include "network.h"
#include "player.h"
#include "text.h"
#include "protocol.h"
#include "sound.h"
#include "weapon.h"
#include "window.h"

// The window library's own key actions, as on_key receives them.
constexpr int KEY_RELEASE = 0;
constexpr int KEY_PRESS = 1;
// Mouse actions as the core hands them on.
constexpr int MOUSE_PRESS = 0;
constexpr int MOUSE_RELEASE = 1;
constexpr int VOLUME_MAX = 10;
constexpr int FOLLOW_TRIES = 512;

// Offered by completion after the players' and teams' names, in this order.
static const char* const HUD_COMMAND_WORDS[] = {
    "/help",   "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio",  "/intel", "/time",     "/admin", "/ping",
};
constexpr int HUD_COMMAND_COUNT = sizeof HUD_COMMAND_WORDS / sizeof HUD_COMMAND_WORDS[0];

// Team and weapon by selection key 1, 2, 3.
static const uint8_t SELECTION_TEAMS[3] = {TEAM_1, TEAM_2, TEAM_SPECTATOR};
static const uint8_t SELECTION_WEAPONS[3] = {WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN};

static bool spectating() {
    return camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON;
}

static bool fps_holding(uint8_t tool) {
    return camera_mode == CAMERA_FPS && local_player()->held_item == tool;
}

// ---- chat line -------------------------------------------------------------------------------

static void chat_open(int mode, const char* text) {
    chat_input_mode = mode;
    snprintf(chat_input, sizeof chat_input, "%s", text);
}

static void chat_close() {
    chat_input_mode = CHAT_INPUT_NONE;
    chat_input[0] = 0;
}

static void chat_send() {
    if (chat_input[0]) {
        PacketChatMessage message{};
        message.player_id = static_cast<uint8_t>(local_player_id);
        message.type = chat_input_mode == CHAT_INPUT_TEAM ? CHAT_TEAM : CHAT_ALL;
        protocol_copy_text(message.text, sizeof message.text, chat_input, sizeof chat_input);
        network_send_message(message);
    }
    chat_close();
}

// Completes the last word (the text after the last blank, or the whole line).
static void chat_complete() {
    char* word = strrchr(chat_input, ' ');
    word = word ? word + 1 : chat_input;
    const char* completion = hud_autocomplete(word);
    if (!completion || strlen(completion) + strlen(chat_input) >= CHAT_INPUT_MAX)
        return;
    char replaced[CHAT_INPUT_MAX + 1];
    snprintf(replaced, sizeof replaced, "%s", completion);  // it may point into the line itself
    *word = 0;
    hud_chat_append(replaced);
}

// The keys that apply while the chat input is open: presses do nothing (the character arrives
// through the character handler), the editing keys act on release and repeat.
static void chat_keyboard(int key_action, int action, int control) {
    if (action == KEY_PRESS)
        return;
    if (key_action == ACTION_VIEW_SCORE) {
        if (action == KEY_RELEASE && chat_input[0])
            chat_complete();
        return;
    }
    switch (key_action) {
        case ACTION_PASTE:
            if (control) {
                if (const char* text = win_clipboard_text())
                    hud_chat_append(text_ascii_from_utf8(text).c_str());
            }
            break;
        case ACTION_UI_RETURN:
            chat_send();
            break;
        case ACTION_QUIT_GAME:
            chat_close();
            break;
        case ACTION_UI_BACKSPACE: {
            size_t length = strlen(chat_input);
            if (length > 0)
                chat_input[length - 1] = 0;
            break;
        }
        default:
            break;
    }
}

// ---- completion ------------------------------------------------------------------------------

const char* hud_autocomplete(const char* word) {
    const char* candidates[PLAYERS_MAX + 2 + HUD_COMMAND_COUNT];
    int count = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected)
            candidates[count++] = players[i].name;
    candidates[count++] = team_1.name;
    candidates[count++] = team_2.name;
    for (const char* command : HUD_COMMAND_WORDS)
        candidates[count++] = command;
    return hud_autocomplete_best(word, candidates, count);
}

// ---- selection and the key table -------------------------------------------------------------

// Key 1, 2 or 3 while a selection is open.
static void selection_choose(int index) {
    if (selection_mode == SELECTION_TEAM) {
        selection_mode = network_choose_team(SELECTION_TEAMS[index]) ? SELECTION_NONE : SELECTION_WEAPON;
    } else {
        network_choose_weapon(SELECTION_WEAPONS[index]);
        selection_mode = SELECTION_NONE;
    }
}

// The selection's own key or "quit_game": closes it unless a connected player still has to join.
// True when the key was taken by the selection.
static bool selection_close_key(int key_action) {
    bool own_key = (key_action == ACTION_CHANGE_TEAM && selection_mode == SELECTION_TEAM) ||
                   (key_action == ACTION_CHANGE_WEAPON && selection_mode == SELECTION_WEAPON) ||
                   key_action == ACTION_QUIT_GAME;
    if (!own_key || (network_connected && !network_joined))
        return false;
    selection_mode = SELECTION_NONE;
    return true;
}

static void exit_prompt_set(bool open) {
    exit_prompt = open;
    win_set_cursor_captured(open ? 1 : 0);
}

static void volume_step(int step) {
    int volume = settings.volume + step;
    settings.volume = volume < 0 ? 0 : volume > VOLUME_MAX ? VOLUME_MAX : volume;
    sound_volume(settings.volume / 10.0f);
    char text[32];
    snprintf(text, sizeof text, "Volume: %i", settings.volume);
    chat_push(0, PROTOCOL_COLOUR_RED, text);
}

// Offline only: camera modes by F1 to F4, a position report and a reset, and life and death.
static void offline_key(int key_action) {
    if (key_action >= ACTION_CAMERA_0 && key_action <= ACTION_CAMERA_3) {
        camera_mode = key_action - ACTION_CAMERA_0;
    } else if (key_action == ACTION_SNEAK) {
        LOG_DEBUG("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_rot_x, camera_rot_y);
        Player* p = local_player();
        p->pos[0] = 256, p->pos[1] = 63, p->pos[2] = 256;
    } else if (key_action == ACTION_CROUCH) {
        local_player()->alive = !local_player()->alive;
    }
}

static void color_key(int key_action) {
    static const int directions[4] = {BLOCK_COLOR_UP, BLOCK_COLOR_DOWN, BLOCK_COLOR_LEFT, BLOCK_COLOR_RIGHT};
    if (fps_holding(TOOL_BLOCK))
        block_color_step(directions[key_action - ACTION_COLOR_UP]);
}

// A key let go while no chat line is typed.
static void key_released(int key_action) {
    bool selecting = selection_mode != SELECTION_NONE;
    if (selecting && key_action >= ACTION_TOOL_SPADE && key_action <= ACTION_TOOL_GUN) {
        selection_choose(key_action - ACTION_TOOL_SPADE);
        return;
    }
    if (selecting && selection_close_key(key_action))
        return;
    switch (key_action) {
        case ACTION_LAST_TOOL:
            tool_last();
            break;
        case ACTION_VOLUME_UP:
            volume_step(1);
            break;
        case ACTION_VOLUME_DOWN:
            volume_step(-1);
            break;
        case ACTION_CHAT_COMMAND:
            chat_open(CHAT_INPUT_GLOBAL, "/");
            break;
        case ACTION_CHAT_GLOBAL:
            chat_open(CHAT_INPUT_GLOBAL, "");
            break;
        case ACTION_NO:
            if (exit_prompt)
                exit_prompt_set(false);
            break;
        case ACTION_YES:
            if (exit_prompt)
                screen_switch(&screen_serverlist);
            else
                chat_open(CHAT_INPUT_TEAM, "");
            break;
        case ACTION_RELOAD:
            if (fps_holding(TOOL_GUN))
                weapon_reload();
            break;
        case ACTION_SNEAK:
            if (spectating())
                camera_follow = !camera_follow;
            break;
        case ACTION_COLOR_UP:
        case ACTION_COLOR_DOWN:
        case ACTION_COLOR_LEFT:
        case ACTION_COLOR_RIGHT:
            color_key(key_action);
            break;
        case ACTION_TOOL_SPADE:
        case ACTION_TOOL_BLOCK:
        case ACTION_TOOL_GUN:
        case ACTION_TOOL_GRENADE:
            if (!selecting && camera_mode == CAMERA_FPS)
                tool_select(key_action - ACTION_TOOL_SPADE);
            break;
        case ACTION_CHANGE_TEAM:
            if (!selecting)
                selection_mode = SELECTION_TEAM;
            break;
        case ACTION_CHANGE_WEAPON:
            if (!selecting)
                selection_mode = SELECTION_WEAPON;
            break;
        case ACTION_QUIT_GAME:
            exit_prompt_set(!exit_prompt);
            break;
        case ACTION_COLOR_SAMPLE:
            if (fps_holding(TOOL_BLOCK))
                block_color_pick();
            break;
        default:
            break;
    }
}

void hud_ingame_init() {
    chat_close();
    exit_prompt = false;
    win_set_cursor_captured(0);
    // The first motion turns the view by what the mouse moved in game, not since the last game.
    win_cursor_position(&cursor_last[0], &cursor_last[1]);
}

void hud_ingame_keyboard(int key_action, int action, int control, int) {
    if (chat_input_mode != CHAT_INPUT_NONE) {
        chat_keyboard(key_action, action, control);
        return;
    }
    if (action != KEY_RELEASE)
        return;
    if (!network_connected)
        offline_key(key_action);
    key_released(key_action);
}

// ---- mouse and wheel -------------------------------------------------------------------------

// Steps camera_follow_id by `step` (+1 or -1 around the 256 slots) to the next player that may be
// watched, at most 512 times.
static void follow_step(int step) {
    if (camera_mode == CAMERA_SPECTATOR)
        camera_follow = 1;
    for (int i = 0; i < FOLLOW_TRIES; i++) {
        camera_follow_id = (camera_follow_id + step + PLAYERS_MAX) % PLAYERS_MAX;
        if (player_can_spectate(camera_follow_id))
            break;
    }
    camera_distance = 0;
}

// The living player nearest to the camera that may be watched, other than the current one.
static void follow_nearest() {
    int best = -1;
    float best_distance = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        if (i == camera_follow_id || !p->alive || !player_can_spectate(i))
            continue;
        float dx = p->pos[0] - camera_x, dy = p->pos[1] - camera_y, dz = p->pos[2] - camera_z;
        float distance = dx * dx + dy * dy + dz * dz;
        if (best < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    if (best >= 0)
        camera_follow_id = best;
}

static void left_button(bool press) {
    button_primary = press;
    button_primary_pressed |= press;
    if (!press) {
        if (camera_mode == CAMERA_FPS)
            grenade_throw();  // does nothing unless a grenade is in hand and ready
        return;
    }
    if (camera_mode == CAMERA_FPS)
        grenade_pin();
    local_player()->start_lmb = win_clock();
    if (fps_holding(TOOL_GUN))
        weapon_primary_press();
    if (spectating())
        follow_step(-1);
}

static void right_button(bool press) {
    if (!press)
        block_line_end();  // sends a line being dragged; always ends it
    button_secondary = press;
    button_secondary_pressed |= press;
    if (!press)
        return;
    if (fps_holding(TOOL_GUN))
        weapon_secondary_press();
    if (camera_mode == CAMERA_FPS)
        block_line_begin();  // cancels a line in progress; starts one with the block in hand
    local_player()->start_rmb = win_clock();
    if (spectating())
        follow_step(1);
}

void hud_ingame_mouseclick(double, double, int button, int action, int) {
    if (action != MOUSE_PRESS && action != MOUSE_RELEASE)
        return;
    bool press = action == MOUSE_PRESS;
    if (button == WIN_BUTTON_LEFT) {
        left_button(press);
    } else if (button == WIN_BUTTON_RIGHT) {
        right_button(press);
    } else if (button == WIN_BUTTON_MIDDLE) {
        button_middle = press;
        if (press && camera_mode == CAMERA_THIRD_PERSON)
            follow_nearest();
    }
}

void hud_ingame_mouselocation(double x, double y) {
    if (!exit_prompt)
        camera_mouse_look(x - cursor_last[0], y - cursor_last[1]);
    cursor_last[0] = x;
    cursor_last[1] = y;
}

void hud_ingame_scroll(double dy) {
    if (camera_mode == CAMERA_FPS && dy != 0)
        tool_scroll(dy < 0 ? TOOL_SCROLL_DOWN : TOOL_SCROLL_UP);
}

void hud_ingame_touch(Finger*, int, float, float, float, float) {}
