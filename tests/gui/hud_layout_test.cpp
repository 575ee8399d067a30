// The HUD's layout at the window sizes players use, from 640 x 480 to 1920 x 1080: in the
// selection screens, the quit question and with long chat lines, no two things the HUD draws
// lie on each other (checked from the boxes it records as it draws). With
// CRAGFIRE_SCREENSHOT_DIR set, and a screen large enough, each scene is also saved there.
#include <gtest/gtest.h>

#include "client_fixture.h"  // GLEW before any other GL header

#include <GLFW/glfw3.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "game.h"
#include "hud.h"
#include "main.h"
#include "network.h"
#include "player.h"
#include "weapon.h"
#include "window.h"

namespace {

struct Size {
    int w, h;
};
const Size SIZES[] = {{640, 480},  {800, 600},   {854, 480},  {1024, 768},
                      {1280, 720}, {1280, 1024}, {1920, 1080}};

// Whether the two must stay apart. The turning guns are models of the 3D overlay, drawn over the
// world and the HUD in play like the tools in hand; they must not hide behind the controls list
// or lie under their own prompts, and every two things of the 2D HUD stay apart.
bool kept_apart(const HudBox& a, const HudBox& b) {
    auto gun = [](const HudBox& x) { return strcmp(x.part, "gun") == 0; };
    auto selection_text = [](const HudBox& x) {
        return strcmp(x.part, "controls") == 0 || strcmp(x.part, "prompt") == 0;
    };
    if (gun(a) || gun(b))
        return gun(a) ? selection_text(b) : selection_text(a);
    return true;
}

// Two boxes overlap when they share more than half a pixel each way (rows that touch do not).
bool overlap(const HudBox& a, const HudBox& b) {
    float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0.5f && h > 0.5f;
}

std::string describe(const HudBox& b) {
    std::ostringstream out;
    out << b.part << " (" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
    return out.str();
}

// A chat line of `n` characters: words of a few letters.
std::string long_line(int n, char first) {
    std::string line;
    for (int i = 0; static_cast<int>(line.size()) < n; i++)
        line += i % 6 == 5 ? ' ' : static_cast<char>(first + i % 20);
    return line.substr(0, n);
}

class HudLayout : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        client_fixture::start({800, 600});
        client_fixture::show_generated_map(3);
    }
    static void TearDownTestSuite() { client_fixture::stop(); }

    void SetUp() override {
        players_reset_all();
        local_player_id = 0;
        snprintf(team_1.name, sizeof team_1.name, "Blue Beret");  // team names are 10 bytes
        snprintf(team_2.name, sizeof team_2.name, "Green Hats");
        // A scoreboard of two full teams and two spectators, with long names and big ids.
        for (int i = 0; i < 14; i++) {
            Player* p = &players[i];
            p->connected = p->alive = 1;
            p->team = i >= 12 ? TEAM_SPECTATOR : i % 2 ? TEAM_2 : TEAM_1;
            p->score = static_cast<uint32_t>(99 - i);
            snprintf(p->name, sizeof p->name, "Longest Name %02d", i);
            p->pos[0] = p->pos[2] = 256, p->pos[1] = 40;
        }
        Player* me = &players[0];
        me->weapon = WEAPON_SMG;
        me->held_item = TOOL_GUN;
        local_player_health = 100;
        local_player_ammo = 30;
        local_player_ammo_reserved = 120;
        local_player_blocks = 50;
        local_player_grenades = 3;
        local_player_death_time = -100;
        local_player_respawn_time = 0;
        camera_x = camera_z = 256, camera_y = 50;
        camera_follow = 0;
        camera_target_part = -1;
        chat_input_mode = CHAT_INPUT_NONE;
        chat_input[0] = 0;
        exit_prompt = false;
        selection_mode = SELECTION_NONE;
        settings.show_fps = 1;
        // Six chat lines, the newest and an older one (lower, beside the counts) as long as a
        // chat line can be typed, and a kill feed.
        chat_reset();
        for (int k = 0; k < 6; k++) {
            bool full = k == 1 || k == 5;
            chat_push(0, 0xFFFFFF, full ? long_line(CHAT_INPUT_MAX, 'a').c_str() : "Deuce: hello there");
            chat_push(1, 0xFFFFFF, "Longest Name 01 killed Longest Name 02 (Headshot)");
        }
    }
    void TearDown() override {
        selection_mode = SELECTION_NONE;
        exit_prompt = false;
        chat_input_mode = CHAT_INPUT_NONE;
        settings.show_fps = 0;
    }

    // Lays the scene out at every size; each pair of boxes that overlap is a failure.
    void check(const char* scene) {
        for (Size s : SIZES) {
            settings.window_width = s.w;
            settings.window_height = s.h;
            hud_ingame_render(nullptr, s.w / 800.0f, s.h / 600.0f);
            const std::vector<HudBox>& boxes = hud_drawn_boxes();
            EXPECT_FALSE(boxes.empty()) << scene;
            for (size_t i = 0; i < boxes.size(); i++) {
                const HudBox& a = boxes[i];
                EXPECT_TRUE(a.x >= -0.5f && a.y >= -0.5f && a.x + a.w <= s.w + 0.5f &&
                            a.y + a.h <= s.h + 0.5f)
                    << scene << " at " << s.w << " x " << s.h << ": " << describe(a) << " leaves the window";
                for (size_t j = i + 1; j < boxes.size(); j++)
                    EXPECT_FALSE(kept_apart(a, boxes[j]) && overlap(a, boxes[j]))
                        << scene << " at " << s.w << " x " << s.h << ": " << describe(a) << " overlaps "
                        << describe(boxes[j]);
            }
        }
        settings.window_width = 800;
        settings.window_height = 600;
        save(scene);
    }

    // The scene drawn whole in a window of each of the two documented sizes, when the screen has
    // room for it, saved as layout-<scene>-<w>x<h>.png.
    static void save(const char* scene) {
        const char* dir = getenv("CRAGFIRE_SCREENSHOT_DIR");
        if (!dir)
            return;
        for (Size s : {Size{640, 480}, Size{1920, 1080}}) {
            settings.window_width = s.w;
            settings.window_height = s.h;
            win_reconfigure();
            double start = glfwGetTime();
            int w = 0, h = 0;
            while (glfwGetTime() - start < 5) {
                frame_render();
                win_present();
                glfwGetFramebufferSize(window, &w, &h);
                if (w == s.w && h == s.h && settings.window_width == s.w)
                    break;
            }
            if (w != s.w || h != s.h) {
                ADD_FAILURE() << "no " << s.w << " x " << s.h << " window for the screenshots";
                continue;
            }
            frame_render();
            std::string path = std::string(dir) + "/layout-" + scene + "-" + std::to_string(s.w) + "x" +
                               std::to_string(s.h) + ".png";
            EXPECT_EQ(screenshot_write(path.c_str(), s.w, s.h), 1) << path;
        }
        settings.window_width = 800;
        settings.window_height = 600;
        win_reconfigure();
    }
};

// Before joining: the two teams to choose from over the scoreboard and the controls list.
TEST_F(HudLayout, TeamSelection) {
    camera_mode = CAMERA_SELECTION;
    selection_mode = SELECTION_TEAM;
    check("team-selection");
}

// The three guns turning where the controls list stood.
TEST_F(HudLayout, WeaponSelection) {
    camera_mode = CAMERA_SELECTION;
    selection_mode = SELECTION_WEAPON;
    check("weapon-selection");
}

// Changing team in play, the gun in hand, the chat lines showing.
TEST_F(HudLayout, TeamSelectionInPlay) {
    camera_mode = CAMERA_FPS;
    selection_mode = SELECTION_TEAM;
    check("team-selection-in-play");
}

// Changing weapon in play with a block in hand: the palette beside the block count.
TEST_F(HudLayout, WeaponSelectionInPlayWithTheBlock) {
    camera_mode = CAMERA_FPS;
    players[0].held_item = TOOL_BLOCK;
    selection_mode = SELECTION_WEAPON;
    check("weapon-selection-in-play");
}

// The scoreboard held open in play (Tab), spectators in the middle column.
TEST_F(HudLayout, ScoreboardInPlay) {
    camera_mode = CAMERA_FPS;
    win_key_set(ACTION_VIEW_SCORE, 1);
    check("scoreboard");
    win_key_set(ACTION_VIEW_SCORE, 0);
}

// The quit question over the game, with the minimap, the kill feed and the frame rate.
TEST_F(HudLayout, QuitQuestion) {
    camera_mode = CAMERA_FPS;
    exit_prompt = true;
    check("exit-prompt");
}

// Dead, the camera circling the body: the respawn countdown beside the chat lines.
TEST_F(HudLayout, RespawnCountdown) {
    camera_mode = CAMERA_THIRD_PERSON;
    players[0].alive = 0;
    local_player_death_time = win_clock();
    local_player_respawn_time = 9;
    countdown_last = 9;  // no beeps
    check("respawn");
    players[0].alive = 1;
}

// A full chat line being typed over six lines, the longest of them wrapped.
TEST_F(HudLayout, LongChatLines) {
    camera_mode = CAMERA_FPS;
    chat_input_mode = CHAT_INPUT_GLOBAL;
    snprintf(chat_input, sizeof chat_input, "%s", long_line(CHAT_INPUT_MAX, 'A').c_str());
    check("chat");
}

}  // namespace

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
