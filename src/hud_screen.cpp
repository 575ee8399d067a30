// The screens: the in-game one and the three menus, the one in front and the switch between
// them. Main thread only.
#include <cmath>
#include <cstdio>

#include "config.h"
#include "font.h"
#include "hud.h"
#include "serverlist.h"
#include "texture.h"
#include "ui/ui.h"

// The screens as stored at start; their modules fill in the operations.
HudScreen screen_ingame = {
    hud_ingame_init,
    hud_ingame_render3d,
    hud_ingame_render,
    hud_ingame_keyboard,
    hud_ingame_mouselocation,
    hud_ingame_mouseclick,
    hud_ingame_scroll,
    hud_ingame_touch,
    nullptr,
    1,
    0,
    nullptr,
};
// The menus' gesture slot stays empty: nothing on this platform delivers touches.
HudScreen screen_serverlist = {
    serverlist_refresh,
    nullptr,
    hud_serverlist_render,
    hud_serverlist_keyboard,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    hud_serverlist_ui_images,
    0,
    0,
    nullptr,
};
HudScreen screen_settings = {
    hud_settings_init, nullptr, hud_settings_render, nullptr, nullptr, nullptr,
    nullptr,           nullptr, hud_menu_ui_images,  0,       0,       nullptr,
};
HudScreen screen_controls = {
    hud_controls_init,
    nullptr,
    hud_controls_render,
    hud_controls_keyboard,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    hud_menu_ui_images,
    0,
    0,
    nullptr,
};
HudScreen* current_screen = &screen_serverlist;

int fps = 0;

namespace {

// Text height of the ui toolkit, fixed when a screen with a ui comes to the front.
int screen_ui_text_size = 16;

int ui_text_size(void*) {
    return screen_ui_text_size;
}

int ui_text_width(const char* text, void*) {
    return static_cast<int>(std::ceil(font_length(screen_ui_text_size, text)));
}

}  // namespace

void screen_switch(HudScreen* screen) {
    config_release_toggles();
    current_screen = screen;
    if (UiContext* ui = screen->ui) {
        ui_init(ui);
        screen_ui_text_size = static_cast<int>(lround(settings.window_height / 600.0 * 16));
        ui->text_height = ui_text_size;
        ui->text_width = ui_text_width;
        ui_color(ui, UI_COLOR_PANEL_BG) = UiColor{10, 10, 10, 192};
        ui_color(ui, UI_COLOR_BUTTON_HOVER) = UiColor{95, 95, 70, 255};
        ui_color(ui, UI_COLOR_SCROLL_THUMB) = UiColor{128, 128, 128, 255};
    }
    if (screen->shows_world)  // the game's screen draws nothing of the menus' own pictures
        texture_release_menus();
    if (screen->on_enter)
        screen->on_enter();
}

int screen_text_size() {
    return screen_ui_text_size;
}

bool screen_layout_write(const char* path) {
    FILE* out = fopen(path, "w");
    if (!out)
        return false;
    float height = static_cast<float>(settings.window_height);
    if (current_screen == &screen_ingame) {
        for (const HudBox& b : hud_drawn_boxes())
            fprintf(out, "hud %ld %ld %ld %ld %s\n", lround(b.x), lround(height - b.y - b.h), lround(b.w),
                    lround(b.h), b.part);
    }
    if (const UiContext* ui = current_screen->ui) {
        for (const UiCommand& c : ui->commands)
            if (c.type == UI_COMMAND_TEXT)
                fprintf(out, "ui %d %d %d %d %s\n", c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.text.c_str());
    }
    return fclose(out) == 0;
}
