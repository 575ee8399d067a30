// Text measuring, baking and drawing with real fonts in a real GL context.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "font.h"
#include "gl_context.h"
#include "log.h"

namespace fs = std::filesystem;

namespace {

// Fonts from Debian's packages stand in for the game's two font files.
constexpr const char* FIXED_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* TERMINAL_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class Font_ : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log_set_quiet(true);
        dir_ = fs::temp_directory_path() / ("cragfire_font_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "fonts");
        fs::copy_file(FIXED_SOURCE, dir_ / "fonts/Fixedsys.ttf", fs::copy_options::overwrite_existing);
        fs::copy_file(TERMINAL_SOURCE, dir_ / "fonts/Terminal.ttf", fs::copy_options::overwrite_existing);
        original_ = fs::current_path();
        fs::current_path(dir_);
        font_init();
    }
    static void TearDownTestSuite() {
        font_reset();
        fs::current_path(original_);
        fs::remove_all(dir_);
        log_set_quiet(false);
    }
    void SetUp() override {
        ASSERT_TRUE(GlContext::open()) << "needs a display (run under Xvfb)";
        font_select(FONT_FIXEDSYS);
        font_reset();
        GlContext::begin_2d();
        glColor4f(1, 1, 1, 1);
    }
    // Rows (bottom-up) and columns of the framebuffer that hold any lit pixel.
    static std::vector<int> ink_rows(const std::vector<uint8_t>& pixels) {
        std::vector<int> rows;
        for (int y = 0; y < GlContext::SIZE; y++) {
            for (int x = 0; x < GlContext::SIZE; x++) {
                if (GlContext::at(pixels, x, y)[0] > 0) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    }
    // Splits sorted rows into runs of adjacent rows: one run per drawn line of text.
    static std::vector<std::pair<int, int>> bands(const std::vector<int>& rows) {
        std::vector<std::pair<int, int>> out;
        for (int y : rows) {
            if (out.empty() || y != out.back().second + 1)
                out.push_back({y, y});
            else
                out.back().second = y;
        }
        return out;
    }
    static fs::path dir_, original_;
};
fs::path Font_::dir_, Font_::original_;

TEST_F(Font_, WidthRules) {
    const float size = 16;
    const float extra = size / 8;
    float ab = font_length(size, "ab"), abcd = font_length(size, "abcd");
    EXPECT_GT(abcd, ab);
    struct Case {
        const char* text;
        float width;
    };
    const Case cases[] = {
        {"", extra},
        {"ab\nabcd", abcd},  // the wider line
        {"abcd\nab", abcd},
        {"ab\n", ab},
        {"a\xC3\xA9"
         "b",
         ab},              // bytes from 128 up are not counted
        {"a\tb\x01", ab},  // nor control bytes
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(font_length(size, c.text), c.width) << '"' << c.text << '"';
    // Monospaced: each glyph adds the same advance.
    EXPECT_FLOAT_EQ(abcd - ab, ab - extra);
}

TEST_F(Font_, TerminalScalesTheAtlasButNotTheExtraWidth) {
    font_select(FONT_TERMINAL);
    Font* font = font_find(8);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->size, 12.0f);
    EXPECT_EQ(font->type, FONT_TERMINAL);
    EXPECT_FLOAT_EQ(font_length(8, ""), 1.0f);
    // The advance is the 12-pixel font's: the same as FONT_FIXEDSYS-sized 12 would give for the
    // same family, and half again the 8-pixel width.
    float one = font_length(8, "M") - 1.0f;
    font_select(FONT_FIXEDSYS);
    float fixed8 = font_length(8, "M") - 1.0f;
    EXPECT_GT(one, fixed8 * 1.3f);
}

TEST_F(Font_, BakesOncePerTypeAndSizeUntilReset) {
    Font* a = font_find(16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(font_find(16), a);
    EXPECT_EQ(list_count(&font_list), 1);
    font_find(16.5f);
    font_select(FONT_TERMINAL);
    font_find(16);
    EXPECT_EQ(list_count(&font_list), 3);
    GLuint texture = a->texture_id;
    EXPECT_TRUE(glIsTexture(texture));
    font_reset();
    EXPECT_EQ(list_count(&font_list), 0);
    EXPECT_FALSE(glIsTexture(texture));
    font_select(FONT_FIXEDSYS);
    ASSERT_NE(font_find(16), nullptr);
    EXPECT_EQ(list_count(&font_list), 1);
}

TEST_F(Font_, AtlasGrowsAlternatelyFromSixtyFour) {
    for (float size : {8.0f, 20.0f, 48.0f, 96.0f}) {
        Font* font = font_find(size);
        ASSERT_NE(font, nullptr);
        EXPECT_GE(font->width, 64) << size;
        // 64 x 64, 64 x 128, 128 x 128, 128 x 256, ...: height is width or twice width.
        EXPECT_TRUE(font->height == font->width || font->height == 2 * font->width) << size;
        EXPECT_EQ(font->width & (font->width - 1), 0) << size;
        GLint w = 0;
        glBindTexture(GL_TEXTURE_2D, font->texture_id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, font->width);
    }
    EXPECT_GT(font_find(96)->width * font_find(96)->height, font_find(8)->width * font_find(8)->height);
}

TEST_F(Font_, UnknownTypeDrawsAndMeasuresNothing) {
    font_select(7);
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_length(16, "abc"), 0.0f);
    font_render(10, 200, 16, "abc");
    EXPECT_TRUE(ink_rows(GlContext::read()).empty());
}

TEST_F(Font_, EmptyTextDrawsNothing) {
    font_render(10, 200, 16, "");
    font_render(10, 200, 16, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_TRUE(ink_rows(GlContext::read()).empty());
}

TEST_F(Font_, TopLeftPlacementAndLinesSizePixelsApart) {
    for (int type : {FONT_FIXEDSYS, FONT_TERMINAL}) {
        font_select(type);
        GlContext::clear();
        const float size = 16;
        font_render(20, 200, size, "-\n-");  // short glyphs: the Terminal lines do not touch
        auto b = bands(ink_rows(GlContext::read()));
        ASSERT_EQ(b.size(), 2u) << type;
        // Both lines are below the top y; the second is exactly `size` lower.
        EXPECT_LE(b[1].second, 200) << type;
        EXPECT_EQ(b[1].second - b[0].second, static_cast<int>(size)) << type;
        EXPECT_EQ(b[1].first - b[0].first, static_cast<int>(size)) << type;
    }
}

TEST_F(Font_, LongTextIsDrawnInFullAcrossBatches) {
    // 20 lines of 20 glyphs: 400 glyphs, more than one batch of 341.
    std::string text;
    for (int line = 0; line < 20; line++)
        text += std::string(20, 'X') + "\n";
    font_render(0, 250, 10, text.c_str());
    EXPECT_EQ(bands(ink_rows(GlContext::read())).size(), 20u);
}

TEST_F(Font_, CentredTextSitsOnItsCentre) {
    const char* text = "MMMM";
    font_centered(128, 200, 16, text);
    auto pixels = GlContext::read();
    int left = GlContext::SIZE, right = -1;
    for (int y = 0; y < GlContext::SIZE; y++) {
        for (int x = 0; x < GlContext::SIZE; x++) {
            if (GlContext::at(pixels, x, y)[0] > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left);
    // Ink is centred within the extra width and glyph side bearings.
    EXPECT_NEAR((left + right + 1) / 2.0, 128.0 - 1.0, 3.0);
}

}  // namespace

// The text is drawn in the colour current at each call, batched or not, and that colour is
// still current afterwards for whatever is drawn next.
TEST_F(Font_, TextTakesTheCurrentColourAndLeavesItCurrent) {
    struct Case {
        bool batched;
        uint8_t first[3], second[3];
    };
    const Case cases[] = {
        {false, {200, 40, 90}, {30, 250, 120}},
        {true, {255, 255, 0}, {0, 128, 255}},
        {true, {17, 33, 65}, {17, 33, 65}},
    };
    // The brightest pixel of rows [low, high): a glyph's fully covered texel shows the text colour.
    auto brightest = [](const std::vector<uint8_t>& pixels, int low, int high) {
        std::array<uint8_t, 3> best{};
        int best_sum = -1;
        for (int y = low; y < high; y++) {
            for (int x = 0; x < GlContext::SIZE; x++) {
                const uint8_t* p = GlContext::at(pixels, x, y);
                if (p[0] + p[1] + p[2] > best_sum) {
                    best_sum = p[0] + p[1] + p[2];
                    best = {p[0], p[1], p[2]};
                }
            }
        }
        return best;
    };
    for (const Case& c : cases) {
        GlContext::clear();
        if (c.batched)
            font_batch_begin();
        glColor3ub(c.first[0], c.first[1], c.first[2]);
        font_render(10, 220, 40, "MM");
        glColor3ub(c.second[0], c.second[1], c.second[2]);
        font_render(10, 120, 40, "MM");
        if (c.batched)
            font_batch_end();
        float current[4];
        glGetFloatv(GL_CURRENT_COLOR, current);
        EXPECT_FLOAT_EQ(current[0], c.second[0] / 255.0f) << c.batched;
        EXPECT_FLOAT_EQ(current[1], c.second[1] / 255.0f) << c.batched;
        EXPECT_FLOAT_EQ(current[2], c.second[2] / 255.0f) << c.batched;
        // An untextured box after the text takes the colour left current.
        glBegin(GL_QUADS);
        glVertex2f(200, 10), glVertex2f(250, 10), glVertex2f(250, 40), glVertex2f(200, 40);
        glEnd();
        auto pixels = GlContext::read();
        auto first = brightest(pixels, 140, 256), second = brightest(pixels, 50, 130);
        const uint8_t* box = GlContext::at(pixels, 225, 25);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(first[k], c.first[k]) << c.batched << " channel " << k;
            EXPECT_EQ(second[k], c.second[k]) << c.batched << " channel " << k;
            EXPECT_EQ(box[k], c.second[k]) << c.batched << " channel " << k;
        }
    }
}
