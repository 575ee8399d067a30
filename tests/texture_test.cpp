/*
 * Checks the pixel generators, size rules and resampling behind the textures, and how a picture
 * file that cannot be decoded is reported. Expected pixels are worked out by hand, packed by
 * rgba() and compared exactly, rounding down included. The resize cases replace the global
 * texture_caps, which holds the size limit and whether sides may be other than powers of two, and
 * read the log through a LogCapture made before the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lodepng.h>

#include "render_support.h"
#include "test_dir.h"
#include "texture.h"

namespace {

// Red goes in the lowest byte. Nothing is masked, so each argument must lie in 0 to 255 or it
// spills into its neighbours.
uint32_t rgba(int r, int g, int b, int a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Restores the driver description after each test.
class TextureCapsTest : public ::testing::Test {
  protected:
    // saved_ is filled when the fixture is constructed, before the test body can change
    // texture_caps. TearDown runs after a failed assertion too, so a small limit set by one test
    // does not reach the next.
    void TearDown() override { texture_caps = saved_; }
    TextureCaps saved_ = texture_caps;
};

// The pixels come from malloc and belong to the caller, who frees t.pixels after any resize, since
// that may have put another buffer there.
Texture make_texture(int width, int height) {
    Texture t;
    t.width = width;
    t.height = height;
    t.pixels = static_cast<uint32_t*>(malloc(size_t(width) * height * 4));
    for (int i = 0; i < width * height; i++)
        t.pixels[i] = rgba(i % 256, 0, 0, 255);
    return t;
}

}  // namespace

TEST(Texture, PaletteColours) {
    // In the coloured rows, shades 0 to 3 raise the main channel as 31 + 64 * shade, so shade 3
    // gives 223. Shades 4 to 7 keep it at 255 and raise the others the same way from 31, so shade
    // 5 gives 95. Row 2 has its green halfway between red and blue: 223 and 0 give 111. Row 0 is
    // grey, 15 + 32 * shade.
    const struct {
        int shade, row, r, g, b;
    } cases[] = {
        {0, 1, 31, 0, 0},    {3, 1, 223, 0, 0},     {4, 1, 255, 31, 31}, {7, 1, 255, 223, 223},
        {0, 0, 15, 15, 15},  {7, 0, 239, 239, 239}, {4, 6, 31, 31, 255}, {0, 2, 31, 15, 0},
        {3, 2, 223, 111, 0}, {7, 2, 255, 239, 223}, {5, 4, 95, 255, 95},
    };
    for (auto c : cases) {
        int colour = texture_block_color(c.shade, c.row);
        EXPECT_EQ(colour, c.r | c.g << 8 | c.b << 16) << "shade " << c.shade << " row " << c.row;
    }
    EXPECT_EQ(texture_block_color(8, 0), 0);
    EXPECT_EQ(texture_block_color(0, -1), 0);
}

TEST(Texture, PaletteImageHasOpaqueSixBySixCells) {
    std::vector<uint32_t> pixels(64 * 64);
    texture_palette_pixels(pixels.data());
    // Shade 4, row 6 is the cell at columns 32..39, rows 48..55.
    EXPECT_EQ(pixels[48 * 64 + 32], rgba(31, 31, 255, 255));
    // The last opaque pixel of the cell, five rows and five columns from its first; the next two
    // checks step one past it each way.
    EXPECT_EQ(pixels[53 * 64 + 37], rgba(31, 31, 255, 255));
    EXPECT_EQ(pixels[54 * 64 + 32], 0u);  // the two spare rows and columns are transparent
    EXPECT_EQ(pixels[48 * 64 + 38], 0u);
    EXPECT_EQ(pixels[63 * 64 + 63], 0u);
}

TEST(Texture, FogGradientIsRadial) {
    std::vector<uint32_t> pixels(512 * 512);
    texture_gradient_pixels(pixels.data());
    // The grey is the distance from the centre / 512 * 510, cut to a whole number and held at 255;
    // a corner, about 362 away, would otherwise give 360.
    const struct {
        int row, col, grey;
    } cases[] = {
        {256, 256, 0},          // centre
        {256, 256 + 128, 127},  // 128 / 512 * 510 = 127.5
        {256 - 100, 256, 99},   // 99.6
        {0, 256, 255},          // radius 256
        {0, 0, 255},            // corner
    };
    for (auto c : cases) {
        uint32_t p = pixels[c.row * 512 + c.col];
        EXPECT_EQ(p, rgba(c.grey, c.grey, c.grey, 255)) << "pixel " << c.row << "," << c.col;
    }
}

TEST(Texture, FlagIndexAndOffsets) {
    EXPECT_EQ(texture_flag_index("AD"), 0);
    EXPECT_EQ(texture_flag_index("ZW"), FLAG_COUNT - 1);
    int lan = texture_flag_index("LAN");
    EXPECT_EQ(lan, texture_flag_index("LA") + 1);
    EXPECT_EQ(texture_flag_index("LB"), lan + 1);
    EXPECT_EQ(texture_flag_index("DE"), 56);
    // A code must match whole and in capitals: neither a longer code starting with DE nor a single
    // letter finds anything.
    for (const char* missing : {"de", "QQ", "", "DEU", "A"})
        EXPECT_EQ(texture_flag_index(missing), -1) << "code '" << missing << "'";

    // The sheet has 14 flags to a row, so index 250 = 17 * 14 + 12 is column 12 of row 17. An
    // index outside the flags gets the first cell of row 20, 20 * 0.046875 = 0.9375.
    const struct {
        int index;
        float u, v;
    } cases[] = {
        {0, 0, 0},
        {13, 13 * 0.0703125f, 0},
        {14, 0, 0.046875f},
        {56, 0, 4 * 0.046875f},
        {250, 12 * 0.0703125f, 17 * 0.046875f},
        {-1, 0, 0.9375f},
        {251, 0, 0.9375f},
    };
    for (auto c : cases) {
        float u = -1, v = -1;
        texture_flag_offset(c.index, &u, &v);
        EXPECT_FLOAT_EQ(u, c.u) << "index " << c.index;
        EXPECT_FLOAT_EQ(v, c.v) << "index " << c.index;
    }
}

TEST(Texture, TargetSizes) {
    // Each side is handled on its own, so proportions can change. Without npot a side is rounded
    // up to a power of two, 100 to 128; then it is cut to the limit, 5000 to 4096. A side of 0
    // becomes 1.
    const struct {
        int width, height, limit, npot, out_width, out_height;
    } cases[] = {
        {100, 60, 4096, 0, 128, 64},   {100, 60, 4096, 1, 100, 60},     {64, 64, 4096, 0, 64, 64},
        {0, 1, 4096, 0, 1, 1},         {5000, 100, 4096, 1, 4096, 100}, {5000, 100, 4096, 0, 4096, 128},
        {300, 3000, 256, 1, 256, 256}, {129, 2, 256, 0, 256, 2},
    };
    for (auto c : cases) {
        int w = 0, h = 0;
        texture_target_size(c.width, c.height, c.limit, c.npot, &w, &h);
        EXPECT_EQ(w, c.out_width) << c.width << "x" << c.height << " limit " << c.limit << " npot " << c.npot;
        EXPECT_EQ(h, c.out_height) << c.width << "x" << c.height << " limit " << c.limit << " npot "
                                   << c.npot;
    }
}

TEST(Texture, ResampleIsBilinearOverFlatIndices) {
    const uint32_t a = rgba(0, 100, 200, 255), b = rgba(100, 0, 50, 0);
    const uint32_t row[2] = {a, b};
    uint32_t out[4];
    // Going from 2 to 4 pixels, output x reads the source at x / 2, so out[1] lies at 0.5, midway
    // between a and b.
    texture_resample(row, 2, 1, out, 4, 1);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], rgba(50, 50, 125, 127));  // halfway; 127.5 truncates
    EXPECT_EQ(out[2], b);
    EXPECT_EQ(out[3], b);  // neighbours past the end read the last pixel

    // The right neighbour of a row's last pixel is the next row's first pixel.
    const uint32_t c = rgba(200, 200, 200, 255), d = rgba(40, 40, 40, 255);
    const uint32_t square[4] = {a, b, c, d};
    uint32_t big[16];
    texture_resample(square, 2, 2, big, 4, 4);
    EXPECT_EQ(big[3], rgba(150, 100, 125, 127));          // halfway between b and c
    EXPECT_EQ(big[4 * 2 + 2], d);                         // source pixel (1, 1)
    EXPECT_EQ(big[4 * 1 + 0], rgba(100, 150, 200, 255));  // halfway between a and c
}

TEST_F(TextureCapsTest, ResizeWithoutNonPowerOfTwoExtension) {
    texture_caps = {4096, 0};
    LogCapture log;
    Texture t = make_texture(100, 60);
    texture_resize_pow2(&t, 0);
    EXPECT_EQ(t.width, 128);
    EXPECT_EQ(t.height, 64);
    EXPECT_EQ(log.count("texture original: 100:60 now: 128:64 limit: 4096"), 1) << log.text();
    EXPECT_EQ(t.pixels[0], rgba(0, 0, 0, 255));
    free(t.pixels);
}

TEST_F(TextureCapsTest, ResizeWithExtensionKeepsSizeAndLogsNothing) {
    texture_caps = {4096, 1};
    LogCapture log;
    Texture t = make_texture(100, 60);
    // With the extension and both sides within the limit, the very same buffer must remain, not an
    // equal copy.
    uint32_t* before = t.pixels;
    texture_resize_pow2(&t, 0);
    EXPECT_EQ(t.width, 100);
    EXPECT_EQ(t.height, 60);
    EXPECT_EQ(t.pixels, before);
    EXPECT_EQ(log.count("texture original"), 0);
    free(t.pixels);
}

TEST_F(TextureCapsTest, ResizeScalesOversizedSidesIndependently) {
    texture_caps = {64, 1};
    LogCapture log;
    Texture t = make_texture(200, 40);
    texture_resize_pow2(&t, 0);
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 40);
    EXPECT_EQ(log.count("texture original: 200:40 now: 64:40 limit: 64"), 1) << log.text();
    free(t.pixels);

    // A buffer texture is never scaled below its own larger side.
    Texture m = make_texture(200, 40);
    // The second argument raises the limit of 64 to 200 here, so the 200-pixel side stays.
    texture_resize_pow2(&m, 200);
    EXPECT_EQ(m.width, 200);
    free(m.pixels);

    Texture empty;  // no pixels: nothing to resize
    empty.width = 1000;
    texture_resize_pow2(&empty, 0);
    EXPECT_EQ(empty.width, 1000);
}

TEST(Texture, UndecodableFilesAreLoggedAndLeftEmpty) {
    TestDir dir{TestDir::STAY};
    unsigned char* png = nullptr;
    size_t png_size = 0;
    const unsigned char pixel[4] = {1, 2, 3, 4};
    ASSERT_EQ(lodepng_encode32(&png, &png_size, pixel, 1, 1), 0u);
    std::string valid(reinterpret_cast<char*>(png), png_size);
    free(png);
    std::string bad_crc = valid;
    // The signature takes 8 bytes, the chunk's length and type 4 each and its data 13, so the
    // checksum starts at 8 + 8 + 13 = 29. Flipping one bit is bound to make it wrong.
    bad_crc[29] ^= 0x40;  // the header chunk's checksum

    const struct {
        const char* name;
        std::string bytes;
        unsigned code;
    } cases[] = {
        {"empty.png", "", 48},
        {"text.png", "this is not a picture at all, just words", 28},
        {"short.png", valid.substr(0, 20), 27},
        {"crc.png", bad_crc, 57},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        LogCapture log;
        Texture t;
        EXPECT_EQ(texture_create(&t, path.c_str()), 0) << c.name;
        EXPECT_EQ(t.texture_id, 0u);
        EXPECT_EQ(t.width, 0);
        EXPECT_EQ(t.height, 0);
        std::string expected =
            "Could not load texture (" + std::to_string(c.code) + "): " + lodepng_error_text(c.code);
        EXPECT_EQ(log.count(expected), 1) << c.name << ": " << log.text();
        EXPECT_NE(log.text().find("WARN"), std::string::npos);
    }
}
