// The menu screens: server browser, settings and controls, sharing one frame with a drifting
// background, a borderless main window and a row of tabs.
#include <GL/glew.h>     // before any other GL header
#include <GLFW/glfw3.h>  // the clipboard

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "browser.h"
#include "camera.h"
#include "chat.h"
#include "config.h"
#include "file.h"
#include "hud.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "serverlist.h"
#include "sound.h"
#include "texture.h"
#include "ui/ui.h"
#include "window.h"

// Draws the server browser, settings and controls screens and turns clicks into joins, applied
// settings and key bindings. Each render function opens the shared frame with menu_frame and, when
// that returns true, fills it and ends the window. A join begun by server_join is held in
// menu_join: join_popup shows its progress, the tabs stay locked, and server_join_update has to be
// called repeatedly to finish or drop it. Settings take effect when settings_apply copies
// settings_pending over settings, whereas a key press goes straight into the binding
// controls_selected points to, null when none is waiting.
KeyBinding* controls_selected = nullptr;

static const UiColor MENU_TEXT = {230, 230, 230, 255};
static const UiColor MENU_CURRENT_TAB = {255, 255, 0, 255};
static const UiColor MENU_SELECTED_KEY = {255, 0, 0, 255};
static const UiColor MENU_OLD_LIST = {255, 160, 0, 255};
static const UiColor MENU_REFUSAL = {255, 96, 96, 255};
constexpr int MENU_WINDOW = UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_FRAME;
constexpr int MENU_NOTICE = UI_OPT_HOLD_FOCUS | UI_OPT_NO_CLOSE | UI_OPT_NO_RESIZE;
constexpr int MENU_ICON_JOIN = 16;
constexpr int MENU_ICON_WAIT = 17;
// News pictures take the icons from here up to 62, so 31 items can have one;
// hud_serverlist_ui_images turns the icon back into an index.
constexpr int MENU_ICON_NEWS = 32;   // + item index
constexpr int MENU_ICON_FLAGS = 64;  // + flag index; 63 is the unknown country

static const char MENU_SETTINGS_HELP[] =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can "
    "also drag on a container to modify its value relative to its current one.\n\nWhen finished click "
    "[Apply changes] so that your settings are not lost.";

static bool version_notice_closed = false;  // for the rest of the run

// The join the menus started and wait for: where it goes, for its pop-up and the history.
static struct {
    // Set once network_join_start succeeds and cleared in server_join_update alone, so an abort
    // leaves it true until the next update.
    bool active;
    std::string address;
    std::string name;  // as the list names it; empty for a typed address
} menu_join;

enum MenuTab { MENU_TAB_SERVERS, MENU_TAB_SETTINGS, MENU_TAB_CONTROLS };

// ---- small helpers -------------------------------------------------------------------------

static int text_width(UiContext* ui, const char* text) {
    return ui_text_width(ui, text);
}

// A cell width that ends `distance` pixels before the right edge.
static int from_right(float distance) {
    // A width of -1 reaches the right edge itself, hence the extra 1: a distance of 100 gives
    // -101, and a distance of 0 gives -1.
    return -(int)distance - 1;
}

// Width of the innermost open window, panel or column, so the result changes after each
// ui_begin_panel; 0 when no layout is open.
static int inner_width(UiContext* ui) {
    return ui->layout_stack.empty() ? 0 : ui->layout_stack.back().body.w;
}

// Changes the style for everything drawn afterwards, not for one widget, so whoever sets a special
// colour has to put MENU_TEXT back.
static void text_color(UiContext* ui, UiColor color) {
    ui_color(ui, UI_COLOR_TEXT) = color;
}

// Red sits in the lowest byte and alpha is fixed at opaque: 0x0080FF gives red 255, green 128,
// blue 0.
static UiColor packed_color(int c) {
    return {(uint8_t)(c & 255), (uint8_t)(c >> 8 & 255), (uint8_t)(c >> 16 & 255), 255};
}

// Lets callers write the widths in braces. The vector holding them is gone when this returns, so
// the array must not be needed after ui_layout_row.
static void row(UiContext* ui, std::initializer_list<int> widths, int height) {
    std::vector<int> w(widths);
    ui_layout_row(ui, (int)w.size(), w.data(), height);
}

// ---- the common frame ----------------------------------------------------------------------

static void menu_background() {
    float w = (float)settings.window_width, h = (float)settings.window_height;
    // The clock runs in seconds, so the picture drifts by one whole texture every 32 seconds.
    float shift = win_clock() / 32.0f;
    // Grey halves the texture's brightness. The colour is GL state that outlives this call, so it
    // goes back to white below; otherwise later drawing would be darkened too.
    glColor3f(0.5f, 0.5f, 0.5f);
    // Dividing by 512 repeats the texture instead of stretching it: a window 1024 pixels wide
    // shows it twice across.
    texture_draw_sub(&texture_ui_bg, 0, h, w, h, shift, shift, w / 512.0f, h / 512.0f);
    glColor3f(1, 1, 1);
}

// The current tab is drawn as a button that takes no clicks. For the others the button call stands
// before the menu_join test, so a tab is still drawn while a join is pending and only its click is
// ignored.
static void menu_tab(UiContext* ui, const char* label, bool current, HudScreen* screen) {
    if (current) {
        text_color(ui, MENU_CURRENT_TAB);
        ui_button(ui, label, 0, UI_OPT_NO_INTERACT | UI_OPT_ALIGN_CENTER);
        text_color(ui, MENU_TEXT);
    } else if ((ui_button(ui, label, 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) && !menu_join.active) {
        screen_switch(screen);  // a pending join keeps the browser with its pop-up in front
    }
}

// Background, main window and tabs. True when the main window is open (then the caller ends it).
static bool menu_frame(UiContext* ui, MenuTab tab, const char* count_text, UiColor count_color = MENU_TEXT) {
    menu_background();
    int w = settings.window_width, h = settings.window_height;
    UiRect main_rect = {w / 8, 0, 3 * w / 4, h};
    // The stored rectangle is overwritten on each call, so the window follows a resize instead of
    // keeping its first size. At 1600 pixels wide it starts at 200 and is 1200 wide.
    ui_get_container(ui, "Main")->rect = main_rect;
    if (!ui_begin_window(ui, "Main", main_rect, MENU_WINDOW))
        return false;
    // Five cells: three tabs at one and a half times their text, the count stretching up to the
    // room kept for Quit, and Quit to the edge.
    row(ui,
        {(int)(1.5f * text_width(ui, "Servers")), (int)(1.5f * text_width(ui, "Settings")),
         (int)(1.5f * text_width(ui, "Controls")), from_right(1.5f * text_width(ui, "Quit")), -1},
        0);
    menu_tab(ui, "Servers", tab == MENU_TAB_SERVERS, &screen_serverlist);
    menu_tab(ui, "Settings", tab == MENU_TAB_SETTINGS, &screen_settings);
    menu_tab(ui, "Controls", tab == MENU_TAB_CONTROLS, &screen_controls);
    // The count is a button without frame or interaction because that allows right alignment; its
    // colour is put back before Quit is drawn.
    text_color(ui, count_color);
    ui_button(ui, count_text, 0, UI_OPT_NO_INTERACT | UI_OPT_ALIGN_RIGHT | UI_OPT_NO_FRAME);
    text_color(ui, MENU_TEXT);
    // The way out of the client from the menus (in game, the quit question leads back here).
    if (ui_button(ui, "Quit", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        win_request_close();
    return true;
}

// A notice window kept in front, centred at `top` with the given size (scaled by s).
static bool menu_notice(UiContext* ui, const char* title, UiRect first, float s) {
    // The title doubles as the container's key, so the rectangle and the open flag are kept per
    // title. A closed notice returns false, and the caller must then not call ui_end_window.
    UiContainer* c = ui_get_container(ui, title);
    if (!c->open)
        return false;
    // Recomputed on each call to stay centred after a resize. With a first width of 300, s of 2
    // and a 1600 pixel window, the notice is 600 wide and starts at 500.
    c->rect = {(int)((settings.window_width - first.w * s) / 2), (int)(first.y * s), (int)(first.w * s),
               (int)(first.h * s)};
    ui_bring_to_front(ui, c);
    return ui_begin_window(ui, title, first, MENU_NOTICE);
}

// ---- server browser ------------------------------------------------------------------------

static void news_panel(UiContext* ui) {
    int h = settings.window_height;
    row(ui, {-1}, (int)(0.3f * h));
    ui_begin_panel(ui, "News", 0);
    // What is left of the panel's 30 percent after about four text heights for title and caption.
    // With h 1000 and a text height of 16 that is 300 - 66 = 234; the floor of 1 keeps tiny
    // windows from giving a zero or negative size.
    int tile = std::max(1, (int)(0.3f * h - 4.125f * ui_text_height(ui)));
    // The widths are gathered before anything is drawn, because the outer row needs them all at
    // once; each column then reuses its own entry. The list starts with the news_first object
    // itself, so there is at least one width.
    std::vector<int> widths;
    for (NewsItem* item = &news_first; item; item = item->next)
        widths.push_back((int)std::clamp(tile * item->tile_size, 1.0f, 4096.0f));
    ui_layout_row(ui, (int)widths.size(), widths.data(), 0);
    int n = 0;
    for (NewsItem* item = &news_first; item; item = item->next, n++) {
        ui_layout_begin_column(ui);
        ui_layout_row(ui, 1, &widths[n], tile);
        // Every picture button has the same empty label, so the item's index goes into the id to
        // tell them apart. The caption shares that scope.
        ui_push_id(ui, &n, sizeof n);
        bool clicked = ui_button(ui, "", MENU_ICON_NEWS + n, UI_OPT_NO_FRAME) & UI_RES_SUBMIT;
        ui_layout_row(ui, 1, &widths[n], 0);
        text_color(ui, packed_color(item->color));
        // The caption is part of the tile: a click on it opens the same link.
        clicked |= (ui_button(ui, item->caption, 0, UI_OPT_NO_FRAME) & UI_RES_SUBMIT) != 0;
        ui_pop_id(ui);
        text_color(ui, MENU_TEXT);
        ui_layout_end_column(ui);
        if (clicked) {
            // Links with the game's own scheme join a server from within the client, with the
            // caption as its name; other links go to file_url.
            if (strncmp(item->url, "cgf://", 6) == 0)
                server_join(item->url, item->caption);
            else
                file_url(item->url);
        }
    }
    ui_end_panel(ui);
}

// Why the text in the address box was not joined, shown under it until the text changes.
static char join_refusal[160];
// Copy of the refused text. address_row compares it with the box to notice an edit, which is what
// takes the message away.
static char join_refused_text[SERVERLIST_ADDRESS_SIZE];

// Both texts are cut to their buffers if too long. A second refusal replaces the first, since
// there is one message at a time.
static void refuse_typed(const char* text, const char* why) {
    snprintf(join_refusal, sizeof join_refusal, "%s", why);
    snprintf(join_refused_text, sizeof join_refused_text, "%s", text);
    LOG_WARN("Not joining '%s': %s", text, why);
}

// The address box's text: a map file opens offline, a server address (with or without the
// scheme) is joined, anything else is refused on screen.
static void join_typed(const char* text) {
    // The length test comes first so that a text shorter than four characters is not read from
    // before its start.
    size_t length = strlen(text);
    bool vxl = length >= 4 && strcmp(text + length - 4, ".vxl") == 0;
    // Files are tried before addresses. The ending counts even when the file is missing, so a
    // mistyped map name is refused as a missing map and not as a bad server address.
    if (file_exists(text) || vxl) {
        if (!file_exists(text))
            refuse_typed(text, "No such map file");
        else if (!server_join(text, nullptr))
            refuse_typed(text, "This map file cannot be read");
        return;
    }
    // The parser writes the address in its own form here, and that form, not the typed text, is
    // what gets joined.
    char address[SERVERLIST_ADDRESS_SIZE];
    const char* why = nullptr;
    if (!network_address_from_text(text, address, sizeof address, &why)) {
        refuse_typed(text, why);
        return;
    }
    server_join(address, nullptr);
}

static void address_row(UiContext* ui) {
    float refresh = 1.6f * text_width(ui, "Refresh"), join = 2.0f * text_width(ui, "Join");
    // Measured from the right: Refresh takes the last stretch, Join the one before it, and the
    // text box whatever remains, so a narrow window shrinks the box and not the buttons.
    row(ui, {from_right(refresh + join), from_right(refresh), -1}, 0);
    // Return in the box and a click on Join end in the same flag, so both take the same path
    // through join_typed.
    bool submit = ui_textbox(ui, serverlist_address, SERVERLIST_ADDRESS_SIZE, 0) & UI_RES_SUBMIT;
    if (ui_button(ui, "Join", MENU_ICON_JOIN, UI_OPT_ALIGN_RIGHT) & UI_RES_SUBMIT)
        submit = true;
    // The button is drawn regardless, but a click does nothing while serverlist_request shows that
    // a fetch is still running.
    if ((ui_button(ui, "Refresh", MENU_ICON_WAIT, UI_OPT_ALIGN_RIGHT) & UI_RES_SUBMIT) && !serverlist_request)
        serverlist_refresh();
    if (submit) {
        char text[SERVERLIST_ADDRESS_SIZE];
        snprintf(text, sizeof text, "%s", serverlist_address);
        join_typed(text);
    }
    // Runs after the submit, when a fresh refusal still matches the box and so survives. One
    // edited character makes the texts differ and clears it.
    if (join_refusal[0] && strcmp(join_refused_text, serverlist_address) != 0)
        join_refusal[0] = 0;
    if (join_refusal[0]) {
        row(ui, {-1}, 0);
        text_color(ui, MENU_REFUSAL);
        ui_label(ui, join_refusal);
        text_color(ui, MENU_TEXT);
    }
}

// ---- the table: views, filters, sort, details ---------------------------------------------

static const UiColor MENU_STAR_ON = {255, 210, 0, 255};
static const UiColor MENU_STAR_OFF = {110, 110, 110, 255};
static const UiColor MENU_UNLISTED = {150, 170, 255, 255};
static const UiColor MENU_HEADING_SORTED = {255, 255, 160, 255};
constexpr float MENU_DOUBLE_CLICK = 0.5f;  // seconds between the clicks of a double click
constexpr int MENU_DETAILS_LINES = 8;      // text rows of the details panel

// Indexed by view number. view_row lists a width for each of these four labels by hand, so a new
// view needs a label here and a width there.
static const char* const MENU_VIEW_LABELS[BROWSER_VIEW_COUNT] = {"Internet", "LAN", "Favourites", "History"};

static bool browser_loaded = false;
static bool browser_filters_open = false;
// Together with browser_view_sorted this tells table_rows whether the kept order still fits; -1
// makes the first call sort.
static int browser_generation_sorted = -1;  // the list the shown order was made from
static int browser_view_sorted = -1;
// The row clicked last, by identifier and not by position, so a list that is rearranged between
// two clicks cannot join the wrong server.
static char browser_click_id[sizeof(Server::identifier)];
static float browser_click_time = -10;
static char browser_copied[64];  // what the last "Copy address" put on the clipboard

// Loads on first use. The browser screen and server_join_remember both call it, since either may
// be the first to need the data.
static void browser_ensure_loaded() {
    if (browser_loaded)
        return;
    browser_init();
    browser_loaded = true;
}

// The view buttons, the favourite-by-address button and the line saying how the list is.
static void view_row(UiContext* ui) {
    int x = inner_width(ui);
    (void)x;
    auto w = [&](const char* label) { return text_width(ui, label) + 3 * ui->style.padding; };
    float add_w = (float)w("Add favourite") + ui->style.spacing,
          filters_w = (float)w("Filters") + ui->style.spacing;
    // Seven cells: four views, a stretching gap, Filters and Add favourite. The gap ends where the
    // two right-hand buttons begin, which keeps them at the edge.
    row(ui,
        {w("Internet"), w("LAN"), w("Favourites"), w("History"), from_right(add_w + filters_w),
         from_right(add_w), -1},
        0);
    for (int v = 0; v < BROWSER_VIEW_COUNT; v++) {
        if (browser.view == v) {
            text_color(ui, MENU_CURRENT_TAB);
            ui_button(ui, MENU_VIEW_LABELS[v], 0, UI_OPT_NO_INTERACT | UI_OPT_ALIGN_CENTER);
            text_color(ui, MENU_TEXT);
        } else if (ui_button(ui, MENU_VIEW_LABELS[v], 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
            browser.view = v;
            // An empty order makes table_rows sort from scratch, so clearing it is how this file
            // asks for a new sort.
            browser.order.clear();
            browser_settings_save();
        }
    }
    // Steps over the stretching gap cell; without it Filters would be drawn there and the last
    // cell would stay empty.
    ui_layout_next(ui);
    text_color(ui, browser_filters_open ? MENU_CURRENT_TAB : MENU_TEXT);
    if (ui_button(ui, "Filters", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        browser_filters_open = !browser_filters_open;
    text_color(ui, MENU_TEXT);
    // The address box's text as a favourite: a server no list names can be kept too.
    if (ui_button(ui, "Add favourite", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
        char address[SERVERLIST_ADDRESS_SIZE];
        const char* why = nullptr;
        // The favourite is stored only if the text parses. If either step fails without giving a
        // reason, the general message below is shown under the address box.
        if (network_address_from_text(serverlist_address, address, sizeof address, &why) &&
            browser_favourite_set(address, "", true)) {
            LOG_INFO("Favourite added: %s", address);
            serverlist_ping_remembered();
            browser.order.clear();
        } else {
            refuse_typed(serverlist_address, why ? why : "Not a server address");
        }
    }
}

static bool filter_check(UiContext* ui, const char* label, int* value) {
    return ui_checkbox(ui, label, value) & UI_RES_CHANGE;
}

// The filters, shown while the "Filters" button is on; every change is saved in config.ini.
static void filter_rows(UiContext* ui) {
    if (!browser_filters_open)
        return;
    BrowserFilters& f = browser.filters;
    int x = inner_width(ui);
    // A quarter of the width less the gap: 800 pixels with a spacing of 4 gives 196. The second
    // row splits the same width into label and field, which lines the two rows up.
    int w = (int)(0.25f * x) - ui->style.spacing;
    bool changed = false;
    row(ui, {w, w, w, -1}, 0);
    changed |= filter_check(ui, "Hide empty", &f.hide_empty);
    changed |= filter_check(ui, "Hide full", &f.hide_full);
    changed |= filter_check(ui, "Hide password", &f.hide_password);
    changed |= filter_check(ui, "Compatible only", &f.only_compatible);
    int label = text_width(ui, "Max ping") + 2 * ui->style.padding;
    row(ui, {label, w - label, label, w - label, -1}, 0);
    ui_label(ui, "Max ping");
    // The number widget works on a float, so the integer limit passes through a copy and is
    // written back only on a change.
    float ping = (float)f.max_ping;
    // A limit of 0 means no limit, which is why it reads "any".
    if (ui_number(ui, &ping, 10, f.max_ping > 0 ? "%.0f ms" : "any", 0) & UI_RES_CHANGE) {
        // Rounded first, then held to 0 to 9999: 49.6 becomes 50, and dragging below zero ends at
        // 0, which is "any" again.
        f.max_ping = (int)std::clamp(std::lround(ping), 0L, 9999L);
        changed = true;
    }
    ui_label(ui, "Mode");
    if (ui_textbox(ui, f.game_mode, sizeof f.game_mode, 0) & UI_RES_CHANGE)
        changed = true;
    if (changed) {
        browser_settings_save();
        browser.order.clear();  // the rows shown change: sorted anew
    }
}

// The order here has to match the widths in server_headings and the cells server_row draws,
// because the cells are filled from left to right.
static const struct {
    const char* label;
    int column;
} MENU_COLUMNS[] = {{"Players", BROWSER_SORT_PLAYERS},
                    {"Name", BROWSER_SORT_NAME},
                    {"Map", BROWSER_SORT_MAP},
                    {"Mode", BROWSER_SORT_MODE},
                    {"Ping", BROWSER_SORT_PING}};

// Pixels the map column gives the ping column, so that "no answer" fits in it.
static int ping_extra(UiContext* ui, int x) {
    int need = text_width(ui, "no answer") + 2 * ui->style.padding;
    // What the last column gets when the others take their shares. For x 1000 and a spacing of 4:
    // 1000 - 120 - 418 - 220 - 117 - 16 = 109.
    int has = x - (int)(0.12f * x) - (int)(0.418f * x) - (int)(0.22f * x) - (int)(0.117f * x) -
              4 * ui->style.spacing;
    // Nothing is taken when the text already fits, and at most 8 percent of the table, so the map
    // column keeps the larger part of its 22 percent. With 109 there and 130 needed, 21 pixels
    // move over.
    return std::clamp(need - has, 0, (int)(0.08f * x));
}

static void server_headings(UiContext* ui, int x) {
    row(ui,
        {(int)(0.12f * x), (int)(0.418f * x), (int)(0.22f * x) - ping_extra(ui, x), (int)(0.117f * x), -1},
        0);
    for (const auto& column : MENU_COLUMNS) {
        char label[32];
        bool sorted = browser.sort_column == column.column;
        // The sorted column carries its direction in the label: " ^" for normal order and " v" for
        // reversed.
        snprintf(label, sizeof label, "%s%s", column.label,
                 sorted ? (browser.sort_reverse ? " v" : " ^") : "");
        if (sorted)
            text_color(ui, MENU_HEADING_SORTED);
        int res = ui_button(ui, label, 0, UI_OPT_ALIGN_CENTER);
        text_color(ui, MENU_TEXT);
        if (res & UI_RES_SUBMIT) {
            // browser_header_click settles the column and direction, so saving and logging come
            // after it and report the new state.
            browser_header_click(&browser, column.column);
            browser_settings_save();
            LOG_INFO("Server table sorted by %s%s", browser_column_name(browser.sort_column),
                     browser.sort_reverse ? ", reversed" : "");
        }
    }
}

// Green below 110 ms, yellow below 200, red from there on. The divisor d dims the colour along
// with the row: 150 ms with d 2 gives 127, 127, 0.
static UiColor ping_color(int ping, int d) {
    if (ping < 110)
        return {0, (uint8_t)(255 / d), 0, 255};
    if (ping < 200)
        return {(uint8_t)(255 / d), (uint8_t)(255 / d), 0, 255};
    return {(uint8_t)(255 / d), 0, 0, 255};
}

// After every retry of its ping a silent server says so instead of "?".
static const char* ping_unknown_text() {
    // A negative serverlist_pinged_at gives "?" whatever the clock says, so "no answer" needs a
    // ping time that lies far enough back.
    return serverlist_pinged_at >= 0 && win_clock() - serverlist_pinged_at > BROWSER_NO_ANSWER_SECONDS
               ? "no answer"
               : "?";
}

enum RowAction { ROW_NONE, ROW_SELECT, ROW_STAR };

// One row of the table: a star, the players, the flag, the name, map, mode and ping.
static RowAction server_row(UiContext* ui, const BrowserRow& r, int star_w) {
    constexpr int cell = UI_OPT_NO_FRAME;
    const Server& s = r.server;
    // Empty and full servers are drawn at half brightness: 0/32 and 32/32 give a grey of 115 in
    // place of 230. An unknown count, which is negative, stays bright unless the maximum is also
    // negative.
    int d = s.players_current == 0 || s.players_current >= s.players_max ? 2 : 1;
    uint8_t grey = (uint8_t)(230 / d);
    UiColor base = {grey, grey, grey, 255};
    text_color(ui, base);
    // Two rows often show equal texts, such as "0/32" or "*", so the identifier goes into the id
    // to keep their buttons apart.
    ui_push_id(ui, s.identifier, (int)strlen(s.identifier));
    RowAction action = ROW_NONE;
    (void)star_w;
    char text[40];
    // A negative count stands for unknown and is shown as a dash.
    if (s.players_current < 0)
        snprintf(text, sizeof text, "-");
    else
        snprintf(text, sizeof text, "%i/%i", s.players_current, s.players_max);
    int clicked = ui_button(ui, text, 0, cell | UI_OPT_ALIGN_CENTER);
    clicked |= ui_button(ui, "", MENU_ICON_FLAGS + texture_flag_index(s.country), cell);
    text_color(ui, r.favourite ? MENU_STAR_ON : MENU_STAR_OFF);
    if (ui_button(ui, "*", 0, cell | UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        action = ROW_STAR;
    text_color(ui, base);
    if (!r.listed && !r.lan) {
        // No list names it: its map is unknown, and the mark stands where the map would.
        text_color(ui, MENU_UNLISTED);
        clicked |= ui_button(ui, s.name, 0, cell);
        clicked |= ui_button(ui, "not listed", 0, cell);
        text_color(ui, base);
    } else {
        clicked |= ui_button(ui, s.name, 0, cell);
        clicked |= ui_button(ui, s.map, 0, cell);
    }
    clicked |= ui_button(ui, s.game_mode, 0, cell | UI_OPT_ALIGN_CENTER);
    if (s.ping < 0) {
        snprintf(text, sizeof text, "%s", ping_unknown_text());
    } else {
        snprintf(text, sizeof text, "%ims", s.ping);
        // The ping colour is not put back here: the next row sets its own base colour, and
        // server_table restores MENU_TEXT after the loop.
        text_color(ui, ping_color(s.ping, d));
    }
    clicked |= ui_button(ui, text, 0, cell | UI_OPT_ALIGN_CENTER);
    ui_pop_id(ui);
    if (action == ROW_NONE && (clicked & UI_RES_SUBMIT))
        action = ROW_SELECT;
    return action;
}

// The rows of the current view, in the order shown: sorted anew on a new list, a new view or a
// header click, otherwise kept so that pings and LAN answers change rows in place.
static std::vector<BrowserRow> table_rows() {
    std::vector<BrowserRow> rows;
    int generation;
    {
        // Rows and generation are read under one lock, so the number belongs to exactly these
        // rows. The sorting below works on the local copy and does not hold up other users of the
        // list.
        std::lock_guard<std::mutex> lock(serverlist_lock);
        rows = browser_rows(browser, servers, server_count, browser.view);
        generation = serverlist_generation;
    }
    // Any one of the three forces a sort: another list, another view, or an order somebody
    // cleared. The two remembered values are updated only here, after sorting.
    if (generation != browser_generation_sorted || browser.view != browser_view_sorted ||
        browser.order.empty()) {
        browser_sort(&browser, &rows);
        browser_generation_sorted = generation;
        browser_view_sorted = browser.view;
    } else {
        browser_arrange(&browser, &rows);
    }
    return rows;
}

// A click selects a row; a second click on it soon after joins it.
static bool row_clicked(const BrowserRow& r) {
    float now = win_clock();
    bool again =
        strcmp(browser_click_id, r.server.identifier) == 0 && now - browser_click_time < MENU_DOUBLE_CLICK;
    snprintf(browser_click_id, sizeof browser_click_id, "%s", r.server.identifier);
    // After a double click the time is pushed far back so that a third click starts a new pair.
    // Clicks at 1.0, 1.3 and 1.5 seconds join once, at 1.3; the third sees 11.5 seconds and just
    // selects.
    browser_click_time = again ? -10 : now;
    snprintf(browser.selected, sizeof browser.selected, "%s", r.server.identifier);
    return again;
}

// The flag is the state before the click, so the opposite is stored. Pings are requested only when
// a favourite was added.
static void star_toggle(const Server& s, bool favourite) {
    browser_favourite_set(s.identifier, s.name, !favourite);
    LOG_INFO("Favourite %s: %s", favourite ? "removed" : "added", s.identifier);
    if (!favourite)
        serverlist_ping_remembered();
}

static void copy_address(const char* identifier) {
    // An identifier that browser_copy_text cannot turn into text leaves the clipboard as it was.
    char text[64];
    if (!browser_copy_text(identifier, text, sizeof text))
        return;
    glfwSetClipboardString(window, text);
    snprintf(browser_copied, sizeof browser_copied, "%s", text);
    LOG_INFO("Copied %s to the clipboard", text);
}

// The selected server: what the list and its full document say, with its players.
static void details_panel(UiContext* ui, const BrowserRow& r, bool* join) {
    // The height of -1 takes the rest of the window, which server_table has left free below the
    // list.
    row(ui, {-1}, -1);
    ui_begin_panel(ui, "Details", 0);
    const Server& s = r.server;
    int x = inner_width(ui);
    int label = (int)(0.16f * x);
    int half = (int)(0.5f * x) - label - ui->style.spacing;
    // copy_text starts empty, so if browser_copy_text writes nothing, the address line below falls
    // back to the raw identifier.
    char text[160], copy_text[64] = "";
    browser_copy_text(s.identifier, copy_text, sizeof copy_text);
    int pad = 3 * ui->style.padding;
    int copy_w = text_width(ui, "Copy address") + pad, fav_w = text_width(ui, "Unfavourite") + pad;
    int join_w = text_width(ui, "Join") + ui_default_height(ui) + pad;
    // The buttons keep their widths; the name gives way to them on a narrow window.
    row(ui, {label, from_right((float)(copy_w + fav_w + join_w + 3 * ui->style.spacing)), copy_w, fav_w, -1},
        0);
    ui_label(ui, "Name");
    ui_label(ui, s.name);
    if (ui_button(ui, "Copy address", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        copy_address(s.identifier);
    if (ui_button(ui, r.favourite ? "Unfavourite" : "Favourite", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        star_toggle(s, r.favourite);
    if (ui_button(ui, "Join", MENU_ICON_JOIN, UI_OPT_ALIGN_RIGHT) & UI_RES_SUBMIT)
        *join = true;
    // Two label and value pairs to a line. The widths repeat for each following line, so the
    // widgets below must stay in pairs of label and value to keep the columns right.
    row(ui, {label, half, label, -1}, 0);
    ui_label(ui, "Address");
    ui_label(ui, copy_text[0] ? copy_text : s.identifier);
    ui_label(ui, "Ping");
    if (s.ping >= 0)
        snprintf(text, sizeof text, "%i ms", s.ping);
    else
        snprintf(text, sizeof text, "%s", ping_unknown_text());
    ui_label(ui, text);
    ui_label(ui, "Map");
    ui_label(ui, s.map);
    ui_label(ui, "Mode");
    ui_label(ui, s.game_mode);
    const BrowserDetails* d = r.details;
    ui_label(ui, "Protocols");
    text[0] = 0;
    // Each set bit names a protocol number, and the comma depends on text already being there:
    // bits 3 and 4 give "3, 4". All 32 bits need 116 characters, which fits in text.
    if (d)
        for (int v = 0; v < 32; v++)
            if (d->protocols & 1u << v)
                snprintf(text + strlen(text), sizeof text - strlen(text), "%s%i", text[0] ? ", " : "", v);
    // Three cases: no document fetched reads "unknown", a document without any bit set "none
    // given", otherwise the list.
    ui_label(ui, d ? (text[0] ? text : "none given") : "unknown");
    ui_label(ui, "Password");
    ui_label(ui, d ? (d->password ? "yes" : "no") : "unknown");
    ui_label(ui, "Players");
    if (s.players_current < 0)
        snprintf(text, sizeof text, "unknown (not listed)");
    else
        snprintf(text, sizeof text, "%i of %i", s.players_current, s.players_max);
    ui_label(ui, text);
    ui_label(ui, "Last visit");
    // Zero or less means no recorded visit; a real one is shown in the machine's local time.
    if (r.last_visit > 0) {
        time_t t = (time_t)r.last_visit;
        struct tm local;
        localtime_r(&t, &local);
        strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    } else {
        snprintf(text, sizeof text, "never");
    }
    ui_label(ui, text);
    // The players with their scores and teams, two to a row.
    if (d && d->player_count > 0) {
        int name_w = (int)(0.26f * x), score_w = (int)(0.08f * x);
        // Half the width less name, score and gaps, so the second player of a line starts near the
        // middle. For x 1000 and a spacing of 4 that is 500 - 260 - 80 - 12 = 148.
        int team_w = (int)(0.5f * x) - name_w - score_w - 3 * ui->style.spacing;
        row(ui, {name_w, score_w, team_w, name_w, score_w, -1}, 0);
        for (int i = 0; i < d->player_count; i++) {
            ui_label(ui, d->players[i].name);
            snprintf(text, sizeof text, "%i", d->players[i].score);
            ui_label(ui, text);
            ui_label(ui, d->players[i].team);
        }
    } else if (d) {
        row(ui, {-1}, 0);
        ui_label(ui, "No players");
    }
    ui_end_panel(ui);
}

static void server_table(UiContext* ui) {
    std::vector<BrowserRow> rows = table_rows();
    // Points into rows, which is not changed after this, so the pointer holds to the end. The
    // search ignores the filters, so a selected server keeps its details even when its row is
    // hidden.
    const BrowserRow* selected = nullptr;
    for (const BrowserRow& r : rows)
        if (browser.selected[0] && strcmp(r.server.identifier, browser.selected) == 0)
            selected = &r;
    int details_h = MENU_DETAILS_LINES * (ui_default_height(ui) + ui->style.spacing) + 2 * ui->style.padding;
    // The list's panel stops short of the bottom by the height of the details, or fills the window
    // when nothing is selected.
    row(ui, {-1}, selected ? from_right((float)details_h) : -1);
    ui_begin_panel(ui, "Servers", 0);
    int x = inner_width(ui);
    server_headings(ui, x);
    int flag = ui_default_height(ui) + 2 * ui->style.padding;
    int star = flag;
    star = text_width(ui, "*") + 3 * ui->style.padding;
    // Flag, star and name share the width of the Name heading, and the map cell gives up the same
    // ping_extra as its heading, so rows and headings stay aligned.
    row(ui,
        {(int)(0.12f * x), flag, star, (int)(0.418f * x) - flag - star - 3 * ui->style.spacing,
         (int)(0.22f * x) - ping_extra(ui, x), (int)(0.117f * x), -1},
        0);
    // Clicks are only noted inside the loop and carried out after both panels are closed, because
    // joining may switch the screen and a star changes the favourites.
    const BrowserRow* join = nullptr;
    const BrowserRow* starred = nullptr;
    int shown = 0;
    for (const BrowserRow& r : rows) {
        // The address box's text goes into the test along with the filters, so typing there also
        // affects which rows are shown.
        if (!browser_row_passes(r, browser.filters, serverlist_address))
            continue;
        shown++;
        RowAction action = server_row(ui, r, star);
        if (action == ROW_STAR)
            starred = &r;
        else if (action == ROW_SELECT && row_clicked(r))
            join = &r;
    }
    if (shown == 0) {
        row(ui, {-1}, 0);
        // Tells an empty view from one whose rows were all filtered out; only the Internet view
        // without any servers speaks of fetching.
        const char* empty =
            rows.empty() ? (browser.view == BROWSER_VIEW_INTERNET && server_count < 1 ? "Fetching servers..."
                            : browser.view == BROWSER_VIEW_FAVOURITES                 ? "No favourites yet"
                            : browser.view == BROWSER_VIEW_HISTORY ? "No servers joined yet"
                                                                   : "No servers")
                         : "No server passes the filters";
        ui_button(ui, empty, 0, UI_OPT_ALIGN_CENTER | UI_OPT_NO_FRAME | UI_OPT_NO_INTERACT);
    }
    text_color(ui, MENU_TEXT);
    ui_end_panel(ui);
    bool join_selected = false;
    if (selected)
        details_panel(ui, *selected, &join_selected);
    // Enter joins the selected server when no text box has the keyboard.
    if (selected && !ui->focus && (ui->key_pressed & UI_KEY_RETURN))
        join_selected = true;
    // At most one of these runs per call: the star first, then a double click, then the details
    // button or Return.
    if (starred)
        star_toggle(starred->server, starred->favourite);
    else if (join)
        server_join(join->server.identifier, join->server.name);
    else if (join_selected)
        server_join(selected->server.identifier, selected->server.name);
}

static void version_notice(UiContext* ui, float s) {
    // The session flag is tested as well as the container's, so a notice closed once is not even
    // looked up again.
    if (!version_outdated || version_notice_closed)
        return;
    if (!menu_notice(ui, "NEW CLIENT VERSION AVAILABLE!", {300, 200, 350, 200}, s))
        return;
    const char* page = serverlist_setting(SERVERLIST_DOWNLOAD_URL_KEY, SERVERLIST_DOWNLOAD_URL_DEFAULT);
    std::string text =
        "Your game is outdated and should be updated immediately.\n\nThe new version can be "
        "downloaded from ";
    text += page;
    text += ".";
    // Room for exactly the button row below: this kit's rows are taller than 1.75 text
    // heights, which left the notice scrolling by a few pixels.
    row(ui, {-1}, from_right((float)(ui_default_height(ui) + ui->style.spacing)));
    ui_text(ui, text.c_str());
    row(ui, {from_right(1.6f * text_width(ui, "Close")), -1}, 0);
    if (ui_button(ui, "Go to website", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        file_url(page);
    if (ui_button(ui, "Close", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
        ui_get_current_container(ui)->open = false;
        version_notice_closed = true;
    }
    ui_end_window(ui);
}

static void join_abort() {
    // The pending flag in menu_join is left alone here: server_join_update sees that the join is
    // no longer pending and clears it together with the window title. The zero duration below
    // fails the test in disconnect_notice.
    network_join_abort();
    popup_show("", 0.0f, 0);  // the player gave up: no stale reason comes up behind
}

// What the pending join is doing, with the way out; a full server also offers to wait for a slot.
static void join_popup(UiContext* ui, float s) {
    const ConnectState& c = network_join_state();
    // Both tests are needed: after an abort menu_join stays active until the next update while the
    // connection is no longer pending.
    if (!menu_join.active || !connect_pending(c))
        return;
    char title[96], text[160];
    // The list's name is preferred; a typed address has none, so the address itself fills the
    // title.
    snprintf(title, sizeof title, "Connecting to %s...",
             menu_join.name.empty() ? menu_join.address.c_str() : menu_join.name.c_str());
    if (!menu_notice(ui, title, {200, 220, 400, 96}, s))
        return;
    int seconds = network_join_seconds();
    // The named phases get their own text, and whatever other phase counts as pending falls to the
    // default with attempt, protocol and elapsed time.
    switch (c.phase) {
        case CONNECT_RESOLVING:
            snprintf(text, sizeof text, "Looking up the address... %i s", seconds);
            break;
        case CONNECT_FULL:
            snprintf(text, sizeof text, "Server full (attempt %i)", c.attempts);
            break;
        case CONNECT_RETRY_WAIT:
            snprintf(text, sizeof text, "Server full: retrying in %i s (attempt %i)", network_join_retry_in(),
                     c.attempts);
            break;
        default:
            snprintf(text, sizeof text, "Attempt %i, protocol %u... %i s", c.attempts, connect_version(c),
                     seconds);
            break;
    }
    row(ui, {-1}, 0);
    ui_label(ui, text);
    float abort_w = 2.0f * text_width(ui, "Abort");
    if (c.phase == CONNECT_FULL) {
        row(ui, {from_right(abort_w), -1}, 0);
        if (ui_button(ui, "Retry when a slot is free", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
            network_join_retry_when_free();
    } else {
        row(ui, {from_right(abort_w), -1}, 0);
        // Leaves the left cell empty so that Abort stays in the same place whether or not the
        // retry button is shown.
        ui_layout_next(ui);
    }
    if (ui_button(ui, "Abort", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        join_abort();
    ui_end_window(ui);
}

static void disconnect_notice(UiContext* ui, float s) {
    // True until the duration has run out: a pop-up set at 100 for 10 seconds shows until 110. A
    // duration of 0 turns it off at once.
    if (!(chat_popup_duration > win_clock() - chat_popup_timer))
        return;
    if (menu_join.active)
        return;  // the join's pop-up says how it goes
    if (!menu_notice(ui, "Disconnected from server", {200, 250, 300, 100}, s))
        return;
    row(ui, {(int)(1.5f * text_width(ui, "Reason:")), -1}, 0);
    ui_label(ui, "Reason:");
    ui_label(ui, chat_popup);
    ui_end_window(ui);
}

void hud_serverlist_render(UiContext* ui, float scale_x, float scale_y) {
    (void)scale_x;
    char count[80];
    bool old = false;
    {
        // The lock ends with this block, before anything is drawn. table_rows takes the same mutex
        // later in the call, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(serverlist_lock);
        old = serverlist_list_old;
        // Every row counts, local servers too: the header agrees with the table.
        long long players = 0;
        // Unknown counts are negative, so they are raised to 0 and do not lower the total.
        for (int k = 0; k < server_count; k++)
            players += std::max(0, servers[k].players_current);
        // A failed refresh says so where the counts stand; what is shown stays.
        if (serverlist_refresh_failed && !serverlist_request)
            snprintf(count, sizeof count, "Refresh failed%s",
                     old                         ? " (old list)"
                     : serverlist_generation > 0 ? " (list kept)"
                                                 : "");
        else if (server_count < 1)
            snprintf(count, sizeof count, "No servers");
        else
            // The mark goes last: a right-aligned text too long for its cell loses its start.
            snprintf(count, sizeof count, "%lld players on %i servers%s", players, server_count,
                     old ? " (old)" : "");
    }
    browser_ensure_loaded();
    // An old list takes precedence over a failed refresh, so when both hold the text says the
    // refresh failed and the colour marks the list as old.
    UiColor count_color = old                                                ? MENU_OLD_LIST
                          : serverlist_refresh_failed && !serverlist_request ? MENU_REFUSAL
                                                                             : MENU_TEXT;
    if (menu_frame(ui, MENU_TAB_SERVERS, count, count_color)) {
        if (news_loaded)
            news_panel(ui);
        address_row(ui);
        view_row(ui);
        filter_rows(ui);
        server_table(ui);
        ui_end_window(ui);
    }
    // Each open notice moves itself to the front, so the last one called ends on top: the join's
    // pop-up covers the others.
    version_notice(ui, scale_y);
    disconnect_notice(ui, scale_y);
    join_popup(ui, scale_y);
    serverlist_poll();
}

// ---- settings ------------------------------------------------------------------------------

static void setting_int(UiContext* ui, const SettingEntry& e) {
    int* target = static_cast<int*>(e.target);
    // A range of exactly 0 to 1 is treated as a switch, and the checkbox writes into the setting
    // directly.
    if (e.min == 0 && e.max == 1) {
        ui_checkbox(ui, "", target);
        return;
    }
    float value = (float)*target;
    int changed = e.max == SETTING_UNLIMITED
                      ? ui_number(ui, &value, 1, "%.0f", 0)
                      : ui_slider(ui, &value, (float)e.min, (float)e.max, 0, "%.0f", 0);
    // Written back only on a change. A float cannot hold every int, so copying back each time
    // would alter large values untouched: 16777217 would turn into 16777216.
    if (changed & UI_RES_CHANGE) {
        // Rounding goes through long long so that the clamp sees the full value before it is
        // narrowed to int. 2.5 becomes 3; an unlimited setting is also kept from going below 0.
        long long rounded = std::llround(value);  // halves away from zero
        *target = (int)std::clamp(rounded, e.max == SETTING_UNLIMITED ? 0LL : (long long)INT_MIN,
                                  (long long)INT_MAX);
    }
}

static void setting_float(UiContext* ui, const SettingEntry& e) {
    float* target = static_cast<float*>(e.target);
    // Without an upper bound there is no slider range, so the number box is used and the minimum
    // is enforced afterwards by hand.
    if (e.max == SETTING_UNLIMITED) {
        ui_number(ui, target, 0.1f, "%.2f", 0);
        *target = std::max(*target, (float)e.min);
    } else {
        ui_slider(ui, target, (float)e.min, (float)e.max, 0, "%.2f", 0);
    }
}

static void setting_help(UiContext* ui, const char* help) {
    if (!help[0]) {
        // The cell is used up even without a help text; otherwise the next row's label would slide
        // into it.
        ui_layout_next(ui);
        return;
    }
    // Every row calls its pop-up "Help"; the id pushed by settings_rows is what keeps them apart.
    if (ui_begin_popup(ui, "Help")) {
        int width = text_width(ui, help) + 2 * ui->style.padding;
        ui_layout_row(ui, 1, &width, 0);
        ui_label(ui, help);
        ui_end_popup(ui);
    }
    if (ui_button(ui, "?", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        ui_open_popup(ui, "Help");
}

static void settings_apply() {
    // The whole set is taken over first because win_reconfigure works from the live settings.
    // Saving comes last, so the file gets the window size after that call.
    settings = settings_pending;
    win_reconfigure();
    // The size the window could take is what is saved and shown.
    settings_pending.window_width = settings.window_width;
    settings_pending.window_height = settings.window_height;
    // The setting counts in tenths: 10 is full volume, 1.0, and 5 is 0.5.
    sound_volume(settings.volume / 10.0f);
    config_save();
}

static void settings_rows(UiContext* ui) {
    int x = inner_width(ui);
    for (int i = 0; i < list_count(&config_settings); i++) {
        const SettingEntry& e = *list_get<SettingEntry>(&config_settings, i);
        // Label, value and help button. Each branch below must fill exactly one cell, or
        // everything after it shifts.
        row(ui, {(int)(0.65f * x), from_right(0.05f * x), -1}, 0);
        ui_push_id(ui, e.label, (int)strlen(e.label));
        ui_label(ui, e.label);
        if (e.type == SETTING_INT)
            setting_int(ui, e);
        else if (e.type == SETTING_FLOAT)
            setting_float(ui, e);
        else
            ui_textbox(ui, static_cast<char*>(e.target), std::min(e.max + 1, (int)sizeof(Settings::name)), 0);
        setting_help(ui, e.help);
        ui_pop_id(ui);
    }
    // The same three cells as the settings above, with the outer two skipped, so the button lines
    // up under the values.
    row(ui, {(int)(0.65f * x), from_right(0.05f * x), -1}, 0);
    ui_layout_next(ui);
    if (ui_button(ui, "Apply changes", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        settings_apply();
    ui_layout_next(ui);
}

void hud_settings_init() {
    // Starts editing from the live values, so changes that were never applied are dropped.
    settings_pending = settings;
}

void hud_settings_render(UiContext* ui, float scale_x, float scale_y) {
    (void)scale_x;
    (void)scale_y;
    if (!menu_frame(ui, MENU_TAB_SETTINGS, ""))
        return;
    row(ui, {-1}, -1);
    ui_begin_panel(ui, "Content", 0);
    if (ui_header(ui, "All settings", UI_OPT_EXPANDED) & UI_RES_ACTIVE)
        settings_rows(ui);
    // Placed after the settings, in the same panel, so it scrolls with them; both headers start
    // out expanded.
    if (ui_header(ui, "Help", UI_OPT_EXPANDED) & UI_RES_ACTIVE) {
        row(ui, {-1}, -1);
        ui_text(ui, MENU_SETTINGS_HELP);
    }
    ui_end_panel(ui);
    ui_end_window(ui);
}

// ---- controls ------------------------------------------------------------------------------

static const UiColor MENU_DUPLICATE_KEY = {255, 150, 0, 255};
constexpr int MENU_KEY_ESCAPE = 256;  // cancels a rebinding instead of being bound

// The first other shown binding on the same key, or none: both rows say so.
static const KeyBinding* binding_clash(const KeyBinding* b) {
    for (int i = 0; i < list_count(&config_bindings); i++) {
        const KeyBinding* other = list_get<KeyBinding>(&config_bindings, i);
        // Hidden bindings have an empty label and do not count. With three bindings on one key,
        // the first row names the second, and the second and third both name the first.
        if (other != b && other->label[0] && other->key == b->key)
            return other;
    }
    return nullptr;
}

static void binding_reset(KeyBinding* b) {
    int key = config_binding_default_key(b);
    // A negative default means there is none to go back to. Nothing is saved here, so the caller
    // writes the file once, even after resetting many.
    if (key < 0 || key == b->key)
        return;
    b->key = key;
    LOG_INFO("Binding %s reset to its default", b->name);
}

static void binding_row(UiContext* ui, KeyBinding* b) {
    ui_push_id(ui, b->label, (int)strlen(b->label));
    const KeyBinding* clash = binding_clash(b);
    char label[64];
    if (clash) {
        snprintf(label, sizeof label, "%s (same key as %s)", b->label, clash->label);
        // Stays in force for the key button too, unless the row is waiting for a key, whose red
        // then replaces it.
        text_color(ui, MENU_DUPLICATE_KEY);
    } else {
        snprintf(label, sizeof label, "%s", b->label);
    }
    ui_label(ui, label);
    char key[33];
    win_key_label(b->key, key, sizeof key);
    bool selected = controls_selected == b;
    if (selected)
        text_color(ui, MENU_SELECTED_KEY);
    if (ui_button(ui, selected ? "Press a key (Esc cancels)" : key, 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        controls_selected = selected ? nullptr : b;
    text_color(ui, MENU_TEXT);
    // A binding already at its default gets a Reset button that takes no clicks.
    bool is_default = config_binding_default_key(b) == b->key;
    if (ui_button(ui, "Reset", 0, UI_OPT_ALIGN_CENTER | (is_default ? UI_OPT_NO_INTERACT : 0)) &
        UI_RES_SUBMIT) {
        binding_reset(b);
        // Otherwise the next key pressed would overwrite the default just restored.
        if (controls_selected == b)
            controls_selected = nullptr;
        config_save();
    }
    ui_pop_id(ui);

    // The pop-up and its button sit under a second id made from the binding's internal name, which
    // is also the text the pop-up shows.
    ui_push_id(ui, b->name, (int)strlen(b->name));
    if (ui_begin_popup(ui, "Help")) {
        int width = text_width(ui, b->name) + 2 * ui->style.padding;
        ui_layout_row(ui, 1, &width, 0);
        ui_label(ui, b->name);
        ui_end_popup(ui);
    }
    if (ui_button(ui, "?", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)
        ui_open_popup(ui, "Help");
    ui_pop_id(ui);
}

void hud_controls_init() {
    // A rebinding left waiting does not carry over to the next visit of the screen.
    controls_selected = nullptr;
}

void hud_controls_render(UiContext* ui, float scale_x, float scale_y) {
    (void)scale_x;
    (void)scale_y;
    if (!menu_frame(ui, MENU_TAB_CONTROLS, ""))
        return;
    row(ui, {-1}, -1);
    ui_begin_panel(ui, "Content", 0);
    const char* category = nullptr;
    bool open = false;
    for (int i = 0; i < list_count(&config_bindings); i++) {
        KeyBinding* b = list_get<KeyBinding>(&config_bindings, i);
        if (!b->label[0])
            continue;  // hidden bindings
        // A header is drawn whenever the category differs from the last shown binding's, so
        // bindings of one category must stand together in the list or its header appears twice.
        // Hidden bindings are skipped before this and cannot start a category.
        if (!category || strcmp(category, b->category) != 0) {
            category = b->category;
            open = ui_header(ui, category, UI_OPT_EXPANDED) & UI_RES_ACTIVE;
        }
        if (!open)
            continue;
        int x = inner_width(ui);
        int reset = (int)(1.3f * text_width(ui, "Reset"));
        // Four cells: label, key, Reset and help. The key cell ends where Reset and the last 5
        // percent begin.
        row(ui, {(int)(0.5f * x), from_right(0.05f * x + reset), reset, -1}, 0);
        binding_row(ui, b);
    }
    int x = inner_width(ui);
    row(ui, {from_right(0.35f * x), -1}, 0);
    ui_layout_next(ui);
    if (ui_button(ui, "Reset all to defaults", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
        // Covers the hidden bindings as well, unlike the rows above, and then saves once for all
        // of them.
        for (int i = 0; i < list_count(&config_bindings); i++)
            binding_reset(list_get<KeyBinding>(&config_bindings, i));
        controls_selected = nullptr;
        config_save();
        LOG_INFO("Every binding reset to its default");
    }
    ui_end_panel(ui);
    ui_end_window(ui);
}

void hud_controls_keyboard(int action_id, int action, int control, int key) {
    (void)action_id;
    (void)action;
    (void)control;
    // Without a row waiting for a key, input on this screen changes nothing here.
    if (!controls_selected)
        return;
    if (key == MENU_KEY_ESCAPE) {
        LOG_INFO("Rebinding of %s cancelled", controls_selected->name);
        controls_selected = nullptr;
        return;
    }
    // A key already used elsewhere is accepted; binding_row then marks both rows. Clearing the
    // selection below makes one click on a row good for one key.
    controls_selected->key = key;
    LOG_INFO("Binding %s set to key %i", controls_selected->name, key);
    controls_selected = nullptr;
    config_save();
}

// ---- icons ---------------------------------------------------------------------------------

Texture* hud_menu_ui_images(int icon, int* fit_smaller) {
    (void)fit_smaller;
    switch (icon) {
        case UI_ICON_CHECK:
            return &texture_ui_box_check;
        case UI_ICON_COLLAPSED:
            return &texture_ui_collapsed;
        case UI_ICON_EXPANDED:
            return &texture_ui_expanded;
        default:
            // Null tells the caller that there is no picture for this icon.
            return nullptr;
    }
}

Texture* hud_serverlist_ui_images(int icon, int* fit_smaller) {
    if (icon == MENU_ICON_JOIN || icon == MENU_ICON_WAIT) {
        *fit_smaller = 1;
        return icon == MENU_ICON_JOIN ? &texture_ui_join : &texture_ui_wait;
    }
    // The last number before the flags, 63, is left out because it stands for the unknown country.
    if (icon >= MENU_ICON_NEWS && icon < MENU_ICON_FLAGS - 1 && news_loaded) {
        NewsItem* item = &news_first;
        // Walks the list as many steps as the icon lies past the first: 34 means two steps, the
        // third item. Running off the end or finding no loaded texture gives null.
        for (int n = icon - MENU_ICON_NEWS; item && n > 0; n--)
            item = item->next;
        return item && item->texture.texture_id ? &item->texture : nullptr;
    }
    return hud_menu_ui_images(icon, fit_smaller);
}

// ---- joining -------------------------------------------------------------------------------

// Shows a map file offline; false when it could not be read.
static bool join_map_file(const char* path) {
    size_t size = 0;
    // Read before anything is touched, so a file that cannot be loaded leaves the current game and
    // map as they were.
    uint8_t* data = file_try_load(path, &size);
    if (!data) {
        LOG_WARN("Could not read the map file %s", path);
        return false;
    }
    network_forget_game();    // nothing of the last server's game belongs on this map
    map_replace(data, size);  // queues the meshes
    // The buffer belongs to this function and is freed right after the map is replaced, so nothing
    // may keep pointing into it.
    free(data);
    camera_mode = CAMERA_FPS;
    camera_rot_x = CAMERA_START_ROT_X;
    camera_rot_y = CAMERA_START_ROT_Y;
    camera_follow = 0;
    Player* local = &players[local_player_id];
    // Puts the local player over the middle of the map, one unit below its top, with the camera at
    // its starting angles.
    local->pos[0] = MAP_SIZE_X / 2.0f;
    local->pos[1] = MAP_SIZE_Y - 1.0f;
    local->pos[2] = MAP_SIZE_Z / 2.0f;
    win_set_title(path);
    return true;
}

void server_join_remember(const char* address, const char* name) {
    browser_ensure_loaded();
    browser_history_visit(address, name, (long long)time(nullptr));
}

// True means the map is shown or the connection attempt has begun, not that the server has
// accepted; server_join_update reports that later. Files come first, so a map can be opened even
// while a join is pending.
bool server_join(const char* address, const char* name) {
    if (file_exists(address)) {
        if (!join_map_file(address))
            return false;
        screen_switch(&screen_ingame);
        return true;
    }
    if (menu_join.active) {
        LOG_WARN("Still joining %s: %s ignored", menu_join.address.c_str(), address);
        return false;
    }
    win_set_title(name);
    // menu_join is filled only after a successful start, so a failure leaves no pop-up and no
    // locked tabs behind.
    if (!network_join_start(address)) {
        win_set_title(nullptr);  // still in the browser: not that server's window
        return false;
    }
    menu_join.active = true;
    // Kept as own copies, because callers such as server_table pass text from rows that are gone
    // when they return.
    menu_join.address = address;
    menu_join.name = name ? name : "";
    return true;
}

void server_join_update() {
    if (!menu_join.active)
        return;
    // Polling moves the join along. While it is pending neither branch below applies and the
    // function just returns, to be called again.
    ConnectPhase phase = network_join_poll();
    if (phase == CONNECT_DONE) {
        menu_join.active = false;
        network_join_forget();
        LOG_INFO("Joined %s", menu_join.address.c_str());
        // History is written only for a join that succeeded. Clearing the active flag did not
        // touch the address and name, so they can still be used here.
        server_join_remember(menu_join.address.c_str(), menu_join.name.c_str());
        screen_switch(&screen_ingame);
    } else if (!connect_pending(network_join_state())) {
        menu_join.active = false;
        network_join_forget();
        // Aborted and failed joins both end here: the tabs work again and the title no longer
        // names the server.
        win_set_title(nullptr);
    }
}

void hud_serverlist_keyboard(int action_id, int action, int control, int key) {
    (void)action_id;
    (void)control;
    // Only the press counts, so letting go of the key does not abort a second time.
    if (menu_join.active && action == WIN_PRESS && key == MENU_KEY_ESCAPE)
        join_abort();
}
