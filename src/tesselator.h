#pragma once
// Quad batches in memory (Tesselator) and geometry held by OpenGL (GeometryBuffer).
// A Tesselator is plain memory and may be filled on any thread, one thread at a time;
// everything that calls OpenGL runs on the main thread only.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <GL/glew.h>

enum : int {
    VERTEX_INT = 0,    // int16 positions
    VERTEX_FLOAT = 1,  // float positions
};

// Cube faces; vertices run counter-clockwise seen from outside the cube.
enum : int {
    FACE_LEFT = 0,    // plane x
    FACE_RIGHT = 1,   // plane x + e
    FACE_BOTTOM = 2,  // plane y
    FACE_TOP = 3,     // plane y + e
    FACE_BACK = 4,    // plane z
    FACE_FRONT = 5,   // plane z + e
};

enum : int {
    GEOMETRY_INT_QUADS = 0,
    GEOMETRY_FLOAT_QUADS = 1,
    GEOMETRY_FLOAT_POINTS = 2,
};

enum : uint8_t {
    GEOMETRY_MODE_BUFFERS = 0,
    GEOMETRY_MODE_LIST = 1,
};

constexpr int TESSELATOR_INITIAL_QUADS = 128;

struct Tesselator {
    void* vertices = nullptr;    // 12 values per quad: int16 or float by vertex_type
    int8_t* normals = nullptr;   // 12 per quad, only when has_normal
    uint32_t* colors = nullptr;  // 4 per quad; bytes in memory are r, g, b, a
    int quad_count = 0;
    int quad_space = 0;
    int has_normal = 0;
    uint32_t color = 0;
    int8_t normal[3] = {0, 0, 0};
    int vertex_type = VERTEX_INT;
    // The colours share the positions' allocation, right after them (tesselator_copy_exact):
    // one block to hand to GL and to free.
    uint8_t colors_in_vertices = 0;
};

struct GeometryBuffer {
    GLuint list = 0;
    GLuint vertex_buffer = 0;
    GLuint color_buffer = 0;
    GLuint normal_buffer = 0;
    unsigned size = 0;      // vertices in the last upload
    unsigned capacity = 0;  // vertices the storage holds (list mode: the largest count uploaded)
    uint8_t has_normal = 0;
    uint8_t has_color = 0;
    uint8_t mode = GEOMETRY_MODE_BUFFERS;  // fixed at creation
    // Set while the colours lie in vertex_buffer from byte color_offset on (a one-block batch
    // handed over); color_buffer then holds nothing.
    uint8_t colors_in_vertex_buffer = 0;
    size_t color_offset = 0;
    // Positions, colours, normals: the client memory GL draws from when the storage was handed
    // over by tesselator_move_into, owned by the buffer until it is redefined or freed.
    void* client_arrays[3] = {nullptr, nullptr, nullptr};
};

// 1 when the driver's GL major version is above 1 (set by gl_capabilities_check).
extern int gl_buffers_available;
// 1 when buffers can take client memory as their storage (AMD_pinned_memory) and fences tell
// when GL has stopped reading it (set by gl_capabilities_check; 0 turns the hand-over off).
extern int gl_client_storage_available;

// Empty batch with room for 128 quads; normals are stored only when has_normal is non-zero.
// Allocation failure is fatal.
void tesselator_create(Tesselator* t, int vertex_type, int has_normal);
// Drops the quads, keeps the memory.
void tesselator_reset(Tesselator* t);
// Makes room for `quads` quads in all, so that a mesher may write them in place; only grows.
void tesselator_reserve(Tesselator* t, int quads);
// A new batch in `out` holding exactly the quads of `from` (same type and normals): positions
// and colours in one allocation (colors_in_vertices), normals in another; `from` is unchanged.
// Growing the copy later splits the block. Allocation failure is fatal.
void tesselator_copy_exact(const Tesselator* from, Tesselator* out);
// Frees the arrays and nulls the pointers; safe on a freed batch.
void tesselator_free(Tesselator* t);
void tesselator_set_color(Tesselator* t, uint32_t rgba);
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z);

// Adders append one quad. The int16 adders belong to VERTEX_INT batches, the float ones to
// VERTEX_FLOAT; normals are copied only when the batch has them.
void tesselator_addi(Tesselator* t, const int16_t coords[12], const uint32_t colors[4],
                     const int8_t normals[12]);
void tesselator_addf(Tesselator* t, const float coords[12], const uint32_t colors[4],
                     const int8_t normals[12]);
void tesselator_addi_simple(Tesselator* t, const int16_t coords[12]);
void tesselator_addf_simple(Tesselator* t, const float coords[12]);
// Unit cube face at (x, y, z) in the current colour and normal; an unknown face adds nothing.
void tesselator_addi_cube_face(Tesselator* t, int face, int16_t x, int16_t y, int16_t z);
void tesselator_addf_cube_face(Tesselator* t, int face, float x, float y, float z, float e);
// Face of the box from `low` spanning `size` (per axis) in the current colour and normal.
void tesselator_addf_box_face(Tesselator* t, int face, const float low[3], const float size[3]);
// Corner offsets (dx, dy, dz) of each cube face in vertex order.
extern const int8_t TESSELATOR_FACE_CORNERS[6][12];

// The four corners of a cube face in vertex order (12 values); false for an unknown face.
bool tesselator_cube_face_coords(int face, int x, int y, int z, int e, int16_t out[12]);

// Draws the batch from client memory; without colours the current GL colour applies.
void tesselator_draw(Tesselator* t, int with_colors);
// Copies the batch into the buffer; the batch is unchanged and may be freed afterwards.
void tesselator_upload(Tesselator* t, GeometryBuffer* buffer);
// Makes the batch's quads the buffer's geometry without a copy where the driver draws from
// client memory (gl_client_storage_available, a buffer-mode buffer, a batch with quads and the
// buffer's arrays): the batch's arrays become the buffer's storage (a one-block batch: one
// buffer holds positions and colours) and the batch is left empty with no arrays. Anywhere
// else it is copied as tesselator_upload does and left unchanged. The batch's memory must not
// change once handed over.
void tesselator_move_into(Tesselator* t, GeometryBuffer* buffer);

// Creates the buffer's GL names in the mode in force now (buffers unless unavailable or
// force_displaylist is set); capacity 0.
void geometry_buffer_create(GeometryBuffer* buffer, int has_color, int has_normal);
// Deletes the list or the buffers that exist and zeroes the names.
void geometry_buffer_free(GeometryBuffer* buffer);
// Replaces the geometry with `count` vertices. Buffer storage only grows: the first upload
// defines it at `count`; when count exceeds the capacity later it is redefined at
// geometry_buffer_capacity_for(count), so that a mesh growing by a few quads (a block placed)
// reuses it; otherwise it is overwritten in place. A list's capacity is the largest count
// uploaded.
void geometry_buffer_upload(GeometryBuffer* buffer, unsigned count, int layout, const void* colors,
                            const void* positions, const void* normals);
// Storage defined for `count` vertices: an eighth more, rounded up to GEOMETRY_CAPACITY_STEP.
constexpr unsigned GEOMETRY_CAPACITY_STEP = 64;
unsigned geometry_buffer_capacity_for(unsigned count);
// Draws the last upload; in list mode the layout is the one the list was compiled with.
void geometry_buffer_draw(GeometryBuffer* buffer, int layout);
// Draws `n` ranges of vertices (start, count) of the last upload in one call; a list draws
// whole.
void geometry_buffer_draw_ranges(GeometryBuffer* buffer, int layout, const GLint* starts,
                                 const GLsizei* counts, int n);

// Frees the client arrays of buffers redefined or freed since, once GL has finished every
// command issued before their release (a fence per release batch); the main thread calls it
// once a frame. Returns how many arrays are still waiting.
int geometry_buffer_collect();

// Sets gl_buffers_available and gl_client_storage_available from the driver; call once after
// the context exists.
void gl_capabilities_check();
// Reads and drops the errors GL has recorded so far.
void gl_errors_clear();
// Compiles each non-null source and links them; returns the program name (results unchecked).
GLuint shader_program_create(const char* vertex_source, const char* fragment_source);
