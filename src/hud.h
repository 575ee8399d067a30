#pragma once
// Screens drawn over the world or in place of it: the in-game HUD and the menus.
// Main thread only.

struct UiContext;
struct Texture;
struct KeyBinding;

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
// Leaves the menus: a path of a map file opens that map offline, anything else is connected
// to as a server address (the window title shows `name`, or the default title without one).
// Stays on the current screen when the connection fails.
void server_join(const char* address, const char* name);
