#pragma once
// Texts that clients draw: chat lines and player names. The clients' font draws the printable
// ASCII bytes only and starts a new line at a line break, so every text a client sent is cleaned
// before the server relays or logs it, and names are compared as they look.
#include <cstddef>
#include <string>

namespace sv {

constexpr size_t SV_NAME_LENGTH = 15;

// `text` (up to `max` bytes or its end) with every control byte (line breaks, tabs) made a
// space and every byte the font does not draw (127 and up) removed.
std::string sv_text_clean(const char* text, size_t max);
// A name as a client would show it: cleaned, runs of spaces made one, trimmed, at most
// SV_NAME_LENGTH bytes; "Player" when nothing is left.
std::string sv_text_name(const char* requested, size_t max);
// What a name looks like: case and characters that are easily mistaken for each other (0 and
// O, 1, l, I and |, 5 and S) folded, so that two names with the same key look alike.
std::string sv_text_name_key(const std::string& name);

}  // namespace sv
