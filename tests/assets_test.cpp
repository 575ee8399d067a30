// The generated data files in the run directory: every file the client opens exists and decodes,
// and the properties the client relies on hold (KV6 layout and faces, model fit, flag grid,
// sight edges, sound channels).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <lodepng.h>
#include <sndfile.h>

#include "data_files.h"
#include "file.h"
#include "texture.h"

namespace {

const std::string RUN_DIR = std::string(CRAGFIRE_SOURCE_DIR) + "/run/";

// Whether team voxels belong in each model (player parts, the intel and the tent take a team
// colour; tracers and casings are drawn for no team, where team voxels would show black).
struct ModelCase {
    int id;  // DATA_KV6_*
    bool team_voxels;
};

const ModelCase MODEL_FILES[] = {
    {DATA_KV6_PLAYERDEAD, true},   {DATA_KV6_PLAYERHEAD, true}, {DATA_KV6_PLAYERTORSO, true},
    {DATA_KV6_PLAYERTORSOC, true}, {DATA_KV6_PLAYERARMS, true}, {DATA_KV6_PLAYERLEG, true},
    {DATA_KV6_PLAYERLEGC, true},   {DATA_KV6_INTEL, true},      {DATA_KV6_CP, true},
    {DATA_KV6_SEMI, false},        {DATA_KV6_SMG, false},       {DATA_KV6_SHOTGUN, false},
    {DATA_KV6_SPADE, false},       {DATA_KV6_BLOCK, false},     {DATA_KV6_GRENADE, false},
    {DATA_KV6_SEMITRACER, false},  {DATA_KV6_SMGTRACER, false}, {DATA_KV6_SHOTGUNTRACER, false},
    {DATA_KV6_SEMICASING, false},  {DATA_KV6_SMGCASING, false}, {DATA_KV6_SHOTGUNCASING, false},
};

struct Png {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(unsigned x, unsigned y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

bool png_load(const std::string& path, Png* out, std::string* error) {
    unsigned char* pixels = nullptr;
    unsigned code = lodepng_decode32_file(&pixels, &out->width, &out->height, path.c_str());
    if (code) {
        *error = lodepng_error_text(code);
        return false;
    }
    out->rgba.assign(pixels, pixels + static_cast<size_t>(out->width) * out->height * 4);
    free(pixels);
    return true;
}

// A parsed KV6 file in the layout the client reads, with z counted from the top as stored.
struct Kv6Voxel {
    uint32_t x, y, z;
    uint32_t colour;
    uint8_t faces;
    uint8_t normal;
};

struct Kv6 {
    uint32_t xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0;  // as in the file (z from the top)
    std::vector<Kv6Voxel> voxels;
};

// Parses and checks the layout independently of the client's loader (media_files_test loads the
// same files through kv6_load and sound_decode_mono); returns an empty string or what is wrong.
std::string kv6_parse(const std::vector<uint8_t>& bytes, Kv6* out) {
    if (bytes.size() < 32 || memcmp(bytes.data(), "Kvxl", 4) != 0)
        return "no Kvxl header";
    out->xsiz = buf_read_u32(bytes.data(), 4);
    out->ysiz = buf_read_u32(bytes.data(), 8);
    out->zsiz = buf_read_u32(bytes.data(), 12);
    out->xpivot = buf_read_f32(bytes.data(), 16);
    out->ypivot = buf_read_f32(bytes.data(), 20);
    out->zpivot = buf_read_f32(bytes.data(), 24);
    uint32_t count = buf_read_u32(bytes.data(), 28);
    if (out->xsiz == 0 || out->ysiz == 0 || out->zsiz == 0 || out->xsiz > 256 || out->ysiz > 256 ||
        out->zsiz > 256)
        return "box size out of range";
    size_t columns_at = 32 + 8ull * count + 4ull * out->xsiz;
    size_t end = columns_at + 2ull * out->xsiz * out->ysiz;
    if (bytes.size() != end)
        return "file length " + std::to_string(bytes.size()) + " does not match the tables (" +
               std::to_string(end) + ")";
    size_t next = 0;
    for (uint32_t x = 0; x < out->xsiz; x++) {
        uint32_t slice = 0;
        for (uint32_t y = 0; y < out->ysiz; y++) {
            uint16_t c =
                buf_read_u16(bytes.data(), columns_at + 2 * (static_cast<size_t>(x) * out->ysiz + y));
            slice += c;
            for (uint16_t k = 0; k < c; k++, next++) {
                if (next >= count)
                    return "column counts exceed the voxel count";
                size_t at = 32 + 8 * next;
                Kv6Voxel v{x,
                           y,
                           buf_read_u16(bytes.data(), at + 4),
                           buf_read_u32(bytes.data(), at) & 0xFFFFFFu,
                           buf_read_u8(bytes.data(), at + 6),
                           buf_read_u8(bytes.data(), at + 7)};
                if (v.z >= out->zsiz)
                    return "voxel below the box";
                out->voxels.push_back(v);
            }
        }
        if (buf_read_u32(bytes.data(), 32 + 8ull * count + 4ull * x) != slice)
            return "x slice count disagrees with its columns";
    }
    if (next != count)
        return "column counts do not add up to the voxel count";
    return "";
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    size_t size = 0;
    uint8_t* data = file_try_load(path.c_str(), &size);
    if (!data)
        return {};
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

Kv6 load_model(const std::string& relative) {
    Kv6 model;
    std::string error = kv6_parse(read_bytes(RUN_DIR + relative), &model);
    EXPECT_EQ(error, "") << relative;
    return model;
}

// The 256 directions of the format, from their defining formula.
void normal_table(double table[256][3]) {
    const double phi = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1.0) / 255.0 - 1.0, r = std::sqrt(1.0 - z * z);
        table[i][0] = r * std::cos(i * phi);
        table[i][1] = r * std::sin(i * phi);
        table[i][2] = z;
    }
    table[255][0] = table[255][1] = 0;
    table[255][2] = 1;
}

// Face bits: -x, +x, -y, +y, -z (up), +z (down), in file axes.
constexpr int FACE_STEP[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

}  // namespace

TEST(Assets, EveryPictureDecodesToRgba) {
    EXPECT_EQ(std::size(DATA_PNG_FILES), 29u);
    for (const DataFile& entry : DATA_PNG_FILES) {
        const char* name = entry.path;
        Png png;
        std::string error;
        ASSERT_TRUE(png_load(RUN_DIR + name, &png, &error)) << name << ": " << error;
        EXPECT_GT(png.width, 0u) << name;
        EXPECT_GT(png.height, 0u) << name;
        bool any_visible = false;
        for (size_t i = 3; i < png.rgba.size(); i += 4)
            any_visible |= png.rgba[i] > 0;
        EXPECT_TRUE(any_visible) << name << " is fully transparent";
    }
}

TEST(Assets, FlagAtlasHasTheCellGrid) {
    Png png;
    std::string error;
    ASSERT_TRUE(png_load(RUN_DIR + "png/ui/flags.png", &png, &error)) << error;
    // Cells are 9/128 of the width and 3/64 of the height: whole pixels, so no cell bleeds.
    ASSERT_EQ(png.width * 9 % 128, 0u);
    ASSERT_EQ(png.height * 3 % 64, 0u);
    unsigned cw = png.width * 9 / 128, ch = png.height * 3 / 64;
    // A drawn cell is mostly opaque (a few flags, such as Nepal's, are not rectangles).
    auto opaque_cell = [&](unsigned column, unsigned row) {
        unsigned opaque = 0;
        for (unsigned y = row * ch; y < (row + 1) * ch; y++)
            for (unsigned x = column * cw; x < (column + 1) * cw; x++)
                opaque += png.at(x, y)[3] >= 200;
        return opaque * 2 > cw * ch;
    };
    for (unsigned n = 0; n < 251; n++)
        EXPECT_TRUE(opaque_cell(n % 14, n / 14)) << "flag cell " << n;
    EXPECT_TRUE(opaque_cell(0, 20)) << "unknown-country cell at row 20";
    EXPECT_FALSE(opaque_cell(1, 20)) << "nothing else drawn on row 20";
    // The 251st cell ends row 17 at column 12; column 13 stays empty.
    EXPECT_FALSE(opaque_cell(13, 17));
}

// The client finds a country's cell through its own code table; the drawn flags must sit there.
TEST(Assets, FlagCellsMatchTheClientsTable) {
    Png png;
    std::string error;
    ASSERT_TRUE(png_load(RUN_DIR + "png/ui/flags.png", &png, &error)) << error;
    // Pixel of a cell at fractions (fx, fy) of its width and height.
    auto sample = [&](const char* code, float fx, float fy) {
        float u, v;
        texture_flag_offset(texture_flag_index(code), &u, &v);
        unsigned x = static_cast<unsigned>((u + fx * 0.0703125f) * png.width);
        unsigned y = static_cast<unsigned>((v + fy * 0.046875f) * png.height);
        const uint8_t* p = png.at(x, y);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    auto near = [](std::array<int, 4> got, int r, int g, int b) {
        return std::abs(got[0] - r) < 40 && std::abs(got[1] - g) < 40 && std::abs(got[2] - b) < 40 &&
               got[3] == 255;
    };
    struct Case {
        const char* code;
        float fx, fy;
        int r, g, b;
    };
    const Case cases[] = {
        {"DE", 0.5f, 0.15f, 20, 20, 20}, {"DE", 0.5f, 0.85f, 255, 206, 0},
        {"FR", 0.15f, 0.5f, 0, 35, 149}, {"FR", 0.85f, 0.5f, 237, 41, 57},
        {"JP", 0.5f, 0.5f, 188, 0, 45},  {"JP", 0.1f, 0.15f, 255, 255, 255},
        {"UA", 0.5f, 0.2f, 0, 87, 183},  {"UA", 0.5f, 0.8f, 255, 215, 0},
        {"IT", 0.15f, 0.5f, 0, 146, 70}, {"LAN", 0.1f, 0.5f, 24, 52, 74},
        {"ZZ", 0.1f, 0.5f, 92, 95, 102}, {"de", 0.1f, 0.5f, 92, 95, 102},
    };
    for (const Case& c : cases) {
        std::array<int, 4> got = sample(c.code, c.fx, c.fy);
        EXPECT_TRUE(near(got, c.r, c.g, c.b)) << c.code << " at " << c.fx << "," << c.fy << ": " << got[0]
                                              << " " << got[1] << " " << got[2] << " " << got[3];
    }
}

TEST(Assets, SightEdgesStretchSeamlessly) {
    // The HUD fills the screen beside a sight by stretching its first and last pixel columns.
    for (const char* name : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        Png png;
        std::string error;
        ASSERT_TRUE(png_load(RUN_DIR + name, &png, &error)) << error;
        for (unsigned x : {0u, png.width - 1}) {
            for (unsigned y = 1; y < png.height; y++) {
                if (memcmp(png.at(x, y), png.at(x, 0), 4) != 0) {
                    ADD_FAILURE() << name << ": column " << x << " changes at row " << y;
                    break;
                }
            }
        }
    }
}

TEST(Assets, EveryModelParsesWithConsistentFacesAndNormals) {
    EXPECT_EQ(std::size(MODEL_FILES), 21u);
    EXPECT_EQ(std::size(DATA_KV6_FILES), 21u);
    double normals[256][3];
    normal_table(normals);
    for (const ModelCase& c : MODEL_FILES) {
        const char* path = DATA_KV6_FILES[c.id].path;
        Kv6 model = load_model(path);
        ASSERT_FALSE(model.voxels.empty()) << path;
        uint32_t X = model.xsiz, Y = model.ysiz, Z = model.zsiz;
        auto index = [&](int x, int y, int z) { return (static_cast<size_t>(x) * Y + y) * Z + z; };
        std::vector<uint8_t> stored(static_cast<size_t>(X) * Y * Z, 0);
        for (const Kv6Voxel& v : model.voxels) {
            EXPECT_EQ(stored[index(v.x, v.y, v.z)], 0) << path << ": two voxels in one cell";
            stored[index(v.x, v.y, v.z)] = 1;
        }
        // Empty cells that open space reaches: flood from a one-cell shell around the box.
        int PX = X + 2, PY = Y + 2, PZ = Z + 2;
        std::vector<uint8_t> outside(static_cast<size_t>(PX) * PY * PZ, 0);
        auto pidx = [&](int x, int y, int z) {
            return (static_cast<size_t>(x + 1) * PY + (y + 1)) * PZ + (z + 1);
        };
        auto solid = [&](int x, int y, int z) {
            return x >= 0 && y >= 0 && z >= 0 && x < static_cast<int>(X) && y < static_cast<int>(Y) &&
                   z < static_cast<int>(Z) && stored[index(x, y, z)];
        };
        std::vector<std::array<int, 3>> stack = {{-1, -1, -1}};
        outside[pidx(-1, -1, -1)] = 1;
        while (!stack.empty()) {
            auto [x, y, z] = stack.back();
            stack.pop_back();
            for (const auto& d : FACE_STEP) {
                int nx = x + d[0], ny = y + d[1], nz = z + d[2];
                if (nx < -1 || ny < -1 || nz < -1 || nx > static_cast<int>(X) || ny > static_cast<int>(Y) ||
                    nz > static_cast<int>(Z) || outside[pidx(nx, ny, nz)] || solid(nx, ny, nz))
                    continue;
                outside[pidx(nx, ny, nz)] = 1;
                stack.push_back({nx, ny, nz});
            }
        }
        int bad_faces = 0, bad_normals = 0, team = 0;
        for (const Kv6Voxel& v : model.voxels) {
            EXPECT_NE(v.faces, 0) << path << ": a hidden voxel is stored";
            double open[3] = {0, 0, 0};
            for (int bit = 0; bit < 6; bit++) {
                int nx = v.x + FACE_STEP[bit][0], ny = v.y + FACE_STEP[bit][1], nz = v.z + FACE_STEP[bit][2];
                bool set = v.faces & (1 << bit);
                // A visible face must not touch a stored voxel; a hidden one must not face open space.
                if (set ? solid(nx, ny, nz) : outside[pidx(nx, ny, nz)])
                    bad_faces++;
                if (set)
                    for (int i = 0; i < 3; i++)
                        open[i] += FACE_STEP[bit][i];
            }
            const double* n = normals[v.normal];
            // The normal leans towards the open side (a voxel open on opposite sides alike, as in
            // a rod one voxel thick, has no such side).
            bool balanced = open[0] == 0 && open[1] == 0 && open[2] == 0;
            if (!balanced && open[0] * n[0] + open[1] * n[1] + open[2] * n[2] <= 0)
                bad_normals++;
            team += v.colour == 0;
        }
        EXPECT_EQ(bad_faces, 0) << path;
        EXPECT_EQ(bad_normals, 0) << path;
        EXPECT_EQ(team > 0, c.team_voxels) << path << ": " << team << " team voxels";
    }
}

TEST(Assets, BlockModelIsWhite) {
    for (const Kv6Voxel& v : load_model("kv6/block.kv6").voxels)
        ASSERT_EQ(v.colour, 0xFFFFFFu);
}

// The player is placed from its body origin (0.85 above `eye` standing, 0.8 crouching) with
// the ground 1.25 (standing) or 0.35 (crouching) below `eye`; legs hang from 0.1 (0.06) torso
// heights below the origin. Feet must meet the ground and the head top 2.7 above it.
TEST(Assets, PlayerPartsFitTogether) {
    Kv6 head = load_model("kv6/playerhead.kv6"), torso = load_model("kv6/playertorso.kv6"),
        torso_c = load_model("kv6/playertorsoc.kv6"), leg = load_model("kv6/playerleg.kv6"),
        leg_c = load_model("kv6/playerlegc.kv6"), intel = load_model("kv6/intel.kv6"),
        grenade = load_model("kv6/grenade.kv6");
    const float s = 0.1f;
    auto bottom = [](const Kv6& m, float scale) { return -(m.zsiz - m.zpivot) * scale; };  // below pivot
    auto lowest_voxel = [](const Kv6& m) {
        uint32_t z = 0;
        for (const Kv6Voxel& v : m.voxels)
            z = std::max(z, v.z);
        return z;
    };
    auto top = [](const Kv6& m, float scale) { return m.zpivot * scale; };
    // Both torsos share box and pivots, so leg and intel offsets agree whichever is measured.
    EXPECT_EQ(torso.xsiz, torso_c.xsiz);
    EXPECT_EQ(torso.ysiz, torso_c.ysiz);
    EXPECT_EQ(torso.zsiz, torso_c.zsiz);
    EXPECT_EQ(torso.ypivot, torso_c.ypivot);
    EXPECT_EQ(torso.zpivot, torso_c.zpivot);

    float stand_ground = -(0.85f + 1.25f), crouch_ground = -(0.8f + 0.35f);
    EXPECT_NEAR(-0.1f * torso.zsiz + bottom(leg, s), stand_ground, 0.051f);
    EXPECT_EQ(lowest_voxel(leg), leg.zsiz - 1);
    EXPECT_NEAR(-0.06f * torso.zsiz + bottom(leg_c, s), crouch_ground, 0.051f);
    EXPECT_EQ(lowest_voxel(leg_c), leg_c.zsiz - 1);
    EXPECT_NEAR(top(head, s) - stand_ground, 2.7f, 0.051f);
    EXPECT_NEAR(head.zpivot, head.zsiz, 1e-6f) << "the head turns about the neck";
    EXPECT_NEAR(torso.zpivot, 0.0f, 1e-6f) << "the torso hangs from the neck";
    // The carried intel is centred on the back: its x pivot is half the torso width.
    EXPECT_NEAR(intel.xpivot * 2, torso.xsiz, 1e-6f);
    EXPECT_NEAR(intel.zpivot, intel.zsiz, 1e-6f) << "the intel stands on its bottom";
    // A resting grenade's point is 1 below the ground and it is drawn (2 z size + z pivot) x
    // scale above that point, so its bottom meets the ground when 2 z size x scale is 1.
    EXPECT_NEAR(2.0f * grenade.zsiz * 0.05f, 1.0f, 1e-6f);
}

TEST(Assets, EverySoundDecodesWithOneOrTwoChannels) {
    EXPECT_EQ(std::size(DATA_WAV_FILES), 40u);
    int stereo = 0;
    std::set<std::vector<short>> seen;
    for (const DataFile& entry : DATA_WAV_FILES) {
        const char* name = entry.path;
        SF_INFO info{};
        SNDFILE* file = sf_open((RUN_DIR + name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV) << name;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << name;
        EXPECT_TRUE(info.channels == 1 || info.channels == 2) << name;
        EXPECT_GT(info.frames, info.samplerate / 20) << name << " is shorter than 50 ms";
        std::vector<short> samples(static_cast<size_t>(info.frames) * info.channels);
        EXPECT_EQ(sf_read_short(file, samples.data(), samples.size()),
                  static_cast<sf_count_t>(samples.size()))
            << name;
        sf_close(file);
        int peak = 0;
        for (short v : samples)
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GT(peak, 8000) << name << " is nearly silent";
        EXPECT_TRUE(seen.insert(samples).second) << name << " repeats another sound";
        stereo += info.channels == 2;
    }
    EXPECT_GT(stereo, 0) << "no stereo file exercises the mix-down";
    EXPECT_LT(stereo, 40);
}

TEST(Assets, BothFontsAreTrueType) {
    std::vector<uint8_t> fonts[2] = {read_bytes(RUN_DIR + "fonts/Fixedsys.ttf"),
                                     read_bytes(RUN_DIR + "fonts/Terminal.ttf")};
    for (const std::vector<uint8_t>& font : fonts) {
        ASSERT_GT(font.size(), 12u);
        EXPECT_TRUE(memcmp(font.data(), "\x00\x01\x00\x00", 4) == 0 || memcmp(font.data(), "true", 4) == 0);
        // The table directory names the tables a rasteriser needs.
        uint16_t tables = static_cast<uint16_t>(font[4] << 8 | font[5]);
        std::set<std::string> names;
        for (uint16_t i = 0; i < tables && 12u + 16u * i + 4u <= font.size(); i++)
            names.insert(std::string(reinterpret_cast<const char*>(&font[12 + 16 * i]), 4));
        for (const char* needed : {"cmap", "glyf", "head", "hmtx", "loca"})
            EXPECT_TRUE(names.count(needed)) << needed;
    }
    EXPECT_NE(fonts[0], fonts[1]) << "the two fonts are different faces";
}

TEST(Assets, IconAtEveryHicolorSizeShowsTheFire) {
    // Drawn per size: a shape that does not scale shows as a missing fire or a clipped tile.
    for (unsigned size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::string path = std::string(CRAGFIRE_BINARY_DIR) + "/icons/hicolor/" + name + "/apps/cragfire.png";
        Png png;
        std::string error;
        ASSERT_TRUE(png_load(path, &png, &error)) << path << ": " << error;
        ASSERT_EQ(png.width, size) << name;
        ASSERT_EQ(png.height, size) << name;
        auto at = [&](unsigned x, unsigned y) { return png.at(x, y); };
        EXPECT_EQ(at(0, 0)[3], 0) << name << ": the rounded tile leaves the corners clear";
        EXPECT_EQ(at(size - 1, size - 1)[3], 0) << name;
        EXPECT_EQ(at(size / 2, size / 2)[3], 255) << name << ": opaque inside";
        int fire = 0;
        for (unsigned y = 0; y < size / 2; y++)
            for (unsigned x = 0; x < size; x++)
                fire += at(x, y)[0] > 220 && at(x, y)[1] > 100 && at(x, y)[2] < 110;
        EXPECT_GE(fire, static_cast<int>(size * size / 100)) << name << ": the fire is visible";
    }
}
