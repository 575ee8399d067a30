#pragma once
// Every 2D image the client draws: PNG files turned into OpenGL textures, the textures built
// from computed pixels (palette, fog gradient, map overview) and the rectangle drawing calls of
// the HUD and the menus. Main thread only, apart from the pure helpers marked as such.
#include <cstddef>
#include <cstdint>

#include "flag.h"  // the flag table and the atlas grid

struct Texture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t texture_id = 0;  // 0 while nothing was uploaded
    // RGBA, bytes in memory r, g, b, a; row 0 is the top row; owned, and freed once uploaded
    // (the driver keeps the image).
    uint32_t* pixels = nullptr;
};

enum : int {
    TEXTURE_FILTER_NEAREST = 0,
    TEXTURE_FILTER_LINEAR = 1,
};

// What the driver accepts, read from GL the first time a texture is resized unless already set
// (max_size > 0). Tests set it to stand for another driver.
struct TextureCaps {
    int max_size = 0;
    int npot = 0;  // "ARB_texture_non_power_of_two" offered
};
extern TextureCaps texture_caps;

extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_gun_semi, texture_gun_smg, texture_gun_shotgun;
extern Texture texture_white, texture_target, texture_indicator;
extern Texture texture_player, texture_medical, texture_intel, texture_command, texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
extern Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
extern Texture texture_ui_flags, texture_ui_alert;
extern Texture texture_color_palette, texture_minimap, texture_gradient, texture_dummy;

// Indexed by weapon: 0 semi-automatic rifle, 1 submachine gun, 2 shotgun.
extern Texture* const texture_ammo[3];
extern Texture* const texture_gun[3];

// Loads and builds every texture, PNG files first. Needs the GL context; a missing file is fatal,
// an undecodable one is logged and left empty.
void texture_init();
// Loads a PNG file into `texture`. 1 on success; 0 when the codec rejects it (logged as
// "Could not load texture (%u): %s", the texture stays empty). A file that cannot be read ends
// the program.
int texture_create(Texture* texture, const char* path);
// Uploads `pixels` (RGBA, may be null for an empty texture), taking ownership. A fresh GL name
// is made when new_name is set, else the texture's own name is reused. Never scaled below its
// larger side.
void texture_create_buffer(Texture* texture, int width, int height, uint32_t* pixels, int new_name);
// Adapts the pixels to what the driver accepts (powers of two without the non-power-of-two
// extension, at most the driver's size limit or min_limit when larger). Does nothing without pixels.
void texture_resize_pow2(Texture* texture, int min_limit);
// TEXTURE_FILTER_NEAREST or TEXTURE_FILTER_LINEAR; any other value changes nothing.
void texture_filter(Texture* texture, int filter);
// Frees the pixels and the GL name; the record is empty afterwards.
void texture_delete(Texture* texture);
// Frees the pictures only the menus draw (their background, the country flags: 2 MiB in the
// driver), for while a game is on show; the next texture_draw* of one loads it from its file
// again. A texture_init loads them too.
void texture_release_menus();

// Rectangles with the top-left corner at (x, y), extending w right and h down (y grows upwards).
void texture_draw(Texture* texture, float x, float y, float w, float h);
// Shows the part (u, v) .. (u + us, v + vs) of the texture; (u, v) at the top-left corner.
void texture_draw_sub(Texture* texture, float x, float y, float w, float h, float u, float v, float us,
                      float vs);
// The rectangle with texture coordinates 0..1 and no state changes.
void texture_draw_empty(float x, float y, float w, float h);
// A w x h rectangle centred on (x, y), turned counter-clockwise by `angle` radians.
void texture_draw_rotated(Texture* texture, float x, float y, float w, float h, float angle);
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);

// Palette colour at shade x (0..7) and hue row y (0..7) as red + 256 green + 65536 blue;
// 0 outside the palette. Pure.
int texture_block_color(int x, int y);
// Index of the country code in the flag table, or -1 (case-sensitive). Pure.
int texture_flag_index(const char* code);
// Top-left atlas coordinates of a flag cell; a negative index gives the unknown-country cell. Pure.
void texture_flag_offset(int index, float* u, float* v);

// Pure helpers behind the textures above (any thread).
// The size texture_resize_pow2 resamples to for the given driver limit and extension flag.
void texture_target_size(int width, int height, int limit, int npot, int* out_width, int* out_height);
// Bilinear resample of a width x height image into `out` (new_width x new_height pixels).
void texture_resample(const uint32_t* pixels, int width, int height, uint32_t* out, int new_width,
                      int new_height);
// 64 x 64 palette image: one 8 x 8 cell per colour, its top-left 6 x 6 opaque.
void texture_palette_pixels(uint32_t out[64 * 64]);
// 512 x 512 radial fog gradient, black in the centre, white from radius 256 outwards.
void texture_gradient_pixels(uint32_t out[512 * 512]);
