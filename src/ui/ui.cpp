// Toolkit core: context, input, ids, drawing commands, windows, panels and popups.
#include "ui/ui.h"

#include <algorithm>
#include <cstring>

#include "log.h"
#include "ui/ui_internal.h"

// Popups and windows that hold focus are kept in front of ordinary windows.
constexpr int UI_FRONT_OPTIONS = UI_OPT_POPUP | UI_OPT_HOLD_FOCUS;
// Start value for ids made outside any id scope; inside one, the enclosing id takes its place.
constexpr UiId UI_HASH_START = 2166136261u;

// Copied into each context by ui_init. The colours are looked up by UI_COLOR_* number, so their
// order has to match those constants. The panel background has alpha 0, which ui_draw_rect skips,
// leaving just the border of a panel's frame.
static const UiStyle UI_DEFAULT_STYLE = {
    68,
    10,
    5,
    4,
    24,
    12,
    8,
    {
        {230, 230, 230, 255},  // text
        {25, 25, 25, 255},     // border
        {50, 50, 50, 255},     // window background
        {25, 25, 25, 255},     // title background
        {240, 240, 240, 255},  // title text
        {0, 0, 0, 0},          // panel background
        {75, 75, 75, 255},     // button
        {95, 95, 95, 255},     // button hover
        {115, 115, 115, 255},  // button focus
        {30, 30, 30, 255},     // base
        {35, 35, 35, 255},     // base hover
        {40, 40, 40, 255},     // base focus
        {43, 43, 43, 255},     // scroll base
        {30, 30, 30, 255},     // scroll thumb
    },
};

// ---- rectangles, ids, input ------------------------------------------------------------

UiRect ui_rect_intersect(UiRect a, UiRect b) {
    int x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    int x2 = std::min(a.x + a.w, b.x + b.w), y2 = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that do not meet give a width or height of 0, never a negative one: x spans 0..10
    // and 20..25 give x 20, width 0. push_command relies on this to detect hidden commands.
    return {x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
}

static bool rect_equal(UiRect a, UiRect b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Clears everything, the text measuring callbacks included, so those have to be set after this
// call.
void ui_init(UiContext* ctx) {
    *ctx = UiContext{};
    ctx->style = UI_DEFAULT_STYLE;
}

// FNV-1a over the bytes, continued from the innermost id on the stack. The same name therefore
// gives different ids in different windows or panels, and the same id in every frame as long as
// the scopes around it are the same.
UiId ui_get_id(UiContext* ctx, const void* data, int size) {
    UiId h = ctx->id_stack.empty() ? UI_HASH_START : ctx->id_stack.back();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int i = 0; i < size; i++)
        h = (h ^ bytes[i]) * 16777619u;
    ctx->last_id = h;
    return h;
}

void ui_push_id(UiContext* ctx, const void* data, int size) {
    ctx->id_stack.push_back(ui_get_id(ctx, data, size));
}

void ui_pop_id(UiContext* ctx) {
    if (!ctx->id_stack.empty())
        ctx->id_stack.pop_back();
}

void ui_input_mouse_move(UiContext* ctx, int x, int y) {
    ctx->mouse_x = x;
    ctx->mouse_y = y;
}

void ui_input_mouse_down(UiContext* ctx, int x, int y, int button) {
    ui_input_mouse_move(ctx, x, y);
    ctx->mouse_down |= button;
    // Kept until ui_end even if the button is released first, so a click that starts and ends
    // between two frames is still seen.
    ctx->mouse_pressed |= button;
}

void ui_input_mouse_up(UiContext* ctx, int x, int y, int button) {
    ui_input_mouse_move(ctx, x, y);
    ctx->mouse_down &= ~button;
}

void ui_input_scroll(UiContext* ctx, int x, int y) {
    // Adds up all scrolling since the last frame; ui_end hands the sum to one container and clears
    // it.
    ctx->scroll_x += x;
    ctx->scroll_y += y;
}

void ui_input_key_down(UiContext* ctx, int key) {
    ctx->key_down |= key;
    ctx->key_pressed |= key;  // also on repeats, so a held backspace keeps deleting
}

void ui_input_key_up(UiContext* ctx, int key) {
    ctx->key_down &= ~key;
}

void ui_input_text(UiContext* ctx, const char* text) {
    ctx->input_text += text;
}

// ---- frame -----------------------------------------------------------------------------

static bool root_above(const UiContainer* a, const UiContainer* b) {
    // Front options outrank zindex: a popup with zindex 3 lies above an ordinary window with
    // zindex 9. Used both for finding the window under the mouse and for the drawing order, so the
    // two agree.
    bool a_front = a->options & UI_FRONT_OPTIONS, b_front = b->options & UI_FRONT_OPTIONS;
    if (a_front != b_front)
        return a_front;
    return a->zindex > b->zindex;
}

// The front-most window of the last frame under the mouse; a press brings it to the front.
static void find_hover_root(UiContext* ctx) {
    ctx->hover_root = nullptr;
    for (auto& [id, c] : ctx->containers) {
        // ui_begin has already advanced the frame number, so frame - 1 is the frame last shown.
        // This frame's windows are not declared yet, so the test has to use last frame's
        // rectangles.
        if (c.last_frame != ctx->frame - 1 || !c.open ||
            !ui_rect_contains(c.rect, ctx->mouse_x, ctx->mouse_y))
            continue;
        if (!ctx->hover_root || root_above(&c, ctx->hover_root))
            ctx->hover_root = &c;
    }
    if (ctx->mouse_pressed && ctx->hover_root && ctx->hover_root->zindex < ctx->last_zindex)
        ui_bring_to_front(ctx, ctx->hover_root);
}

// Input has to be fed in before this call: the mouse movement and the hovered window are settled
// here for the whole frame. last_mouse_x and last_mouse_y were stored by the previous ui_end.
void ui_begin(UiContext* ctx) {
    ctx->frame++;
    ctx->commands.clear();
    ctx->roots.clear();
    ctx->scroll_target = nullptr;
    ctx->mouse_delta_x = ctx->mouse_x - ctx->last_mouse_x;
    ctx->mouse_delta_y = ctx->mouse_y - ctx->last_mouse_y;
    find_hover_root(ctx);
}

void ui_end(UiContext* ctx) {
    // A begin without its end would leave stale entries that the next frame would build on, so
    // every stack is emptied.
    if (!ctx->root_stack.empty() || !ctx->layout_stack.empty() || !ctx->id_stack.empty()) {
        LOG_ERROR("ui: frame ended inside a window, layout or id scope");
        ctx->root_stack.clear();
        ctx->container_stack.clear();
        ctx->layout_stack.clear();
        ctx->clip_stack.clear();
        ctx->id_stack.clear();
    }
    // The wheel acts after all containers are declared, as the last one to claim it wins: a
    // scrollable panel takes it from the window around it. The new offset is limited to the valid
    // range by scrollbar in the next frame.
    if (ctx->scroll_target) {
        ctx->scroll_target->scroll_x += ctx->scroll_x;
        ctx->scroll_target->scroll_y += ctx->scroll_y;
    }
    // Focus lasts only while something marks it as seen in each frame, so a control that is no
    // longer declared cannot keep it.
    if (!ctx->focus_seen)
        ctx->focus = 0;
    ctx->focus_seen = false;
    ctx->mouse_pressed = 0;
    ctx->key_pressed = 0;
    ctx->scroll_x = ctx->scroll_y = 0;
    ctx->input_text.clear();
    ctx->last_mouse_x = ctx->mouse_x;
    ctx->last_mouse_y = ctx->mouse_y;

    // Sorted back to front, since later commands are drawn over earlier ones; the comparison is
    // root_above with its arguments swapped. Stable, so equal windows keep the order in which they
    // were declared.
    std::stable_sort(ctx->roots.begin(), ctx->roots.end(),
                     [](const UiContainer* a, const UiContainer* b) { return root_above(b, a); });
    for (UiContainer* root : ctx->roots) {
        for (UiCommand& command : root->commands)
            ctx->commands.push_back(std::move(command));
        // Moving the commands out leaves emptied elements behind, so the list itself still has to
        // be cleared.
        root->commands.clear();
    }
}

// ---- drawing -----------------------------------------------------------------------------

UiRect ui_current_clip(UiContext* ctx) {
    return ctx->clip_stack.empty() ? UI_UNCLIPPED : ctx->clip_stack.back();
}

void ui_push_clip(UiContext* ctx, UiRect rect) {
    // Intersecting with the current clip means a nested clip can only shrink the visible area. A
    // window escapes its parent's clip by pushing UI_UNCLIPPED directly.
    ctx->clip_stack.push_back(ui_rect_intersect(rect, ui_current_clip(ctx)));
}

void ui_pop_clip(UiContext* ctx) {
    if (!ctx->clip_stack.empty())
        ctx->clip_stack.pop_back();
}

int ui_text_width(UiContext* ctx, const char* text) {
    return ctx->text_width ? ctx->text_width(text, ctx->text_user) : 0;
}

int ui_text_height(UiContext* ctx) {
    return ctx->text_height ? ctx->text_height(ctx->text_user) : 0;
}

// Adds a command to the window being declared, preceded by a clip command when the clip it
// needs differs from the last one written into that window's list (each list starts with one). Returns false
// (nothing added) when it is clipped away.
static bool push_command(UiContext* ctx, UiCommand&& command) {
    if (ctx->root_stack.empty())
        return false;
    UiRect clip = ui_current_clip(ctx);
    UiRect visible = ui_rect_intersect(command.rect, clip);
    if (visible.w == 0 || visible.h == 0)
        return false;
    // A fully visible command needs no clipping, so it asks for UI_UNCLIPPED. Neighbouring
    // commands then share one clip setting, and a new clip command appears only around those cut
    // by an edge.
    UiRect wanted = rect_equal(visible, command.rect) ? UI_UNCLIPPED : clip;
    UiContainer* root = ctx->root_stack.back();
    if (root->commands.empty() || !rect_equal(root->emitted_clip, wanted)) {
        root->commands.push_back({UI_COMMAND_CLIP, wanted, {}, 0, {}});
        root->emitted_clip = wanted;
    }
    root->commands.push_back(std::move(command));
    return true;
}

void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color) {
    if (rect.w > 0 && rect.h > 0 && color.a > 0)
        push_command(ctx, {UI_COMMAND_RECT, rect, color, 0, {}});
}

// The horizontal edges stop one pixel short at both ends because the vertical ones cover the
// corners; a translucent colour would otherwise be blended twice there. For a width of 10 the top
// edge is 8 wide.
void ui_draw_box(UiContext* ctx, UiRect r, UiColor color) {
    ui_draw_rect(ctx, {r.x + 1, r.y, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x + 1, r.y + r.h - 1, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x, r.y, 1, r.h}, color);
    ui_draw_rect(ctx, {r.x + r.w - 1, r.y, 1, r.h}, color);
}

void ui_draw_text(UiContext* ctx, const char* text, int x, int y, UiColor color) {
    if (!*text)
        return;
    // The measured size decides visibility: without a text_width callback the width is 0 and
    // push_command drops the text.
    UiRect rect = {x, y, ui_text_width(ctx, text), ui_text_height(ctx)};
    push_command(ctx, {UI_COMMAND_TEXT, rect, color, 0, text});
}

void ui_draw_icon(UiContext* ctx, int icon, UiRect rect, UiColor color) {
    if (rect.w > 0 && rect.h > 0)
        push_command(ctx, {UI_COMMAND_ICON, rect, color, icon, {}});
}

void ui_draw_frame(UiContext* ctx, UiRect rect, int color_id) {
    ui_draw_rect(ctx, rect, ctx->style.colors[color_id]);
    bool bordered = color_id != UI_COLOR_SCROLL_BASE && color_id != UI_COLOR_SCROLL_THUMB &&
                    color_id != UI_COLOR_TITLE_BG;
    // The border lies one pixel outside the rectangle, so it takes no room from the content but is
    // cut off when the clip ends at the rectangle.
    if (bordered && ctx->style.colors[UI_COLOR_BORDER].a > 0)
        ui_draw_box(ctx, ui_rect_expand(rect, 1), ctx->style.colors[UI_COLOR_BORDER]);
}

// ---- containers ------------------------------------------------------------------------

static UiContainer* container_by_id(UiContext* ctx, UiId id, int options, bool* created) {
    // Containers stay in the map between frames, which is how position, scroll offset and open
    // state survive. The options decide the open state only on creation. The returned address is
    // held in stacks and lists while more containers are added, so the map type has to keep
    // element addresses stable.
    auto [it, inserted] = ctx->containers.try_emplace(id);
    if (inserted)
        it->second.open = !(options & UI_OPT_CLOSED);
    if (created)
        *created = inserted;
    return &it->second;
}

UiContainer* ui_get_container(UiContext* ctx, const char* name) {
    // The name is hashed in the current id scope, so this finds a window only from the scope in
    // which it is begun. An unknown name creates an open entry, and ui_begin_window then no longer
    // applies its own starting rectangle to it.
    return container_by_id(ctx, ui_get_id(ctx, name, (int)strlen(name)), 0, nullptr);
}

UiContainer* ui_get_current_container(UiContext* ctx) {
    return ctx->container_stack.empty() ? nullptr : ctx->container_stack.back();
}

void ui_bring_to_front(UiContext* ctx, UiContainer* container) {
    container->zindex = ++ctx->last_zindex;
}

bool ui_mouse_over(UiContext* ctx, UiRect rect) {
    // Besides the rectangle, the point has to be inside the current clip and the window being
    // declared has to be the hovered one, so covered or scrolled-out parts do not react.
    return ui_rect_contains(rect, ctx->mouse_x, ctx->mouse_y) &&
           ui_rect_contains(ui_current_clip(ctx), ctx->mouse_x, ctx->mouse_y) && !ctx->root_stack.empty() &&
           ctx->root_stack.back() == ctx->hover_root;
}

// Scrollbar of one axis (0 horizontal, 1 vertical) along `body`; adjusts the scroll offset.
static void scrollbar(UiContext* ctx, UiContainer* c, UiRect body, int axis, int content) {
    int* scroll = axis ? &c->scroll_y : &c->scroll_x;
    int view = axis ? body.h : body.w;
    int max_scroll = content - view;
    // Leaving here when all content fits resets the offset, keeps the divisors below positive and
    // leaves the wheel to an outer container.
    if (max_scroll <= 0 || view <= 0) {
        *scroll = 0;
        return;
    }
    int size = ctx->style.scrollbar_size;
    UiRect base =
        axis ? UiRect{body.x + body.w, body.y, size, body.h} : UiRect{body.x, body.y + body.h, body.w, size};
    UiId id = ui_get_id(ctx, axis ? "!scrollbary" : "!scrollbarx", 11);
    ui_update_control(ctx, id, base, 0);
    // The drag is scaled from track to content: with a view of 100 and content of 400, moving 10
    // pixels scrolls by 40.
    if (ui_dragging(ctx, id))
        *scroll += (axis ? ctx->mouse_delta_y : ctx->mouse_delta_x) * content / view;
    *scroll = std::clamp(*scroll, 0, max_scroll);

    ui_draw_frame(ctx, base, UI_COLOR_SCROLL_BASE);
    UiRect thumb = base;
    // The thumb takes the share of the track that is visible, but at least thumb_size. A view of
    // 100 over content of 400 gives 25; at scroll 150 of 300 it starts 150 * 75 / 300 = 37 pixels
    // along a track of 100.
    int length = std::max(ctx->style.thumb_size, view * view / content);
    if (axis) {
        thumb.h = length;
        thumb.y += *scroll * (base.h - length) / max_scroll;
    } else {
        thumb.w = length;
        thumb.x += *scroll * (base.w - length) / max_scroll;
    }
    ui_draw_frame(ctx, thumb, UI_COLOR_SCROLL_THUMB);
    if (ui_mouse_over(ctx, body))
        ctx->scroll_target = c;
}

// Sets up the body of a window or panel: scrollbars, then a layout level inside the padding.
static void push_container_body(UiContext* ctx, UiContainer* c, UiRect body, int options) {
    if (!(options & UI_OPT_NO_SCROLL)) {
        int pad2 = ctx->style.padding * 2;
        // The size measured last frame, as this frame's content is not laid out yet; a scrollbar
        // thus appears one frame after the content outgrows the body.
        int content_w = c->content_w + pad2, content_h = c->content_h + pad2;
        // Clips to the full body before it shrinks, because the bars are drawn in the strips that
        // the shrinking frees.
        ui_push_clip(ctx, body);
        // The height is tested first, and the width then against the narrowed body, so a vertical
        // bar can make a horizontal one necessary. With a 12 pixel bar, a body 100 wide shrinks to
        // 88, and content 95 wide no longer fits.
        if (content_h > body.h)
            body.w -= ctx->style.scrollbar_size;
        if (content_w > body.w)
            body.h -= ctx->style.scrollbar_size;
        scrollbar(ctx, c, body, 1, content_h);
        scrollbar(ctx, c, body, 0, content_w);
        ui_pop_clip(ctx);
    } else {
        c->scroll_x = c->scroll_y = 0;
    }
    c->body = body;
    ui_push_layout(ctx, ui_rect_expand(body, -ctx->style.padding), c->scroll_x, c->scroll_y);
}

// Ends a container body: records the size of its content for next frame's scrolling.
static void pop_container(UiContext* ctx) {
    UiContainer* c = ctx->container_stack.back();
    // The top layout has to be the container's own, so columns must be ended before this. Body and
    // maxima are shifted by the same scroll offset, so the difference does not depend on it.
    const UiLayout& layout = ctx->layout_stack.back();
    c->content_w = layout.max_x - layout.body.x;
    c->content_h = layout.max_y - layout.body.y;
    ctx->layout_stack.pop_back();
    ctx->container_stack.pop_back();
    ui_pop_id(ctx);
}

// ---- windows ---------------------------------------------------------------------------

static void window_title_bar(UiContext* ctx, UiContainer* c, const char* title, int options, UiRect* body) {
    UiRect bar = {c->rect.x, c->rect.y, c->rect.w, ctx->style.title_height};
    ui_draw_frame(ctx, bar, UI_COLOR_TITLE_BG);
    UiId id = ui_get_id(ctx, "!title", 6);
    ui_update_control(ctx, id, bar, options);
    ui_draw_control_text(ctx, title, bar, UI_COLOR_TITLE_TEXT, options);
    // The frame is already drawn and the body already copied from the old rectangle, so a drag
    // shows fully in the next frame.
    if (ui_dragging(ctx, id)) {
        c->rect.x += ctx->mouse_delta_x;
        c->rect.y += ctx->mouse_delta_y;
    }
    // Done before the early return below: the title takes its height from the body whether or not
    // there is a close button.
    body->y += bar.h;
    body->h -= bar.h;
    if (options & UI_OPT_NO_CLOSE)
        return;
    // A square at the right end of the bar: on a bar 200 wide and 24 high it starts at 176.
    UiRect button = {bar.x + bar.w - bar.h, bar.y, bar.h, bar.h};
    UiId close = ui_get_id(ctx, "!close", 6);
    ui_update_control(ctx, close, button, options);
    ui_draw_icon(ctx, UI_ICON_CLOSE, button, ctx->style.colors[UI_COLOR_TITLE_TEXT]);
    // Only marks the window closed; it is still declared to the end in this frame, and the next
    // ui_begin_window returns false.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == close)
        c->open = false;
}

static void window_resize_handle(UiContext* ctx, UiContainer* c, int options) {
    int size = ctx->style.title_height;
    UiRect handle = {c->rect.x + c->rect.w - size, c->rect.y + c->rect.h - size, size, size};
    UiId id = ui_get_id(ctx, "!resize", 7);
    ui_update_control(ctx, id, handle, options);
    if (ui_dragging(ctx, id)) {
        // The lower limits keep the window large enough to be grabbed and enlarged again.
        c->rect.w = std::max(96, c->rect.w + ctx->mouse_delta_x);
        c->rect.h = std::max(64, c->rect.h + ctx->mouse_delta_y);
    }
}

// Moves `r` left and up until it lies inside `limit` (when there is one and it fits).
static void keep_inside(UiRect* r, UiRect limit) {
    if (limit.w <= 0 || limit.h <= 0)
        return;
    // With a limit from 0 to 100 and a width of 30, x = 90 becomes 70. The outer max wins when the
    // rectangle is too large, so its top-left corner stays at the limit's.
    r->x = std::max(limit.x, std::min(r->x, limit.x + limit.w - r->w));
    r->y = std::max(limit.y, std::min(r->y, limit.y + limit.h - r->h));
}

// Returns false for a closed window before anything is pushed, so ui_end_window may be called only
// after true. The given rectangle counts only when the container is created here; later the user's
// moves and resizes are kept.
bool ui_begin_window(UiContext* ctx, const char* title, UiRect rect, int options) {
    UiId id = ui_get_id(ctx, title, (int)strlen(title));
    bool created;
    UiContainer* c = container_by_id(ctx, id, options, &created);
    if (created)
        c->rect = rect;
    if (!c->open)
        return false;
    // Has to come before last_frame is updated below, as the gap between the two frame numbers
    // shows that the window was absent.
    if (created || c->last_frame < ctx->frame - 1)
        ui_bring_to_front(ctx, c);  // a window that (re)appears comes up in front
    ctx->id_stack.push_back(id);
    c->options = options;
    c->last_frame = ctx->frame;
    c->commands.clear();
    ctx->root_stack.push_back(c);
    ctx->roots.push_back(c);
    ctx->container_stack.push_back(c);
    ctx->clip_stack.push_back(UI_UNCLIPPED);  // a window is not clipped by its parent's body

    if (options & UI_OPT_AUTO_SIZE) {  // fitted to last frame's content (no scrollbars)
        c->rect.w = c->content_w + 2 * ctx->style.padding;
        c->rect.h = c->content_h + 2 * ctx->style.padding;
        if (!(options & UI_OPT_NO_TITLE))
            c->rect.h += ctx->style.title_height;
        keep_inside(&c->rect, c->limit);
    }
    UiRect body = c->rect;
    if (!(options & UI_OPT_NO_FRAME))
        ui_draw_frame(ctx, c->rect, UI_COLOR_WINDOW_BG);
    if (!(options & UI_OPT_NO_TITLE))
        window_title_bar(ctx, c, title, options, &body);
    push_container_body(ctx, c, body, options);
    // Comes before the body clip is pushed, so the handle can reach into the window's corner
    // outside the body.
    if (!(options & UI_OPT_NO_RESIZE))
        window_resize_handle(ctx, c, options);
    // The press that opens a popup does not close it at once, because ui_open_popup makes it the
    // hovered window.
    if ((options & UI_OPT_POPUP) && ctx->mouse_pressed && ctx->hover_root != c)
        c->open = false;
    ui_push_clip(ctx, c->body);
    return true;
}

void ui_end_window(UiContext* ctx) {
    // Both clip levels pushed by ui_begin_window are removed, the body first, so the enclosing
    // window's clip applies again.
    ui_pop_clip(ctx);  // body
    ui_pop_clip(ctx);  // the window's own unclipped level
    ctx->root_stack.pop_back();
    pop_container(ctx);
}

void ui_open_popup(UiContext* ctx, const char* name) {
    UiContainer* c = ui_get_container(ctx, name);
    ctx->hover_root = c;
    // Only the position matters: UI_OPT_AUTO_SIZE replaces the 1 x 1 size in ui_begin_popup. The
    // limit is the window being declared, which keep_inside uses to hold the popup within it.
    c->rect = {ctx->mouse_x, ctx->mouse_y, 1, 1};
    c->limit = ctx->root_stack.empty() ? UiRect{} : ctx->root_stack.back()->rect;
    c->open = true;
    c->last_frame = ctx->frame;  // not "reappearing": keep the z order given here
    ui_bring_to_front(ctx, c);
}

bool ui_begin_popup(UiContext* ctx, const char* name) {
    // UI_OPT_CLOSED makes a popup that was never opened start closed, so this can be called every
    // frame; ui_end_popup belongs only after true.
    int options = UI_OPT_POPUP | UI_OPT_AUTO_SIZE | UI_OPT_NO_RESIZE | UI_OPT_NO_SCROLL | UI_OPT_NO_TITLE |
                  UI_OPT_CLOSED;
    return ui_begin_window(ctx, name, {0, 0, 0, 0}, options);
}

void ui_end_popup(UiContext* ctx) {
    ui_end_window(ctx);
}

// ---- panels ----------------------------------------------------------------------------

void ui_begin_panel(UiContext* ctx, const char* name, int options) {
    // The panel's own id becomes the scope for its scrollbars and content, so equal names in two
    // panels do not clash. pop_container removes it again.
    ui_push_id(ctx, name, (int)strlen(name));
    UiContainer* c = container_by_id(ctx, ctx->id_stack.back(), options, nullptr);
    // Taken from the enclosing layout, so it has to come before push_container_body adds the
    // panel's own level.
    c->rect = ui_layout_next(ctx);
    if (!(options & UI_OPT_NO_FRAME))
        ui_draw_frame(ctx, c->rect, UI_COLOR_PANEL_BG);
    // Unlike a window, a panel is not put on the root stack: its commands go into the enclosing
    // window's list and its clip is cut by the parent's.
    ctx->container_stack.push_back(c);
    push_container_body(ctx, c, c->rect, options);
    ui_push_clip(ctx, c->body);
}

void ui_end_panel(UiContext* ctx) {
    ui_pop_clip(ctx);
    pop_container(ctx);
}
