// Image helpers for the generator: composition, antialiased shapes, the bitmap font, PNG output.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <lodepng.h>

#include "file.h"

namespace {

// One character cell drawn as text. Each row string has to hold at least five characters, because
// font_glyph_pixel indexes columns 0 to 4 without looking at the string's length. The sixth unit
// of FONT_GLYPH_ADVANCE is the gap between letters and is not stored.
struct Glyph {
    char c;
    // Entries must spell out all nine rows, blank ones included: a shorter initialiser still
    // compiles but leaves null pointers that font_glyph_pixel would read through.
    const char* rows[FONT_GLYPH_HEIGHT];
};

// '#' marks a pixel. Rows 7 and 8 are the descender.
const Glyph FONT_GLYPHS[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", ".....", "....."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", ".....", "....."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####.", ".....", "....."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####", ".....", "....."}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#....", ".....", "....."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####", ".....", "....."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##..", ".....", "....."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#", ".....", "....."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####", ".....", "....."}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#", ".....", "....."}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#", ".....", "....."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", ".....", "....."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#", ".....", "....."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#", ".....", "....."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####.", ".....", "....."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#..", ".....", "....."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#", ".....", "....."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####", ".....", "....."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", ".....", "....."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####", ".....", "....."}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###.", ".....", "....."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", ".....", "....."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###.", ".....", "....."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###.", ".....", "....."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#...", ".....", "....."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###.", ".....", "....."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##..", ".....", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##..", ".....", "....."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#..", ".....", "....."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#..", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####", ".....", "....."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#....", ".....", "....."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####", ".....", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#...", ".....", "....."}},
    {'g', {".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "#...#", ".###."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#....", ".....", "....."}},
};

// Linear search by exact, case-sensitive match. A character without an entry, the space among
// them, yields nullptr, which font_glyph_pixel turns into a blank cell.
const Glyph* font_glyph(char c) {
    for (const Glyph& glyph : FONT_GLYPHS)
        if (glyph.c == c)
            return &glyph;
    return nullptr;
}

}  // namespace

Image image_make(int width, int height, Rgba fill) {
    Image image;
    image.width = width;
    image.height = height;
    // Widening the first factor makes the product size_t arithmetic, so a large image does not
    // overflow int.
    image.pixels.assign(static_cast<size_t>(width) * height, fill);
    return image;
}

// Pixels are stored row by row, so in an image 10 wide the pixel (3, 2) is element 23. The
// reference points into the vector and dies when the vector is reallocated.
Rgba& image_at(Image& image, int x, int y) {
    return image.pixels[static_cast<size_t>(y) * image.width + x];
}

void image_blend(Image& image, int x, int y, Rgba colour, float coverage) {
    // This check is what lets image_fill_rect, image_draw_scaled and font_draw pass coordinates
    // that hang over the edges.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || coverage <= 0.0f)
        return;
    Rgba& dst = image_at(image, x, y);
    // Only the upper end needs limiting here, since zero and negative coverage have already
    // returned.
    float sa = colour.a / 255.0f * std::min(coverage, 1.0f);
    float da = dst.a / 255.0f;
    // The target shows through by whatever the source leaves open: a source of 0.5 over an opaque
    // pixel gives 0.5 + 1 * 0.5 = 1, so opaque stays opaque.
    float oa = sa + da * (1.0f - sa);
    // Source and target are both fully transparent; the division by oa below would be by zero.
    if (oa <= 0.0f) {
        dst = rgba(0, 0, 0, 0);
        return;
    }
    // Straight colours are weighted by their own alpha, and dividing by oa removes that weight
    // again. White at 0.5 over opaque black gives 255 * 0.5 / 1, rounded to 128; over a
    // transparent pixel it gives 255 * 0.5 / 0.5 = 255, so an antialiased edge picks up no dark
    // fringe.
    auto mix = [&](uint8_t s, uint8_t d) {
        float v = (s * sa + d * da * (1.0f - sa)) / oa;
        // The bounds are long because std::clamp needs all its arguments to have the type
        // std::lround returns.
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    dst = Rgba{mix(colour.r, dst.r), mix(colour.g, dst.g), mix(colour.b, dst.b),
               static_cast<uint8_t>(std::lround(oa * 255.0f))};
}

// Each pixel is blended, not overwritten, so a translucent colour mixes with what is there and a
// transparent one erases nothing. A zero or negative size draws nothing.
void image_fill_rect(Image& image, int x, int y, int w, int h, Rgba colour) {
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            image_blend(image, i, j, colour);
}

void image_paint_shaded(Image& image, const Sdf& shape, const std::function<Rgba(float, float)>& colour) {
    image_paint_region(image, 0, 0, image.width, image.height, shape, colour);
}

// The shape decides only the coverage of a pixel. The colour is asked for once, at the pixel
// centre, so its detail inside one pixel is not supersampled.
void image_paint_region(Image& image, int x0, int y0, int x1, int y1, const Sdf& shape,
                        const std::function<Rgba(float, float)>& colour) {
    constexpr int SAMPLES = 4;
    // A rectangle wholly outside the image ends up with its start at or beyond its end, and the
    // loops do not run.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            float cx = x + 0.5f, cy = y + 0.5f;
            float centre = shape(cx, cy);
            // The outermost samples lie 0.375 pixels from the centre on each axis, about 0.53
            // along the diagonal. The limit of 1.5 therefore leaves room for shape functions that
            // overstate the distance, up to nearly three times.
            if (centre > 1.5f)
                continue;  // far outside: no sample can be inside
            int inside = 0;
            // The same margin on the inner side: every sample is inside, so one shape call
            // replaces sixteen more.
            if (centre < -1.5f) {
                inside = SAMPLES * SAMPLES;
            } else {
                // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel on both axes. A
                // distance of exactly zero counts as inside.
                for (int sy = 0; sy < SAMPLES; sy++)
                    for (int sx = 0; sx < SAMPLES; sx++)
                        if (shape(x + (sx + 0.5f) / SAMPLES, y + (sy + 0.5f) / SAMPLES) <= 0.0f)
                            inside++;
            }
            // Coverage comes in sixteenths: an edge with 8 samples inside blends at 0.5. The
            // colour function is not called for pixels the shape misses.
            if (inside)
                image_blend(image, x, y, colour(cx, cy), static_cast<float>(inside) / (SAMPLES * SAMPLES));
        }
    }
}

void image_paint(Image& image, const Sdf& shape, Rgba colour) {
    image_paint_shaded(image, shape, [colour](float, float) { return colour; });
}

void image_draw_scaled(Image& target, const Image& source, int x, int y, int w, int h) {
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            // Integer division repeats or skips source pixels: 4 columns drawn 8 wide read 0, 0,
            // 1, 1, 2, 2, 3, 3. As i stays below w, sx stays below the source width, and a w of 0
            // never reaches the division.
            int sx = i * source.width / w, sy = j * source.height / h;
            image_blend(target, x + i, y + j, source.pixels[static_cast<size_t>(sy) * source.width + sx]);
        }
    }
}

// The factor must be at least 1. Leftover columns and rows are dropped, so a source 10 wide
// reduced by 4 gives 2 pixels from the first 8 columns.
Image image_downsample(const Image& source, int factor) {
    Image out = image_make(source.width / factor, source.height / factor);
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < factor; j++) {
                for (int i = 0; i < factor; i++) {
                    const Rgba& p =
                        source.pixels[static_cast<size_t>(y * factor + j) * source.width + x * factor + i];
                    // Weighting by alpha keeps the colour hidden in transparent pixels out of the
                    // average.
                    float pa = p.a / 255.0f;
                    r += p.r * pa;
                    g += p.g * pa;
                    b += p.b * pa;
                    a += pa;
                }
            }
            // Colour is divided by the summed alpha, but alpha by the whole block: one opaque red
            // pixel among four becomes pure red with alpha 64. A fully transparent block keeps the
            // zeros from image_make and avoids dividing by zero.
            if (a > 0)
                image_at(out, x, y) = rgba(std::lround(r / a), std::lround(g / a), std::lround(b / a),
                                           std::lround(a / (factor * factor) * 255.0f));
        }
    }
    return out;
}

bool image_write_png(const Image& image, const std::string& path) {
    unsigned char* png = nullptr;
    size_t size = 0;
    // The cast relies on Rgba being four bytes in the order r, g, b, a without padding, which is
    // the layout LodePNG takes. Reordering its members would swap channels in the files.
    unsigned error = lodepng_encode32(
        &png, &size, reinterpret_cast<const unsigned char*>(image.pixels.data()), image.width, image.height);
    if (error) {
        fprintf(stderr, "assets: cannot encode %s: %s\n", path.c_str(), lodepng_error_text(error));
        return false;
    }
    // Only a return value of exactly 1 counts as success.
    bool ok = file_write_atomic(path.c_str(), png, size) == 1;
    // LodePNG allocated this buffer, so it is released here whether or not the write succeeded.
    free(png);
    return ok;
}

float sdf_circle(float x, float y, float cx, float cy, float r) {
    return std::hypot(x - cx, y - cy) - r;
}

// Measures to a box shrunk by the corner radius, then moves the surface back out by it, so
// rounding does not change the overall size. With half sizes 10 and radius 2, a point 10 to the
// right of the centre has dx = 2 and yields 2 - 2 = 0. The radius should not exceed the smaller
// half size.
float sdf_box(float x, float y, float cx, float cy, float hw, float hh, float round) {
    float dx = std::fabs(x - cx) - (hw - round), dy = std::fabs(y - cy) - (hh - round);
    float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
    // One of the first two terms is zero at any point: the first inside the shrunk box, the second
    // outside it.
    return outside + std::min(std::max(dx, dy), 0.0f) - round;
}

float sdf_segment(float x, float y, float ax, float ay, float bx, float by, float r) {
    float px = x - ax, py = y - ay, ex = bx - ax, ey = by - ay;
    float len2 = ex * ex + ey * ey;
    // Clamping the projection to the two ends gives the round caps. A segment of zero length takes
    // t = 0 and becomes a circle around its start.
    float t = len2 > 0 ? std::clamp((px * ex + py * ey) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(px - ex * t, py - ey * t) - r;
}

bool font_glyph_pixel(char c, int column, int row) {
    const Glyph* glyph = font_glyph(c);
    // The coordinates are checked before they index the row table, so callers may probe outside
    // the cell.
    if (!glyph || column < 0 || column >= 5 || row < 0 || row >= FONT_GLYPH_HEIGHT)
        return false;
    return glyph->rows[row][column] == '#';
}

int font_text_width(const std::string& text) {
    // The last glyph's gap is taken off: two characters measure 2 * 6 - 1 = 11. Without the empty
    // case the result would be -1.
    return text.empty() ? 0 : static_cast<int>(text.size()) * FONT_GLYPH_ADVANCE - 1;
}

// Characters without a glyph still advance by a full cell, which is how spaces work. The squares
// never overlap, so a translucent colour comes out even.
void font_draw(Image& image, const std::string& text, int x, int y, int scale, Rgba colour) {
    for (size_t i = 0; i < text.size(); i++)
        for (int row = 0; row < FONT_GLYPH_HEIGHT; row++)
            for (int column = 0; column < 5; column++)
                if (font_glyph_pixel(text[i], column, row))
                    image_fill_rect(image, x + (static_cast<int>(i) * FONT_GLYPH_ADVANCE + column) * scale,
                                    y + row * scale, scale, scale, colour);
}
