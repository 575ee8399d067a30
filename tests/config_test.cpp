// config.ini reading and writing, the binding table and the settings table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "test_dir.h"
#include "window.h"

namespace {

class Config : public ::testing::Test {
protected:
    void SetUp() override {
        log_set_quiet(true);
        settings = config_defaults();
    }
    void TearDown() override { log_set_quiet(false); }

    // Writes config.ini and reads it.
    void load(const std::string& text) {
        dir.write(CONFIG_FILE, text);
        config_reload();
    }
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

struct ClientCase {
    const char* line;
    std::function<bool()> holds;
    const char* expectation;
};

TEST_F(Config, ClientValuesAreConvertedAndClamped) {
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
        settings = config_defaults();
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_TRUE(c.holds()) << c.line << ": expected " << c.expectation;
    }
}

TEST_F(Config, OnlyTheClientSectionSetsSettings) {
    load("[server]\nvol = 3\nname = other\n[Client]\nxres = 5\n");
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.window_width, 800);
}

TEST_F(Config, ControlsOverrideKeysWithBasePrefixes) {
    load("[controls]\njump = 0x57\nsprint = 010\ncrouch = 300\nno_such_binding = 5\n"
         "[client]\nreload = 1\n[other]\nsneak = 1\n");
    EXPECT_EQ(binding_named("jump")->key, 87);
    EXPECT_EQ(binding_named("sprint")->key, 8);
    EXPECT_EQ(binding_named("crouch")->key, 300);
    EXPECT_EQ(binding_named("reload")->key, 82) << "a [client] entry does not rebind";
    EXPECT_EQ(binding_named("sneak")->key, 86) << "another section does not rebind";
}

TEST_F(Config, BindingsAreSortedByCategoryThenLabelWithHiddenFirst) {
    load("");
    ASSERT_EQ(list_count(&config_bindings), 43);
    int hidden = 0;
    while (hidden < 43 && list_get<KeyBinding>(&config_bindings, hidden)->name[0] == 0)
        hidden++;
    EXPECT_EQ(hidden, 11);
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
    for (int action : {ACTION_VIEW_MAP, ACTION_HIDE_HUD, ACTION_NETWORK_STATS, ACTION_JUMP, ACTION_SPRINT})
        win_key_set(action, 1);
    config_release_toggles();
    EXPECT_EQ(win_key_state(ACTION_VIEW_MAP), 0);
    EXPECT_EQ(win_key_state(ACTION_HIDE_HUD), 0);
    EXPECT_EQ(win_key_state(ACTION_NETWORK_STATS), 0);
    EXPECT_EQ(win_key_state(ACTION_JUMP), 1);
    EXPECT_EQ(win_key_state(ACTION_SPRINT), 1);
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
    const SettingEntry* vsync = list_get<SettingEntry>(&config_settings, 6);
    EXPECT_EQ(std::vector<int>(vsync->choices, vsync->choices + 5), (std::vector<int>{0, 1, 60, 120, 240}));
}

TEST_F(Config, ReloadEmptiesTheTablesFirst) {
    load("[client]\nvol = 3\n[controls]\njump = 70\n");
    dir.write(CONFIG_FILE, "[client]\nvol = 4\n");
    config_reload();
    EXPECT_EQ(list_count(&config_entries), 1);
    EXPECT_EQ(list_count(&config_bindings), 43);
    EXPECT_EQ(list_count(&config_settings), 18);
    EXPECT_EQ(binding_named("jump")->key, 32) << "bindings start again from their defaults";
    EXPECT_EQ(settings.volume, 4);
}

// The whole file as written: unknown sections and keys stay where they were, known values are
// replaced in place, missing keys go to the end under a repeated header.
TEST_F(Config, SaveKeepsUnknownEntriesInPlace) {
    load("; a comment\n"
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
    snprintf(settings.name, sizeof settings.name, "Renamed");
    settings.volume = 4;
    binding_named("reload")->key = 70;
    ASSERT_EQ(config_save(), 1);
    auto line = [](const char* key, const char* value) {
        std::string padded = key;
        padded.resize(31, ' ');
        return padded + "= " + value + "\r\n";
    };
    std::string expected = "\r\n[mods]\r\n" + line("skin", "gold") + line("name", "not the player") +
                           "\r\n[client]\r\n" + line("name", "Renamed") + line("favourite_colour", "teal") +
                           line("vol", "4") + line("windowed", "0") + "\r\n[controls]\r\n" + line("jump", "87") +
                           "\r\n[client]\r\n" + line("xres", "800") + line("yres", "600") +
                           line("multisamples", "0") + line("greedy_meshing", "0") + line("vsync", "0") +
                           line("mouse_sensitivity", "0.002000") + line("show_news", "1") +
                           line("show_fps", "0") + line("voxlap_models", "0") + line("force_displaylist", "0") +
                           line("inverty", "0") + line("smooth_fog", "0") + line("ambient_occlusion", "0") +
                           line("camera_fov", "70.000000") + line("hold_down_sights", "0") + "\r\n[controls]\r\n";
    std::string text = dir.read(CONFIG_FILE);
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    // Every named binding follows, in table order; the rebound one with its new key.
    std::string rest = text.substr(expected.size());
    EXPECT_NE(rest.find(line("reload", "70")), std::string::npos);
    EXPECT_EQ(rest.find("jump"), std::string::npos) << "jump was already in the file";
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 31);

    // And it reads back to the same state.
    config_reload();
    EXPECT_EQ(settings.volume, 4);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(binding_named("reload")->key, 70);
    EXPECT_STREQ(settings.name, "Renamed");
}

TEST_F(Config, HoldDownSightsIsAppendedAfterTheFilesOwnLines) {
    // A file that has every setting except hold_down_sights, controls last.
    load("[client]\nname = a\nxres = 800\nyres = 600\nwindowed = 1\nmultisamples = 0\ngreedy_meshing = 0\n"
         "vsync = 0\nmouse_sensitivity = 0.002\nshow_news = 1\nvol = 10\nshow_fps = 0\nvoxlap_models = 0\n"
         "force_displaylist = 0\ninverty = 0\nsmooth_fog = 0\nambient_occlusion = 0\ncamera_fov = 70\n"
         "[controls]\njump = 32\n");
    int before = list_count(&config_entries);
    ASSERT_EQ(config_save(), 1);
    ASSERT_GT(list_count(&config_entries), before);
    const IniEntry* appended = list_get<IniEntry>(&config_entries, before);
    EXPECT_STREQ(appended->section, "client");
    EXPECT_STREQ(appended->key, "hold_down_sights");
    std::string text = dir.read(CONFIG_FILE);
    EXPECT_NE(text.find("[controls]\r\njump                           = 32\r\n\r\n[client]\r\n"
                        "hold_down_sights               = 0\r\n\r\n[controls]\r\n"),
              std::string::npos)
        << text;
}

TEST_F(Config, SaveFromAnEmptyFile) {
    load("");
    ASSERT_EQ(config_save(), 1);
    std::string text = dir.read(CONFIG_FILE);
    EXPECT_EQ(text.rfind("\r\n[client]\r\nname                           = DEV_CLIENT\r\n", 0), 0u);
    size_t client = text.find("[client]"), controls = text.find("[controls]");
    EXPECT_LT(client, controls);
    EXPECT_EQ(text.find("[client]", client + 1), std::string::npos) << "one client section";
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 2);
}

TEST_F(Config, LongValuesAndKeysSurviveASave) {
    const std::string address = "http://servers.example.org:8080/list/v2/servers.json";  // 53 characters
    const std::string key = "a_key_that_is_longer_than_thirty_one_characters";
    load("[client]\nserver_list = " + address + "\n" + key + " = 1\n");
    ASSERT_EQ(config_save(), 1);
    std::string text = dir.read(CONFIG_FILE);
    EXPECT_NE(text.find("server_list                    = " + address + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(key + "= 1\r\n"), std::string::npos) << "no padding after a long key";
}

TEST_F(Config, AFailedSaveLeavesTheOldFileAlone) {
    load("[client]\nvol = 3\n");
    std::filesystem::remove(CONFIG_FILE);
    std::filesystem::create_directory(CONFIG_FILE);  // nothing can be renamed over it
    EXPECT_EQ(config_save(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(CONFIG_FILE));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{CONFIG_FILE}) << "no temporary file is left behind";
}

TEST_F(Config, MissingFileIsFatal) {
    EXPECT_EXIT(
        {
            log_set_quiet(false);
            config_reload();
        },
        ::testing::ExitedWithCode(1), "ERROR: failed to open 'config.ini', exiting");
}

}  // namespace
