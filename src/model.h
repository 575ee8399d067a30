#pragma once
// KV6 voxel models: parsing, drawing as lit cubes or point sprites, team colouring.
// Everything except kv6_load and kv6_normals_init touches OpenGL: main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data_files.h"
#include "tesselator.h"

struct Ray;

// One surface voxel; z is counted from the bottom of the model's box.
struct KV6Voxel {
    uint16_t x, y, z;
    uint8_t visfaces;  // bit 0 -x, 1 +x, 2 -y, 3 +y, 4 -z (up), 5 +z (down)
    uint32_t color;    // as in the file: blue bits 0-7, green 8-15, red 16-23; normal index on top
};

// Visible-face bits of KV6Voxel::visfaces.
constexpr uint8_t KV6_FACE_MINUS_X = 1 << 0;
constexpr uint8_t KV6_FACE_PLUS_X = 1 << 1;
constexpr uint8_t KV6_FACE_MINUS_Y = 1 << 2;
constexpr uint8_t KV6_FACE_PLUS_Y = 1 << 3;
constexpr uint8_t KV6_FACE_UP = 1 << 4;
constexpr uint8_t KV6_FACE_DOWN = 1 << 5;

// Header of the file; the voxel list starts right after it.
constexpr size_t KV6_HEADER_SIZE = 32;
// Sizes are kept in 16 bits; a file announcing a larger box is rejected.
constexpr uint32_t KV6_MAX_SIZE = 65535;

// Levels of detail of the cube style: level L meshes cells of 2^L voxels to a side.
constexpr int KV6_DETAIL_LEVELS = 3;
// Boxes above this many cells are meshed one quad per face, without coarser levels.
constexpr uint64_t KV6_MERGE_MAX_CELLS = 1u << 22;

// How the cube style builds and draws its quads: faces of equal colour and normal merged within
// each plane, coarser meshes for distant players, hidden sides skipped and the state set once
// for all players; or one quad per visible voxel face, every part drawn on its own (the plain
// way, which the merged meshes are checked against).
enum : int {
    KV6_MESH_MERGED = 0,
    KV6_MESH_FACES = 1,
};
extern int kv6_mesh_style;

// Where each face direction's quads start in a cube mesh's two batches, in the order up, down,
// -y, +y, -x, +x; entry 6 is the batch's quad count.
struct KV6FaceRanges {
    int main_first[7];
    int team_first[7];
};

// A cube-style quad kept on the CPU: its corners in model space, the voxel's normal (of unit
// length, or zero) and its colour before lighting (r, g, b, a).
struct KV6Quad {
    float corners[12];
    float normal[3];
    uint8_t color[4];
};

// A rectangle of merged faces of one colour and class whose quads (`count` of them from `first` in
// their batch) differ only in their normals, and the rectangle as one quad: lit alike all over
// when no normal of it turns towards the light.
struct KV6QuadGroup {
    KV6Quad whole;  // its normal unused
    int first = 0;
    int count = 0;
};

// The groups of a cube mesh's two batches in their quads' order, and where each face direction's
// groups start (as KV6FaceRanges).
struct KV6QuadGroups {
    std::vector<KV6QuadGroup> main, team;
    int main_first[7] = {};
    int team_first[7] = {};
};

struct KV6Model {
    uint16_t xsiz = 0, ysiz = 0, zsiz = 0;
    float xpiv = 0, ypiv = 0;
    float zpiv = 0;  // counted from the bottom
    uint8_t uploaded = 0;
    uint8_t colorize = 0;
    uint8_t detail_levels = 0;  // cube meshes built, KV6_DETAIL_LEVELS unless the box is too large
    // Cube style: one pair per level of detail; point style: level 0 only.
    GeometryBuffer main_buffer[KV6_DETAIL_LEVELS]{};
    GeometryBuffer team_buffer[KV6_DETAIL_LEVELS]{};
    KV6FaceRanges ranges[KV6_DETAIL_LEVELS]{};
    // Merged cube meshes: the same quads on the CPU, which the batch places, lights and draws
    // in one stream, and their rectangles of one colour.
    std::vector<KV6Quad> main_quads[KV6_DETAIL_LEVELS];
    std::vector<KV6Quad> team_quads[KV6_DETAIL_LEVELS];
    KV6QuadGroups groups[KV6_DETAIL_LEVELS];
    std::vector<KV6Voxel> voxels;
    int voxel_count = 0;
    float scale = 0;
    float red = 0, green = 0, blue = 0;  // colour of a colorize model, set before drawing
};

// A voxel whose red, green and blue are all zero takes the team's colour when drawn.
inline bool kv6_is_team_voxel(const KV6Voxel& v) {
    return (v.color & 0xFFFFFF) == 0;
}

// The 256 unit normal directions of the format, filled by kv6_normals_init.
extern float kv6_normals[256][3];
// GL program of the point style, -1 until compiled.
extern int model_shader;

extern KV6Model model_player_dead;
extern KV6Model model_player_head;
extern KV6Model model_player_torso;
extern KV6Model model_player_torso_crouch;
extern KV6Model model_player_arms;
extern KV6Model model_player_leg;
extern KV6Model model_player_leg_crouch;
extern KV6Model model_intel;
extern KV6Model model_tent;
extern KV6Model model_semi;
extern KV6Model model_smg;
extern KV6Model model_shotgun;
extern KV6Model model_spade;
extern KV6Model model_block;
extern KV6Model model_grenade;
extern KV6Model model_semi_tracer;
extern KV6Model model_smg_tracer;
extern KV6Model model_shotgun_tracer;
extern KV6Model model_semi_casing;
extern KV6Model model_smg_casing;
extern KV6Model model_shotgun_casing;

// One entry of the table kv6_init loads.
struct KV6ModelFile {
    KV6Model* model;
    const char* path;
    float scale;
};
constexpr int KV6_MODEL_COUNT = DATA_KV6_COUNT;
extern const KV6ModelFile kv6_model_files[KV6_MODEL_COUNT];

// Fills kv6_normals (idempotent; no GL).
void kv6_normals_init();
// Loads the 21 models from kv6/; a missing file ends the program (file_load's message), a file
// without the "Kvxl" magic or breaking the format's limits leaves its model empty.
void kv6_init();
// Parses `size` bytes of a KV6 file into `model` (keeps its scale and colorize). Returns 1 when
// the file was taken, 0 when it was rejected (wrong magic, too short for the tables it announces,
// a size above 65535, column counts adding up to more voxels than listed, or a voxel outside
// the box); a rejected file leaves the model empty and is logged. Never reads outside the bytes.
int kv6_load(KV6Model* model, const uint8_t* bytes, size_t size);
// Empties the model (voxels and box); does not touch GL geometry.
void kv6_clear(KV6Model* model);

// The voxel's normal (kv6_normals entry of its normal index) in world axes (x, -z, y) as three
// signed bytes, each x 128 truncated toward zero (and kept within -128..127).
void kv6_voxel_normal(const KV6Voxel& v, int8_t out[3]);

// Cube-style quads of `model` at detail `level` (0 .. KV6_DETAIL_LEVELS - 1) into two empty
// VERTEX_FLOAT batches with normals: ordinary voxels and team voxels (white, tinted when drawn).
// Faces of one plane with the same colour, normal and class are merged into rectangles; levels
// above 0 take one voxel of each cell (the most exposed) and keep the faces seen from outside.
// KV6_MESH_FACES gives one quad per visible face of every voxel, at level 0 only. False (nothing
// added) for a level that is not built: above 0 for KV6_MESH_FACES or a box above
// KV6_MERGE_MAX_CELLS. No GL.
// The quads come grouped by face direction; `ranges`, when given, receives where each starts.
// Merged meshes first take rectangles of one colour and class whatever the normals, then merge
// by normal within each; `groups`, when given, receives those rectangles (empty for
// KV6_MESH_FACES).
bool kv6_build_quads(const KV6Model* model, int level, int style, Tesselator* main_t, Tesselator* team_t,
                     KV6FaceRanges* ranges = nullptr, KV6QuadGroups* groups = nullptr);
// The level of detail for a voxel covering `voxel_pixels` pixels on screen: 0 from one pixel
// on, 1 from half a pixel, 2 below.
int kv6_detail_for_pixels(float voxel_pixels);
// Pixels a voxel of `scale` covers at `distance` from the camera with the current field of view
// and window height.
float kv6_voxel_pixels(float scale, float distance);
// The field of view in degrees that the models are drawn with: the camera's (handed over by the
// client's start-up, which knows when the gun is aimed), else the `camera_fov` setting.
extern float (*kv6_field_of_view)();
// The level the following cube-style draws use (clamped to the model's levels); 0 by default.
void kv6_set_detail(int level);
// While above 0, cube-style draws inside a batch choose each part's level from its own voxel
// size at this distance from the camera (kv6_detail_for_pixels), instead of kv6_set_detail's:
// a gun's voxels, half a body voxel, turn coarse at half the distance. 0 by default.
void kv6_set_detail_distance(float distance);
// While set, cube-style draws skip the face directions that turn away from the camera
// (camera_x, y, z) everywhere in the model's box; for models drawn with the plain world
// projection only (not the first-person view's shifted one). Off by default.
void kv6_set_side_culling(int on);
// Parts whose voxels cover at least this many pixels are drawn by GL from their buffers even in
// a streaming batch: placed by GL's own transform, a close player's edges fall on exactly the
// pixels they always did (the CPU's placement may move an edge by a pixel now and then, which
// goes unseen on voxels this small).
constexpr float KV6_STREAM_PIXELS = 4.0f;
// Between these two, cube-style draws share one setting of the GL state instead of setting
// and clearing it each; nothing else may be drawn in between. Point style: no effect.
// Merged meshes under the plain lights (light 0 only, as the texture fog leaves them): each
// draw of a part smaller than KV6_STREAM_PIXELS (kv6_set_detail_distance) only places its
// quads on the CPU, lit as GL would light them and times the colour constant GL's texture
// stage would apply (white, the team's, the block's), into one stream that kv6_batch_end draws:
// one draw call for all players, no lighting or texturing per vertex in GL. A rectangle of one
// colour whose normals all turn from the light (lit alike all over) goes in as one quad.
void kv6_batch_begin();
void kv6_batch_end();

// Draws the model with the current matrices, in the style `voxlap_models` chooses. team 0 and 1
// colour team voxels in team_1's and team_2's colour x 0.75; any other team draws them black.
// The cube style's first call only builds the geometry and draws nothing. Null draws nothing.
void kv6_render(KV6Model* model, int team);
// Drops every built geometry so the next draw rebuilds it in the style then in force.
void kv6_free_all();
// Sets light 0's ambient and diffuse to the sun exposure at game block (x, y, z) x 0.5;
// 0.5 when any coordinate is negative.
void kv6_light_at(int x, int y, int z);
// Distance along `ray` to the model's box transformed by the current matrix, or -1 for a miss.
float kv6_ray_distance(const KV6Model* model, const Ray* ray);
