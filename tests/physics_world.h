#pragma once
// Small hand-built worlds for the collision, player and camera tests: the real map module,
// emptied before each test, with blocks put through the map API.
#include <gtest/gtest.h>

#include "camera.h"
#include "map.h"
#include "player.h"
#include "window.h"

class PhysicsWorld : public ::testing::Test {
  public:
    static constexpr float STEP = 0.016666668f;  // the fixed physics step

  protected:
    void SetUp() override {
        map_startup();
        map_replace(nullptr, 0);  // the empty world: only the bottom layer y = 0 is solid
        players_reset_all();
        local_player_reset();
        win_keys_reset();
    }

    // Solid blocks in the box of cells x0..x1, y0..y1, z0..z1 (inclusive).
    static void fill(int x0, int y0, int z0, int x1, int y1, int z1, int colour = 0x808080) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++)
                    map_put(x, y, z, colour);
    }

    static void clear(int x0, int y0, int z0, int x1, int y1, int z1) {
        fill(x0, y0, z0, x1, y1, z1, MAP_AIR);
    }

    // A connected, living player at `pos` (client frame) looking along +x, with no step-up lag.
    static Player* spawn(int id, float x, float y, float z) {
        Player* p = &players[id];
        player_reset(id);
        p->connected = 1;
        p->alive = 1;
        p->pos[0] = p->eye[0] = x;
        p->pos[1] = p->eye[1] = y;
        p->pos[2] = p->eye[2] = z;
        p->orientation[0] = p->orientation_smooth[0] = 1;
        p->orientation[1] = p->orientation_smooth[1] = 0;
        p->orientation[2] = p->orientation_smooth[2] = 0;
        p->lastclimb = -100;
        p->feet_started = p->walk_started = 0;
        return p;
    }

    // Runs physics steps of 1/60 s until the player rests on something (at most `limit` steps).
    // A landing stops the body up to one step's fall short of the floor; the next steps close
    // the gap to less than one step of gravity (about 0.009 blocks).
    static void settle(Player* p, int id, int limit = 600) {
        int resting = 0;
        for (int i = 0; i < limit && resting < 2; i++) {
            float y = p->pos[1];
            player_move(p, STEP, id);
            resting = !p->airborne && p->pos[1] == y ? resting + 1 : 0;
        }
    }
};
