// The in-game screen's rules and input: word completion, the respawn countdown and its beeps, the
// health colour, the minimap's clamping, the chat line fed by the real key and character handlers,
// the key table, the mouse buttons and mouse look, and the team and weapon selection with chat
// against our dedicated server on loopback.
#define GLFW_INCLUDE_NONE  // key and action codes only; GL comes through glew (chunk.h)
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "game.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_download.h"
#include "net_fixture.h"
#include "network.h"
#include "player.h"
#include "test_dir.h"
#include "weapon.h"
#include "window.h"

namespace {

// The tests pass the number of entries, 12, by hand, so it has to change together with this list.
const char* const COMMANDS[] = {"/help",   "/medkit", "/squad", "/votekick", "/login", "/airstrike",
                                "/streak", "/ratio",  "/intel", "/time",     "/admin", "/ping"};

TEST(HudAutocomplete, ScoresTwoPerEqualCharacterOnePerCaseOrStarAndZeroOnAMismatch) {
    struct Case {
        const char* word;
        const char* candidate;
        int score;
    };
    // "/VO" gets 2 for the slash and 1 for each letter in the other case, 4 in all; "*eu" gets 1
    // for the star and 2 for each of the two equal letters. A word longer than its candidate is
    // scored up to the candidate's end: "/votekickers" gets nine times 2. One mismatch drops what
    // was gathered before it, as "/vx" shows.
    const Case cases[] = {
        {"/vo", "/votekick", 6}, {"/VO", "/votekick", 4},
        {"*eu", "Deuce", 5},     {"/vx", "/votekick", 0},
        {"", "/votekick", 0},    {"/votekickers", "/votekick", 18},
        {"deuce", "Deuce", 9},   {"x", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hud_autocomplete_score(c.word, c.candidate), c.score) << c.word << " / " << c.candidate;
}

TEST(HudAutocomplete, TakesTheBestCandidateAndNothingWithoutAMatch) {
    EXPECT_STREQ(hud_autocomplete_best("/vo", COMMANDS, 12), "/votekick");
    EXPECT_STREQ(hud_autocomplete_best("/VO", COMMANDS, 12), "/votekick") << "capitals still complete";
    EXPECT_STREQ(hud_autocomplete_best("/st", COMMANDS, 12), "/streak")
        << "beats /squad, which shares one less";
    // A best score of 0 is no match, so the result is null and not the first candidate. The same
    // goes for an empty word and for an empty candidate.
    EXPECT_EQ(hud_autocomplete_best("qq", COMMANDS, 12), nullptr);
    EXPECT_EQ(hud_autocomplete_best("", COMMANDS, 12), nullptr);
    // "Deuce" scores 1 + 2 + 2 = 5 and "deuce2" 2 + 2 + 2 = 6, so the later candidate wins
    // although the first one matches as well.
    const char* names[] = {"Deuce", "deuce2"};
    EXPECT_STREQ(hud_autocomplete_best("deu", names, 2), "deuce2") << "an exact-case match scores higher";
    const char* empty[] = {""};
    EXPECT_EQ(hud_autocomplete_best("a", empty, 1), nullptr);
}

// Death at 100 s with 5 s to respawn, the clock running in frames of 1/60 s.
TEST(HudCountdown, BeepsOnceEachForThreeTwoAndOneTheLastWithTheOtherSound) {
    // The beep function remembers the last number here between calls. The start value must be one
    // the countdown does not show, or the first beep could be taken for a repeat.
    countdown_last = 255;  // as the kill handling leaves it
    std::vector<std::pair<int, int>> beeps;
    std::vector<int> shown;
    for (int frame = 0; frame < 6 * 60; frame++) {
        // Frame 300 lands on exactly 105 s, the end of the wait. The loop goes on for another
        // second to show that nothing is displayed or played after it.
        float now = 100.0f + frame / 60.0f;
        // The remaining time is rounded up: 5 stands from 100 s until just before 101 s, and 1 is
        // still shown at 104.9 s. A negative value means that there is no countdown to draw.
        int n = hud_countdown_value(now, 100.0f, 5);
        if (n < 0)
            continue;
        // A number stays for about 60 frames. Only changes are recorded, so the list shows the
        // order of the numbers and would reveal one that came back.
        if (shown.empty() || shown.back() != n)
            shown.push_back(n);
        // Called in each frame that shows a number, as a drawing loop would do. It returns 0 for
        // no sound, so the repeated frames of one number must add nothing to the list.
        if (int beep = hud_countdown_beep(n))
            beeps.push_back({n, beep});
    }
    // 0 shows for the one frame at exactly 105 s, and must not beep again.
    EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    ASSERT_EQ(beeps.size(), 3u);
    EXPECT_EQ(beeps[0], std::make_pair(3, int(HUD_BEEP)));
    EXPECT_EQ(beeps[1], std::make_pair(2, int(HUD_BEEP)));
    EXPECT_EQ(beeps[2], std::make_pair(1, int(HUD_BEEP_LAST)));
    EXPECT_EQ(hud_countdown_value(105.5f, 100.0f, 5), -1) << "over once the respawn time has passed";
}

TEST(HudHealth, ThirtyIsRedThirtyOneIsWhite) {
    // Red sits in the low byte of these colours, so 255 is pure red and 0xFFFFFF is white.
    const std::pair<int, int> cases[] = {{0, 255}, {30, 255}, {31, 0xFFFFFF}, {100, 0xFFFFFF}};
    for (auto [health, colour] : cases)
        EXPECT_EQ(hud_health_colour(health), colour) << "health " << health;
}

// An 800 x 600 window (scale 1): the minimap's window is the 128 x 128 blocks from (x0, y0), drawn
// from x = 657 and y = 585 down.
TEST(HudMinimap, ObjectsStickToTheBorderPlayersOutsideAreNotDrawn) {
    struct Case {
        float x, y;
        bool clamp;
        bool drawn;
        float wx, wy;
    };
    const float x0 = 100, y0 = 200;
    // One block is one pixel at scale 1, and y runs upward on the window: the point is 657 + (x -
    // 100), 585 - (y - 200). The middle, 164, 264, gives 657 + 64 = 721 and 585 - 64 = 521. With
    // clamping both offsets are held to 0..128, so 300, 500 ends at 785, 457.
    const Case cases[] = {
        {164, 264, false, true, 721, 521},  // the middle
        {164, 264, true, true, 721, 521},
        {50, 264, true, true, 657, 521},   // left of the window: on its left edge
        {300, 500, true, true, 785, 457},  // beyond the far corner
        {50, 150, true, true, 657, 585},   // before the near corner
        {50, 264, false, false, 0, 0},     // a player there is not drawn
        {100, 264, false, false, 0, 0},    // on the edge is not inside
        {228, 264, false, false, 0, 0},
        {164, 328, false, false, 0, 0},
        {227.5f, 327.5f, false, true, 784.5f, 457.5f},
    };
    for (const Case& c : cases) {
        float at[2] = {0, 0};
        bool drawn = hud_minimap_point(c.x, c.y, x0, y0, c.clamp, 800, 1, at);
        EXPECT_EQ(drawn, c.drawn) << c.x << "," << c.y << " clamp " << c.clamp;
        // For a point that is not drawn the output is left unchecked, which is why those cases
        // carry zeros as their position.
        if (drawn) {
            EXPECT_FLOAT_EQ(at[0], c.wx) << c.x << "," << c.y;
            EXPECT_FLOAT_EQ(at[1], c.wy) << c.x << "," << c.y;
        }
    }
    float at[2];
    ASSERT_TRUE(hud_minimap_point(50, 150, x0, y0, true, 1600, 2, at));
    // The left edge lies 143 units from the right side of the window, 286 pixels at scale 2. The
    // lower edge doubles in the same way, from 585 to 1170.
    EXPECT_FLOAT_EQ(at[0], 1600 - 286) << "scaled with the window";
    EXPECT_FLOAT_EQ(at[1], 1170);
}

// The character and bound-key handlers of the core with the chat line open.
class HudChatLine : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
        dir.write(CONFIG_FILE, "[client]\n");
        config_reload();
        win_keys_reset();
        // These are the handlers the program itself uses, so a key passed to win_route_key goes
        // through the key table and the game's own rules before it changes an action's state.
        win_set_handlers(main_window_handlers);
        config_set_handlers(main_config_handlers);
        previous = current_screen;
        // A blank screen, so that the core's handlers are tested without the in-game screen's own
        // reactions. The pointer leads into this fixture, so TearDown has to put the previous one
        // back before the fixture is destroyed.
        current_screen = &bare;
        hud_reset();
        chat_input_mode = CHAT_INPUT_GLOBAL;
    }
    void TearDown() override {
        // The mode and the text are globals that outlive the fixture. Left open, the line would
        // swallow keys in whichever test runs next.
        chat_input_mode = CHAT_INPUT_NONE;
        chat_input[0] = 0;
        current_screen = previous;
        log_set_quiet(false);
    }
    TestDir dir;
    HudScreen bare{};
    HudScreen* previous;
};

TEST_F(HudChatLine, TypedCharactersStopAt128AndOnlyWhileTheLineIsOpen) {
    for (int i = 0; i < 200; i++)
        handle_char('a' + i % 26);
    EXPECT_EQ(std::string(chat_input).size(), 128u);
    // The start of the text is what stays: once the line is full, further characters are dropped
    // and do not push out earlier ones.
    EXPECT_EQ(std::string(chat_input).substr(0, 3), "abc");
    chat_input_mode = CHAT_INPUT_NONE;
    chat_input[0] = 0;
    handle_char('x');
    EXPECT_STREQ(chat_input, "") << "a closed line takes nothing";
    chat_input_mode = CHAT_INPUT_TEAM;
    handle_char(0x100 + '%');  // U+0125, an h with a circumflex: not the '%' of its low 8 bits
    handle_char('s');
    EXPECT_STREQ(chat_input, "hs");
}

// Characters the fonts cannot draw and the messages cannot carry are spelled in ASCII or refused;
// no byte of a multi-byte character reaches the line.
TEST_F(HudChatLine, TypedCharactersAreSpelledInPrintableAscii) {
    // `typed` holds code points, as the window system delivers them, and `line` what must be
    // stored. One code point may become two characters, such as the sharp s, or none, such as a
    // kanji or a control character.
    const struct {
        const char* name;
        std::vector<unsigned> typed;
        const char* line;
    } cases[] = {
        {"Zoë", {'Z', 'o', 0xEB}, "Zoe"},
        {"Straße", {'S', 't', 'r', 'a', 0xDF, 'e'}, "Strasse"},
        {"Łódź", {0x141, 0xF3, 'd', 0x17A}, "Lodz"},
        {"no spelling: kanji, emoji, a sign", {0x65E5, 0x1F600, 0xF7, 'x'}, "x"},
        {"control characters", {'a', '\t', '\n', 0x7F, 0x85, 'b'}, "ab"},
    };
    for (const auto& c : cases) {
        // The line is shared by the cases, so it is emptied first. A character that was refused
        // must leave the ones around it in place: 'x' is stored after three that are dropped.
        chat_input[0] = 0;
        for (unsigned codepoint : c.typed)
            handle_char(codepoint);
        EXPECT_STREQ(chat_input, c.line) << c.name;
    }
}

TEST_F(HudChatLine, TogglingActionsKeepTheirStateWhileTyping) {
    win_route_key(GLFW_KEY_M, 58, GLFW_PRESS, 0);
    win_route_key(GLFW_KEY_W, 25, GLFW_PRESS, 0);
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 0) << "typing an m does not open the map";
    EXPECT_EQ(win_key_state(ACTION_MOVE_FORWARD), 1) << "held keys still follow the key";
    chat_input_mode = CHAT_INPUT_NONE;
    // The release makes the next press a new one. With the line closed, that press switches the
    // map on, which also shows that the press made while typing was not saved up.
    win_route_key(GLFW_KEY_M, 58, GLFW_RELEASE, 0);
    win_route_key(GLFW_KEY_M, 58, GLFW_PRESS, 0);
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 1);
}

// ---- the in-game screen's input, offline -------------------------------------------------------

void press(int action_id, int control = 0) {
    // Goes straight to the in-game screen with an action, past the key table and the core's
    // handlers, so these tests do not depend on which key is bound to what.
    hud_ingame_keyboard(action_id, GLFW_PRESS, control, 0);
}
void release(int action_id, int control = 0) {
    hud_ingame_keyboard(action_id, GLFW_RELEASE, control, 0);
}
void repeat(int action_id) {
    hud_ingame_keyboard(action_id, GLFW_REPEAT, 0, 0);
}
// Some actions happen on the press and others on the release. A test that does not care which
// sends both; one that does uses press() and release() by themselves.
void tap(int action_id) {
    press(action_id);
    release(action_id);
}
void type(const char* text) {
    for (; *text; text++)
        hud_chat_type(*text);
}

// Puts the globals that the in-game screen reads into a known offline state. The members are
// protected rather than private because HudSession builds on this fixture and runs its SetUp and
// TearDown around its own.
class HudInput : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
        players_reset_all();
        local_player_reset();
        // The names are part of what is tested: "gre" completes to Green, and the team's name
        // appears in chat lines.
        snprintf(team_1.name, sizeof team_1.name, "Blue");
        snprintf(team_2.name, sizeof team_2.name, "Green");
        chat_reset();
        hud_reset();
        camera_reset();
        camera_mode = CAMERA_FPS;
    }
    void TearDown() override {
        // The selection, the quit question and the button flags decide what a key does, so a value
        // left over from one test would change how the next one reads its keys.
        chat_input_mode = CHAT_INPUT_NONE;
        selection_mode = SELECTION_NONE;
        exit_prompt = false;
        button_primary = button_secondary = button_middle = false;
        hud_buttons_frame_done();  // no click left latched for the next test
        log_set_quiet(false);
    }
    // A connected player in `slot`.
    static void add(int slot, uint8_t team, const char* name, float x = 0, float z = 0) {
        // Writes the global player table directly, without a message from a server. The height is
        // the same for all players added, so their distances differ only by x and z.
        Player* p = &players[slot];
        p->connected = 1;
        p->alive = 1;
        p->team = team;
        snprintf(p->name, sizeof p->name, "%s", name);
        p->pos[0] = x, p->pos[1] = 30, p->pos[2] = z;
    }
};

TEST_F(HudInput, TheChatKeyOpensAnEmptyLineAndKeysOnlyEditItWhileItIsOpen) {
    press(ACTION_CHAT_GLOBAL);
    hud_chat_type('t');  // the key's own character arrives with the press
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_NONE);
    release(ACTION_CHAT_GLOBAL);
    // The line opens on the release, after the character event of the same key. Opened on the
    // press, it would start with the "t" that opened it.
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_GLOBAL);
    EXPECT_STREQ(chat_input, "");
    type("abc");
    tap(ACTION_CHANGE_TEAM);
    tap(ACTION_VOLUME_DOWN);
    EXPECT_EQ(selection_mode, SELECTION_NONE) << "keys do nothing while a line is typed";
    EXPECT_EQ(settings.volume, 10);

    press(ACTION_UI_BACKSPACE);
    EXPECT_STREQ(chat_input, "abc") << "a press deletes nothing";
    release(ACTION_UI_BACKSPACE);
    EXPECT_STREQ(chat_input, "ab");
    // A held key deletes through its repeats. Two characters are left, so the third repeat meets
    // an empty line and has to leave it alone.
    repeat(ACTION_UI_BACKSPACE);
    repeat(ACTION_UI_BACKSPACE);
    repeat(ACTION_UI_BACKSPACE);
    EXPECT_STREQ(chat_input, "") << "one character per repeat, none past the start";

    type("never sent");
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_NONE);
    // The line has the first claim on the quit key. The question would come with the next press,
    // once the line is closed.
    EXPECT_FALSE(exit_prompt) << "quit closes the line only";

    tap(ACTION_CHAT_COMMAND);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_GLOBAL);
    EXPECT_STREQ(chat_input, "/");
    // A repeat without a press or release before it is enough to send. The release sent further
    // down closes a line as well, so either event of the key will do.
    repeat(ACTION_UI_RETURN);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_NONE) << "Enter sends (offline: drops) and closes";
    tap(ACTION_YES);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_TEAM) << "Y without the quit question is team chat";
    release(ACTION_UI_RETURN);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_NONE) << "an empty line closes";
}

TEST_F(HudInput, TheScoreKeyCompletesTheLastWordWhenItFits) {
    add(4, TEAM_1, "Deuce");
    tap(ACTION_CHAT_GLOBAL);
    type("hi deu");
    press(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input, "hi deu") << "on release only";
    // The last word is replaced as a whole and not extended, so "deu" takes on the capital of the
    // player's name. Player names, commands and team names are all searched, as the next two words
    // show.
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input, "hi Deuce");
    type(" /vo");
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input, "hi Deuce /votekick");
    type(" gre");
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input, "hi Deuce /votekick Green");
    type(" zz");
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input, "hi Deuce /votekick Green zz") << "no match leaves the line";

    std::string full(115, 'x');
    // The room is judged by the length of the line plus that of the candidate, without taking off
    // the typed word that it replaces. The finished line would have 115 + 1 + 9 = 125 characters,
    // yet 119 + 9 is refused and 118 + 9 accepted.
    snprintf(chat_input, sizeof chat_input, "%s /vo", full.c_str());  // 119 + 9 would reach 128
    release(ACTION_VIEW_SCORE);
    EXPECT_EQ(std::string(chat_input), full + " /vo");
    snprintf(chat_input, sizeof chat_input, "%s /v", full.c_str());  // 118 + 9 = 127 fits
    release(ACTION_VIEW_SCORE);
    EXPECT_EQ(std::string(chat_input), full + " /votekick");
}

TEST_F(HudInput, OfflineTheSelectionsCloseOnTheirKeysAndQuitTogglesTheQuestion) {
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_mode, SELECTION_TEAM);
    // An open selection takes the quit key for itself. Without a connection there is no team that
    // has to be chosen first, so it may simply close.
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_mode, SELECTION_NONE);
    EXPECT_FALSE(exit_prompt) << "the selection took the key";
    tap(ACTION_CHANGE_WEAPON);
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_mode, SELECTION_WEAPON) << "not the weapon selection's key";
    tap(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(selection_mode, SELECTION_NONE);

    tap(ACTION_CHANGE_TEAM);
    // While a selection is open, the tool keys pick its entries by number: 1 is the first team,
    // and then 2 the second weapon. The held tool must stay what it was.
    tap(ACTION_TOOL_SPADE);
    EXPECT_EQ(selection_mode, SELECTION_WEAPON) << "a playing team goes on to the weapon";
    EXPECT_EQ(players[0].held_item, TOOL_GUN) << "1 chose, it did not take the spade";
    tap(ACTION_TOOL_BLOCK);
    EXPECT_EQ(selection_mode, SELECTION_NONE);

    tap(ACTION_QUIT_GAME);
    EXPECT_TRUE(exit_prompt);
    tap(ACTION_NO);
    EXPECT_FALSE(exit_prompt);
    // The first tap opens the question and the second one closes it again, so the quit key alone
    // does not leave the game.
    tap(ACTION_QUIT_GAME);
    tap(ACTION_QUIT_GAME);
    EXPECT_FALSE(exit_prompt);
}

TEST_F(HudInput, OfflineKeysChooseCameraModesAndLife) {
    for (int mode = 0; mode < 4; mode++) {
        // The four actions follow one another in the order of the modes, so the sum picks the
        // matching one. The check before the release works because the mode still is the one from
        // SetUp or from the round before.
        press(ACTION_CAMERA_0 + mode);
        EXPECT_NE(camera_mode, mode) << "on release";
        release(ACTION_CAMERA_0 + mode);
        EXPECT_EQ(camera_mode, mode);
    }
    players[0].alive = 1;
    tap(ACTION_CROUCH);
    EXPECT_EQ(players[0].alive, 0);
    tap(ACTION_SNEAK);
    EXPECT_EQ(players[0].pos[0], 256);
    EXPECT_EQ(players[0].pos[1], 63);
    EXPECT_EQ(camera_follow, 1) << "sneak also toggles following in the orbit camera";
}

TEST_F(HudInput, VolumeKeysStepWithinZeroToTenAndSayIt) {
    // The volume starts at its upper end, so this step changes nothing, but the message must still
    // appear: it tells the player that the key was read.
    tap(ACTION_VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(chat[0][0], "Volume: 10");
    EXPECT_EQ(chat_color[0][0], 255);
    // Ten steps lead from 10 to 0. The eleventh shows that the volume stops there and does not go
    // below zero.
    for (int i = 0; i < 11; i++)
        tap(ACTION_VOLUME_DOWN);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_STREQ(chat[0][0], "Volume: 0");
}

TEST_F(HudInput, SpectatorButtonsWatchThePreviousAndNextPlayer) {
    add(0, TEAM_SPECTATOR, "me");
    add(3, TEAM_1, "three", 10, 0);
    add(7, TEAM_2, "seven", 5, 0);
    add(9, TEAM_SPECTATOR, "nine");
    camera_mode = CAMERA_SPECTATOR;
    camera_x = camera_y = camera_z = 0;
    // No player is in slot 5; it is merely where the search starts. Going down from it, slot 4 is
    // empty and 3 is the first one that can be watched.
    camera_follow_id = 5;
    camera_distance = 3;
    // The fourth argument is 0 for a press and 1 for a release, as the right button's flag shows
    // further down.
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_LEFT, 0, 0);
    EXPECT_EQ(camera_follow, 1);
    EXPECT_EQ(camera_follow_id, 3);
    EXPECT_EQ(camera_distance, 0);
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_LEFT, 1, 0);
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_LEFT, 0, 0);
    EXPECT_EQ(camera_follow_id, 7) << "down past 0, around to 255, skipping spectators";
    // Up from 7, slot 9 is passed over as a spectator, the search wraps after 255 to slot 0, which
    // is the spectating player, and ends at 3.
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_RIGHT, 0, 0);
    EXPECT_EQ(camera_follow_id, 3) << "up past 255";
    EXPECT_TRUE(button_secondary);
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_RIGHT, 1, 0);
    EXPECT_FALSE(button_secondary);

    camera_mode = CAMERA_THIRD_PERSON;
    camera_follow_id = 7;
    // Seen from the origin, slot 7 at x = 5 is nearer than slot 3 at x = 10. It is the one being
    // watched already, so the choice falls on 3.
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_MIDDLE, 0, 0);
    EXPECT_EQ(camera_follow_id, 3) << "the nearest other than the current one";
    players[3].alive = 0;
    hud_ingame_mouseclick(0, 0, WIN_BUTTON_MIDDLE, 0, 0);
    EXPECT_EQ(camera_follow_id, 7) << "only living players";
}

TEST_F(HudInput, MouseLookRestsWhileTheQuitQuestionShows) {
    camera_mode = CAMERA_SPECTATOR;
    camera_rot_x = 3;
    // This first call sets the position that the next movement is measured from.
    hud_ingame_mouselocation(0, 0);
    exit_prompt = true;
    hud_ingame_mouselocation(100, 0);
    EXPECT_EQ(camera_rot_x, 3);
    EXPECT_EQ(cursor_last[0], 100) << "the position is kept anyway";
    exit_prompt = false;
    // The last position was moved to 100 while the question was open, so the turn comes from 150 -
    // 100 = 50 pixels. Had it stayed at 0, the view would jump when the question closes.
    hud_ingame_mouselocation(150, 0);
    EXPECT_LT(camera_rot_x, 3) << "50 pixels to the right turn right, not 150";
    // The turn is pixels times sensitivity / 5 times 0.002, so at a sensitivity of 5 these 50
    // pixels would take 0.1 from the angle.
    EXPECT_NEAR(camera_rot_x, 3 - 50 * settings.mouse_sensitivity / 5 * 0.002f, 1e-6);
}

TEST_F(HudInput, TheWheelSwitchesToolsInFirstPersonOnly) {
    add(0, TEAM_1, "me");
    players[0].held_item = TOOL_SPADE;
    // A tool with nothing left is skipped, so there must be blocks for the wheel to have somewhere
    // to go from the spade.
    local_player_blocks = 50;
    camera_mode = CAMERA_SPECTATOR;
    hud_ingame_scroll(-1);
    EXPECT_EQ(players[0].held_item, TOOL_SPADE);
    camera_mode = CAMERA_FPS;
    // A scroll of 0, such as a purely sideways one, must neither switch the tool nor bring up the
    // item display.
    hud_ingame_scroll(0);
    EXPECT_EQ(players[0].held_item, TOOL_SPADE);
    EXPECT_EQ(players[0].items_show, 0);
    hud_ingame_scroll(-1);
    EXPECT_EQ(players[0].held_item, TOOL_BLOCK);
    hud_ingame_scroll(1);
    EXPECT_EQ(players[0].held_item, TOOL_SPADE);

    // Nothing left but the spade: it stays, and the switch still counts as one.
    local_player_blocks = local_player_grenades = local_player_ammo = local_player_ammo_reserved = 0;
    // Cleared because the switches above may have set it; the 1 expected below then has to come
    // from this scroll.
    players[0].items_show = 0;
    hud_ingame_scroll(-1);
    EXPECT_EQ(players[0].held_item, TOOL_SPADE);
    EXPECT_EQ(players[0].items_show, 1);
}

// ---- selection and chat against the dedicated server -------------------------------------------

class HudSession : public HudInput {
  protected:
    TestDir dir;
    std::unique_ptr<ServerThread> server;

    void SetUp() override {
        HudInput::SetUp();
        dir_make("cache");
        // A static initialiser runs once per process, so the map, chunk and network set-up is not
        // repeated for each test. Its result is kept, and if it failed every test of this fixture
        // stops at the ASSERT.
        static bool ready = [] {
            map_startup();
            chunk_init();
            return network_init();
        }();
        ASSERT_TRUE(ready);
        // Each test gets a server of its own, with the port read back from it, so players and chat
        // lines from one test cannot appear in another.
        server = std::make_unique<ServerThread>(start_test_server());
        std::string address = "cgf://127.0.0.1:" + std::to_string(server->port());
        ASSERT_TRUE(network_connect(address.c_str()));
        // Both conditions are needed: before the download starts nothing is downloading either,
        // and the received count is what tells "finished" from "not begun".
        ASSERT_TRUE(service_until([] { return !map_download.downloading && map_download.received > 0; }));
    }
    void TearDown() override {
        // The client leaves while its server is still running, then the server goes, and the base
        // class resets the screen's state last.
        network_disconnect();
        server.reset();
        HudInput::TearDown();
    }
    static bool service_until(const std::function<bool()>& done, double seconds = 10.0) {
        // network_update runs between the checks. The client handles its messages only in that
        // call, so a plain sleep would wait for an answer that is never read.
        return poll_until(network_update, done, seconds);
    }
    // The local player's team as the server has it.
    int team_on_server() {
        // The id is copied first and captured by value, so the function handed to the server reads
        // the server's own table and none of the client's globals.
        int id = local_player_id;
        return server->run([id](sv::Server* s) { return static_cast<int>(s->players[id].team); });
    }
};

TEST_F(HudSession, ASpectatorJoinsAtOnceAndQuitKeepsTheSelectionUntilJoined) {
    EXPECT_EQ(selection_mode, SELECTION_TEAM) << "the game state opens the team selection";
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_mode, SELECTION_TEAM) << "a player who has not joined must choose";
    EXPECT_TRUE(exit_prompt) << "the quit question opens instead";
    tap(ACTION_QUIT_GAME);
    // For a player who has joined this key would close the selection. Before that it has to stay
    // open, or there would be no way left to enter the game.
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_mode, SELECTION_TEAM);

    tap(ACTION_TOOL_GUN);  // 3: spectate
    EXPECT_EQ(selection_mode, SELECTION_NONE) << "no weapon to choose";
    ASSERT_TRUE(service_until([] { return network_joined; }));
    EXPECT_EQ(players[local_player_id].team, TEAM_SPECTATOR);
    // The team is compared on both sides: the client's table alone would not show that the server
    // accepted the choice.
    EXPECT_EQ(team_on_server(), TEAM_SPECTATOR);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);

    tap(ACTION_CHANGE_TEAM);
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_mode, SELECTION_NONE) << "once joined, quit only closes the selection";
    EXPECT_FALSE(exit_prompt);
}

TEST_F(HudSession, TeamThenWeaponJoinsAndChatLinesComeBackVerbatim) {
    tap(ACTION_TOOL_SPADE);  // 1: the first team
    EXPECT_EQ(selection_mode, SELECTION_WEAPON);
    tap(ACTION_TOOL_BLOCK);  // 2: the submachine gun
    EXPECT_EQ(selection_mode, SELECTION_NONE);
    ASSERT_TRUE(service_until([] { return network_joined; }));
    EXPECT_EQ(players[local_player_id].team, TEAM_1);
    EXPECT_EQ(players[local_player_id].weapon, WEAPON_SMG);

    tap(ACTION_CHAT_GLOBAL);
    // The percent signs are there on purpose. If the text were used as a format string at some
    // point on its way to the server and back, %s and %n would not return as typed.
    type("100% sure %s %n");
    release(ACTION_UI_RETURN);
    EXPECT_EQ(chat_input_mode, CHAT_INPUT_NONE);
    std::string line = std::string(settings.name) + " (" + team_1.name + "): 100% sure %s %n";
    // The newest line is at index 0. Keys and server work at different times, so the test waits
    // for the line instead of expecting it right after Enter.
    ASSERT_TRUE(service_until([&] { return line == chat[0][0]; })) << chat[0][0];
    EXPECT_EQ(chat_color[0][0], 0xFFFFFF);

    tap(ACTION_YES);
    type("team only");
    release(ACTION_UI_RETURN);
    // Only the end of the prefix is compared, since the lines above have already checked the
    // sender's name and team. What this line adds is the colour, which sets team chat apart from
    // the white of global chat.
    ASSERT_TRUE(service_until([] { return strstr(chat[0][0], "): team only") != nullptr; })) << chat[0][0];
    EXPECT_EQ(chat_color[0][0], game_team_colour(TEAM_1)) << "team chat in the team's colour";
}

}  // namespace
