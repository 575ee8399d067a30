// config.ini reading and writing, the binding table and the settings table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ini.h>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "test_dir.h"
#include "window.h"

namespace {

// Drives the configuration code through real files: a test writes text to CONFIG_FILE, has
// config_reload parse it, and then inspects the global settings and the entry, binding and
// settings tables. The save tests go on to call config_save and compare the bytes it wrote. The
// text built into the client serves as the reference for whatever a file leaves out, so many tests
// first load it alone and keep a copy of the result. The state is global and each load replaces
// it, so a baseline has to be copied before the load under test.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
    }
    void TearDown() override { log_set_quiet(false); }

    // Writes config.ini and reads it.
    void load(const std::string& text) {
        // The text goes to disk exactly as given, replacing the previous file, and must be there
        // before the reload reads it. Settings are not reset here, so a test that must rule out
        // leftovers assigns config_defaults() itself first.
        dir.write(CONFIG_FILE, text);
        config_reload();
    }
    static std::string shipped() {
        // The length is passed explicitly, so the string holds exactly CONFIG_SHIPPED_SIZE bytes
        // and does not depend on a terminating zero.
        return std::string(reinterpret_cast<const char*>(CONFIG_SHIPPED), CONFIG_SHIPPED_SIZE);
    }
    // The settings, entry count and service address that the shipped file alone gives.
    struct State {
        // Held by value, because the globals it is copied from change with the next load.
        Settings settings;
        int entries;
        std::string serverlist_url;
    };
    // Overwrites config.ini and the globals as a side effect, so call it before the load under
    // test, never between that load and its checks.
    State shipped_state() {
        load(shipped());
        return {settings, list_count(&config_entries), entry_value("client", "serverlist_url")};
    }
    // Gives the value of the first entry whose section and key both match, case included. The
    // "(none)" result keeps an absent entry apart from one that is present with an empty value.
    static std::string entry_value(const char* section, const char* key) {
        for (int i = 0; i < list_count(&config_entries); i++) {
            const IniEntry* e = list_get<IniEntry>(&config_entries, i);
            if (strcmp(e->section, section) == 0 && strcmp(e->key, key) == 0)
                return e->value;
        }
        return "(none)";
    }
    // The fields where two settings records differ, by name; empty when they agree.
    static std::string differences(const Settings& a, const Settings& b) {
        std::string out;
        // Appends the name and a space for a field that differs, so a mismatch in two fields reads
        // like "volume vsync " in the failure message. The comparison is exact, floats included. A
        // field added to Settings needs its own line below, or a difference in it goes unnoticed.
        auto field = [&](const char* name, bool same) {
            if (!same)
                out += std::string(name) + " ";
        };
        field("name", strcmp(a.name, b.name) == 0);
        field("ambient_occlusion", a.ambient_occlusion == b.ambient_occlusion);
        field("view_distance", a.view_distance == b.view_distance);
        field("window_width", a.window_width == b.window_width);
        field("window_height", a.window_height == b.window_height);
        field("multisamples", a.multisamples == b.multisamples);
        field("fullscreen", a.fullscreen == b.fullscreen);
        field("greedy_meshing", a.greedy_meshing == b.greedy_meshing);
        field("vsync", a.vsync == b.vsync);
        field("mouse_sensitivity", a.mouse_sensitivity == b.mouse_sensitivity);
        field("show_news", a.show_news == b.show_news);
        field("show_fps", a.show_fps == b.show_fps);
        field("volume", a.volume == b.volume);
        field("voxlap_models", a.voxlap_models == b.voxlap_models);
        field("force_displaylist", a.force_displaylist == b.force_displaylist);
        field("invert_y", a.invert_y == b.invert_y);
        field("smooth_fog", a.smooth_fog == b.smooth_fog);
        field("camera_fov", a.camera_fov == b.camera_fov);
        field("hold_down_sights", a.hold_down_sights == b.hold_down_sights);
        return out;
    }
    // Returns the live table element, so a test can rebind a key by writing through it. Look it up
    // again after a reload, which rebuilds the table. An unknown name gives null, and the callers
    // dereference the result directly, so pass only names that exist.
    static KeyBinding* binding_named(const char* name) {
        for (int i = 0; i < list_count(&config_bindings); i++) {
            KeyBinding* b = list_get<KeyBinding>(&config_bindings, i);
            if (strcmp(b->name, name) == 0)
                return b;
        }
        return nullptr;
    }

    TestDir dir;
};

// One line of a [client] section with the check that must hold once it is loaded; `expectation`
// serves only the failure message.
struct ClientCase {
    const char* line;
    std::function<bool()> holds;
    const char* expectation;
};

TEST_F(Config, ClientValuesAreConvertedAndClamped) {
    // The checks capture nothing and read the global settings when called, after the load. Numbers
    // are read as far as they parse and then limited: 25 for vol becomes 10, 1024px becomes 1024,
    // and 99999999999 becomes the largest 32-bit int. The windowed key is stored inverted as
    // fullscreen, with any nonzero value, such as 5, counting as windowed. The 26-letter name
    // keeps its first 15 letters.
    const ClientCase cases[] = {
        {"vol = 25", [] { return settings.volume == 10; }, "volume 10"},
        {"vol = -3", [] { return settings.volume == 0; }, "volume 0"},
        {"vol = 7", [] { return settings.volume == 7; }, "volume 7"},
        {"camera_fov = 120", [] { return settings.camera_fov == 100.0f; }, "fov 100"},
        {"camera_fov = 10", [] { return settings.camera_fov == 70.0f; }, "fov 70"},
        {"camera_fov = 85.5", [] { return settings.camera_fov == 85.5f; }, "fov 85.5"},
        {"windowed = 0", [] { return settings.fullscreen == 1; }, "fullscreen on"},
        {"windowed = 1", [] { return settings.fullscreen == 0; }, "fullscreen off"},
        {"windowed = 5", [] { return settings.fullscreen == 0; }, "fullscreen off"},
        {"xres = 1024px", [] { return settings.window_width == 1024; }, "decimal prefix"},
        {"yres = tall", [] { return settings.window_height == 0; }, "no digits reads 0"},
        {"vsync = -1", [] { return settings.vsync == -1; }, "negative kept"},
        {"vsync = 99999999999", [] { return settings.vsync == 2147483647; }, "out of range saturates"},
        {"mouse_sensitivity = 0.25x", [] { return settings.mouse_sensitivity == 0.25f; }, "fraction prefix"},
        {"mouse_sensitivity = nan", [] { return settings.mouse_sensitivity == 0.0f; }, "nan reads 0"},
        {"mouse_sensitivity = 1e400", [] { return settings.mouse_sensitivity == 0.0f; }, "overflow reads 0"},
        {"name = ABCDEFGHIJKLMNOPQRSTUVWXYZ", [] { return strcmp(settings.name, "ABCDEFGHIJKLMNO") == 0; },
         "name cut to 15"},
        {"inverty = 1", [] { return settings.invert_y == 1; }, "invert_y"},
        {"hold_down_sights = 1", [] { return settings.hold_down_sights == 1; }, "hold_down_sights"},
        {"XRES = 1", [] { return settings.window_width == 800; }, "keys are case-sensitive"},
    };
    for (const ClientCase& c : cases) {
        // Each row starts from the same defaults, so a value left by the row before cannot make a
        // check pass.
        settings = config_defaults();
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_TRUE(c.holds()) << c.line << ": expected " << c.expectation;
    }
}

TEST_F(Config, OnlyTheClientSectionSetsSettings) {
    State expected = shipped_state();
    // [Client] differs from [client] only in its capital, so this also pins that section names are
    // matched with their case.
    load("[server]\nvol = 3\nname = other\n[Client]\nxres = 5\n");
    EXPECT_EQ(differences(settings, expected.settings), "") << "every setting as shipped";
}

// A file with only some keys, even none of the client's, plays with the shipped values for the
// rest: a sensitivity that moves the view, no news page at exit, the shipped name and services.
TEST_F(Config, MissingKeysTakeTheShippedValues) {
    State expected = shipped_state();
    ASSERT_GT(expected.settings.mouse_sensitivity, 0.1f) << "the shipped file sets a usable sensitivity";
    EXPECT_EQ(expected.settings.show_news, 0);
    EXPECT_STRNE(expected.settings.name, "DEV_CLIENT");

    // shipped_state() left the shipped values in the globals. Going back to the defaults makes
    // sure that the match below comes from this load and not from leftovers.
    settings = config_defaults();
    load("[controls]\njump = 70\n");
    EXPECT_EQ(differences(settings, expected.settings), "");
    EXPECT_EQ(binding_named("jump")->key, 70) << "the file's own value wins";
    EXPECT_EQ(entry_value("client", "serverlist_url"), expected.serverlist_url);
    // jump is itself a shipped key, so the file's own entry takes the place of the shipped one and
    // the count does not grow.
    EXPECT_EQ(list_count(&config_entries), expected.entries) << "each shipped entry once";

    settings = config_defaults();
    load("[client]\nvol = 3\nunknown = 1\n");
    EXPECT_EQ(settings.volume, 3);
    // Volume is the one setting meant to differ, so it is set back in a copy and the remaining
    // fields can be compared in one go.
    Settings others = settings;
    others.volume = expected.settings.volume;
    EXPECT_EQ(differences(others, expected.settings), "");
    // vol stands in for its shipped entry, while `unknown` has no counterpart and adds one.
    EXPECT_EQ(list_count(&config_entries), expected.entries + 1);
}

// The client carries the file it was built with.
TEST_F(Config, ShippedSettingsAreTheRepositorysConfigIni) {
    // Binary mode keeps the line ends as stored, since the comparison is byte for byte.
    std::ifstream in(std::string(CRAGFIRE_SOURCE_DIR) + "/run/config.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened yields empty text; stopping here tells that apart from a real
    // difference in content.
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(shipped(), text.str()) << "built from run/config.ini; rebuild after changing it";
}

TEST_F(Config, ControlsOverrideKeysWithBasePrefixes) {
    // Key numbers follow C's prefixes, unlike the plain decimal client values: 0x57 is 5 * 16 + 7
    // = 87, 010 is octal and gives 8, and 300 is decimal. The unknown binding name must simply
    // have no effect.
    load(
        "[controls]\njump = 0x57\nsprint = 010\ncrouch = 300\nno_such_binding = 5\n"
        "[client]\nreload = 1\n[other]\nsneak = 1\n");
    EXPECT_EQ(binding_named("jump")->key, 87);
    EXPECT_EQ(binding_named("sprint")->key, 8);
    EXPECT_EQ(binding_named("crouch")->key, 300);
    EXPECT_EQ(binding_named("reload")->key, 82) << "a [client] entry does not rebind";
    EXPECT_EQ(binding_named("sneak")->key, 86) << "another section does not rebind";
}

TEST_F(Config, BindingsAreSortedByCategoryThenLabelWithHiddenFirst) {
    load("");
    // Stops the test on a wrong count, because the loops and the index 42 below rely on exactly 43
    // elements.
    ASSERT_EQ(list_count(&config_bindings), 43);
    int hidden = 0;
    // Hidden bindings are those with an empty name; counting them from the front also proves that
    // they come first.
    while (hidden < 43 && list_get<KeyBinding>(&config_bindings, hidden)->name[0] == 0)
        hidden++;
    EXPECT_EQ(hidden, 11);
    // Starts one past the first visible binding so that both halves of the pair are visible: with
    // 11 hidden, the first comparison is between elements 11 and 12. The strict comparison of
    // labels also rejects two equal labels within a category.
    for (int i = hidden + 1; i < 43; i++) {
        const KeyBinding* a = list_get<KeyBinding>(&config_bindings, i - 1);
        const KeyBinding* b = list_get<KeyBinding>(&config_bindings, i);
        int order = strcmp(a->category, b->category);
        EXPECT_TRUE(order < 0 || (order == 0 && strcmp(a->label, b->label) < 0))
            << a->category << "/" << a->label << " before " << b->category << "/" << b->label;
    }
    EXPECT_STREQ(list_get<KeyBinding>(&config_bindings, hidden)->category, "Block");
    EXPECT_STREQ(list_get<KeyBinding>(&config_bindings, 42)->label, "Select spade");
}

TEST_F(Config, BoundActionsFollowTheTableOrder) {
    load("");
    int actions[4] = {};
    // With a null array the call only reports the count; the next call fills the array with the
    // same two actions. The array of four leaves room to spare for the two expected.
    ASSERT_EQ(config_bound_actions(340, nullptr), 2);
    ASSERT_EQ(config_bound_actions(340, actions), 2);
    EXPECT_EQ(actions[0], ACTION_UI_SHIFT) << "hidden bindings sort first";
    EXPECT_EQ(actions[1], ACTION_SPRINT);
    ASSERT_EQ(config_bound_actions(86, actions), 2);
    EXPECT_EQ(actions[0], ACTION_PASTE);
    EXPECT_EQ(actions[1], ACTION_SNEAK);
    EXPECT_EQ(config_bound_actions(75, nullptr), 0) << "K is bound to nothing";

    ASSERT_NE(config_binding(ACTION_VIEW_MAP), nullptr);
    EXPECT_EQ(config_binding(ACTION_VIEW_MAP)->toggles, 1);
    EXPECT_EQ(config_binding(ACTION_JUMP)->key, 32);
    EXPECT_EQ(config_binding(99), nullptr);
}

TEST_F(Config, ReleaseTogglesClearsOnlyTogglingActions) {
    load("");
    // With win_key_set as the handler, releasing a toggle lands in the same key state that
    // win_key_state reads back below.
    config_set_handlers({nullptr, nullptr, win_key_set});
    for (int action : {ACTION_VIEW_MAP, ACTION_HIDE_HUD, ACTION_NETWORK_STATS, ACTION_JUMP, ACTION_SPRINT})
        win_key_set(action, 1);
    config_release_toggles();
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 0);
    EXPECT_EQ(win_key_state(ACTION_HIDE_HUD), 0);
    EXPECT_EQ(win_key_state(ACTION_NETWORK_STATS), 0);
    EXPECT_EQ(win_key_state(ACTION_JUMP), 1);
    EXPECT_EQ(win_key_state(ACTION_SPRINT), 1);
    // The key state is global and outlives this test, so the two actions left pressed are released
    // by hand.
    win_key_set(ACTION_JUMP, 0);
    win_key_set(ACTION_SPRINT, 0);
}

TEST_F(Config, SettingsTableEditsThePendingCopy) {
    load("");
    struct Row {
        const char* label;
        void* target;
        int type, min, max, choices;
    };
    // The expected addresses below point into the pending copy, not into the live settings, so
    // comparing targets proves that editing a row leaves the running values untouched.
    Settings& p = settings_pending;
    const Row rows[18] = {
        {"Name", p.name, SETTING_TEXT, 0, 15, 0},
        {"Mouse sensitivity", &p.mouse_sensitivity, SETTING_FLOAT, 0, SETTING_UNLIMITED, 0},
        {"Camera FOV", &p.camera_fov, SETTING_FLOAT, 70, 100, 0},
        {"Volume", &p.volume, SETTING_INT, 0, 10, 0},
        {"Game width", &p.window_width, SETTING_INT, 0, SETTING_UNLIMITED, 6},
        {"Game height", &p.window_height, SETTING_INT, 0, SETTING_UNLIMITED, 6},
        {"V-Sync", &p.vsync, SETTING_INT, 0, SETTING_UNLIMITED, 5},
        {"Fullscreen", &p.fullscreen, SETTING_INT, 0, 1, 0},
        {"Multisamples", &p.multisamples, SETTING_INT, 0, 16, 6},
        {"Voxlap models", &p.voxlap_models, SETTING_INT, 0, 1, 0},
        {"Hold down sights", &p.hold_down_sights, SETTING_INT, 0, 1, 0},
        {"Greedy meshing", &p.greedy_meshing, SETTING_INT, 0, 1, 0},
        {"Force Displaylist", &p.force_displaylist, SETTING_INT, 0, 1, 0},
        {"Smooth fog", &p.smooth_fog, SETTING_INT, 0, 1, 0},
        {"Ambient occlusion", &p.ambient_occlusion, SETTING_INT, 0, 1, 0},
        {"Show fps", &p.show_fps, SETTING_INT, 0, 1, 0},
        {"Invert y", &p.invert_y, SETTING_INT, 0, 1, 0},
        {"Show news", &p.show_news, SETTING_INT, 0, 1, 0},
    };
    // The row count must be right before the loop and the fixed index 6 may be used.
    ASSERT_EQ(list_count(&config_settings), 18);
    for (int i = 0; i < 18; i++) {
        const SettingEntry* e = list_get<SettingEntry>(&config_settings, i);
        EXPECT_STREQ(e->label, rows[i].label) << "row " << i;
        EXPECT_EQ(e->target, rows[i].target) << rows[i].label;
        EXPECT_EQ(e->type, rows[i].type) << rows[i].label;
        EXPECT_EQ(e->min, rows[i].min) << rows[i].label;
        EXPECT_EQ(e->max, rows[i].max) << rows[i].label;
        EXPECT_EQ(e->choice_count, rows[i].choices) << rows[i].label;
    }
    // Row 6 is V-Sync, whose five choices were counted in the loop above; here their values and
    // order are checked too.
    const SettingEntry* vsync = list_get<SettingEntry>(&config_settings, 6);
    EXPECT_EQ(std::vector<int>(vsync->choices, vsync->choices + 5), (std::vector<int>{0, 1, 60, 120, 240}));
}

TEST_F(Config, ReloadEmptiesTheTablesFirst) {
    // Taken first, since this call writes and loads the shipped file itself.
    int shipped_entries = shipped_state().entries;
    load("[client]\nvol = 3\nold_key = 1\n[controls]\njump = 70\n");
    dir.write(CONFIG_FILE, "[client]\nvol = 4\n");
    config_reload();
    // vol takes the place of its shipped entry, so the count is the shipped one exactly; a
    // surviving old_key would make it one more.
    EXPECT_EQ(list_count(&config_entries), shipped_entries) << "old_key is gone";
    EXPECT_EQ(list_count(&config_bindings), 43);
    EXPECT_EQ(list_count(&config_settings), 18);
    EXPECT_EQ(binding_named("jump")->key, 32) << "bindings start again from their defaults";
    EXPECT_EQ(settings.volume, 4);
}

// The entries of the shipped file, by the INI reader, in file order.
struct ShippedEntry {
    std::string section, key, value;
};
// Parses the built-in text directly with the INI library, bypassing the client's own tables, so
// the expected save is worked out independently of them. Unlike shipped(), this needs the text to
// end in a zero, as ini_parse_string takes a C string.
std::vector<ShippedEntry> shipped_entries() {
    std::vector<ShippedEntry> out;
    ini_parse_string(
        reinterpret_cast<const char*>(CONFIG_SHIPPED),
        [](void* user, const char* section, const char* key, const char* value) {
            // The strings are copied because the parser's pointers are only good during the
            // callback.
            static_cast<std::vector<ShippedEntry>*>(user)->push_back({section, key, value});
            // Nonzero tells the parser to carry on; 0 would be reported as an error.
            return 1;
        },
        &out);
    return out;
}

// A line in the form a save writes: the key padded to 31 columns, then "= ", the value and CRLF.
// "skin" gets 27 spaces, while a key of 31 characters or more gets none.
std::string ini_line(const std::string& key, const std::string& value) {
    std::string padded = key;
    if (padded.size() < 31)
        padded.resize(31, ' ');
    return padded + "= " + value + "\r\n";
}

// The whole file as written: unknown sections and keys stay where they were, known values are
// replaced in place, the shipped entries the file lacked follow under repeated headers.
TEST_F(Config, SaveKeepsUnknownEntriesInPlace) {
    // The entries that the file below already holds in shipped sections, which must not be
    // expected again among the appended ones. Section and key are compared together, so the name
    // under [mods] does not count as the player's name.
    const char* own[][2] = {{"client", "name"},
                            {"client", "favourite_colour"},
                            {"client", "vol"},
                            {"client", "windowed"},
                            {"controls", "jump"}};
    load(
        "; a comment\n"
        "[mods]\n"
        "skin = gold\n"
        "name = not the player\n"
        "[client]\n"
        "name = Tester\n"
        "favourite_colour = teal\n"
        "vol = 25\n"
        "windowed = 0\n"
        "[controls]\n"
        "jump = 0x57\n");
    // These changes are made in memory only, so the save has to take them from the settings and
    // the binding table rather than from the entries it read.
    snprintf(settings.name, sizeof settings.name, "Renamed");
    settings.volume = 4;
    binding_named("reload")->key = 70;
    ASSERT_EQ(config_save(), 1);
    // The comment line of the input is not kept, and each header is preceded by a blank line, even
    // the first. Known values come out in normal form: windowed stays 0 because it was read as
    // fullscreen 1, and jump's 0x57 returns as decimal 87.
    std::string expected = "\r\n[mods]\r\n" + ini_line("skin", "gold") + ini_line("name", "not the player") +
                           "\r\n[client]\r\n" + ini_line("name", "Renamed") +
                           ini_line("favourite_colour", "teal") + ini_line("vol", "4") +
                           ini_line("windowed", "0") + "\r\n[controls]\r\n" + ini_line("jump", "87");
    // The file's own lines end in [controls], so a header is expected only where the shipped
    // entries move away from the section before. The first appended client entry therefore brings
    // a second [client] header.
    std::string section = "controls";
    for (const ShippedEntry& e : shipped_entries()) {
        bool in_file = false;
        for (const auto& o : own)
            in_file |= e.section == o[0] && e.key == o[1];
        if (in_file)
            continue;
        if (e.section != section)
            expected += "\r\n[" + e.section + "]\r\n";
        section = e.section;
        // reload was missing from the file but rebound in memory, so its appended line carries 70
        // and not the shipped key.
        expected += ini_line(e.key, e.key == "reload" ? "70" : e.value);
    }
    std::string text = dir.read(CONFIG_FILE);
    // Only the beginning is pinned, so further lines may follow the expected ones; the search for
    // jump below covers that remainder.
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find(ini_line("reload", "70")), std::string::npos);
    EXPECT_EQ(text.find("jump", expected.size()), std::string::npos) << "jump was already in the file";

    // And it reads back to the same state.
    config_reload();
    EXPECT_EQ(settings.volume, 4);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(binding_named("reload")->key, 70);
    EXPECT_STREQ(settings.name, "Renamed");
}

TEST_F(Config, AMissingKeyIsAppendedAfterTheFilesOwnLines) {
    // A file that has every setting except hold_down_sights, controls last.
    load(
        "[client]\nname = a\nxres = 800\nyres = 600\nwindowed = 1\nmultisamples = 0\ngreedy_meshing = 0\n"
        "vsync = 0\nmouse_sensitivity = 0.002\nshow_news = 1\nvol = 10\nshow_fps = 0\nvoxlap_models = 0\n"
        "force_displaylist = 0\ninverty = 0\nsmooth_fog = 0\nambient_occlusion = 0\ncamera_fov = 70\n"
        "[controls]\njump = 32\n");
    // The file has 17 client keys and jump, 18 entries at indices 0 to 17, so index 18 is the
    // first one filled in. The check guards that access.
    ASSERT_GT(list_count(&config_entries), 18);
    const IniEntry* appended = list_get<IniEntry>(&config_entries, 18);
    EXPECT_STREQ(appended->section, "client");
    EXPECT_STREQ(appended->key, "hold_down_sights");
    ASSERT_EQ(config_save(), 1);
    std::string text = dir.read(CONFIG_FILE);
    // The missing client key is not moved up into the existing [client] section: it goes to the
    // end, under a repeated header, after the file's own [controls].
    EXPECT_NE(text.find("[controls]\r\njump                           = 32\r\n\r\n[client]\r\n"
                        "hold_down_sights               = 0\r\n"),
              std::string::npos)
        << text;
}

TEST_F(Config, AnEmptyFileSavesAsTheShippedOne) {
    load(shipped());
    ASSERT_EQ(config_save(), 1);
    // Read before the next load overwrites the file. Both sides of the comparison are saved files,
    // so this test does not depend on how the shipped text itself is formatted.
    std::string from_shipped = dir.read(CONFIG_FILE);
    load("");
    ASSERT_EQ(config_save(), 1);
    std::string text = dir.read(CONFIG_FILE);
    EXPECT_EQ(text, from_shipped);
    size_t client = text.find("[client]"), controls = text.find("[controls]");
    EXPECT_LT(client, controls);
    EXPECT_EQ(text.find("[client]", client + 1), std::string::npos) << "one client section";
}

TEST_F(Config, LongValuesAndKeysSurviveASave) {
    const std::string address = "http://servers.example.org:8080/list/v2/servers.json";  // 53 characters
    const std::string key = "a_key_that_is_longer_than_thirty_one_characters";
    // server_list has 11 characters and gets 20 spaces of padding; the second key is already past
    // 31 columns, so its "= " follows at once. Both the value and the key must come back uncut.
    load("[client]\nserver_list = " + address + "\n" + key + " = 1\n");
    ASSERT_EQ(config_save(), 1);
    std::string text = dir.read(CONFIG_FILE);
    EXPECT_NE(text.find("server_list                    = " + address + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(key + "= 1\r\n"), std::string::npos) << "no padding after a long key";
}

TEST_F(Config, AFailedSaveLeavesTheOldFileAlone) {
    load("[client]\nvol = 3\n");
    std::filesystem::remove(CONFIG_FILE);
    // A directory in the file's place makes the final step of the save fail, which exercises the
    // cleanup after a failure.
    std::filesystem::create_directory(CONFIG_FILE);  // nothing can be renamed over it
    EXPECT_EQ(config_save(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(CONFIG_FILE));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        left.push_back(entry.path().filename().string());
    // The listing must hold the directory entry and nothing else, so any helper file added to the
    // test directory would break this comparison.
    EXPECT_EQ(left, std::vector<std::string>{CONFIG_FILE}) << "no temporary file is left behind";
}

// The tracked file is already in the form a save writes (line ends included), so an Apply in
// the settings leaves it byte for byte as it was.
TEST_F(Config, TheShippedFileIsWhatASaveWrites) {
    std::ifstream in(std::string(CRAGFIRE_SOURCE_DIR) + "/run/config.ini", std::ios::binary);
    std::stringstream original;
    original << in.rdbuf();
    ASSERT_FALSE(original.str().empty());
    load(original.str());
    ASSERT_EQ(config_save(), 1);
    std::string saved = dir.read(CONFIG_FILE);
    // Finds the first differing byte for the failure message; if one text is the beginning of the
    // other, it stops at the end of the shorter one.
    size_t at = 0;
    while (at < saved.size() && at < original.str().size() && saved[at] == original.str()[at])
        at++;
    // The excerpt is up to 40 bytes of the original, starting 20 before the difference: at byte
    // 100 it starts at 80, at byte 5 it starts at 0 because the unsigned subtraction would wrap.
    EXPECT_EQ(saved, original.str()) << "first difference at byte " << at << ": '"
                                     << original.str().substr(at > 20 ? at - 20 : 0, 40) << "'";
}

TEST_F(Config, MissingFileIsWrittenAnewAndAnUnreadableOneLeftAlone) {
    State expected = shipped_state();
    std::filesystem::remove(CONFIG_FILE);
    // An unnamed temporary file, so the captured log adds nothing to the test directory and
    // disappears when closed.
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    log_set_file(log);
    settings = config_defaults();
    config_reload();
    EXPECT_EQ(dir.read(CONFIG_FILE), shipped()) << "the shipped file, byte for byte";
    EXPECT_EQ(differences(settings, expected.settings), "");
    EXPECT_EQ(list_count(&config_entries), expected.entries);

    std::filesystem::remove(CONFIG_FILE);
    // A directory under that name exists but cannot be read as a file, which separates this case
    // from the missing one above: here nothing may be written in its place.
    std::filesystem::create_directory(CONFIG_FILE);
    settings = config_defaults();
    config_reload();
    EXPECT_TRUE(std::filesystem::is_directory(CONFIG_FILE));
    EXPECT_EQ(differences(settings, expected.settings), "");

    // The logger lets go of the file before it is read and closed, so that nothing logged later
    // goes to a closed stream.
    log_set_file(nullptr);
    fflush(log);
    // Writing left the position at the end, so reading has to start again from the front.
    rewind(log);
    std::string lines;
    char buffer[512];
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again. Both reloads logged to this one file, so the two messages are looked for in the same
    // text.
    while (fgets(buffer, sizeof buffer, log))
        lines += buffer;
    fclose(log);
    EXPECT_NE(lines.find("config.ini was missing; written anew with the shipped settings"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Cannot read config.ini; using the shipped settings"), std::string::npos) << lines;
}

}  // namespace
