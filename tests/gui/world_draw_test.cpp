// The map's drawing in the client's frame: the darkening of damaged blocks and the falling
// pieces of a collapse, on a generated map in a real window, checked on the pixels.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "hashtable.h"
#include "map.h"
#include "map_debris.h"
#include "matrix.h"
#include "tesselator.h"

namespace {

using client_fixture::remesh_dirty;

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr float PI = 3.14159265f;

struct Rgb {
    float r, g, b;
};

class WorldDraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        client_fixture::start({WIDTH, HEIGHT});
        client_fixture::show_generated_map(1);
    }
    static void TearDownTestSuite() { client_fixture::stop(); }

    // Draws one frame seen from (x, y, z) along yaw `a` and angle from straight up `b`.
    void view(float x, float y, float z, float a, float b) { pixels_ = client_fixture::view(x, y, z, a, b); }
    Rgb centre() const {
        const uint8_t* p = &pixels_[(size_t(HEIGHT / 2) * WIDTH + WIDTH / 2) * 4];
        return {float(p[0]), float(p[1]), float(p[2])};
    }
    static void save(const std::string& name) { client_fixture::save(name); }

    std::vector<uint8_t> pixels_;
};

}  // namespace

TEST_F(WorldDraw, DamageDarkensTheBlockByItsLevelUntilTheBlockGoes) {
    // A grey block in the top layer seen straight from above: no shadow, little fog.
    const int bx = 300, bz = 120;
    for (int x = bx - 2; x <= bx + 2; x++)
        for (int z = bz - 2; z <= bz + 2; z++)
            map_put(x, 63, z, MAP_AIR);
    map_put(bx, 63, bz, 0xC8C8C8);
    remesh_dirty();
    auto seen = [this] {
        view(bx + 0.5f, 66.0f, bz + 0.5f, 0, 3.14f);
        return centre().r;
    };
    float clean = seen();
    EXPECT_NEAR(200, clean, 4);
    struct Case {
        int hit;
        int alpha;
    } cases[] = {{50, 95}, {50, 191}};  // 50 %, then 100 %: alpha trunc(damage x 1.9125)
    for (const Case& c : cases) {
        map_damage_add(bx, 63, bz, c.hit);
        EXPECT_NEAR(clean * (255 - c.alpha) / 255, seen(), 3) << "after a hit of " << c.hit;
    }
    save("damaged_block");
    map_put(bx, 63, bz, MAP_AIR);
    remesh_dirty();
    seen();
    EXPECT_EQ(0, map_damage_level(bx, 63, bz)) << "the entry goes with its block";
}

TEST_F(WorldDraw, CollapsedPieceIsDrawnWhereItFalls) {
    // A red cube of 3 x 3 x 3 floating high over the map, seen from 8 blocks east of it.
    const int bx = 250, by = 55, bz = 60;
    for (int x = bx; x < bx + 3; x++)
        for (int y = by; y < by + 3; y++)
            for (int z = bz; z < bz + 3; z++)
                map_put(x, y, z, 0x1E1EFA);
    remesh_dirty();
    auto look = [this] { view(bx + 11.5f, by + 1.5f, bz + 1.5f, 1.5f * PI, PI / 2); };
    look();
    EXPECT_GT(centre().r, 150);  // its +x face, shaded 0.75 and partly in its own shadow

    ASSERT_EQ(1, map_collapse_check(bx + 1, by + 1, bz + 1));
    remesh_dirty();
    look();
    // The blocks left the map and the piece is not taken yet: only sky behind.
    EXPECT_NEAR(fog_color[0] * 255, centre().r, 3);
    EXPECT_NEAR(fog_color[2] * 255, centre().b, 3);

    map_debris_update(0.0f);  // takes the piece; with no time passed it stays where it was
    ASSERT_EQ(1u, debris_table.count);
    look();
    Rgb falling = centre();
    save("falling_debris");
    // Its right face shaded 0.8 and drawn with alpha 0xCC over the sky behind it.
    float expected = 250 * 0.8f * 0xCC / 255 + fog_color[0] * 255 * (1 - 0xCC / 255.0f);
    EXPECT_NEAR(expected, falling.r, 12) << falling.r << " " << falling.g << " " << falling.b;
    EXPECT_LT(falling.g, 80);
    bool uploaded = false;
    ht_each(&debris_table, &uploaded, [](const void*, void* value, void* user) {
        *static_cast<bool*>(user) = static_cast<Debris*>(value)->uploaded == 1;
        return true;
    });
    EXPECT_TRUE(uploaded) << "the mesh moves into its buffer on the first draw";

    // It falls: a second later it is below where it started.
    for (int i = 0; i < 30; i++)
        map_debris_update(1.0f / 60);
    float y = 0;
    ht_each(&debris_table, &y, [](const void*, void* value, void* user) {
        *static_cast<float*>(user) = static_cast<Debris*>(value)->position[1];
        return true;
    });
    EXPECT_LT(y, by + 1.5f - 1.0f);
}

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
