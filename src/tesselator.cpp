/*
 * Gathers quads in growing arrays on the CPU and brings them to OpenAL. The add functions all end
 * in tesselator_append, which stores positions, colours and optional normals side by side. A
 * finished batch is drawn directly, copied into a GeometryBuffer, or moved into one so that GL
 * reads the batch's own memory. A GeometryBuffer works with buffer objects or with a display list,
 * chosen when it is created from flags that gl_capabilities_check must have set before. Memory
 * that was moved is freed only in geometry_buffer_collect, once a fence shows that GL has finished
 * with it. The GL calls need a current context.
 */
#include "tesselator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "config.h"
#include "log.h"

// Read when a GeometryBuffer is created; the buffer keeps the mode chosen then.
int gl_buffers_available = 0;
// Goes back to 0 for good, unless the capabilities are checked again, when GL refuses client
// memory in tesselator_move_into.
int gl_client_storage_available = 0;

// Four corners of x, y, z per face, 0 for the low side and 1 for the high side. The row is the
// face number. Corners run counterclockwise seen from outside the cube, so reordering them would
// turn a face around for back-face culling.
const int8_t TESSELATOR_FACE_CORNERS[6][12] = {
    {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0},  // FACE_LEFT
    {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1},  // FACE_RIGHT
    {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1},  // FACE_BOTTOM
    {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0},  // FACE_TOP
    {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0},  // FACE_BACK
    {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},  // FACE_FRONT
};

// Four corners of three coordinates: 48 bytes as floats, 24 as 16-bit integers.
static int position_bytes_per_quad(const Tesselator* t) {
    return t->vertex_type == VERTEX_FLOAT ? 48 : 24;
}

// Overwrites the pointers without freeing them, so a batch that still owns arrays must go through
// tesselator_free first.
void tesselator_create(Tesselator* t, int vertex_type, int has_normal) {
    t->vertex_type = vertex_type;
    t->has_normal = has_normal ? 1 : 0;
    t->quad_count = 0;
    t->quad_space = TESSELATOR_INITIAL_QUADS;
    t->color = 0xFFFFFFFF;
    t->colors_in_vertices = 0;
    memset(t->normal, 0, sizeof t->normal);
    t->vertices = malloc(static_cast<size_t>(t->quad_space) * position_bytes_per_quad(t));
    CHECK_ALLOCATION(t->vertices);
    // 16 bytes of colour per quad, 4 for each corner; normals below take 12, 3 for each corner.
    t->colors = static_cast<uint32_t*>(malloc(static_cast<size_t>(t->quad_space) * 16));
    CHECK_ALLOCATION(t->colors);
    t->normals = nullptr;
    if (t->has_normal) {
        t->normals = static_cast<int8_t*>(malloc(static_cast<size_t>(t->quad_space) * 12));
        CHECK_ALLOCATION(t->normals);
    }
}

// Keeps the arrays and the current colour and normal, so refilling the batch needs no new
// allocation until it outgrows them.
void tesselator_reset(Tesselator* t) {
    t->quad_count = 0;
}

void tesselator_free(Tesselator* t) {
    free(t->vertices);
    // In a batch made by tesselator_copy_exact the colours lie inside the vertex block and go with
    // it; freeing them apart would hand free a pointer into the middle of an allocation.
    if (!t->colors_in_vertices)
        free(t->colors);
    free(t->normals);
    // The quad counts stay as they were, so the batch needs tesselator_create before it takes
    // quads again.
    t->colors_in_vertices = 0;
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
}

// Applies to quads added afterwards by the simple functions; those already stored keep theirs.
void tesselator_set_color(Tesselator* t, uint32_t rgba) {
    t->color = rgba;
}

void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}

// Sets the arrays' room to `space` quads, keeping their contents.
static void tesselator_resize(Tesselator* t, int space) {
    size_t quads = static_cast<size_t>(space);
    if (t->colors_in_vertices) {  // one block: into two arrays of their own
        // The colours are copied out before the vertex block is reallocated below, since that may
        // move the block and lets positions grow over the place where the colours were.
        size_t kept = static_cast<size_t>(std::min(t->quad_count, space));
        auto* colors = static_cast<uint32_t*>(malloc(quads * 16));
        CHECK_ALLOCATION(colors);
        memcpy(colors, t->colors, kept * 16);
        t->colors = colors;
        t->colors_in_vertices = 0;
    } else {
        t->colors = static_cast<uint32_t*>(realloc(t->colors, quads * 16));
        CHECK_ALLOCATION(t->colors);
    }
    t->quad_space = space;
    // A null pointer is fine here: realloc then allocates, which is how a batch emptied by
    // tesselator_move_into gets its arrays back.
    t->vertices = realloc(t->vertices, quads * position_bytes_per_quad(t));
    CHECK_ALLOCATION(t->vertices);
    if (t->has_normal) {
        t->normals = static_cast<int8_t*>(realloc(t->normals, quads * 12));
        CHECK_ALLOCATION(t->normals);
    }
}

// Doubles the arrays when full; contents are kept, nothing ever shrinks.
static void tesselator_check_space(Tesselator* t) {
    // The lower bound matters after tesselator_move_into, which leaves room for 0 quads: doubling
    // that would stay 0.
    if (t->quad_count >= t->quad_space)
        tesselator_resize(t, std::max(t->quad_space * 2, TESSELATOR_INITIAL_QUADS));
}

// Makes room in one step for a known number of quads. It doubles until they fit: from 100 with 450
// wanted it goes through 200 and 400 to 800.
void tesselator_reserve(Tesselator* t, int quads) {
    if (quads <= t->quad_space)
        return;
    int space = std::max(t->quad_space, 1);
    // Above 2^29 the exact number is taken, because doubling 2^30 would overflow an int.
    while (space < quads)
        space = space > (1 << 29) ? quads : space * 2;
    tesselator_resize(t, space);
}

// Makes an independent copy without spare room, positions and colours in one block. Ten integer
// quads give 240 bytes of positions, colours from byte 240 and a block of 400. Whatever arrays
// `out` had are not freed, so it must own none.
void tesselator_copy_exact(const Tesselator* from, Tesselator* out) {
    *out = *from;
    out->quad_space = from->quad_count;
    size_t quads = static_cast<size_t>(from->quad_count);
    size_t position_bytes = quads * position_bytes_per_quad(from);  // a multiple of 24: colours stay aligned
    // Never a zero-size request: a null pointer would read as a failed allocation.
    out->vertices = malloc(std::max<size_t>(position_bytes + quads * 16, 1));
    CHECK_ALLOCATION(out->vertices);
    out->colors = reinterpret_cast<uint32_t*>(static_cast<char*>(out->vertices) + position_bytes);
    // Tells tesselator_free, tesselator_resize and tesselator_move_into that the colours are not
    // an allocation of their own.
    out->colors_in_vertices = 1;
    memcpy(out->vertices, from->vertices, position_bytes);
    memcpy(out->colors, from->colors, quads * 16);
    out->normals = nullptr;
    if (from->has_normal) {
        out->normals = static_cast<int8_t*>(malloc(std::max<size_t>(quads * 12, 1)));
        CHECK_ALLOCATION(out->normals);
        memcpy(out->normals, from->normals, quads * 12);
    }
}

// Appends a quad; `coords` holds 12 values of the batch's position type.
static void tesselator_append(Tesselator* t, const void* coords, const uint32_t colors[4],
                              const int8_t normals[12]) {
    // May move the arrays, so the addresses below are worked out after it.
    tesselator_check_space(t);
    int bytes = position_bytes_per_quad(t);
    memcpy(static_cast<char*>(t->vertices) + static_cast<size_t>(t->quad_count) * bytes, coords, bytes);
    memcpy(t->colors + static_cast<size_t>(t->quad_count) * 4, colors, 16);
    // A batch without normals ignores those passed in; one with normals stores zeros when none are
    // given, which keeps the arrays in step.
    if (t->has_normal) {
        int8_t* slot = t->normals + static_cast<size_t>(t->quad_count) * 12;
        if (normals)
            memcpy(slot, normals, 12);
        else
            memset(slot, 0, 12);
    }
    t->quad_count++;
}

// Gives the four corners the batch's current colour and normal.
static void tesselator_append_simple(Tesselator* t, const void* coords) {
    const uint32_t colors[4] = {t->color, t->color, t->color, t->color};
    int8_t normals[12];
    for (int i = 0; i < 4; i++)
        memcpy(normals + i * 3, t->normal, 3);
    tesselator_append(t, coords, colors, normals);
}

// For batches of 16-bit positions only. The copy size follows the batch's vertex type, so a float
// batch would read 48 bytes from these 24.
void tesselator_addi(Tesselator* t, const int16_t coords[12], const uint32_t colors[4],
                     const int8_t normals[12]) {
    tesselator_append(t, coords, colors, normals);
}

// For float batches only, as the stored size follows the vertex type and not this signature.
void tesselator_addf(Tesselator* t, const float coords[12], const uint32_t colors[4],
                     const int8_t normals[12]) {
    tesselator_append(t, coords, colors, normals);
}

void tesselator_addi_simple(Tesselator* t, const int16_t coords[12]) {
    tesselator_append_simple(t, coords);
}

void tesselator_addf_simple(Tesselator* t, const float coords[12]) {
    tesselator_append_simple(t, coords);
}

// Corners of one face of a cube with edge e and low corner x, y, z. For the right face at (10, 20,
// 30) with e = 1 the first two corners are (11, 20, 30) and (11, 21, 30). An unknown face returns
// false and leaves `out` untouched. Results must fit 16 bits.
bool tesselator_cube_face_coords(int face, int x, int y, int z, int e, int16_t out[12]) {
    if (face < 0 || face > 5)
        return false;
    const int base[3] = {x, y, z};
    for (int i = 0; i < 12; i++)
        out[i] = static_cast<int16_t>(base[i % 3] + TESSELATOR_FACE_CORNERS[face][i] * e);
    return true;
}

// An unknown face adds nothing.
void tesselator_addi_cube_face(Tesselator* t, int face, int16_t x, int16_t y, int16_t z) {
    int16_t coords[12];
    if (tesselator_cube_face_coords(face, x, y, z, 1, coords))
        tesselator_addi_simple(t, coords);
}

void tesselator_addf_cube_face(Tesselator* t, int face, float x, float y, float z, float e) {
    if (face < 0 || face > 5)
        return;
    const float base[3] = {x, y, z};
    float coords[12];
    for (int i = 0; i < 12; i++)
        coords[i] = base[i % 3] + TESSELATOR_FACE_CORNERS[face][i] * e;
    tesselator_addf_simple(t, coords);
}

// As the cube face, with a size for each axis. For the top face with low (1, 2, 3) and size (2, 4,
// 6) the first two corners are (1, 6, 3) and (1, 6, 9).
void tesselator_addf_box_face(Tesselator* t, int face, const float low[3], const float size[3]) {
    if (face < 0 || face > 5)
        return;
    float coords[12];
    for (int i = 0; i < 12; i++)
        coords[i] = low[i % 3] + TESSELATOR_FACE_CORNERS[face][i] * size[i % 3];
    tesselator_addf_simple(t, coords);
}

// Draws straight from the batch's arrays. The pointers count as memory addresses only while no
// buffer is bound to GL_ARRAY_BUFFER, which is why the buffer functions here unbind it when they
// finish.
void tesselator_draw(Tesselator* t, int with_colors) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t->has_normal) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glVertexPointer(3, t->vertex_type == VERTEX_FLOAT ? GL_FLOAT : GL_SHORT, 0, t->vertices);
    if (with_colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colors);
    }
    glDrawArrays(GL_QUADS, 0, t->quad_count * 4);
    if (with_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    if (t->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Copies the batch, which keeps its arrays and can be refilled or freed at once. The count passed
// on is in vertices, four per quad.
void tesselator_upload(Tesselator* t, GeometryBuffer* buffer) {
    int layout = t->vertex_type == VERTEX_FLOAT ? GEOMETRY_FLOAT_QUADS : GEOMETRY_INT_QUADS;
    geometry_buffer_upload(buffer, static_cast<unsigned>(t->quad_count) * 4, layout, t->colors, t->vertices,
                           t->normals);
}

// Client arrays given up by their buffers, and batches of them behind a fence that passes once GL
// has finished every command before it (main thread only).
struct GeometryRetired {
    GLsync fence;
    std::vector<void*> arrays;
};
// Arrays move from this list to a fenced batch in geometry_retired and are freed from there, so
// each one passes through at least two calls of geometry_buffer_collect.
static std::vector<void*> geometry_released;
static std::deque<GeometryRetired> geometry_retired;

// Only queues the arrays: GL may still be reading them for draws issued earlier. Empty entries,
// such as colours that share the vertex block, are skipped.
static void geometry_buffer_release_client_arrays(GeometryBuffer* buffer) {
    for (void*& array : buffer->client_arrays) {
        if (array)
            geometry_released.push_back(array);
        array = nullptr;
    }
}

int geometry_buffer_collect() {
    while (!geometry_retired.empty()) {
        GeometryRetired& oldest = geometry_retired.front();
        // A timeout of 0 polls without waiting, so a busy GPU delays the freeing and not the
        // frame.
        GLenum state = glClientWaitSync(oldest.fence, 0, 0);
        if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
            break;  // fences pass in order: the later ones have not either
        glDeleteSync(oldest.fence);
        for (void* array : oldest.arrays)
            free(array);
        geometry_retired.pop_front();
    }
    if (!geometry_released.empty()) {
        // The fence comes after the commands that could still read these arrays. If it cannot be
        // created, the arrays stay queued for the next call.
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (fence) {
            geometry_retired.push_back({fence, std::move(geometry_released)});
            // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
            geometry_released.clear();
        }
    }
    // The result counts the arrays that are not yet freed, with or without a fence.
    int waiting = static_cast<int>(geometry_released.size());
    for (const GeometryRetired& r : geometry_retired)
        waiting += static_cast<int>(r.arrays.size());
    return waiting;
}

// Points the buffer's storage at `bytes` of client memory.
static void buffer_adopt(GLuint name, size_t bytes, void* data) {
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, name);
    glBufferData(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
}

// Hands the batch's memory to the buffer without copying. On success the buffer owns the arrays
// and the batch is left empty; when it falls back to an upload, the batch keeps them. Either way
// the batch may be filled again or freed.
void tesselator_move_into(Tesselator* t, GeometryBuffer* buffer) {
    bool arrays_match = buffer->has_color && t->colors && t->vertices && buffer->has_normal == t->has_normal &&
                        (!t->has_normal || t->normals);
    // Handing over needs the GL feature, buffer mode, at least one quad and exactly the arrays the
    // buffer will draw from. Anything else is copied.
    if (!gl_client_storage_available || buffer->mode != GEOMETRY_MODE_BUFFERS || t->quad_count <= 0 ||
        !arrays_match) {
        tesselator_upload(t, buffer);
        return;
    }
    const size_t quads = static_cast<size_t>(t->quad_count);
    const size_t position_bytes = quads * position_bytes_per_quad(t);
    const bool one_block = t->colors_in_vertices != 0;
    gl_errors_clear();  // errors left by earlier calls would read as this one's
    if (one_block) {
        // One store holds both parts, and color_offset below tells the drawing code where the
        // colours begin.
        buffer_adopt(buffer->vertex_buffer, position_bytes + quads * 16, t->vertices);
        // A store the colour buffer still has (a copy, or arrays handed over apart) goes.
        if (!buffer->colors_in_vertex_buffer && (buffer->capacity > 0 || buffer->client_arrays[1])) {
            glBindBuffer(GL_ARRAY_BUFFER, buffer->color_buffer);
            glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    } else {
        buffer_adopt(buffer->vertex_buffer, position_bytes, t->vertices);
        buffer_adopt(buffer->color_buffer, quads * 16, t->colors);
    }
    if (t->has_normal)
        buffer_adopt(buffer->normal_buffer, quads * 12, t->normals);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0);
    if (GLenum error = glGetError(); error != GL_NO_ERROR) {
        // The names may now hold no storage: copy into stores of GL's own from here on.
        LOG_WARN("OpenGL refused client memory as buffer storage (error 0x%X); copying meshes instead",
                    error);
        gl_client_storage_available = 0;
        // Only the buffer's older arrays are queued. The new ones still belong to the batch, whose
        // contents the upload below copies.
        geometry_buffer_release_client_arrays(buffer);
        // A capacity of 0 makes the upload define new stores rather than write into ones that may
        // not exist.
        buffer->capacity = 0;
        tesselator_upload(t, buffer);
        return;
    }
    // The old arrays are given up only now that the buffer's names point at new storage. This must
    // come before the new pointers overwrite client_arrays.
    geometry_buffer_release_client_arrays(buffer);
    buffer->client_arrays[0] = t->vertices;
    buffer->client_arrays[1] = one_block ? nullptr : t->colors;
    buffer->client_arrays[2] = t->normals;
    buffer->colors_in_vertex_buffer = one_block ? 1 : 0;
    buffer->color_offset = one_block ? position_bytes : 0;
    buffer->size = buffer->capacity = static_cast<unsigned>(quads * 4);
    // Ownership has passed, so the batch forgets the arrays; otherwise tesselator_free would free
    // memory that GL still reads.
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
    t->colors_in_vertices = 0;
    t->quad_count = t->quad_space = 0;
}

// Which attributes the buffer has is fixed here; uploads and draws follow these flags and not the
// pointers they are given.
void geometry_buffer_create(GeometryBuffer* buffer, int has_color, int has_normal) {
    buffer->has_color = has_color ? 1 : 0;
    buffer->has_normal = has_normal ? 1 : 0;
    buffer->size = 0;
    buffer->capacity = 0;
    buffer->colors_in_vertex_buffer = 0;
    buffer->color_offset = 0;
    buffer->list = 0;
    buffer->vertex_buffer = buffer->color_buffer = buffer->normal_buffer = 0;
    // The setting forces display lists even where buffer objects exist.
    bool buffers = gl_buffers_available && !settings.force_displaylist;
    buffer->mode = buffers ? GEOMETRY_MODE_BUFFERS : GEOMETRY_MODE_LIST;
    if (!buffers) {
        buffer->list = glGenLists(1);
        return;
    }
    glGenBuffers(1, &buffer->vertex_buffer);
    if (has_color)
        glGenBuffers(1, &buffer->color_buffer);
    if (has_normal)
        glGenBuffers(1, &buffer->normal_buffer);
}

void geometry_buffer_free(GeometryBuffer* buffer) {
    // In list mode there are no buffer names or client arrays to release.
    if (buffer->mode == GEOMETRY_MODE_LIST) {
        if (buffer->list)
            glDeleteLists(buffer->list, 1);
        buffer->list = 0;
        return;
    }
    GLuint* names[3] = {&buffer->vertex_buffer, &buffer->color_buffer, &buffer->normal_buffer};
    for (GLuint* name : names) {
        if (*name)
            glDeleteBuffers(1, name);
        *name = 0;
    }
    // After the names are deleted, so the fence set later also covers these deletions.
    geometry_buffer_release_client_arrays(buffer);
}

static GLenum layout_position_type(int layout) {
    return layout == GEOMETRY_INT_QUADS ? GL_SHORT : GL_FLOAT;
}

static GLenum layout_primitive(int layout) {
    return layout == GEOMETRY_FLOAT_POINTS ? GL_POINTS : GL_QUADS;
}

// Redefines the buffer's storage at `capacity_bytes` when it must grow, then overwrites it from
// offset 0.
static void buffer_store(GLuint name, bool grow, size_t capacity_bytes, size_t bytes, const void* data) {
    glBindBuffer(GL_ARRAY_BUFFER, name);
    if (grow && capacity_bytes == bytes) {  // an exact first definition: one call, one copy
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        return;
    }
    // Defining the store without data gives the spare room; the call below then fills the part in
    // use. Without growth the old store is simply overwritten.
    if (grow)
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity_bytes), nullptr, GL_DYNAMIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
}

// Adds an eighth and rounds up to a whole step, so a mesh that grows little by little does not
// need a new store each time. A count of 800 becomes 900 before rounding. The sum is done in 64
// bits, and a result beyond 32 bits falls back to the bare count.
unsigned geometry_buffer_capacity_for(unsigned count) {
    unsigned long long wanted = count + count / 8ull;
    wanted = (wanted + GEOMETRY_CAPACITY_STEP - 1) / GEOMETRY_CAPACITY_STEP * GEOMETRY_CAPACITY_STEP;
    return wanted > 0xFFFFFFFFull ? count : static_cast<unsigned>(wanted);
}

static void geometry_buffer_compile(GeometryBuffer* buffer, unsigned count, int layout, const void* colors,
                                    const void* positions, const void* normals) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (buffer->has_color)
        glEnableClientState(GL_COLOR_ARRAY);
    if (buffer->has_normal)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Array enabling is client state, which a display list does not record, so it is done outside.
    // The draw call copies the array contents into the list while it is compiled, so the caller
    // may free them afterwards. With no vertices the list is replaced by an empty one.
    glNewList(buffer->list, GL_COMPILE);
    if (count > 0) {
        if (buffer->has_color)
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, layout_position_type(layout), 0, positions);
        if (buffer->has_normal)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(layout_primitive(layout), 0, static_cast<GLsizei>(count));
    }
    glEndList();
    if (buffer->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
    if (buffer->has_color)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Replaces the whole contents of the buffer with `count` vertices, which is not a number of quads.
// The data is copied in both modes, so the caller keeps its arrays.
void geometry_buffer_upload(GeometryBuffer* buffer, unsigned count, int layout, const void* colors,
                            const void* positions, const void* normals) {
    buffer->size = count;
    if (buffer->mode == GEOMETRY_MODE_LIST) {
        if (count > buffer->capacity)
            buffer->capacity = count;
        geometry_buffer_compile(buffer, count, layout, colors, positions, normals);
        return;
    }
    // Client memory is never written: a store of GL's own is defined, even for no vertices, so
    // that the buffer no longer points at the arrays given up.
    const bool leaves_client_memory = buffer->client_arrays[0] != nullptr;
    buffer->colors_in_vertex_buffer = 0;  // written to the colour buffer below
    buffer->color_offset = 0;
    if (leaves_client_memory) {
        geometry_buffer_release_client_arrays(buffer);
        buffer->capacity = 0;
    }
    // Leaving client memory forces a new definition even when the count would fit. Capacity is 0
    // then, so the new store is exact: 1000 vertices get room for 1000.
    bool grow = count > buffer->capacity || leaves_client_memory;
    if (grow)  // exact the first time (a whole map's meshes), with room once a mesh grows
        buffer->capacity = buffer->capacity == 0 ? count : geometry_buffer_capacity_for(count);
    const size_t n = count, room = buffer->capacity;
    // Bytes per vertex: three 16-bit or three float coordinates. Colours take 4 and normals 3, so
    // room for 100 integer vertices means 600, 400 and 300 bytes.
    const size_t position_size = layout == GEOMETRY_INT_QUADS ? 6 : 12;
    buffer_store(buffer->vertex_buffer, grow, room * position_size, n * position_size, positions);
    if (buffer->has_color)
        buffer_store(buffer->color_buffer, grow, room * 4, n * 4, colors);
    if (buffer->has_normal)
        buffer_store(buffer->normal_buffer, grow, room * 3, n * 3, normals);
    // Left bound, the buffer would turn the plain pointers in tesselator_draw into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws `n` ranges of the last upload (all of it when starts is null), one call.
static void geometry_buffer_draw_some(GeometryBuffer* buffer, int layout, const GLint* starts,
                                      const GLsizei* counts, int n) {
    // The list holds the whole last upload with its layout compiled in, so layout and ranges play
    // no part here.
    if (buffer->mode == GEOMETRY_MODE_LIST) {
        glCallList(buffer->list);
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    if (buffer->has_normal) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, buffer->normal_buffer);
        // A null pointer means offset 0 in the buffer bound at this moment. GL remembers that
        // buffer for each array, so binding another one afterwards does not disturb it.
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    if (buffer->has_color && !buffer->colors_in_vertex_buffer) {
        glEnableClientState(GL_COLOR_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, buffer->color_buffer);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertex_buffer);
    glVertexPointer(3, layout_position_type(layout), 0, nullptr);
    // The vertex buffer is still bound, so the offset counts from the start of the block that also
    // holds the positions.
    if (buffer->has_color && buffer->colors_in_vertex_buffer) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void*>(buffer->color_offset));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (!starts)
        glDrawArrays(layout_primitive(layout), 0, static_cast<GLsizei>(buffer->size));
    else if (n == 1)
        glDrawArrays(layout_primitive(layout), starts[0], counts[0]);
    else if (n > 1)
        glMultiDrawArrays(layout_primitive(layout), starts, counts, n);
    if (buffer->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
    if (buffer->has_color)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void geometry_buffer_draw(GeometryBuffer* buffer, int layout) {
    geometry_buffer_draw_some(buffer, layout, nullptr, nullptr, 0);
}

void geometry_buffer_draw_ranges(GeometryBuffer* buffer, int layout, const GLint* starts,
                                 const GLsizei* counts, int n) {
    geometry_buffer_draw_some(buffer, layout, starts, counts, n);
}

void gl_errors_clear() {
    // Bounded: without a current context glGetError may never report "no error".
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// Must run with a current context, after GLEW has been initialised and before any GeometryBuffer
// is created, as creation reads the first flag.
void gl_capabilities_check() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // atoi stops at the dot, so "2.1" gives 2 and buffer objects are used, while "1.4" gives 1 and
    // display lists are. Without a version string the number is 0.
    int major = version ? atoi(version) : 0;
    gl_buffers_available = major > 1 ? 1 : 0;
    // Meshes handed over as storage are freed only once a fence has passed.
    gl_client_storage_available = gl_buffers_available && GLEW_AMD_pinned_memory && GLEW_ARB_sync ? 1 : 0;
    LOG_INFO("OpenGL %s, buffer objects %s%s", version ? version : "(unknown)",
             gl_buffers_available ? "available" : "unavailable",
             gl_client_storage_available ? ", drawn from client memory" : "");
}

// Compiles the given stages and links them into a program that the caller owns.
GLuint shader_program_create(const char* vertex_source, const char* fragment_source) {
    const char* sources[2] = {vertex_source, fragment_source};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint shaders[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        // A null source leaves its stage out of the program; its shader name stays 0 and is
        // skipped when attaching.
        if (!sources[i])
            continue;
        shaders[i] = glCreateShader(kinds[i]);
        glShaderSource(shaders[i], 1, &sources[i], nullptr);
        glCompileShader(shaders[i]);
    }
    GLuint program = glCreateProgram();
    for (GLuint shader : shaders) {
        if (shader)
            glAttachShader(program, shader);
    }
    glLinkProgram(program);
    return program;
}
