/*
 * Draws text through fixed-function OpenGL from glyph atlases baked on first use. font_find is the
 * centre: measuring and drawing both ask it for the atlas of a size and the current font_type.
 * font_render turns characters into quads in shared scratch arrays, which font_draw_batch submits
 * whenever they fill up and at the end of the text. font_init must run first, and baking, drawing
 * and font_reset need a current GL context. Between font_batch_begin and font_batch_end,
 * successive texts share one set-up of the drawing state.
 */
#include "font.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Private copy of the rasteriser; static so it cannot clash with another copy in the process.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include "file.h"
#include "log.h"

int font_type = FONT_FIXEDSYS;
List font_list;

// Scratch space reused by every draw. A glyph takes 6 vertices of 2 shorts, 24 bytes, in each of
// the first two arrays, so FONT_SCRATCH_BYTES must cover FONT_BATCH_GLYPHS times 24.
static int16_t* font_vertices = nullptr;
static int16_t* font_coords = nullptr;
static float* font_colours = nullptr;  // the current colour at every vertex of a batch
static int font_batching = 0;                  // inside font_batch_begin / end
static const Font* font_batch_font = nullptr;  // whose drawing state is set in the batch

// Indexed by font_type. The factor scales the requested size before baking, so size 16 in the
// second font is baked at 24.
struct FontTypeInfo {
    const char* file;
    float factor;
};
static const FontTypeInfo FONT_TYPES[] = {
    {"fonts/Fixedsys.ttf", 1.0f},
    {"fonts/Terminal.ttf", 1.5f},
};
constexpr int FONT_TYPE_COUNT = sizeof(FONT_TYPES) / sizeof(FONT_TYPES[0]);
constexpr int FONT_ATLAS_START = 64;
// Texture coordinates from 0 to 1 are stored as shorts: 0.5 becomes 4096, and the texture matrix
// divides it back. The largest, 8192, fits in an int16_t.
constexpr float FONT_COORD_SCALE = 8192.0f;

void font_init() {
    font_vertices = static_cast<int16_t*>(malloc(FONT_SCRATCH_BYTES));
    CHECK_ALLOCATION(font_vertices);
    font_coords = static_cast<int16_t*>(malloc(FONT_SCRATCH_BYTES));
    CHECK_ALLOCATION(font_coords);
    font_colours = static_cast<float*>(malloc(FONT_BATCH_GLYPHS * 6 * 4 * sizeof(float)));
    CHECK_ALLOCATION(font_colours);
    list_init(&font_list, sizeof(Font));
}

// Takes effect at the next font_find; atlases of the other type stay cached. An index outside
// FONT_TYPES is accepted here, but then text measures 0 and nothing is drawn.
void font_select(int type) {
    font_type = type;
}

// Bakes into a growing atlas until everything fits or the driver's limit is reached; a file
// the rasteriser cannot read gives an empty atlas instead of growing to the limit for nothing.
static uint8_t* font_bake(const char* path, const uint8_t* data, float size, stbtt_bakedchar* chardata,
                          int* width, int* height) {
    int max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Keeps the limit from falling below the starting size, even if the query left it at 0.
    max_size = std::max(max_size, FONT_ATLAS_START);
    stbtt_fontinfo info;
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    bool valid = offset >= 0 && stbtt_InitFont(&info, data, offset) != 0;
    if (!valid)
        LOG_ERROR("font '%s' is not a TrueType font", path);
    int w = FONT_ATLAS_START, h = FONT_ATLAS_START;
    uint8_t* bitmap = nullptr;
    while (true) {
        // The first pass reallocates null, which acts as malloc. Old pixels need not survive,
        // since each pass bakes the atlas afresh.
        uint8_t* grown = static_cast<uint8_t*>(realloc(bitmap, static_cast<size_t>(w) * h));
        CHECK_ALLOCATION(grown);
        bitmap = grown;
        if (!valid) {
            memset(bitmap, 0, static_cast<size_t>(w) * h);
            break;
        }
        // A positive result means that all the glyphs fitted. At the driver's limit the atlas is
        // accepted even if some did not.
        int result = stbtt_BakeFontBitmap(data, offset, size, bitmap, w, h, FONT_FIRST_GLYPH,
                                          FONT_GLYPH_COUNT, chardata);
        if (result > 0 || (w == max_size && h == max_size))
            break;
        // Grows one side at a time, height first: 64x64, 64x128, 128x128, 128x256.
        if (w < h)
            w = std::min(w * 2, max_size);
        else
            h = std::min(h * 2, max_size);
    }
    *width = w;
    *height = h;
    return bitmap;
}

Font* font_find(float size) {
    if (font_type < 0 || font_type >= FONT_TYPE_COUNT)
        return nullptr;
    // The scaled size is the cache key and is compared exactly. Equal requests give equal products
    // and hit the cache, while a slightly different size bakes and keeps another atlas.
    size *= FONT_TYPES[font_type].factor;
    for (int i = 0; i < list_count(&font_list); i++) {
        Font* font = list_get<Font>(&font_list, i);
        if (font->size == size && font->type == font_type)
            return font;
    }

    // Zeroed because an unreadable font never fills it: its glyphs then have no extent and no
    // advance.
    auto* chardata = static_cast<stbtt_bakedchar*>(calloc(FONT_GLYPH_COUNT, sizeof(stbtt_bakedchar)));
    CHECK_ALLOCATION(chardata);
    const char* path = FONT_TYPES[font_type].file;
    uint8_t* data = file_load(path);
    int width = 0, height = 0;
    uint8_t* bitmap = font_bake(path, data, size, chardata, &width, &height);
    LOG_INFO("font texsize: %i:%ipx [size %f] type: %i", width, height, size, font_type);

    Font font;
    font.chardata = chardata;
    font.type = font_type;
    font.width = width;
    font.height = height;
    font.size = size;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The bitmap has one byte per pixel and no padding between rows, while GL's default expects
    // rows aligned to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    // There is a single level, and the default minifying filter needs mipmaps, without which the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    font.texture_id = texture;
    // GL has its own copy of the pixels and the baking is over, so both buffers can go. chardata
    // lives on in the Font until font_reset.
    free(bitmap);
    free(data);
    return static_cast<Font*>(list_add(&font_list, &font));
}

float font_length(float size, const char* text) {
    Font* font = font_find(size);
    if (!font)
        return 0.0f;
    auto* chardata = static_cast<stbtt_bakedchar*>(font->chardata);
    float x = 0.0f, y = 0.0f, widest = 0.0f;
    for (const char* p = text; *p; p++) {
        // Bytes from 0x80 up turn negative here and fail the `c > 30` test, so they are skipped,
        // as in font_render; the two must agree for widths to match.
        signed char c = static_cast<signed char>(*p);
        if (c == '\n') {
            widest = std::max(widest, x);
            x = 0.0f;
        } else if (c > 30) {
            stbtt_aligned_quad q;
            // Called for its side effect: it moves x on by the glyph's advance, and the quad
            // itself is not used.
            stbtt_GetBakedQuad(chardata, font->width, font->height, c - FONT_FIRST_GLYPH, &x, &y, &q, 1);
        }
    }
    // The margin uses the unscaled size and is added even to empty text: at size 16 it is 2.
    return std::max(widest, x) + size / 8.0f;
}

// The colour goes in an array, the same at every vertex, not as GL's current colour: llvmpipe
// holds memory for each draw whose current colour differs from the draw before until the frame
// is shown, and texts change colour from one to the next (the HUD's, the name labels): about
// 2 MiB of the peak with 32 players in view.
static void font_draw_batch(int glyphs) {
    // Reached with 0 for text without drawable characters, or when the last glyph has just filled
    // and flushed a batch.
    if (glyphs == 0)
        return;
    float colour[4];
    // The text takes whatever colour the caller last set with glColor. Reading it back also lets
    // it be restored below for the next batch of the same text.
    glGetFloatv(GL_CURRENT_COLOR, colour);
    for (int v = 0; v < glyphs * 6; v++)
        memcpy(font_colours + v * 4, colour, sizeof colour);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, font_colours);
    glVertexPointer(2, GL_SHORT, 0, font_vertices);
    glTexCoordPointer(2, GL_SHORT, 0, font_coords);
    glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4fv(colour);  // a draw from a colour array leaves the current colour undefined
}

// Safe to repeat without font_draw_end when a batch changes font, as it sets state outright and
// pushes nothing. It leaves the modelview matrix selected.
static void font_draw_begin(const Font* font) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, font->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_COORD_SCALE, 1.0f / FONT_COORD_SCALE, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Sets fixed values instead of restoring what was there: blending and texturing end up off and the
// texture matrix is the identity, whatever the caller had before.
static void font_draw_end() {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// Two triangles of one glyph quad at slot `glyph` of the scratch arrays.
static void font_put_glyph(int glyph, float y, const stbtt_aligned_quad& q) {
    // The rasteriser's y grows downwards and the screen's upwards, hence the subtraction. With y
    // 100, a quad from 2 to 12 covers 98 down to 88, so `y` is the top of the text.
    const float positions[12] = {q.x0, y - q.y1, q.x1, y - q.y1, q.x1, y - q.y0,
                                 q.x0, y - q.y1, q.x1, y - q.y0, q.x0, y - q.y0};
    const float coords[12] = {q.s0, q.t1, q.s1, q.t1, q.s1, q.t0, q.s0, q.t1, q.s1, q.t0, q.s0, q.t0};
    for (int k = 0; k < 12; k++) {
        // The cast drops fractions, so glyphs sit on whole units.
        font_vertices[glyph * 12 + k] = static_cast<int16_t>(positions[k]);
        font_coords[glyph * 12 + k] = static_cast<int16_t>(coords[k] * FONT_COORD_SCALE);
    }
}

void font_render(float x, float y, float size, const char* text) {
    Font* font = font_find(size);
    if (!font)
        return;
    auto* chardata = static_cast<stbtt_bakedchar*>(font->chardata);
    // Outside a batch each call sets up and tears down its own state. Inside one, set-up happens
    // for the first text and again when the font changes.
    if (!font_batching) {
        font_draw_begin(font);
    } else if (font_batch_font != font) {
        font_draw_begin(font);
        font_batch_font = font;
    }
    // The first baseline lies three quarters of the size below `y`, at 12 for size 16. Line
    // spacing is the requested size, not the scaled one.
    float pen_x = x, pen_y = 0.75f * size;
    int glyphs = 0;
    for (const char* p = text; *p; p++) {
        signed char c = static_cast<signed char>(*p);
        if (c == '\n') {
            pen_x = x;
            pen_y += size;
        } else if (c > 30) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad(chardata, font->width, font->height, c - FONT_FIRST_GLYPH, &pen_x, &pen_y, &q,
                               1);
            font_put_glyph(glyphs++, y, q);
            // Flushing at the limit keeps the next glyph's slot inside the scratch arrays, so text
            // of any length can be drawn.
            if (glyphs == FONT_BATCH_GLYPHS) {
                font_draw_batch(glyphs);
                glyphs = 0;
            }
        }
    }
    font_draw_batch(glyphs);
    if (!font_batching)
        font_draw_end();
}

// Until font_batch_end, the caller must leave the texture binding, texture matrix and client
// arrays alone, since later texts in the same font do not set them again.
void font_batch_begin() {
    font_batching = 1;
}

void font_batch_end() {
    // Still null if the batch drew no text, in which case no state was set and none is torn down.
    if (font_batch_font)
        font_draw_end();
    font_batch_font = nullptr;
    font_batching = 0;
}

// Text of several lines is shifted as a block by half its widest line, so the lines share a left
// edge instead of being centred one by one.
void font_centered(float x, float y, float size, const char* text) {
    font_render(x - font_length(size, text) / 2.0f, y, size, text);
}

// Empties the cache, and later calls to font_find bake again. Call it outside a batch, because
// font_batch_font refers to an entry of this list. Textures and glyph data go first, as the list
// entries hold the handles to them.
void font_reset() {
    for (int i = 0; i < list_count(&font_list); i++) {
        Font* font = list_get<Font>(&font_list, i);
        GLuint texture = font->texture_id;
        glDeleteTextures(1, &texture);
        free(font->chardata);
    }
    list_reset(&font_list);
}
