// The application icon: a crag of voxel columns with a fire on its summit, against a dusk sky.
// The shapes sit on a 16-unit grid and are drawn afresh at every size, so the 16-pixel icon is
// pixel-exact and the large ones gain block edges instead of being blurred copies of one image.
#include "assets.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Rgba ICON_SKY_TOP = rgba(22, 30, 64);
constexpr Rgba ICON_SKY_BOTTOM = rgba(196, 88, 44);
constexpr Rgba ICON_ROCK_DARK = rgba(70, 60, 58);
constexpr Rgba ICON_ROCK_LIGHT = rgba(118, 102, 92);
constexpr Rgba ICON_ROCK_TOP = rgba(166, 150, 128);
constexpr Rgba ICON_ROCK_EDGE = rgba(40, 36, 42);
constexpr Rgba ICON_FLAME_OUTER = rgba(255, 128, 24);
constexpr Rgba ICON_FLAME_INNER = rgba(255, 226, 96);

// The crag's column tops in grid units, one column per unit from the left (y grows downwards):
// a long slope up from the left, a cliff on the right.
constexpr int ICON_TOPS[16] = {13, 12, 12, 11, 10, 10, 9, 8, 8, 7, 6, 7, 9, 11, 13, 14};
// The fire burns on the summit column.
constexpr float ICON_FLAME_X = 10.5f;
constexpr float ICON_FLAME_BASE = 6.0f;

Rgba icon_mix(Rgba a, Rgba b, float t) {
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<int>(std::lround(x + (y - x) * std::clamp(t, 0.0f, 1.0f)));
    };
    return rgba(m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a));
}

// A flame: a round base narrowing to a tip straight above it (base centre, radii, height).
float sdf_flame(float x, float y, float cx, float cy, float r1, float r2, float h) {
    float px = std::fabs(x - cx), py = cy - y;  // py grows towards the tip
    float b = (r1 - r2) / h;
    float a = std::sqrt(1.0f - b * b);
    float k = -b * px + a * py;
    if (k < 0.0f)
        return std::hypot(px, py) - r1;
    if (k > a * h)
        return std::hypot(px, py - h) - r2;
    return a * px + b * py - r1;
}

}  // namespace

Image icon_build(int size) {
    Image image = image_make(size, size);
    const float unit = size / 16.0f;
    const float half = size / 2.0f;
    const float inset = std::max(0.5f, unit / 2.0f);
    Sdf tile = [=](float x, float y) {
        return sdf_box(x, y, half, half, half - inset, half - inset, size * 0.18f);
    };
    image_paint_shaded(image, tile, [=](float, float y) {
        return icon_mix(ICON_SKY_TOP, ICON_SKY_BOTTOM, (y / size - 0.15f) / 0.75f);
    });

    // Every block a slightly different stone; edges only where a block is large enough to show them.
    const bool edges = unit >= 4.0f;
    for (int column = 0; column < 16; column++) {
        int top = ICON_TOPS[column];
        float cx = (column + 0.5f) * unit, hw = unit / 2;
        Sdf shape = [=](float x, float y) {
            return std::max(tile(x, y),
                            sdf_box(x, y, cx, (top * unit + size) / 2, hw, (size - top * unit) / 2));
        };
        image_paint_shaded(image, shape, [=](float x, float y) {
            int row = static_cast<int>(y / unit);
            uint32_t hash = static_cast<uint32_t>(column * 73856093) ^ static_cast<uint32_t>(row * 19349663);
            hash = (hash ^ (hash >> 13)) * 0x5bd1e995u;
            float shade = static_cast<float>((hash >> 8) & 0xFF) / 255.0f;
            Rgba stone = row == top ? icon_mix(ICON_ROCK_TOP, ICON_ROCK_LIGHT, shade * 0.4f)
                                    : icon_mix(ICON_ROCK_DARK, ICON_ROCK_LIGHT, shade);
            if (edges) {
                float gx = x / unit - std::floor(x / unit), gy = y / unit - std::floor(y / unit);
                if (gx < 1.0f / unit || gy < 1.0f / unit)
                    return icon_mix(stone, ICON_ROCK_EDGE, 0.5f);
            }
            return stone;
        });
    }

    float fx = ICON_FLAME_X * unit, base = ICON_FLAME_BASE * unit;
    image_paint(
        image,
        [=](float x, float y) {
            return sdf_flame(x, y, fx, base - 1.3f * unit, 1.5f * unit, 0.15f * unit, 3.6f * unit);
        },
        ICON_FLAME_OUTER);
    image_paint(
        image,
        [=](float x, float y) {
            return sdf_flame(x, y, fx, base - 0.9f * unit, 0.8f * unit, 0.1f * unit, 2.0f * unit);
        },
        ICON_FLAME_INNER);
    return image;
}
