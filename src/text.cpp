#include "text.h"

#include <cstring>

namespace {

// Spellings of U+00C0..U+00FF; empty for the two signs among them.
const char* const TEXT_LATIN1[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",   //
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",  //
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   //
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",   //
};

// Plain letters of U+0100..U+017F (Latin Extended-A), one per code point.
constexpr char TEXT_LATIN_EXTENDED[] =
    "AaAaAa"
    "CcCcCcCc"
    "DdDd"
    "EeEeEeEeEe"
    "GgGgGgGg"
    "HhHh"
    "IiIiIiIiIi"
    "Ii"
    "Jj"
    "Kkk"
    "LlLlLlLlLl"
    "NnNnNnnNn"
    "OoOoOo"
    "Oo"
    "RrRrRr"
    "SsSsSsSs"
    "TtTtTt"
    "UuUuUuUuUuUu"
    "Ww"
    "YyY"
    "ZzZzZz"
    "s";
static_assert(sizeof TEXT_LATIN_EXTENDED - 1 == 0x80, "one letter per code point of U+0100..U+017F");

// Decodes one UTF-8 sequence at `s`: the code point, and in *length the bytes it took. A byte
// that does not start a valid, shortest-form sequence of a valid code point is one byte long
// and stands for itself.
uint32_t decode(const unsigned char* s, int* length) {
    unsigned char b = s[0];
    int n = b >= 0xF5 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
    if (n == 1) {
        *length = 1;
        return b;
    }
    uint32_t c = b & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) {  // also the terminating zero
            *length = 1;
            return b;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *length = 1;
        return b;
    }
    *length = n;
    return c;
}

}  // namespace

int text_ascii_of(uint32_t codepoint, char out[TEXT_SPELLING_MAX + 1]) {
    out[0] = 0;
    if (codepoint >= 32 && codepoint <= 126) {
        out[0] = static_cast<char>(codepoint);
        out[1] = 0;
    } else if (codepoint == 0xA0) {  // a space that does not break is a space
        out[0] = ' ';
        out[1] = 0;
    } else if (codepoint >= 0xC0 && codepoint <= 0xFF) {
        strcpy(out, TEXT_LATIN1[codepoint - 0xC0]);
    } else if (codepoint >= 0x100 && codepoint <= 0x17F) {
        out[0] = TEXT_LATIN_EXTENDED[codepoint - 0x100];
        out[1] = 0;
    }
    return static_cast<int>(strlen(out));
}

std::string text_ascii_from_utf8(const char* text) {
    std::string out;
    if (!text)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        int length = 1;
        uint32_t c = decode(s, &length);
        s += length;
        char spelling[TEXT_SPELLING_MAX + 1];
        if (text_ascii_of(c, spelling) > 0)
            out += spelling;
    }
    return out;
}
