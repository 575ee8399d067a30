// The in-game screen's state read by other modules (the camera, the tools, the connection) and
// the pure rules behind its drawing and editing. Kept apart from the drawing and input code so
// that readers of the state link without them. Main thread only.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "hud_state.h"
#include "protocol.h"
#include "text.h"

constexpr float HUD_MINIMAP_SPAN = 128;  // blocks the minimap shows

// 255 lies outside the announced range 3 to 1, so the first 3, 2 or 1 after it counts as new.
int countdown_last = 255;
int chat_input_mode = CHAT_INPUT_NONE;
char chat_input[CHAT_INPUT_MAX + 1];
bool exit_prompt = false;
int selection_mode = SELECTION_NONE;
bool button_primary = false, button_secondary = false, button_middle = false;
bool button_primary_pressed = false, button_secondary_pressed = false;
double cursor_last[2];

// Clears only the latches; the held flags stay set until a release or hud_reset changes them.
void hud_buttons_frame_done() {
    button_primary_pressed = button_secondary_pressed = false;
}

void hud_reset() {
    countdown_last = 255;
    chat_input_mode = CHAT_INPUT_NONE;
    chat_input[0] = 0;
    exit_prompt = false;
    selection_mode = SELECTION_NONE;
    button_primary = button_secondary = button_middle = false;
    hud_buttons_frame_done();
}

void hud_chat_append(const char* text) {
    size_t length = strlen(chat_input);
    // Unprintable characters are skipped without using up room, and stopping at 128 keeps the last
    // array element free for the terminator.
    for (; *text && length < CHAT_INPUT_MAX; text++)
        if (text_is_printable(*text))
            chat_input[length++] = *text;
    chat_input[length] = 0;
}

void hud_chat_type(char c) {
    char text[2] = {c, 0};
    if (chat_input_mode != CHAT_INPUT_NONE)
        hud_chat_append(text);
}

// For word "ab*" and candidate "aBc" the score is 2 + 1 + 1 = 4. Leftover characters of the longer
// string neither add nor reject.
int hud_autocomplete_score(const char* word, const char* candidate) {
    int score = 0;
    for (size_t j = 0; word[j] && candidate[j]; j++) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can become.
        unsigned char w = static_cast<unsigned char>(word[j]);
        unsigned char c = static_cast<unsigned char>(candidate[j]);
        if (w == c)
            score += 2;
        else if (tolower(w) == tolower(c) || w == '*')
            score += 1;
        else
            return 0;
    }
    return score;
}

const char* hud_autocomplete_best(const char* word, const char* const* candidates, int count) {
    const char* best = nullptr;
    int best_score = 0;
    for (int i = 0; i < count; i++) {
        int score = hud_autocomplete_score(word, candidates[i]);
        // The strict comparison keeps the earliest candidate on a tie and shuts out a score of 0.
        if (score > best_score) {
            best = candidates[i];
            best_score = score;
        }
    }
    return best && best[0] ? best : nullptr;
}

int hud_countdown_value(float now, float death_time, int respawn_time) {
    if (respawn_time < now - death_time)
        return -1;
    // Whole elapsed seconds are subtracted: with a respawn time of 5, 2.5 seconds after death
    // gives 5 - 2 = 3.
    return respawn_time - static_cast<int>(now - death_time);
}

int hud_countdown_beep(int n) {
    int beep = HUD_BEEP_NONE;
    // The last instant of a countdown can show 0; only 3, 2 and 1 are announced.
    if (n != countdown_last && n >= 1 && n <= 3)
        beep = n == 1 ? HUD_BEEP_LAST : HUD_BEEP;
    // Stored even when nothing beeps, so repeated frames showing 3 sound once and a later
    // countdown can sound again.
    countdown_last = n;
    return beep;
}

int hud_health_colour(int health) {
    return health > 30 ? PROTOCOL_COLOUR_WHITE : PROTOCOL_COLOUR_RED;
}

bool hud_minimap_point(float x, float y, float x0, float y0, bool clamp, float width, float sy,
                       float out[2]) {
    float dx = x - x0, dy = y - y0;
    if (clamp) {
        dx = std::clamp(dx, 0.0f, HUD_MINIMAP_SPAN);
        dy = std::clamp(dy, 0.0f, HUD_MINIMAP_SPAN);
    } else if (!(dx > 0 && dx < HUD_MINIMAP_SPAN && dy > 0 && dy < HUD_MINIMAP_SPAN)) {
        // `out` is left unwritten here, so use it only after a true result.
        return false;
    }
    // At width 800 and scale 1, dx from 0 to 128 maps to 657 to 785, while dy from 0 to 128 maps
    // to 585 down to 457.
    out[0] = width - 143 * sy + dx * sy;
    out[1] = (585 - dy) * sy;
    return true;
}
