// Toolkit layout: rows of cells inside container bodies and columns.
#include <algorithm>

#include "ui/ui.h"
#include "ui/ui_internal.h"

static UiLayout& current_layout(UiContext* ctx) {
    return ctx->layout_stack.back();
}

// Cell positions are kept relative to the body, while max_x and max_y are absolute. Shifting the
// body by the scroll offset therefore moves everything laid out in it. The first row, one cell of
// full width, lets ui_layout_next work before the caller sets a row.
void ui_push_layout(UiContext* ctx, UiRect body, int scroll_x, int scroll_y) {
    UiLayout layout;
    layout.body = {body.x - scroll_x, body.y - scroll_y, body.w, body.h};
    layout.max_x = layout.body.x;
    layout.max_y = layout.body.y;
    ctx->layout_stack.push_back(layout);
    const int fill = -1;
    ui_layout_row(ctx, 1, &fill, 0);
}

int ui_default_height(UiContext* ctx) {
    return std::max(ctx->style.size_h, ui_text_height(ctx)) + 2 * ctx->style.padding;
}

void ui_layout_row(UiContext* ctx, int count, const int* widths, int height) {
    if (ctx->layout_stack.empty())
        return;
    UiLayout& layout = current_layout(ctx);
    layout.widths.assign(widths, widths + std::max(0, count));
    layout.row_height = height;
    layout.item = 0;
    layout.pos_x = 0;
    // next_row lies below the lowest cell so far, so a row begun before the last one is full does
    // not overlap it.
    layout.pos_y = layout.next_row;
}

void ui_layout_width(UiContext* ctx, int width) {
    if (ctx->layout_stack.empty())
        return;
    ui_layout_row(ctx, 1, &width, current_layout(ctx).row_height);
}

void ui_layout_height(UiContext* ctx, int height) {
    if (!ctx->layout_stack.empty())
        current_layout(ctx).row_height = height;
}

// Resolves a cell size: positive as given, 0 the default, negative against the far edge.
static int cell_size(int size, int fallback, int position, int extent) {
    if (size == 0)
        return fallback;
    // With extent 200 and position 50, -1 gives 150, right up to the edge, and -31 gives 120,
    // leaving 30 free.
    if (size < 0)
        return std::max(0, extent - position + size + 1);
    return size;
}

UiRect ui_layout_next(UiContext* ctx) {
    if (ctx->layout_stack.empty())
        return {0, 0, 0, 0};
    UiLayout& layout = current_layout(ctx);
    UiRect r;
    if (layout.next_set) {
        // A preset rectangle is relative to the body too, serves one call and uses up no cell of
        // the row.
        layout.next_set = false;
        r = layout.next;
    } else {
        if (layout.item >= (int)layout.widths.size()) {
            // The copy is needed because ui_layout_row assigns to layout.widths, and a vector must
            // not be assigned from its own elements.
            std::vector<int> widths = layout.widths;  // the row repeats
            ui_layout_row(ctx, (int)widths.size(), widths.data(), layout.row_height);
        }
        int width = layout.widths.empty() ? 0 : layout.widths[layout.item];
        r.x = layout.pos_x;
        r.y = layout.pos_y;
        r.w = cell_size(width, ctx->style.size_w + 2 * ctx->style.padding, r.x, layout.body.w);
        r.h = cell_size(layout.row_height, ui_default_height(ctx), r.y, layout.body.h);
        layout.item++;
    }
    layout.pos_x += r.w + ctx->style.spacing;
    layout.next_row = std::max(layout.next_row, r.y + r.h + ctx->style.spacing);
    r.x += layout.body.x;
    r.y += layout.body.y;
    layout.max_x = std::max(layout.max_x, r.x + r.w);
    layout.max_y = std::max(layout.max_y, r.y + r.h);
    ctx->last_rect = r;
    return r;
}

void ui_layout_begin_column(UiContext* ctx) {
    UiRect cell = ui_layout_next(ctx);
    ui_push_layout(ctx, cell, 0, 0);
}

void ui_layout_end_column(UiContext* ctx) {
    if (ctx->layout_stack.size() < 2)
        return;
    UiLayout column = ctx->layout_stack.back();
    ctx->layout_stack.pop_back();
    UiLayout& parent = current_layout(ctx);
    // The body differences convert column positions to the parent's. A column at y 150 in a parent
    // at y 100, with next_row 60, moves the parent's next row to at least 110, so a column may
    // outgrow its cell.
    parent.pos_x = std::max(parent.pos_x, column.pos_x + column.body.x - parent.body.x);
    parent.next_row = std::max(parent.next_row, column.next_row + column.body.y - parent.body.y);
    parent.max_x = std::max(parent.max_x, column.max_x);
    parent.max_y = std::max(parent.max_y, column.max_y);
}
