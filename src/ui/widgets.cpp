// Toolkit widgets: labels, text, buttons, check boxes, text boxes, sliders, number fields, headers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/ui.h"
#include "ui/ui_internal.h"

void ui_set_focus(UiContext* ctx, UiId id) {
    ctx->focus = id;
    // Counts the new focus as declared this frame, since the widget gaining or dropping it is
    // being declared right now.
    ctx->focus_seen = true;
}

// Must run before a widget tests ctx->focus for a click: on a press, hover and then focus are
// taken within this one call, so the widget can react in the same frame.
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int options) {
    bool over = ui_mouse_over(ctx, rect);
    // Done ahead of the inert check, so a focused widget that turns inert is still recorded as
    // declared.
    if (ctx->focus == id)
        ctx->focus_seen = true;
    if (options & UI_OPT_NO_INTERACT)
        return;
    // A press in the same frame as the move that brought the mouse here still counts.
    if (over && (!ctx->mouse_down || ctx->mouse_pressed))
        ctx->hover = id;
    // Focus is dropped first and may be taken back below: if mouse_pressed is set while mouse_down
    // is already 0, a focused widget under the mouse loses focus here and regains it in the hover
    // block.
    if (ctx->focus == id) {
        if (ctx->mouse_pressed && !over)
            ui_set_focus(ctx, 0);
        if (!ctx->mouse_down && !(options & UI_OPT_HOLD_FOCUS))
            ui_set_focus(ctx, 0);
    }
    // Hover is cleared by the widget that holds it, once the mouse has left its rectangle.
    if (ctx->hover == id) {
        if (ctx->mouse_pressed && over)
            ui_set_focus(ctx, id);
        else if (!over)
            ctx->hover = 0;
    }
}

void ui_draw_control_text(UiContext* ctx, const char* text, UiRect rect, int color_id, int options) {
    if (!*text)
        return;
    int width = ui_text_width(ctx, text);
    int x = rect.x + ctx->style.padding;
    // Centring wins when both alignment bits are set. Text of width 40 in a rectangle of width 100
    // starts 30 pixels in; text wider than the rectangle gets a negative offset and is clipped at
    // both ends.
    if (options & UI_OPT_ALIGN_CENTER)
        x = rect.x + (rect.w - width) / 2;
    else if (options & UI_OPT_ALIGN_RIGHT)
        x = rect.x + rect.w - width - ctx->style.padding;
    ui_push_clip(ctx, rect);
    ui_draw_text(ctx, text, x, rect.y + (rect.h - ui_text_height(ctx)) / 2, ctx->style.colors[color_id]);
    ui_pop_clip(ctx);
}

// Background of a widget in colour `color_id`, +1 while hovered and +2 while focused.
// Frameless widgets show only the hover colour, and only while they can be used.
static void draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int color_id, int options) {
    bool active = !(options & UI_OPT_NO_INTERACT);
    if (options & UI_OPT_NO_FRAME) {
        if (active && (ctx->hover == id || ctx->focus == id))
            ui_draw_rect(ctx, rect, ctx->style.colors[UI_COLOR_BUTTON_HOVER]);
        return;
    }
    // Focus is tested before hover because a pressed widget usually has both.
    if (active)
        color_id += ctx->focus == id ? 2 : ctx->hover == id ? 1 : 0;
    ui_draw_frame(ctx, rect, color_id);
}

void ui_label(UiContext* ctx, const char* text) {
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, 0);
}

// Length of the longest prefix of `text` (up to `end`) that fits in `width`, broken at a blank
// when there is one; at least one byte so that a long word still advances.
static int wrap_length(UiContext* ctx, const char* text, int end, int width) {
    std::string line;
    int fit = 0, blank = -1;
    // The whole prefix is measured again for each byte. With room for four characters, "ab cd"
    // stops at the fifth with fit 4 and blank 3, so "ab " is returned and "cd" goes to the next
    // line.
    for (int i = 0; i < end; i++) {
        line.push_back(text[i]);
        if (ui_text_width(ctx, line.c_str()) > width)
            break;
        fit = i + 1;
        if (text[i] == ' ')
            blank = i + 1;
    }
    if (fit == end)
        return end;
    if (blank > 0)
        return blank;
    // Returning 0 would leave the inner loop of ui_text without progress, so it would never end.
    return std::max(fit, 1);
}

void ui_text(UiContext* ctx, const char* text) {
    ui_layout_begin_column(ctx);
    const int fill = -1;
    // One filling cell per row, repeated, so each ui_layout_next below yields the next text line.
    ui_layout_row(ctx, 1, &fill, ui_text_height(ctx));
    int width = ctx->layout_stack.back().body.w;
    UiColor color = ctx->style.colors[UI_COLOR_TEXT];
    const char* p = text;
    while (true) {
        int end = (int)strcspn(p, "\n");
        // Runs at least once per source line, so an empty line still takes a row: "a\n\nb" fills
        // three.
        do {
            int n = end ? wrap_length(ctx, p, end, width) : 0;
            UiRect r = ui_layout_next(ctx);
            ui_draw_text(ctx, std::string(p, n).c_str(), r.x, r.y, color);
            p += n;
            end -= n;
            // Both p and end move, keeping p + end on the newline or terminator that the check
            // after the loop reads.
            while (end > 0 && *p == ' ') {  // the blank where the line broke
                p++;
                end--;
            }
        } while (end > 0);
        if (*p != '\n')
            break;
        p++;
    }
    ui_layout_end_column(ctx);
}

int ui_button(UiContext* ctx, const char* label, int icon, int options) {
    // Buttons without a label are told apart by icon alone, so two with the same icon need
    // different pushed ids.
    UiId id =
        label && *label ? ui_get_id(ctx, label, (int)strlen(label)) : ui_get_id(ctx, &icon, sizeof icon);
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, options);
    int result = 0;
    // Fires on the press, not the release.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id)
        result |= UI_RES_SUBMIT;
    draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, options);
    if (icon)
        ui_draw_icon(ctx, icon, r, ctx->style.colors[UI_COLOR_TEXT]);
    if (label)
        ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, options);
    return result;
}

int ui_checkbox(UiContext* ctx, const char* label, int* state) {
    // Hashes the pointer itself, not the value it points to, so the variable must keep its address
    // from frame to frame.
    UiId id = ui_get_id(ctx, &state, sizeof state);
    UiRect r = ui_layout_next(ctx);
    UiRect box = {r.x, r.y, r.h, r.h};
    // The whole cell reacts to the mouse, though only the square box is framed.
    ui_update_control(ctx, id, r, 0);
    int result = 0;
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id) {
        *state = !*state;
        result |= UI_RES_CHANGE;
    }
    draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    if (*state)
        ui_draw_icon(ctx, UI_ICON_CHECK, box, ctx->style.colors[UI_COLOR_TEXT]);
    ui_draw_control_text(ctx, label, {r.x + box.w, r.y, r.w - box.w, r.h}, UI_COLOR_TEXT, 0);
    return result;
}

// Applies this frame's typed text, backspace and return to a focused text buffer.
static int textbox_edit(UiContext* ctx, char* buffer, int size) {
    int result = 0;
    int length = (int)strlen(buffer);
    for (char c : ctx->input_text) {
        if (c < 32 || c > 126 || length >= size - 1)
            continue;  // printable ASCII only: a newline has no place in one line, other bytes no glyph
        buffer[length++] = c;
        buffer[length] = 0;
        result |= UI_RES_CHANGE;
    }
    // Applied after the typed text, whatever order the keys came in, and removes one character per
    // frame.
    if ((ctx->key_pressed & UI_KEY_BACKSPACE) && length > 0) {
        buffer[--length] = 0;
        result |= UI_RES_CHANGE;
    }
    if (ctx->key_pressed & UI_KEY_RETURN) {
        ui_set_focus(ctx, 0);
        result |= UI_RES_SUBMIT;
    }
    return result;
}

static int textbox_raw(UiContext* ctx, char* buffer, int size, UiId id, UiRect r, int options) {
    // Without the hold option, focus would go as soon as the mouse button is released.
    ui_update_control(ctx, id, r, options | UI_OPT_HOLD_FOCUS);
    int result = ctx->focus == id ? textbox_edit(ctx, buffer, size) : 0;
    draw_control_frame(ctx, id, r, UI_COLOR_BASE, options);
    // Focus is tested again because Return may have released it in textbox_edit.
    if (ctx->focus != id) {
        ui_draw_control_text(ctx, buffer, r, UI_COLOR_TEXT, options);
        return result;
    }
    // While typing, the end of the text stays in view with a cursor after it.
    UiColor color = ctx->style.colors[UI_COLOR_TEXT];
    int width = ui_text_width(ctx, buffer), height = ui_text_height(ctx);
    // With padding 5 and a field 100 wide, text 60 wide starts at 5. Text 120 wide starts at -26,
    // so it ends at 94 and the one-pixel cursor still leaves the right padding free.
    int x = r.x + std::min(ctx->style.padding, r.w - ctx->style.padding - width - 1);
    int y = r.y + (r.h - height) / 2;
    ui_push_clip(ctx, r);
    ui_draw_text(ctx, buffer, x, y, color);
    ui_draw_rect(ctx, {x + width, y, 1, height}, color);
    ui_pop_clip(ctx);
    return result;
}

int ui_textbox(UiContext* ctx, char* buffer, int size, int options) {
    UiId id = ui_get_id(ctx, &buffer, sizeof buffer);
    return textbox_raw(ctx, buffer, size, id, ui_layout_next(ctx), options);
}

// Shift-click on a slider or number field turns it into a text box until Return or a click
// elsewhere. True while it is one (the caller draws nothing more); when typing ends the
// number read from the text replaces *value (unchanged when the text holds none).
static bool edit_as_text(UiContext* ctx, UiId id, UiRect r, float* value) {
    // The same press reaches textbox_raw below, which takes the focus, so the edit survives its
    // first frame.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && (ctx->key_down & UI_KEY_SHIFT) && ui_mouse_over(ctx, r)) {
        char text[64];
        snprintf(text, sizeof text, "%g", *value);
        ctx->number_edit = id;
        ctx->number_buffer = text;
    }
    if (ctx->number_edit != id)
        return false;
    char text[64];
    snprintf(text, sizeof text, "%s", ctx->number_buffer.c_str());
    int result = textbox_raw(ctx, text, sizeof text, id, r, 0);
    ctx->number_buffer = text;
    // Return and loss of focus both end the edit and take over the typed number.
    if (!(result & UI_RES_SUBMIT) && ctx->focus == id)
        return true;
    char* end;
    float typed = strtof(text, &end);
    // "12abc" gives 12; text without a leading number, "inf", "nan" and overflowing input leave
    // the value alone.
    if (end != text && std::isfinite(typed))
        *value = typed;
    ctx->number_edit = 0;
    return false;
}

static void draw_value(UiContext* ctx, const char* format, float value, UiRect r, int options) {
    char text[64];
    // The format must take exactly one floating-point argument, such as "%.2f"; longer results are
    // cut to 63 characters.
    snprintf(text, sizeof text, format, value);
    ui_draw_control_text(ctx, text, r, UI_COLOR_TEXT, options | UI_OPT_ALIGN_CENTER);
}

int ui_slider(UiContext* ctx, float* value, float low, float high, float step, const char* format,
              int options) {
    UiId id = ui_get_id(ctx, &value, sizeof value);
    UiRect r = ui_layout_next(ctx);
    // Typing ends in the copy v, so a typed number passes through the clamp below before it is
    // stored.
    float last = *value, v = last;
    if (edit_as_text(ctx, id, r, &v))
        return 0;
    ui_update_control(ctx, id, r, options);
    // Unlike ui_dragging, this includes the frame of the press, so a click jumps straight to the
    // mouse position.
    if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT) && r.w > 0) {
        // For a range of 0 to 10 and a width of 200, a mouse 50 pixels in gives 2.5, which a step
        // of 1 rounds to 3.
        v = low + (ctx->mouse_x - r.x) * (high - low) / r.w;
        if (step > 0)
            v = std::round(v / step) * step;
    }
    *value = v = std::clamp(v, std::min(low, high), std::max(low, high));
    // Compared after clamping, so a value that came in outside the range also reports a change.
    int result = v != last ? UI_RES_CHANGE : 0;

    draw_control_frame(ctx, id, r, UI_COLOR_BASE, options);
    int thumb_w = ctx->style.thumb_size;
    // The thumb travels the width less its own: value 5 of 0 to 10, width 200 and thumb 10 give
    // 95. An empty range would divide by zero.
    int x = high != low ? (int)((v - low) * (r.w - thumb_w) / (high - low)) : 0;
    draw_control_frame(ctx, id, {r.x + x, r.y, thumb_w, r.h}, UI_COLOR_BUTTON, options);
    draw_value(ctx, format, v, r, options);
    return result;
}

int ui_number(UiContext* ctx, float* value, float step, const char* format, int options) {
    UiId id = ui_get_id(ctx, &value, sizeof value);
    UiRect r = ui_layout_next(ctx);
    // Taken before edit_as_text, which may write *value, so a typed number is reported as a change
    // too.
    float last = *value;
    if (edit_as_text(ctx, id, r, value))
        return 0;
    ui_update_control(ctx, id, r, options);
    // Skips the frame of the press, whose delta may hold the move that brought the mouse here.
    // Afterwards 5 pixels at step 0.5 add 2.5, with no limits applied.
    if (ui_dragging(ctx, id))
        *value += ctx->mouse_delta_x * step;
    int result = *value != last ? UI_RES_CHANGE : 0;
    draw_control_frame(ctx, id, r, UI_COLOR_BASE, options);
    draw_value(ctx, format, *value, r, options);
    return result;
}

int ui_header(UiContext* ctx, const char* label, int options) {
    UiId id = ui_get_id(ctx, label, (int)strlen(label));
    const int fill = -1;
    // This row setting stays in force afterwards, so widgets below the header get full-width rows
    // until the layout is set again.
    ui_layout_row(ctx, 1, &fill, 0);
    UiRect r = ui_layout_next(ctx);
    // A first lookup inserts false, meaning the start state, so the option alone decides how a new
    // header appears.
    bool& toggled = ctx->headers[id];
    ui_update_control(ctx, id, r, 0);
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id)
        toggled = !toggled;
    bool expanded = (options & UI_OPT_EXPANDED) ? !toggled : toggled;
    draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    ui_draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
                 ctx->style.colors[UI_COLOR_TEXT]);
    // ui_draw_control_text adds the padding again, so the label starts right after the square
    // icon: height 20 and padding 5 give a shift of 15 and text at 20.
    int shift = r.h - ctx->style.padding;
    ui_draw_control_text(ctx, label, {r.x + shift, r.y, r.w - shift, r.h}, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}
