/*
 * Turns text received from clients into printable ASCII and builds display names and comparison
 * keys from it. sv_text_name runs its input through sv_text_clean first and then tidies the
 * spaces, while sv_text_name_key takes a name as it is and only folds its characters.
 */
#include "sv_text.h"

#include <cctype>

namespace sv {

namespace {

bool drawn(unsigned char c) {
    return c >= 32 && c < 127;
}

}  // namespace

std::string sv_text_clean(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32)
            out += ' ';
        else if (drawn(c))
            out += static_cast<char>(c);
    }
    return out;
}

std::string sv_text_name(const char* requested, size_t max) {
    std::string cleaned = sv_text_clean(requested, max), name;
    for (char c : cleaned) {
        if (c == ' ' && (name.empty() || name.back() == ' '))
            continue;
        name += c;
    }
    if (name.size() > SV_NAME_LENGTH)
        name.resize(SV_NAME_LENGTH);
    // The trim comes after the cut, because cutting at SV_NAME_LENGTH can leave a space at the
    // end.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "Player" : name;
}

std::string sv_text_name_key(const std::string& name) {
    std::string key;
    for (char ch : name) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The letter is already lower case here, so "Bill0" and "B1LL0" both give "blllo".
        switch (c) {
            case '0':
                c = 'o';
                break;
            case '1':
            case 'i':
            case '|':
            case '!':
                c = 'l';
                break;
            case '5':
            case '$':
                c = 's';
                break;
            default:
                break;
        }
        key += c;
    }
    return key;
}

}  // namespace sv
