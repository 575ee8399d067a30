// Geometry buffers, batches and textures drawn in a real GL context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <lodepng.h>

#include "chunk.h"
#include "config.h"
#include "gl_context.h"
#include "render_support.h"
#include "test_dir.h"
#include "tesselator.h"
#include "texture.h"

namespace {

constexpr int QUADS = 25;  // a 5 x 5 grid of 16-pixel squares, 48 pixels apart

void square_coords(int n, int16_t out[12]) {
    int x = 8 + (n % 5) * 48, y = 8 + (n / 5) * 48;
    const int16_t c[12] = {int16_t(x),      int16_t(y),      0, int16_t(x + 16), int16_t(y),      0,
                           int16_t(x + 16), int16_t(y + 16), 0, int16_t(x),      int16_t(y + 16), 0};
    for (int i = 0; i < 12; i++)
        out[i] = c[i];
}

bool square_lit(const std::vector<uint8_t>& pixels, int n) {
    const uint8_t* p = GlContext::at(pixels, 16 + (n % 5) * 48, 16 + (n / 5) * 48);
    return p[0] > 128;
}

// A red square per quad.
Tesselator grid_batch(int quads) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    tesselator_set_color(&t, 0xFF0000FF);
    for (int n = 0; n < quads; n++) {
        int16_t c[12];
        square_coords(n, c);
        tesselator_addi_simple(&t, c);
    }
    return t;
}

GLint bound_buffer_bytes(GLuint name) {
    GLint bytes = -1;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return bytes;
}

int lit_squares(const std::vector<uint8_t>& pixels) {
    int lit = 0;
    for (int n = 0; n < QUADS; n++)
        lit += square_lit(pixels, n);
    return lit;
}

class RenderGl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(GlContext::open()) << "needs a display (run under Xvfb)";
        log_set_quiet(true);
        gl_capabilities_check();
        settings.force_displaylist = 0;
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        GlContext::begin_2d();
    }
    void TearDown() override {
        settings.force_displaylist = 0;
        gl_capabilities_check();
        log_set_quiet(false);
    }
};

}  // namespace

TEST_F(RenderGl, BuffersAreAvailableOnThisDriver) {
    EXPECT_EQ(gl_buffers_available, 1);
}

TEST_F(RenderGl, BufferStorageGrowsOnlyAndDrawsTheLastUpload) {
    Tesselator all = grid_batch(QUADS), few = grid_batch(10);
    GeometryBuffer buffer;
    geometry_buffer_create(&buffer, 1, 0);
    ASSERT_EQ(buffer.mode, GEOMETRY_MODE_BUFFERS);
    EXPECT_NE(buffer.vertex_buffer, 0u);
    EXPECT_NE(buffer.color_buffer, 0u);
    EXPECT_EQ(buffer.normal_buffer, 0u);

    const struct {
        Tesselator* batch;
        unsigned size, capacity;
        int lit;
        // Exact at first; grown, for 100 vertices with an eighth more, rounded up to 64; never shrunk.
    } uploads[] = {{&few, 40, 40, 10}, {&all, 100, 128, QUADS}, {&few, 40, 128, 10}, {&all, 100, 128, QUADS}};
    for (const auto& u : uploads) {
        tesselator_upload(u.batch, &buffer);
        EXPECT_EQ(buffer.size, u.size);
        EXPECT_EQ(buffer.capacity, u.capacity);
        EXPECT_EQ(bound_buffer_bytes(buffer.vertex_buffer), static_cast<int>(u.capacity) * 6);
        EXPECT_EQ(bound_buffer_bytes(buffer.color_buffer), static_cast<int>(u.capacity) * 4);
        GlContext::clear();
        geometry_buffer_draw(&buffer, GEOMETRY_INT_QUADS);
        EXPECT_EQ(lit_squares(GlContext::read()), u.lit) << "after uploading " << u.size;
    }
    geometry_buffer_free(&buffer);
    EXPECT_EQ(buffer.vertex_buffer, 0u);
    tesselator_free(&all);
    tesselator_free(&few);
}

// A batch handed over becomes the buffer's storage (no copy) where the driver allows it, and is
// copied where it does not. Memory a buffer gives up, by a newer mesh, a copy or its end, is
// freed only once GL has finished the commands before it.
TEST_F(RenderGl, HandedOverBatchesAreDrawnFromTheirMemoryAndFreedOnceGlIsDone) {
    ASSERT_EQ(gl_client_storage_available, 1) << "llvmpipe takes client memory";
    for (int client_storage : {1, 0}) {
        SCOPED_TRACE(client_storage ? "drawn from client memory" : "copied");
        gl_client_storage_available = client_storage;
        GeometryBuffer buffer;
        geometry_buffer_create(&buffer, 1, 0);
        const struct {
            int quads;
            bool copy;  // tesselator_upload instead
        } steps[] = {{QUADS, false}, {10, false}, {QUADS, true}, {7, false}, {0, true}, {QUADS, false}};
        for (const auto& step : steps) {
            Tesselator batch = grid_batch(step.quads);
            void* vertices = batch.vertices;
            if (step.copy)
                tesselator_upload(&batch, &buffer);
            else
                tesselator_move_into(&batch, &buffer);
            bool moved = client_storage && !step.copy;
            EXPECT_EQ(batch.vertices == nullptr, moved) << step.quads;
            EXPECT_EQ(batch.quad_count, moved ? 0 : step.quads);
            EXPECT_EQ(buffer.client_arrays[0], moved ? vertices : nullptr);
            EXPECT_EQ(buffer.size, 4u * step.quads);
            if (client_storage)  // exact: the batch's arrays, or a store of GL's own that replaced them
                EXPECT_EQ(bound_buffer_bytes(buffer.vertex_buffer), step.quads * 24);
            else  // copies only grow the storage
                EXPECT_GE(bound_buffer_bytes(buffer.vertex_buffer), step.quads * 24);
            tesselator_free(&batch);  // nothing of a handed-over batch is left to free
            GlContext::clear();
            geometry_buffer_draw(&buffer, GEOMETRY_INT_QUADS);
            EXPECT_EQ(lit_squares(GlContext::read()), step.quads);
        }
        geometry_buffer_free(&buffer);
        geometry_buffer_collect();  // fences what was given up
        glFinish();
        EXPECT_EQ(geometry_buffer_collect(), 0) << "every array given up is freed once GL is done";
    }
}

namespace {

// Squares alternately red and green, made in one block (as a worker's result) or apart.
Tesselator two_colour_batch(int quads, bool one_block) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    for (int n = 0; n < quads; n++) {
        int16_t c[12];
        square_coords(n, c);
        uint32_t colour = n % 2 ? 0xFF00FF00u : 0xFF0000FFu;
        const uint32_t colours[4] = {colour, colour, colour, colour};
        tesselator_addi(&t, c, colours, nullptr);
    }
    if (!one_block)
        return t;
    Tesselator block;
    tesselator_copy_exact(&t, &block);
    tesselator_free(&t);
    return block;
}

// How many of the grid's squares show the colour two_colour_batch gave them; any other colour
// (positions read as colours, a colour array that was given up) counts as a fault.
int squares_in_their_colour(const std::vector<uint8_t>& pixels, int quads, int* wrong) {
    int right = 0;
    *wrong = 0;
    for (int n = 0; n < QUADS; n++) {
        const uint8_t* p = GlContext::at(pixels, 16 + (n % 5) * 48, 16 + (n / 5) * 48);
        bool red = p[0] == 255 && p[1] == 0 && p[2] == 0, green = p[0] == 0 && p[1] == 255 && p[2] == 0;
        bool dark = p[0] == 0 && p[1] == 0 && p[2] == 0;
        if (n < quads && (n % 2 ? green : red))
            right++;
        else if (!(n >= quads && dark))
            ++*wrong;
    }
    return right;
}

}  // namespace

// A worker's result holds positions and colours in one block: one buffer takes both, and the
// colour buffer holds nothing of a copy or of arrays handed over before.
TEST_F(RenderGl, OneBlockBatchesAreDrawnInTheirColoursBetweenCopiesAndOtherHandOvers) {
    ASSERT_EQ(gl_client_storage_available, 1);
    enum How { BLOCK, APART, COPY };
    const struct {
        int quads;
        How how;
    } steps[] = {{QUADS, BLOCK}, {7, BLOCK}, {QUADS, APART}, {10, BLOCK},   {QUADS, COPY},
                 {3, BLOCK},     {0, BLOCK}, {9, COPY},      {QUADS, BLOCK}};
    GeometryBuffer buffer;
    geometry_buffer_create(&buffer, 1, 0);
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.quads << " quads, way " << step.how);
        Tesselator batch = two_colour_batch(step.quads, step.how == BLOCK);
        EXPECT_EQ(batch.colors_in_vertices != 0, step.how == BLOCK);
        if (step.how == COPY)
            tesselator_upload(&batch, &buffer);
        else
            tesselator_move_into(&batch, &buffer);
        const bool block_moved = step.how == BLOCK && step.quads > 0;
        EXPECT_EQ(buffer.colors_in_vertex_buffer != 0, block_moved);
        if (block_moved) {
            EXPECT_EQ(batch.vertices, nullptr);
            EXPECT_EQ(buffer.client_arrays[1], nullptr) << "the colours go with the positions";
            EXPECT_EQ(bound_buffer_bytes(buffer.vertex_buffer), step.quads * 40);
            EXPECT_EQ(bound_buffer_bytes(buffer.color_buffer), 0) << "no store left in the colour buffer";
        }
        tesselator_free(&batch);
        GlContext::clear();
        geometry_buffer_draw(&buffer, GEOMETRY_INT_QUADS);
        int wrong = 0;
        EXPECT_EQ(squares_in_their_colour(GlContext::read(), step.quads, &wrong), step.quads);
        EXPECT_EQ(wrong, 0);
    }
    geometry_buffer_free(&buffer);
    geometry_buffer_collect();
    glFinish();
    EXPECT_EQ(geometry_buffer_collect(), 0);
}

// A driver that refuses the memory leaves the batch with its caller, copied, and turns the
// hand-over off with one warning.
TEST_F(RenderGl, RefusedClientMemoryLeavesTheBatchCopied) {
    for (bool one_block : {false, true}) {
        SCOPED_TRACE(one_block ? "one block" : "arrays apart");
        gl_capabilities_check();
        ASSERT_EQ(gl_client_storage_available, 1);
        GeometryBuffer buffer;
        geometry_buffer_create(&buffer, 1, 0);
        GLuint names[2] = {buffer.vertex_buffer, buffer.color_buffer};
        buffer.vertex_buffer = buffer.color_buffer = 0;  // no name bound: GL must refuse the storage
        Tesselator batch = two_colour_batch(QUADS, one_block);
        LogCapture log;
        tesselator_move_into(&batch, &buffer);
        EXPECT_TRUE(log.has("refused client memory")) << log.text();
        EXPECT_EQ(gl_client_storage_available, 0);
        EXPECT_NE(batch.vertices, nullptr);
        EXPECT_EQ(batch.quad_count, QUADS);
        EXPECT_EQ(buffer.client_arrays[0], nullptr);
        gl_errors_clear();
        buffer.vertex_buffer = names[0];
        buffer.color_buffer = names[1];
        geometry_buffer_free(&buffer);
        geometry_buffer_create(&buffer, 1, 0);
        tesselator_move_into(&batch, &buffer);  // copied from now on
        EXPECT_EQ(batch.quad_count, QUADS);
        GlContext::clear();
        geometry_buffer_draw(&buffer, GEOMETRY_INT_QUADS);
        int wrong = 0;
        EXPECT_EQ(squares_in_their_colour(GlContext::read(), QUADS, &wrong), QUADS);
        EXPECT_EQ(wrong, 0);
        geometry_buffer_free(&buffer);
        tesselator_free(&batch);
    }
}

TEST_F(RenderGl, EachBufferKeepsTheModeItWasCreatedIn) {
    Tesselator batch = grid_batch(QUADS);
    GeometryBuffer objects, list;
    geometry_buffer_create(&objects, 1, 0);
    settings.force_displaylist = 1;
    geometry_buffer_create(&list, 1, 0);
    EXPECT_EQ(objects.mode, GEOMETRY_MODE_BUFFERS);
    EXPECT_EQ(list.mode, GEOMETRY_MODE_LIST);
    EXPECT_NE(list.list, 0u);
    EXPECT_EQ(list.vertex_buffer, 0u);
    settings.force_displaylist = 0;
    gl_buffers_available = 0;  // a GL 1.x driver
    GeometryBuffer old_driver;
    geometry_buffer_create(&old_driver, 1, 0);
    EXPECT_EQ(old_driver.mode, GEOMETRY_MODE_LIST);
    geometry_buffer_free(&old_driver);
    gl_buffers_available = 1;
    for (GeometryBuffer* b : {&objects, &list}) {
        tesselator_upload(&batch, b);
        GlContext::clear();
        // A list keeps the layout it was compiled with: the one passed here is ignored.
        geometry_buffer_draw(b, b->mode == GEOMETRY_MODE_LIST ? GEOMETRY_FLOAT_POINTS : GEOMETRY_INT_QUADS);
        EXPECT_EQ(lit_squares(GlContext::read()), QUADS) << "mode " << int(b->mode);
    }
    tesselator_reset(&batch);
    for (GeometryBuffer* b : {&objects, &list}) {
        tesselator_upload(&batch, b);  // nothing to draw
        EXPECT_EQ(b->size, 0u);
        GlContext::clear();
        geometry_buffer_draw(b, GEOMETRY_INT_QUADS);
        EXPECT_EQ(lit_squares(GlContext::read()), 0) << "mode " << int(b->mode);
        geometry_buffer_free(b);
    }
    tesselator_free(&batch);
}

TEST_F(RenderGl, BatchDrawsFromMemoryWithOrWithoutItsColours) {
    Tesselator batch = grid_batch(3);
    glColor3f(0, 1, 0);
    tesselator_draw(&batch, 1);
    std::vector<uint8_t> pixels = GlContext::read();
    const uint8_t* p = GlContext::at(pixels, 16, 16);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    GlContext::clear();
    tesselator_draw(&batch, 0);  // the current colour applies
    pixels = GlContext::read();
    p = GlContext::at(pixels, 16, 16);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    glColor3f(1, 1, 1);
    tesselator_free(&batch);
}

TEST_F(RenderGl, ShaderProgramLinks) {
    GLuint program = shader_program_create("void main() { gl_Position = ftransform(); }",
                                           "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    ASSERT_NE(program, 0u);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    Tesselator batch = grid_batch(1);
    glUseProgram(program);
    tesselator_draw(&batch, 1);
    glUseProgram(0);
    std::vector<uint8_t> pixels = GlContext::read();
    EXPECT_EQ(GlContext::at(pixels, 16, 16)[2], 255);
    EXPECT_NE(shader_program_create(nullptr, nullptr), 0u);  // an empty program is still a name
    tesselator_free(&batch);
}

namespace {

// A PNG whose top half is red and bottom half blue, written into `dir`.
std::string write_two_band_png(const TestDir& dir, const char* name, int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            bool top = y < height / 2;
            p[0] = top ? 255 : 0;
            p[1] = 0;
            p[2] = top ? 0 : 255;
            p[3] = 255;
        }
    }
    unsigned char* png = nullptr;
    size_t size = 0;
    lodepng_encode32(&png, &size, rgba.data(), width, height);
    std::string path = dir.write(name, std::string(reinterpret_cast<char*>(png), size));
    free(png);
    return path;
}

GLint uploaded_width(const Texture& t) {
    GLint width = -1;
    glBindTexture(GL_TEXTURE_2D, t.texture_id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    return width;
}

class TextureGl : public RenderGl {
  protected:
    void TearDown() override {
        texture_caps = saved_;
        RenderGl::TearDown();
    }
    TextureCaps saved_ = texture_caps;
};

}  // namespace

TEST_F(TextureGl, LoadsPngAndResizesForDriversWithoutNpot) {
    TestDir dir{TestDir::STAY};
    std::string path = write_two_band_png(dir, "band.png", 100, 60);
    texture_caps = {};  // read from this driver
    Texture plain;
    {
        LogCapture log;
        ASSERT_EQ(texture_create(&plain, path.c_str()), 1);
        EXPECT_EQ(log.count("texture original"), 0);
    }
    EXPECT_EQ(texture_caps.npot, 1);
    EXPECT_EQ(plain.width, 100);
    EXPECT_EQ(uploaded_width(plain), 100);

    texture_caps.npot = 0;
    Texture pow2;
    LogCapture log;
    ASSERT_EQ(texture_create(&pow2, path.c_str()), 1);
    EXPECT_EQ(pow2.width, 128);
    EXPECT_EQ(pow2.height, 64);
    EXPECT_EQ(uploaded_width(pow2), 128);
    EXPECT_EQ(
        log.count("texture original: 100:60 now: 128:64 limit: " + std::to_string(texture_caps.max_size)), 1);
    texture_delete(&plain);
    texture_delete(&pow2);
    EXPECT_EQ(pow2.texture_id, 0u);
    EXPECT_EQ(pow2.pixels, nullptr);
}

TEST_F(TextureGl, DrawPutsTheImageTopRowAtTheTop) {
    TestDir dir{TestDir::STAY};
    Texture t;
    ASSERT_EQ(texture_create(&t, write_two_band_png(dir, "band.png", 8, 8).c_str()), 1);
    glColor4f(1, 1, 1, 1);
    texture_draw(&t, 64, 192, 128, 128);  // spans y 64..192
    std::vector<uint8_t> pixels = GlContext::read();
    const uint8_t* top = GlContext::at(pixels, 128, 170);
    const uint8_t* bottom = GlContext::at(pixels, 128, 80);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
    EXPECT_EQ(GlContext::at(pixels, 128, 200)[0], 0);  // above the rectangle

    // The lower half of the image only, stretched over the whole rectangle.
    GlContext::clear();
    texture_draw_sub(&t, 64, 192, 128, 128, 0, 0.5f, 1, 0.5f);
    pixels = GlContext::read();
    EXPECT_EQ(GlContext::at(pixels, 128, 170)[2], 255);
    EXPECT_EQ(GlContext::at(pixels, 128, 170)[0], 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    texture_delete(&t);
}

TEST_F(TextureGl, EmptyTextureDrawsInTheCurrentColour) {
    Texture empty;
    glColor4f(0, 1, 0, 1);
    texture_draw(&empty, 64, 192, 128, 128);
    std::vector<uint8_t> pixels = GlContext::read();
    EXPECT_EQ(GlContext::at(pixels, 128, 128)[1], 255);
    GlContext::clear();
    texture_draw_empty_rotated(128, 128, 200, 20, 3.14159265f / 2);  // now 20 wide, 200 high
    pixels = GlContext::read();
    EXPECT_EQ(GlContext::at(pixels, 128, 40)[1], 255);
    EXPECT_EQ(GlContext::at(pixels, 40, 128)[1], 0);
    glColor4f(1, 1, 1, 1);
}

namespace {

ChunkResult make_result(Chunk* chunk, int quads, uint32_t overview_colour) {
    ChunkResult r;
    r.chunk = chunk;
    r.max_height = quads;
    r.mesh = grid_batch(quads);
    r.overview = static_cast<uint32_t*>(malloc(256 * 4));
    for (int i = 0; i < 256; i++)
        r.overview[i] = overview_colour;
    return r;
}

uint32_t minimap_pixel(int x, int y) {
    std::vector<uint32_t> image(512 * 512);
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return image[size_t(y) * 512 + x];
}

}  // namespace

TEST_F(RenderGl, ChunkResultsUploadOnlyTheNewestOfEachChunk) {
    chunk_init();
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    Chunk* a = &chunks[3][5];
    Chunk* b = &chunks[0][31];
    const ChunkResult results[] = {make_result(a, 25, 0xFF0000FF), make_result(b, 4, 0xFF00FF00),
                                   make_result(a, 10, 0xFFFF0000)};
    for (const ChunkResult& r : results)
        queue_push(&chunk_result_queue, &r);
    chunk_apply_results();
    EXPECT_EQ(queue_count(&chunk_result_queue), 0);
    ASSERT_TRUE(a->created);
    ASSERT_TRUE(b->created);
    EXPECT_EQ(a->buffer.size, 40u) << "the newer mesh of chunk a";
    EXPECT_EQ(a->buffer.capacity, 40u) << "the older one was never uploaded";
    EXPECT_EQ(a->max_height, 10);
    EXPECT_EQ(b->buffer.size, 16u);
    EXPECT_EQ(minimap_pixel(16 * 5 + 3, 16 * 3 + 15), 0xFFFF0000u);
    EXPECT_EQ(minimap_pixel(16 * 31, 0), 0xFF00FF00u);

    GlContext::clear();
    geometry_buffer_draw(&a->buffer, GEOMETRY_INT_QUADS);
    EXPECT_EQ(lit_squares(GlContext::read()), 10);
    chunk_apply_results();  // nothing waiting: nothing changes
    EXPECT_EQ(a->buffer.size, 40u);
    geometry_buffer_free(&a->buffer);
    geometry_buffer_free(&b->buffer);
    texture_delete(&texture_minimap);
}

namespace {

// A patch whose every pixel tells its chunk, its place in the patch and which of the chunk's
// results it came from: a patch misplaced, cut or transposed shows.
uint32_t patch_pixel(int chunk_x, int chunk_y, int px, int py, int version) {
    return 0xFF000000u | uint32_t(chunk_x) | uint32_t(chunk_y) << 5 | uint32_t(px) << 10 |
           uint32_t(py) << 14 | uint32_t(version) << 18;
}

std::vector<uint32_t> minimap_image() {
    std::vector<uint32_t> image(512 * 512);
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return image;
}

}  // namespace

// Whatever the results of one call are gathered into, the overview ends as one patch per chunk
// would leave it: every chunk's newest patch in its place, every other pixel untouched.
TEST_F(RenderGl, ChunkOverviewPatchesOfOneCallLandAsOnePatchPerChunkWould) {
    chunk_init();
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    std::vector<uint32_t> expected(512 * 512);
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);  // a background no patch has
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, expected.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    // Calls of results, oldest first within each: a whole top row (both side edges), a row's
    // end followed by the next row's start (neighbours by index, not on the map), the bottom
    // corners, a run broken by one gap, and chunks given twice (the newer counts).
    const std::vector<std::vector<std::pair<int, int>>> calls = {
        [] {
            std::vector<std::pair<int, int>> row;
            for (int x = 31; x >= 0; x--)
                row.push_back({x, 0});
            return row;
        }(),
        {{30, 5},
         {31, 5},
         {0, 6},
         {1, 6},
         {0, 31},
         {31, 31},
         {7, 9},
         {8, 9},
         {10, 9},
         {11, 9},
         {8, 9},
         {0, 6}},
        {{9, 9}, {31, 0}, {12, 20}, {12, 21}, {12, 20}},
    };
    std::vector<Chunk*> touched;
    int version[32][32] = {};
    for (const auto& call : calls) {
        for (auto [x, y] : call) {
            Chunk* c = &chunks[y][x];
            ChunkResult r = make_result(c, 1, 0);
            int v = ++version[y][x];
            for (int py = 0; py < 16; py++)
                for (int px = 0; px < 16; px++) {
                    r.overview[py * 16 + px] = patch_pixel(x, y, px, py, v);
                    expected[size_t(16 * y + py) * 512 + 16 * x + px] = patch_pixel(x, y, px, py, v);
                }
            queue_push(&chunk_result_queue, &r);
            touched.push_back(c);
        }
        chunk_apply_results();
        ASSERT_EQ(queue_count(&chunk_result_queue), 0);
    }
    std::vector<uint32_t> image = minimap_image();
    int wrong = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint32_t got = image[size_t(y) * 512 + x], want = expected[size_t(y) * 512 + x];
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " (chunk " << x / 16 << "," << y / 16 << "): 0x"
                              << std::hex << got << ", expected 0x" << want;
        }
    EXPECT_EQ(wrong, 0);
    for (Chunk* c : touched)
        if (c->created) {
            geometry_buffer_free(&c->buffer);
            c->created = 0;
        }
    texture_delete(&texture_minimap);
}

// A frame uploads at most CHUNK_APPLY_QUADS of meshes, oldest first, and leaves the rest waiting
// for the next; a newer mesh of a chunk taken later still replaces the older.
TEST_F(RenderGl, ChunkResultsBeyondAFramesQuadsWaitForTheNextFrame) {
    chunk_init();
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    Chunk* a = &chunks[1][1];
    Chunk* b = &chunks[2][2];
    Chunk* c = &chunks[4][4];
    a->created = b->created = c->created = 0;
    const int big = static_cast<int>(CHUNK_APPLY_QUADS / 2) + 1;
    const ChunkResult results[] = {make_result(a, big, 0xFF0000FF), make_result(b, big, 0xFF00FF00),
                                   make_result(c, 3, 0xFFFF0000), make_result(a, 7, 0xFFFFFFFF)};
    for (const ChunkResult& r : results)
        queue_push(&chunk_result_queue, &r);
    chunk_apply_results();
    EXPECT_TRUE(a->created && b->created) << "the two oldest, together past the budget";
    EXPECT_FALSE(c->created);
    EXPECT_EQ(a->buffer.size, 4u * big);
    EXPECT_EQ(queue_count(&chunk_result_queue), 2);
    chunk_apply_results();
    EXPECT_TRUE(c->created);
    EXPECT_EQ(a->buffer.size, 28u) << "the newer mesh of chunk a";
    EXPECT_EQ(queue_count(&chunk_result_queue), 0);
    for (Chunk* k : {a, b, c})
        geometry_buffer_free(&k->buffer);
    texture_delete(&texture_minimap);
}
