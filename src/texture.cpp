/*
 * Turns PNG files and generated pixel arrays into OpenGL textures and draws them as quads of two
 * triangles. Pixels pass through a resize step that fits them to the driver's limits, or through
 * the grey path that keeps their size, then go to GL, after which the client copy is freed.
 * texture_init fills the global textures and needs a current GL context. Menu pictures can be
 * released during a game; the textured draw functions load them again through a table of released
 * flags. The remaining functions compute palette colours, a radial gradient and flag positions in
 * an atlas.
 */
#include "texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <GL/glew.h>
#include <lodepng.h>

#include "data_files.h"
#include "file.h"
#include "log.h"

// The codec's own texts end at this code; later codes are reported as unknown.
static constexpr unsigned TEXTURE_LAST_KNOWN_ERROR = 108;

// Filled on the first resize by texture_caps_query; a max_size above 0 marks it as known.
TextureCaps texture_caps;

Texture texture_splash, texture_health, texture_block, texture_grenade;
Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
Texture texture_gun_semi, texture_gun_smg, texture_gun_shotgun;
Texture texture_white, texture_target, texture_indicator;
Texture texture_player, texture_medical, texture_intel, texture_command, texture_tracer;
Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
Texture texture_ui_flags, texture_ui_alert;
Texture texture_color_palette, texture_minimap, texture_gradient, texture_dummy;

// Both tables keep the order semi, smg, shotgun, so one index picks the ammo and the gun picture
// that belong together.
Texture* const texture_ammo[3] = {&texture_ammo_semi, &texture_ammo_smg, &texture_ammo_shotgun};
Texture* const texture_gun[3] = {&texture_gun_semi, &texture_gun_smg, &texture_gun_shotgun};

// One row of the loading table. A row's index is also its index in texture_released, so the two
// arrays must stay the same length.
struct TextureFile {
    Texture* texture;
    const char* path;
    int filter;
    bool menus_only = false;  // drawn by the menus alone: freed while a game is on show
};

// Loaded by texture_init in this order.
static const TextureFile TEXTURE_FILES[] = {
    {&texture_splash, DATA_PNG_FILES[DATA_PNG_SPLASH].path, TEXTURE_FILTER_NEAREST},
    {&texture_health, DATA_PNG_FILES[DATA_PNG_HEALTH].path, TEXTURE_FILTER_NEAREST},
    {&texture_block, DATA_PNG_FILES[DATA_PNG_BLOCK].path, TEXTURE_FILTER_NEAREST},
    {&texture_grenade, DATA_PNG_FILES[DATA_PNG_GRENADE].path, TEXTURE_FILTER_NEAREST},
    {&texture_ammo_semi, DATA_PNG_FILES[DATA_PNG_SEMIAMMO].path, TEXTURE_FILTER_NEAREST},
    {&texture_ammo_smg, DATA_PNG_FILES[DATA_PNG_SMGAMMO].path, TEXTURE_FILTER_NEAREST},
    {&texture_ammo_shotgun, DATA_PNG_FILES[DATA_PNG_SHOTGUNAMMO].path, TEXTURE_FILTER_NEAREST},
    {&texture_gun_semi, DATA_PNG_FILES[DATA_PNG_SEMI].path, TEXTURE_FILTER_NEAREST},
    {&texture_gun_smg, DATA_PNG_FILES[DATA_PNG_SMG].path, TEXTURE_FILTER_NEAREST},
    {&texture_gun_shotgun, DATA_PNG_FILES[DATA_PNG_SHOTGUN].path, TEXTURE_FILTER_NEAREST},
    {&texture_white, DATA_PNG_FILES[DATA_PNG_WHITE].path, TEXTURE_FILTER_NEAREST},
    {&texture_target, DATA_PNG_FILES[DATA_PNG_TARGET].path, TEXTURE_FILTER_NEAREST},
    {&texture_indicator, DATA_PNG_FILES[DATA_PNG_INDICATOR].path, TEXTURE_FILTER_NEAREST},
    {&texture_player, DATA_PNG_FILES[DATA_PNG_PLAYER].path, TEXTURE_FILTER_NEAREST},
    {&texture_medical, DATA_PNG_FILES[DATA_PNG_MEDICAL].path, TEXTURE_FILTER_NEAREST},
    {&texture_intel, DATA_PNG_FILES[DATA_PNG_INTEL].path, TEXTURE_FILTER_NEAREST},
    {&texture_command, DATA_PNG_FILES[DATA_PNG_COMMAND].path, TEXTURE_FILTER_NEAREST},
    {&texture_tracer, DATA_PNG_FILES[DATA_PNG_TRACER].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_wait, DATA_PNG_FILES[DATA_PNG_UI_WAIT].path, TEXTURE_FILTER_LINEAR},
    {&texture_ui_join, DATA_PNG_FILES[DATA_PNG_UI_JOIN].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_reload, DATA_PNG_FILES[DATA_PNG_UI_RELOAD].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_bg, DATA_PNG_FILES[DATA_PNG_UI_BG].path, TEXTURE_FILTER_NEAREST, true},
    {&texture_ui_input, DATA_PNG_FILES[DATA_PNG_UI_INPUT].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_box_empty, DATA_PNG_FILES[DATA_PNG_UI_BOX_EMPTY].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_box_check, DATA_PNG_FILES[DATA_PNG_UI_BOX_CHECK].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_collapsed, DATA_PNG_FILES[DATA_PNG_UI_COLLAPSED].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_expanded, DATA_PNG_FILES[DATA_PNG_UI_EXPANDED].path, TEXTURE_FILTER_NEAREST},
    {&texture_ui_flags, DATA_PNG_FILES[DATA_PNG_UI_FLAGS].path, TEXTURE_FILTER_LINEAR, true},
    {&texture_ui_alert, DATA_PNG_FILES[DATA_PNG_UI_ALERT].path, TEXTURE_FILTER_LINEAR},
};
// Raising DATA_PNG_COUNT without adding a row to the table stops the build here.
static_assert(std::size(TEXTURE_FILES) == DATA_PNG_COUNT, "every picture is loaded");

// Set for the pictures texture_release_menus freed; the next draw of one loads it again.
static bool texture_released[std::size(TEXTURE_FILES)];

// texture_upload leaves every texture on NEAREST, so only another filter needs a second call. The
// name is checked because a failed load leaves texture_id at 0, and binding 0 would change GL's
// default texture instead.
static void texture_load_file(const TextureFile& file) {
    texture_create(file.texture, file.path);
    if (file.filter != TEXTURE_FILTER_NEAREST && file.texture->texture_id)
        texture_filter(file.texture, file.filter);
}

// Code that binds texture_id itself gets name 0 after this call; only draws that pass through
// textured_begin bring the picture back.
void texture_release_menus() {
    for (size_t i = 0; i < std::size(TEXTURE_FILES); i++) {
        // A picture without a name is passed over, so one that never loaded is not marked for
        // reloading.
        if (TEXTURE_FILES[i].menus_only && TEXTURE_FILES[i].texture->texture_id) {
            texture_delete(TEXTURE_FILES[i].texture);
            texture_released[i] = true;
        }
    }
}

// Only what texture_release_menus freed comes back: a picture that failed to load stays empty
// instead of being read again on every draw.
static void texture_reload_released(const Texture* texture) {
    if (texture->texture_id)
        return;
    for (size_t i = 0; i < std::size(TEXTURE_FILES); i++) {
        // The match is by address, so a copy of a Texture struct is not found. The reload writes
        // through the table's own pointer, as the parameter is const.
        if (TEXTURE_FILES[i].texture == texture && texture_released[i]) {
            // Cleared before loading, so a reload that fails is tried once and not repeated at the
            // next draw.
            texture_released[i] = false;
            texture_load_file(TEXTURE_FILES[i]);
        }
    }
}

// Base value per channel of each hue row of the block palette.
static const uint8_t PALETTE_BASE[8][3] = {
    {15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0}, {0, 31, 0}, {0, 31, 31}, {0, 0, 31}, {31, 0, 31},
};

static constexpr float FLAG_UNKNOWN_V = FLAG_UNKNOWN_ROW * FLAG_CELL_V;

// Red goes in the lowest byte, which is first in memory on a little-endian machine, the order
// GL_RGBA with GL_UNSIGNED_BYTE reads.
static uint32_t pack_rgba(int r, int g, int b, int a) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// The answer is kept for the whole run, so the first call must come when the GL context is
// current.
static void texture_caps_query() {
    if (texture_caps.max_size > 0)
        return;
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    texture_caps.max_size = size > 0 ? size : 64;  // 64 is the least any GL must accept
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // A null extension string counts as no support, which leads to power-of-two sizes, accepted by
    // every driver up to its limit.
    texture_caps.npot = extensions && strstr(extensions, "ARB_texture_non_power_of_two") ? 1 : 0;
}

static const char* texture_error_text(unsigned code) {
    return code > TEXTURE_LAST_KNOWN_ERROR ? "unknown error code" : lodepng_error_text(code);
}

// Acts on the texture bound at the moment. GL's default minifying filter expects mipmaps, and only
// level 0 is uploaded here, so without this call the texture would be incomplete and would not be
// sampled.
static void texture_set_params(int filter) {
    GLint mode = filter == TEXTURE_FILTER_LINEAR ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
}

// Uploads level 0 of the bound texture with NEAREST filters and REPEAT wrapping, then unbinds.
// The pixels go: the driver holds its own copy, and nothing reads ours afterwards.
static void texture_upload(Texture* texture) {
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // With null pixels GL reserves the storage and leaves its contents undefined; the free below
    // then does nothing.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture->width, texture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 texture->pixels);
    free(texture->pixels);
    texture->pixels = nullptr;
    texture_set_params(TEXTURE_FILTER_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// With npot each side is only capped at limit. Otherwise each side grows to the next power of two
// and is capped afterwards: 100 x 60 with limit 2048 gives 128 x 64, and with limit 64 gives 64 x
// 64. The result is a power of two only if limit is one.
void texture_target_size(int width, int height, int limit, int npot, int* out_width, int* out_height) {
    if (npot) {
        *out_width = std::min(limit, width);
        *out_height = std::min(limit, height);
        return;
    }
    int sides[2] = {width, height};
    for (int& side : sides) {
        int p = 1;
        // Stops at equality, so a side of 64 stays 64 while 65 becomes 128.
        while (p < side)
            p <<= 1;
        side = std::min(p, limit);
    }
    *out_width = sides[0];
    *out_height = sides[1];
}

// Bilinear resampling: each output pixel maps back to a fractional source position and blends the
// four pixels around it. Going from width 2 to 4, output column 3 maps to 1.5, so source column 1
// gets a horizontal weight of 0.5. When shrinking, source pixels between the sampled positions are
// skipped, not averaged. Both source sides must be at least 1, and out must hold new_width *
// new_height pixels.
void texture_resample(const uint32_t* pixels, int width, int height, uint32_t* out, int new_width,
                      int new_height) {
    const size_t total = static_cast<size_t>(width) * height;
    // The lower neighbours of the last row lie past the end of the array; they read the last pixel
    // instead.
    auto at = [&](size_t index) { return pixels[index < total ? index : total - 1]; };
    for (int i = 0; i < new_height; i++) {
        // The cast comes before the division; in integers i / new_height would be 0 for every row.
        float fy = static_cast<float>(i) / new_height * height;
        int iy = static_cast<int>(fy);
        float ty = fy - iy;
        for (int j = 0; j < new_width; j++) {
            float fx = static_cast<float>(j) / new_width * width;
            int ix = static_cast<int>(fx);
            float tx = fx - ix;
            size_t k = static_cast<size_t>(ix) + static_cast<size_t>(iy) * width;
            const uint32_t p[4] = {at(k), at(k + 1), at(k + width), at(k + width + 1)};
            // The weights add up to 1, so a blended channel stays within 0..255 and cannot spill
            // into the next one when shifted back. Fractions are cut off: 100 and 201 at half
            // weight each give 150.
            const float w[4] = {(1 - ty) * (1 - tx), (1 - ty) * tx, ty * (1 - tx), ty * tx};
            uint32_t result = 0;
            for (int channel = 0; channel < 4; channel++) {
                float sum = 0;
                for (int n = 0; n < 4; n++)
                    sum += ((p[n] >> (channel * 8)) & 0xFF) * w[n];
                result |= static_cast<uint32_t>(static_cast<int>(sum)) << (channel * 8);
            }
            out[static_cast<size_t>(i) * new_width + j] = result;
        }
    }
}

void texture_resize_pow2(Texture* texture, int min_limit) {
    if (!texture->pixels)
        return;
    texture_caps_query();
    // min_limit can raise the driver's limit but not lower it. texture_create passes 0, so large
    // pictures shrink to the driver's maximum; texture_create_buffer passes the longer side, so
    // its image is never made smaller.
    int limit = std::max(texture_caps.max_size, min_limit);
    int new_width, new_height;
    texture_target_size(texture->width, texture->height, limit, texture_caps.npot, &new_width, &new_height);
    if (new_width == texture->width && new_height == texture->height)
        return;
    LOG_INFO("texture original: %i:%i now: %i:%i limit: %i", texture->width, texture->height, new_width,
             new_height, limit);
    uint32_t* resized = static_cast<uint32_t*>(malloc(static_cast<size_t>(new_width) * new_height * 4));
    CHECK_ALLOCATION(resized);
    texture_resample(texture->pixels, texture->width, texture->height, resized, new_width, new_height);
    free(texture->pixels);
    // The texture owns the new array from here on, and width and height must change with it
    // because texture_upload describes the array by them.
    texture->pixels = resized;
    texture->width = new_width;
    texture->height = new_height;
}

// Returns 1 on success and 0 when decoding fails, in which case the texture has size 0 and name 0.
// The new name overwrites texture_id, so a texture that already has one should go through
// texture_delete first, as texture_release_menus does.
int texture_create(Texture* texture, const char* path) {
    size_t size = 0;
    uint8_t* data = file_load(path, &size);
    unsigned char* image = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = lodepng_decode32(&image, &width, &height, data, size);
    free(data);
    if (error) {
        // image starts as null, so this is harmless when the decoder allocated nothing.
        free(image);
        LOG_WARN("Could not load texture (%u): %s", error, texture_error_text(error));
        texture->width = texture->height = 0;
        texture->texture_id = 0;
        return 0;
    }
    // The decoder's array becomes the texture's own; the old pointer must be null or come from
    // malloc.
    free(texture->pixels);
    texture->pixels = reinterpret_cast<uint32_t*>(image);
    texture->width = static_cast<int32_t>(width);
    texture->height = static_cast<int32_t>(height);
    texture_resize_pow2(texture, 0);
    glGenTextures(1, &texture->texture_id);
    texture_upload(texture);
    return 1;
}

// Takes over pixels, which must come from malloc or be null, and frees them during the upload, so
// the caller must not touch them afterwards. With new_name 0 the image replaces the one under the
// existing texture_id, which must already have been generated.
void texture_create_buffer(Texture* texture, int width, int height, uint32_t* pixels, int new_name) {
    if (new_name)
        glGenTextures(1, &texture->texture_id);
    // A caller may pass the texture's own array; freeing it here would leave the upload reading
    // released memory.
    if (texture->pixels != pixels)
        free(texture->pixels);
    texture->width = width;
    texture->height = height;
    texture->pixels = pixels;
    texture_resize_pow2(texture, std::max(width, height));
    texture_upload(texture);
}

// For opaque grey pixels (r = g = b, a = 255), which it takes over: one luminance byte a texel
// where RGBA takes four. GL reads a luminance texel as (L, L, L, 1), so every texture
// environment draws it as it draws the RGBA pixels. The size is kept as given (the fog's 512 x
// 512 is a power of two no driver refuses).
static void texture_create_grey(Texture* texture, int width, int height, uint32_t* pixels) {
    const size_t count = static_cast<size_t>(width) * height;
    auto* grey = reinterpret_cast<uint8_t*>(pixels);
    for (size_t i = 0; i < count; i++)  // in place: byte i is written after pixel i is read
        grey[i] = static_cast<uint8_t>(pixels[i] & 0xFF);
    if (texture->pixels != pixels)
        free(texture->pixels);
    glGenTextures(1, &texture->texture_id);
    texture->width = width;
    texture->height = height;
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    // Rows are now width bytes long with no padding; with an alignment of 4, GL would misread any
    // width that is not a multiple of 4. The value 4 is put back afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, grey);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    free(pixels);
    texture->pixels = nullptr;
    texture_set_params(TEXTURE_FILTER_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Any other filter value is ignored. Afterwards no texture is bound, so a caller that had one
// bound must bind it again.
void texture_filter(Texture* texture, int filter) {
    if (filter != TEXTURE_FILTER_NEAREST && filter != TEXTURE_FILTER_LINEAR)
        return;
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    texture_set_params(filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Clearing the pointer and the name makes a second call harmless and leaves the struct ready for
// texture_create.
void texture_delete(Texture* texture) {
    free(texture->pixels);
    texture->pixels = nullptr;
    if (texture->texture_id)
        glDeleteTextures(1, &texture->texture_id);
    texture->texture_id = 0;
    texture->width = texture->height = 0;
}

// Colour of palette column x in hue row y, with red in the low byte and no alpha. A channel with a
// base rises evenly: base 15 runs from 15 at x 0 to 239 at x 7, while base 31 reaches 287 at x 4
// and is cut to 255. A channel without a base stays 0 up to x 3, then goes from 31 at x 4 to 223
// at x 7, which lightens the hue towards white. Positions outside the 8 x 8 grid give 0, a value
// no cell inside it has.
int texture_block_color(int x, int y) {
    if (x < 0 || x > 7 || y < 0 || y > 7)
        return 0;
    int out[3];
    for (int c = 0; c < 3; c++) {
        int base = PALETTE_BASE[y][c];
        int value = base > 0 ? base + 2 * x * (base + 1) : (x >= 4 ? 64 * x - 225 : 0);
        out[c] = std::min(value, 255);
    }
    return out[0] | out[1] << 8 | out[2] << 16;
}

void texture_palette_pixels(uint32_t out[64 * 64]) {
    for (int row = 0; row < 64; row++) {
        for (int col = 0; col < 64; col++) {
            // Each colour has a cell of 8 x 8 texels but fills only the first 6 x 6; the rest is
            // transparent and forms the gaps. Column 13 still belongs to cell 1, columns 14 and 15
            // are blank.
            bool inside = row % 8 < 6 && col % 8 < 6;
            uint32_t rgb = static_cast<uint32_t>(texture_block_color(col / 8, row / 8));
            out[row * 64 + col] = inside ? rgb | 0xFF000000u : 0;
        }
    }
}

void texture_gradient_pixels(uint32_t out[512 * 512]) {
    for (int i = -256; i < 256; i++) {
        for (int j = -256; j < 256; j++) {
            // Distance from the centre, scaled so that 256 texels make 255: the centre is black,
            // 128 texels away gives 127, and everything from 256 on, corners included, is clamped
            // to white.
            float d = sqrtf(static_cast<float>(i * i + j * j)) / 512.0f * 2.0f * 255.0f;
            int grey = d < 255.0f ? static_cast<int>(d) : 255;
            out[(i + 256) * 512 + (j + 256)] = pack_rgba(grey, grey, grey, 255);
        }
    }
}

// Binary search, so FLAG_CODES must stay sorted in strcmp order; an entry out of place could make
// others impossible to find. The -1 for an unknown code can go straight to texture_flag_offset,
// which maps it to the unknown flag.
int texture_flag_index(const char* code) {
    int low = 0, high = FLAG_COUNT - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int order = strcmp(code, FLAG_CODES[mid]);
        if (order == 0)
            return mid;
        if (order < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

// Cells are numbered row by row from the top-left: the remainder by FLAG_COLUMNS is the column and
// the quotient the row.
void texture_flag_offset(int index, float* u, float* v) {
    // Indices past the table would land on blank cells of the atlas: show the unknown flag.
    if (index < 0 || index >= FLAG_COUNT) {
        *u = 0;
        *v = FLAG_UNKNOWN_V;
        return;
    }
    *u = static_cast<float>(index % FLAG_COLUMNS) * FLAG_CELL_U;
    *v = static_cast<float>(index / FLAG_COLUMNS) * FLAG_CELL_V;
}

// Six vertices: top-left, bottom-left, bottom-right, top-left, bottom-right, top-right.
static void draw_quad(const float corners[8], float u, float v, float us, float vs) {
    const int order[6] = {0, 1, 2, 0, 2, 3};  // corners: top-left, bottom-left, bottom-right, top-right
    // v belongs to the upper corners and v + vs to the lower ones, so the first row of the
    // uploaded image appears at the top.
    const float uvs[8] = {u, v, u, v + vs, u + us, v + vs, u + us, v};
    float positions[12], coords[12];
    for (int n = 0; n < 6; n++) {
        positions[n * 2] = corners[order[n] * 2];
        positions[n * 2 + 1] = corners[order[n] * 2 + 1];
        coords[n * 2] = uvs[order[n] * 2];
        coords[n * 2 + 1] = uvs[order[n] * 2 + 1];
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL reads these local arrays during glDrawArrays, so they need not outlive the call. No
    // GL_ARRAY_BUFFER may be bound here, or the pointers would be taken as offsets into it.
    glVertexPointer(2, GL_FLOAT, 0, positions);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// (x, y) is the top-left corner and y grows upwards: x 10, y 100, w 20, h 30 covers y from 70 to
// 100. The corner order must match the one draw_quad expects.
static void rect_corners(float x, float y, float w, float h, float out[8]) {
    const float c[8] = {x, y, x, y - h, x + w, y - h, x + w, y};
    memcpy(out, c, sizeof c);
}

// Here (x, y) is the centre, unlike in rect_corners. The corners are rotated about it by angle in
// radians, counter-clockwise with y upwards: for w 4 and h 2, a quarter turn moves the top-left
// offset (-2, 1) to (-1, -2).
static void rotated_corners(float x, float y, float w, float h, float angle, float out[8]) {
    const float local[8] = {-w / 2, h / 2, -w / 2, -h / 2, w / 2, -h / 2, w / 2, h / 2};
    float c = cosf(angle), s = sinf(angle);
    for (int n = 0; n < 4; n++) {
        out[n * 2] = x + local[n * 2] * c - local[n * 2 + 1] * s;
        out[n * 2 + 1] = y + local[n * 2] * s + local[n * 2 + 1] * c;
    }
}

static void textured_begin(const Texture* texture) {
    // Must come before the bind: a reload gives the texture a new name and ends with nothing
    // bound.
    texture_reload_released(texture);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
}

// Switches blending and texturing off whatever their state was before, so a caller that relies on
// either must enable it again after a draw.
static void textured_end() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(Texture* texture, float x, float y, float w, float h) {
    texture_draw_sub(texture, x, y, w, h, 0, 0, 1, 1);
}

// u and v are the texture coordinates of the top-left corner, us and vs the spans from there: u
// 0.5 with us 0.25 shows 0.5 to 0.75. Coordinates beyond 1 repeat the image, as the textures wrap
// with GL_REPEAT.
void texture_draw_sub(Texture* texture, float x, float y, float w, float h, float u, float v, float us,
                      float vs) {
    float corners[8];
    rect_corners(x, y, w, h, corners);
    textured_begin(texture);
    draw_quad(corners, u, v, us, vs);
    textured_end();
}

// Sets no texture or blend state, so the quad is drawn with whatever the caller has enabled and
// bound.
void texture_draw_empty(float x, float y, float w, float h) {
    float corners[8];
    rect_corners(x, y, w, h, corners);
    draw_quad(corners, 0, 0, 1, 1);
}

void texture_draw_rotated(Texture* texture, float x, float y, float w, float h, float angle) {
    float corners[8];
    rotated_corners(x, y, w, h, angle, corners);
    textured_begin(texture);
    draw_quad(corners, 0, 0, 1, 1);
    textured_end();
}

void texture_draw_empty_rotated(float x, float y, float w, float h, float angle) {
    float corners[8];
    rotated_corners(x, y, w, h, angle, corners);
    draw_quad(corners, 0, 0, 1, 1);
}

void texture_init() {
    for (size_t i = 0; i < std::size(TEXTURE_FILES); i++) {
        // Cleared first, so a flag left from an earlier release cannot trigger a second load of a
        // picture loaded here.
        texture_released[i] = false;
        texture_load_file(TEXTURE_FILES[i]);
    }

    uint32_t* palette = static_cast<uint32_t*>(malloc(64 * 64 * 4));
    CHECK_ALLOCATION(palette);
    texture_palette_pixels(palette);
    texture_create_buffer(&texture_color_palette, 64, 64, palette, 1);

    // Only the storage is created; its contents are undefined until something writes to the
    // texture.
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);

    uint32_t* gradient = static_cast<uint32_t*>(malloc(512 * 512 * 4));
    CHECK_ALLOCATION(gradient);
    texture_gradient_pixels(gradient);
    texture_create_grey(&texture_gradient, 512, 512, gradient);
    // Must follow the creation, which sets the filter to NEAREST.
    texture_filter(&texture_gradient, TEXTURE_FILTER_LINEAR);

    // calloc makes the single texel zero in all four channels, that is, fully transparent black.
    uint32_t* dummy = static_cast<uint32_t*>(calloc(1, 4));
    CHECK_ALLOCATION(dummy);
    texture_create_buffer(&texture_dummy, 1, 1, dummy, 1);
}
