// The client's world pass on a generated map: the real window, the program's start-up, meshing
// workers and frame_render, with the camera put at chosen places. Asserts properties of the pixels and
// saves screenshots (into $CRAGFIRE_SCREENSHOT_DIR as well when it is set).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "client_fixture.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "tesselator.h"

namespace {

using client_fixture::remesh_dirty;

constexpr int WIDTH = 800, HEIGHT = 600;
constexpr float PI = 3.14159265f;

struct Rgb {
    float r, g, b;
};

// Game colour: red in the lowest byte.
int game_colour(int r, int g, int b) {
    return r | g << 8 | b << 16;
}

class World : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        client_fixture::start({WIDTH, HEIGHT});
        client_fixture::show_generated_map(1);
    }
    static void TearDownTestSuite() { client_fixture::stop(); }

    // Draws one frame seen from (x, y, z) along yaw `a` and angle from straight up `b`.
    void view(float x, float y, float z, float a, float b, int mode = CAMERA_SPECTATOR) {
        pixels_ = client_fixture::view(x, y, z, a, b, mode);
    }
    // Pixel (x, y) of the last frame, y = 0 at the bottom.
    Rgb pixel(int x, int y) const {
        const uint8_t* p = &pixels_[(size_t(y) * WIDTH + x) * 4];
        return {float(p[0]), float(p[1]), float(p[2])};
    }
    Rgb centre() const { return pixel(WIDTH / 2, HEIGHT / 2); }
    static Rgb fog() { return {fog_color[0] * 255, fog_color[1] * 255, fog_color[2] * 255}; }
    static float difference(Rgb a, Rgb b) {
        return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
    }
    // Fraction of the way from `colour` to the fog colour, on the channel that moves most.
    static float fog_fraction(Rgb seen, Rgb colour) {
        Rgb f = fog();
        float best = 0, fraction = 0;
        const float diffs[3][2] = {{f.r - colour.r, seen.r - colour.r},
                                   {f.g - colour.g, seen.g - colour.g},
                                   {f.b - colour.b, seen.b - colour.b}};
        for (const auto& d : diffs) {
            if (std::fabs(d[0]) > best) {
                best = std::fabs(d[0]);
                fraction = d[1] / d[0];
            }
        }
        return fraction;
    }
    int fog_pixels() const {
        int n = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                n += difference(pixel(x, y), fog()) <= 1.5f;
        return n;
    }
    static void save(const std::string& name) { client_fixture::save(name); }
    // Clears the top layer from x0 to x1 (wrapping) along row z, so that the view there is free.
    static void clear_top_row(int x0, int x1, int z) {
        for (int x = x0; x <= x1; x++) {
            for (int dz = -1; dz <= 1; dz++)
                map_put((x + 512) % 512, 63, z + dz, MAP_AIR);
        }
    }

    std::vector<uint8_t> pixels_;
};

}  // namespace

TEST_F(World, SkyHasTheFogColour) {
    view(256, 63.5f, 256, 0.5f, 0.35f);  // looking steeply up
    for (int x = 0; x < WIDTH; x += 50)
        EXPECT_LE(difference(pixel(x, HEIGHT - 1), fog()), 1.5f) << "top row at x " << x;
    EXPECT_LE(difference(centre(), fog()), 1.5f);
}

TEST_F(World, KnownBlockShowsItsShadedColours) {
    const int bx = 300, bz = 200;
    clear_top_row(bx - 4, bx + 8, bz);
    map_put(bx, 63, bz, game_colour(200, 60, 100));  // the top layer: never in shadow
    remesh_dirty();
    const Rgb colour = {200, 60, 100};

    view(bx + 0.5f, 66.0f, bz + 0.5f, 0, 3.14f);  // straight down onto the top face
    EXPECT_LE(difference(centre(), colour), 2.0f) << centre().r << " " << centre().g << " " << centre().b;

    // Its +x face from 2.5 blocks away: shading 0.75, and a trace of fog at that distance.
    view(bx + 3.5f, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);
    Rgb side = {150, 45, 75};
    float f = 2.5f / 128;
    Rgb expected = {side.r + (fog().r - side.r) * f, side.g + (fog().g - side.g) * f,
                    side.b + (fog().b - side.b) * f};
    EXPECT_LE(difference(centre(), expected), 4.0f) << centre().r << " " << centre().g << " " << centre().b;
    save("known_block_side");
}

TEST_F(World, FogGrowsWithHorizontalDistance) {
    const int bx = 100, bz = 420;
    clear_top_row(bx - 2, bx + 150, bz);
    map_put(bx, 63, bz, game_colour(30, 40, 20));
    remesh_dirty();
    const Rgb face = {22, 30, 15};  // the +x face: 0.75 of the colour
    float previous = -1;
    for (float distance : {8.0f, 32.0f, 64.0f, 96.0f, 120.0f}) {
        view(bx + 1 + distance, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);
        float f = fog_fraction(centre(), face);
        EXPECT_NEAR(f, (distance + 0.5f) / 128, 0.06f) << "at distance " << distance;
        EXPECT_GT(f, previous) << "at distance " << distance;
        previous = f;
    }
    view(bx + 1 + 135, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);  // past the fog's end
    EXPECT_LE(difference(centre(), fog()), 1.5f);

    // The lighting-based fog also hides the far block more than the near one, and leaves no
    // lighting switched on behind it.
    settings.smooth_fog = 1;
    view(bx + 1 + 8, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);
    float near_fog = fog_fraction(centre(), face);
    view(bx + 1 + 110, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);
    float far_fog = fog_fraction(centre(), face);
    settings.smooth_fog = 0;
    EXPECT_LT(near_fog, 0.3f);
    EXPECT_GT(far_fog, 0.7f);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_EQ(fog_active, 0);
}

TEST_F(World, WorldRepeatsPastTheMapEdge) {
    const int bz = 300;
    clear_top_row(495, 512 + 20, bz);
    map_put(500, 63, bz, game_colour(250, 20, 20));
    remesh_dirty();
    // From x = 10 looking towards -x: the block at x = 500 shows again at x = -12.
    view(10.5f, 63.5f, bz + 0.5f, 1.5f * PI, PI / 2);
    const Rgb face = {187, 15, 15};  // its +x face
    float f = fog_fraction(centre(), face);
    EXPECT_NEAR(f, 21.5f / 128, 0.06f) << centre().r << " " << centre().g << " " << centre().b;

    // Terrain beyond the edge fills the lower half of the view as it does inside the map.
    view(4, 50, 256, 1.5f * PI, 1.9f);
    int ground = 0;
    for (int y = 0; y < HEIGHT / 2; y += 10)
        for (int x = 0; x < WIDTH; x += 10)
            ground += difference(pixel(x, y), fog()) > 10;
    EXPECT_GT(ground, (HEIGHT / 20) * (WIDTH / 10) * 9 / 10);
    save("map_edge");
}

TEST_F(World, ScreenshotsFromAboveAndOnTheGround) {
    view(256, 100, 120, 0.0f, 2.25f);  // spectator high over the map, looking south-east and down
    int sky = fog_pixels();
    EXPECT_GT(sky, WIDTH * HEIGHT / 20);      // the sky above the horizon
    EXPECT_LT(sky, WIDTH * HEIGHT * 6 / 10);  // and the landscape below it
    save("spectator_overview");

    // First person on the ground of the west team area.
    float x = 40.5f, z = 256.5f;
    int ground = 63;
    while (ground > 0 && map_is_empty(int(x), ground, int(z)))
        ground--;
    view(x, ground + 1 + 1.6f, z, 0.5f * PI, 1.65f, CAMERA_FPS);
    sky = fog_pixels();
    EXPECT_GT(sky, WIDTH * HEIGHT / 20);
    EXPECT_LT(sky, WIDTH * HEIGHT * 8 / 10);
    save("first_person");
}

TEST_F(World, HeldBlockOutlinesTheCellItWouldFill) {
    // Standing in the west team area, looking down at the ground two blocks ahead.
    const float x = 40.5f, z = 300.5f;
    int ground = 63;
    while (ground > 0 && map_is_empty(int(x), ground, int(z)))
        ground--;
    players_reset_all();
    local_player_id = 0;
    Player& p = players[0];
    p.connected = 1;
    p.alive = 1;
    p.held_item = TOOL_SPADE;
    // Counted away from the HUD's corners: the palette's selected cell blinks white.
    auto white_pixels = [this] {
        int n = 0;
        for (int y = HEIGHT / 6; y < HEIGHT * 5 / 6; y++)
            for (int x = WIDTH / 6; x < WIDTH * 5 / 6; x++) {
                Rgb c = pixel(x, y);
                n += c.r == 255 && c.g == 255 && c.b == 255;
            }
        return n;
    };
    const float eye = ground + 1 + 1.6f;
    view(x, eye, z, 0.0f, 2.6f, CAMERA_FPS);
    int without = white_pixels();
    p.held_item = TOOL_BLOCK;
    view(x, eye, z, 0.0f, 2.6f, CAMERA_FPS);
    int with_block = white_pixels();
    save("block_outline");
    EXPECT_GT(with_block - without, 200) << "the 12 edges of the target cell in white";
    p.input_keys = INPUT_SPRINT;  // no outline while sprinting
    view(x, eye, z, 0.0f, 2.6f, CAMERA_FPS);
    EXPECT_EQ(white_pixels(), without);
    p.input_keys = 0;
    view(x, eye + 10, z, 0.0f, 2.6f, CAMERA_FPS);  // the target now lies too far away
    EXPECT_LT(white_pixels() - without, 50);
    p.held_item = TOOL_GUN;
}

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
