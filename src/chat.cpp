/*
 * Stores chat lines per channel and one pop-up, stamped with win_clock on arrival. Text, colour
 * and time sit in parallel arrays under the same channel and line index, so they must move
 * together. Nothing here expires a message: the stamps only record when it came.
 */
#include "chat.h"

#include <cstdio>
#include <cstring>

#include "log.h"
#include "window.h"

char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
int chat_color[CHAT_CHANNELS][CHAT_LINES];
float chat_timer[CHAT_CHANNELS][CHAT_LINES];
char chat_popup[CHAT_LINE_SIZE];
float chat_popup_duration = 0;
int chat_popup_color = 0;
float chat_popup_timer = 0;

void chat_reset() {
    memset(chat, 0, sizeof chat);
    memset(chat_color, 0, sizeof chat_color);
    memset(chat_timer, 0, sizeof chat_timer);
    chat_popup[0] = 0;
    chat_popup_duration = 0;
    chat_popup_color = 0;
    chat_popup_timer = 0;
}

void chat_push(int channel, int colour, const char* text) {
    if (channel < 0 || channel >= CHAT_CHANNELS)
        return;
    // Lines 0..7 move down one place; line 9 is left as it is.
    for (int i = CHAT_LINES - 2; i > 0; i--) {
        memcpy(chat[channel][i], chat[channel][i - 1], CHAT_LINE_SIZE);
        chat_color[channel][i] = chat_color[channel][i - 1];
        chat_timer[channel][i] = chat_timer[channel][i - 1];
    }
    // The fixed format keeps percent signs in the text literal.
    snprintf(chat[channel][0], CHAT_LINE_SIZE, "%s", text);
    chat_color[channel][0] = colour;
    chat_timer[channel][0] = win_clock();
    if (channel == 0)
        LOG_INFO("%s", text);
}

void popup_show(const char* text, float duration, int colour) {
    snprintf(chat_popup, sizeof chat_popup, "%s", text);
    chat_popup_duration = duration;
    chat_popup_color = colour;
    chat_popup_timer = win_clock();
}
