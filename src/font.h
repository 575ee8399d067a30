#pragma once
// Text: TrueType glyphs baked per (font, pixel size) into alpha atlases, drawn as triangles in
// the 2D projection. Main thread only (OpenGL).
#include <cstdint>

#include "list.h"

enum FontType : int {
    FONT_FIXEDSYS = 0,
    FONT_TERMINAL = 1,
};

// Baked glyph range: the 224 byte values 31..254.
constexpr int FONT_FIRST_GLYPH = 31;
constexpr int FONT_GLYPH_COUNT = 224;
// Bytes of each scratch array (16-bit integers); 12 per glyph in each, so one batch holds 341.
constexpr int FONT_SCRATCH_BYTES = 8192;
constexpr int FONT_BATCH_GLYPHS = FONT_SCRATCH_BYTES / 2 / 12;

// One cached bake.
struct Font {
    void* chardata;  // the rasteriser's FONT_GLYPH_COUNT baked-glyph records, owned
    int32_t type;
    uint32_t texture_id;
    int32_t width;
    int32_t height;
    float size;  // pixel height after the type's size factor
};

// The font type in force for the following calls; initially FONT_FIXEDSYS.
extern int font_type;
// The cached bakes (elements are Font).
extern List font_list;

// Allocates the scratch arrays and the empty cache; allocation failure is fatal.
void font_init();
// Sets the font type for the following calls.
void font_select(int type);
// The cached bake of the current type at `size` (scaled by the type's factor), baked first when
// absent. Returns nullptr when the current type is unknown. A missing font file is fatal.
Font* font_find(float size);
// Width in pixels of `text` (the widest line) plus size / 8; 0 for an unknown type.
float font_length(float size, const char* text);
// Draws `text` in the current colour with its top-left corner at (x, y) (y grows upwards);
// each newline moves `size` pixels down. Bytes below 31 and from 128 up are skipped.
void font_render(float x, float y, float size, const char* text);
// Draws `text` horizontally centred on x with its top at y.
void font_centered(float x, float y, float size, const char* text);
// Between these two, font_render and font_centered leave the text state (texture, blending,
// texture matrix, arrays) set from one call to the next instead of setting and clearing it
// each time: many short labels in a row. Only text may be drawn in between.
void font_batch_begin();
void font_batch_end();
// Deletes every cached atlas and glyph table; the next request bakes again.
void font_reset();
