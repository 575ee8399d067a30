/*
 * Checks how movement_clipbox answers at and beyond the borders of the map. A fake PhysicsMap
 * stores the cell it is asked about, so a case sees both the answer and whether the map was
 * consulted.
 */
#include "movement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A map that records the cell it was last asked about; every cell is solid.
struct AskedCell {
    // No cell has index -1, so k stays -1 when the callback never ran.
    int x = -1, y = -1, k = -1;
};

bool record_cell(const void* map, int x, int y, int k) {
    AskedCell* asked = static_cast<AskedCell*>(const_cast<void*>(map));
    *asked = {x, y, k};
    return true;
}

}  // namespace

TEST(Movement, ClipTestKeepsTheMapEdgesAndAsksTheBottomLayerAsTheOneAbove) {
    const float nan = std::nanf("");
    struct Case {
        float x, y, z;
        bool solid;
        int k;  // the layer asked; -1 when the map is not asked
    } cases[] = {
        {-0.01f, 10, 10, true, -1},  {512, 10, 10, true, -1},    {10, -0.01f, 10, true, -1},
        {10, 512, 10, true, -1},     {nan, 10, 10, true, -1},    {10, nan, 10, true, -1},
        {10, 10, -0.01f, false, -1}, {10, 10, 64, true, -1},     {10, 10, nan, true, -1},
        {10.9f, 20.2f, 0, true, 0},  {10, 10, 62.99f, true, 62}, {10, 10, 63.5f, true, 62},
    };
    for (const Case& c : cases) {
        AskedCell asked;
        const PhysicsMap map = {record_cell, &asked};
        EXPECT_EQ(movement_clipbox(&map, c.x, c.y, c.z), c.solid) << c.x << " " << c.y << " " << c.z;
        // At z = 63.5 the cell would be 63, yet 62 is asked.
        EXPECT_EQ(asked.k, c.k) << c.x << " " << c.y << " " << c.z;
        // Skips NaN and outside coordinates, for which no cell was recorded.
        if (c.k >= 0) {
            EXPECT_EQ(asked.x, static_cast<int>(c.x));
            EXPECT_EQ(asked.y, static_cast<int>(c.y));
        }
    }
}
