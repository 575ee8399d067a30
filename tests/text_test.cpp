// Text for the text boxes and the chat line: characters spelled in printable ASCII, UTF-8 read
// character by character, bytes that start no character read as Latin-1.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "log.h"
#include "test_dir.h"
#include "text.h"

namespace {

TEST(Text, EachCharacterHasAnAsciiSpellingOrNone) {
    const struct {
        unsigned codepoint;
        const char* spelling;
    } cases[] = {
        {' ', " "},
        {'~', "~"},
        {'a', "a"},
        {0xA0, " "},  // no-break space
        {0xC0, "A"},
        {0xC6, "AE"},
        {0xDF, "ss"},
        {0xEB, "e"},
        {0xFF, "y"},
        {0xDE, "TH"},
        {0xFE, "th"},
        {0x100, "A"},
        {0x107, "c"},
        {0x141, "L"},
        {0x142, "l"},
        {0x152, "O"},
        {0x160, "S"},
        {0x17E, "z"},
        {0x17F, "s"},
        // Refused: control characters, signs, anything past Latin Extended-A.
        {0, ""},
        {'\t', ""},
        {'\n', ""},
        {0x7F, ""},
        {0x80, ""},
        {0x9F, ""},
        {0xA9, ""},
        {0xD7, ""},
        {0xF7, ""},
        {0x180, ""},
        {0x3B1, ""},
        {0x65E5, ""},
        {0x1F600, ""},
        {0x110000, ""},
    };
    for (const auto& c : cases) {
        char out[TEXT_SPELLING_MAX + 1] = "?";
        EXPECT_EQ(text_ascii_of(c.codepoint, out), static_cast<int>(std::string(c.spelling).size()))
            << std::hex << c.codepoint;
        EXPECT_STREQ(out, c.spelling) << std::hex << c.codepoint;
    }
}

TEST(Text, Utf8IsSpelledCharacterByCharacterAndStrayBytesAsLatin1) {
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "Player 1", "Player 1"},
        {"Zoë in UTF-8", "Zo\xC3\xAB", "Zoe"},
        {"Zoë in Latin-1, as an older client saved it", "Zo\xEB", "Zoe"},
        {"a lead byte at the end, as a name cut inside a character", "Zo\xC3", "ZoA"},
        {"a lead byte before a plain byte",
         "\xC3"
         "a",
         "Aa"},
        {"three and four bytes",
         "\xE2\x82\xAC"
         "1 \xF0\x9F\x98\x80!",
         "1 !"},                                       // euro sign, emoji
        {"an overlong slash", "\xC0\xAF", "A"},        // 0xC0 as Latin-1, 0xAF refused
        {"a surrogate", "\xED\xA0\x80x", "i x"},       // each byte as Latin-1: i, a no-break space, refused
        {"past U+10FFFF", "\xF4\x90\x80\x80y", "oy"},  // 0xF4 as Latin-1
        {"a lone continuation byte",
         "\x80"
         "b",
         "b"},
        {"a newline and a tab", "a\nb\tc", "abc"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_ascii_from_utf8(c.in), c.out) << c.name;
    EXPECT_EQ(text_ascii_from_utf8(nullptr), "");
}

// The name in config.ini is read as the text box takes it: spelled in ASCII, and cut to its 15
// characters after the spelling, never inside a character.
TEST(Text, TheSavedNameIsReadInPrintableAscii) {
    const struct {
        const char* saved;
        const char* name;
    } cases[] = {
        {"Zo\xC3\xAB", "Zoe"},
        {"Zo\xEB", "Zoe"},
        {"abcdefghijklmn\xC3\xAB", "abcdefghijklmne"},  // the 15th character is two bytes
        {"abcdefghijklm\xC3\x9F", "abcdefghijklmss"},
        {"abcdefghijklmn\xC3\x9F", "abcdefghijklmns"},  // "ss" cut after its first letter
    };
    log_set_quiet(true);
    Settings kept = settings;
    for (const auto& c : cases) {
        TestDir dir;
        dir.write(CONFIG_FILE, std::string("[client]\nname = ") + c.saved + "\n");
        config_reload();
        EXPECT_STREQ(settings.name, c.name) << c.saved;
    }
    settings = kept;
    log_set_quiet(false);
}

}  // namespace
