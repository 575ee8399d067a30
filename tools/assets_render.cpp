// A small software voxel renderer: draws models as shaded cubes with a depth buffer. It renders
// the splash picture and, in the generator's preview mode, pictures of every model and of the
// player assembled the way the client places its parts, so fit and looks can be checked by eye.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "file.h"

namespace {

// The float PI keeps the angle arithmetic in float. Angles are passed around in degrees and turned
// into radians where a sine, cosine or tangent is taken.
constexpr float PI = 3.1415927f;

// Column-major 4 x 4 matrix with the client's operations, so placements can be copied exactly.
struct Mat {
    // Entries 0-2, 4-6 and 8-10 are the images of the local x, y and z axes, and 12-14 are the
    // translation. The mat_ functions multiply on the right, so each later call works in the frame
    // left by the earlier ones, and the last one called is the first to act on a point.
    float m[16];
};

Mat mat_identity() {
    Mat r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// The offset is taken along the matrix's current axes, not the world's, by adding multiples of the
// first three columns to the fourth. Calling it before or after a rotation therefore gives
// different places.
void mat_translate(Mat& a, float x, float y, float z) {
    for (int row = 0; row < 4; row++)
        a.m[12 + row] += x * a.m[row] + y * a.m[4 + row] + z * a.m[8 + row];
}

// Stops at index 12 so that the translation stays as it is: the model grows around its placed
// origin instead of moving away from it.
void mat_scale(Mat& a, float s) {
    for (int i = 0; i < 12; i++)
        a.m[i] *= s;
}

void mat_rotate(Mat& a, float angle, float x, float y, float z) {
    // The axis need not have unit length. A zero axis has no direction to turn around, so the
    // matrix is left unchanged.
    float len = std::sqrt(x * x + y * y + z * z);
    if (len == 0)
        return;
    x /= len, y /= len, z /= len;
    float r = angle / 180.0f * PI, c = std::cos(r), s = std::sin(r);
    // Each row of k is one column of the rotation matrix (axis-angle form), giving the image of
    // one local axis. For 90 degrees around y, the first row is (0, 0, -1) and the third is (1, 0,
    // 0): local x goes to -z and local z goes to +x.
    float k[3][3] = {
        {c + x * x * (1 - c), x * y * (1 - c) + z * s, x * z * (1 - c) - y * s},
        {x * y * (1 - c) - z * s, c + y * y * (1 - c), y * z * (1 - c) + x * s},
        {x * z * (1 - c) + y * s, y * z * (1 - c) - x * s, c + z * z * (1 - c)},
    };
    // Each new column mixes three old columns, so the source has to be a copy; writing in place
    // would feed rotated values into the later columns. The translation column is not touched.
    Mat old = a;
    for (int col = 0; col < 3; col++)
        for (int row = 0; row < 4; row++)
            a.m[col * 4 + row] =
                old.m[row] * k[col][0] + old.m[4 + row] * k[col][1] + old.m[8 + row] * k[col][2];
}

// Turns the frame so that local +x points along (x, y, z): first a turn around y to the heading,
// then a tilt around the new z. Callers usually follow it with 90 degrees around y, which makes
// local +z, a model's file y axis, the forward one.
void mat_point_to(Mat& a, float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    if (len > 0)
        x /= len, y /= len, z /= len;
    // The minus sign is needed because a positive turn around y carries +x towards -z. For
    // direction (0, 0, 1), atan2 gives 90 degrees and the turn of -90 takes +x to +z.
    mat_rotate(a, -std::atan2(z, x) * 180.0f / PI, 0, 1, 0);
    // asin needs the normalised y from above. A level direction needs no tilt.
    if (y != 0)
        mat_rotate(a, std::asin(y) * 180.0f / PI, 0, 0, 1);
}

// Treats the point as having w = 1, so the translation applies, and ignores the bottom row. The
// arrays in and out must be different, because out is written while in is still being read.
void mat_apply(const Mat& a, const float in[3], float out[3]) {
    for (int row = 0; row < 3; row++)
        out[row] = a.m[row] * in[0] + a.m[4 + row] * in[1] + a.m[8 + row] * in[2] + a.m[12 + row];
}

// One visible voxel face in world space. The corners go around the edge in order, which lets the
// renderer split the quad into triangles 0-1-2 and 0-2-3.
struct Quad {
    float v[4][3];
    float colour[3];  // 0..255 after face shading
};

// A flat list of faces that are already placed and shaded. Where two faces have equal depth the
// earlier one stays visible, so the order in which models are added can matter.
struct Scene {
    std::vector<Quad> quads;
};

// Channels run from 0 to 255 as floats, like the base colours they replace. The constants below
// are scaled by 0.75, so the blue team becomes (33, 87.75, 134.25).
struct TeamColour {
    float r, g, b;
};

constexpr TeamColour TEAM_BLUE = {44 * 0.75f, 117 * 0.75f, 179 * 0.75f};
constexpr TeamColour TEAM_GREEN = {137 * 0.75f, 179 * 0.75f, 44 * 0.75f};
constexpr TeamColour TEAM_NONE = {0, 0, 0};

// Face brightness of the client's cube style, by visible-face bit.
constexpr float FACE_SHADE[6] = {0.85f, 0.8f, 0.95f, 0.9f, 1.0f, 0.6f};

// Corners of each face in local model units (x, height, file y), counter-clockwise seen from
// outside; the cube spans [0, 1] on every axis.
constexpr float FACE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +x
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -y (file): world -z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // up
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // down
};

// Appends the visible faces of a grid to the scene. Points go through pivot, then scale, then
// matrix, so translations inside the matrix are in world units and do not depend on the model's
// scale.
void scene_add_model(Scene& scene, const VoxelGrid& grid, float scale, const Mat& matrix, TeamColour team,
                     const float* colorize = nullptr) {
    for (const Kv6Voxel& v : kv6_surface(grid)) {
        float base[3] = {static_cast<float>((v.colour >> 16) & 0xFF),
                         static_cast<float>((v.colour >> 8) & 0xFF), static_cast<float>(v.colour & 0xFF)};
        // The marker colour is tested first, so team voxels keep the team colour even when
        // colorize repaints the rest of the model.
        if (v.colour == VOXEL_TEAM) {
            base[0] = team.r, base[1] = team.g, base[2] = team.b;
        } else if (colorize) {
            for (int i = 0; i < 3; i++)
                base[i] = colorize[i];
        }
        // The grid's z is height and becomes world y, while the grid's y becomes world z.
        // Subtracting the pivot puts the pivot point on the matrix's origin.
        float origin[3] = {v.x - grid.xpivot, v.z - grid.zpivot, v.y - grid.ypivot};
        for (int face = 0; face < 6; face++) {
            // Hidden faces are skipped here. The bit number also indexes FACE_CORNERS and
            // FACE_SHADE, so all three must keep the same face order.
            if (!(v.faces & (1 << face)))
                continue;
            Quad q;
            for (int k = 0; k < 4; k++) {
                float local[3];
                for (int i = 0; i < 3; i++)
                    local[i] = (origin[i] + FACE_CORNERS[face][k][i]) * scale;
                mat_apply(matrix, local, q.v[k]);
            }
            for (int i = 0; i < 3; i++)
                q.colour[i] = base[i] * FACE_SHADE[face];
            scene.quads.push_back(q);
        }
    }
}

struct Camera {
    // In the orthographic view the eye gives only the viewing direction, and the picture is
    // centred on the target. In perspective the eye is the real centre of projection.
    float eye[3], target[3];
    float half_height;  // orthographic: half the visible height in world units
    float fovy = 0;     // perspective when above 0: vertical field of view in degrees
};

// Rasterises the scene orthographically with a depth buffer, over a background.
Image scene_render(const Scene& scene, const Camera& cam, int width, int height, Rgba top, Rgba bottom,
                   int supersample = 3) {
    // All drawing happens at supersample times the asked size, and the image is reduced at the
    // end. With the default of 3, a 124-pixel preview is drawn at 372 by 372.
    int w = width * supersample, h = height * supersample;
    Image img = image_make(w, h);
    for (int y = 0; y < h; y++) {
        // Runs from 0 on the first row to 1 on the last, blending top into bottom. The height must
        // be more than one row, or the division is by zero.
        float t = static_cast<float>(y) / (h - 1);
        Rgba c = rgba(top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                      top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t);
        for (int x = 0; x < w; x++)
            image_at(img, x, y) = c;
    }
    // Starts farther away than anything drawn, so the first face to cover a pixel wins it. The
    // background leaves no depth behind.
    std::vector<float> depth(static_cast<size_t>(w) * h, 1e30f);
    // Builds the view axes: f forward, s to the right and u up in the picture. The view must not
    // be straight up or down, because f would then be parallel to the up vector and s would have
    // no length to normalise.
    float f[3], up[3] = {0, 1, 0}, s[3], u[3];
    for (int i = 0; i < 3; i++)
        f[i] = cam.target[i] - cam.eye[i];
    auto normalise = [](float* v) {
        float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; i++)
            v[i] /= l;
    };
    normalise(f);
    s[0] = f[1] * up[2] - f[2] * up[1], s[1] = f[2] * up[0] - f[0] * up[2],
    s[2] = f[0] * up[1] - f[1] * up[0];
    normalise(s);
    u[0] = s[1] * f[2] - s[2] * f[1], u[1] = s[2] * f[0] - s[0] * f[2], u[2] = s[0] * f[1] - s[1] * f[0];
    bool perspective = cam.fovy > 0;
    // Orthographic: the full height h covers 2 * half_height units, so the splash, with h = 1152
    // and half_height = 31, gets about 18.6 pixels per unit. Perspective: this is the scale at
    // depth 1, and fovy * PI / 360 is half the field of view in radians.
    float pixels_per_unit =
        perspective ? h / (2.0f * std::tan(cam.fovy * PI / 360.0f)) : h / (2.0f * cam.half_height);
    // Orthographic depth is measured from the target, so it may be negative for things in front of
    // it. That is why the near-plane test applies to perspective alone.
    const float* origin = perspective ? cam.eye : cam.target;
    auto project = [&](const float p[3], float out[3]) {
        float d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        float depth = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
        // The lower limit keeps the divisor positive for points at or behind the eye. Quads with
        // such corners are then dropped by the near-plane test.
        float k = perspective ? pixels_per_unit / std::max(depth, 1e-3f) : pixels_per_unit;
        out[0] = w / 2.0f + (d[0] * s[0] + d[1] * s[1] + d[2] * s[2]) * k;
        // Subtracted because image rows count downwards while u points up.
        out[1] = h / 2.0f - (d[0] * u[0] + d[1] * u[1] + d[2] * u[2]) * k;
        out[2] = depth;
    };
    for (const Quad& q : scene.quads) {
        float p[4][3];
        bool clipped = false;
        for (int k = 0; k < 4; k++) {
            project(q.v[k], p[k]);
            clipped |= perspective && p[k][2] < 0.1f;  // the client's near plane
        }
        // A quad with even one corner nearer than 0.1 is dropped whole rather than cut at the
        // plane. Voxel faces are small, so little is lost at the edge.
        if (clipped)
            continue;
        Rgba colour =
            rgba(std::min(255.0f, q.colour[0]), std::min(255.0f, q.colour[1]), std::min(255.0f, q.colour[2]));
        for (int tri = 0; tri < 2; tri++) {
            const float* a = p[0];
            const float* b = p[tri + 1];
            const float* c = p[tri + 2];
            // Twice the signed triangle area on screen. The sign depends on the winding, and
            // dividing the weights by it makes both windings work, so back faces are drawn too and
            // the depth test sorts them out. Faces seen edge-on have almost no area and are
            // skipped before the division.
            float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (std::fabs(area) < 1e-6f)
                continue;
            // The bounding box is limited to the image, so a triangle fully outside it gives an
            // empty loop and no write leaves the buffers.
            int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
            int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
            int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
            int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
            for (int y = y0; y <= y1; y++) {
                for (int x = x0; x <= x1; x++) {
                    float px = x + 0.5f, py = y + 0.5f;
                    // Each weight is the share of the area opposite its corner, taken at the pixel
                    // centre. All three are zero or more inside the triangle. Pixels exactly on
                    // the shared diagonal count for both triangles, which leaves no gap.
                    float w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
                    float w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
                    float w2 = 1.0f - w0 - w1;
                    if (w0 < 0 || w1 < 0 || w2 < 0)
                        continue;
                    float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
                    float& d = depth[static_cast<size_t>(y) * w + x];
                    if (z < d) {
                        d = z;
                        image_at(img, x, y) = colour;
                    }
                }
            }
        }
    }
    return image_downsample(img, supersample);
}

// The starting values are inside out so that the first corner replaces both. An empty scene keeps
// lo above hi, so the result is useful only after something has been added.
void scene_bounds(const Scene& scene, float lo[3], float hi[3]) {
    for (int i = 0; i < 3; i++)
        lo[i] = 1e30f, hi[i] = -1e30f;
    for (const Quad& q : scene.quads)
        for (const auto& v : q.v)
            for (int i = 0; i < 3; i++)
                lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
}

// A three-quarter view from the front left, framing the whole scene.
Camera camera_framing(const Scene& scene, float yaw_degrees, float pitch_degrees, float margin) {
    float lo[3], hi[3];
    scene_bounds(scene, lo, hi);
    Camera cam;
    // Looks at the centre of the bounding box, so a model's pivot does not affect where it lands
    // in the picture.
    for (int i = 0; i < 3; i++)
        cam.target[i] = (lo[i] + hi[i]) / 2;
    float yaw = yaw_degrees * PI / 180, pitch = pitch_degrees * PI / 180;
    float dir[3] = {std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
    // The angles give the direction from the target to the eye, not the way the camera looks. The
    // distance of 50 does not change the size, since fovy stays 0 and the view is orthographic.
    for (int i = 0; i < 3; i++)
        cam.eye[i] = cam.target[i] + dir[i] * 50.0f;
    float radius = 0;
    // Takes the largest half extent of the three axes as the half height. A wide picture shows
    // more sideways, so callers with wide scenes pass a margin below 1: for the profiles, an
    // 18-block ground with margin 0.5 gives a half height of 4.5.
    for (int i = 0; i < 3; i++)
        radius = std::max(radius, (hi[i] - lo[i]) / 2);
    cam.half_height = radius * margin;
    return cam;
}

// The path must name a model in the list. The grid is returned by reference and not copied, so the
// models have to outlive its use; the scale comes back through the pointer.
const VoxelGrid& model_grid(const std::vector<NamedModel>& models, const char* path, float* scale) {
    const NamedModel* m = models_find(models, path);
    *scale = m->scale;
    return m->grid;
}

void add_part(Scene& scene, const std::vector<NamedModel>& models, const char* path, const Mat& m,
              TeamColour team) {
    float scale;
    const VoxelGrid& g = model_grid(models, path, &scale);
    scene_add_model(scene, g, scale, m, team);
}

// A ground patch of 1-block cells whose top is at height `ground`.
void add_ground(Scene& scene, float cx, float cz, int radius, float ground) {
    // The patch spans radius cells each way from its centre. The height pivot of 1 puts the single
    // layer between -1 and 0, so its upper face lies exactly at the given ground height.
    VoxelGrid g = voxel_grid(2 * radius, 2 * radius, 1, radius, radius, 1);
    for (int x = 0; x < g.xsiz; x++)
        for (int y = 0; y < g.ysiz; y++)
            voxel_set(g, x, y, 0, ((x + y) & 1) ? 0x6E8B4A : 0x7C9A55);
    Mat m = mat_identity();
    mat_translate(m, cx, ground, cz);
    scene_add_model(scene, g, 1.0f, m, TEAM_NONE);
}

struct PlayerPose {
    // Callers fill this struct by position, so the order of the fields matters. The eye is 1.25
    // above the ground for a standing player and 0.35 for a crouching one.
    float x, eye_y, z;  // the player's `eye` point, as the client keeps it
    float yaw_degrees;  // look direction in the horizontal plane
    // Positive looks up, since its sine becomes the height part of the look direction.
    float pitch_degrees;
    bool crouch;
    bool carries_intel;
    const char* tool;  // model path of the held tool
    TeamColour team;
};

// The placement chain the client runs for a player seen by someone else.
void add_player(Scene& scene, const std::vector<NamedModel>& models, const PlayerPose& p) {
    float yaw = p.yaw_degrees * PI / 180, pitch = p.pitch_degrees * PI / 180;
    float f[3] = {std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
    float h = p.crouch ? 0.8f : 0.85f;
    float ts, ls, is;
    const VoxelGrid& torso =
        model_grid(models, p.crouch ? "kv6/playertorsoc.kv6" : "kv6/playertorso.kv6", &ts);
    const VoxelGrid& leg = model_grid(models, p.crouch ? "kv6/playerlegc.kv6" : "kv6/playerleg.kv6", &ls);
    const VoxelGrid& intel = model_grid(models, "kv6/intel.kv6", &is);
    Mat base = mat_identity();
    // The common anchor of all body parts lies above the eye point: 1.25 + 0.85 = 2.1 over the
    // ground when standing, 0.35 + 0.8 = 1.15 when crouching.
    mat_translate(base, p.x, p.eye_y + h, p.z);

    Mat m = base;  // head
    // The head uses the full look direction and so tilts with the pitch, as do the arms and the
    // tool. The torso and legs pass 0 for the height and follow the heading alone.
    mat_point_to(m, f[0], f[1], f[2]);
    mat_rotate(m, 90, 0, 1, 0);
    add_part(scene, models, "kv6/playerhead.kv6", m, p.team);

    m = mat_identity();  // torso
    // The 0.01 is applied before any rotation, so it is a shift along world z that does not turn
    // with the player.
    mat_translate(m, p.x, p.eye_y + h, p.z - 0.01f);
    mat_point_to(m, f[0], 0, f[2]);
    mat_rotate(m, 90, 0, 1, 0);
    scene_add_model(scene, torso, ts, m, p.team);

    if (p.carries_intel) {
        m = base;
        // This is the look direction turned by a quarter. After it, local +z points straight
        // backwards, so the positive last offset below places the intel behind the torso.
        mat_point_to(m, -f[2], 0, f[0]);
        mat_translate(m, ts * (torso.xsiz - intel.xsiz) / 2.0f,
                      -ts * (torso.zpivot - torso.zsiz / 2.0f + intel.zsiz * (p.crouch ? 0.125f : 0.25f)),
                      ts * (torso.ypivot + intel.ypivot));
        // scene_add_model multiplies by is once more, which leaves ts in total: the intel's voxels
        // come out the same size as the torso's. It has to follow the translation, whose offsets
        // are already in world units.
        mat_scale(m, ts / is);
        if (p.crouch)
            mat_rotate(m, -45, 1, 0, 0);
        scene_add_model(scene, intel, is, m, TEAM_GREEN);
    }

    for (int side = 0; side < 2; side++) {  // legs
        // Starting from base again for each leg keeps the first leg's offset out of the second.
        m = base;
        mat_point_to(m, f[0], 0, f[2]);
        mat_rotate(m, 90, 0, 1, 0);
        float sign = side == 0 ? 1.0f : -1.0f;
        // The factors 0.05 and 0.1 turn voxels into world units without using ts or ls. With
        // centred pivots and a scale of 0.1, a torso 8 wide and a leg 3 wide give an offset of
        // 0.25, so the leg's outer side at 0.25 + 0.15 meets the torso's at 0.4.
        mat_translate(m, sign * 0.05f * (torso.xsiz - leg.xsiz), (p.crouch ? -0.06f : -0.1f) * torso.zsiz,
                      p.crouch ? -0.075f * torso.zsiz : 0.0f);
        scene_add_model(scene, leg, ls, m, p.team);
    }

    m = base;  // arms and tool, seen from outside
    // Done before the rotation, so the arms drop straight down whatever the pitch: by 0.2 when
    // standing and 0.1 when crouching.
    mat_translate(m, 0, 0.1f * (p.crouch ? 1 : 0) - 0.2f, 0);
    mat_point_to(m, f[0], f[1], f[2]);
    mat_rotate(m, 90, 0, 1, 0);
    add_part(scene, models, "kv6/playerarms.kv6", m, p.team);
    // Continues from the arms' matrix, so the tool turns and tilts with them: 0.34 to the player's
    // right and 1 forward.
    mat_translate(m, -0.34f, 0, 1);
    float block_colour[3] = {200, 60, 50};
    float scale;
    const VoxelGrid& tool = model_grid(models, p.tool, &scale);
    // Compares the text of the path, not the pointer. The block is the one tool that gets a fixed
    // colour; the others keep their own.
    scene_add_model(scene, tool, scale, m, p.team,
                    std::string(p.tool) == "kv6/block.kv6" ? block_colour : nullptr);
}

// The corpse, placed as the client does, resting on the ground (its box bottom sits 0.075 below
// `pos`, and the client draws it 0.25 above).
void add_corpse(Scene& scene, const std::vector<NamedModel>& models, float x, float ground, float z,
                float yaw_degrees, TeamColour team) {
    float yaw = yaw_degrees * PI / 180;
    Mat m = mat_identity();
    mat_translate(m, x, ground + 0.075f + 0.25f, z);
    mat_point_to(m, std::cos(yaw), 0, std::sin(yaw));
    mat_rotate(m, 90, 0, 1, 0);
    add_part(scene, models, "kv6/playerdead.kv6", m, team);
}

// A game-mode object drawn on the ground at (x, ground, z).
void add_object(Scene& scene, const std::vector<NamedModel>& models, const char* path, float x, float ground,
                float z, TeamColour team) {
    Mat m = mat_identity();
    mat_translate(m, x, ground, z);
    add_part(scene, models, path, m, team);
}

Image render_model(const NamedModel& model, int size, TeamColour team) {
    Scene scene;
    float white[3] = {230, 230, 230};
    // Scale 1 is enough because the camera is fitted to the model afterwards. Previews therefore
    // do not show how large models are compared with each other.
    scene_add_model(scene, model.grid, 1.0f, mat_identity(), team,
                    model.path == "kv6/block.kv6" ? white : nullptr);
    Camera cam = camera_framing(scene, 55, 25, 1.25f);  // front left
    return scene_render(scene, cam, size, size, rgba(58, 64, 74), rgba(30, 33, 40));
}

// What the local player sees of a held tool: the view-on chain of the client, the projection
// moved down by 0.25, a 70 degree vertical field of view, the camera 2.35 above the ground.
Image render_first_person(const std::vector<NamedModel>& models, const char* tool, int width, int height) {
    Scene scene;
    Mat m = mat_identity();
    mat_translate(m, 0, -0.25f, 0);  // the projection's shift, applied in eye space
    mat_point_to(m, 1, 0, 0);
    mat_rotate(m, 90, 0, 1, 0);
    // These two moves happen in the turned frame, where local z is forward and local x points to
    // the left. With the shift above, the tool ends up 0.8 ahead of the eye, 0.45 below it and
    // 0.34 to the right.
    mat_translate(m, 0, -0.2f, -0.2f);
    mat_translate(m, -0.34f, 0, 1);
    float block_colour[3] = {200, 60, 50};
    float scale;
    const VoxelGrid& g = model_grid(models, tool, &scale);
    scene_add_model(scene, g, scale, m, TEAM_BLUE,
                    std::string(tool) == "kv6/block.kv6" ? block_colour : nullptr);
    // The patch reaches from 2 blocks behind the eye to 22 ahead. The lowest line of sight, 35
    // degrees down, meets the ground about 2.35 / tan 35 = 3.4 blocks ahead, so the cells dropped
    // near the eye plane would be out of view anyway.
    add_ground(scene, 10, 0, 12, -2.35f);
    Camera cam;
    cam.eye[0] = cam.eye[1] = cam.eye[2] = 0;
    cam.target[0] = 1, cam.target[1] = 0, cam.target[2] = 0;
    // Not used while fovy is above 0.
    cam.half_height = 0;
    cam.fovy = 70;
    return scene_render(scene, cam, width, height, rgba(128, 178, 220), rgba(200, 226, 240));
}

// Side view: standing and crouching players one after another, to judge poses and fit.
Image render_profiles(const std::vector<NamedModel>& models, int width, int height) {
    Scene scene;
    const char* tools[] = {"kv6/semi.kv6", "kv6/semi.kv6", "kv6/spade.kv6", "kv6/smg.kv6", "kv6/shotgun.kv6"};
    for (int i = 0; i < 5; i++) {
        bool crouch = i % 2 == 1;
        // The players stand in a row along z and face +z. The camera looks from +x, so they are
        // seen from the side, facing left.
        add_player(scene, models,
                   {0, crouch ? 0.35f : 1.25f, i * 2.2f, 90, 0, crouch, i == 2, tools[i],
                    i < 3 ? TEAM_BLUE : TEAM_GREEN});
    }
    add_corpse(scene, models, 0, 0, 12.5f, 90, TEAM_GREEN);
    add_ground(scene, 0, 7, 9, 0);
    Camera cam = camera_framing(scene, 0, 12, 0.5f);
    return scene_render(scene, cam, width, height, rgba(128, 178, 220), rgba(200, 226, 240));
}

// The lineup: players standing and crouching in both teams with every tool, a corpse, the intel
// on the ground and on a back, a tent; all on one ground whose cells are 1 block.
Image render_lineup(const std::vector<NamedModel>& models, int width, int height, float yaw) {
    Scene scene;
    float ground = 0;
    float eye_stand = ground + 1.25f, eye_crouch = ground + 0.35f;
    const char* tools[] = {"kv6/semi.kv6",  "kv6/smg.kv6",   "kv6/shotgun.kv6",
                           "kv6/spade.kv6", "kv6/block.kv6", "kv6/grenade.kv6"};
    for (int i = 0; i < 6; i++) {
        TeamColour team = i % 2 ? TEAM_GREEN : TEAM_BLUE;
        // Both rows face +z, so the camera yaw decides which side is seen: 230 puts the eye on the
        // -z side, behind the players, and 130 puts it in front of them.
        add_player(scene, models, {i * 2.0f, eye_stand, 0, 90, 0, false, i == 0, tools[i], team});
        add_player(scene, models, {i * 2.0f, eye_crouch, 4.0f, 90, 0, true, i == 1, tools[i], team});
    }
    add_player(scene, models, {12.0f, eye_stand, 0, 60, 25, false, false, "kv6/semi.kv6", TEAM_BLUE});
    add_corpse(scene, models, 14.5f, ground, 1.0f, 90, TEAM_GREEN);
    add_object(scene, models, "kv6/intel.kv6", 14.5f, ground, 5.0f, TEAM_BLUE);
    add_object(scene, models, "kv6/cp.kv6", 19.0f, ground, 2.5f, TEAM_GREEN);
    add_ground(scene, 10.0f, 2.5f, 11, ground);
    Camera cam = camera_framing(scene, yaw, 22, 0.55f);
    return scene_render(scene, cam, width, height, rgba(128, 178, 220), rgba(200, 226, 240));
}

// Extruded letters of the bitmap font, one block per font pixel.
void add_title(Scene& scene, const std::string& text, float x, float y, float z) {
    int w = font_text_width(text), depth = 3;
    // With all pivots at 0, the given position is the lower left back corner of the text, which
    // grows towards +x, up and +z.
    VoxelGrid g = voxel_grid(w, depth, FONT_GLYPH_HEIGHT, 0, 0, 0);
    for (size_t i = 0; i < text.size(); i++)
        for (int row = 0; row < FONT_GLYPH_HEIGHT; row++)
            for (int col = 0; col < 5; col++) {
                if (!font_glyph_pixel(text[i], col, row))
                    continue;
                int gx = static_cast<int>(i) * FONT_GLYPH_ADVANCE + col;  // reads left to right seen from +z
                // Font rows count down from the top and grid heights count up, so the row is
                // flipped.
                int gz = FONT_GLYPH_HEIGHT - 1 - row;
                float t = static_cast<float>(row) / (FONT_GLYPH_HEIGHT - 1);
                // The front goes from yellow at the top, (255, 230, 90), to red-orange at the
                // bottom, (255, 60, 0). Blue would reach -36 there, and converting a negative
                // float to an unsigned integer is undefined, hence the limit at 0.
                uint32_t front = (255u << 16) | (static_cast<uint32_t>(230 - 170 * t) << 8) |
                                 static_cast<uint32_t>(std::max(0.0f, 90 - 90 * t * 1.4f));
                // Only the last layer, the one facing +z, gets the gradient; the layers behind it
                // are dark and show as the sides of the letters.
                for (int d = 0; d < depth; d++)
                    voxel_set(g, gx, d, gz, d == depth - 1 ? front : 0x7A2A10);
            }
    Mat m = mat_identity();
    mat_translate(m, x, y, z);
    scene_add_model(scene, g, 1.0f, m, TEAM_NONE);
}

// Mixes two integers into a repeatable value from 0 to 1, both ends included. The arithmetic is
// unsigned so that overflow wraps in a defined way and negative inputs work. With no random state,
// each run draws the same picture.
float hash_unit(int a, int b) {
    uint32_t h = static_cast<uint32_t>(a) * 374761393u + static_cast<uint32_t>(b) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Smooth value noise in 0..1 with the given cell size.
float value_noise(float x, float y, float cell, int seed) {
    // floor rather than a plain cast keeps cells the same size below zero, where a cast would
    // round towards 0. Negative coordinates do occur in the crack pattern.
    float fx = x / cell, fy = y / cell;
    int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    float tx = fx - ix, ty = fy - iy;
    // Smooths the blend so that the slope is zero at cell borders and no creases show: a fraction
    // of 0.25 becomes 0.15625.
    tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty);
    // The seed only moves the lattice along x, so two seeds with the same cell size would give
    // shifted copies of one pattern.
    float a = hash_unit(ix + seed, iy), b = hash_unit(ix + 1 + seed, iy);
    float c = hash_unit(ix + seed, iy + 1), d = hash_unit(ix + 1 + seed, iy + 1);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

struct Crag {
    VoxelGrid grid;
    std::vector<int> top;  // height of each column (x outer, y inner)
};

// A crag of terraced stone: cliffs of banded rock, grass only on flat ledges, glowing cracks.
Crag build_crag() {
    const int size = 64, high = 34;
    Crag crag{voxel_grid(size, size, high, size / 2.0f, size / 2.0f, 0), std::vector<int>(size * size, 0)};
    for (int i = 0; i < size; i++)
        for (int j = 0; j < size; j++) {
            float dx = (i - size / 2.0f) / (size / 2.0f), dy = (j - size / 2.0f) / (size / 2.0f);
            // Distance from the centre, about 1 at the middle of each side, with up to 0.225 of
            // noise either way to make the outline ragged.
            float r = std::sqrt(dx * dx + dy * dy) + (value_noise(i, j, 10, 3) - 0.5f) * 0.45f;
            float mass = std::clamp(1.0f - r, 0.0f, 1.0f);
            float h = std::pow(mass, 1.2f) * high * 1.5f + (value_noise(i, j, 4, 7) - 0.5f) * 6;
            // The terrace height changes slowly over the crag, mostly between 3 and 5 voxels.
            int step = 3 + static_cast<int>(value_noise(i, j, 14, 5) * 3);
            // Rounding down to whole steps makes the terraces. With mass 0.5, middle noise and
            // step 4, h is about 22.2 and top becomes 5 * 4 + 1 = 21. The limit of high - 2
            // flattens the summit at 32.
            int top = std::clamp(static_cast<int>(std::floor(h / step)) * step + 1, 0, high - 2);
            // Outside the outline the height is forced to 0, because the noise in h could
            // otherwise leave loose voxels there.
            crag.top[i * size + j] = mass > 0 ? top : 0;
        }
    // Limits the indices so that columns on the border use themselves in place of neighbours
    // outside the grid.
    auto top_at = [&](int i, int j) {
        return crag.top[std::clamp(i, 0, size - 1) * size + std::clamp(j, 0, size - 1)];
    };
    for (int i = 0; i < size; i++)
        for (int j = 0; j < size; j++) {
            int top = top_at(i, j);
            int rise =
                std::max({top_at(i - 1, j), top_at(i + 1, j), top_at(i, j - 1), top_at(i, j + 1)}) - top;
            int drop =
                top - std::min({top_at(i - 1, j), top_at(i + 1, j), top_at(i, j - 1), top_at(i, j + 1)});
            // A column at the foot of a wall of 3 or more is no ledge and stays bare rock, while
            // one at the rim of a drop of exactly 3 still counts and gets grass.
            bool ledge = rise <= 2 && drop <= 3;
            for (int k = 0; k < top; k++) {
                float n = hash_unit(i * 7 + k, j * 5 - k);
                // Bands are two voxels thick, and the noise moves them up or down from place to
                // place so they do not run perfectly level.
                int band = (k / 2 + static_cast<int>(value_noise(i, j, 8, 2) * 2)) % 3;
                uint32_t c = band == 0 ? 0x6E6762 : band == 1 ? 0x837A71 : 0x5A544F;
                if (n > 0.85f)
                    c = 0x4A4541;
                if (k == top - 1 && ledge)
                    c = n < 0.5f ? 0x5C8A38 : 0x4C7A2E;
                else if (k == top - 2 && ledge && n < 0.6f)
                    c = 0x6B5236;  // soil under the grass
                // Checked last so that it overrides the rock colours, but kept below the top two
                // layers so that grass and soil stay whole. The sample point moves with k, which
                // makes the cracks lean as they climb.
                if (value_noise(i * 1.0f + k * 0.5f, j - k * 0.3f, 3, 11) > 0.88f && k < top - 2)
                    c = n < 0.5f ? 0xFF6A1A : 0xFFA83A;  // glowing crack
                voxel_set(crag.grid, i, j, k, c);
            }
        }
    return crag;
}

// A bonfire: logs and a cone of flames, hottest at the core.
void add_bonfire(Scene& scene, float x, float y, float z) {
    VoxelGrid g = voxel_grid(7, 7, 9, 3.5f, 3.5f, 0);
    for (int i = 0; i < 7; i++)
        for (int j = 0; j < 7; j++)
            for (int k = 0; k < 9; k++) {
                float dx = i - 3.0f, dy = j - 3.0f, r = std::sqrt(dx * dx + dy * dy);
                float flicker = hash_unit(i * 13 + k, j * 17 - k);
                // The flames narrow from about 3.2 at the bottom to 0.36 at the top layer, and the
                // hash adds up to 0.8 per voxel for a ragged edge.
                float radius = 3.2f * (1 - k / 9.0f) + flicker * 0.8f;
                // The offsets are whole numbers, so the tests pass only on the two diagonals and
                // form a cross. The radius limit drops the corners: (2, 2) is 2.83 out and stays,
                // (3, 3) is 4.24 out and goes.
                if (k == 0 && (std::fabs(dx - dy) < 0.8f || std::fabs(dx + dy) < 0.8f) && r < 3.5f) {
                    voxel_set(g, i, j, k, 0x5A3A1E);  // logs
                } else if (k > 0 && r < radius) {
                    // Above 1 at the axis and falling towards the edge, with a small bonus near
                    // the ground. At the axis in layer 1 it is 1 + 0.36, the palest colour.
                    float heat = 1 - r / std::max(radius, 0.1f) + (1 - k / 9.0f) * 0.4f;
                    voxel_set(g, i, j, k,
                              heat > 0.9f    ? 0xFFF0A0
                              : heat > 0.6f  ? 0xFFC43A
                              : heat > 0.35f ? 0xFF8420
                                             : 0xD8401A);
                }
            }
    Mat m = mat_identity();
    mat_translate(m, x, y, z);
    scene_add_model(scene, g, 1.0f, m, TEAM_NONE);
}

}  // namespace

Image render_splash() {
    std::vector<NamedModel> models = models_build_all();
    Scene scene;
    Crag crag = build_crag();
    Mat m = mat_identity();
    scene_add_model(scene, crag.grid, 1.0f, m, TEAM_NONE);
    int size = crag.grid.xsiz;
    // The summit: the highest column near the middle carries the fire; players stand below it.
    int best = 0, bx = size / 2, by = size / 2;
    // Searches a 16 by 16 window around the centre. The strict comparison keeps the first column
    // found when several share the flat summit.
    for (int i = size / 2 - 8; i < size / 2 + 8; i++)
        for (int j = size / 2 - 8; j < size / 2 + 8; j++)
            if (crag.top[i * size + j] > best)
                best = crag.top[i * size + j], bx = i, by = j;
    auto world = [&](int i, int j, float* wx, float* wz) {
        *wx = i - size / 2.0f + 0.5f, *wz = j - size / 2.0f + 0.5f;
    };
    float fx, fz;
    world(bx, by, &fx, &fz);
    // A column of height best fills layers 0 to best - 1, so its upper face is at y = best and the
    // fire rests on it.
    add_bonfire(scene, fx, static_cast<float>(best), fz);
    struct Stand {
        int di, dj;
        float yaw;
        const char* tool;
        TeamColour team;
    };
    // di and dj are offsets in columns from the fire. The positive dj values put the players on
    // the +z side, which faces the camera.
    const Stand stands[] = {{-6, 7, 60, "kv6/semi.kv6", TEAM_BLUE},
                            {6, 8, 110, "kv6/spade.kv6", TEAM_GREEN},
                            {-2, 11, 80, "kv6/smg.kv6", TEAM_BLUE},
                            {9, 3, 150, "kv6/shotgun.kv6", TEAM_GREEN}};
    for (const Stand& s : stands) {
        int i = std::clamp(bx + s.di, 0, size - 1), j = std::clamp(by + s.dj, 0, size - 1);
        float wx, wz;
        world(i, j, &wx, &wz);
        // Read from the player's own column, so each one stands on the terrace below them and not
        // at the height of the fire.
        float ground = static_cast<float>(crag.top[i * size + j]);
        add_player(scene, models, {wx, ground + 1.25f, wz, s.yaw, 0, false, false, s.tool, s.team});
    }
    add_title(scene, "Cragfire", -font_text_width("Cragfire") / 2.0f, best + 11.0f, -8.0f);
    Camera cam;
    cam.target[0] = 0, cam.target[1] = best * 0.6f + 5.0f, cam.target[2] = 0;
    // Not normalised, which does no harm: the view is orthographic and only the direction from
    // target to eye counts.
    float dir[3] = {0.3f, 0.38f, 1.0f};
    for (int i = 0; i < 3; i++)
        cam.eye[i] = cam.target[i] + dir[i] * 100.0f;
    cam.half_height = 31;
    return scene_render(scene, cam, 512, 384, rgba(28, 18, 44), rgba(236, 128, 64), 3);
}

bool render_previews(const std::vector<NamedModel>& models, const std::vector<NamedImage>& images,
                     const std::string& directory) {
    dir_make(directory.c_str());
    bool ok = true;
    constexpr int CELL = 128, LABEL = 12, COLUMNS = 8;
    // Rounds up to whole rows: 9 images in 8 columns give (9 + 7) / 8 = 2.
    int image_rows = (static_cast<int>(images.size()) + COLUMNS - 1) / COLUMNS;
    int model_rows = (static_cast<int>(models.size()) + COLUMNS - 1) / COLUMNS;
    Image lineup = render_lineup(models, COLUMNS * CELL, 420, 230);
    Image lineup_back = render_lineup(models, COLUMNS * CELL, 420, 130);
    Image lineup_side = render_profiles(models, COLUMNS * CELL, 420);
    // Adds up the sections in the order they are drawn, with 20 pixels per heading. A new section
    // needs its height added here as well as to y below.
    int height = 20 + image_rows * (CELL + LABEL) + 20 + model_rows * (CELL + LABEL) + 20 +
                 2 * (COLUMNS * CELL / 4) + 20 + lineup.height * 3;
    Image sheet = image_make(COLUMNS * CELL, height, rgba(24, 26, 30));
    int y = 4;
    font_draw(sheet, "PICTURES", 4, y, 2, rgba(255, 220, 120));
    y += 20;
    for (size_t i = 0; i < images.size(); i++) {
        int cx = static_cast<int>(i % COLUMNS) * CELL,
            cy = y + static_cast<int>(i / COLUMNS) * (CELL + LABEL);
        for (int j = 0; j < CELL - 8; j++)  // checkerboard shows transparency
            for (int k = 0; k < CELL - 8; k++)
                image_at(sheet, cx + 4 + k, cy + 4 + j) =
                    ((j / 8 + k / 8) & 1) ? rgba(90, 90, 96) : rgba(60, 60, 66);
        const Image& src = images[i].image;
        // The smaller ratio keeps the proportions, and small pictures are enlarged as well. A 64
        // by 32 picture gets 1.875, so it is drawn at 120 by 60 and centred with 30 pixels above
        // it.
        float fit = std::min(1.0f * (CELL - 8) / src.width, 1.0f * (CELL - 8) / src.height);
        int w = std::max(1, static_cast<int>(src.width * fit)),
            h = std::max(1, static_cast<int>(src.height * fit));
        image_draw_scaled(sheet, src, cx + 4 + (CELL - 8 - w) / 2, cy + 4 + (CELL - 8 - h) / 2, w, h);
        // Also works for a path without a slash, since npos + 1 wraps to 0. The next line cuts off
        // four characters, so it expects an extension of three letters and a dot.
        std::string name = images[i].path.substr(images[i].path.rfind('/') + 1);
        name = name.substr(0, name.size() - 4);
        // The cast to unsigned char matters because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        font_draw(sheet, name, cx + 4, cy + CELL - 2, 1, rgba(200, 200, 200));
    }
    y += image_rows * (CELL + LABEL);
    font_draw(sheet, "MODELS", 4, y, 2, rgba(255, 220, 120));
    y += 20;
    for (size_t i = 0; i < models.size(); i++) {
        Image preview = render_model(models[i], CELL - 4, i % 2 ? TEAM_GREEN : TEAM_BLUE);
        // Cuts four characters from each end, the folder and the extension: "kv6/semi.kv6" has 12,
        // so 4 are kept and the name is "semi".
        std::string name = models[i].path.substr(4, models[i].path.size() - 8);
        int cx = static_cast<int>(i % COLUMNS) * CELL,
            cy = y + static_cast<int>(i / COLUMNS) * (CELL + LABEL);
        image_draw_scaled(sheet, preview, cx + 2, cy + 2, preview.width, preview.height);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        font_draw(sheet, name, cx + 4, cy + CELL - 2, 1, rgba(200, 200, 200));
    }
    y += model_rows * (CELL + LABEL);
    font_draw(sheet, "FIRST PERSON", 4, y, 2, rgba(255, 220, 120));
    y += 20;
    const char* held[] = {"kv6/semi.kv6",  "kv6/smg.kv6",   "kv6/shotgun.kv6",
                          "kv6/spade.kv6", "kv6/block.kv6", "kv6/grenade.kv6"};
    for (int i = 0; i < 6; i++) {
        // Each view is 1024 / 3 = 341 wide and 256 high, so three fit side by side in two rows.
        Image view = render_first_person(models, held[i], sheet.width / 3, sheet.width / 4);
        image_draw_scaled(sheet, view, (i % 3) * view.width, y + (i / 3) * view.height, view.width,
                          view.height);
    }
    y += 2 * (sheet.width / 4);
    font_draw(sheet, "PLACED AS THE CLIENT PLACES THEM. ONE GROUND CELL IS ONE BLOCK", 4, y, 2,
              rgba(255, 220, 120));
    y += 20;
    image_draw_scaled(sheet, lineup, 0, y, lineup.width, lineup.height);
    image_draw_scaled(sheet, lineup_back, 0, y + lineup.height, lineup_back.width, lineup_back.height);
    image_draw_scaled(sheet, lineup_side, 0, y + 2 * lineup.height, lineup_side.width, lineup_side.height);
    // The &= does not short-circuit, so a failed write makes the result false but the remaining
    // pictures are still written.
    ok &= image_write_png(lineup_side, directory + "/lineup_side.png");
    ok &= image_write_png(lineup, directory + "/lineup.png");
    ok &= image_write_png(lineup_back, directory + "/lineup_back.png");
    ok &= image_write_png(sheet, directory + "/contact_sheet.png");
    return ok;
}
