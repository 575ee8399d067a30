#pragma once
// Screens drawn over the world or in place of it: the in-game HUD and the menus.
// Main thread only.

#include <vector>

#include "hud_state.h"

struct UiContext;
struct Texture;
struct KeyBinding;
struct Finger;  // a touch point; nothing on this platform delivers one

// ---- the screens (hud_screen.cpp) -----------------------------------------------------------

// One screen: nine operations in slot order (any may be null), two flags and an optional ui.
struct HudScreen {
    void (*on_enter)();
    void (*draw_world_overlay)();
    void (*draw_overlay)(UiContext* ui, float scale_x, float scale_y);
    // action id (0: bound to none), GLFW action (0 release, 1 press, 2 repeat), control flag, GLFW key
    void (*on_key)(int action_id, int action, int control, int key);
    void (*on_cursor_move)(double x, double y);
    // program button (0 left, 1 middle, 2 right) and action (0 press, 1 release)
    void (*on_mouse_button)(double x, double y, int button, int action, int control);
    void (*on_scroll)(double dy);
    void (*on_gesture)(Finger* finger, int action, float x, float y, float dx, float dy);
    // Returns the texture of a ui icon or nullptr; sets *fit_smaller to draw it square.
    Texture* (*image_for_icon)(int icon, int* fit_smaller);
    unsigned char shows_world;
    unsigned char shows_own_model;
    UiContext* ui;
};

extern HudScreen screen_ingame;
extern HudScreen screen_serverlist;
extern HudScreen screen_settings;
extern HudScreen screen_controls;
// The screen in front; never null after start.
extern HudScreen* current_screen;

// Frame rate of the last frame, for the HUD.
extern int fps;
// Makes `screen` current: releases toggling keys, prepares its ui context, calls on_enter.
void screen_switch(HudScreen* screen);
// Text height of the ui toolkit, fixed when a screen with a ui comes to the front.
int screen_text_size();
// Writes where the screen in front placed things in its last frame to `path`, one line each, in
// window pixels with the origin at the top left: "hud X Y W H PART" for the boxes of the in-game
// HUD, "ui X Y W H TEXT" for the texts of a menu's toolkit. False when the file could not be
// written.
bool screen_layout_write(const char* path);

// ---- menus: server browser, settings, controls (hud_menu.cpp) ----------------------------

// The binding waiting for a new key on the controls screen, or null.
extern KeyBinding* controls_selected;

// draw_overlay of the three menu screens: the shared frame, then the screen's own content.
void hud_serverlist_render(UiContext* ui, float scale_x, float scale_y);
void hud_settings_render(UiContext* ui, float scale_x, float scale_y);
void hud_controls_render(UiContext* ui, float scale_x, float scale_y);
// on_enter of the settings screen: the menu edits a copy of the settings in force.
void hud_settings_init();
// on_enter of the controls screen: nothing selected.
void hud_controls_init();
// on_key of the controls screen: the first key event while a binding is selected rebinds it to
// that key and saves config.ini.
void hud_controls_keyboard(int action_id, int action, int control, int key);
// image_for_icon of the server browser and of the other two menus: the icon's texture or null;
// *fit_smaller is set for icons drawn square.
Texture* hud_serverlist_ui_images(int icon, int* fit_smaller);
Texture* hud_menu_ui_images(int icon, int* fit_smaller);
// Leaves the menus: a path of a map file opens that map offline (false when it cannot be read);
// anything else starts a join of that server address (the window title shows `name`, or the
// default title without one) and returns true, or false when none could start. The join runs
// while the browser is drawn with its pop-up: server_join_update enters the game once it is
// done, and a failed or aborted join stays in the browser with the default title.
bool server_join(const char* address, const char* name);
// Steps the menus' pending join; the frame loop calls it after network_update.
void server_join_update();
// Records a joined server in the history, as a join from the browser does.
void server_join_remember(const char* address, const char* name);
// on_key of the server browser: Esc aborts a pending join.
void hud_serverlist_keyboard(int action_id, int action, int control, int key);

// ---- in-game screen: HUD drawing (hud.cpp), input and chat (hud_input.cpp) ----------------

// on_enter: closes the chat input and the quit question, captures the cursor.
void hud_ingame_init();
// draw_world_overlay: tool strip, team and weapon selection models, the carried objective.
void hud_ingame_render3d();
// draw_overlay: the 2D HUD in window pixels (origin bottom left); `ui` is unused.
void hud_ingame_render(UiContext* ui, float scale_x, float scale_y);
// on_key: chat editing while the input is open, else the key table on releases.
void hud_ingame_keyboard(int key_action, int action, int control, int window_key);
// on_cursor_move: mouse look, suspended while the quit question shows.
void hud_ingame_mouselocation(double x, double y);
// on_mouse_button: button 0 left, 1 middle, 2 right; action 0 press, 1 release.
void hud_ingame_mouseclick(double x, double y, int button, int action, int control);
// on_scroll: tool switching by the wheel in first person.
void hud_ingame_scroll(double dy);
// on_gesture: nothing on this platform delivers touches; does nothing.
void hud_ingame_touch(Finger* finger, int action, float x, float y, float dx, float dy);

// One thing the 2D HUD drew in its last frame: a text, image or the screen box of a selection
// model, in window pixels with the origin at the bottom left.
struct HudBox {
    const char* part;  // what it is: "prompt", "health", "chat", "minimap", "gun", ...
    float x, y, w, h;  // bottom-left corner and size
};
// The boxes of the last hud_ingame_render, in drawing order. Main thread only.
const std::vector<HudBox>& hud_drawn_boxes();

// The best completion of `word` among the connected players' names, the two team names and the
// chat command words, or nullptr when nothing scores above 0. Main thread only (the text lives in
// the player table or the constant tables).
const char* hud_autocomplete(const char* word);
