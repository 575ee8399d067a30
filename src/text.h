#pragma once
// Text typed or pasted into the text boxes and the chat line. The fonts draw, and the game's
// messages carry, printable ASCII (bytes 32..126) only, so every character is spelled in it: a
// Latin letter with a mark as its plain letter ("ë" as "e", "ß" as "ss"), anything else refused.
// Nothing outside printable ASCII is ever stored, so no text is cut inside a character.
#include <cstdint>
#include <string>

constexpr int TEXT_SPELLING_MAX = 2;  // the longest spelling of one character ("ss", "AE")

// Writes the ASCII spelling of a code point into `out` (zero-terminated, at most
// TEXT_SPELLING_MAX characters) and returns its length; 0 when the character is refused (control
// characters, and characters without a plain Latin spelling). Pure.
int text_ascii_of(uint32_t codepoint, char out[TEXT_SPELLING_MAX + 1]);
// UTF-8 text (the clipboard, a config.ini value) spelled in ASCII character by character. A byte
// that starts no valid sequence stands for itself as a Latin-1 character (files written by older
// clients hold such bytes), so "Zo\xEB" reads as "Zoe". Pure.
std::string text_ascii_from_utf8(const char* text);
// True for the bytes a text box or the chat line stores: printable ASCII.
inline bool text_is_printable(char c) {
    return c >= 32 && c <= 126;
}
