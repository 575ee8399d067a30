// The generated fonts and images in the run directory, through the program's own loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "font.h"
#include "gl_context.h"
#include "log.h"
#include "texture.h"

namespace fs = std::filesystem;

namespace {

// Runs in the run directory, where the loaders find the files by their relative names.
class GeneratedGuiFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        run_ = fs::path(CRAGFIRE_SOURCE_DIR) / "run";
        if (!fs::exists(run_ / "fonts") || !fs::exists(run_ / "png/ui"))
            GTEST_SKIP() << "the build has not generated the data files";
        ASSERT_TRUE(GlContext::open()) << "needs a display (run under Xvfb)";
        original_ = fs::current_path();
        fs::current_path(run_);
    }
    void TearDown() override {
        if (!original_.empty())
            fs::current_path(original_);
    }
    fs::path run_, original_;
};

TEST_F(GeneratedGuiFiles, BothFontsBake) {
    font_init();
    for (int type : {FONT_FIXEDSYS, FONT_TERMINAL}) {
        font_select(type);
        Font* font = font_find(16);
        ASSERT_NE(font, nullptr) << type;
        EXPECT_GE(font->width, 64) << type;
        EXPECT_TRUE(glIsTexture(font->texture_id)) << type;
        // Real glyphs: text is wider than the extra width alone, and a fixed-width font gives
        // every glyph the same advance.
        float one = font_length(16, "W") - 2, four = font_length(16, "Wi.m") - 2;
        EXPECT_GT(one, 4.0f) << type;
        EXPECT_FLOAT_EQ(four, 4 * one) << type;
    }
    font_select(FONT_FIXEDSYS);
    font_reset();
}

TEST_F(GeneratedGuiFiles, EveryImageDecodesThroughTheTextureLoader) {
    log_set_quiet(true);
    texture_init();  // a missing image ends the program; an undecodable one stays empty
    log_set_quiet(false);
    Texture* const images[] = {
        &texture_splash,       &texture_health,       &texture_block,        &texture_grenade,
        &texture_ammo_semi,    &texture_ammo_smg,     &texture_ammo_shotgun, &texture_gun_semi,
        &texture_gun_smg,      &texture_gun_shotgun,  &texture_white,        &texture_target,
        &texture_indicator,    &texture_player,       &texture_medical,      &texture_intel,
        &texture_command,      &texture_tracer,       &texture_ui_wait,      &texture_ui_join,
        &texture_ui_reload,    &texture_ui_bg,        &texture_ui_input,     &texture_ui_box_empty,
        &texture_ui_box_check, &texture_ui_collapsed, &texture_ui_expanded,  &texture_ui_flags,
        &texture_ui_alert,
    };
    static_assert(sizeof(images) / sizeof(images[0]) == 29);
    for (size_t i = 0; i < 29; i++) {
        EXPECT_NE(images[i]->texture_id, 0u) << "image " << i;
        EXPECT_GT(images[i]->width, 0) << "image " << i;
        EXPECT_GT(images[i]->height, 0) << "image " << i;
    }
}

// The fog's gradient is kept as one grey byte a texel. Drawn as the fog draws it (the texture
// environment's blend towards a constant colour, over a coloured, translucent fragment, filtered)
// it gives the same pixels as the gradient's RGBA pixels uploaded as they are.
TEST_F(GeneratedGuiFiles, FogGradientBlendsAsItsRgbaPixels) {
    log_set_quiet(true);
    texture_init();
    log_set_quiet(false);
    ASSERT_EQ(texture_gradient.width, 512);
    EXPECT_EQ(texture_gradient.pixels, nullptr);
    std::vector<uint32_t> rgba(512 * 512);
    texture_gradient_pixels(rgba.data());
    GLuint reference = 0;
    glGenTextures(1, &reference);
    glBindTexture(GL_TEXTURE_2D, reference);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

    auto draw = [](GLuint texture) {
        GlContext::begin_2d();
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const float env[4] = {0.5f, 0.6f, 0.7f, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.9f, 0.3f, 0.1f, 0.8f);
        const float s = GlContext::SIZE;
        glBegin(GL_QUADS);  // the texture's middle magnified, its corners minified: both filters
        glTexCoord2f(0.3f, 0.3f), glVertex2f(0, 0);
        glTexCoord2f(0.3f, 0.5f), glVertex2f(0, s / 2);
        glTexCoord2f(0.7f, 0.5f), glVertex2f(s, s / 2);
        glTexCoord2f(0.7f, 0.3f), glVertex2f(s, 0);
        glTexCoord2f(0, 0.5f), glVertex2f(0, s / 2);
        glTexCoord2f(0, 1), glVertex2f(0, s);
        glTexCoord2f(1, 1), glVertex2f(s, s);
        glTexCoord2f(1, 0.5f), glVertex2f(s, s / 2);
        glEnd();
        glDisable(GL_BLEND);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        return GlContext::read();
    };
    std::vector<uint8_t> expected = draw(reference), seen = draw(texture_gradient.texture_id);
    glDeleteTextures(1, &reference);
    int differing = 0, first = -1, distinct = 0;
    for (size_t i = 0; i < expected.size(); i += 4) {
        bool same = std::equal(&expected[i], &expected[i] + 4, &seen[i]);
        differing += !same;
        first = !same && first < 0 ? static_cast<int>(i / 4) : first;
        distinct += i > 0 && expected[i] != expected[i - 4];
    }
    EXPECT_GT(distinct, 1000) << "the drawing shows the gradient";
    EXPECT_EQ(differing, 0) << "first at pixel " << first;
}

// While a game is on show the menus' own pictures are freed; the next draw of one loads it again
// and shows the same pixels. Nothing else is freed, and a picture that is empty for another reason
// (here deleted outright, as a failed load leaves it) is not read again on its draws.
TEST_F(GeneratedGuiFiles, MenuPicturesFreedInGameComeBackOnTheirNextDraw) {
    log_set_quiet(true);
    texture_init();
    log_set_quiet(false);
    auto draw = [](Texture* texture) {
        GlContext::begin_2d();
        glColor4f(1, 1, 1, 1);
        const float s = GlContext::SIZE;
        texture_draw_sub(texture, 0, s, s, s, 0.1f, 0.2f, 0.5f, 0.5f);
        return GlContext::read();
    };
    Texture* const menus[] = {&texture_ui_bg, &texture_ui_flags};
    std::vector<uint8_t> before[2];
    int sizes[2][2];
    for (int i = 0; i < 2; i++) {
        before[i] = draw(menus[i]);
        EXPECT_GT(std::count_if(before[i].begin(), before[i].end(), [](uint8_t c) { return c > 0 && c < 255; }),
                  1000)
            << "picture " << i << " is drawn";
        sizes[i][0] = menus[i]->width, sizes[i][1] = menus[i]->height;
    }
    const uint32_t splash = texture_splash.texture_id, palette = texture_color_palette.texture_id;

    texture_release_menus();
    for (Texture* t : menus)
        EXPECT_EQ(t->texture_id, 0u);
    EXPECT_EQ(texture_splash.texture_id, splash) << "the game's pictures stay";
    EXPECT_EQ(texture_color_palette.texture_id, palette) << "the game's pictures stay";
    texture_release_menus();  // twice in a row: nothing more to free, nothing breaks

    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> after = draw(menus[i]);
        EXPECT_NE(menus[i]->texture_id, 0u) << i;
        EXPECT_EQ(menus[i]->width, sizes[i][0]) << i;
        EXPECT_EQ(menus[i]->height, sizes[i][1]) << i;
        EXPECT_TRUE(after == before[i]) << "picture " << i << " draws as before";
    }

    texture_delete(&texture_ui_flags);
    draw(&texture_ui_flags);
    EXPECT_EQ(texture_ui_flags.texture_id, 0u) << "only what the release freed is loaded again";
    log_set_quiet(true);
    texture_init();
    log_set_quiet(false);
}

}  // namespace
