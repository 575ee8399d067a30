// Voxel grids and the KV6 writer: surface extraction, visible faces and normal indices.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Normals are estimated from the empty cells within this radius of a surface voxel.
constexpr int NORMAL_RADIUS = 2;

// The row index is the bit number in the faces byte, for visible_faces and open_direction alike;
// reordering the rows changes the files written.
constexpr int FACE_DIRECTIONS[6][3] = {
    {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1},
};  // bit order of the file: -x, +x, -y, +y, up (file -z), down (file +z); z here is up

// Compares with VOXEL_EMPTY only, so black VOXEL_TEAM cells count as solid. Cells outside the box
// count as empty.
bool filled(const VoxelGrid& grid, int x, int y, int z) {
    return voxel_get(grid, x, y, z) != VOXEL_EMPTY;
}

// A face shows when the cell next to it is empty, which includes the outside of the box, so a
// voxel at the border always shows its outer face. A voxel open only at the top gets bit 4, 0x10;
// a lone one gets 0x3F.
uint8_t visible_faces(const VoxelGrid& grid, int x, int y, int z) {
    uint8_t faces = 0;
    for (int bit = 0; bit < 6; bit++) {
        const int* d = FACE_DIRECTIONS[bit];
        if (!filled(grid, x + d[0], y + d[1], z + d[2]))
            faces |= static_cast<uint8_t>(1 << bit);
    }
    return faces;
}

// Direction towards open space, in file axes (z down): the sum of the offsets of the empty
// cells around the voxel, falling back to the sum of its exposed face directions.
void open_direction(const VoxelGrid& grid, int x, int y, int z, uint8_t faces, float out[3]) {
    float sum[3] = {0, 0, 0};
    for (int dz = -NORMAL_RADIUS; dz <= NORMAL_RADIUS; dz++)
        for (int dy = -NORMAL_RADIUS; dy <= NORMAL_RADIUS; dy++)
            for (int dx = -NORMAL_RADIUS; dx <= NORMAL_RADIUS; dx++) {
                int d2 = dx * dx + dy * dy + dz * dz;
                // The limit is 2 * 2 + 1 = 5, which takes in offsets such as (2, 1, 0) and rejects
                // (2, 1, 1) with 6 and the corners, making the neighbourhood roughly round.
                if (d2 == 0 || d2 > NORMAL_RADIUS * NORMAL_RADIUS + 1 || filled(grid, x + dx, y + dy, z + dz))
                    continue;
                // Dividing by the distance makes each empty cell add a vector of length one, so
                // far cells do not outweigh near ones.
                float w = 1.0f / std::sqrt(static_cast<float>(d2));
                sum[0] += dx * w;
                sum[1] += dy * w;
                // Subtracted because z points up in the grid and down in the file.
                sum[2] -= dz * w;
            }
    // Opposite open faces cancel here, so a flat sheet one voxel thick sums to zero.
    float exposed[3] = {0, 0, 0};
    for (int bit = 0; bit < 6; bit++)
        if (faces & (1 << bit)) {
            exposed[0] += FACE_DIRECTIONS[bit][0];
            exposed[1] += FACE_DIRECTIONS[bit][1];
            exposed[2] -= FACE_DIRECTIONS[bit][2];
        }
    float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    float agree = sum[0] * exposed[0] + sum[1] * exposed[1] + sum[2] * exposed[2];
    // Comparing floats with zero is exact here, as the sums only ever hold small whole numbers.
    bool balanced = exposed[0] == 0 && exposed[1] == 0 && exposed[2] == 0;
    // Balanced faces make the dot product zero, so they are exempted from the second test;
    // otherwise a clear neighbourhood direction would be replaced by a zero vector.
    if (len < 0.3f || (!balanced && agree <= 0.0f)) {
        // Thin parts see open space all round, and next to a nook the neighbourhood can point
        // away from the voxel's own open faces: trust the exposed faces there.
        for (int i = 0; i < 3; i++)
            sum[i] = exposed[i];
        len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    }
    // Reached when the neighbourhood gives no clear direction and the open faces cancel too, as
    // for a lone voxel. There is no length to divide by, so the result is set to up, which is
    // negative z in the file.
    if (len <= 0.0f) {
        out[0] = 0, out[1] = 0, out[2] = -1;  // enclosed on all sides: face up
        return;
    }
    for (int i = 0; i < 3; i++)
        out[i] = sum[i] / len;
}

// Tries all 256 entries. Table and direction both have a length of about one, so the largest dot
// product marks the smallest angle.
uint8_t nearest_normal(const float direction[3]) {
    static float table[256][3];
    static bool ready = false;
    // The table is computed on the first call and kept, as kv6_surface asks for a normal for each
    // surface voxel.
    if (!ready) {
        kv6_normal_table(table);
        ready = true;
    }
    int best = 0;
    // Lower than any dot product of two unit vectors, so the first entry is always taken as a
    // start.
    float best_dot = -2.0f;
    for (int i = 0; i < 256; i++) {
        float dot = table[i][0] * direction[0] + table[i][1] * direction[1] + table[i][2] * direction[2];
        // The strict comparison keeps the lowest index on a tie, so the chosen index does not
        // vary.
        if (dot > best_dot) {
            best_dot = dot;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// Shifting writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes
// 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_f32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    // Copies the bit pattern; a cast of the value would convert the number, and one of the pointer
    // would break the aliasing rules.
    memcpy(&v, &f, 4);
    put_u32(out, v);
}

// Works in unsigned arithmetic so that overflow wraps in a defined way, for negative coordinates
// too. Changing a constant changes the colour of every jittered voxel.
uint32_t hash3(int x, int y, int z) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

}  // namespace

VoxelGrid voxel_grid(int xsiz, int ysiz, int zsiz, float xpivot, float ypivot, float zpivot) {
    VoxelGrid grid;
    grid.xsiz = xsiz;
    grid.ysiz = ysiz;
    grid.zsiz = zsiz;
    grid.xpivot = xpivot;
    grid.ypivot = ypivot;
    grid.zpivot = zpivot;
    // Starts with every cell empty; zero would not do, since 0 is VOXEL_TEAM.
    grid.cells.assign(static_cast<size_t>(xsiz) * ysiz * zsiz, VOXEL_EMPTY);
    return grid;
}

bool voxel_inside(const VoxelGrid& grid, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < grid.xsiz && y < grid.ysiz && z < grid.zsiz;
}

uint32_t voxel_get(const VoxelGrid& grid, int x, int y, int z) {
    if (!voxel_inside(grid, x, y, z))
        return VOXEL_EMPTY;
    // x is the slowest index and z the fastest: with ysiz 4 and zsiz 5, cell (1, 2, 3) is element
    // (1 * 4 + 2) * 5 + 3 = 33. voxel_set must use the same formula.
    return grid.cells[(static_cast<size_t>(x) * grid.ysiz + y) * grid.zsiz + z];
}

void voxel_set(VoxelGrid& grid, int x, int y, int z, uint32_t colour) {
    if (voxel_inside(grid, x, y, z))
        grid.cells[(static_cast<size_t>(x) * grid.ysiz + y) * grid.zsiz + z] = colour;
}

// Later fills overwrite earlier ones, so the order of calls decides which colour shows where
// shapes overlap.
void voxel_fill_shaded(VoxelGrid& grid, const std::function<float(float, float, float)>& shape,
                       const std::function<uint32_t(int, int, int)>& colour) {
    for (int x = 0; x < grid.xsiz; x++)
        for (int y = 0; y < grid.ysiz; y++)
            for (int z = 0; z < grid.zsiz; z++)
                if (shape(x + 0.5f, y + 0.5f, z + 0.5f) <= 0.0f) {
                    uint32_t c = colour(x, y, z);
                    // A shaded fill can therefore skip cells but not clear them, and voxel_fill
                    // with VOXEL_EMPTY does nothing.
                    if (c != VOXEL_EMPTY)
                        voxel_set(grid, x, y, z, c);
                }
}

void voxel_fill(VoxelGrid& grid, const std::function<float(float, float, float)>& shape, uint32_t colour) {
    voxel_fill_shaded(grid, shape, [colour](int, int, int) { return colour; });
}

// Writes through voxel_set without a test of the colour, so passing VOXEL_EMPTY carves a hole.
void voxel_box(VoxelGrid& grid, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t colour) {
    for (int x = x0; x < x1; x++)
        for (int y = y0; y < y1; y++)
            for (int z = z0; z < z1; z++)
                voxel_set(grid, x, y, z, colour);
}

uint32_t voxel_jitter(uint32_t colour, int x, int y, int z, int amount) {
    // Both special values are markers rather than colours and must come through unchanged.
    if (colour == VOXEL_EMPTY || colour == VOXEL_TEAM || amount <= 0)
        return colour;
    // An amount of 10 takes the hash modulo 21, giving 0 to 20, and shifts it to -10 to 10.
    int delta = static_cast<int>(hash3(x, y, z) % (2 * amount + 1)) - amount;
    uint32_t out = 0;
    // All three channels move by the same delta, which alters brightness more than hue. Clamping
    // keeps a channel from spilling into its neighbour: 0xF0 + 20 stops at 255.
    for (int shift = 0; shift <= 16; shift += 8) {
        int c = static_cast<int>((colour >> shift) & 0xFF) + delta;
        out |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
    }
    // A dark colour can be clamped down to zero, which would turn it into the team marker, so it
    // becomes the nearest grey above black.
    return out == VOXEL_TEAM ? 0x010101u : out;
}

float sdf3_box(float x, float y, float z, float cx, float cy, float cz, float hx, float hy, float hz) {
    float dx = std::fabs(x - cx) - hx, dy = std::fabs(y - cy) - hy, dz = std::fabs(z - cz) - hz;
    float outside =
        std::sqrt(std::max(dx, 0.0f) * std::max(dx, 0.0f) + std::max(dy, 0.0f) * std::max(dy, 0.0f) +
                  std::max(dz, 0.0f) * std::max(dz, 0.0f));
    // Inside the box the result is minus the distance to the nearest face; outside, the second
    // term is zero.
    return outside + std::min(std::max({dx, dy, dz}), 0.0f);
}

float sdf3_capsule(float x, float y, float z, float ax, float ay, float az, float bx, float by, float bz,
                   float r) {
    float px = x - ax, py = y - ay, pz = z - az, ex = bx - ax, ey = by - ay, ez = bz - az;
    float len2 = ex * ex + ey * ey + ez * ez;
    // The position along the axis is held between the two ends, and equal end points give a sphere
    // instead of a division by zero.
    float t = len2 > 0 ? std::clamp((px * ex + py * ey + pz * ez) / len2, 0.0f, 1.0f) : 0.0f;
    float dx = px - ex * t, dy = py - ey * t, dz = pz - ez * t;
    return std::sqrt(dx * dx + dy * dy + dz * dz) - r;
}

float sdf3_ellipsoid(float x, float y, float z, float cx, float cy, float cz, float rx, float ry, float rz) {
    float dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
    // Scales the ellipsoid to a unit sphere, then back by the smallest radius. With radii 2, 2, 4,
    // a point 8 above the centre yields (2 - 1) * 2 = 2 where the true distance is 4. The sign is
    // right everywhere, which is all voxel_fill needs. No radius may be zero.
    return (std::sqrt(dx * dx + dy * dy + dz * dz) - 1.0f) * std::min({rx, ry, rz});
}

void kv6_normal_table(float table[256][3]) {
    // The golden angle, about 2.4 radians. Turning by it at each step while z climbs evenly
    // spreads the directions over the sphere without lining them up.
    const double phi = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
    auto round5 = [](double v) { return static_cast<float>(std::round(v * 100000.0) / 100000.0); };
    for (int i = 0; i < 255; i++) {
        // Runs from about -0.996 to 0.996, so the root below never sees a negative number.
        double z = (2.0 * i + 1.0) / 255.0 - 1.0;
        double r = std::sqrt(1.0 - z * z);
        table[i][0] = round5(r * std::cos(i * phi));
        table[i][1] = round5(r * std::sin(i * phi));
        table[i][2] = round5(z);
    }
    // The loop fills only 255 entries; the last one points straight down in file axes.
    table[255][0] = 0;
    table[255][1] = 0;
    table[255][2] = 1;
}

std::vector<Kv6Voxel> kv6_surface(const VoxelGrid& grid) {
    std::vector<Kv6Voxel> voxels;
    for (int x = 0; x < grid.xsiz; x++)
        for (int y = 0; y < grid.ysiz; y++)
            for (int z = grid.zsiz - 1; z >= 0; z--) {  // file order: top first
                uint32_t colour = voxel_get(grid, x, y, z);
                if (colour == VOXEL_EMPTY)
                    continue;
                uint8_t faces = visible_faces(grid, x, y, z);
                // Dropped voxels are also absent from the counts in kv6_encode, which are taken
                // from this list.
                if (!faces)
                    continue;  // hidden inside the model: never drawn
                float direction[3];
                open_direction(grid, x, y, z, faces, direction);
                voxels.push_back(Kv6Voxel{x, y, z, colour, faces, nearest_normal(direction)});
            }
    return voxels;
}

// Writes the header, the voxels, the count for each x and then the count for each column. The
// voxels carry no x or y of their own; a reader recovers them from these counts, so the order of
// kv6_surface has to match.
std::vector<uint8_t> kv6_encode(const VoxelGrid& grid) {
    std::vector<Kv6Voxel> voxels = kv6_surface(grid);
    std::vector<uint8_t> out;
    for (char c : {'K', 'v', 'x', 'l'})
        out.push_back(static_cast<uint8_t>(c));
    put_u32(out, static_cast<uint32_t>(grid.xsiz));
    put_u32(out, static_cast<uint32_t>(grid.ysiz));
    put_u32(out, static_cast<uint32_t>(grid.zsiz));
    put_f32(out, grid.xpivot);
    put_f32(out, grid.ypivot);
    // With zsiz 10, a pivot 3 above the bottom is stored as 7 below the top.
    put_f32(out, static_cast<float>(grid.zsiz) - grid.zpivot);  // the file counts z downward
    put_u32(out, static_cast<uint32_t>(voxels.size()));
    std::vector<uint32_t> slice(grid.xsiz, 0);
    std::vector<uint16_t> column(static_cast<size_t>(grid.xsiz) * grid.ysiz, 0);
    for (const Kv6Voxel& v : voxels) {
        put_u32(out, 0x80000000u | v.colour);  // top byte: shading of the format, ignored by us
        // The top layer becomes 0: with zsiz 10, z = 9 is stored as 0 and z = 0 as 9.
        put_u16(out, static_cast<uint16_t>(grid.zsiz - 1 - v.z));
        out.push_back(v.faces);
        out.push_back(v.normal);
        slice[v.x]++;
        // Indexed with y running fastest, the order in which the columns are written below;
        // columns without voxels still write a zero.
        column[static_cast<size_t>(v.x) * grid.ysiz + v.y]++;
    }
    for (uint32_t count : slice)
        put_u32(out, count);
    for (uint16_t count : column)
        put_u16(out, count);
    return out;
}

// The first exact match wins. The pointer refers to an element of the caller's vector, so it lasts
// only as long as that vector is neither changed nor destroyed.
const NamedModel* models_find(const std::vector<NamedModel>& models, const std::string& path) {
    for (const NamedModel& model : models)
        if (model.path == path)
            return &model;
    return nullptr;
}
