#pragma once
// Helpers shared by the toolkit's source files; not part of its interface.
#include "ui/ui.h"

// A clip rectangle that clips nothing.
constexpr UiRect UI_UNCLIPPED = {0, 0, 0x1000000, 0x1000000};

inline bool ui_rect_contains(UiRect r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}
UiRect ui_rect_intersect(UiRect a, UiRect b);
inline UiRect ui_rect_expand(UiRect r, int n) {
    return {r.x - n, r.y - n, r.w + 2 * n, r.h + 2 * n};
}

UiRect ui_current_clip(UiContext* ctx);
// True when the mouse is inside `rect`, inside the clip and over the window being declared.
bool ui_mouse_over(UiContext* ctx, UiRect rect);
void ui_set_focus(UiContext* ctx, UiId id);
// Hover and focus bookkeeping for one widget.
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int options);
// True while the widget is dragged with the left button, from the frame after the press on
// (the press may come together with a long move of the mouse).
inline bool ui_dragging(UiContext* ctx, UiId id) {
    return ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT) && !(ctx->mouse_pressed & UI_MOUSE_LEFT);
}
// Background in a style colour, with the border colour around it where the style has one.
void ui_draw_frame(UiContext* ctx, UiRect rect, int color_id);
// Text inside `rect`, vertically centred, aligned by the options, clipped to the rectangle.
void ui_draw_control_text(UiContext* ctx, const char* text, UiRect rect, int color_id, int options);

// A layout level for a container body (shrunk by the padding and moved by the scroll) or column.
void ui_push_layout(UiContext* ctx, UiRect body, int scroll_x, int scroll_y);
