#pragma once
// The data-file generator: every picture, voxel model and sound the client reads is drawn,
// modelled or synthesised here, deterministically, so a build always yields the same bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data_files.h"

// ---------------------------------------------------------------------------------------------
// Images (assets_image.cpp)

struct Rgba {
    uint8_t r, g, b, a;
};

constexpr Rgba rgba(int r, int g, int b, int a = 255) {
    return Rgba{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                static_cast<uint8_t>(a)};
}

// Row 0 is the top row; pixels are straight (not premultiplied) RGBA.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
};

// Signed distance in pixels from a point (pixel centres at +0.5) to a shape; negative inside.
using Sdf = std::function<float(float x, float y)>;

// A width x height image filled with `fill` (transparent by default).
Image image_make(int width, int height, Rgba fill = rgba(0, 0, 0, 0));
// The pixel at (x, y); the caller keeps the coordinates inside the image.
Rgba& image_at(Image& image, int x, int y);
// Source-over composition of one pixel; coverage 0..1 scales the colour's alpha. Pixels outside
// the image are ignored.
void image_blend(Image& image, int x, int y, Rgba colour, float coverage = 1.0f);
// Composites `colour` over the rectangle (clipped to the image).
void image_fill_rect(Image& image, int x, int y, int w, int h, Rgba colour);
// Paints the inside of the shape with 4 x 4 supersampled edges.
void image_paint(Image& image, const Sdf& shape, Rgba colour);
// As image_paint, with the colour given per pixel.
void image_paint_shaded(Image& image, const Sdf& shape, const std::function<Rgba(float x, float y)>& colour);
// As image_paint_shaded, only over the pixels x0 <= x < x1, y0 <= y < y1.
void image_paint_region(Image& image, int x0, int y0, int x1, int y1, const Sdf& shape,
                        const std::function<Rgba(float x, float y)>& colour);
// Nearest-neighbour copy of `source` into the rectangle, composited over what is there.
void image_draw_scaled(Image& target, const Image& source, int x, int y, int w, int h);
// Box-filtered reduction by an integer factor (used to antialias renders).
Image image_downsample(const Image& source, int factor);
// Writes an 8-bit RGBA PNG through LodePNG; true on success.
bool image_write_png(const Image& image, const std::string& path);

// Signed distances of basic shapes: circle, box (half sizes, optional corner radius), capsule
// around a segment.
float sdf_circle(float x, float y, float cx, float cy, float r);
float sdf_box(float x, float y, float cx, float cy, float hw, float hh, float round = 0.0f);
float sdf_segment(float x, float y, float ax, float ay, float bx, float by, float r);

// The built-in 5 x 7 bitmap font: upper-case letters, digits, a little punctuation and the
// lower-case letters of the game's name. Each glyph cell is 6 x 9 units (descenders below 7).
constexpr int FONT_GLYPH_ADVANCE = 6;
constexpr int FONT_GLYPH_HEIGHT = 9;
// True when the glyph has a pixel at (column 0..4, row 0..8).
bool font_glyph_pixel(char c, int column, int row);
// Width in units of the text (advance per glyph, without the trailing gap).
int font_text_width(const std::string& text);
// Draws text with its top-left corner at (x, y), each font unit `scale` pixels square.
void font_draw(Image& image, const std::string& text, int x, int y, int scale, Rgba colour);

// ---------------------------------------------------------------------------------------------
// Pictures (assets_png.cpp)

struct NamedImage {
    std::string path;  // relative to the run directory, e.g. "png/health.png"
    Image image;
};

// Every picture except the splash, which needs the voxel renderer (see render_splash), in the
// client's loading order.
std::vector<NamedImage> png_build_all();
// The flag atlas on its own (also part of png_build_all).
Image png_build_flags();

// ---------------------------------------------------------------------------------------------
// Application icon (assets_icon.cpp)

// The sizes of the icon in the hicolor theme, in pixels.
constexpr int ICON_SIZES[] = {16, 32, 48, 64, 128, 256};
// The icon drawn at size x size pixels, transparent outside its rounded tile.
Image icon_build(int size);

// ---------------------------------------------------------------------------------------------
// Voxel models (assets_kv6.cpp, assets_models.cpp)

constexpr uint32_t VOXEL_EMPTY = 0xFFFFFFFFu;
constexpr uint32_t VOXEL_TEAM = 0x000000u;  // pure black: drawn in the team's colour

// A model under construction. Coordinates: x to the model's left, y forward, z UP (the
// writer turns z into the file's downward axis). Colours are 0xRRGGBB, or VOXEL_EMPTY.
struct VoxelGrid {
    int xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0;  // zpivot counted from the bottom
    std::vector<uint32_t> cells;
};

// One voxel as stored in a file, after face and normal computation.
struct Kv6Voxel {
    int x, y, z;  // z counted from the bottom
    uint32_t colour;
    uint8_t faces;
    uint8_t normal;
};

// An empty grid of the given box and pivots.
VoxelGrid voxel_grid(int xsiz, int ysiz, int zsiz, float xpivot, float ypivot, float zpivot);
// True when the cell lies in the box.
bool voxel_inside(const VoxelGrid& grid, int x, int y, int z);
// The cell's colour; VOXEL_EMPTY for empty cells and cells outside the box.
uint32_t voxel_get(const VoxelGrid& grid, int x, int y, int z);
// Sets a cell; cells outside the box are ignored.
void voxel_set(VoxelGrid& grid, int x, int y, int z, uint32_t colour);
// Fills every cell whose centre lies inside the shape (signed distance <= 0).
void voxel_fill(VoxelGrid& grid, const std::function<float(float, float, float)>& shape, uint32_t colour);
// Like voxel_fill with the colour chosen per cell; a colour of VOXEL_EMPTY leaves the cell.
void voxel_fill_shaded(VoxelGrid& grid, const std::function<float(float, float, float)>& shape,
                       const std::function<uint32_t(int, int, int)>& colour);
// Fills the cells x0 <= x < x1, y0 <= y < y1, z0 <= z < z1 (clipped to the box).
void voxel_box(VoxelGrid& grid, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t colour);
// A slight per-cell brightness variation, stable for a given cell; never produces pure black.
uint32_t voxel_jitter(uint32_t colour, int x, int y, int z, int amount);

// Signed distances in three dimensions: box (centre and half sizes), capsule, ellipsoid (an
// approximation, exact on its surface).
float sdf3_box(float x, float y, float z, float cx, float cy, float cz, float hx, float hy, float hz);
float sdf3_capsule(float x, float y, float z, float ax, float ay, float az, float bx, float by, float bz,
                   float r);
float sdf3_ellipsoid(float x, float y, float z, float cx, float cy, float cz, float rx, float ry, float rz);

// The 256 unit directions a voxel's normal index refers to (file axes, z down).
void kv6_normal_table(float table[256][3]);
// The surface voxels of a grid with their visible faces and nearest normal index, in file
// order (columns x outer, y inner, each from the top down).
std::vector<Kv6Voxel> kv6_surface(const VoxelGrid& grid);
// The file image of a grid in the KV6 layout the client reads.
std::vector<uint8_t> kv6_encode(const VoxelGrid& grid);

struct NamedModel {
    std::string path;  // e.g. "kv6/playerhead.kv6"
    float scale;       // world size of one voxel, as the client draws it
    VoxelGrid grid;
};

// The models the client loads (DATA_KV6_FILES), in its loading order.
std::vector<NamedModel> models_build_all();
// The model with that path, or nullptr.
const NamedModel* models_find(const std::vector<NamedModel>& models, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Sounds (assets_wav.cpp)

struct NamedSound {
    std::string path;  // e.g. "wav/jump.wav"
    int channels;
    int rate;
    std::vector<int16_t> samples;  // interleaved
};

// The sounds the client loads (DATA_WAV_FILES), in its loading order.
std::vector<NamedSound> sounds_build_all();
// The RIFF WAVE file image (PCM, 16 bits) of a sound.
std::vector<uint8_t> wav_encode(const NamedSound& sound);

// ---------------------------------------------------------------------------------------------
// Software voxel renderer (assets_render.cpp): the splash picture and the debug previews.

// The map-loading picture: a voxel crag with the game's name, rendered.
Image render_splash();
// Writes a contact sheet of every picture and model and two views of the players assembled as
// the client places them into `directory`; true on success.
bool render_previews(const std::vector<NamedModel>& models, const std::vector<NamedImage>& images,
                     const std::string& directory);
