/*
 * Voxel models are read from files, turned into cube faces or points, and drawn with team colours
 * and sunlight. kv6_init fills the models; the first kv6_render of each builds its geometry from
 * the voxels, and later calls draw it under matrix_model. Detail, side culling and light level are
 * shared state that must be set before the draw they are meant for. Between kv6_batch_begin and
 * kv6_batch_end, parts that are small on screen are gathered as lit quads on the CPU and drawn
 * together at the end. kv6_free_all drops the geometry but keeps the voxels, so the next draw
 * rebuilds it.
 */
#include "model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aabb.h"
#include "camera_state.h"
#include "config.h"
#include "file.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"

float kv6_normals[256][3];
// Stays -1 until build_points creates the program, which all models then share.
int model_shader = -1;
// Read when a model's geometry is built and again by kv6_batch_begin. A change does not reach
// models already uploaded until kv6_free_all has run.
int kv6_mesh_style = KV6_MESH_MERGED;
static int kv6_detail = 0;  // level of the cube style's draws, set per player
static int kv6_side_culling = 0;
static int kv6_batch = 0;              // inside kv6_batch_begin / end: the cube state is set already
static float kv6_detail_distance = 0;  // above 0: each part's level from its own voxel size
static float kv6_light_level = 0.5f;   // light 0's ambient and diffuse, as kv6_light_at set them

// The batch's stream: quads placed, lit and coloured on the CPU (the colour constant a part is
// drawn with folded into its vertex colours), so that all of them go out in one draw without
// texturing. Main thread only; the arrays keep their memory from frame to frame.
struct KV6Stream {
    std::vector<float> positions;  // 3 per vertex, world space
    std::vector<float> colors;     // 4 per vertex, lit and coloured
    size_t vertices = 0;           // in use; the arrays only grow, so room is never cleared again
};
static KV6Stream kv6_stream;
static int kv6_streaming = 0;  // inside a batch that streams
// Starts at OpenGL's default and is read back at the start of each streaming batch, so that quads
// lit on the CPU match those lit by OpenGL.
static float kv6_scene_ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};

KV6Model model_player_dead;
KV6Model model_player_head;
KV6Model model_player_torso;
KV6Model model_player_torso_crouch;
KV6Model model_player_arms;
KV6Model model_player_leg;
KV6Model model_player_leg_crouch;
KV6Model model_intel;
KV6Model model_tent;
KV6Model model_semi;
KV6Model model_smg;
KV6Model model_shotgun;
KV6Model model_spade;
KV6Model model_block;
KV6Model model_grenade;
KV6Model model_semi_tracer;
KV6Model model_smg_tracer;
KV6Model model_shotgun_tracer;
KV6Model model_semi_casing;
KV6Model model_smg_casing;
KV6Model model_shotgun_casing;

// kv6_init and kv6_free_all walk this table, so a model left out of it is neither loaded nor
// freed.
const KV6ModelFile kv6_model_files[KV6_MODEL_COUNT] = {
    {&model_player_dead, DATA_KV6_FILES[DATA_KV6_PLAYERDEAD].path, DATA_KV6_FILES[DATA_KV6_PLAYERDEAD].scale},
    {&model_player_head, DATA_KV6_FILES[DATA_KV6_PLAYERHEAD].path, DATA_KV6_FILES[DATA_KV6_PLAYERHEAD].scale},
    {&model_player_torso, DATA_KV6_FILES[DATA_KV6_PLAYERTORSO].path,
     DATA_KV6_FILES[DATA_KV6_PLAYERTORSO].scale},
    {&model_player_torso_crouch, DATA_KV6_FILES[DATA_KV6_PLAYERTORSOC].path,
     DATA_KV6_FILES[DATA_KV6_PLAYERTORSOC].scale},
    {&model_player_arms, DATA_KV6_FILES[DATA_KV6_PLAYERARMS].path, DATA_KV6_FILES[DATA_KV6_PLAYERARMS].scale},
    {&model_player_leg, DATA_KV6_FILES[DATA_KV6_PLAYERLEG].path, DATA_KV6_FILES[DATA_KV6_PLAYERLEG].scale},
    {&model_player_leg_crouch, DATA_KV6_FILES[DATA_KV6_PLAYERLEGC].path,
     DATA_KV6_FILES[DATA_KV6_PLAYERLEGC].scale},
    {&model_intel, DATA_KV6_FILES[DATA_KV6_INTEL].path, DATA_KV6_FILES[DATA_KV6_INTEL].scale},
    {&model_tent, DATA_KV6_FILES[DATA_KV6_CP].path, DATA_KV6_FILES[DATA_KV6_CP].scale},
    {&model_semi, DATA_KV6_FILES[DATA_KV6_SEMI].path, DATA_KV6_FILES[DATA_KV6_SEMI].scale},
    {&model_smg, DATA_KV6_FILES[DATA_KV6_SMG].path, DATA_KV6_FILES[DATA_KV6_SMG].scale},
    {&model_shotgun, DATA_KV6_FILES[DATA_KV6_SHOTGUN].path, DATA_KV6_FILES[DATA_KV6_SHOTGUN].scale},
    {&model_spade, DATA_KV6_FILES[DATA_KV6_SPADE].path, DATA_KV6_FILES[DATA_KV6_SPADE].scale},
    {&model_block, DATA_KV6_FILES[DATA_KV6_BLOCK].path, DATA_KV6_FILES[DATA_KV6_BLOCK].scale},
    {&model_grenade, DATA_KV6_FILES[DATA_KV6_GRENADE].path, DATA_KV6_FILES[DATA_KV6_GRENADE].scale},
    {&model_semi_tracer, DATA_KV6_FILES[DATA_KV6_SEMITRACER].path, DATA_KV6_FILES[DATA_KV6_SEMITRACER].scale},
    {&model_smg_tracer, DATA_KV6_FILES[DATA_KV6_SMGTRACER].path, DATA_KV6_FILES[DATA_KV6_SMGTRACER].scale},
    {&model_shotgun_tracer, DATA_KV6_FILES[DATA_KV6_SHOTGUNTRACER].path,
     DATA_KV6_FILES[DATA_KV6_SHOTGUNTRACER].scale},
    {&model_semi_casing, DATA_KV6_FILES[DATA_KV6_SEMICASING].path, DATA_KV6_FILES[DATA_KV6_SEMICASING].scale},
    {&model_smg_casing, DATA_KV6_FILES[DATA_KV6_SMGCASING].path, DATA_KV6_FILES[DATA_KV6_SMGCASING].scale},
    {&model_shotgun_casing, DATA_KV6_FILES[DATA_KV6_SHOTGUNCASING].path,
     DATA_KV6_FILES[DATA_KV6_SHOTGUNCASING].scale},
};

// Lights each point between half and full brightness, then fades it into the fog by horizontal
// distance only. A dist_factor of 0 switches the fog off; with 1 / 128, a point 64 units away is
// half fog. Dividing the size by w shrinks points with distance.
static const char* const MODEL_VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";
static const char* const MODEL_FRAGMENT_SHADER =
    "void main(void) {\n"
    "\tgl_FragColor = gl_Color;\n"
    "}\n";

// Cube faces in drawing order with their visible-face bit and brightness.
struct CubeFaceShade {
    uint8_t bit;
    int face;
    float shade;
};
// This order is shared by CUBE_FACE_STEPS, the range tables and the bits of `sides`, so they must
// change together. The brightness is baked into vertex colours.
static const CubeFaceShade CUBE_FACES[6] = {
    {KV6_FACE_UP, FACE_TOP, 1.0f},        {KV6_FACE_DOWN, FACE_BOTTOM, 0.6f},
    {KV6_FACE_MINUS_Y, FACE_BACK, 0.95f}, {KV6_FACE_PLUS_Y, FACE_FRONT, 0.9f},
    {KV6_FACE_MINUS_X, FACE_LEFT, 0.85f}, {KV6_FACE_PLUS_X, FACE_RIGHT, 0.8f},
};

// ---- parsing ----

void kv6_normals_init() {
    // Spreads 255 directions over the sphere along a golden-angle spiral, with z in equal steps: i
    // = 0 is close to -1 and i = 127 gives z = 255 / 255 - 1 = 0, the equator. Rounding to five
    // decimals drops the last digits of the computation.
    const double phi = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1.0) / 255.0 - 1.0;
        double r = std::sqrt(1.0 - z * z);
        double v[3] = {r * std::cos(i * phi), r * std::sin(i * phi), z};
        for (int k = 0; k < 3; k++)
            kv6_normals[i][k] = static_cast<float>(std::round(v[k] * 100000.0) / 100000.0);
    }
    // The last index is not part of the spiral and points straight along +z, which
    // kv6_voxel_normal turns into straight down.
    kv6_normals[255][0] = 0.0f;
    kv6_normals[255][1] = 0.0f;
    kv6_normals[255][2] = 1.0f;
}

// Leaves the scale, the upload flag and the GPU buffers alone, so geometry built from the old
// voxels has to be released separately.
void kv6_clear(KV6Model* model) {
    model->xsiz = model->ysiz = model->zsiz = 0;
    model->xpiv = model->ypiv = model->zpiv = 0;
    model->voxels.clear();
    model->voxels.shrink_to_fit();
    model->voxel_count = 0;
}

// Returns 0 so that kv6_load can reject in one statement, with the model left empty.
static int kv6_reject(KV6Model* model, const char* why) {
    LOG_WARN("KV6 model rejected: %s", why);
    kv6_clear(model);
    return 0;
}

// Clears the model first and fills it only after the last check, so a rejected file never leaves
// it half loaded. The bytes hold a header, 8 bytes per voxel, a 4-byte entry per x, which is
// skipped, and a 2-byte voxel count per column.
int kv6_load(KV6Model* model, const uint8_t* bytes, size_t size) {
    kv6_clear(model);
    // The size is tested first, as the signature and the header fields are read without further
    // checks.
    if (size < KV6_HEADER_SIZE || memcmp(bytes, "Kvxl", 4) != 0)
        return kv6_reject(model, "not a KV6 file");
    uint32_t xsiz = buf_read_u32(bytes, 4), ysiz = buf_read_u32(bytes, 8), zsiz = buf_read_u32(bytes, 12);
    // Keeps the sizes and voxel positions within the 16-bit fields they are stored in.
    if (xsiz > KV6_MAX_SIZE || ysiz > KV6_MAX_SIZE || zsiz > KV6_MAX_SIZE)
        return kv6_reject(model, "box larger than 65535");
    uint64_t numvoxs = buf_read_u32(bytes, 28);
    // 64-bit arithmetic: with sizes below 2^16 none of these can overflow.
    uint64_t voxel_offset = KV6_HEADER_SIZE;
    uint64_t xlen_offset = voxel_offset + 8 * numvoxs;
    uint64_t column_offset = xlen_offset + 4 * static_cast<uint64_t>(xsiz);
    // For a 2 x 3 box with 10 voxels the tables need the header plus 80 + 8 + 12 bytes.
    uint64_t end = column_offset + 2 * static_cast<uint64_t>(xsiz) * ysiz;
    if (end > size)
        return kv6_reject(model, "file shorter than its tables");

    // The column counts must not announce more voxels than the list holds.
    uint64_t total = 0;
    for (uint64_t c = 0; c < static_cast<uint64_t>(xsiz) * ysiz; c++)
        total += buf_read_u16(bytes, column_offset + 2 * c);
    // This bounds every voxel read below and the reservation. A list longer than the counts is
    // accepted, and its surplus voxels are ignored.
    if (total > numvoxs)
        return kv6_reject(model, "column counts exceed the voxel list");

    std::vector<KV6Voxel> voxels;
    voxels.reserve(total);
    uint64_t next = 0;
    // The voxel list has no x or y of its own: they follow from the column being read, so the
    // loops must run in file order, x outside and y inside, with `next` carrying on across
    // columns.
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++) {
            uint32_t count = buf_read_u16(bytes, column_offset + 2 * (static_cast<uint64_t>(x) * ysiz + y));
            for (uint32_t i = 0; i < count; i++, next++) {
                size_t at = voxel_offset + 8 * next;
                uint32_t color = buf_read_u32(bytes, at);
                uint32_t z = buf_read_u16(bytes, at + 4);
                // Also keeps the subtraction for the height from wrapping below zero.
                if (z >= zsiz)
                    return kv6_reject(model, "voxel outside the box");
                KV6Voxel v;
                v.x = static_cast<uint16_t>(x);
                v.y = static_cast<uint16_t>(y);
                // The file counts z downwards while the model counts height upwards: in a box 10
                // high, z = 0 becomes 9 and z = 9 becomes 0.
                v.z = static_cast<uint16_t>(zsiz - z - 1);
                v.visfaces = buf_read_u8(bytes, at + 6);
                // The top byte of the colour is replaced by the voxel's index into kv6_normals.
                v.color = (color & 0xFFFFFF) | (static_cast<uint32_t>(buf_read_u8(bytes, at + 7)) << 24);
                voxels.push_back(v);
            }
        }
    }
    model->xsiz = static_cast<uint16_t>(xsiz);
    model->ysiz = static_cast<uint16_t>(ysiz);
    model->zsiz = static_cast<uint16_t>(zsiz);
    model->xpiv = buf_read_f32(bytes, 16);
    model->ypiv = buf_read_f32(bytes, 20);
    // The pivot is flipped like the voxels, but without the -1, as it is a position and not a
    // cell: 10 in a box 10 high becomes 0.
    model->zpiv = static_cast<float>(zsiz) - buf_read_f32(bytes, 24);
    model->voxels = std::move(voxels);
    model->voxel_count = static_cast<int>(model->voxels.size());
    return 1;
}

// Clears the upload flags without freeing buffers, so kv6_free_all must come before a second call,
// or the old geometry can no longer be released.
void kv6_init() {
    kv6_normals_init();
    for (const KV6ModelFile& entry : kv6_model_files) {
        KV6Model* model = entry.model;
        size_t size = 0;
        uint8_t* data = file_load(entry.path, &size);
        kv6_clear(model);
        // Data without the signature leaves the model empty, with no warning from here. Testing
        // the size first means the data is not touched when fewer than four bytes came back.
        if (size >= 4 && memcmp(data, "Kvxl", 4) == 0)
            kv6_load(model, data, size);
        // kv6_load copies what it needs, so the file's bytes can go.
        free(data);
        model->scale = entry.scale;
        model->uploaded = 0;
        model->colorize = 0;
    }
    // The block takes its colour at draw time. The flag has to be set before the first draw,
    // because white is then baked into the geometry in place of the file's colours.
    model_block.colorize = 1;
}

// ---- geometry ----

void kv6_voxel_normal(const KV6Voxel& v, int8_t out[3]) {
    // The index is a single byte, so it cannot leave the table of 256 entries.
    const float* n = kv6_normals[v.color >> 24];
    // Turns the file's axes, with z down, into world axes with y up: (0, 0, 1) becomes (0, -1, 0).
    const float world[3] = {n[0], -n[2], n[1]};
    for (int k = 0; k < 3; k++) {
        int value = static_cast<int>(world[k] * 128.0f);
        // A component of 1 scales to 128, one more than int8_t holds, and is cut to 127; -1 fits
        // exactly as -128.
        out[k] = static_cast<int8_t>(value > 127 ? 127 : (value < -128 ? -128 : value));
    }
}

// Red lies in the lowest byte. Channels must already be within 0..255, or they spill into their
// neighbours.
static uint32_t pack_color(int r, int g, int b, int a) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(a) << 24);
}

namespace {

// A cell of a cube mesh: its place in the mesh's grid (axes: model x, height, model y), the
// faces to draw and the voxel that colours it.
struct MeshCell {
    int pos[3];
    uint8_t visfaces;
    const KV6Voxel* voxel;
};

// Grid axis and direction of each entry of CUBE_FACES.
struct FaceStep {
    int axis;
    int step;
};
// Must match CUBE_FACES entry by entry. The axes are those of the grid, so axis 1 is the height
// and axis 2 the model's y.
const FaceStep CUBE_FACE_STEPS[6] = {{1, 1}, {1, -1}, {2, -1}, {2, 1}, {0, -1}, {0, 1}};

// Faces may merge only when their keys are equal. Bits 0 to 23 hold the colour, 24 to 31 the
// normal's index and bit 32 the team class; bit 40 is always set, because 0 marks an empty cell
// and a black voxel with normal 0 would otherwise look empty. Team and colorized voxels count as
// white, so differences in their file colours do not stop a merge.
uint64_t cell_key(const KV6Model* model, const KV6Voxel& v) {
    bool team = kv6_is_team_voxel(v);
    uint32_t rgb = team || model->colorize ? 0xFFFFFFu : (v.color & 0xFFFFFFu);
    return 1ull << 40 | static_cast<uint64_t>(team) << 32 | static_cast<uint64_t>(v.color >> 24) << 24 | rgb;
}

// Cells of a coarser level: each cell of 2^level voxels to a side takes its most exposed voxel
// (the first of equals) and shows the faces that border the outside, found by a fill from the
// box's edge, so that hollows inside the coarse shell cost nothing.
std::vector<MeshCell> coarse_cells(const KV6Model* model, int level, const int dims[3]) {
    const int c = 1 << level;
    // One empty cell is added on each side, so the fill can flow around the model and the
    // neighbour lookups below never leave the grid.
    const int pw = dims[0] + 2, ph = dims[1] + 2, pd = dims[2] + 2;
    auto padded = [&](int x, int y, int z) {
        return (static_cast<size_t>(z + 1) * ph + (y + 1)) * pw + (x + 1);
    };
    std::vector<int> chosen(static_cast<size_t>(pw) * ph * pd, -1);
    // Starting at -1 lets even a voxel without visible faces claim its cell; the strict comparison
    // below keeps the first of equals.
    std::vector<int> score(chosen.size(), -1);
    for (size_t i = 0; i < model->voxels.size(); i++) {
        const KV6Voxel& v = model->voxels[i];
        // Swaps the model's y and z into grid order. At level 1 the voxel (5, 3, 8) lands in cell
        // x 2, height 4, depth 1.
        size_t at = padded(v.x / c, v.z / c, v.y / c);
        int exposed = __builtin_popcount(v.visfaces);
        if (exposed > score[at]) {
            score[at] = exposed;
            chosen[at] = static_cast<int>(i);
        }
    }
    std::vector<uint8_t> outside(chosen.size(), 0);
    // Index 0 is a corner of the added border, which no voxel can occupy, so the fill surely
    // starts outside.
    std::vector<int> stack = {0};
    outside[0] = 1;
    while (!stack.empty()) {
        int at = stack.back();
        stack.pop_back();
        int x = at % pw, y = at / pw % ph, z = at / pw / ph;
        const int next[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= pw || n[1] >= ph || n[2] >= pd)
                continue;
            int k = (n[2] * ph + n[1]) * pw + n[0];
            if (outside[k] || chosen[k] >= 0)
                continue;
            // Marked when pushed rather than when popped, so that no cell enters the stack twice.
            outside[k] = 1;
            stack.push_back(k);
        }
    }
    std::vector<MeshCell> cells;
    for (int z = 0; z < dims[2]; z++)
        for (int y = 0; y < dims[1]; y++)
            for (int x = 0; x < dims[0]; x++) {
                int voxel = chosen[padded(x, y, z)];
                if (voxel < 0)
                    continue;
                MeshCell cell{{x, y, z}, 0, &model->voxels[voxel]};
                for (int f = 0; f < 6; f++) {
                    int n[3] = {x, y, z};
                    n[CUBE_FACE_STEPS[f].axis] += CUBE_FACE_STEPS[f].step;
                    if (outside[padded(n[0], n[1], n[2])])
                        cell.visfaces |= CUBE_FACES[f].bit;
                }
                // Cells with no outside neighbour have nothing to draw and are dropped.
                if (cell.visfaces)
                    cells.push_back(cell);
            }
    return cells;
}

// Adds the face of the cell run from `pos` spanning `extent` cells per axis.
void emit_face(const KV6Model* model, int level, const CubeFaceShade& face, const KV6Voxel& v,
               const int pos[3], const int extent[3], Tesselator* main_t, Tesselator* team_t) {
    const float s = model->scale;
    const int c = 1 << level;
    // In grid order, hence the height pivot in the middle.
    const float pivot[3] = {model->xpiv, model->zpiv, model->ypiv};
    float low[3], size[3];
    for (int k = 0; k < 3; k++) {
        // At level 1 with scale 0.1 and pivot 4, a run of 2 cells from position 3 starts at 0.1 *
        // (6 - 4) = 0.2 and is 0.1 * 4 = 0.4 long.
        low[k] = s * (static_cast<float>(pos[k] * c) - pivot[k]);
        size[k] = s * static_cast<float>(c * extent[k]);
    }
    bool team = kv6_is_team_voxel(v);
    // Team and colorized faces stay white, apart from the shading, because their colour is
    // multiplied in when they are drawn.
    int r = 255, g = 255, b = 255;
    if (!team && !model->colorize) {
        r = (v.color >> 16) & 0xFF;
        g = (v.color >> 8) & 0xFF;
        b = (v.color >> 0) & 0xFF;
    }
    Tesselator* t = team ? team_t : main_t;
    int8_t n[3];
    kv6_voxel_normal(v, n);
    tesselator_set_normal(t, n[0], n[1], n[2]);
    // The direction's brightness goes into the colour itself: 255 on a bottom face becomes 153.
    tesselator_set_color(t, pack_color(static_cast<int>(r * face.shade), static_cast<int>(g * face.shade),
                                       static_cast<int>(b * face.shade), 0));
    tesselator_addf_box_face(t, face.face, low, size);
}

}  // namespace

// Writes the faces grouped by direction, so that whole directions can be skipped when drawing.
// Level 0 always succeeds; coarser levels exist only for the merged style and within the cell
// limit, and otherwise false comes back with nothing written.
bool kv6_build_quads(const KV6Model* model, int level, int style, Tesselator* main_t, Tesselator* team_t,
                     KV6FaceRanges* ranges, KV6QuadGroups* groups) {
    const int c = 1 << level;
    // Rounds up so that a partly filled last cell still counts: 9 voxels at level 1 need (9 + 1) /
    // 2 = 5 cells.
    const int dims[3] = {(model->xsiz + c - 1) / c, (model->zsiz + c - 1) / c, (model->ysiz + c - 1) / c};
    uint64_t volume = static_cast<uint64_t>(dims[0]) * dims[1] * dims[2];
    // The merge needs grids over the whole box, so their size is limited. A larger model still
    // gets level 0, with one quad per visible face.
    bool merge = style == KV6_MESH_MERGED && volume <= KV6_MERGE_MAX_CELLS;
    if (level > 0 && !merge)
        return false;
    std::vector<MeshCell> cells;
    if (level == 0) {
        cells.reserve(model->voxels.size());
        for (const KV6Voxel& v : model->voxels)
            cells.push_back({{v.x, v.z, v.y}, v.visfaces, &v});
    } else {
        cells = coarse_cells(model, level, dims);
    }
    // Without merging the groups stay empty, which tells stream_quads to light each quad by
    // itself.
    if (groups)
        *groups = KV6QuadGroups{};
    // Notes where direction f begins. The final call with 6 records the end, so direction f always
    // covers first[f] up to first[f + 1].
    auto mark = [&](int f) {
        if (ranges) {
            ranges->main_first[f] = main_t->quad_count;
            ranges->team_first[f] = team_t->quad_count;
        }
        if (groups) {
            groups->main_first[f] = static_cast<int>(groups->main.size());
            groups->team_first[f] = static_cast<int>(groups->team.size());
        }
    };
    const int one[3] = {1, 1, 1};
    if (!merge) {
        for (int f = 0; f < 6; f++) {
            mark(f);
            for (const MeshCell& cell : cells)
                if (cell.visfaces & CUBE_FACES[f].bit)
                    emit_face(model, level, CUBE_FACES[f], *cell.voxel, cell.pos, one, main_t, team_t);
        }
        mark(6);
        return true;
    }
    // Per face direction: the faces' keys in a grid, then rectangles grown greedily within each
    // plane, first along axis a, then along b.
    std::vector<uint64_t> keys(volume, 0);
    // Meaningful only where the key is not 0; entries from earlier directions are left behind.
    std::vector<const KV6Voxel*> owner(volume, nullptr);
    auto index = [&dims](const int p[3]) {
        return (static_cast<size_t>(p[2]) * dims[1] + p[1]) * dims[0] + p[0];
    };
    for (int f = 0; f < 6; f++) {
        const CubeFaceShade& face = CUBE_FACES[f];
        // The two axes within the plane follow the normal's in a cycle: for the height axis 1, a
        // is 2 and b is 0.
        const int n = CUBE_FACE_STEPS[f].axis, a = (n + 1) % 3, b = (n + 2) % 3;
        mark(f);
        // The keys are all 0 again at this point, because every face is cleared as it is emitted.
        // If two voxels share a position, the later one wins.
        for (const MeshCell& cell : cells) {
            if (!(cell.visfaces & face.bit))
                continue;
            size_t at = index(cell.pos);
            keys[at] = cell_key(model, *cell.voxel);
            owner[at] = cell.voxel;
        }
        // Rectangles of one colour and class whatever the normals first, then the faces of
        // one normal within each: a rectangle whose normals all turn from the light is lit
        // alike all over and can go out as one quad.
        constexpr uint64_t NORMAL_BITS = 0xFFull << 24;
        int p[3];
        for (p[n] = 0; p[n] < dims[n]; p[n]++) {
            for (p[b] = 0; p[b] < dims[b]; p[b]++) {
                for (p[a] = 0; p[a] < dims[a]; p[a]++) {
                    if (!keys[index(p)])
                        continue;
                    // Team class and colour without the normal, the only things that have to match
                    // in the outer rectangle.
                    const uint64_t colour = keys[index(p)] & ~NORMAL_BITS;
                    const int low_a = p[a], low_b = p[b];
                    int q[3] = {p[0], p[1], p[2]};
                    int high_a = low_a + 1;
                    // Faces taken by an earlier rectangle have key 0 and stop the growth, so
                    // rectangles never overlap.
                    for (q[a] = high_a;
                         q[a] < dims[a] && keys[index(q)] && (keys[index(q)] & ~NORMAL_BITS) == colour;
                         q[a]++)
                        high_a++;
                    int high_b = low_b + 1;
                    // A row is added only when it matches over the full width: below a row 4 wide,
                    // one with 3 matching faces ends the rectangle. On the break high_b is still
                    // the first row left out.
                    for (q[b] = high_b; q[b] < dims[b]; q[b]++, high_b++) {
                        bool row = true;
                        for (q[a] = low_a; q[a] < high_a && row; q[a]++)
                            row = keys[index(q)] && (keys[index(q)] & ~NORMAL_BITS) == colour;
                        if (!row)
                            break;
                    }
                    const KV6Voxel* first_voxel = owner[index(p)];
                    const bool team = kv6_is_team_voxel(*first_voxel);
                    Tesselator* t = team ? team_t : main_t;
                    // The faces of this rectangle share one class and so go to the same tesselator
                    // in a row; this index and the count at the end describe them fully.
                    const int first_quad = t->quad_count;
                    int r[3] = {p[0], p[1], p[2]};
                    // Splits the rectangle by the full key, normal included, with the same greedy
                    // growth confined to its bounds.
                    for (r[b] = low_b; r[b] < high_b; r[b]++) {
                        for (r[a] = low_a; r[a] < high_a; r[a]++) {
                            uint64_t key = keys[index(r)];
                            if (!key)
                                continue;
                            const KV6Voxel* v = owner[index(r)];
                            int u[3] = {r[0], r[1], r[2]};
                            int width = 1;
                            for (u[a] = r[a] + 1; u[a] < high_a && keys[index(u)] == key; u[a]++)
                                width++;
                            int height = 1;
                            for (u[b] = r[b] + 1; u[b] < high_b; u[b]++, height++) {
                                bool row = true;
                                for (u[a] = r[a]; u[a] < r[a] + width && row; u[a]++)
                                    row = keys[index(u)] == key;
                                if (!row)
                                    break;
                            }
                            // Clearing marks the faces as done for this scan and the outer one,
                            // and leaves the grid empty for the next direction.
                            for (u[b] = r[b]; u[b] < r[b] + height; u[b]++)
                                for (u[a] = r[a]; u[a] < r[a] + width; u[a]++)
                                    keys[index(u)] = 0;
                            int extent[3] = {1, 1, 1};
                            extent[a] = width;
                            extent[b] = height;
                            emit_face(model, level, face, *v, r, extent, main_t, team_t);
                        }
                    }
                    if (groups) {
                        // The whole rectangle as one quad, for when its normals allow.
                        Tesselator whole;
                        tesselator_create(&whole, VERTEX_FLOAT, 1);
                        int extent[3] = {1, 1, 1};
                        extent[a] = high_a - low_a;
                        extent[b] = high_b - low_b;
                        // Both targets are the scratch tesselator, so the quad lands there
                        // whatever its class. Its normal is not copied to the group: the whole
                        // quad is used only when it gets no diffuse light.
                        emit_face(model, level, face, *first_voxel, p, extent, &whole, &whole);
                        KV6QuadGroup group{};
                        memcpy(group.whole.corners, whole.vertices, sizeof group.whole.corners);
                        memcpy(group.whole.color, &whole.colors[0], sizeof group.whole.color);
                        group.first = first_quad;
                        group.count = t->quad_count - first_quad;
                        (team ? groups->team : groups->main).push_back(group);
                        tesselator_free(&whole);
                    }
                }
            }
        }
    }
    mark(6);
    return true;
}

// The CPU copy of a batch's quads, for the streams.
static void keep_quads(const Tesselator* t, std::vector<KV6Quad>* out) {
    // Each quad keeps one normal and one colour, which is enough because emit_face sets both once
    // per face. The corners are 12 floats: four vertices of three coordinates.
    out->assign(static_cast<size_t>(t->quad_count), KV6Quad{});
    const float* corners = static_cast<const float*>(t->vertices);
    for (int q = 0; q < t->quad_count; q++) {
        KV6Quad& quad = (*out)[static_cast<size_t>(q)];
        memcpy(quad.corners, corners + 12 * q, sizeof quad.corners);
        const float n[3] = {static_cast<float>(t->normals[12 * q]),
                            static_cast<float>(t->normals[12 * q + 1]),
                            static_cast<float>(t->normals[12 * q + 2])};
        // The tesselator's normals are bytes and not of unit length; a zero normal stays zero
        // instead of being divided by 0.
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; k++)  // of unit length, which the stream's lighting takes
            quad.normal[k] = length > 0 ? n[k] / length : 0.0f;
        memcpy(quad.color, &t->colors[4 * q], sizeof quad.color);
    }
}

// Levels are built from the finest up and stop at the first that is refused, so detail_levels
// counts a run without gaps from 0. It is at least 1, since level 0 is never refused.
static void build_cubes(KV6Model* model) {
    model->detail_levels = 0;
    for (int level = 0; level < KV6_DETAIL_LEVELS; level++) {
        Tesselator main_t, team_t;
        tesselator_create(&main_t, VERTEX_FLOAT, 1);
        tesselator_create(&team_t, VERTEX_FLOAT, 1);
        bool built = kv6_build_quads(model, level, kv6_mesh_style, &main_t, &team_t, &model->ranges[level],
                                     &model->groups[level]);
        if (built) {
            // Copies for the stream have to be taken before the tesselators are freed below.
            keep_quads(&main_t, &model->main_quads[level]);
            keep_quads(&team_t, &model->team_quads[level]);
            geometry_buffer_create(&model->main_buffer[level], 1, 1);
            geometry_buffer_create(&model->team_buffer[level], 1, 1);
            tesselator_upload(&main_t, &model->main_buffer[level]);
            tesselator_upload(&team_t, &model->team_buffer[level]);
            model->detail_levels++;
        }
        tesselator_free(&main_t);
        tesselator_free(&team_t);
        if (!built)
            break;
    }
    model->uploaded = 1;
}

int kv6_detail_for_pixels(float voxel_pixels) {
    // 0.7 pixels gives level 1 and 0.3 gives level 2; from 1 pixel up the full model is used.
    if (!(voxel_pixels < 1.0f))
        return 0;  // NaN too
    return voxel_pixels < 0.5f ? 2 : 1;
}

static float kv6_setting_field_of_view() {
    return settings.camera_fov;
}

// Can be pointed at another source for the angle. It is called without a check, so it must not be
// null.
float (*kv6_field_of_view)() = kv6_setting_field_of_view;

float kv6_voxel_pixels(float scale, float distance) {
    float fov = kv6_field_of_view();
    // The factor 1.570796 / 180 turns degrees into radians and halves the angle at once. A window
    // 600 high with a field of 90 degrees gives 300, so a voxel of 0.1 at distance 30 covers 300 *
    // 0.1 / 30 = 1 pixel.
    float focal = settings.window_height / (2.0f * std::tan(fov * 1.570796f / 180.0f));
    // The lower limit avoids a division by 0 for a model at the camera.
    return focal * scale / std::max(distance, 1e-3f);
}

// Takes effect only while no detail distance is set, as render_cubes prefers the distance.
void kv6_set_detail(int level) {
    kv6_detail = std::clamp(level, 0, KV6_DETAIL_LEVELS - 1);
}

void kv6_set_detail_distance(float distance) {
    // Zero, negative and NaN distances all switch back to the fixed level of kv6_set_detail.
    kv6_detail_distance = distance > 0 ? distance : 0;
}

void kv6_set_side_culling(int on) {
    kv6_side_culling = on ? 1 : 0;
}

// Bit f set for each face direction of CUBE_FACES that some face of the model's box may show to
// the camera under the current model matrix; all six when that cannot be told (a mirroring or
// degenerate matrix).
static unsigned facing_sides(const KV6Model* model) {
    const float* m = matrix_model.m;  // column-major: world = A * model + t
    const float a[3][3] = {{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}};
    float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Written as a negation so that a NaN determinant also keeps all six sides.
    if (!(det > 1e-12f))
        return 0x3F;
    const float d[3] = {camera_x - m[12], camera_y - m[13], camera_z - m[14]};
    // The camera in model space: A^-1 d by Cramer's rule.
    float cam[3];
    for (int k = 0; k < 3; k++) {
        // The matrix with column k replaced by d; its determinant over `det` is the camera's
        // coordinate k.
        float c[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                c[i][j] = j == k ? d[i] : a[i][j];
        cam[k] = (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                  c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                  c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) /
                 det;
    }
    const float s = model->scale;
    // The model's box in its own scaled space, in the axis order of CUBE_FACE_STEPS.
    const float low[3] = {-s * model->xpiv, -s * model->zpiv, -s * model->ypiv};
    const float high[3] = {s * (model->xsiz - model->xpiv), s * (model->zsiz - model->zpiv),
                           s * (model->ysiz - model->ypiv)};
    // Keeps a side when the camera is almost level with its plane, where rounding could otherwise
    // drop visible faces.
    const float margin = 1e-3f + 1e-3f * s;
    unsigned sides = 0;
    // With a box from 0 to 8 along x, a camera at 3 keeps both x directions, since faces inside
    // the box may show either way. At 20 the -x faces are dropped, which clears bit 4.
    for (int f = 0; f < 6; f++) {
        int axis = CUBE_FACE_STEPS[f].axis;
        // A +side face at plane p faces the camera only when cam > p, a -side one when cam < p.
        bool hidden =
            CUBE_FACE_STEPS[f].step > 0 ? cam[axis] < low[axis] - margin : cam[axis] > high[axis] + margin;
        if (!hidden)
            sides |= 1u << f;
    }
    return sides;
}

// Draws the quads of the face directions in `sides` from a batch's buffer.
static void draw_sides(GeometryBuffer* buffer, const int first[7], unsigned sides) {
    // A display list can only be run as a whole, so it ignores the selection.
    if (sides == 0x3F || buffer->mode == GEOMETRY_MODE_LIST) {
        geometry_buffer_draw(buffer, GEOMETRY_FLOAT_QUADS);
        return;
    }
    GLint starts[6];
    GLsizei counts[6];
    int n = 0;
    for (int f = 0; f < 6; f++) {
        if (!(sides & (1u << f)) || first[f + 1] == first[f])
            continue;
        // With first = 0, 10, 10, 25 and directions 0 and 2 wanted, the empty direction 1 leaves
        // no gap, and both become one range of 100 vertices from 0.
        if (n > 0 && starts[n - 1] + counts[n - 1] == 4 * first[f]) {
            counts[n - 1] += 4 * (first[f + 1] - first[f]);  // adjacent: one range
            continue;
        }
        starts[n] = 4 * first[f];
        counts[n] = 4 * (first[f + 1] - first[f]);
        n++;
    }
    geometry_buffer_draw_ranges(buffer, GEOMETRY_FLOAT_QUADS, starts, counts, n);
}

// Point geometry of one class of voxels (team or ordinary) uploaded into `buffer`.
static void build_points_of(KV6Model* model, GeometryBuffer* buffer, bool team, bool with_colors) {
    std::vector<float> positions;
    std::vector<uint8_t> colors;
    std::vector<int8_t> normals;
    const float s = model->scale;
    for (const KV6Voxel& v : model->voxels) {
        if (kv6_is_team_voxel(v) != team)
            continue;
        // Half a voxel is added because a point marks the cube's centre, not its corner.
        positions.push_back(s * (v.x - model->xpiv + 0.5f));
        positions.push_back(s * (v.z - model->zpiv + 0.5f));
        positions.push_back(s * (v.y - model->ypiv + 0.5f));
        int8_t n[3];
        kv6_voxel_normal(v, n);
        normals.insert(normals.end(), n, n + 3);
        if (with_colors) {
            colors.push_back((v.color >> 16) & 0xFF);
            colors.push_back((v.color >> 8) & 0xFF);
            colors.push_back((v.color >> 0) & 0xFF);
            colors.push_back(255);
        }
    }
    // Without a colour array the points take the current glColor, which render_points sets for
    // team and colorized voxels.
    geometry_buffer_create(buffer, with_colors ? 1 : 0, 1);
    geometry_buffer_upload(buffer, static_cast<unsigned>(positions.size() / 3), GEOMETRY_FLOAT_POINTS,
                           with_colors ? colors.data() : nullptr, positions.data(), normals.data());
}

// Uses the level 0 buffers that the cube style also uses, and leaves no CPU quads for streaming.
static void build_points(KV6Model* model) {
    build_points_of(model, &model->main_buffer[0], false, !model->colorize);
    build_points_of(model, &model->team_buffer[0], true, false);
    model->detail_levels = 1;
    model->uploaded = 1;
    // Tied to the same flag that makes render_points choose the shader path, so the program exists
    // before it is used.
    if (gl_buffers_available && model_shader == -1)
        model_shader = static_cast<int>(shader_program_create(MODEL_VERTEX_SHADER, MODEL_FRAGMENT_SHADER));
}

// ---- drawing ----

// A team's colour in 0..255 per channel, black for anything but team 0 and 1.
static void team_color(int team, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (team == 0 || team == 1) {
        // Team numbers start at 0 but the globals' names at 1.
        const TeamInfo& t = team == 0 ? team_1 : team_2;
        out[0] = t.red;
        out[1] = t.green;
        out[2] = t.blue;
    }
}

// The fixed-function state of the cube style: lit vertex colours, fragment = environment
// constant x lit colour (the dummy texel is never read).
static void cube_state_begin() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Chosen before the enable, because enabling at once writes the current colour into the
    // material parameters named here.
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    // Model matrices scale, and the byte normals are not of unit length, so OpenGL has to
    // normalise them for correct lighting.
    glEnable(GL_NORMALIZE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    // A texture must be bound for the stage to run, even though its texel is not used. Enabling
    // GL_TEXTURE_2D is left to the callers: while it is off the stage is skipped and the lit
    // colour comes out as it is.
    glBindTexture(GL_TEXTURE_2D, texture_dummy.texture_id);
}

// Also switches off the texturing that render_cubes or kv6_batch_begin enabled, and returns the
// stage to OpenGL's default mode.
static void cube_state_end() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// The scale the matrix applies along one model axis.
static float column_length(const Matrix& m, int column) {
    const float* c = &m.m[column * 4];
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// Places the quads of the face directions in `sides` under the current model matrix and lights
// them as the fixed-function light 0 with colour material does (the scene's ambient, light 0's
// ambient and diffuse from kv6_light_at, towards the world direction (0, -1, 1)), clamped, then
// times `env` as the texture stage would; the view is left to GL. A group whose quads all turn
// from the light goes out as its one quad: ambient alone, the same colour each of them gets.
static void stream_quads(const std::vector<KV6Quad>& quads, const int first[7],
                         const std::vector<KV6QuadGroup>& groups, const int group_first[7], unsigned sides,
                         const float env[4]) {
    if (quads.empty())
        return;
    KV6Stream* stream = &kv6_stream;
    const float* m = matrix_model.m;  // column-major: world = A * model + t
    const float light[3] = {0.0f, -0.70710678f, 0.70710678f};
    const float s = kv6_light_level;
    // The quads' normals are of unit length. Under a rotation with one scale for all axes (how
    // players are placed), the facing of A n towards the light, (A n . light) / |A n|, is
    // n . (A^T light) / scale: one dot product a quad. Any other matrix takes the long way.
    const float column[3] = {column_length(matrix_model, 0), column_length(matrix_model, 1),
                             column_length(matrix_model, 2)};
    const float scale = column[0];
    const float tolerance = 1e-4f * scale * scale;
    // The three columns must be equally long and at right angles to each other, within a relative
    // tolerance that absorbs rounding.
    const bool conformal = scale > 0 && std::fabs(column[1] - scale) <= 1e-4f * scale &&
                           std::fabs(column[2] - scale) <= 1e-4f * scale &&
                           std::fabs(m[0] * m[4] + m[1] * m[5] + m[2] * m[6]) <= tolerance &&
                           std::fabs(m[0] * m[8] + m[1] * m[9] + m[2] * m[10]) <= tolerance &&
                           std::fabs(m[4] * m[8] + m[5] * m[9] + m[6] * m[10]) <= tolerance;
    float toward_model[3] = {};  // A^T light / scale
    for (int k = 0; k < 3 && conformal; k++)
        toward_model[k] = (m[4 * k] * light[0] + m[4 * k + 1] * light[1] + m[4 * k + 2] * light[2]) / scale;
    // The facing of a quad towards the light, in -1..1 (0 for a degenerate normal).
    auto facing = [&](const KV6Quad& quad) {
        const float* n = quad.normal;
        if (conformal)
            return n[0] * toward_model[0] + n[1] * toward_model[1] + n[2] * toward_model[2];
        const float w[3] = {m[0] * n[0] + m[4] * n[1] + m[8] * n[2], m[1] * n[0] + m[5] * n[1] + m[9] * n[2],
                            m[2] * n[0] + m[6] * n[1] + m[10] * n[2]};
        const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        return length > 0 ? (w[0] * light[0] + w[1] * light[1] + w[2] * light[2]) / length : 0.0f;
    };
    // Appends one quad (its corners placed) in colour `lit`; room made by the caller.
    float* position = nullptr;
    float* color = nullptr;
    auto put = [&](const KV6Quad& quad, const float lit[4]) {
        // Positions go through the model matrix here, because all parts share one draw and cannot
        // have a matrix each.
        for (int v = 0; v < 4; v++) {
            const float* p = &quad.corners[3 * v];
            for (int k = 0; k < 3; k++)
                position[3 * v + k] = m[k] * p[0] + m[4 + k] * p[1] + m[8 + k] * p[2] + m[12 + k];
            for (int k = 0; k < 4; k++)
                color[4 * v + k] = lit[k];
        }
        position += 12;
        color += 16;
    };
    const float base[3] = {kv6_scene_ambient[0], kv6_scene_ambient[1], kv6_scene_ambient[2]};
    auto shade = [&](const KV6Quad& quad, float diffuse, float lit[4]) {
        // A full channel with scene ambient 0.2, light level 0.5 and facing 0.5 gives 0.2 + 0.5 +
        // 0.25 = 0.95. The sum is clamped before the constant is applied, as OpenGL clamps the lit
        // colour before texturing.
        for (int k = 0; k < 3; k++) {
            float c = quad.color[k] / 255.0f;
            lit[k] = std::clamp(c * base[k] + c * s + c * diffuse, 0.0f, 1.0f) * env[k];
        }
        lit[3] = quad.color[3] / 255.0f * env[3];
    };
    auto put_lit = [&](const KV6Quad& quad, float toward) {
        // Quads facing away have a negative value, which is cut to 0 so that it cannot darken the
        // ambient part.
        float lit[4];
        shade(quad, std::max(toward, 0.0f) * s, lit);
        put(quad, lit);
    };
    // Room for `count` more quads at the end, written through the pointers: this runs for every
    // quad of every player in view.
    auto reserve = [&](size_t count) {
        // Both arrays are resized together, so testing one is enough. Resizing can move them,
        // which is why the write pointers are fetched again each time.
        size_t need = stream->vertices + 4 * count;
        if (stream->positions.size() < 3 * need) {  // the capacity grows by doubling, untouched
            stream->positions.resize(3 * need);
            stream->colors.resize(4 * need);
        }
        position = stream->positions.data() + 3 * stream->vertices;
        color = stream->colors.data() + 4 * stream->vertices;
    };
    auto trim = [&]() {  // counts what was written
        // Counted from the write pointer and not from the reservation, since a dark group writes
        // one quad where room for several was made.
        stream->vertices = static_cast<size_t>(position - stream->positions.data()) / 3;
    };
    const int total = static_cast<int>(quads.size());
    for (int f = 0; f < 6; f++) {
        if (!(sides & (1u << f)))
            continue;
        // The range is cut to the quads that exist, so the unchecked writes stay within the
        // reserved room.
        const int begin = std::max(first[f], 0), end = std::min(first[f + 1], total);
        if (end <= begin)
            continue;
        reserve(static_cast<size_t>(end - begin));
        if (groups.empty()) {
            for (int q = begin; q < end; q++)
                put_lit(quads[static_cast<size_t>(q)], facing(quads[static_cast<size_t>(q)]));
            trim();
            continue;
        }
        const int group_end = std::min(group_first[f + 1], static_cast<int>(groups.size()));
        for (int g = std::max(group_first[f], 0); g < group_end; g++) {
            const KV6QuadGroup& group = groups[static_cast<size_t>(g)];
            const int q0 = std::clamp(group.first, begin, end),
                      q1 = std::clamp(group.first + group.count, q0, end);
            // A single quad gains nothing from being replaced by its whole, so it takes the normal
            // way.
            bool dark = q1 - q0 > 1;
            for (int q = q0; q < q1 && dark; q++)
                dark = !(facing(quads[static_cast<size_t>(q)]) > 0);
            if (dark) {
                float lit[4];
                shade(group.whole, 0.0f, lit);
                put(group.whole, lit);
            } else {
                for (int q = q0; q < q1; q++)
                    put_lit(quads[static_cast<size_t>(q)], facing(quads[static_cast<size_t>(q)]));
            }
        }
        trim();
    }
}

// Draws the stream with the view alone as the model-view (its vertices are in world space) and
// empties it.
static void streams_draw() {
    KV6Stream& stream = kv6_stream;
    if (stream.vertices == 0)
        return;
    // The colours already contain light and team colour, so neither lighting nor the texture stage
    // may change them again.
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix_view.m);
    if (gl_buffers_available)
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, stream.positions.data());
    glColorPointer(4, GL_FLOAT, 0, stream.colors.data());
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(stream.vertices));
    // Only the count is reset; the arrays keep their size for the next frame.
    stream.vertices = 0;
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Restores view x model and the lighting and texturing that the rest of the batch state
    // expects.
    matrix_upload();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
}

static void render_cubes(KV6Model* model, int team) {
    int detail = kv6_detail;
    // Infinity keeps a part of unknown distance out of the stream, as it is never below
    // KV6_STREAM_PIXELS.
    float pixels = INFINITY;  // of one voxel on screen, when the distance is known
    if (kv6_detail_distance > 0) {
        // The first column stands for the scale of all three axes, so this assumes a uniformly
        // scaled matrix.
        pixels = kv6_voxel_pixels(model->scale * column_length(matrix_model, 0), kv6_detail_distance);
        detail = kv6_detail_for_pixels(pixels);
    }
    // A model may have fewer levels than asked for; it then uses its coarsest.
    const int level = std::min(detail, model->detail_levels - 1);
    const unsigned sides = kv6_side_culling ? facing_sides(model) : 0x3F;
    const KV6FaceRanges& ranges = model->ranges[level];
    // Small parts are only appended to the stream here and appear when kv6_batch_end draws it.
    if (kv6_streaming && pixels < KV6_STREAM_PIXELS) {
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const float colorized[4] = {model->red, model->green, model->blue, 1.0f};
        const KV6QuadGroups& groups = model->groups[level];
        stream_quads(model->main_quads[level], ranges.main_first, groups.main, groups.main_first, sides,
                     model->colorize ? colorized : white);
        float tc[3];
        team_color(team, tc);
        // Brings 0..255 to 0..1 at three quarters of the brightness: 200 becomes about 0.59.
        const float env[4] = {tc[0] * 0.75f / 255.0f, tc[1] * 0.75f / 255.0f, tc[2] * 0.75f / 255.0f, 1.0f};
        stream_quads(model->team_quads[level], ranges.team_first, groups.team, groups.team_first, sides, env);
        return;
    }
    if (!kv6_batch)
        cube_state_begin();

    if (model->colorize) {
        // The stage must be on for the constant to colour the white vertices.
        glEnable(GL_TEXTURE_2D);
        const float env[4] = {model->red, model->green, model->blue, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        draw_sides(&model->main_buffer[level], ranges.main_first, sides);
    } else if (kv6_batch) {
        // The texture stage stays on in a batch: a white constant leaves the lit colour as it is.
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
        if (ranges.main_first[6] > 0)
            draw_sides(&model->main_buffer[level], ranges.main_first, sides);
    } else {
        // Outside a batch ordinary quads are drawn with texturing still off, so no constant is
        // needed; it is switched on afterwards for the team quads.
        draw_sides(&model->main_buffer[level], ranges.main_first, sides);
        glEnable(GL_TEXTURE_2D);
    }

    if (!kv6_batch || ranges.team_first[6] > 0) {
        float tc[3];
        team_color(team, tc);
        const float env[4] = {tc[0] * 0.75f / 255.0f, tc[1] * 0.75f / 255.0f, tc[2] * 0.75f / 255.0f, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        draw_sides(&model->team_buffer[level], ranges.team_first, sides);
    }
    if (!kv6_batch)
        cube_state_end();
}

// Sets the cube state once for many kv6_render calls. Nested calls are not counted: a second begin
// does nothing, and the first end closes the batch.
void kv6_batch_begin() {
    if (settings.voxlap_models || kv6_batch)
        return;
    cube_state_begin();
    glEnable(GL_TEXTURE_2D);
    kv6_batch = 1;
    // The smooth fog lights the scene with a second light and its own ambient: GL lights then.
    kv6_streaming = kv6_mesh_style == KV6_MESH_MERGED && !glIsEnabled(GL_LIGHT1);
    // Read once, so the scene's ambient must not change before the batch ends.
    if (kv6_streaming)
        glGetFloatv(GL_LIGHT_MODEL_AMBIENT, kv6_scene_ambient);
}

void kv6_batch_end() {
    if (!kv6_batch)
        return;
    // Must come before cube_state_end, because streams_draw leaves lighting and texturing switched
    // on.
    if (kv6_streaming)
        streams_draw();
    kv6_streaming = 0;
    cube_state_end();
    kv6_batch = 0;
}

static void point_program_begin(float size) {
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    GLuint program = static_cast<GLuint>(model_shader);
    glUseProgram(program);
    // Zero disables the shader's fog while no fog is active.
    glUniform1f(glGetUniformLocation(program, "dist_factor"),
                fog_active ? 1.0f / settings.view_distance : 0.0f);
    glUniform1f(glGetUniformLocation(program, "size"), size);
    glUniform3f(glGetUniformLocation(program, "fog"), fog_color[0], fog_color[1], fog_color[2]);
    glUniform3f(glGetUniformLocation(program, "camera"), camera_x, camera_y, camera_z);
    // Passed apart from the model-view because the fog distance is measured in world space.
    glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, matrix_model.m);
}

static void point_fixed_begin(float size) {
    if (GLEW_VERSION_1_4 || GLEW_ARB_point_parameters) {
        // With only the quadratic term set, OpenGL draws points at size / distance, matching the
        // shader's division by w. Where point parameters are not available, the size stays the
        // same at all distances.
        const float attenuation[3] = {0.0f, 0.0f, 1.0f};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    }
    glPointSize(size);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
}

static void render_points(KV6Model* model, int team) {
    float fov = kv6_field_of_view();
    float focal = settings.window_height / (2.0f * std::tan(fov * 1.570796f / 180.0f));
    float columns =
        column_length(matrix_model, 0) + column_length(matrix_model, 1) + column_length(matrix_model, 2);
    // The size at distance 1, from the mean scale of the three axes. With a focal length of 300
    // and voxels of 0.1 it is 42.4, so at distance 10 a point is 4.2 pixels wide for a voxel of 3,
    // and neighbours overlap.
    float size = focal * 1.414f * model->scale * columns / 3.0f;
    bool shaders = gl_buffers_available != 0;
    if (shaders)
        point_program_begin(size);
    else
        point_fixed_begin(size);
    // Under multisampling OpenGL draws points as circles, which leave gaps where squares would
    // meet.
    if (settings.multisamples > 0)
        glDisable(GL_MULTISAMPLE);

    // This colour applies because colorized models are uploaded without a colour array.
    if (model->colorize)
        glColor3f(model->red, model->green, model->blue);
    geometry_buffer_draw(&model->main_buffer[0], GEOMETRY_FLOAT_POINTS);
    float tc[3];
    team_color(team, tc);
    glColor3ub(static_cast<GLubyte>(tc[0] * 0.75f), static_cast<GLubyte>(tc[1] * 0.75f),
               static_cast<GLubyte>(tc[2] * 0.75f));
    geometry_buffer_draw(&model->team_buffer[0], GEOMETRY_FLOAT_POINTS);

    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
    if (shaders) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
}

// Builds a model's geometry on first use. The upload flag does not tell which style the buffers
// hold, so kv6_free_all has to run whenever settings.voxlap_models changes.
void kv6_render(KV6Model* model, int team) {
    if (!model)
        return;
    if (settings.voxlap_models) {
        if (!model->uploaded)
            build_points(model);
        // Points are drawn in the same call that builds them, unlike the cubes below.
        render_points(model, team);
    } else {
        if (!model->uploaded) {
            build_cubes(model);
            return;  // first seen one frame later
        }
        render_cubes(model, team);
    }
}

void kv6_free_all() {
    for (const KV6ModelFile& entry : kv6_model_files) {
        KV6Model* model = entry.model;
        if (!model->uploaded)
            continue;
        // Only the levels below detail_levels had buffers created; the point style has just one.
        for (int level = 0; level < model->detail_levels; level++) {
            geometry_buffer_free(&model->main_buffer[level]);
            geometry_buffer_free(&model->team_buffer[level]);
            model->main_quads[level] = {};
            model->team_quads[level] = {};
            model->groups[level] = {};
        }
        model->detail_levels = 0;
        model->uploaded = 0;
    }
}

// Sets the light for the models drawn after it. The level goes both to OpenGL and into
// kv6_light_level, so that streamed parts get the same light as directly drawn ones. An exposure
// of 0.6 gives 0.3, and a negative coordinate skips the map lookup and gives 0.5.
void kv6_light_at(int x, int y, int z) {
    float s = 0.5f;
    if (x >= 0 && y >= 0 && z >= 0)
        s = 0.5f * map_sun_exposure(x, y, z);
    kv6_light_level = s;
    const float light[4] = {s, s, s, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

// Tests the ray against an upright box around the model's transformed corners, so a turned model
// can be hit slightly beside its voxels. The placement comes from the currently selected matrix,
// which must lead into the same space as the ray.
float kv6_ray_distance(const KV6Model* model, const Ray* ray) {
    // Starts inside out, so the first corner sets all six limits.
    AABB box = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    // The bits of i choose the corner: 5 (binary 101) takes the far x and far y at the bottom,
    // since bit 1 selects the height.
    for (int i = 0; i < 8; i++) {
        float v[4] = {
            model->scale * ((i & 1 ? model->xsiz : 0) - model->xpiv),
            model->scale * ((i & 2 ? model->zsiz : 0) - model->zpiv),
            model->scale * ((i & 4 ? model->ysiz : 0) - model->ypiv),
            1.0f,
        };
        matrix_vector(v);
        box.min_x = std::fmin(box.min_x, v[0]);
        box.min_y = std::fmin(box.min_y, v[1]);
        box.min_z = std::fmin(box.min_z, v[2]);
        box.max_x = std::fmax(box.max_x, v[0]);
        box.max_y = std::fmax(box.max_y, v[1]);
        box.max_z = std::fmax(box.max_z, v[2]);
    }
    return aabb_intersection_ray(&box, ray);
}
