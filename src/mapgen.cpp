/*
 * Builds a voxel map from a single seed and returns it serialized. Work happens in a Generator,
 * which holds a table of surface heights, a dense grid of cells and a list of occupied footprints.
 * Heights come first: noise shapes the land, the river and the team areas, and building pads are
 * levelled in the table. The table is then turned into solid columns, and bases, bridges,
 * buildings and trees are stamped over them in the grid. Later steps read what earlier ones left,
 * so their order is part of the result.
 */
#include "mapgen.h"

#include <algorithm>
#include <cmath>

// Heights here are game heights: 0 is the bottom (water) layer, store z = 63 - height.
namespace {

constexpr int W = VOXEL_MAP_X;
constexpr int H = VOXEL_MAP_Y;
constexpr int D = VOXEL_MAP_Z;
constexpr int MAX_GROUND = 46;     // highest terrain, leaves room above for trees and roofs
constexpr int RIVER_CENTRE = 256;  // mean x of the river
constexpr int TEAM_AREA_WIDTH = 72;
constexpr int TEAM_AREA_Y0 = 168;
constexpr int TEAM_AREA_Y1 = 343;
constexpr int TEAM_BLEND = 40;  // columns over which the terrain eases into a team area

// ---- deterministic randomness ----

uint32_t mix(uint32_t h) {
    // Xor-shifts and multiplications by odd constants are each reversible in 32 bits, so two
    // different inputs never give the same output. Zero maps to zero.
    h ^= h >> 16;
    h *= 0x7FEB352D;
    h ^= h >> 15;
    h *= 0x846CA68B;
    h ^= h >> 16;
    return h;
}

// Randomness tied to a position: the value depends on seed, x and y alone, so columns can be
// visited in any order. The offset added to y keeps row 0 from feeding a plain zero to mix.
// Negative coordinates simply wrap when cast.
uint32_t hash2(uint32_t seed, int x, int y) {
    return mix(seed * 0x9E3779B1u ^
               mix(static_cast<uint32_t>(x) * 0x85EBCA77u ^ mix(static_cast<uint32_t>(y) + 0x632BE5ABu)));
}

float unit_at(uint32_t seed, int x, int y) {
    // The top 24 bits fit a float exactly, so the result reaches 0 but stays below 1; with all 32
    // bits, rounding could give 1.
    return (hash2(seed, x, y) >> 8) * (1.0f / 16777216.0f);
}

struct Rng {
    // Must never be zero, or next() would return zero for good. The seed reaches no higher than
    // bit 48, so the constant's bits above that survive the xor for any seed.
    uint64_t state;
    explicit Rng(uint32_t seed) : state(0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 17 | seed)) {
        // The first outputs still resemble the seed, so four are thrown away.
        for (int i = 0; i < 4; i++)
            next();
    }
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    // Uniform in lo..hi, both included.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Eases 0..1 onto 0..1 with zero slope at both ends, so noise cells and terrain blends join
// without a crease. The input is not clamped; callers keep it in range.
float smooth(float t) {
    return t * t * (3 - 2 * t);
}

// Value noise with lattice points `cell` columns apart: 0..1.
float value_noise(uint32_t seed, float x, float y, float cell) {
    float fx = x / cell, fy = y / cell;
    // floor, not a plain cast, so that a negative coordinate would also land in the cell to its
    // left and keep the fraction within 0..1.
    int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    float tx = smooth(fx - ix), ty = smooth(fy - iy);
    float a = unit_at(seed, ix, iy), b = unit_at(seed, ix + 1, iy);
    float c = unit_at(seed, ix, iy + 1), d = unit_at(seed, ix + 1, iy + 1);
    // Interpolates along x on the upper and lower lattice rows, then between those two results
    // along y.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of `octaves` layers starting at cells of `cell` columns: about 0..1.
float fbm(uint32_t seed, float x, float y, float cell, int octaves) {
    float sum = 0, amplitude = 1, total = 0;
    for (int o = 0; o < octaves; o++) {
        // Each octave gets its own seed, otherwise the layers would repeat one lattice pattern at
        // different scales.
        sum += amplitude * value_noise(seed + o * 1013, x, y, cell);
        total += amplitude;
        amplitude *= 0.5f;
        cell *= 0.5f;
    }
    // Dividing by the summed amplitudes (1.75 for three octaves) keeps the range independent of
    // the octave count.
    return sum / total;
}

// ---- colours (store layout: red in bits 16..23, blue in 0..7) ----

uint32_t rgb(int r, int g, int b) {
    // vary passes values below 0 or above 255; unclamped they would spill into the neighbouring
    // channels when packed.
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// `colour` brightened or darkened by up to `amount` per channel, the same for all three.
uint32_t vary(uint32_t colour, uint32_t noise, int amount) {
    // With amount 3 the remainder is 0..6, so the shift is -3..3.
    int d = static_cast<int>(noise % (2 * amount + 1)) - amount;
    return rgb(static_cast<int>(colour >> 16 & 0xFF) + d, static_cast<int>(colour >> 8 & 0xFF) + d,
               static_cast<int>(colour & 0xFF) + d);
}

uint32_t blend(uint32_t a, uint32_t b, float t) {
    // The channels are subtracted as signed numbers because b may be the darker one. Red 150 to 60
    // at t = 0.5 gives 150 - 45 = 105.
    auto channel = [t](uint32_t x, uint32_t y, int shift) {
        return static_cast<int>(
            (x >> shift & 0xFF) +
            ((static_cast<int>(y >> shift & 0xFF) - static_cast<int>(x >> shift & 0xFF)) * t));
    };
    return rgb(channel(a, b, 16), channel(a, b, 8), channel(a, b, 0));
}

const uint32_t WATER = rgb(38, 92, 158);
const uint32_t SAND = rgb(204, 188, 136);
const uint32_t GRASS_A = rgb(84, 140, 56);
const uint32_t GRASS_B = rgb(120, 156, 66);
const uint32_t DIRT = rgb(116, 86, 58);
const uint32_t ROCK = rgb(122, 120, 114);
const uint32_t SNOW = rgb(236, 238, 242);
const uint32_t PAVING = rgb(150, 146, 136);
const uint32_t TIMBER = rgb(118, 78, 44);
const uint32_t PLANKS = rgb(146, 106, 64);
const uint32_t LEAVES = rgb(52, 112, 44);
const uint32_t BARK = rgb(96, 66, 40);
const uint32_t PILLAR = rgb(118, 118, 124);
// plan_buildings picks from WALLS with range(0, 4) and from ROOFS with range(0, 2); those bounds
// must follow the array sizes.
const uint32_t WALLS[] = {rgb(152, 62, 46), rgb(200, 172, 122), rgb(132, 132, 138), rgb(222, 216, 198),
                          rgb(168, 120, 76)};
const uint32_t ROOFS[] = {rgb(92, 60, 50), rgb(70, 76, 88), rgb(120, 48, 40)};
const uint32_t TEAM_COLOURS[2] = {rgb(60, 80, 170), rgb(60, 150, 70)};

struct Rect {
    int x0, y0, x1, y1;  // both corners included
    // A gap equal to the margin still counts as overlap: with margin 2, a rectangle ending at 10
    // clashes with one starting at 12 but not at 13.
    bool overlaps(const Rect& o, int margin) const {
        return x0 - margin <= o.x1 && o.x0 <= x1 + margin && y0 - margin <= o.y1 && o.y0 <= y1 + margin;
    }
};

struct Generator {
    uint32_t seed;
    // One shared sequence for buildings, bridges and trees. Adding or removing a draw changes
    // everything drawn after it for the same seed.
    Rng rng;
    std::vector<uint32_t> cells;  // dense grid for voxel_create_dense
    // Terrain only: structures write to cells and leave this table alone, so walls and trees
    // placed later still find the natural or levelled ground here.
    std::vector<int> ground;      // surface height of every column
    std::vector<float> river;     // river centre x for every row y
    // Half the water's width, measured from the centre to either side.
    std::vector<float> river_width;
    std::vector<Rect> taken;  // footprints of structures (no trees there)

    explicit Generator(uint32_t s)
        : seed(s),
          rng(s),
          cells(static_cast<size_t>(W) * H * D, 0),
          ground(W * H, 0),
          river(H),
          river_width(H) {}

    // No bounds check, unlike set, clear and solid; callers clamp or keep their coordinates
    // inside.
    int& height(int x, int y) { return ground[y * W + x]; }
    static bool inside(int x, int y, int h) { return x >= 0 && y >= 0 && x < W && y < H && h >= 0 && h < D; }
    uint32_t& cell(int x, int y, int h) {
        // Each column is contiguous, with the height flipped to the store's z: height 0 is the
        // last of its D cells.
        return cells[(D - 1 - h) + static_cast<size_t>(D) * (x + static_cast<size_t>(y) * W)];
    }
    // Cells outside the map are dropped silently, so structures may hang over an edge.
    void set(int x, int y, int h, uint32_t colour) {
        if (inside(x, y, h))
            cell(x, y, h) = VOXEL_CELL_SOLID | colour;
    }
    // Height 0 is refused, so no structure can open a hole in the bottom layer.
    void clear(int x, int y, int h) {
        if (inside(x, y, h) && h > 0)
            cell(x, y, h) = 0;
    }
    bool solid(int x, int y, int h) { return inside(x, y, h) && cell(x, y, h) != 0; }
};

// ---- terrain ----

void plan_river(Generator* g) {
    for (int y = 0; y < H; y++) {
        // x is fixed at 0, so the noise varies along y alone and each row gets one centre. Bend
        // adds at most 75 columns either way and wiggle 12, keeping the centre within 169..343.
        float bend = fbm(g->seed + 7, 0, static_cast<float>(y), 160, 3) - 0.5f;
        float wiggle = value_noise(g->seed + 8, 0, static_cast<float>(y), 40) - 0.5f;
        g->river[y] = RIVER_CENTRE + bend * 150 + wiggle * 24;
        g->river_width[y] = 7 + 6 * value_noise(g->seed + 9, 0, static_cast<float>(y), 70);
    }
}

// Distance from a column to the nearest team area rectangle, 0 inside.
float team_distance(int x, int y) {
    float best = 1e9f;
    for (int team = 0; team < 2; team++) {
        MapgenArea a = mapgen_team_area(team);
        // Of the three terms at most one is positive, and inside the span 0 wins. For team 0 (x
        // 0..71, y 168..343), column (74, 347) gives dx 3, dy 4 and distance 5.
        float dx = static_cast<float>(std::max({a.x0 - x, 0, x - a.x1}));
        float dy = static_cast<float>(std::max({a.y0 - y, 0, y - a.y1}));
        best = std::min(best, std::sqrt(dx * dx + dy * dy));
    }
    return best;
}

float terrain_height(Generator* g, int x, int y) {
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Broad valleys and uplands, rolling hills on them, and sharper ridges on the high ground.
    float base = std::clamp((fbm(g->seed + 1, fx, fy, 160, 5) - 0.5f) * 2.4f + 0.5f, 0.0f, 1.0f);
    // Averaged octaves bunch around 0.5, so this and base are stretched about that middle and
    // clamped to use the full range.
    float hills = std::clamp((fbm(g->seed + 2, fx, fy, 56, 4) - 0.5f) * 2.0f + 0.5f, 0.0f, 1.0f);
    // Peaks at 1 where the noise crosses 0.5, which traces lines across the map. The fifth power
    // below narrows them to crests: 0.8 drops to about 0.33.
    float ridge = 1 - std::fabs(2 * fbm(g->seed + 3, fx, fy, 96, 3) - 1);
    // Scaling hills and ridges by base keeps lowlands calm. Low spots can go below zero and become
    // water at the final clamp.
    float h = -3 + 30 * std::pow(base, 1.4f) + 12 * hills * (0.4f + base) + 16 * std::pow(ridge, 5.0f) * base;
    float t = team_distance(x, y);
    if (t < TEAM_BLEND) {
        // The weight is 1 inside the area, making the ground exactly MAPGEN_TEAM_GROUND, one half
        // at 20 columns away, and 0 at TEAM_BLEND.
        float w = smooth(1 - t / TEAM_BLEND);
        h += (MAPGEN_TEAM_GROUND - h) * w;
    }
    // Signed distance from the water's edge, negative in the river. Applied after the team blend,
    // so the river has the last word.
    float from_river = std::fabs(fx - g->river[y]) - g->river_width[y];
    if (from_river < 0) {
        h = 0;
    } else if (from_river < 18) {
        // Banks climb from 1 to the natural height over 18 columns: 9 columns out, natural 21
        // becomes 11. near_river uses the same 18.
        float w = smooth(from_river / 18);
        h = 1 + (h - 1) * w;
    }
    return std::clamp(h, 0.0f, static_cast<float>(MAX_GROUND));
}

void shape_terrain(Generator* g) {
    // terrain_height reads the river rows, so they must be filled first.
    plan_river(g);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            g->height(x, y) = static_cast<int>(std::lround(terrain_height(g, x, y)));
}

uint32_t surface_colour(Generator* g, int x, int y, int h, int slope) {
    uint32_t n = hash2(g->seed + 20, x, y);
    // The first matching test wins, so sand and snow keep their colour on steep slopes, while rock
    // also appears on low ground where the slope is 4 or more.
    if (h <= 0)
        return vary(blend(WATER, rgb(30, 70, 130), value_noise(g->seed + 21, x, y, 24)), n, 3);
    if (h <= 2)
        return vary(SAND, n, 8);
    if (h >= 42)
        return vary(SNOW, n, 4);
    if (h >= 33 || slope >= 4)
        return vary(blend(ROCK, DIRT, value_noise(g->seed + 22, x, y, 16) * 0.6f), n, 9);
    uint32_t grass = blend(GRASS_A, GRASS_B, value_noise(g->seed + 23, x, y, 48));
    if (slope >= 2)
        grass = blend(grass, DIRT, 0.45f);
    return vary(grass, n, 7);
}

// Every column solid from the bottom to its surface: water at the bottom, the surface colour
// on top, soil under it and rock deeper down.
void fill_columns(Generator* g) {
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int h = g->height(x, y);
            int slope = 0;
            static const int sides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : sides) {
                // At the map's edge the clamp makes a column its own neighbour, which adds no
                // slope.
                int nx = std::clamp(x + d[0], 0, W - 1), ny = std::clamp(y + d[1], 0, H - 1);
                slope = std::max(slope, std::abs(h - g->height(nx, ny)));
            }
            uint32_t top = surface_colour(g, x, y, h, slope);
            g->set(x, y, 0, vary(WATER, hash2(g->seed + 24, x, y), 3));
            for (int k = 1; k <= h; k++) {
                // For h = 5, layer 5 gets the top colour, 4 and 3 soil, 2 and 1 rock.
                int below = h - k;
                uint32_t n = hash2(g->seed + 25 + k, x, y);
                uint32_t colour = below == 0  ? top
                                  : below < 3 ? vary(h <= 2 ? SAND : DIRT, n, 8)
                                              : vary(ROCK, n, 10);
                g->set(x, y, k, colour);
            }
        }
}

// Levels the ground under a footprint (and a border of `margin`) to `level`.
void flatten(Generator* g, const Rect& r, int margin, int level) {
    // Changes the height table alone, so it has an effect only before fill_columns.
    for (int y = std::max(r.y0 - margin, 0); y <= std::min(r.y1 + margin, H - 1); y++)
        for (int x = std::max(r.x0 - margin, 0); x <= std::min(r.x1 + margin, W - 1); x++)
            g->height(x, y) = level;
}

// ---- structures ----

struct Building {
    Rect r;
    int floor;  // ground height of the pad
    int storeys;
    uint32_t wall, roof;
    int door_side;
};

bool near_river(Generator* g, const Rect& r, int margin) {
    // Tested row by row because the river bends: the widened footprint must miss water and banks
    // in each row it covers.
    for (int y = std::max(r.y0 - margin, 0); y <= std::min(r.y1 + margin, H - 1); y++)
        if (r.x0 - margin <= g->river[y] + g->river_width[y] + 18 &&
            g->river[y] - g->river_width[y] - 18 <= r.x1 + margin)
            return true;
    return false;
}

std::vector<Building> plan_buildings(Generator* g) {
    std::vector<Building> out;
    // A rejected site is not retried, so a rugged map may end up with fewer than nine buildings.
    for (int attempt = 0; attempt < 400 && out.size() < 9; attempt++) {
        Building b;
        int w = g->rng.range(9, 15), d = g->rng.range(9, 15);
        int x = g->rng.range(100, W - 100 - w), y = g->rng.range(24, H - 24 - d);
        b.r = {x, y, x + w - 1, y + d - 1};
        // The distance is taken from the footprint's centre; the extra 16 keeps the whole pad and
        // its border out of the blend zone.
        if (near_river(g, b.r, 6) || team_distance(x + w / 2, y + d / 2) < TEAM_BLEND + 16)
            continue;
        bool clash = false;
        for (const Rect& t : g->taken)
            clash = clash || b.r.overlaps(t, 10);
        int lo = 99, hi = -1, sum = 0;
        for (int yy = b.r.y0; yy <= b.r.y1; yy++)
            for (int xx = b.r.x0; xx <= b.r.x1; xx++) {
                int h = g->height(xx, yy);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
                sum += h;
            }
        // Rejects sand and water (below 3), ground too uneven to level, and heights where rock
        // begins.
        if (clash || lo < 3 || hi - lo > 8 || hi > 32)
            continue;
        b.floor = sum / (w * d);
        b.storeys = g->rng.range(1, 2);
        b.wall = WALLS[g->rng.range(0, 4)];
        b.roof = ROOFS[g->rng.range(0, 2)];
        b.door_side = g->rng.range(0, 3);
        g->taken.push_back(b.r);
        out.push_back(b);
    }
    // Footprints are more than 10 apart on some axis, so these borders of 2 cannot run into each
    // other.
    for (const Building& b : out)
        flatten(g, b.r, 2, b.floor);
    return out;
}

// Openings one wide and two high: at 2, 6, 10 along the wall and at levels 2 and 3 of each storey.
bool is_window(int along, int level) {
    return along % 4 == 2 && level % 6 >= 2 && level % 6 <= 3;
}

void build_building(Generator* g, const Building& b) {
    // A storey is five levels of room and a slab on the sixth. With floor 10 and two storeys,
    // slabs lie at 16 and 22 and the parapet at 23.
    int top = b.floor + 6 * b.storeys;
    uint32_t n;
    for (int y = b.r.y0; y <= b.r.y1; y++)
        for (int x = b.r.x0; x <= b.r.x1; x++) {
            bool edge_x = x == b.r.x0 || x == b.r.x1, edge_y = y == b.r.y0 || y == b.r.y1;
            n = hash2(g->seed + 40, x, y);
            g->set(x, y, b.floor, vary(PLANKS, n, 6));  // floor
            for (int h = b.floor + 1; h <= top; h++) {
                int level = h - b.floor;
                if (edge_x || edge_y) {
                    bool corner = edge_x && edge_y;
                    int along = edge_y ? x - b.r.x0 : y - b.r.y0;
                    // A window is just a cell left unset: the pad was levelled to b.floor, so the
                    // terrain fill put nothing up here.
                    if (!corner && is_window(along, level))
                        continue;
                    // x * 64 + h packs two coordinates into one; heights stay below 64, so no two
                    // cells of a wall share a key.
                    g->set(x, y, h,
                           corner ? vary(TIMBER, n, 5) : vary(b.wall, hash2(g->seed + 41, x * 64 + h, y), 6));
                } else if (level % 6 == 0) {
                    g->set(x, y, h,
                           vary(level == 6 * b.storeys ? b.roof : PLANKS, n, 5));  // upper floor or roof
                }
            }
            if (edge_x || edge_y)
                g->set(x, y, top + 1, vary(b.roof, n, 4));  // parapet
        }
    // A door two wide and three high in the middle of one side, and a stair hole upstairs.
    int mx = (b.r.x0 + b.r.x1) / 2, my = (b.r.y0 + b.r.y1) / 2;
    // Cut after the walls are up, since it works by removing their cells.
    for (int h = b.floor + 1; h <= b.floor + 3; h++)
        for (int i = 0; i < 2; i++) {
            switch (b.door_side) {
                case 0:
                    g->clear(mx + i, b.r.y0, h);
                    break;
                case 1:
                    g->clear(mx + i, b.r.y1, h);
                    break;
                case 2:
                    g->clear(b.r.x0, my + i, h);
                    break;
                default:
                    g->clear(b.r.x1, my + i, h);
                    break;
            }
        }
    // Stairs of one block per step along the first inner row, under a hole in the floor above.
    if (b.storeys > 1)
        for (int i = 0; i < 5; i++) {
            // Step i is i + 1 blocks high, so the fifth tops out at floor + 5, one below the slab
            // at floor + 6. The five cells cleared from the slab leave headroom.
            g->clear(b.r.x0 + 1 + i, b.r.y0 + 1, b.floor + 6);
            for (int h = b.floor + 1; h <= b.floor + 1 + i; h++)
                g->set(b.r.x0 + 1 + i, b.r.y0 + 1, h, vary(TIMBER, h, 3));
        }
}

// A deck across the river on stone pillars, from bank to bank where the ground reaches it.
void build_bridge(Generator* g, int y0) {
    const int width = 5;
    float centre = 0;
    for (int y = y0; y < y0 + width; y++)
        centre += g->river[y];
    centre /= width;
    int cx = static_cast<int>(centre);
    int deck = 6;
    int x0 = cx, x1 = cx;
    // Walks out from mid-river along the deck's middle row until the ground reaches deck height,
    // the map ends or 80 columns are passed.
    while (x0 > 0 && cx - x0 < 80 && g->height(x0, y0 + 2) < deck)
        x0--;
    while (x1 < W - 1 && x1 - cx < 80 && g->height(x1, y0 + 2) < deck)
        x1++;
    g->taken.push_back({x0, y0 - 2, x1, y0 + width + 1});
    for (int x = x0; x <= x1; x++) {
        for (int y = y0; y < y0 + width; y++) {
            uint32_t n = hash2(g->seed + 50, x, y);
            // Must come before the railing, which sits at deck + 1 and would be cleared again.
            for (int h = deck + 1; h <= deck + 3; h++)
                g->clear(x, y, h);  // an opening where the deck meets a bank
            g->set(x, y, deck, vary(PLANKS, n, 7));
            if (y == y0 || y == y0 + width - 1)
                g->set(x, y, deck + 1, vary(TIMBER, n, 5));  // railing
        }
        // Pillars stand at offsets 4, 12, 20 and so on, from above the bottom layer to just under
        // the deck.
        if ((x - x0) % 8 == 4)
            for (int y : {y0, y0 + width - 1})
                for (int h = 1; h < deck; h++)
                    g->set(x, y, h, vary(PILLAR, hash2(g->seed + 51, x, h), 6));
    }
    // Gaps in the railings at both ends so players can step on and off.
    for (int y = y0 + 1; y < y0 + width - 1; y++)
        for (int x : {x0, x1})
            g->clear(x, y, deck + 1);
}

// A plaza with low walls for cover and a flag of the team's colour, at a team area's centre.
void build_team_base(Generator* g, int team) {
    MapgenArea a = mapgen_team_area(team);
    int cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
    int ground = MAPGEN_TEAM_GROUND;
    for (int y = cy - 12; y <= cy + 12; y++)
        for (int x = cx - 12; x <= cx + 12; x++) {
            bool stripe = (x - cx + 12) % 6 == 0 || (y - cy + 12) % 6 == 0;
            uint32_t base = stripe ? blend(PAVING, TEAM_COLOURS[team], 0.5f) : PAVING;
            g->set(x, y, ground, vary(base, hash2(g->seed + 60, x, y), 6));
        }
    // A generator of its own, so changing the cover walls does not shift the shared sequence, and
    // each team gets a different layout.
    Rng local(g->seed * 31 + team);
    for (int i = 0; i < 7; i++) {
        int x = cx + local.range(-22, 22), y = cy + local.range(-40, 40);
        bool along_x = local.range(0, 1) == 1;
        int length = local.range(5, 9);
        for (int k = 0; k < length; k++) {
            int wx = along_x ? x + k : x, wy = along_x ? y : y + k;
            // Each wall block stands on its own column's ground, so walls follow slopes. height
            // does not check its indexes, hence the clamp.
            int h = g->height(std::clamp(wx, 0, W - 1), std::clamp(wy, 0, H - 1));
            for (int up = 1; up <= 2; up++)
                g->set(wx, wy, h + up, vary(rgb(170, 160, 120), hash2(g->seed + 61, wx, wy * 4 + up), 8));
        }
    }
    for (int h = ground + 1; h <= ground + 9; h++)
        g->set(cx, cy, h, vary(TIMBER, h, 3));  // flag pole
    // Team 0's flag flies towards higher x and team 1's towards lower x, both pointing to the
    // middle of the map.
    for (int h = ground + 6; h <= ground + 9; h++)
        for (int k = 1; k <= 4; k++)
            g->set(cx + (team == 0 ? k : -k), cy, h, TEAM_COLOURS[team]);
    g->taken.push_back({cx - 24, cy - 42, cx + 24, cy + 42});
}

void build_tree(Generator* g, int x, int y) {
    int ground = g->height(x, y);
    // Sizes come from the position's hash, not g->rng: trunks of 4..6 and crown radii of 2..3 use
    // up no draws.
    int trunk = 4 + static_cast<int>(hash2(g->seed + 70, x, y) % 3);
    int radius = 2 + static_cast<int>(hash2(g->seed + 71, x, y) % 2);
    uint32_t leaves = blend(LEAVES, rgb(88, 132, 48), unit_at(g->seed + 72, x, y));
    for (int h = ground + 1; h <= ground + trunk; h++)
        g->set(x, y, h, vary(BARK, h, 4));
    int cz = ground + trunk + 1;
    for (int dz = -radius; dz <= radius; dz++)
        for (int dy = -radius; dy <= radius; dy++)
            for (int dx = -radius; dx <= radius; dx++) {
                // The + 1 rounds the ball out: with radius 2 the limit is 5, so offset (2, 1, 0)
                // gets a leaf and the tips are not single cells.
                if (dx * dx + dy * dy + dz * dz > radius * radius + 1)
                    continue;
                // Leaves fill empty cells only, so they never replace the trunk, a wall or a
                // hillside. The trunk must therefore be placed first.
                if (!g->solid(x + dx, y + dy, cz + dz))
                    g->set(x + dx, y + dy, cz + dz,
                           vary(leaves, hash2(g->seed + 73, (x + dx) * 64 + cz + dz, y + dy), 10));
            }
}

void plant_trees(Generator* g) {
    for (int i = 0; i < 900; i++) {
        // The border of 4 leaves room for the widest crown, radius 3, and for the x + 1 and y + 1
        // lookups below.
        int x = g->rng.range(4, W - 5), y = g->rng.range(4, H - 5);
        int h = g->height(x, y);
        if (h < 4 || h > 30 || fbm(g->seed + 80, x, y, 64, 2) < 0.45f)
            continue;  // trees grow in groves on grass
        // With the margin of 2 and the 3 by 3 footprint recorded per tree, trunks end up at least
        // 8 columns apart on one axis: beside a trunk at 100, 107 clashes and 108 does not.
        Rect spot{x - 4, y - 4, x + 4, y + 4};
        bool clash = false;
        for (const Rect& t : g->taken)
            clash = clash || spot.overlaps(t, 2);
        int slope = std::abs(h - g->height(x + 1, y)) + std::abs(h - g->height(x, y + 1));
        if (clash || slope > 2 || team_distance(x, y) < 8)
            continue;
        build_tree(g, x, y);
        g->taken.push_back({x - 1, y - 1, x + 1, y + 1});
    }
}

}  // namespace

MapgenArea mapgen_team_area(int team) {
    // Corners are inclusive. Any team other than 0 gets the high-x side.
    if (team == 0)
        return {0, TEAM_AREA_Y0, TEAM_AREA_WIDTH - 1, TEAM_AREA_Y1};
    return {W - TEAM_AREA_WIDTH, TEAM_AREA_Y0, W - 1, TEAM_AREA_Y1};
}

void mapgen_build(VoxelMap* map, uint32_t seed) {
    Generator g(seed);
    shape_terrain(&g);
    // Has to sit between shaping and filling: it judges sites by the finished heights and then
    // levels them in the table.
    std::vector<Building> buildings = plan_buildings(&g);
    fill_columns(&g);
    for (int team = 0; team < 2; team++)
        build_team_base(&g, team);
    // The start rows fall in 60..120, 220..280 and 380..440, so bridges cannot overlap each other.
    for (int i = 0; i < 3; i++)
        build_bridge(&g, 60 + i * 160 + g.rng.range(0, 60));
    for (const Building& b : buildings)
        build_building(&g, b);
    // Last, because it needs the complete list of footprints and must see built cells as solid.
    plant_trees(&g);
    voxel_create_dense(map, W, H, D, g.cells.data());
}

std::vector<uint8_t> mapgen_generate(uint32_t seed) {
    VoxelMap map;
    mapgen_build(&map, seed);
    std::vector<uint8_t> bytes = voxel_write(&map);
    // The bytes are in a vector of their own by now, so the map can be released before returning.
    voxel_free(&map);
    return bytes;
}
