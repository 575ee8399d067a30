#include "main.h"

#include <GL/glew.h>  // before any other GL header
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <lodepng.h>

#include "aabb.h"
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "game.h"
#include "grenade.h"
#include "heap.h"
#include "hud.h"
#include "log.h"
#include "map.h"
#include "map_debris.h"
#include "map_download.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "ping.h"
#include "player.h"
#include "protocol.h"
#include "serverlist.h"
#include "sound.h"
#include "tesselator.h"
#include "text.h"
#include "texture.h"
#include "tracer.h"
#include "ui/ui.h"
#include "weapon.h"
#include "window.h"

namespace {

const char* const MAIN_OUTPUT_DIRS[] = {"logs", "cache", "screenshots"};
const float FRAME_FIXED_STEP_F = 0.016666668f;
// Ui icons from here up are country flags (this one is the unknown country).
const int FRAME_FIRST_FLAG_ICON = 63;

// The menus' ui contexts, made at start and kept for the whole run.
UiContext main_ui_contexts[3];

FILE* main_log_file = nullptr;
// Set by the screenshot key; taken after the next frame is drawn, before its buffers swap,
// because the back buffer's content after a swap is undefined.
bool screenshot_requested = false;

void open_log_file() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[64];
    strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    main_log_file = fopen(path, "a");
    log_set_file(main_log_file);
}

void log_gl_strings() {
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    LOG_INFO("Vendor: %s", vendor ? vendor : "");
    LOG_INFO("Renderer: %s", renderer ? renderer : "");
    LOG_INFO("Version: %s", version ? version : "");
}

void startup_gl_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void startup_init() {
    startup_gl_state();
    map_startup();
    gl_capabilities_check();
    font_init();
    players_reset_all();
    particle_init();
    if (!network_init())  // logged; a connect tries again
        LOG_WARN("No network at start-up: joining a server will try to start it again");
    if (!ping_init())
        LOG_WARN("No server pings or LAN discovery this run");
    kv6_init();
    texture_init();
    sound_init();
    tracer_init();
    screen_serverlist.ui = &main_ui_contexts[0];
    screen_settings.ui = &main_ui_contexts[1];
    screen_controls.ui = &main_ui_contexts[2];
    screen_switch(&screen_serverlist);
    chunk_init();
    chunk_start_workers(chunk_worker_count(win_core_count()));
    weapon_restock();
}

// The first argument: an address "-cgf://<ip>:<port>" whose first character is dropped.
void main_connect(const char* argument) {
    const char* address = argument[0] ? argument + 1 : argument;
    if (network_connect(address)) {
        LOG_INFO("Connection to %s successful", address);
        server_join_remember(address, nullptr);
        screen_switch(&screen_ingame);
        return;
    }
    LOG_ERROR("Error: Connection failed (use --help for instructions)");
    log_exit_fatal();
}

void fixed_update() {
    player_update(FRAME_FIXED_STEP_F, 1);
    grenade_update(FRAME_FIXED_STEP_F);
}

void variable_update(float step) {
    player_update(step, 0);
    camera_update(step);
    tracer_update(step);
    particle_update(step);
    map_debris_update(step);
}

void take_requested_screenshot() {
    if (!screenshot_requested)
        return;
    screenshot_requested = false;
    char path[64];
    screenshot_path(path, sizeof path, static_cast<long>(time(nullptr)));
    if (!screenshot_write(path, settings.window_width, settings.window_height)) {
        LOG_ERROR("Could not save screenshot %s", path);
        return;
    }
    // For the GUI tests: where the frame put its texts and boxes, beside the picture.
    if (atoi(serverlist_setting(SCREENSHOT_LAYOUT_KEY, "0")) != 0) {
        std::string layout = std::string(path, strlen(path) - 4) + ".layout";
        if (!screen_layout_write(layout.c_str()))
            LOG_ERROR("Could not write the layout %s", layout.c_str());
    }
    char message[96];
    snprintf(message, sizeof message, "Saved screenshot as %s", path);
    chat_push(0, PROTOCOL_COLOUR_RED, message);
}

void sleep_seconds(double seconds) {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
    nanosleep(&wait, nullptr);
}

void frame_loop() {
    FrameClock clock;
    double previous = 0;
    while (!win_should_close()) {
        double now = win_clock();
        double dt = now - previous;
        previous = win_clock();
        FrameSteps steps = frame_clock_advance(&clock, dt);
        for (int i = 0; i < steps.fixed_steps; i++)
            fixed_update();
        for (int i = 0; i < steps.variable_steps; i++)
            variable_update(steps.slice);
        frame_render();
        take_requested_screenshot();
        sound_update();
        network_update();
        server_join_update();
        hud_buttons_frame_done();  // this frame has read the presses of the last poll
        win_present();
        if (settings.vsync > 1) {
            double target = 1.0 / settings.vsync;
            double spent = win_clock() - previous;
            if (target > spent)
                sleep_seconds(target - spent);
        }
        if (dt > 0)
            fps = static_cast<int>(1.0 / dt);
    }
}

// Frame composition, one function per step.

// Clearing: a screen without the world is drawn over the plain clear colour.
void frame_clear() {
    if (map_download.downloading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], fog_color[3]);
    if (!current_screen->shows_world)
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// World pass, first: depth on, finished chunk meshes uploaded, the frame cleared.
void frame_world_begin() {
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    chunk_apply_results();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// World pass, matrices: the perspective, the camera and the light.
void frame_world_matrices() {
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(camera_field_of_view(),
                       static_cast<float>(settings.window_width) / settings.window_height, 0.1f,
                       settings.view_distance + 64);
    matrix_upload_p();
    matrix_select(&matrix_view);
    matrix_identity();
    camera_apply();
    matrix_select(&matrix_model);
    matrix_identity();
    matrix_upload();
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

// World scene, the map and the objects in it.

// One game-mode object at its wire-frame position (x, y, z), in the colours of team index `team`.
void frame_gamemode_object(KV6Model* model, const float pos[3], int team) {
    matrix_push();
    matrix_translate(pos[0], 64.0f - pos[2], pos[1]);
    kv6_light_at(static_cast<int>(pos[0]), static_cast<int>(64.0f - pos[2]), static_cast<int>(pos[1]));
    matrix_upload();
    kv6_render(model, team);
    matrix_pop();
}

// Capture the flag: each intel unless carried, each base once placed; territory control: every
// territory in its owner's colours (owners past 2 are neutral).
void frame_gamemode_objects() {
    if (gamemode.mode == GAMEMODE_CTF) {
        const CtfState& ctf = gamemode.ctf;
        for (int team = 0; team < 2; team++)
            if (!(ctf.intel_flags & (1 << team)))
                frame_gamemode_object(&model_intel, ctf.intel_pos[team], team);
        for (int team = 0; team < 2; team++)
            if (ctf.base[team][0] > 0 || ctf.base[team][1] > 0)
                frame_gamemode_object(&model_tent, ctf.base[team], team);
    } else if (gamemode.mode == GAMEMODE_TC) {
        const TcState& tc = gamemode.tc;
        for (int k = 0; k < tc.count && k < PROTOCOL_TERRITORIES; k++)
            frame_gamemode_object(&model_tent, tc.territory[k].pos,
                                  tc.territory[k].team > 2 ? 2 : tc.territory[k].team);
    }
}

void frame_world_render() {
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();
    // A software rasteriser (llvmpipe) starts rasterising what it has at a flush, on its own
    // threads: the terrain, most of the frame's pixels, is then rasterised while this thread
    // places the players and the rest, instead of after all of it when the frame is shown.
    glFlush();
    if (settings.smooth_fog) {
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, 0.015f);
        glFogfv(GL_FOG_COLOR, fog_color);
        glEnable(GL_FOG);
    }
    glShadeModel(GL_FLAT);
    kv6_light_at(-1, -1, -1);
    matrix_upload();
    particle_render();
    tracer_render();
    grenade_render();
    map_damage_draw();
    matrix_upload();
    frame_gamemode_objects();
}

// World scene, tool timing: the tool-in-use flag and, in first person, the local player's tool actions.
void frame_tool_timing() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX)
        return;
    tool_frame_actions();
}

// The player whose block target is outlined, or -1.
int frame_watched_player() {
    if (camera_mode == CAMERA_FPS)
        return local_player_id;
    if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow)
        return camera_follow_id;
    return -1;
}

// The 12 edges of the unit cube at cell (x, y, z) as GL lines.
void frame_outline_cell(int x, int y, int z) {
    static const int8_t EDGES[24][3] = {
        {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}, {0, 1, 1},
        {1, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1},
        {0, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, {0, 1, 1},
    };
    int16_t vertices[24 * 3];
    for (int v = 0; v < 24; v++) {
        vertices[v * 3] = static_cast<int16_t>(x + EDGES[v][0]);
        vertices[v * 3 + 1] = static_cast<int16_t>(y + EDGES[v][1]);
        vertices[v * 3 + 2] = static_cast<int16_t>(z + EDGES[v][2]);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_SHORT, 0, vertices);
    glDrawArrays(GL_LINES, 0, 24);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// World scene, block outline: the cell a held block would go to.
void frame_block_outline() {
    int watched = frame_watched_player();
    if (watched < 0 || watched >= PLAYERS_MAX)
        return;
    const Player& p = players[watched];
    if (p.held_item != TOOL_BLOCK || (p.input_keys & INPUT_SPRINT))
        return;
    TerrainPick* target =
        watched == local_player_id
            ? camera_terrain_pick(TERRAIN_PICK_BUILD)
            : terrain_pick(TERRAIN_PICK_BUILD, camera_x, camera_y, camera_z, p.orientation_smooth[0],
                           p.orientation_smooth[1], p.orientation_smooth[2]);
    if (!target || target->y <= 1)
        return;
    float dx = target->x - camera_x, dy = target->y - camera_y, dz = target->z - camera_z;
    if (dx * dx + dy * dy + dz * dz >= 25)
        return;
    bool local = watched == local_player_id;
    int limit = local ? local_player_blocks : 50;
    int cells[MAP_LINE_MAX][3] = {{target->x, target->y, target->z}};
    int count = 1;
    // While the local player drags a block line, the whole line (in the wire frame for the walk).
    if (local && block_line_active && (p.input_buttons & WEAPON_INPUT_SECONDARY)) {
        int32_t start[3], end[3];
        const int target_cell[3] = {target->x, target->y, target->z};
        protocol_cell_to_wire(block_line_start, start);
        protocol_cell_to_wire(target_cell, end);
        count = map_block_line(start[0], start[1], start[2], end[0], end[1], end[2], cells);
        for (int i = 0; i < count; i++) {
            const int32_t wire[3] = {cells[i][0], cells[i][1], cells[i][2]};
            protocol_cell_from_wire(wire, cells[i]);
        }
    }
    matrix_upload();
    glLineWidth(1.0f);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    for (int i = count; i >= 1; i--) {
        if (i > limit)
            glColor3f(1, 0, 0);
        else
            glColor3f(1, 1, 1);
        frame_outline_cell(cells[i - 1][0], cells[i - 1][1], cells[i - 1][2]);
    }
    glColor3f(1, 1, 1);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// World scene: everything of the world, unless the map is still downloading.
void frame_world_scene() {
    fog_begin();
    frame_world_render();
    frame_tool_timing();
    frame_block_outline();
    player_render_local(current_screen->shows_own_model);
    matrix_upload();
    players_render_all();
    matrix_upload();
    map_debris_draw();
    matrix_upload();
    // Seen from inside a block the world is plain clear colour.
    if (!map_is_empty(static_cast<int>(floorf(camera_x)), static_cast<int>(floorf(camera_y)),
                      static_cast<int>(floorf(camera_z))))
        glClear(GL_COLOR_BUFFER_BIT);
    fog_end();
    if (settings.smooth_fog)
        glDisable(GL_FOG);
}

// World pass: the 3D part of the frame.
void frame_world() {
    frame_world_begin();
    frame_world_matrices();
    frustum_extract();
    if (!map_download.downloading)
        frame_world_scene();
}

// 2D pass: it works in window pixels, y up.
void frame_begin_2d() {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_ortho(0, static_cast<float>(settings.window_width), 0, static_cast<float>(settings.window_height),
                 -1, 1);
    matrix_begin_overlay();
}

void frame_ui_icon(const HudScreen* screen, const UiCommand& command) {
    const UiRect& r = command.rect;
    float height = static_cast<float>(settings.window_height);
    float side = static_cast<float>(r.w < r.h ? r.w : r.h);
    glColor4ub(255, 255, 255, 255);
    if (command.icon >= FRAME_FIRST_FLAG_ICON) {
        float u, v;
        texture_flag_offset(command.icon - FRAME_FIRST_FLAG_ICON - 1, &u, &v);
        texture_draw_sub(&texture_ui_flags, r.x, height - r.y - 0.167f * side, side, 0.667f * side, u, v,
                         FLAG_CELL_U, FLAG_CELL_V);
        return;
    }
    int fit_smaller = 0;
    Texture* image = screen->image_for_icon ? screen->image_for_icon(command.icon, &fit_smaller) : nullptr;
    if (!image)
        return;
    if (fit_smaller)
        texture_draw(image, r.x, height - r.y, side, side);
    else
        texture_draw(image, r.x, height - r.y, r.w, r.h);
}

// The ui's command list, in window pixels with y flipped.
void frame_ui_commands(const HudScreen* screen) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    int height = settings.window_height;
    for (const UiCommand& command : screen->ui->commands) {
        const UiRect& r = command.rect;
        const UiColor& c = command.color;
        switch (command.type) {
            case UI_COMMAND_CLIP:
                glScissor(r.x, height - (r.y + r.h), r.w, r.h);
                break;
            case UI_COMMAND_RECT:
                glColor4ub(c.r, c.g, c.b, c.a);
                texture_draw_empty(r.x, height - r.y, r.w, r.h);
                break;
            case UI_COMMAND_TEXT:
                glColor4ub(c.r, c.g, c.b, c.a);
                font_render(r.x, height - r.y, screen_text_size(), command.text.c_str());
                break;
            case UI_COMMAND_ICON:
                frame_ui_icon(screen, command);
                break;
        }
    }
    glColor4ub(255, 255, 255, 255);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}

// Overlay: the screen's own drawing, through its ui context when it has one.
void frame_overlay() {
    HudScreen* screen = current_screen;
    if (!screen->draw_overlay)
        return;
    float scale_x = settings.window_width / 800.0f;
    float scale_y = settings.window_height / 600.0f;
    if (!screen->ui) {
        screen->draw_overlay(nullptr, scale_x, scale_y);
        return;
    }
    UiContext* ui = screen->ui;
    UiStyleSizes sizes = frame_ui_style_sizes(scale_y);
    ui->style.padding = sizes.padding;
    ui->style.spacing = sizes.spacing;
    ui->style.title_height = sizes.title_height;
    ui->style.scrollbar_size = sizes.scrollbar_size;
    ui->style.thumb_size = sizes.thumb_size;
    ui_begin(ui);
    screen->draw_overlay(ui, scale_x, scale_y);
    ui_end(ui);
    frame_ui_commands(screen);
}

// The ui key of a hidden binding (return, backspace, shift), or 0.
int ui_key_of(int action_id) {
    switch (action_id) {
        case ACTION_UI_RETURN:
            return UI_KEY_RETURN;
        case ACTION_UI_BACKSPACE:
            return UI_KEY_BACKSPACE;
        case ACTION_UI_SHIFT:
            return UI_KEY_SHIFT;
        default:
            return 0;
    }
}

int ui_button_of(int button) {
    return button == WIN_BUTTON_RIGHT    ? UI_MOUSE_RIGHT
           : button == WIN_BUTTON_MIDDLE ? UI_MOUSE_MIDDLE
                                         : UI_MOUSE_LEFT;
}

}  // namespace

FrameSteps frame_clock_advance(FrameClock* clock, double dt) {
    FrameSteps steps{0, 0, 0.0f};
    clock->fixed_accumulator += dt;
    clock->variable_accumulator += dt;
    while (clock->fixed_accumulator >= FRAME_FIXED_STEP) {
        clock->fixed_accumulator -= FRAME_FIXED_STEP;
        steps.fixed_steps++;
    }
    double slice = dt < FRAME_FIXED_STEP ? dt : FRAME_FIXED_STEP;
    // A slice of no time would never use up the accumulator.
    if (slice > 0) {
        while (clock->variable_accumulator >= slice) {
            clock->variable_accumulator -= slice;
            steps.variable_steps++;
        }
    }
    steps.slice = static_cast<float>(slice);
    return steps;
}

int frame_swap_interval(int vsync) {
    return vsync <= 1 ? vsync : 0;
}

UiStyleSizes frame_ui_style_sizes(float s) {
    return UiStyleSizes{
        static_cast<int>(10 * s - 5), static_cast<int>(8 * s - 4), static_cast<int>(48 * s - 24),
        static_cast<int>(12 * s),     static_cast<int>(8 * s),
    };
}

void frame_render() {
    frame_clear();
    if (current_screen->shows_world)
        frame_world();
    if (current_screen->draw_world_overlay)
        current_screen->draw_world_overlay();
    frame_begin_2d();
    frame_overlay();
    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
}

void screenshot_prepare(unsigned char* rgba, int width, int height) {
    size_t row = static_cast<size_t>(width) * 4;
    for (size_t i = 3; i < row * height; i += 4)
        rgba[i] = 255;
    unsigned char* swap = static_cast<unsigned char*>(malloc(row));
    CHECK_ALLOCATION(swap);
    for (int y = 0; y < height / 2; y++) {
        unsigned char* top = rgba + row * y;
        unsigned char* bottom = rgba + row * (height - 1 - y);
        memcpy(swap, top, row);
        memcpy(top, bottom, row);
        memcpy(bottom, swap, row);
    }
    free(swap);
}

void screenshot_path(char* path, size_t size, long seconds) {
    snprintf(path, size, "screenshots/%ld.png", seconds);
    // A second screenshot within the same second would overwrite the first.
    for (int n = 2; file_exists(path) && n <= SCREENSHOT_SAME_SECOND_MAX; n++)
        snprintf(path, size, "screenshots/%ld-%d.png", seconds, n);
}

int screenshot_write(const char* path, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(static_cast<size_t>(width) * height * 4));
    CHECK_ALLOCATION(pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    screenshot_prepare(pixels, width, height);
    unsigned error = lodepng_encode32_file(path, pixels, width, height);
    free(pixels);
    return error == 0 ? 1 : 0;
}

void shutdown_hook() {
    ping_deinit();
    if (settings.show_news)
        file_url(serverlist_setting(SERVERLIST_NEWS_PAGE_URL_KEY, SERVERLIST_NEWS_PAGE_URL_DEFAULT));
    if (network_connected)
        network_disconnect();
    win_shutdown();
}

void handle_resize(int width, int height) {
    if (width <= 0 || height <= 0)
        return;    // an iconified window: keep laying out for the size it comes back at
    font_reset();  // sizes derived from the window height bake afresh
    glViewport(0, 0, width, height);
    settings.window_width = width;
    settings.window_height = height;
    win_set_swap_interval(frame_swap_interval(settings.vsync));
}

void keys(GLFWwindow*, int action_id, int, int action, int control) {
    UiContext* ui = current_screen->ui;
    if (int ui_key = ui ? ui_key_of(action_id) : 0) {
        if (action == WIN_RELEASE)
            ui_input_key_up(ui, ui_key);
        else if (action == WIN_PRESS || action == WIN_REPEAT)
            ui_input_key_down(ui, ui_key);
    }
    if (ui && action_id == ACTION_PASTE && action == WIN_PRESS && control) {
        if (const char* text = win_clipboard_text())
            ui_input_text(ui, text_ascii_from_utf8(text).c_str());
    }
    KeyBinding* binding = config_binding(action_id);
    if (action == WIN_PRESS) {
        if (binding && !binding->toggles)
            win_key_press(action_id);
        else if (binding && chat_input_mode == CHAT_INPUT_NONE)  // typing a chat line keeps toggles
            win_key_set(action_id, !win_key_state(action_id));
        if (action_id == ACTION_FULLSCREEN) {
            if (settings.fullscreen)
                win_set_windowed(800, 600);
            else
                win_set_fullscreen();
            settings.fullscreen = !settings.fullscreen;
        }
        if (action_id == ACTION_SCREENSHOT)
            screenshot_requested = true;
    } else if (action == WIN_RELEASE) {
        if (binding && !binding->toggles)
            win_key_release(action_id);
    }
}

void handle_mouse_button(int button, int action, int control) {
    double x, y;
    win_cursor_position(&x, &y);
    if (current_screen->on_mouse_button)
        current_screen->on_mouse_button(x, y, button, action, control);
    if (UiContext* ui = current_screen->ui) {
        if (action == WIN_PRESS)
            ui_input_mouse_down(ui, static_cast<int>(x), static_cast<int>(y), ui_button_of(button));
        else if (action == WIN_RELEASE)
            ui_input_mouse_up(ui, static_cast<int>(x), static_cast<int>(y), ui_button_of(button));
    }
}

void handle_cursor_pos(double x, double y) {
    if (current_screen->on_cursor_move)
        current_screen->on_cursor_move(x, y);
    if (UiContext* ui = current_screen->ui)
        ui_input_mouse_move(ui, static_cast<int>(x), static_cast<int>(y));
}

void handle_scroll(double dx, double dy) {
    if (current_screen->on_scroll)
        current_screen->on_scroll(dy);
    if (UiContext* ui = current_screen->ui)
        ui_input_scroll(ui, static_cast<int>(dx * -50), static_cast<int>(dy * -50));
}

void handle_char(unsigned int codepoint) {
    char text[TEXT_SPELLING_MAX + 1];
    if (text_ascii_of(codepoint, text) == 0)
        return;  // neither drawn by the fonts nor carried by the messages
    if (UiContext* ui = current_screen->ui)
        ui_input_text(ui, text);
    for (const char* c = text; *c; c++)
        hud_chat_type(*c);
}

// A window error at run time is reported and play goes on: waiting for a key at a terminal would
// freeze the game behind it.
void handle_window_error(int code, const char* text) {
    LOG_ERROR("Major error occured: [%i] %s", code, text ? text : "");
}

// The in-game screen and the menus take the keys the window did not bind.
static void screen_key(int action_id, int action, int control, int key) {
    if (current_screen && current_screen->on_key)
        current_screen->on_key(action_id, action, control, key);
}

const ConfigHandlers main_config_handlers = {sound_volume, kv6_free_all, win_key_set};

static void network_disconnected(bool joining) {
    if (!joining || current_screen != &screen_serverlist)
        screen_switch(&screen_serverlist);
}
const NetworkHandlers main_network_handlers = {network_disconnected};

const WinHandlers main_window_handlers = {handle_resize,     keys,          screen_key,  handle_mouse_button,
                                          handle_cursor_pos, handle_scroll, handle_char, handle_window_error};

int main_startup() {
    heap_configure();  // before the first large buffers: GL's, the pictures', the sounds'
    win_set_handlers(main_window_handlers);
    network_set_handlers(main_network_handlers);
    player_set_handlers(PlayerHandlers{spade_update, weapon_simulate_shot});
    kv6_field_of_view = camera_field_of_view;
    sound_player_motion = player_motion;
    win_open();
    glewExperimental = GL_TRUE;
    bool loaded = glewInit() == GLEW_OK;
    if (!loaded)
        LOG_ERROR("Could not load extended OpenGL functions!");
    log_gl_strings();
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        LOG_INFO("MSAAx%i on", settings.multisamples);
    }
    gl_errors_clear();
    startup_init();
    win_set_swap_interval(frame_swap_interval(settings.vsync));
    return loaded ? 1 : 0;
}

int main_run(int argc, char** argv) {
    // Answered before anything is created in the working directory.
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        printf("cragfire %s\n", CRAGFIRE_VERSION);
        return 0;
    }
    settings = config_defaults();
    for (const char* dir : MAIN_OUTPUT_DIRS)
        if (!dir_exists(dir))
            dir_make(dir);
    log_set_level(LOG_LEVEL_INFO);
    open_log_file();
    srand(static_cast<unsigned>(time(nullptr)));
    // Before the window opens: asking for the usage must not need a display.
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        LOG_INFO("Usage: client                     [server browser]");
        LOG_INFO("       client -cgf://<ip>:<port>  [custom address]");
        return 0;
    }
    LOG_INFO("Game started!");
    LOG_INFO("Cragfire %s", CRAGFIRE_VERSION);
    config_set_handlers(main_config_handlers);
    config_reload();
    main_startup();
    atexit(shutdown_hook);
    if (argc > 1)
        main_connect(argv[1]);
    frame_loop();
    return 0;
}
