#pragma once
// A small immediate-mode UI toolkit for the menu screens.
//
// Each frame the program feeds input (ui_input_*), then calls ui_begin, declares windows and
// widgets, and calls ui_end; ui_end leaves a flat list of clip, rectangle, text and icon
// commands in `commands`, in back-to-front order, for the renderer to draw. The toolkit has no
// GL and no font code: text is measured through the two callbacks the owner sets.
//
// Coordinates are window pixels with y growing downwards. Widgets are identified by a hash of
// their label or value address combined with the id stack (ui_push_id), so two widgets with the
// same label need different pushed ids.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using UiId = uint32_t;

struct UiRect {
    int x, y, w, h;
};

struct UiColor {
    uint8_t r, g, b, a;
};

// Icon ids the toolkit itself draws; the program adds its own from 16 up.
enum UiIcon : int {
    UI_ICON_CLOSE = 1,
    UI_ICON_CHECK = 2,
    UI_ICON_COLLAPSED = 3,
    UI_ICON_EXPANDED = 4,
};

enum UiMouseButton : int {
    UI_MOUSE_LEFT = 1,
    UI_MOUSE_RIGHT = 2,
    UI_MOUSE_MIDDLE = 4,
};

enum UiKey : int {
    UI_KEY_SHIFT = 1,
    UI_KEY_CTRL = 2,
    UI_KEY_ALT = 4,
    UI_KEY_BACKSPACE = 8,
    UI_KEY_RETURN = 16,
};

// Widget and window options, combined with |.
enum UiOption : int {
    UI_OPT_ALIGN_CENTER = 1 << 0,
    UI_OPT_ALIGN_RIGHT = 1 << 1,
    UI_OPT_NO_INTERACT = 1 << 2,  // drawn like the widget but inert
    UI_OPT_NO_FRAME = 1 << 3,     // no background (a frameless button still shows hover)
    UI_OPT_NO_RESIZE = 1 << 4,
    UI_OPT_NO_SCROLL = 1 << 5,
    UI_OPT_NO_CLOSE = 1 << 6,
    UI_OPT_NO_TITLE = 1 << 7,
    UI_OPT_HOLD_FOCUS = 1 << 8,  // widget: keeps focus after the mouse is released;
                                 // window: kept in front of windows without this option
    UI_OPT_AUTO_SIZE = 1 << 9,
    UI_OPT_POPUP = 1 << 10,     // closes when the mouse is pressed outside it
    UI_OPT_CLOSED = 1 << 11,    // window starts closed
    UI_OPT_EXPANDED = 1 << 12,  // header starts expanded
};

// Bits of a widget's result.
enum UiResult : int {
    UI_RES_ACTIVE = 1 << 0,  // header open
    UI_RES_SUBMIT = 1 << 1,  // button clicked, text box or number edit submitted with Return
    UI_RES_CHANGE = 1 << 2,  // the bound value changed
};

enum UiColorId : int {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOW_BG,
    UI_COLOR_TITLE_BG,
    UI_COLOR_TITLE_TEXT,
    UI_COLOR_PANEL_BG,
    UI_COLOR_BUTTON,  // BUTTON, BUTTON_HOVER, BUTTON_FOCUS must stay in this order
    UI_COLOR_BUTTON_HOVER,
    UI_COLOR_BUTTON_FOCUS,
    UI_COLOR_BASE,  // BASE, BASE_HOVER, BASE_FOCUS likewise
    UI_COLOR_BASE_HOVER,
    UI_COLOR_BASE_FOCUS,
    UI_COLOR_SCROLL_BASE,
    UI_COLOR_SCROLL_THUMB,
    UI_COLOR_COUNT,
};

struct UiStyle {
    int size_w, size_h;  // default cell width and content height
    int padding;         // inner margin of a cell
    int spacing;         // gap between cells and rows
    int title_height;
    int scrollbar_size;
    int thumb_size;  // smallest scroll thumb and slider thumb width
    UiColor colors[UI_COLOR_COUNT];
};

enum UiCommandType : uint8_t {
    UI_COMMAND_CLIP,  // later commands are clipped to `rect`
    UI_COMMAND_RECT,  // filled `rect` in `color`
    UI_COMMAND_TEXT,  // `text` with its top-left corner at (rect.x, rect.y); w, h its size
    UI_COMMAND_ICON,  // icon `icon` placed in `rect`, tinted `color`
};

struct UiCommand {
    UiCommandType type;
    UiRect rect;
    UiColor color;
    int icon;
    std::string text;
};

// A window, panel or popup: its state lives across frames.
struct UiContainer {
    UiRect rect{};                     // outer rectangle (windows; panels take theirs from the layout)
    UiRect body{};                     // inner rectangle after title bar and scrollbars
    int content_w = 0, content_h = 0;  // size of what was laid out last frame
    int scroll_x = 0, scroll_y = 0;
    int zindex = 0;
    bool open = true;
    int options = 0;
    int last_frame = -1;              // frame in which it was last begun as a window
    std::vector<UiCommand> commands;  // this window's commands in the current frame
    UiRect emitted_clip{};            // the clip last written into `commands`
    UiRect limit{};                   // a popup stays inside the window it was opened from
};

// One level of layout: a container body or a column.
struct UiLayout {
    UiRect body{};
    int pos_x = 0, pos_y = 0;  // next cell, relative to body
    int next_row = 0;          // y of the next row, relative to body
    int max_x = 0, max_y = 0;  // extent of the cells laid out, absolute
    int row_height = 0;
    std::vector<int> widths;
    int item = 0;
    bool next_set = false;
    UiRect next{};
};

struct UiContext {
    // Text measures, set by the owner. Without them text has width and height 0.
    int (*text_width)(const char* text, void* user) = nullptr;
    int (*text_height)(void* user) = nullptr;
    void* text_user = nullptr;

    UiStyle style{};
    std::vector<UiCommand> commands;  // the finished frame, valid after ui_end

    // Interaction state.
    UiId hover = 0, focus = 0, last_id = 0;
    bool focus_seen = false;  // the focused widget was declared this frame
    UiRect last_rect{};
    int frame = 0;
    int last_zindex = 0;
    UiContainer* hover_root = nullptr;
    UiContainer* scroll_target = nullptr;
    UiId number_edit = 0;  // the number field being typed into after a shift-click
    std::string number_buffer;

    std::vector<UiId> id_stack;
    std::vector<UiContainer*> container_stack;  // innermost last
    std::vector<UiContainer*> root_stack;       // windows being declared
    std::vector<UiContainer*> roots;            // windows declared this frame
    std::vector<UiRect> clip_stack;
    std::vector<UiLayout> layout_stack;
    std::unordered_map<UiId, UiContainer> containers;  // node addresses are stable
    std::unordered_map<UiId, bool> headers;            // true: toggled away from its start state

    // Input since the last frame.
    int mouse_x = 0, mouse_y = 0, last_mouse_x = 0, last_mouse_y = 0;
    int mouse_delta_x = 0, mouse_delta_y = 0;
    int scroll_x = 0, scroll_y = 0;
    int mouse_down = 0, mouse_pressed = 0;
    int key_down = 0, key_pressed = 0;
    std::string input_text;
};

// Resets every piece of state, the text measures and the style to the defaults.
void ui_init(UiContext* ctx);

// Input, fed between frames.
void ui_input_mouse_move(UiContext* ctx, int x, int y);
void ui_input_mouse_down(UiContext* ctx, int x, int y, int button);
void ui_input_mouse_up(UiContext* ctx, int x, int y, int button);
// Adds to the scroll delta; positive y moves the content up (scrolls down).
void ui_input_scroll(UiContext* ctx, int x, int y);
void ui_input_key_down(UiContext* ctx, int key);
void ui_input_key_up(UiContext* ctx, int key);
// Appends typed text (bytes, as the font draws them).
void ui_input_text(UiContext* ctx, const char* text);

// Frame bracket. ui_end builds `commands` and clears the per-frame input.
void ui_begin(UiContext* ctx);
void ui_end(UiContext* ctx);

// Ids: a hash of the bytes combined with the id on top of the stack.
UiId ui_get_id(UiContext* ctx, const void* data, int size);
void ui_push_id(UiContext* ctx, const void* data, int size);
void ui_pop_id(UiContext* ctx);

// Windows. ui_begin_window returns true while the window is open; then ui_end_window must
// follow. `rect` is used only the first time the window is seen.
bool ui_begin_window(UiContext* ctx, const char* title, UiRect rect, int options);
void ui_end_window(UiContext* ctx);
// The container of the given name under the current id (created on first use, never null).
UiContainer* ui_get_container(UiContext* ctx, const char* name);
// The innermost window or panel being declared, or null outside of one.
UiContainer* ui_get_current_container(UiContext* ctx);
void ui_bring_to_front(UiContext* ctx, UiContainer* container);

// Popups: opened at the mouse (moved back inside the window they were opened from when they
// would stick out), closed by a press outside them or by closing the container.
void ui_open_popup(UiContext* ctx, const char* name);
bool ui_begin_popup(UiContext* ctx, const char* name);
void ui_end_popup(UiContext* ctx);

// Panels: a scrolling container in the next layout cell. Always followed by ui_end_panel.
void ui_begin_panel(UiContext* ctx, const char* name, int options);
void ui_end_panel(UiContext* ctx);

// Layout. A row of `count` cells: width > 0 is pixels, 0 the default width, < 0 reaches the
// right edge less (-width - 1) pixels (so -1 fills to the edge). Height likewise against the
// bottom edge, 0 being the default row height. Rows repeat until the next ui_layout_row.
void ui_layout_row(UiContext* ctx, int count, const int* widths, int height);
void ui_layout_width(UiContext* ctx, int width);    // one-cell rows of this width
void ui_layout_height(UiContext* ctx, int height);  // height of the following rows
// A column inside the next cell: rows declared until ui_layout_end_column stay within it.
void ui_layout_begin_column(UiContext* ctx);
void ui_layout_end_column(UiContext* ctx);
// The rectangle of the next cell (advances the layout).
UiRect ui_layout_next(UiContext* ctx);
// Default row height: the larger of size_h and the text height, plus twice the padding.
int ui_default_height(UiContext* ctx);

// Drawing into the current window (clipped to the current clip rectangle).
void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color);
void ui_draw_box(UiContext* ctx, UiRect rect, UiColor color);  // 1-pixel outline
void ui_draw_text(UiContext* ctx, const char* text, int x, int y, UiColor color);
void ui_draw_icon(UiContext* ctx, int icon, UiRect rect, UiColor color);
void ui_push_clip(UiContext* ctx, UiRect rect);  // intersected with the current clip
void ui_pop_clip(UiContext* ctx);
int ui_text_width(UiContext* ctx, const char* text);
int ui_text_height(UiContext* ctx);

// Widgets. Each takes the next layout cell.
void ui_label(UiContext* ctx, const char* text);
// Word-wrapped text in a column of the cell's width; "\n" breaks the line.
void ui_text(UiContext* ctx, const char* text);
int ui_button(UiContext* ctx, const char* label, int icon, int options);  // UI_RES_SUBMIT on click
int ui_checkbox(UiContext* ctx, const char* label, int* state);           // UI_RES_CHANGE
// Edits a zero-terminated text in a buffer of `size` bytes. UI_RES_CHANGE on each edit,
// UI_RES_SUBMIT when Return is pressed (focus is then released).
int ui_textbox(UiContext* ctx, char* buffer, int size, int options);
// Slider between low and high; step > 0 rounds the value to multiples of it. Dragging sets
// the value from the mouse; a shift-click opens the value for typing.
int ui_slider(UiContext* ctx, float* value, float low, float high, float step, const char* format,
              int options);
// Number field: dragging adds step per pixel moved; a shift-click opens it for typing.
int ui_number(UiContext* ctx, float* value, float step, const char* format, int options);
// A header line that opens and closes the part below; UI_RES_ACTIVE while open.
int ui_header(UiContext* ctx, const char* label, int options);

// Colour of the style entry, for code that changes it around single widgets.
inline UiColor& ui_color(UiContext* ctx, int id) {
    return ctx->style.colors[id];
}
