// Screenshots and the 2D pass of frame_render in a real GL context on the test display.
#include <gtest/gtest.h>
#include <lodepng.h>

#include "config.h"
#include "gl_context.h"
#include "log.h"
#include "main.h"
#include "test_dir.h"
#include "ui/ui.h"

namespace {

constexpr int S = GlContext::SIZE;

// Runs against the one GL window that GlContext::open keeps for the whole process, so GL state
// left by one test is still there in the next. SetUp therefore sets the viewport and scissor state
// again, and fixes the window size that the settings report.
class FrameGl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!GlContext::open())
            GTEST_SKIP() << "no display";
        log_set_quiet(true);
        settings = config_defaults();
        settings.window_width = S;
        settings.window_height = S;
        glViewport(0, 0, S, S);
        glDisable(GL_SCISSOR_TEST);
        previous = current_screen;
    }
    void TearDown() override {
        // The tests point current_screen at a HudScreen on their own stack, so it must be put back
        // before that pointer can be used again.
        current_screen = previous;
        log_set_quiet(false);
    }
    // Pixel at (x, y) counted from the top-left corner, as the ui and the screenshot see it.
    static const uint8_t* top_down(const std::vector<uint8_t>& pixels, int x, int y) {
        // glReadPixels puts the bottom row first, so y is mirrored: 0 becomes row 255 and 255
        // becomes row 0.
        return GlContext::at(pixels, x, S - 1 - y);
    }
    TestDir dir;
    HudScreen* previous = nullptr;
};

TEST_F(FrameGl, ScreenshotIsOpaqueWithTheTopRowFirst) {
    // Alpha is 0 here and 0.25 in the band below, so the 255 expected in the file cannot come from
    // the framebuffer.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, S - 10, S, 10);  // the top ten rows of the framebuffer
    glClearColor(1, 0, 0, 0.25f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_EQ(screenshot_write("shot.png", S, S), 1);

    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, "shot.png"), 0u);
    ASSERT_EQ(w, static_cast<unsigned>(S));
    ASSERT_EQ(h, static_cast<unsigned>(S));
    auto pixel = [&](int x, int y) {
        const unsigned char* p = image + (static_cast<size_t>(y) * w + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255})) << "first row is the top";
    // Row 9 is the last red row and row 10 the first black one, which pins the band's edge as well
    // as its side.
    EXPECT_EQ(pixel(S - 1, 9), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(0, 10), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(S - 1, S - 1), (std::vector<int>{0, 0, 0, 255}));
    free(image);
    EXPECT_EQ(screenshot_write("no/such/dir/shot.png", S, S), 0);
}

TEST_F(FrameGl, AScreenWithoutTheWorldIsDrawnOverTheSkyColour) {
    // Black first, so the sky colour can only come from frame_render.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    HudScreen plain{};
    current_screen = &plain;
    frame_render();
    std::vector<uint8_t> pixels = GlContext::read();
    const uint8_t* p = top_down(pixels, S / 2, S / 2);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[1], 232, 1);
    EXPECT_EQ(p[2], 255);
}

// A ui screen's commands land where the ui put them (y down), clipped by its clip rectangles.
TEST_F(FrameGl, UiCommandsAreDrawnInWindowPixelsWithYDown) {
    UiContext ui;
    HudScreen menu{};
    menu.ui = &ui;
    // Static, so the lambda can write to it without a capture.
    static float seen_scale[2];
    menu.draw_overlay = [](UiContext* ctx, float sx, float sy) {
        seen_scale[0] = sx;
        seen_scale[1] = sy;
        // Background and border are both blue, so whatever the rectangles leave uncovered reads as
        // one colour.
        ui_color(ctx, UI_COLOR_WINDOW_BG) = UiColor{0, 0, 255, 255};
        ui_color(ctx, UI_COLOR_BORDER) = UiColor{0, 0, 255, 255};
        if (ui_begin_window(ctx, "test", UiRect{0, 0, S, S},
                            UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_SCROLL)) {
            ui_draw_rect(ctx, UiRect{10, 20, 30, 40}, UiColor{0, 255, 0, 255});
            ui_push_clip(ctx, UiRect{100, 100, 20, 20});
            // Spans 90 to 129 each way, but the clip keeps only 100 to 119; the probes at 95 and
            // 125 lie inside the rectangle and outside the clip.
            ui_draw_rect(ctx, UiRect{90, 90, 40, 40}, UiColor{255, 255, 0, 255});
            // Without this the rectangle at 150 would be clipped away too.
            ui_pop_clip(ctx);
            ui_draw_rect(ctx, UiRect{150, 150, 20, 20}, UiColor{255, 0, 0, 128});  // half over blue
            ui_end_window(ctx);
        }
    };
    screen_switch(&menu);
    frame_render();
    std::vector<uint8_t> pixels = GlContext::read();
    auto rgb = [&](int x, int y) {
        const uint8_t* p = top_down(pixels, x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // The scale is relative to an 800 x 600 layout, here 0.32 by about 0.43, yet the rectangles
    // are expected at their unscaled pixel positions.
    EXPECT_FLOAT_EQ(seen_scale[0], S / 800.0f);
    EXPECT_FLOAT_EQ(seen_scale[1], S / 600.0f);
    EXPECT_EQ(rgb(11, 21), (std::vector<int>{0, 255, 0})) << "rectangle's top-left corner";
    EXPECT_EQ(rgb(38, 58), (std::vector<int>{0, 255, 0})) << "rectangle's bottom-right corner";
    EXPECT_EQ(rgb(45, 30), (std::vector<int>{0, 0, 255})) << "right of it: window background";
    EXPECT_EQ(rgb(20, 65), (std::vector<int>{0, 0, 255})) << "below it";
    EXPECT_EQ(rgb(105, 105), (std::vector<int>{255, 255, 0})) << "inside the clip";
    EXPECT_EQ(rgb(95, 95), (std::vector<int>{0, 0, 255})) << "clipped away above and left";
    EXPECT_EQ(rgb(125, 110), (std::vector<int>{0, 0, 255})) << "clipped away right";
    std::vector<int> blended = rgb(160, 160);
    // Alpha 128/255 is about 0.502: red gives 255 * 0.502 = 128, and the blue beneath keeps 255 *
    // 0.498 = 127.
    EXPECT_NEAR(blended[0], 128, 2);
    EXPECT_EQ(blended[1], 0);
    EXPECT_NEAR(blended[2], 127, 2);
}

}  // namespace
