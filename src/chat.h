#pragma once
// The chat store with its two channels and the centred pop-up message: what the connection and
// the tools announce, and the HUD draws. Main thread only.

// Chat store: channel 0 chat and system lines, channel 1 the kill feed; line 0 is the newest.
constexpr int CHAT_CHANNELS = 2;
constexpr int CHAT_LINES = 10;
constexpr int CHAT_LINE_SIZE = 256;
extern char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
extern int chat_color[CHAT_CHANNELS][CHAT_LINES];
extern float chat_timer[CHAT_CHANNELS][CHAT_LINES];  // win_clock when the line arrived
// The centred pop-up message.
extern char chat_popup[CHAT_LINE_SIZE];
extern float chat_popup_duration;
extern int chat_popup_color;
extern float chat_popup_timer;  // win_clock when it was shown

// Empties both channels and the pop-up, as at start.
void chat_reset();
// Adds a line to a channel (text cut to 255 characters); channel 0 lines are also logged.
void chat_push(int channel, int colour, const char* text);
// Shows the centred pop-up message for `duration` seconds.
void popup_show(const char* text, float duration, int colour);
