// The generated fonts and images in the run directory, through the program's own loaders.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
