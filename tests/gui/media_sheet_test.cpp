// The model sheet: every generated model in cube and point style, assembled players of both
// teams standing and crouched, and text in both fonts, drawn from the run directory's data files
// into an offscreen framebuffer and written to model_sheet.png in the build directory.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "font.h"
#include "game.h"
#include "gl_context.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "tesselator.h"
#include "texture.h"

namespace fs = std::filesystem;

namespace {

constexpr int SHEET_W = 1024, SHEET_H = 768;
constexpr int COLUMNS = 7, CELL_W = SHEET_W / COLUMNS, CELL_H = 96;
constexpr int FIGURE_W = 128, FIGURE_H = SHEET_H - 6 * CELL_H;

struct Offscreen {
    GLuint fbo = 0, color = 0, depth = 0;
    Offscreen() {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, SHEET_W, SHEET_H);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, SHEET_W, SHEET_H);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    ~Offscreen() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &color);
        glDeleteRenderbuffers(1, &depth);
        glDeleteFramebuffers(1, &fbo);
    }
    bool complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
    std::vector<uint8_t> read_top_down() const {
        std::vector<uint8_t> pixels(SHEET_W * SHEET_H * 4), flipped(pixels.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SHEET_W, SHEET_H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        for (int y = 0; y < SHEET_H; y++)
            memcpy(&flipped[y * SHEET_W * 4], &pixels[(SHEET_H - 1 - y) * SHEET_W * 4], SHEET_W * 4);
        for (size_t i = 3; i < flipped.size(); i += 4)
            flipped[i] = 255;
        return flipped;
    }
};

// A perspective view of one screen rectangle (x, y from the top-left) looking at a sphere of
// `radius` around the origin from the front-right and a little above.
void view_cell(int x, int y, int w, int h, float radius) {
    glViewport(x, SHEET_H - y - h, w, h);
    glScissor(x, SHEET_H - y - h, w, h);
    settings.window_height = h;  // the point size follows the drawn area's height
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(settings.camera_fov, static_cast<float>(w) / h, 0.05f, 100.0f);
    matrix_upload_p();
    float d = radius / std::sin(settings.camera_fov * 0.5f * 3.1415927f / 180.0f) * 1.05f;
    matrix_select(&matrix_view);
    matrix_identity();
    matrix_look_at(d * 0.55, d * 0.35, d * 0.76, 0, 0, 0, 0, 1, 0);
    matrix_select(&matrix_model);
    matrix_identity();
    matrix_upload();
    const float light[4] = {0, -1, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    kv6_light_at(-1, 0, 0);
}

// Centre of the model's box relative to its origin, and the box's half diagonal, in world units.
void model_bounds(const KV6Model& m, float centre[3], float* radius) {
    centre[0] = m.scale * (m.xsiz / 2.0f - m.xpiv);
    centre[1] = m.scale * (m.zsiz / 2.0f - m.zpiv);
    centre[2] = m.scale * (m.ysiz / 2.0f - m.ypiv);
    *radius = 0.5f * m.scale * std::sqrt(float(m.xsiz * m.xsiz + m.ysiz * m.ysiz + m.zsiz * m.zsiz));
}

void draw_model_cell(KV6Model* model, int cell, int team) {
    float centre[3], radius;
    model_bounds(*model, centre, &radius);
    view_cell((cell % COLUMNS) * CELL_W, (cell / COLUMNS) * CELL_H, CELL_W, CELL_H, radius);
    matrix_push();
    matrix_translate(-centre[0], -centre[1], -centre[2]);
    matrix_upload();
    kv6_render(model, team);
    kv6_render(model, team);  // the cube style draws from its second call on
    matrix_pop();
}

// A player assembled as the player renderer places the parts: the body origin at the eye point
// plus 0.85 (0.8 crouched), facing +z, the rifle in the hands.
void draw_player(int figure, int team, bool crouch) {
    view_cell(figure * FIGURE_W, 6 * CELL_H, FIGURE_W, FIGURE_H, 1.7f);
    const float h = crouch ? 0.8f : 0.85f;
    const float origin_y = -1.2f + h;  // eye at -1.2 keeps the figure centred in the cell
    KV6Model* torso = crouch ? &model_player_torso_crouch : &model_player_torso;
    KV6Model* leg = crouch ? &model_player_leg_crouch : &model_player_leg;
    auto part = [&](KV6Model* m, float dx, float dy, float dz, float lift) {
        matrix_push();
        matrix_translate(0, origin_y + lift, 0);
        matrix_point_to(0, 0, 1);
        matrix_rotate(90, 0, 1, 0);
        matrix_translate(dx, dy, dz);
        matrix_upload();
        kv6_render(m, team);
        kv6_render(m, team);
        matrix_pop();
    };
    part(&model_player_head, 0, 0, 0, 0);
    part(torso, 0, 0, 0.01f, 0);
    for (float side : {1.0f, -1.0f}) {
        part(leg, side * 0.05f * (torso->xsiz - leg->xsiz), -0.1f * torso->zsiz * (crouch ? 0.6f : 1.0f),
             crouch ? -0.075f * torso->zsiz : 0.0f, 0);
    }
    const float arms_lift = 0.1f * (crouch ? 1 : 0) - 0.2f;
    part(&model_player_arms, 0, 0, 0, arms_lift);
    part(&model_semi, -0.34f, 0, 1, arms_lift);
}

void draw_text_block() {
    glViewport(0, 0, SHEET_W, SHEET_H);
    glScissor(0, 0, SHEET_W, SHEET_H);
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_ortho(0, SHEET_W, 0, SHEET_H, -1, 1);
    matrix_begin_overlay();
    glDisable(GL_DEPTH_TEST);
    const int x = 4 * FIGURE_W + 16;
    float y = FIGURE_H - 16;
    struct Line {
        int type;
        float size;
        float r, g, b;
    };
    const Line lines[] = {
        {FONT_FIXEDSYS, 27, 1, 1, 1},
        {FONT_FIXEDSYS, 18, 1, 1, 0.3f},
        {FONT_TERMINAL, 12, 0.5f, 1, 0.5f},
        {FONT_TERMINAL, 8, 0.6f, 0.8f, 1},
    };
    for (const Line& line : lines) {
        font_select(line.type);
        glColor3f(line.r, line.g, line.b);
        std::string text = std::string(line.type == FONT_FIXEDSYS ? "Fixedsys" : "Terminal") + " " +
                           std::to_string(static_cast<int>(line.size)) + ": Blue team wins! 0123";
        font_render(x, y, line.size, text.c_str());
        y -= line.size * (line.type == FONT_TERMINAL ? 1.5f : 1.0f) + 12;
    }
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

TEST(ModelSheet, EveryGeneratedModelDrawsInBothStyles) {
    fs::path run = fs::path(CRAGFIRE_SOURCE_DIR) / "run";
    if (!fs::exists(run / "kv6/playertorso.kv6"))
        GTEST_SKIP() << "the data files are not generated yet";
    ASSERT_TRUE(GlContext::open());
    log_set_quiet(true);
    gl_capabilities_check();
    fs::path original = fs::current_path();
    fs::current_path(run);
    kv6_init();
    font_init();
    fs::current_path(run);
    if (!texture_dummy.texture_id)
        texture_create_buffer(&texture_dummy, 1, 1, static_cast<uint32_t*>(calloc(1, 4)), 1);
    team_1.red = 60;
    team_1.green = 90;
    team_1.blue = 230;
    team_2.red = 40;
    team_2.green = 190;
    team_2.blue = 40;
    settings.camera_fov = 60;
    model_block.red = 0.85f;  // the block tool's colour, as the player renderer sets it
    model_block.green = 0.55f;
    model_block.blue = 0.2f;
    settings.multisamples = 0;

    Offscreen target;
    ASSERT_TRUE(target.complete());
    glViewport(0, 0, SHEET_W, SHEET_H);
    glScissor(0, 0, SHEET_W, SHEET_H);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.12f, 0.12f, 0.14f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        kv6_free_all();
        for (int i = 0; i < KV6_MODEL_COUNT; i++) {
            ASSERT_GT(kv6_model_files[i].model->voxel_count, 0) << kv6_model_files[i].path;
            draw_model_cell(kv6_model_files[i].model, style * KV6_MODEL_COUNT + i, i % 2);
        }
    }
    settings.voxlap_models = 0;
    kv6_free_all();
    draw_player(0, 0, false);
    draw_player(1, 1, false);
    draw_player(2, 0, true);
    draw_player(3, 1, true);
    draw_text_block();
    glDisable(GL_SCISSOR_TEST);

    std::vector<uint8_t> pixels = target.read_top_down();
    // The background reaches every corner, and every cell shows something on it.
    for (int corner : {0, SHEET_W - 1, (SHEET_H - 1) * SHEET_W, SHEET_H * SHEET_W - 1})
        EXPECT_EQ(pixels[corner * 4 + 2], 36) << corner;
    for (int cell = 0; cell < 2 * KV6_MODEL_COUNT; cell++) {
        int x0 = (cell % COLUMNS) * CELL_W, y0 = (cell / COLUMNS) * CELL_H, lit = 0;
        for (int y = y0; y < y0 + CELL_H; y++) {
            for (int x = x0; x < x0 + CELL_W; x++) {
                const uint8_t* p = &pixels[(y * SHEET_W + x) * 4];
                lit += std::abs(p[0] - 31) + std::abs(p[1] - 31) + std::abs(p[2] - 36) > 24;
            }
        }
        EXPECT_GT(lit, 20) << kv6_model_files[cell % KV6_MODEL_COUNT].path
                           << (cell >= KV6_MODEL_COUNT ? " points" : " cubes");
    }
    fs::current_path(original);
    fs::path out = fs::path(CRAGFIRE_BINARY_DIR) / "model_sheet.png";
    EXPECT_EQ(lodepng::encode(out.string(), pixels, SHEET_W, SHEET_H), 0u);
    glViewport(0, 0, GlContext::SIZE, GlContext::SIZE);
    kv6_free_all();
    font_reset();
    log_set_quiet(false);
}

}  // namespace
