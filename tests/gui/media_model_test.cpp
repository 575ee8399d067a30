// KV6 models drawn in a real GL context: build-then-draw, team colours, colorize and face
// shading in the cube style, the point style with its shader and fog, and style switching.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "camera.h"
#include "config.h"
#include "game.h"
#include "gl_context.h"
#include "kv6_builder.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "tesselator.h"
#include "texture.h"

namespace {

void team_set_color(decltype(team_1)* team, int r, int g, int b) {
    team->red = static_cast<uint8_t>(r);
    team->green = static_cast<uint8_t>(g);
    team->blue = static_cast<uint8_t>(b);
}

// One voxel of the given file colour with every face visible, centred on the model origin.
void load_single_voxel(KV6Model* model, uint32_t color, uint8_t normal, float scale) {
    Kv6Bytes k;
    k.xsiz = k.ysiz = k.zsiz = 1;
    k.xpiv = k.ypiv = k.zpiv = 0.5f;
    k.voxels = {{color, 0, 0x3F, normal}};
    k.columns = {1};
    std::vector<uint8_t> bytes = k.build();
    ASSERT_EQ(kv6_load(model, bytes.data(), bytes.size()), 1);
    model->scale = scale;
}

class ModelDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(GlContext::open()) << "needs a display (run under Xvfb)";
        log_set_quiet(true);
        kv6_normals_init();
        kv6_free_all();
        if (!texture_dummy.texture_id) {
            auto* pixel = static_cast<uint32_t*>(calloc(1, sizeof(uint32_t)));  // the texture owns it
            texture_create_buffer(&texture_dummy, 1, 1, pixel, 1);
        }
        settings.voxlap_models = 0;
        settings.multisamples = 0;
        settings.window_height = GlContext::SIZE;
        settings.camera_fov = 90;
        settings.view_distance = 128;
        team_set_color(&team_1, 40, 80, 200);
        team_set_color(&team_2, 200, 100, 0);
        gl_capabilities_check();
        GlContext::begin_2d();
        matrix_select(&matrix_projection);
        matrix_identity();
        matrix_ortho(0, GlContext::SIZE, 0, GlContext::SIZE, -100, 100);
        matrix_begin_overlay();
        glEnable(GL_DEPTH_TEST);
        // Lit colour = vertex colour: 0.2 scene ambient + 0.8 light ambient, no diffuse part.
        const float ambient[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        const float none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
    }
    void TearDown() override {
        glDisable(GL_DEPTH_TEST);
        kv6_free_all();
        fog_active = 0;
        log_set_quiet(false);
    }
    // Draws `model` at the window centre turned by (angle, axis) and returns the centre pixel.
    static std::array<int, 3> draw_centre(KV6Model* model, int team, float angle = 0, float ax = 0,
                                          float ay = 1, float az = 0) {
        GlContext::clear();
        matrix_select(&matrix_model);
        matrix_push();
        matrix_translate(GlContext::SIZE / 2.0f, GlContext::SIZE / 2.0f, 0);
        matrix_rotate(angle, ax, ay, az);
        matrix_upload();
        kv6_render(model, team);
        matrix_pop();
        auto pixels = GlContext::read();
        const uint8_t* p = GlContext::at(pixels, GlContext::SIZE / 2, GlContext::SIZE / 2);
        return {p[0], p[1], p[2]};
    }
};

MATCHER_P3(NearColor, r, g, b, "") {
    return std::abs(arg[0] - r) <= 2 && std::abs(arg[1] - g) <= 2 && std::abs(arg[2] - b) <= 2;
}

TEST_F(ModelDraw, FirstCubeDrawOnlyBuildsSecondDraws) {
    load_single_voxel(&model_grenade, 0x00336699, 0, 100);
    EXPECT_EQ(model_grenade.uploaded, 0);
    EXPECT_THAT(draw_centre(&model_grenade, 0), NearColor(0, 0, 0));
    EXPECT_EQ(model_grenade.uploaded, 1);
    // Front face (+y in the file, brightness 0.9) of colour red 0x33, green 0x66, blue 0x99.
    EXPECT_THAT(draw_centre(&model_grenade, 0), NearColor(45, 91, 137));
    kv6_render(nullptr, 0);  // a null model draws nothing and does not crash
}

TEST_F(ModelDraw, TeamVoxelsTakeTeamColourOrBlack) {
    load_single_voxel(&model_player_torso, 0x00000000, 0, 100);
    draw_centre(&model_player_torso, 0);  // builds
    struct Case {
        int team;
        int r, g, b;
    };
    // Team colour x 0.75 x the front face's 0.9 (the base colour of team voxels is white).
    const Case cases[] = {
        {0, static_cast<int>(229.5f * 40 / 255 * 0.75f), static_cast<int>(229.5f * 80 / 255 * 0.75f),
         static_cast<int>(229.5f * 200 / 255 * 0.75f)},
        {1, static_cast<int>(229.5f * 200 / 255 * 0.75f), static_cast<int>(229.5f * 100 / 255 * 0.75f), 0},
        {255, 0, 0, 0},
        {7, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_THAT(draw_centre(&model_player_torso, c.team), NearColor(c.r, c.g, c.b)) << "team " << c.team;
}

TEST_F(ModelDraw, ColorizedBlockTakesTheGivenColourWithFaceShading) {
    load_single_voxel(&model_block, 0x0011EE22, 0, 100);
    model_block.colorize = 1;
    model_block.red = 1;
    model_block.green = 0;
    model_block.blue = 0;
    draw_centre(&model_block, 0);  // builds
    struct Case {
        const char* face;
        float angle, ax, ay, az;
        float shade;
    };
    // Each turn brings one face of the cube towards the viewer (+z).
    const Case cases[] = {
        {"top", 90, 1, 0, 0, 1.0f},  {"bottom", -90, 1, 0, 0, 0.6f}, {"back", 180, 0, 1, 0, 0.95f},
        {"front", 0, 0, 1, 0, 0.9f}, {"left", 90, 0, 1, 0, 0.85f},   {"right", -90, 0, 1, 0, 0.8f},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(draw_centre(&model_block, 1, c.angle, c.ax, c.ay, c.az),
                    NearColor(static_cast<int>(255 * c.shade), 0, 0))
            << c.face;
    }
    model_block.colorize = 0;
}

TEST_F(ModelDraw, PointStyleDrawsAtOnceWithShaderShading) {
    settings.voxlap_models = 1;
    // Normal entry 0 points away from the shader's light: the diffuse term is its floor, 0.5.
    load_single_voxel(&model_intel, 0x00FF0000, 0, 0.2f);
    EXPECT_THAT(draw_centre(&model_intel, 0), NearColor(128, 0, 0));
    EXPECT_EQ(model_intel.uploaded, 1);
    EXPECT_NE(model_shader, -1);

    load_single_voxel(&model_tent, 0x00000000, 0, 0.2f);
    EXPECT_THAT(draw_centre(&model_tent, 1), NearColor(75, 37, 0));  // 200, 100, 0 x 0.75 x 0.5
}

TEST_F(ModelDraw, PointStyleFadesIntoFogAtViewDistance) {
    settings.voxlap_models = 1;
    load_single_voxel(&model_intel, 0x00FF0000, 0, 0.2f);
    fog_color[0] = 0.25f;
    fog_color[1] = 0.5f;
    fog_color[2] = 0.75f;
    fog_active = 1;
    camera_x = GlContext::SIZE / 2.0f + 200;  // the point is 200 blocks away horizontally
    camera_z = 0;
    EXPECT_THAT(draw_centre(&model_intel, 0), NearColor(64, 128, 191));
    fog_active = 0;
    EXPECT_THAT(draw_centre(&model_intel, 0), NearColor(128, 0, 0));
}

TEST_F(ModelDraw, FreeAllRebuildsInTheStyleThenInForce) {
    load_single_voxel(&model_spade, 0x00FF0000, 0, 100);
    draw_centre(&model_spade, 0);
    EXPECT_THAT(draw_centre(&model_spade, 0), NearColor(229, 0, 0));
    settings.voxlap_models = 1;
    kv6_free_all();
    EXPECT_EQ(model_spade.uploaded, 0);
    model_spade.scale = 0.2f;
    EXPECT_THAT(draw_centre(&model_spade, 0), NearColor(128, 0, 0));  // points, drawn at once
    settings.voxlap_models = 0;
    kv6_free_all();
    model_spade.scale = 100;
    EXPECT_THAT(draw_centre(&model_spade, 0), NearColor(0, 0, 0));  // cubes again: build first
    EXPECT_THAT(draw_centre(&model_spade, 0), NearColor(229, 0, 0));
}

TEST_F(ModelDraw, LightFollowsTheSunExposureAndIsHalfOutsideTheMap) {
    map_startup();
    struct Case {
        int x, y, z;
        float light;
    };
    map_put(10, 41, 9, 0x808080);  // shades the cell (10, 40, 10) from the sun: 127 - 18
    const Case cases[] = {
        {-1, 10, 10, 0.5f},
        {10, 10, -3, 0.5f},
        {10, 63, 10, 0.5f},  // only the air above the map lies towards the sun
        {10, 40, 10, 0.5f * 109 / 127},
    };
    for (const Case& c : cases) {
        kv6_light_at(c.x, c.y, c.z);
        float ambient[4], diffuse[4];
        glGetLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        EXPECT_FLOAT_EQ(ambient[0], c.light) << c.x << "," << c.y << "," << c.z;
        EXPECT_FLOAT_EQ(diffuse[2], c.light) << c.x << "," << c.y << "," << c.z;
        EXPECT_FLOAT_EQ(ambient[3], 1.0f);
    }
}

}  // namespace
