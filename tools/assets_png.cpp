// The client's pictures: HUD icons, sights, map markers, menu images and the flag atlas.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flag.h"

namespace {

constexpr float PI = 3.1415927f;
constexpr Rgba CLEAR = rgba(0, 0, 0, 0);
constexpr Rgba OUTLINE = rgba(16, 16, 20, 230);
constexpr Rgba WHITE = rgba(255, 255, 255);

// Flag atlas: the grid and the order of the cells are the client's (flag.h).
constexpr int FLAG_ATLAS = 512;
constexpr int FLAG_W = static_cast<int>(FLAG_ATLAS * FLAG_CELL_U);  // 36
constexpr int FLAG_H = static_cast<int>(FLAG_ATLAS * FLAG_CELL_V);  // 24
// The flag drawings below use literal coordinates for a 36 by 24 cell, with its centre at (18,
// 12). If the cell fractions in flag.h change, the build has to stop here, because otherwise the
// casts above would truncate quietly and the emblems would sit off centre.
static_assert(FLAG_W == 36 && FLAG_H == 24, "whole pixels per cell");

// ------------------------------------------------------------------------- shape helpers

float sdf_polygon(float x, float y, const std::vector<float>& xy) {
    // The points are a flat x, y, x, y list, so n counts vertices and an odd last value is
    // ignored. An empty list skips the loop and returns 1e9, which means far outside. The result
    // is negative inside, like the other shapes here.
    size_t n = xy.size() / 2;
    float d = 1e9f;
    bool inside = false;
    // j trails i and starts at the last vertex, so the closing edge is included and callers need
    // not repeat the first point.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
        d = std::min(d, sdf_segment(x, y, xi, yi, xj, yj, 0));
        // Even-odd test: an edge toggles `inside` when its ends lie on different sides of row y
        // and it crosses that row to the right of x. A horizontal edge fails the first half, which
        // also keeps the division from seeing zero. A vertex exactly on the row is not counted
        // twice: for the triangle (0,0), (18,12), (0,24) at (6,12), only the edge from (18,12) to
        // (0,24) toggles, so the point is inside. Winding direction does not matter, and concave
        // outlines work.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside ? -d : d;
}

// Returns 2 * points vertices that alternate between the outer and the inner radius, in the flat
// form sdf_polygon reads. Rows grow downwards, so the start angle of -PI / 2 puts the first tip
// straight up, and a positive `turn` rotates clockwise. Five points give ten vertices 36 degrees
// apart.
std::vector<float> star_points(float cx, float cy, float outer, float inner, int points, float turn = 0) {
    std::vector<float> xy;
    for (int i = 0; i < points * 2; i++) {
        float r = i % 2 ? inner : outer;
        float a = -PI / 2 + turn + i * PI / points;
        xy.push_back(cx + r * std::cos(a));
        xy.push_back(cy + r * std::sin(a));
    }
    return xy;
}

// The inner radius is fixed at 0.4 of the outer one, so a star of radius 7 has its notches at 2.8.
// Callers that need another ratio use star_points directly, as the MA flag does. The vertices are
// captured by value because the returned shape outlives this call.
Sdf star(float cx, float cy, float r, int points = 5, float turn = 0) {
    std::vector<float> xy = star_points(cx, cy, r, r * 0.4f, points, turn);
    return [xy](float x, float y) { return sdf_polygon(x, y, xy); };
}

// The absolute value turns the signed distance into the distance from the circle's line, and
// subtracting half_width thickens that line into a band. ring(18, 12, 3, 0.7f) covers radii 2.3 to
// 3.7. The same step draws outlines of boxes and polygons further down.
Sdf ring(float cx, float cy, float r, float half_width) {
    return [=](float x, float y) { return std::fabs(sdf_circle(x, y, cx, cy, r)) - half_width; };
}

// Paints the shape with a dark rim of `width` pixels around it, for icons drawn over the world.
void paint_outlined(Image& img, const Sdf& shape, Rgba fill, float width = 2.0f) {
    // Subtracting `width` from a distance grows the shape by that many pixels. The grown shape
    // must be painted first, since the fill then covers its middle and leaves just the rim. The
    // rim is even only where `shape` returns a real distance in pixels.
    image_paint(
        img, [&](float x, float y) { return shape(x, y) - width; }, OUTLINE);
    image_paint(img, shape, fill);
}

// Scales brightness and keeps alpha. Only the top is limited, so 250 at factor 1.25 becomes 255
// instead of 312, and the factor must not be negative.
Rgba shade(Rgba c, float f) {
    return rgba(std::min(255.0f, c.r * f), std::min(255.0f, c.g * f), std::min(255.0f, c.b * f), c.a);
}

// ------------------------------------------------------------------------- HUD icons

Image icon_health() {
    Image img = image_make(64, 64, CLEAR);
    // Two bars of 18 by 50 pixels crossing at (32, 32). They span 7 to 57, which leaves room for
    // the 3 pixel rim inside the 64 pixel image.
    Sdf cross = [](float x, float y) {
        return std::min(sdf_box(x, y, 32, 32, 9, 25, 2), sdf_box(x, y, 32, 32, 25, 9, 2));
    };
    paint_outlined(img, cross, rgba(214, 38, 38), 3);
    // Repaints the same shape over the flat red with a diagonal gradient, darker towards the
    // bottom right. At the centre t is 0.5, which gives (210, 50, 45).
    image_paint_shaded(img, cross, [](float x, float y) {
        float t = (x + y) / 128.0f;
        return rgba(240 - 60 * t, 70 - 40 * t, 60 - 30 * t);
    });
    // A translucent highlight near the left edge of the upper arm, covering x 24 to 28 and y 9 to
    // 19. It comes last so that the gradient does not cover it.
    image_paint(
        img, [](float x, float y) { return sdf_box(x, y, 26, 14, 2, 5, 1); }, rgba(255, 200, 200, 160));
    return img;
}

// An isometric cube in light greys (the HUD tints it).
Image icon_block() {
    Image img = image_make(64, 64, CLEAR);
    // (cx, top) is the cube's upper corner and s half its width. The silhouette is 2 * s high as
    // well, so it spans 6 to 58 both ways.
    float cx = 32, top = 6, s = 26;
    std::vector<float> outline = {cx,     top,
                                  cx + s, top + s * 0.5f,
                                  cx + s, top + s * 1.5f,
                                  cx,     top + s * 2.0f,
                                  cx - s, top + s * 1.5f,
                                  cx - s, top + s * 0.5f};
    // The rim comes from the whole hexagon, once, before the faces. Outlining each face separately
    // would leave dark lines along the inner edges.
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, outline) - 2.5f; }, OUTLINE);
    // The three faces share their edges and meet at (cx, top + s), which is (32, 32). Together
    // they fill the hexagon, so a change to a corner has to be made in each face that uses it and
    // in the outline.
    std::vector<float> upper = {cx, top, cx + s, top + s * 0.5f, cx, top + s, cx - s, top + s * 0.5f};
    std::vector<float> left = {cx - s, top + s * 0.5f, cx, top + s, cx, top + s * 2, cx - s, top + s * 1.5f};
    std::vector<float> right = {cx + s, top + s * 0.5f, cx + s, top + s * 1.5f, cx, top + s * 2, cx, top + s};
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, upper); }, rgba(250, 250, 250));
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, left); }, rgba(200, 200, 204));
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, right); }, rgba(160, 160, 166));
    return img;
}

Image icon_grenade() {
    Image img = image_make(64, 64, CLEAR);
    Sdf body = [](float x, float y) { return sdf_circle(x, y, 30, 38, 19) * 1.0f; };
    Sdf fuse = [](float x, float y) { return sdf_box(x, y, 30, 15, 6, 6, 1); };
    Sdf lever = [](float x, float y) { return sdf_segment(x, y, 36, 11, 47, 26, 2.5f); };
    Sdf ring_shape = ring(44, 10, 5, 1.6f);
    // The union of the four parts gets a single rim underneath them. With paint_outlined on each
    // part, the rim of a later part would cut across an earlier one.
    Sdf all = [=](float x, float y) {
        return std::min({body(x, y), fuse(x, y), lever(x, y), ring_shape(x, y)});
    };
    image_paint(
        img, [&](float x, float y) { return all(x, y) - 2.5f; }, OUTLINE);
    image_paint_shaded(img, body, [](float x, float y) {
        // The light is centred up and left of the body's middle, at (23, 30). It falls from 1.15
        // there by 0.5 for every 26 pixels of distance.
        float light = 1.15f - 0.5f * std::hypot(x - 23, y - 30) / 26.0f;
        // Grooves are 1.6 pixels wide, repeating every 8 rows and every 9 columns. Adding 100
        // keeps the argument of fmod positive and sets the phase: rows start at y = 20, 28, 36, 44
        // and 52 within the body, columns at x = 17, 26, 35 and 44.
        bool groove = std::fmod(y + 100, 8.0f) < 1.6f || std::fmod(x + 100, 9.0f) < 1.6f;
        return shade(groove ? rgba(150, 160, 120) : rgba(200, 208, 170), light);
    });
    image_paint(img, fuse, rgba(170, 170, 176));
    image_paint(img, lever, rgba(200, 200, 206));
    image_paint(img, ring_shape, rgba(220, 200, 120));
    return img;
}

// Cartridges standing side by side: `count` rounds, case and bullet shapes per kind.
Image icon_ammo(int count, float width, float case_height, float bullet_height, Rgba case_colour,
                Rgba tip_colour, bool shell) {
    Image img = image_make(64, 64, CLEAR);
    // Each round is centred in an equal share of the width: two rounds sit at x = 16 and 48, three
    // at about 10.7, 32 and 53.3. The base flange adds 1 pixel a side and the dark rim 2 more, so
    // width / 2 + 3 should stay below gap / 2, or a round's rim covers its left neighbour.
    float gap = 64.0f / count;
    for (int i = 0; i < count; i++) {
        // Heights are measured upwards from row 58. A case of 28 with a bullet of 14 puts the case
        // mouth at row 30 and the bullet's point at row 16.
        float cx = gap * (i + 0.5f), bottom = 58, hw = width / 2;
        float case_top = bottom - case_height;
        Sdf casing = [=](float x, float y) {
            return sdf_box(x, y, cx, (bottom + case_top) / 2, hw, case_height / 2, 1);
        };
        Sdf tip = [=](float x, float y) {
            // A shell has a blunt body, a rounded box standing on the case and half a pixel
            // narrower on each side.
            if (shell)
                return sdf_box(x, y, cx, case_top - bullet_height / 2, hw - 0.5f, bullet_height / 2, 1.5f);
            // A bullet has straight sides up to row ty + hw and then narrows to a point, so
            // bullet_height must exceed half the width to keep the shoulders above the case. The
            // outline starts 1 pixel below the case mouth. The case is painted after the tip and
            // covers that overlap, so no seam shows.
            float ty = case_top - bullet_height;
            return sdf_polygon(x, y,
                               {cx - hw * 0.8f, case_top + 1, cx - hw * 0.8f, ty + hw, cx, ty, cx + hw * 0.8f,
                                ty + hw, cx + hw * 0.8f, case_top + 1});
        };
        Sdf rim = [=](float x, float y) { return sdf_box(x, y, cx, bottom - 2, hw + 1, 2, 0.5f); };
        Sdf all = [=](float x, float y) { return std::min({casing(x, y), tip(x, y), rim(x, y)}); };
        image_paint(
            img, [&](float x, float y) { return all(x, y) - 2; }, OUTLINE);
        // Builds a shading function for a round metal look. It is brightest, at 1.2, a little left
        // of the centre line (0.4 of the half-width), and falls to 0.9 at the left edge and 0.5 at
        // the right. cx and hw are copied, so each round is lit about its own axis.
        auto lit = [=](Rgba c) {
            return [=](float x, float) { return shade(c, 1.2f - 0.5f * std::fabs(x - cx + hw * 0.4f) / hw); };
        };
        image_paint_shaded(img, tip, lit(tip_colour));
        image_paint_shaded(img, casing, lit(case_colour));
        // Painted last, over the lowest 4 rows of the case. A shell gets a fixed brass base
        // whatever its case colour, while other rounds use a darker shade of their own case.
        image_paint_shaded(img, rim, lit(shade(shell ? rgba(230, 190, 90) : case_colour, 0.85f)));
    }
    return img;
}

// ------------------------------------------------------------------------- sights

// Rifle scope: opaque black outside the lens (also in the first and last columns, which the HUD
// stretches over the screen's sides), a thin reticle inside.
Image sight_semi() {
    const int S = 512;
    Image img = image_make(S, S, CLEAR);
    // With radius 236 around 256, the lens leaves 20 columns on each side that are opaque black in
    // every row. The stretched border columns depend on that margin, so r must stay below c.
    float c = S / 2.0f, r = 236;
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            // Measured from the pixel's centre, hence the half. Without it the lens would sit half
            // a pixel off the reticle's centre at c.
            float d = std::hypot(x + 0.5f - c, y + 0.5f - c);
            // The vignette starts 40 pixels inside the lens edge and grows with the square of the
            // depth. At a distance of 196 alpha is 0, at 216 it is 50, and just inside 236 it is
            // close to 200.
            float edge = std::clamp((d - (r - 40)) / 40.0f, 0.0f, 1.0f);
            int alpha = d >= r ? 255 : static_cast<int>(edge * edge * 200);
            image_at(img, x, y) = rgba(0, 0, 0, alpha);
        }
    // A 2 pixel ring over the lens edge. It covers the jump from alpha 200 to 255, which the loop
    // above makes pixel by pixel with no smoothing.
    image_paint(
        img, [&](float x, float y) { return std::fabs(sdf_circle(x, y, c, c, r)) - 1.0f; }, rgba(0, 0, 0));
    Sdf thin = [=](float x, float y) {
        return std::min(sdf_box(x, y, c, c, r, 0.8f), sdf_box(x, y, c, c, 0.8f, r));
    };
    // Thick posts begin 70 pixels from the centre on the left, right and bottom, while the top
    // keeps just the thin hair. Each is r long and so runs past the lens edge into the black
    // surround, leaving no gap there.
    Sdf posts = [=](float x, float y) {
        float gap = 70;
        return std::min({sdf_box(x, y, c - gap - r / 2, c, r / 2, 3.5f),
                         sdf_box(x, y, c + gap + r / 2, c, r / 2, 3.5f),
                         sdf_box(x, y, c, c + gap + r / 2, 3.5f, r / 2)});
    };
    image_paint(img, thin, rgba(0, 0, 0, 230));
    image_paint(img, posts, rgba(0, 0, 0, 240));
    // Range dots every 14 pixels along both hairs. The outermost, at 56, still falls inside the 70
    // pixel gap between the posts. i = 0 is skipped to keep the crossing point free.
    for (int i = -4; i <= 4; i++)
        if (i != 0) {
            image_paint(
                img, [&](float x, float y) { return sdf_circle(x, y, c + i * 14.0f, c, 2.0f); },
                rgba(0, 0, 0, 230));
            image_paint(
                img, [&](float x, float y) { return sdf_circle(x, y, c, c + i * 14.0f, 2.0f); },
                rgba(0, 0, 0, 230));
        }
    return img;
}

// Submachine gun reflex sight: a housing at the bottom centre with a window and a red dot.
Image sight_smg() {
    const int S = 512;
    Image img = image_make(S, S, CLEAR);
    float c = S / 2.0f;
    Sdf window = [=](float x, float y) { return sdf_box(x, y, c, c, 92, 70, 18); };
    // The frame is a larger box with the window cut out, by taking the maximum with the negated
    // window. Its centre lies 10 pixels lower than the window's, so the bar above the window is 16
    // pixels thick and the one below 36.
    Sdf frame = [=](float x, float y) {
        return std::max(sdf_box(x, y, c, c + 10, 112, 96, 26), -window(x, y));
    };
    // Spans rows 336 to 556, past the bottom of the image, so the housing reaches the edge. It
    // starts above the frame's lower edge at 362, which joins the two into one piece.
    Sdf body = [=](float x, float y) { return sdf_box(x, y, c, c + 190, 128, 110, 10); };
    image_paint(img, window, rgba(120, 200, 255, 26));
    image_paint_shaded(
        img, [=](float x, float y) { return std::min(frame(x, y), std::max(body(x, y), -window(x, y))); },
        [=](float x, float y) {
            // The metal darkens downwards from row 156, and the outer parts more than 100 pixels
            // from the centre line are a fifth darker, which sets off the sides of the frame.
            float t = std::clamp((y - (c - 100)) / 400.0f, 0.0f, 1.0f);
            float rim = std::fabs(x - c) > 100 ? 0.8f : 1.0f;
            return shade(rgba(62, 66, 72), (1.1f - 0.5f * t) * rim);
        });
    image_paint(
        img, [=](float x, float y) { return sdf_box(x, y, c, c - 80, 80, 3, 2); }, rgba(110, 116, 124));
    // Discs of radius 9, 14 and 19 are laid over each other, so the middle gets three thin layers
    // of red and the outermost 5 pixels just one. That gives a soft glow around the dot painted
    // next.
    for (int i = 0; i < 3; i++)
        image_paint(
            img, [&](float x, float y) { return sdf_circle(x, y, c, c, 9.0f + i * 5); },
            rgba(255, 40, 30, 40));
    image_paint(
        img, [=](float x, float y) { return sdf_circle(x, y, c, c, 4.5f); }, rgba(255, 60, 40));
    image_paint(
        img, [=](float x, float y) { return sdf_circle(x, y, c - 1, c - 1, 1.8f); }, rgba(255, 200, 180));
    return img;
}

// Shotgun iron sights: the rib of the barrel rising from the bottom edge to a brass bead.
Image sight_shotgun() {
    const int S = 512;
    Image img = image_make(S, S, CLEAR);
    float c = S / 2.0f;
    // The rib widens from 32 pixels at row c + 8 to 140 at the bottom. Its last points lie 2
    // pixels below the image, so the soft edge of the shape does not lighten the last row.
    std::vector<float> rib = {c - 16, c + 8, c + 16, c + 8, c + 70, S + 2.0f, c - 70, S + 2.0f};
    std::vector<float> receiver = {c - 70,  S - 120.0f, c + 70,  S - 120.0f,
                                   c + 150, S + 2.0f,   c - 150, S + 2.0f};
    // The layers go from far back to front: receiver, rib, rear notch, bead. The rib has to cover
    // the receiver, and the notch has to cover the rib.
    image_paint_shaded(
        img, [&](float x, float y) { return sdf_polygon(x, y, receiver); },
        [=](float x, float y) {
            float t = (y - (S - 120)) / 120.0f;
            return shade(rgba(48, 50, 54), 1.0f - 0.3f * t + 0.002f * std::fabs(x - c));
        });
    image_paint_shaded(
        img, [&](float x, float y) { return sdf_polygon(x, y, rib); },
        [=](float x, float y) {
            // The position across the rib, scaled by roughly its half-width at this row: 16 near
            // the top, growing by 0.22 per row along the slanted sides. The shade goes from 1.15
            // on the centre line to about 0.7 at both edges at any height. Changing the rib's
            // corners means changing these two numbers too.
            float side = (x - c) / (16 + (y - c) * 0.22f);
            return shade(rgba(86, 90, 96), 1.15f - 0.45f * std::fabs(side));
        });
    // Two blocks standing on the receiver's top at row S - 120, one on each side. The 24 pixels
    // between them leave the middle of the rib in view up to the bead.
    std::vector<float> notch = {c - 40, S - 120.0f, c - 12, S - 120.0f,
                                c - 12, S - 150.0f, c - 40, S - 150.0f};
    std::vector<float> notch2 = {c + 12, S - 120.0f, c + 40, S - 120.0f,
                                 c + 40, S - 150.0f, c + 12, S - 150.0f};
    image_paint(
        img, [&](float x, float y) { return std::min(sdf_polygon(x, y, notch), sdf_polygon(x, y, notch2)); },
        rgba(40, 42, 46));
    // A slightly larger dark disc, 2 pixels lower, painted before the bead. It stays visible as a
    // 3 pixel shadow below it.
    image_paint(
        img, [=](float x, float y) { return sdf_circle(x, y, c, c + 2, 7); }, rgba(70, 50, 20));
    image_paint_shaded(
        img, [=](float x, float y) { return sdf_circle(x, y, c, c, 6); },
        [=](float x, float y) {
            return shade(rgba(230, 190, 90), 1.2f - 0.08f * std::hypot(x - c + 2, y - c + 2));
        });
    return img;
}

// ------------------------------------------------------------------------- crosshair, markers

Image icon_target() {
    Image img = image_make(16, 16, CLEAR);
    Sdf arms = [](float x, float y) {
        return std::min({sdf_box(x, y, 8, 3, 0.5f, 2.5f), sdf_box(x, y, 8, 13, 0.5f, 2.5f),
                         sdf_box(x, y, 3, 8, 2.5f, 0.5f), sdf_box(x, y, 13, 8, 2.5f, 0.5f)});
    };
    image_paint(
        img, [&](float x, float y) { return arms(x, y) - 1.0f; }, rgba(0, 0, 0, 200));
    image_paint(img, arms, WHITE);
    // An even-sized image has no middle pixel, so the centre dot is the four pixels around (8, 8).
    // They are written directly and replace whatever the painting left there.
    image_at(img, 7, 7) = image_at(img, 8, 7) = image_at(img, 7, 8) = image_at(img, 8, 8) =
        rgba(255, 255, 255, 200);
    return img;
}

// Hit direction: a red arc at the top edge, pointing at the source when rotated.
Image icon_indicator() {
    Image img = image_make(256, 256, CLEAR);
    float c = 128;
    image_paint_shaded(
        img,
        [=](float x, float y) {
            // With the arguments in this order the angle is 0 straight up and grows clockwise, so
            // the absolute value makes the arc symmetrical about the top.
            float a = std::atan2(x - c, c - y);
            // The first term is a band 18 pixels wide at radius 112. The second ends it 0.55
            // radians (about 32 degrees) to each side. Multiplying by the radius turns the angle
            // into pixels along the arc, so both terms use the same unit and the ends are smoothed
            // like the sides.
            return std::max(std::fabs(sdf_circle(x, y, c, c, 112)) - 9, (std::fabs(a) - 0.55f) * 112);
        },
        [=](float x, float y) {
            float a = std::fabs(std::atan2(x - c, c - y)) / 0.55f;
            // Opacity falls with the square of the angle, from 235 at the top through about 197
            // halfway to 85 at the ends.
            return rgba(230, 30, 24, 235 - 150 * a * a);
        });
    // The base of this triangle, at row 10, lies inside the band, whose upper edge is at rows 7 to
    // 8 here, so the tip and the arc join with no gap.
    std::vector<float> tip = {c - 13, 10, c, 0.5f, c + 13, 10};
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, tip); }, rgba(240, 40, 30, 235));
    return img;
}

Image marker_player() {
    Image img = image_make(32, 32, CLEAR);
    // The last but one point, (16, 22), lies inside the base line and makes the notch at the
    // arrow's back. sdf_polygon copes with such concave outlines.
    std::vector<float> arrow = {16, 3, 27, 28, 16, 22, 5, 28};
    paint_outlined(
        img, [&](float x, float y) { return sdf_polygon(x, y, arrow); }, WHITE, 2);
    return img;
}

Image marker_medical() {
    Image img = image_make(32, 32, CLEAR);
    Sdf cross = [](float x, float y) {
        return std::min(sdf_box(x, y, 16, 16, 4, 12), sdf_box(x, y, 16, 16, 12, 4));
    };
    image_paint(
        img, [&](float x, float y) { return cross(x, y) - 2.5f; }, WHITE);
    image_paint(img, cross, rgba(220, 30, 30));
    return img;
}

Image marker_intel() {
    Image img = image_make(32, 32, CLEAR);
    Sdf handle = [](float x, float y) { return std::fabs(sdf_box(x, y, 16, 9, 5, 4, 2)) - 1.5f; };
    Sdf body = [](float x, float y) { return sdf_box(x, y, 16, 19, 13, 8, 2); };
    // The handle is the outline of a small rounded box. The maximum with y - 11 removes what lies
    // below row 11, where the case body begins.
    Sdf all = [=](float x, float y) { return std::min(std::max(handle(x, y), y - 11), body(x, y)); };
    paint_outlined(img, all, WHITE, 2);
    image_paint(
        img, [](float x, float y) { return sdf_box(x, y, 16, 16, 13, 0.6f); }, rgba(120, 120, 120));
    return img;
}

Image marker_command() {
    Image img = image_make(32, 32, CLEAR);
    std::vector<float> tent = {16, 7, 29, 28, 3, 28};
    std::vector<float> door = {16, 14, 21, 28, 11, 28};
    Sdf staff = [](float x, float y) { return sdf_box(x, y, 16, 5, 0.8f, 4); };
    Sdf pennant = [](float x, float y) { return sdf_polygon(x, y, {16.5f, 1, 24, 3.5f, 16.5f, 6}); };
    // Captures by reference, which works because the shape is used before this function returns. A
    // shape handed back to a caller has to copy its points, as star does.
    Sdf all = [&](float x, float y) {
        return std::min({sdf_polygon(x, y, tent), staff(x, y), pennant(x, y)});
    };
    paint_outlined(img, all, WHITE, 2);
    // The door shares the tent's base line at row 28 and is painted after the white fill, which
    // would otherwise cover it.
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, door); }, rgba(70, 70, 70));
    return img;
}

Image marker_tracer() {
    Image img = image_make(32, 32, CLEAR);
    image_paint_shaded(
        img, [](float x, float y) { return sdf_segment(x, y, 16, 4, 16, 28, 2.2f); },
        [](float, float y) {
            // t runs from 0 near the head at the top to 1 at the tail, fading from pale yellow at
            // full opacity to orange at alpha 65.
            float t = (y - 4) / 24.0f;
            return rgba(255, 245 - 90 * t, 180 - 160 * t, 255 - 190 * t);
        });
    image_paint(
        img, [](float x, float y) { return sdf_circle(x, y, 16, 5, 2.6f); }, rgba(255, 255, 230));
    return img;
}

// ------------------------------------------------------------------------- menu images

Image ui_wait() {
    Image img = image_make(64, 64, CLEAR);
    for (int k = 0; k < 2; k++) {
        float a0 = k * PI;
        Sdf arc = [=](float x, float y) {
            // Angle from this arrow's own start, brought into 0 to 2 * PI. atan2 gives -PI to PI,
            // so for the second arrow the difference can fall to -2 * PI. Without the loop the
            // comparison with 2.4 would hold for angles that are not on the arc.
            float a = std::atan2(y - 32, x - 32) - a0;
            while (a < 0)
                a += 2 * PI;
            // Each arc covers 2.4 radians, about 137 degrees, which leaves a gap of some 42
            // degrees before the next. The angular part is a plain step of 4 or -4 and not a
            // distance. It must stay larger than the 1.5 pixel rim, or the rim would fill the gap.
            return std::max(std::fabs(sdf_circle(x, y, 32, 32, 20)) - 4.5f, (a > 2.4f ? 1.0f : -1.0f) * 4.0f);
        };
        float ax = 32 + 20 * std::cos(a0 + 2.4f), ay = 32 + 20 * std::sin(a0 + 2.4f);
        // (tx, ty) is the direction of travel at the arc's end, clockwise on screen, and (nx, ny)
        // points outwards from the centre. The arrowhead's base reaches 10 pixels to both sides
        // along the second, and its tip 12 pixels ahead along the first.
        float tx = -std::sin(a0 + 2.4f), ty = std::cos(a0 + 2.4f), nx = std::cos(a0 + 2.4f),
              ny = std::sin(a0 + 2.4f);
        std::vector<float> head = {ax + nx * 10, ay + ny * 10, ax + tx * 12,
                                   ay + ty * 12, ax - nx * 10, ay - ny * 10};
        Sdf both = [=](float x, float y) { return std::min(arc(x, y), sdf_polygon(x, y, head)); };
        paint_outlined(img, both, WHITE, 1.5f);
    }
    return img;
}

Image ui_join() {
    Image img = image_make(64, 64, CLEAR);
    std::vector<float> arrow = {8, 24, 32, 24, 32, 12, 56, 32, 32, 52, 32, 40, 8, 40};
    paint_outlined(
        img, [&](float x, float y) { return sdf_polygon(x, y, arrow) - 1; }, WHITE, 1.5f);
    return img;
}

Image ui_reload() {
    Image img = image_make(64, 64, CLEAR);
    Sdf arc = [](float x, float y) {
        float a = std::atan2(y - 32, x - 32);
        // A full ring with a gap at the upper right, between -0.9 and -0.2 radians. The gap does
        // not touch the jump of atan2 at PI, so the angle needs no wrapping here, unlike in
        // ui_wait.
        return std::max(std::fabs(sdf_circle(x, y, 32, 32, 20)) - 4.5f,
                        (a > -0.9f && a < -0.2f) ? 4.0f : -4.0f);
    };
    float ax = 32 + 20 * std::cos(-0.9f), ay = 32 + 20 * std::sin(-0.9f);
    // Sits at the gap's upper end and points down into it, which makes the ring read as a
    // clockwise arrow.
    std::vector<float> head = {ax - 9, ay - 7, ax + 11, ay - 7, ax + 1, ay + 11};
    paint_outlined(
        img, [&](float x, float y) { return std::min(arc(x, y), sdf_polygon(x, y, head)); }, WHITE, 1.5f);
    return img;
}

// Menu background: a seamless 512 x 512 tile of stone blocks lit from the top left.
Image ui_bg() {
    const int S = 512, B = 32;
    Image img = image_make(S, S, rgba(0, 0, 0));
    // A fixed integer hash with results from 0 to 65535. Unsigned arithmetic wraps by definition,
    // so each build gives the same picture, with no random state involved.
    auto hash = [](int a, int b) {
        uint32_t h = static_cast<uint32_t>(a) * 2654435761u ^ static_cast<uint32_t>(b) * 40503u;
        h = (h ^ (h >> 15)) * 2246822519u;
        return (h ^ (h >> 13)) & 0xFFFF;
    };
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            // bx, by is the block and lx, ly the pixel within it. 512 / 32 gives 16 whole blocks
            // each way, so the tile's border falls on a joint between blocks and repeats without a
            // visible seam. B must keep dividing S.
            int bx = x / B, by = y / B, lx = x % B, ly = y % B;
            int n = static_cast<int>(hash(bx, by) % 40);
            // The shifted arguments make the choice of reddish blocks separate from the grey level
            // n. On average about one block in 23 is picked.
            bool ember = hash(bx + 7, by + 3) % 23 == 0;
            Rgba base = ember ? rgba(120, 60, 36) : rgba(62 + n, 66 + n, 74 + n);
            float f = 1.0f;
            if (lx < 2 || ly < 2)
                f = 1.25f;  // lit edges
            // Tested after the lit edges, so shadow wins in the two corners where both apply. At
            // lx = 31, ly = 0 the factor is 0.6.
            if (lx >= B - 2 || ly >= B - 2)
                f = 0.6f;  // shadowed edges
            // Per-pixel noise from -4 to 4, added after shading so that it is equally strong on
            // light and dark edges.
            int grain = static_cast<int>(hash(x * 3, y * 5) % 9) - 4;
            Rgba c = shade(base, f);
            image_at(img, x, y) = rgba(std::clamp(c.r + grain, 0, 255), std::clamp(c.g + grain, 0, 255),
                                       std::clamp(c.b + grain, 0, 255));
        }
    return img;
}

Image ui_input() {
    Image img = image_make(64, 16, CLEAR);
    // The light box fills the whole image and the dark one, a pixel smaller on each side, goes on
    // top. What remains visible is a 1 pixel border.
    image_paint(
        img, [](float x, float y) { return sdf_box(x, y, 32, 8, 32, 8, 3); }, rgba(200, 200, 210));
    image_paint(
        img, [](float x, float y) { return sdf_box(x, y, 32, 8, 31, 7, 2.5f); }, rgba(28, 30, 36));
    return img;
}

Image ui_box(bool checked) {
    Image img = image_make(32, 32, CLEAR);
    // The empty state is a frame 3 pixels thick and the checked state is the tick alone, with no
    // frame in its picture.
    if (!checked) {
        image_paint(
            img, [](float x, float y) { return std::fabs(sdf_box(x, y, 16, 16, 13, 13, 3)) - 1.5f; }, WHITE);
        return img;
    }
    Sdf tick = [](float x, float y) {
        return std::min(sdf_segment(x, y, 6, 17, 13, 24, 3), sdf_segment(x, y, 13, 24, 26, 8, 3));
    };
    paint_outlined(img, tick, WHITE, 1.5f);
    return img;
}

Image ui_triangle(bool expanded) {
    Image img = image_make(32, 32, CLEAR);
    std::vector<float> t =
        expanded ? std::vector<float>{6, 10, 26, 10, 16, 24} : std::vector<float>{10, 6, 24, 16, 10, 26};
    image_paint(
        img, [&](float x, float y) { return sdf_polygon(x, y, t) - 1; }, WHITE);
    return img;
}

Image ui_alert() {
    Image img = image_make(64, 64, CLEAR);
    // Growing the triangle by 2 rounds its corners, and the rim adds 2 more, so at the bottom
    // corners the shape reaches x = 0 and x = 64. There is no room left for a wider rim.
    std::vector<float> t = {32, 6, 60, 56, 4, 56};
    paint_outlined(
        img, [&](float x, float y) { return sdf_polygon(x, y, t) - 2; }, rgba(250, 200, 40), 2);
    image_paint(
        img, [](float x, float y) { return sdf_segment(x, y, 32, 22, 32, 39, 3.5f); }, rgba(30, 30, 30));
    image_paint(
        img, [](float x, float y) { return sdf_circle(x, y, 32, 48, 3.8f); }, rgba(30, 30, 30));
    return img;
}

// ------------------------------------------------------------------------- flags

struct Cell {
    // A window onto one flag's place in the atlas: the picture and the cell's top left pixel.
    // Drawing functions get it as const but still change the atlas, because constness does not
    // pass through the reference. The image must outlive the cell.
    Image& img;
    int x0, y0;

    // Runs `shape` in cell coordinates (0..FLAG_W, 0..FLAG_H), clipped to the cell.
    Sdf local(const Sdf& shape) const {
        // The returned function holds copies of the origin and of the shape, so it does not depend
        // on this Cell or on the caller's temporary.
        int ox = x0, oy = y0;
        return [=](float x, float y) {
            float lx = x - ox, ly = y - oy;
            // The maximum with the cell's own box cuts off whatever a flag draws too far. Several
            // flags rely on this: the MK rays end outside the cell, and the white of QA has no
            // left limit of its own.
            float clip = sdf_box(lx, ly, FLAG_W / 2.0f, FLAG_H / 2.0f, FLAG_W / 2.0f, FLAG_H / 2.0f);
            return std::max(shape(lx, ly), clip);
        };
    }
    void paint(const Sdf& shape, Rgba colour) const {
        image_paint_region(img, x0, y0, x0 + FLAG_W, y0 + FLAG_H, local(shape),
                           [colour](float, float) { return colour; });
    }
    // Takes the top left corner and the size, whereas sdf_box wants a centre and half sizes.
    // rect(8, 9, 4, 6) becomes centre (10, 12) with halves 2 and 3.
    void rect(float x, float y, float w, float h, Rgba c) const {
        paint([=](float px, float py) { return sdf_box(px, py, x + w / 2, y + h / 2, w / 2, h / 2); }, c);
    }
};

using FlagDraw = void (*)(const Cell&);

// Fills the cell from top to bottom. Weights are relative, so {2, 1, 1} gives heights of 12, 6 and
// 6. With none given the stripes are equal, otherwise there must be one weight for each colour,
// since they are read by the same index.
void stripes_h(const Cell& c, std::initializer_list<Rgba> colours,
               std::initializer_list<float> weights = {}) {
    std::vector<Rgba> cs(colours);
    std::vector<float> ws(weights);
    if (ws.empty())
        ws.assign(cs.size(), 1.0f);
    float total = 0, y = 0;
    for (float w : ws)
        total += w;
    for (size_t i = 0; i < cs.size(); i++) {
        float h = FLAG_H * ws[i] / total;
        // Each stripe but the last runs half a pixel under the next, which is painted over it.
        // Without that, the field below would shine through where a boundary falls within a pixel,
        // as at row 9.6 for weights {2, 1, 2}.
        c.rect(0, y, FLAG_W, h + (i + 1 < cs.size() ? 0.5f : 0), cs[i]);
        y += h;
    }
}

void stripes_v(const Cell& c, std::initializer_list<Rgba> colours,
               std::initializer_list<float> weights = {}) {
    std::vector<Rgba> cs(colours);
    std::vector<float> ws(weights);
    if (ws.empty())
        ws.assign(cs.size(), 1.0f);
    float total = 0, x = 0;
    for (float w : ws)
        total += w;
    for (size_t i = 0; i < cs.size(); i++) {
        // Works like stripes_h along the 36 pixel width: {1, 2, 1} gives 9, 18 and 9, and {2, 3}
        // puts the boundary at x = 14.4, where the PT emblem is centred.
        float w = FLAG_W * ws[i] / total;
        c.rect(x, 0, w + (i + 1 < cs.size() ? 0.5f : 0), FLAG_H, cs[i]);
        x += w;
    }
}

void nordic(const Cell& c, Rgba field, Rgba cross, Rgba inner = rgba(0, 0, 0, 0)) {
    c.rect(0, 0, FLAG_W, FLAG_H, field);
    // The upright lies left of the middle, at about x = 13. t is half the bar's width, so the
    // cross is 6.4 pixels wide and the optional inner one 3.2.
    float cx = FLAG_W * 0.36f, cy = FLAG_H / 2.0f, t = 3.2f;
    c.rect(cx - t, 0, 2 * t, FLAG_H, cross);
    c.rect(0, cy - t, FLAG_W, 2 * t, cross);
    // The default `inner` has alpha 0, which stands for a flag with a single cross.
    if (inner.a) {
        c.rect(cx - t / 2, 0, t, FLAG_H, inner);
        c.rect(0, cy - t / 2, FLAG_W, t, inner);
    }
}

// The union flag scaled into (x, y, w, h) of the cell.
void union_flag(const Cell& c, float x, float y, float w, float h) {
    Rgba blue = rgba(1, 33, 105), red = rgba(200, 16, 46);
    // Each layer is cut to this rectangle. The cell's own clipping is not enough, because AU and
    // NZ draw the flag into just an 18 by 12 corner.
    Sdf area = [=](float px, float py) { return sdf_box(px, py, x + w / 2, y + h / 2, w / 2, h / 2); };
    auto diag = [=](float width) {
        return [=](float px, float py) {
            float d = std::min(sdf_segment(px, py, x, y, x + w, y + h, width),
                               sdf_segment(px, py, x + w, y, x, y + h, width));
            return std::max(d, area(px, py));
        };
    };
    // Five layers in a fixed order: blue field, white diagonals, red diagonals, white cross, red
    // cross. Each narrower red lies on its white, so the difference stays as a border. At h = 24
    // the upright white arm is 8.16 pixels wide and the red one 4.8.
    c.paint(area, blue);
    c.paint(diag(h * 0.12f), rgba(255, 255, 255));
    c.paint(diag(h * 0.05f), red);
    c.paint(
        [=](float px, float py) {
            return std::max(std::min(sdf_box(px, py, x + w / 2, y + h / 2, w, h * 0.17f),
                                     sdf_box(px, py, x + w / 2, y + h / 2, h * 0.17f, h)),
                            area(px, py));
        },
        rgba(255, 255, 255));
    c.paint(
        [=](float px, float py) {
            return std::max(std::min(sdf_box(px, py, x + w / 2, y + h / 2, w, h * 0.1f),
                                     sdf_box(px, py, x + w / 2, y + h / 2, h * 0.1f, h)),
                            area(px, py));
        },
        red);
}

constexpr Rgba RED = rgba(206, 17, 38), WHITE_F = rgba(255, 255, 255), BLUE = rgba(0, 56, 168),
               GREEN = rgba(0, 140, 69), YELLOW = rgba(252, 209, 22), BLACK = rgba(20, 20, 20),
               NAVY = rgba(10, 49, 97), SKY = rgba(116, 172, 223), ORANGE = rgba(255, 136, 62),
               GOLD = rgba(255, 206, 0), MAROON = rgba(158, 48, 57);

// The drawing function is a plain pointer, so the lambdas in the table cannot capture anything.
// Whatever a flag needs must be a constant or come through the Cell.
struct FlagEntry {
    const char* code;
    FlagDraw draw;
};

// Looked up by code, so the order of entries has no effect on the atlas. Within an entry the order
// of calls matters: the field comes first and emblems go on top of it.
const FlagEntry FLAGS[] = {
    {"DE",
     [](const Cell& c) {
         stripes_h(c, {BLACK, rgba(221, 0, 0), GOLD});
     }},
    {"FR",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 35, 149), WHITE_F, rgba(237, 41, 57)});
     }},
    {"FX",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 35, 149), WHITE_F, rgba(237, 41, 57)});
     }},
    {"IT",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 146, 70), WHITE_F, rgba(206, 43, 55)});
     }},
    {"BE",
     [](const Cell& c) {
         stripes_v(c, {BLACK, rgba(253, 218, 36), rgba(239, 51, 64)});
     }},
    {"IE",
     [](const Cell& c) {
         stripes_v(c, {rgba(22, 155, 98), WHITE_F, ORANGE});
     }},
    {"RO",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 43, 127), YELLOW, RED});
     }},
    {"TD",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 38, 100), YELLOW, RED});
     }},
    {"NG",
     [](const Cell& c) {
         stripes_v(c, {GREEN, WHITE_F, GREEN});
     }},
    {"CI",
     [](const Cell& c) {
         stripes_v(c, {ORANGE, WHITE_F, GREEN});
     }},
    {"ML",
     [](const Cell& c) {
         stripes_v(c, {rgba(20, 181, 58), YELLOW, RED});
     }},
    {"GN",
     [](const Cell& c) {
         stripes_v(c, {RED, YELLOW, GREEN});
     }},
    {"PE",
     [](const Cell& c) {
         stripes_v(c, {RED, WHITE_F, RED});
     }},
    {"NL",
     [](const Cell& c) {
         stripes_h(c, {rgba(174, 28, 40), WHITE_F, rgba(33, 70, 139)});
     }},
    {"RU",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(0, 57, 166), rgba(213, 43, 30)});
     }},
    {"AT",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, RED});
     }},
    {"HU",
     [](const Cell& c) {
         stripes_h(c, {rgba(205, 42, 62), WHITE_F, rgba(67, 111, 77)});
     }},
    {"BG",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(0, 150, 110), rgba(214, 38, 18)});
     }},
    {"EE",
     [](const Cell& c) {
         stripes_h(c, {rgba(0, 114, 206), BLACK, WHITE_F});
     }},
    {"LT",
     [](const Cell& c) {
         stripes_h(c, {rgba(253, 185, 19), rgba(0, 106, 68), rgba(193, 39, 45)});
     }},
    {"LU",
     [](const Cell& c) {
         stripes_h(c, {rgba(237, 41, 57), WHITE_F, rgba(0, 161, 222)});
     }},
    {"LV",
     [](const Cell& c) {
         stripes_h(c, {MAROON, WHITE_F, MAROON}, {2, 1, 2});
     }},
    {"UA",
     [](const Cell& c) {
         stripes_h(c, {rgba(0, 87, 183), rgba(255, 215, 0)});
     }},
    {"PL",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(220, 20, 60)});
     }},
    {"ID",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F});
     }},
    {"MC",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F});
     }},
    {"CO",
     [](const Cell& c) {
         stripes_h(c, {YELLOW, NAVY, RED}, {2, 1, 1});
     }},
    {"AM",
     [](const Cell& c) {
         stripes_h(c, {RED, BLUE, ORANGE});
     }},
    {"BO",
     [](const Cell& c) {
         stripes_h(c, {RED, YELLOW, GREEN});
     }},
    {"YE",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, BLACK});
     }},
    {"SL",
     [](const Cell& c) {
         stripes_h(c, {rgba(30, 181, 58), WHITE_F, rgba(0, 114, 198)});
     }},
    {"GA",
     [](const Cell& c) {
         stripes_h(c, {GREEN, YELLOW, BLUE});
     }},
    {"SY",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, BLACK});
         c.paint(star(12, 12, 3), GREEN);
         c.paint(star(24, 12, 3), GREEN);
     }},
    {"IR",
     [](const Cell& c) {
         stripes_h(c, {rgba(35, 159, 64), WHITE_F, rgba(218, 0, 0)});
     }},
    {"EG",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, BLACK});
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 2.5f); }, rgba(192, 147, 0));
     }},
    {"IN",
     [](const Cell& c) {
         stripes_h(c, {rgba(255, 153, 51), WHITE_F, rgba(19, 136, 8)});
         c.paint(ring(18, 12, 3, 0.7f), rgba(0, 0, 128));
     }},
    {"ES",
     [](const Cell& c) {
         stripes_h(c, {rgba(170, 21, 27), rgba(241, 191, 0), rgba(170, 21, 27)}, {1, 2, 1});
         c.rect(8, 9, 4, 6, rgba(170, 21, 27));
     }},
    {"TH",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, NAVY, WHITE_F, RED}, {1, 1, 2, 1, 1});
     }},
    {"AR",
     [](const Cell& c) {
         stripes_h(c, {SKY, WHITE_F, SKY});
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 2.6f); }, rgba(246, 180, 14));
     }},
    {"RS",
     [](const Cell& c) {
         stripes_h(c, {rgba(198, 54, 60), rgba(12, 64, 118), WHITE_F});
         c.rect(9, 6, 6, 9, rgba(198, 54, 60));
     }},
    {"SK",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(11, 78, 162), rgba(238, 28, 37)});
         c.paint([](float x, float y) { return sdf_box(x, y, 12, 12, 4, 5.5f, 2); }, WHITE_F);
         c.paint([](float x, float y) { return sdf_box(x, y, 12, 12, 3, 4.5f, 2); }, rgba(238, 28, 37));
     }},
    {"SI",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(0, 93, 164), rgba(237, 28, 36)});
         c.paint([](float x, float y) { return sdf_box(x, y, 10, 8, 3, 4, 2); }, rgba(0, 93, 164));
     }},
    {"HR",
     [](const Cell& c) {
         stripes_h(c, {rgba(255, 0, 0), WHITE_F, rgba(23, 23, 150)});
         // Nine checks inside the white stripe, which covers rows 8 to 16. Even sums of i and j
         // are red, so the corners and the middle are red.
         for (int j = 0; j < 3; j++)
             for (int i = 0; i < 3; i++)
                 c.rect(14.5f + i * 2.3f, 8 + j * 2.5f, 2.3f, 2.5f, (i + j) % 2 ? WHITE_F : rgba(255, 0, 0));
     }},
    {"MX",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 104, 71), WHITE_F, rgba(206, 17, 38)});
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 2.5f); }, rgba(140, 90, 40));
     }},
    {"CA",
     [](const Cell& c) {
         stripes_v(c, {RED, WHITE_F, RED}, {1, 2, 1});
         c.paint(star(18, 12.5f, 6.5f, 7), RED);
         c.rect(17.3f, 14, 1.4f, 5, RED);
     }},
    {"PT",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 102, 0), rgba(255, 0, 0)}, {2, 3});
         c.paint([](float x, float y) { return sdf_circle(x, y, 14.4f, 12, 5); }, rgba(255, 220, 0));
         c.paint([](float x, float y) { return sdf_box(x, y, 14.4f, 12, 2.5f, 3, 1); }, rgba(255, 0, 0));
     }},
    {"SE", [](const Cell& c) { nordic(c, rgba(0, 106, 167), rgba(254, 204, 0)); }},
    {"NO", [](const Cell& c) { nordic(c, rgba(186, 12, 47), WHITE_F, rgba(0, 32, 91)); }},
    {"DK", [](const Cell& c) { nordic(c, rgba(200, 16, 46), WHITE_F); }},
    {"FI", [](const Cell& c) { nordic(c, WHITE_F, rgba(0, 47, 108)); }},
    {"IS", [](const Cell& c) { nordic(c, rgba(2, 82, 156), WHITE_F, rgba(220, 30, 53)); }},
    {"FO", [](const Cell& c) { nordic(c, WHITE_F, rgba(0, 101, 189), rgba(237, 41, 57)); }},
    {"CH",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(218, 41, 28));
         c.rect(15.5f, 5, 5, 14, WHITE_F);
         c.rect(11, 9.5f, 14, 5, WHITE_F);
     }},
    {"GB", [](const Cell& c) { union_flag(c, 0, 0, FLAG_W, FLAG_H); }},
    {"US",
     [](const Cell& c) {
         // Thirteen stripes of about 1.85 pixels, red on even numbers and so at both top and
         // bottom. Each is 0.3 too tall and the next covers the excess, which hides the seams. The
         // blue field of 13 rows ends close to the seventh stripe's lower edge at 12.9.
         for (int i = 0; i < 13; i++)
             c.rect(0, i * FLAG_H / 13.0f, FLAG_W, FLAG_H / 13.0f + 0.3f,
                    i % 2 ? WHITE_F : rgba(178, 34, 52));
         c.rect(0, 0, 15, 13, rgba(60, 59, 110));
         for (int j = 0; j < 4; j++)
             for (int i = 0; i < 5; i++)
                 c.paint(
                     [=](float x, float y) {
                         // Four rows of five dots 2.9 apart. Odd rows move right by 1.4, about
                         // half the spacing, to give the staggered pattern.
                         return sdf_circle(x, y, 1.8f + i * 2.9f + (j % 2) * 1.4f, 1.8f + j * 3.1f, 0.65f);
                     },
                     WHITE_F);
     }},
    {"UM",
     [](const Cell& c) {
         for (int i = 0; i < 13; i++)
             c.rect(0, i * FLAG_H / 13.0f, FLAG_W, FLAG_H / 13.0f + 0.3f,
                    i % 2 ? WHITE_F : rgba(178, 34, 52));
         c.rect(0, 0, 15, 13, rgba(60, 59, 110));
     }},
    {"JP",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 7); }, rgba(188, 0, 45));
     }},
    {"KR",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         // The disc is split along a slanted line through its centre, at row 13.8 on the left edge
         // and 10.2 on the right. The red half uses this term and the blue half its exact
         // negative, so the two meet without gap or overlap.
         c.paint([](float x,
                    float y) { return std::max(sdf_circle(x, y, 18, 12, 6), y - 12.0f + (x - 18) * 0.3f); },
                 rgba(205, 46, 58));
         c.paint([](float x,
                    float y) { return std::max(sdf_circle(x, y, 18, 12, 6), 12.0f - (x - 18) * 0.3f - y); },
                 rgba(0, 71, 160));
         for (float x : {6.0f, 30.0f})
             for (float y : {5.0f, 19.0f})
                 c.rect(x - 2, y - 1.5f, 4, 3, BLACK);
     }},
    {"CN",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(222, 41, 16));
         c.paint(star(7, 7, 4.5f), rgba(255, 222, 0));
         // The first and last small stars stand at x = 13 and the middle two at 15, which bends
         // the column around the large star.
         for (int i = 0; i < 4; i++)
             c.paint(star(13.0f + (i % 3 == 0 ? 0 : 2), 2.5f + i * 2.8f, 1.4f), rgba(255, 222, 0));
     }},
    {"VN",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(218, 37, 29));
         c.paint(star(18, 12.5f, 7), rgba(255, 255, 0));
     }},
    {"BR",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 156, 59));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {18, 2.5f, 33, 12, 18, 21.5f, 3, 12});
             },
             rgba(255, 223, 0));
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 5.5f); }, rgba(0, 39, 118));
         // The white band is a piece of a large ring centred below the globe at (18, 19), cut off
         // at the globe's edge. It crosses the middle at row 10.5.
         c.paint(
             [](float x, float y) {
                 return std::max(std::fabs(sdf_circle(x, y, 18, 19, 8.5f)) - 0.6f,
                                 sdf_circle(x, y, 18, 12, 5.5f));
             },
             WHITE_F);
     }},
    {"TR",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(227, 10, 23));
         c.paint(
             [](float x, float y) {
                 // A crescent is one disc minus a smaller one moved aside. Here the left side
                 // stays 2.8 pixels thick, and the cut passes the right edge by 0.4 and so opens
                 // the shape there. The other crescents below are made the same way.
                 return std::max(sdf_circle(x, y, 14, 12, 6), -sdf_circle(x, y, 15.6f, 12, 4.8f));
             },
             WHITE_F);
         c.paint(star(22, 12, 3, 5, -0.3f), WHITE_F);
     }},
    {"IL",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         c.rect(0, 2.5f, FLAG_W, 2.5f, rgba(0, 56, 184));
         c.rect(0, 19, FLAG_W, 2.5f, rgba(0, 56, 184));
         std::vector<float> up = {18, 7.5f, 22, 14.5f, 14, 14.5f}, down = {18, 16.5f, 22, 9.5f, 14, 9.5f};
         c.paint(
             [=](float x, float y) {
                 // The absolute value keeps just the triangles' outlines, 1.2 pixels wide, and the
                 // minimum joins the two into a six-pointed star.
                 return std::min(std::fabs(sdf_polygon(x, y, up)), std::fabs(sdf_polygon(x, y, down))) - 0.6f;
             },
             rgba(0, 56, 184));
     }},
    {"GR",
     [](const Cell& c) {
         for (int i = 0; i < 9; i++)
             c.rect(0, i * FLAG_H / 9.0f, FLAG_W, FLAG_H / 9.0f + 0.3f, i % 2 ? WHITE_F : rgba(13, 94, 175));
         // Stripes are 24 / 9, about 2.67 pixels, so the square of 13.3 covers five of them and
         // the cross bars of 2.7 line up with the third.
         c.rect(0, 0, 13.3f, 13.3f, rgba(13, 94, 175));
         c.rect(5.3f, 0, 2.7f, 13.3f, WHITE_F);
         c.rect(0, 5.3f, 13.3f, 2.7f, WHITE_F);
     }},
    {"AU",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 0, 139));
         union_flag(c, 0, 0, 18, 12);
         c.paint(star(9, 18, 2.6f, 7), WHITE_F);
         for (auto p : {std::pair{27.0f, 5.0f}, {23.0f, 11.0f}, {31.0f, 10.0f}, {27.0f, 20.0f}})
             c.paint(star(p.first, p.second, 1.6f, 7), WHITE_F);
     }},
    {"NZ",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(1, 33, 105));
         union_flag(c, 0, 0, 18, 12);
         for (auto p : {std::pair{27.0f, 5.0f}, {23.0f, 11.0f}, {31.0f, 10.0f}, {27.0f, 20.0f}}) {
             // Each red star is painted on a larger white one, which leaves a white edge around
             // it.
             c.paint(star(p.first, p.second, 2.2f), WHITE_F);
             c.paint(star(p.first, p.second, 1.5f), rgba(200, 16, 46));
         }
     }},
    {"CZ",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(215, 20, 26)});
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 0, 18, 12, 0, 24});
             },
             rgba(17, 69, 126));
     }},
    {"PH",
     [](const Cell& c) {
         stripes_h(c, {rgba(0, 56, 168), rgba(206, 17, 38)});
         c.paint([](float x, float y) { return sdf_polygon(x, y, {0, 0, 20, 12, 0, 24}); }, WHITE_F);
         c.paint([](float x, float y) { return sdf_circle(x, y, 6.5f, 12, 2.5f); }, rgba(252, 209, 22));
     }},
    {"CU",
     [](const Cell& c) {
         for (int i = 0; i < 5; i++)
             c.rect(0, i * FLAG_H / 5.0f, FLAG_W, FLAG_H / 5.0f + 0.3f, i % 2 ? WHITE_F : rgba(0, 42, 143));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 0, 18, 12, 0, 24});
             },
             rgba(207, 20, 43));
         c.paint(star(6, 12, 3.2f), WHITE_F);
     }},
    {"CL",
     [](const Cell& c) {
         stripes_h(c, {WHITE_F, rgba(213, 43, 30)});
         c.rect(0, 0, 12, 12, rgba(0, 57, 166));
         c.paint(star(6, 6.3f, 3.2f), WHITE_F);
     }},
    {"TW",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(254, 0, 0));
         c.rect(0, 0, 18, 12, rgba(0, 0, 149));
         c.paint(star(9, 6, 4, 12), WHITE_F);
     }},
    {"VE",
     [](const Cell& c) {
         stripes_h(c, {rgba(255, 204, 0), rgba(0, 36, 125), rgba(207, 20, 43)});
         for (int i = 0; i < 7; i++) {
             // Seven angles from 36 to 144 degrees on a circle of radius 6 around (18, 14).
             // Subtracting the sine bends the arc upwards: the first star lands near (13.1, 10.5)
             // and the fourth at (18, 8).
             float a = PI * (0.2f + 0.1f * i);
             c.paint(star(18 - 6 * std::cos(a), 14 - 6 * std::sin(a), 1.1f), WHITE_F);
         }
     }},
    {"UY",
     [](const Cell& c) {
         for (int i = 0; i < 9; i++)
             c.rect(0, i * FLAG_H / 9.0f, FLAG_W, FLAG_H / 9.0f + 0.3f, i % 2 ? rgba(0, 56, 168) : WHITE_F);
         c.rect(0, 0, 13.3f, 13.3f, WHITE_F);
         c.paint(star(6.6f, 6.6f, 4.5f, 8), rgba(252, 209, 22));
     }},
    {"ZA",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, 12, rgba(224, 60, 49));
         c.rect(0, 12, FLAG_W, 12, rgba(0, 35, 149));
         // A sideways Y: two strokes coming in from beyond the left corners to (15, 12) and a bar
         // running past the right edge. The second parameter is called py because y names the
         // shape itself.
         Sdf y = [](float x, float py) {
             return std::min({sdf_segment(x, py, -2, -2, 15, 12, 4.5f),
                              sdf_segment(x, py, -2, 26, 15, 12, 4.5f), sdf_box(x, py, 26, 12, 12, 4.5f)});
         };
         // The same shape grown by 1.5 goes underneath in white, so the green one keeps a white
         // border. The yellow and black triangles after it use the same method.
         c.paint([=](float x, float py) { return y(x, py) - 1.5f; }, WHITE_F);
         c.paint(y, rgba(0, 119, 73));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 4, 10, 12, 0, 20}) - 1.2f;
             },
             rgba(255, 184, 28));
         c.paint([](float x, float y) { return sdf_polygon(x, y, {0, 4, 10, 12, 0, 20}); }, BLACK);
     }},
    {"SG",
     [](const Cell& c) {
         stripes_h(c, {rgba(239, 51, 64), WHITE_F});
         c.paint(
             [](float x, float y) {
                 return std::max(sdf_circle(x, y, 8, 6, 4), -sdf_circle(x, y, 9.6f, 6, 3.6f));
             },
             WHITE_F);
     }},
    {"PK",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(1, 65, 28));
         c.rect(0, 0, 9, FLAG_H, WHITE_F);
         c.paint(
             [](float x, float y) {
                 return std::max(sdf_circle(x, y, 22, 12, 6.5f), -sdf_circle(x, y, 24, 10.5f, 5.5f));
             },
             WHITE_F);
         c.paint(star(26, 9, 2.2f), WHITE_F);
     }},
    {"DZ",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 98, 51), WHITE_F});
         c.paint([](float x,
                    float y) { return std::max(sdf_circle(x, y, 17, 12, 6), -sdf_circle(x, y, 19, 12, 5)); },
                 rgba(210, 16, 52));
         c.paint(star(21, 12, 2.5f, 5, -0.3f), rgba(210, 16, 52));
     }},
    {"MA",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(193, 39, 45));
         c.paint(
             [](float x, float y) {
                 return std::fabs(sdf_polygon(x, y, star_points(18, 12.5f, 6.5f, 2.5f, 5))) - 0.6f;
             },
             rgba(0, 98, 51));
     }},
    {"TN",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(231, 0, 19));
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 6.5f); }, WHITE_F);
         c.paint(
             [](float x, float y) {
                 return std::max(sdf_circle(x, y, 17.5f, 12, 4.5f), -sdf_circle(x, y, 18.8f, 12, 3.7f));
             },
             rgba(231, 0, 19));
         c.paint(star(20, 12, 2, 5, -0.3f), rgba(231, 0, 19));
     }},
    {"SA",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 108, 53));
         c.rect(8, 8, 20, 3, WHITE_F);
         c.rect(9, 15, 18, 1.5f, WHITE_F);
     }},
    {"AE",
     [](const Cell& c) {
         stripes_h(c, {rgba(0, 115, 47), WHITE_F, BLACK});
         c.rect(0, 0, 9, FLAG_H, rgba(255, 0, 0));
     }},
    {"KZ",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 175, 202));
         c.paint(star(18, 10, 5, 16), rgba(254, 197, 0));
         c.rect(2, 0, 2, FLAG_H, rgba(254, 197, 0));
     }},
    {"BY",
     [](const Cell& c) {
         stripes_h(c, {rgba(200, 49, 62), rgba(77, 153, 71)}, {2, 1});
         c.rect(0, 0, 5, FLAG_H, WHITE_F);
         for (int i = 0; i < 6; i++)
             c.paint([=](float x, float y) { return std::fabs(x - 2.5f) + std::fabs(y - 2 - i * 4) - 1.6f; },
                     rgba(200, 49, 62));
     }},
    {"MY",
     [](const Cell& c) {
         for (int i = 0; i < 14; i++)
             c.rect(0, i * FLAG_H / 14.0f, FLAG_W, FLAG_H / 14.0f + 0.3f, i % 2 ? WHITE_F : rgba(204, 0, 1));
         c.rect(0, 0, 18, 13.7f, rgba(1, 0, 102));
         c.paint(
             [](float x, float y) {
                 return std::max(sdf_circle(x, y, 7, 7, 4.5f), -sdf_circle(x, y, 8.5f, 7, 3.8f));
             },
             rgba(255, 204, 0));
         c.paint(star(13, 7, 3, 14), rgba(255, 204, 0));
     }},
    {"HK",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(222, 41, 16));
         for (int i = 0; i < 5; i++) {
             // Five overlapping discs around the middle, the first straight up. Their centres lie
             // 3.2 pixels out with a radius of 2.6, so a small spot of the red field stays open at
             // the centre.
             float a = i * 2 * PI / 5 - PI / 2;
             c.paint(
                 [=](float x, float y) {
                     return sdf_circle(x, y, 18 + 3.2f * std::cos(a), 12 + 3.2f * std::sin(a), 2.6f);
                 },
                 WHITE_F);
         }
     }},
    {"AL",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(228, 30, 32));
         c.paint(
             [](float x, float y) {
                 // The body is a box, and the wings are a bar 16 pixels wide that exists just
                 // between rows 7 and 11. On other rows the constant 1 keeps that part outside the
                 // shape.
                 return std::min(sdf_box(x, y, 18, 12, 3, 6, 1),
                                 std::fabs(y - 9) < 2 ? std::fabs(x - 18) - 8 : 1.0f);
             },
             BLACK);
     }},
    {"BA",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 35, 149));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {10, 0, 26, 0, 26, 24});
             },
             rgba(254, 203, 0));
     }},
    {"MK",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(206, 32, 39));
         for (int i = 0; i < 8; i++) {
             float a = i * PI / 4;
             c.paint(
                 [=](float x, float y) {
                     // Eight rays, 24 pixels long so that they run past the cell in each
                     // direction. Cell::local trims them to the flag.
                     return sdf_segment(x, y, 18, 12, 18 + 24 * std::cos(a), 12 + 24 * std::sin(a), 1.6f);
                 },
                 rgba(248, 233, 49));
         }
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 4); }, rgba(248, 233, 49));
     }},
    {"GE",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         c.rect(15.5f, 0, 5, FLAG_H, rgba(255, 0, 0));
         c.rect(0, 9.5f, FLAG_W, 5, rgba(255, 0, 0));
     }},
    {"MD",
     [](const Cell& c) {
         stripes_v(c, {rgba(0, 70, 174), rgba(255, 210, 0), rgba(204, 9, 47)});
         c.paint([](float x, float y) { return sdf_box(x, y, 18, 12, 2.5f, 3.5f, 1); }, rgba(150, 100, 40));
     }},
    {"CY",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         c.paint([](float x, float y) { return sdf_box(x, y, 18, 10, 7, 3.5f, 2.5f); }, rgba(212, 130, 18));
         c.paint([](float x, float y) { return sdf_segment(x, y, 13, 17, 23, 17, 1); }, rgba(75, 86, 50));
     }},
    {"MT",
     [](const Cell& c) {
         stripes_v(c, {WHITE_F, rgba(207, 20, 43)});
         c.rect(3, 3, 4, 4, rgba(160, 160, 160));
     }},
    {"LB",
     [](const Cell& c) {
         stripes_h(c, {RED, WHITE_F, RED}, {1, 2, 1});
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {18, 7, 23, 16, 13, 16});
             },
             rgba(0, 166, 81));
     }},
    {"JM",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, BLACK);
         c.paint([](float x, float y) { return sdf_polygon(x, y, {0, 0, 36, 0, 18, 12}); }, rgba(0, 155, 58));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 24, 36, 24, 18, 12});
             },
             rgba(0, 155, 58));
         c.paint(
             [](float x, float y) {
                 return std::min(sdf_segment(x, y, 0, 0, 36, 24, 2), sdf_segment(x, y, 36, 0, 0, 24, 2));
             },
             rgba(254, 209, 0));
     }},
    {"KE",
     [](const Cell& c) {
         stripes_h(c, {BLACK, WHITE_F, rgba(187, 0, 0), WHITE_F, rgba(0, 102, 0)}, {3, 0.6f, 3, 0.6f, 3});
         c.paint(
             [](float x, float y) {
                 return sdf_circle(x, y, 18, 12, 0) + std::max(0.0f, 0.0f) - 0 +
                        (std::fabs(x - 18) / 3.5f + std::fabs(y - 12) / 8.0f - 1) * 3;
             },
             rgba(187, 0, 0));
     }},
    {"GH",
     [](const Cell& c) {
         stripes_h(c, {rgba(206, 17, 38), rgba(252, 209, 22), rgba(0, 107, 63)});
         c.paint(star(18, 12, 3.5f), BLACK);
     }},
    {"ET",
     [](const Cell& c) {
         stripes_h(c, {rgba(7, 137, 48), rgba(252, 221, 9), rgba(218, 18, 26)});
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 12, 5); }, rgba(15, 71, 175));
         c.paint(star(18, 12.3f, 3.8f), rgba(252, 221, 9));
     }},
    {"NP",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(205, 210, 218));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {4, 1, 22, 11, 10, 11, 22, 23, 4, 23}) - 1;
             },
             rgba(0, 56, 147));
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {4, 1, 22, 11, 10, 11, 22, 23, 4, 23});
             },
             rgba(220, 20, 60));
         c.paint([](float x, float y) { return sdf_circle(x, y, 9, 17, 2.5f); }, WHITE_F);
     }},
    {"QA",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(138, 21, 56));
         c.paint(
             [](float x, float y) {
                 // A sawtooth edge: its x swings between 10 and about 13.4 with a period of 2.7
                 // rows. fmod keeps the sign of its argument, so 1000 is added to keep it positive
                 // for rows at or above the cell's top edge. BH below uses the same form with
                 // larger teeth.
                 float edge = 10 + 2.5f * std::fabs(std::fmod(y + 1000, 2.7f) - 1.35f);
                 return x - edge;
             },
             WHITE_F);
     }},
    {"BH",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(206, 17, 38));
         c.paint(
             [](float x, float y) {
                 float edge = 10 + 3.0f * std::fabs(std::fmod(y + 1000, 4.8f) - 2.4f);
                 return x - edge;
             },
             WHITE_F);
     }},
    {"KP",
     [](const Cell& c) {
         stripes_h(c, {rgba(2, 79, 162), WHITE_F, rgba(237, 28, 39), WHITE_F, rgba(2, 79, 162)},
                   {3, 0.6f, 8, 0.6f, 3});
         c.paint([](float x, float y) { return sdf_circle(x, y, 12, 12, 4); }, WHITE_F);
         c.paint(star(12, 12.3f, 3.6f), rgba(237, 28, 39));
     }},
    {"IQ",
     [](const Cell& c) {
         stripes_h(c, {rgba(206, 17, 38), WHITE_F, BLACK});
         c.rect(11, 10.5f, 14, 3, rgba(0, 122, 61));
     }},
    {"JO",
     [](const Cell& c) {
         stripes_h(c, {BLACK, WHITE_F, rgba(0, 122, 61)});
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 0, 17, 12, 0, 24});
             },
             rgba(206, 17, 38));
         c.paint(star(6, 12, 2.2f, 7), WHITE_F);
     }},
    {"PS",
     [](const Cell& c) {
         stripes_h(c, {BLACK, WHITE_F, rgba(0, 122, 61)});
         c.paint(
             [](float x, float y) {
                 return sdf_polygon(x, y, {0, 0, 17, 12, 0, 24});
             },
             rgba(206, 17, 38));
     }},
    {"AF",
     [](const Cell& c) {
         stripes_v(c, {BLACK, rgba(190, 0, 0), rgba(0, 122, 54)});
         c.paint(ring(18, 12, 4, 0.8f), WHITE_F);
     }},
    {"BD",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(0, 106, 78));
         c.paint([](float x, float y) { return sdf_circle(x, y, 16, 12, 7); }, rgba(244, 42, 65));
     }},
    {"LK",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, rgba(255, 190, 41));
         c.rect(2, 2, 5, 20, rgba(0, 83, 78));
         c.rect(7, 2, 5, 20, rgba(235, 116, 0));
         c.rect(14, 2, 20, 20, rgba(141, 32, 41));
     }},
    {"EC",
     [](const Cell& c) {
         stripes_h(c, {rgba(255, 221, 0), rgba(3, 78, 162), rgba(237, 28, 36)}, {2, 1, 1});
         c.paint([](float x, float y) { return sdf_circle(x, y, 18, 11, 3); }, rgba(120, 90, 40));
     }},
    {"PY",
     [](const Cell& c) {
         stripes_h(c, {rgba(213, 43, 30), WHITE_F, rgba(0, 56, 168)});
         c.paint(ring(18, 12, 2.5f, 0.6f), rgba(0, 100, 0));
     }},
    {"CR",
     [](const Cell& c) {
         stripes_h(c, {rgba(0, 43, 127), WHITE_F, rgba(206, 17, 38), WHITE_F, rgba(0, 43, 127)},
                   {1, 1, 2, 1, 1});
     }},
    {"DO",
     [](const Cell& c) {
         c.rect(0, 0, FLAG_W, FLAG_H, WHITE_F);
         c.rect(0, 0, 15.5f, 9.5f, rgba(0, 45, 98));
         c.rect(20.5f, 14.5f, 15.5f, 9.5f, rgba(0, 45, 98));
         c.rect(20.5f, 0, 15.5f, 9.5f, rgba(206, 17, 38));
         c.rect(0, 14.5f, 15.5f, 9.5f, rgba(206, 17, 38));
     }},
};

void flag_neutral(const Cell& c, const char* code) {
    c.rect(0, 0, FLAG_W, FLAG_H, rgba(112, 118, 128));
    c.rect(1, 1, FLAG_W - 2, FLAG_H - 2, rgba(138, 144, 154));
    std::string text(code);
    // Doubles the letters if they then fit into 32 pixels, which leaves 2 free on each side, and
    // otherwise draws them at single size. Text that is wider than the cell even then would start
    // left of it, so codes have to stay short.
    int scale = font_text_width(text) * 2 <= FLAG_W - 4 ? 2 : 1;
    int w = font_text_width(text) * scale, h = 7 * scale;
    // font_draw works on the whole atlas, so the cell's origin is added here and the cell's
    // clipping does not apply. The dark copy, 1 pixel right and down, goes first and becomes the
    // shadow.
    font_draw(c.img, text, c.x0 + (FLAG_W - w) / 2 + 1, c.y0 + (FLAG_H - h) / 2 + 1, scale, rgba(60, 64, 70));
    font_draw(c.img, text, c.x0 + (FLAG_W - w) / 2, c.y0 + (FLAG_H - h) / 2, scale, rgba(250, 250, 250));
}

// The local network: three linked machines on a dark field.
void flag_lan(const Cell& c) {
    c.rect(0, 0, FLAG_W, FLAG_H, rgba(24, 52, 74));
    Rgba line = rgba(120, 220, 160);
    c.paint(
        [](float x, float y) {
            return std::min({sdf_segment(x, y, 18, 6, 18, 13, 0.8f), sdf_segment(x, y, 8, 13, 28, 13, 0.8f),
                             sdf_segment(x, y, 8, 13, 8, 17, 0.8f), sdf_segment(x, y, 28, 13, 28, 17, 0.8f)});
        },
        line);
    // The boxes are centred on the free ends of the wires above and painted in the same colour, so
    // wires and machines join into one drawing.
    for (auto p : {std::pair{18.0f, 4.5f}, {8.0f, 19.0f}, {28.0f, 19.0f}})
        c.paint([=](float x, float y) { return sdf_box(x, y, p.first, p.second, 4, 2.6f, 0.8f); }, line);
}

void flag_unknown(const Cell& c) {
    c.rect(0, 0, FLAG_W, FLAG_H, rgba(70, 72, 78));
    c.rect(1, 1, FLAG_W - 2, FLAG_H - 2, rgba(92, 95, 102));
    // Starting at row 5 centres a double-size letter of 14 rows in the 24 row cell.
    font_draw(c.img, "?", c.x0 + (FLAG_W - 9) / 2 + 1, c.y0 + 5, 2, rgba(220, 220, 220));
}

void flag_frame(const Cell& c) {
    // A thin dark frame keeps light flags apart from the menu background and from neighbours.
    c.paint(
        [](float x, float y) {
            // The negated box selects everything outside it, and Cell::paint limits that to the
            // cell, so a border 0.6 pixels wide is left. It has to be the last thing painted in a
            // cell, or the flag would cover it.
            return -(sdf_box(x, y, FLAG_W / 2.0f, FLAG_H / 2.0f, FLAG_W / 2.0f - 0.6f, FLAG_H / 2.0f - 0.6f));
        },
        rgba(30, 30, 30, 150));
}

}  // namespace

// Fills the atlas in the order of FLAG_CODES, row by row, then adds the cell for unknown
// countries. Codes without a drawing still get a readable cell with their letters, so a new code
// in flag.h needs no change here.
Image png_build_flags() {
    Image img = image_make(FLAG_ATLAS, FLAG_ATLAS, CLEAR);
    for (int n = 0; n < FLAG_COUNT; n++) {
        Cell cell{img, (n % FLAG_COLUMNS) * FLAG_W, (n / FLAG_COLUMNS) * FLAG_H};
        const char* code = FLAG_CODES[n];
        const FlagEntry* found = nullptr;
        // The search runs to the end of the table, so if a code were listed twice the later entry
        // would be used.
        for (const FlagEntry& entry : FLAGS)
            if (strcmp(entry.code, code) == 0)
                found = &entry;
        // Checked before the table result, so this code gets the network drawing even if an entry
        // for it were added to FLAGS.
        if (strcmp(code, "LAN") == 0)
            flag_lan(cell);
        else if (found)
            found->draw(cell);
        else
            flag_neutral(cell, code);
        flag_frame(cell);
    }
    // Painted after the loop, so FLAG_UNKNOWN_ROW must lie below the rows used by the codes, or
    // this cell would replace the flag in the first column.
    Cell unknown{img, 0, FLAG_UNKNOWN_ROW * FLAG_H};
    flag_unknown(unknown);
    flag_frame(unknown);
    return img;
}

// Pairs each picture with the path at its own DATA_PNG_FILES index, so a picture's position in the
// returned list does not affect its name. A new picture needs a line here as well as its index and
// path.
std::vector<NamedImage> png_build_all() {
    std::vector<NamedImage> out;
    out.push_back({DATA_PNG_FILES[DATA_PNG_HEALTH].path, icon_health()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_BLOCK].path, icon_block()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_GRENADE].path, icon_grenade()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_SEMIAMMO].path,
                   icon_ammo(2, 12, 28, 14, rgba(226, 182, 84), rgba(196, 120, 70), false)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_SMGAMMO].path,
                   icon_ammo(3, 11, 16, 9, rgba(226, 182, 84), rgba(170, 170, 178), false)});
    // The shell keeps a short case of 12 rows, and its coloured body takes the 30 above, reaching
    // from row 46 up to row 16. That is the same top as the rifle round.
    out.push_back({DATA_PNG_FILES[DATA_PNG_SHOTGUNAMMO].path,
                   icon_ammo(2, 17, 12, 30, rgba(226, 182, 84), rgba(200, 40, 40), true)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_SEMI].path, sight_semi()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_SMG].path, sight_smg()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_SHOTGUN].path, sight_shotgun()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_WHITE].path, image_make(8, 8, WHITE)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_TARGET].path, icon_target()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_INDICATOR].path, icon_indicator()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_PLAYER].path, marker_player()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_MEDICAL].path, marker_medical()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_INTEL].path, marker_intel()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_COMMAND].path, marker_command()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_TRACER].path, marker_tracer()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_WAIT].path, ui_wait()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_JOIN].path, ui_join()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_RELOAD].path, ui_reload()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_BG].path, ui_bg()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_INPUT].path, ui_input()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_BOX_EMPTY].path, ui_box(false)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_BOX_CHECK].path, ui_box(true)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_COLLAPSED].path, ui_triangle(false)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_EXPANDED].path, ui_triangle(true)});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_FLAGS].path, png_build_flags()});
    out.push_back({DATA_PNG_FILES[DATA_PNG_UI_ALERT].path, ui_alert()});
    return out;
}
