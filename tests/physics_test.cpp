// The physics both sides run: the piece search on a bare voxel store, and one table of grenade
// throws and one of cut structures played through the client's callers (its grenades, its map
// with the collapse worker) and the server's (its grenade updates, its block removal) on the same
// world, which must come out alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "grenade.h"
#include "log.h"
#include "map.h"
#include "net_fixture.h"
#include "physics.h"
#include "protocol.h"
#include "sv_combat.h"
#include "sv_game.h"
#include "sv_geometry.h"
#include "sv_map.h"

namespace {

constexpr float STEP = 1.0f / 60.0f;  // the fixed step of both sides
constexpr uint32_t GREY = 0x808080;

// ---- the search on a bare store -------------------------------------------------------------

bool voxel_cell(const void* map, int x, int y, int z) {
    return voxel_solid(static_cast<const VoxelMap*>(map), x, y, z) != 0;
}

struct Store {
    VoxelMap voxels;
    PhysicsMap physics{voxel_cell, &voxels};
    Store() { voxel_create(&voxels, VOXEL_MAP_X, VOXEL_MAP_Y, VOXEL_MAP_Z, nullptr, 0); }
    ~Store() { voxel_free(&voxels); }
    void column(int x, int y, int z0, int z1) {
        for (int z = z0; z <= z1; z++)
            voxel_put(&voxels, x, y, z, GREY);
    }
};

}  // namespace

TEST(Physics, PieceSearchFloatsOnlyPiecesThatMissTheGround) {
    Store s;
    s.column(10, 10, 40, 62);  // a pillar on the ground layer
    s.column(20, 20, 40, 61);  // hangs one cell short of it
    s.column(21, 21, 62, 62);  // diagonal to its foot: no face contact
    s.column(30, 30, 50, 50);  // one block in the air
    // Hanging one cell short, joined at the top by a beam to a pillar that stands: a search
    // going down first must come back up from the dead end.
    s.column(50, 50, 40, 61);
    for (int x = 51; x <= 55; x++)
        s.column(x, 50, 40, 40);
    s.column(56, 50, 40, 62);
    // The same without the standing pillar: the whole piece, each cell once.
    s.column(70, 70, 40, 61);
    for (int x = 71; x <= 75; x++)
        s.column(x, 70, 40, 40);
    struct Case {
        int x, y, z;
        bool floats;
        size_t blocks;
        const char* what;
    } cases[] = {
        {10, 10, 40, false, 0, "a pillar standing on the ground"},
        {20, 20, 40, true, 22, "a pillar hanging one cell short"},
        {30, 30, 50, true, 1, "a lone block"},
        {50, 50, 40, false, 0, "a dead end down, the ground along the beam"},
        {50, 50, 55, false, 0, "from inside the dead end"},
        {70, 70, 40, true, 27, "a dead end down and a beam, all in the air"},
        {75, 70, 40, true, 27, "the same from the beam's end"},
        {31, 30, 50, false, 0, "air"},
        {21, 21, 62, false, 0, "a ground cell is never searched"},
        {-1, 30, 50, false, 0, "outside the map"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> piece;
        EXPECT_EQ(physics_piece_floats(&s.physics, c.x, c.y, c.z, nullptr, &piece), c.floats) << c.what;
        EXPECT_EQ(piece.size(), c.blocks) << c.what;
    }
}

TEST(Physics, PieceSearchesAfterOneChangeShareWhatTheyFoundGrounded) {
    Store s;
    // A bridge over two pillars: once one search proves it grounded, the next start on it is
    // answered without asking the map again.
    s.column(100, 50, 30, 62);
    s.column(160, 50, 30, 62);
    for (int x = 101; x < 160; x++)
        s.column(x, 50, 30, 30);
    std::unordered_set<uint32_t> grounded;
    std::vector<uint32_t> piece;
    EXPECT_FALSE(physics_piece_floats(&s.physics, 130, 50, 30, &grounded, &piece));
    EXPECT_TRUE(grounded.count(voxel_key(131, 50, 30)));
    struct Counter {
        const VoxelMap* voxels;
        int asked = 0;
    } counter{&s.voxels};
    const PhysicsMap counting = {[](const void* m, int x, int y, int z) {
                                     auto* c = static_cast<Counter*>(const_cast<void*>(m));
                                     c->asked++;
                                     return voxel_solid(c->voxels, x, y, z) != 0;
                                 },
                                 &counter};
    EXPECT_FALSE(physics_piece_floats(&counting, 131, 50, 30, &grounded, &piece));
    EXPECT_EQ(counter.asked, 1) << "only whether the start is solid";
    EXPECT_TRUE(piece.empty());
}

// ---- both sides on one world ----------------------------------------------------------------

namespace {

// Waits up to ten seconds for `done`, polling.
template <typename F> bool wait_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The client's map and an offline server, both on the flat test world (ground at z = 62 over
// the water layer); blocks are put and taken on both through their own map modules.
class BothSides : public ::testing::Test {
  public:  // the tables' world builders call in from outside
    std::unique_ptr<sv::Server> server;

    static void SetUpTestSuite() {
        static bool started = false;
        if (!started) {
            log_set_quiet(true);
            chunk_init();
            map_startup();
            started = true;
        }
    }
    void TearDown() override { stop(); }

    // A fresh world on both sides: every case of a table starts with one.
    void start() {
        stop();
        size_t size = 0;
        uint8_t* vxl = file_try_load(flat_map_file().c_str(), &size);
        ASSERT_NE(vxl, nullptr);
        map_replace(vxl, size);
        free(vxl);
        sv::ServerConfig config = test_server_config();
        config.map_file = flat_map_file();
        server = sv::sv_server_create(config, false);
        ASSERT_TRUE(server);
        memset(grenades, 0, sizeof grenades);
    }
    void stop() {
        drain_debris();
        if (server)
            sv::sv_server_shutdown(server.get());
        server.reset();
    }

    // Wire-frame cells on both sides.
    void put(int x, int y, int z) {
        map_put(x, MAP_SIZE_Y - 1 - z, y, static_cast<int>(GREY));
        sv::sv_map_put(&server->map, x, y, z, GREY);
    }
    void box(int x0, int y0, int z0, int x1, int y1, int z1, bool solid = true) {
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++)
                    if (solid)
                        put(x, y, z);
                    else
                        dig(x, y, z, false);
    }
    // Removes a cell on both sides; with `collapse` each side then runs its own search: the
    // client's worker on the cell's neighbours, the server's block rules.
    void dig(int x, int y, int z, bool collapse = true) {
        map_put(x, MAP_SIZE_Y - 1 - z, y, MAP_AIR);
        sv::sv_map_clear(&server->map, x, y, z);
        if (!collapse)
            return;
        map_queue_collapse(x, MAP_SIZE_Y - 1 - z, y);
        const int32_t cell[1][3] = {{x, y, z}};
        sv::sv_geometry_collapse(&server->map, cell, 1);
    }
    static int drain_debris() {
        int blocks = 0;
        Debris d;
        while (queue_try_pop(&debris_queue, &d)) {
            blocks += static_cast<int>(d.blocks.count);
            ht_destroy(&d.blocks);
            tesselator_free(&d.mesh);
        }
        return blocks;
    }
    bool client_solid(int x, int y, int z) const { return !map_is_empty(x, MAP_SIZE_Y - 1 - z, y); }
    bool server_solid(int x, int y, int z) const { return sv::sv_map_solid(&server->map, x, y, z); }
};

}  // namespace

TEST_F(BothSides, ThrownGrenadesFlyAndBounceAlike) {
    struct Throw {
        const char* what;
        float pos[3], velocity[3];
        void (*world)(BothSides*);
    } throws[] = {
        {"dropped onto the ground, rolling", {300.5f, 300.5f, 58.0f}, {0.2f, 0, 0}, nullptr},
        {"thrown up and falling back", {100.5f, 100.5f, 50.0f}, {0, 0, -1.2f}, nullptr},
        {"against a wall",
         {200.5f, 200.5f, 55.0f},
         {0.9f, 0.1f, -0.3f},
         [](BothSides* t) { t->box(206, 195, 45, 206, 205, 61); }},
        {"into an inner corner",
         {150.2f, 150.2f, 56.0f},
         {0.6f, 0.6f, 0.2f},
         [](BothSides* t) {
             t->box(154, 145, 50, 154, 154, 61);
             t->box(145, 154, 50, 154, 154, 61);
         }},
        {"onto the edge of a roof",
         {250.5f, 80.5f, 40.0f},
         {0.5f, 0.3f, 0.1f},
         [](BothSides* t) { t->box(253, 80, 48, 260, 90, 48); }},
        {"across the map's edge into a wall on the far side",
         {509.5f, 30.5f, 57.0f},
         {0.8f, 0, -0.2f},
         [](BothSides* t) { t->box(2, 25, 50, 2, 35, 61); }},
        {"into a pit through the ground to the water layer",
         {400.5f, 400.5f, 58.0f},
         {0.05f, 0.02f, 0},
         [](BothSides* t) { t->box(398, 398, 62, 402, 402, 62, false); }},
    };
    constexpr int STEPS = 240;
    for (const Throw& t : throws) {
        start();
        if (t.world)
            t.world(this);
        float client_pos[3], client_velocity[3];
        protocol_pos_from_wire(t.pos, client_pos);
        protocol_dir_from_wire(t.velocity, client_velocity);
        Grenade* g = grenade_add(1, 100, client_pos, client_velocity);
        sv::GameGrenade thrown{1, false, server->now, server->now, 100, {}, {}};
        memcpy(thrown.pos, t.pos, sizeof thrown.pos);
        memcpy(thrown.velocity, t.velocity, sizeof thrown.velocity);
        server->game.grenades.push_back(thrown);
        float worst = 0;
        for (int step = 0; step < STEPS; step++) {
            grenade_update(STEP);
            server->now += STEP;
            sv::sv_combat_update_grenades(server.get());
            ASSERT_EQ(server->game.grenades.size(), 1u) << t.what;
            const sv::GameGrenade& s = server->game.grenades[0];
            float pos[3], velocity[3];
            protocol_pos_to_wire(g->pos, pos);
            protocol_dir_to_wire(g->velocity, velocity);
            for (int i = 0; i < 3; i++) {
                worst = std::max(worst, std::fabs(pos[i] - s.pos[i]));
                ASSERT_NEAR(pos[i], s.pos[i], 1e-4f) << t.what << ": step " << step << ", axis " << i;
                ASSERT_NEAR(velocity[i], s.velocity[i], 1e-4f)
                    << t.what << ": step " << step << ", axis " << i;
            }
        }
        EXPECT_LT(worst, 1e-4f) << t.what << ": the client frame loses no more than rounding";
    }
}

TEST_F(BothSides, CutStructuresFallAlike) {
    struct Cut {
        const char* what;
        void (*world)(BothSides*);
        int cell[3];  // removed, wire frame
        int falls;    // blocks that fall
        int box[6];   // the cells compared afterwards
    } cuts[] = {
        {"a beam on a pillar cut at its foot",
         [](BothSides* t) {
             t->box(50, 50, 56, 50, 50, 61);
             t->box(51, 50, 56, 56, 50, 56);
         },
         {50, 50, 61},
         5 + 6,
         {48, 48, 54, 58, 52, 62}},
        {"a bridge cut in the middle stands on its two pillars",
         [](BothSides* t) {
             t->box(70, 60, 50, 70, 60, 61);
             t->box(80, 60, 50, 80, 60, 61);
             t->box(71, 60, 50, 79, 60, 50);
         },
         {75, 60, 50},
         0,
         {68, 58, 48, 82, 62, 62}},
        {"a tower held only diagonally",
         [](BothSides* t) {
             t->box(90, 90, 55, 90, 90, 60);
             t->box(91, 91, 61, 91, 91, 61);
             t->box(90, 90, 61, 90, 90, 61);
         },
         {90, 90, 61},
         6,
         {88, 88, 53, 93, 93, 62}},
        {"a ledge at the map's edge does not hold on the far side",
         [](BothSides* t) {
             t->box(0, 120, 50, 3, 120, 50);
             t->box(3, 120, 51, 3, 120, 61);
             t->box(511, 120, 50, 511, 120, 61);
         },
         {3, 120, 61},
         4 + 10,
         {0, 118, 48, 5, 122, 62}},
        {"a grounded arch loses a leg and hangs from the other",
         [](BothSides* t) {
             t->box(30, 200, 55, 30, 200, 61);
             t->box(36, 200, 55, 36, 200, 61);
             t->box(31, 200, 55, 35, 200, 55);
         },
         {36, 200, 61},
         0,
         {28, 198, 53, 38, 202, 62}},
    };
    for (const Cut& c : cuts) {
        start();
        c.world(this);
        dig(c.cell[0], c.cell[1], c.cell[2]);
        ASSERT_TRUE(wait_until([] { return map_collapse_idle(); })) << c.what;
        EXPECT_EQ(drain_debris(), c.falls) << c.what << ": blocks falling on the client";
        int differ = 0;
        for (int z = c.box[2]; z <= c.box[5]; z++)
            for (int y = c.box[1]; y <= c.box[4]; y++)
                for (int x = c.box[0]; x <= c.box[3]; x++)
                    differ += client_solid(x, y, z) != server_solid(x, y, z);
        EXPECT_EQ(differ, 0) << c.what << ": cells that differ between the client and the server";
    }
}
