// The 21 voxel models. Player parts are built in one body frame so that the client's placement
// (body origin at the neck, legs hung from the hips, the tool 1 block ahead and 0.34 to the
// right) makes them meet: a standing player is 2.7 blocks tall with the eyes 0.3 below the top.
//
// Every builder works in model units relative to the pivot: L to the model's left (file x),
// F forward (file y), U up. Team voxels (pure black) take the team colour when drawn.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr uint32_t TEAM = VOXEL_TEAM;
constexpr uint32_t SKIN = 0xE3AF86;
constexpr uint32_t SKIN_SHADE = 0xC48D68;
constexpr uint32_t EYE = 0x1C1F2A;
constexpr uint32_t HAIR = 0x4A3222;
constexpr uint32_t BOOT = 0x3B2B1F;
constexpr uint32_t BELT = 0x5B4229;
constexpr uint32_t BRASS = 0xC9A54A;
constexpr uint32_t GEAR = 0x5E5C3B;
constexpr uint32_t GEAR_DARK = 0x45432B;
constexpr uint32_t METAL = 0x3E4147;
constexpr uint32_t METAL_LIGHT = 0x7A8088;
constexpr uint32_t POLYMER = 0x26282B;
constexpr uint32_t WOOD = 0x8C5B31;
constexpr uint32_t WOOD_DARK = 0x66401F;
constexpr uint32_t LENS = 0x3F7FA8;
constexpr uint32_t OLIVE = 0x505C30;
constexpr uint32_t OLIVE_DARK = 0x3A4322;
constexpr uint32_t CANVAS = 0xB9A97C;
constexpr uint32_t DOORWAY = 0x2A2620;
constexpr uint32_t WHITE = 0xFFFFFF;

using Shape = std::function<float(float l, float f, float u)>;

// Cells whose centre lies in the shape, addressed in pivot-relative units.
void fill(VoxelGrid& g, const Shape& shape, uint32_t colour, int jitter = 5) {
    voxel_fill_shaded(
        g, [&](float x, float y, float z) { return shape(x - g.xpivot, y - g.ypivot, z - g.zpivot); },
        [&](int x, int y, int z) { return voxel_jitter(colour, x, y, z, jitter); });
}

void paint(VoxelGrid& g, const Shape& shape, uint32_t colour, int jitter = 5) {
    voxel_fill_shaded(
        g, [&](float x, float y, float z) { return shape(x - g.xpivot, y - g.ypivot, z - g.zpivot); },
        [&](int x, int y, int z) {
            return voxel_get(g, x, y, z) == VOXEL_EMPTY ? VOXEL_EMPTY : voxel_jitter(colour, x, y, z, jitter);
        });
}

// Axis-aligned box given by its extent in pivot-relative units.
Shape box(float l0, float l1, float f0, float f1, float u0, float u1) {
    return [=](float l, float f, float u) {
        return sdf3_box(l, f, u, (l0 + l1) / 2, (f0 + f1) / 2, (u0 + u1) / 2, (l1 - l0) / 2, (f1 - f0) / 2,
                        (u1 - u0) / 2);
    };
}

Shape capsule(float l0, float f0, float u0, float l1, float f1, float u1, float r) {
    return [=](float l, float f, float u) { return sdf3_capsule(l, f, u, l0, f0, u0, l1, f1, u1, r); };
}

Shape ellipsoid(float l, float f, float u, float rl, float rf, float ru) {
    return [=](float x, float y, float z) { return sdf3_ellipsoid(x, y, z, l, f, u, rl, rf, ru); };
}

// ------------------------------------------------------------------------- player parts

// Head: its pivot is the neck (bottom centre), so looking up and down turns it about the neck.
VoxelGrid build_head() {
    VoxelGrid g = voxel_grid(7, 7, 6, 3.5f, 3.5f, 0.0f);
    fill(g, box(-2.5f, 2.5f, -2.5f, 2.5f, 0, 4.5f), SKIN, 4);
    paint(g, box(-2.5f, 2.5f, -2.5f, -1.5f, 1.0f, 4.5f), HAIR, 4);       // back of the head
    fill(g, box(-3.5f, -2.5f, -0.5f, 0.5f, 1.0f, 3.0f), SKIN_SHADE, 3);  // ears
    fill(g, box(2.5f, 3.5f, -0.5f, 0.5f, 1.0f, 3.0f), SKIN_SHADE, 3);
    fill(g, box(-0.5f, 0.5f, 2.5f, 3.5f, 1.0f, 2.0f), SKIN_SHADE, 3);  // nose
    paint(g, box(-1.8f, -0.8f, 1.5f, 2.5f, 2.0f, 3.0f), EYE, 0);
    paint(g, box(0.8f, 1.8f, 1.5f, 2.5f, 2.0f, 3.0f), EYE, 0);
    paint(g, box(-1.0f, 1.0f, 1.5f, 2.5f, 0.0f, 1.0f), SKIN_SHADE, 2);  // mouth
    // Helmet in the team colour: a brimmed dome over the top two rows.
    fill(
        g,
        [](float l, float f, float u) {
            if (u < 3.5f || u > 6.0f)
                return 1.0f;
            float reach = u < 4.5f ? 3.5f : 2.5f;
            return std::max(std::max(std::fabs(l), std::fabs(f)) - reach,
                            std::fabs(l) + std::fabs(f) - reach - 1.8f);
        },
        TEAM);
    paint(g, box(-0.5f, 0.5f, -3.5f, 3.5f, 4.5f, 6.0f), TEAM);          // keep the ridge plain
    fill(g, box(-3.0f, 3.0f, 2.5f, 3.5f, 3.5f, 4.5f), TEAM);            // brim over the eyes
    fill(g, box(-3.5f, -2.5f, -0.5f, 0.5f, 3.0f, 3.5f), GEAR_DARK, 0);  // chin strap ends
    fill(g, box(2.5f, 3.5f, -0.5f, 0.5f, 3.0f, 3.5f), GEAR_DARK, 0);
    return g;
}

// Torso: pivot at the neck, top centre; 0.8 wide, 1.0 tall. The crouching torso shares the box
// and pivots so leg and intel placement agree whichever torso the caller measures.
VoxelGrid torso_grid() {
    return voxel_grid(8, 5, 10, 4.0f, 2.5f, 10.0f);
}

void torso_gear(VoxelGrid& g) {
    // Webbing straps over chest and back, pouches, belt with buckle, the neck.
    for (float side : {-1.0f, 1.0f}) {
        paint(g, box(side * 2.0f - 0.5f, side * 2.0f + 0.5f, -3.0f, 2.0f, -8.0f, -1.5f), GEAR, 4);
        fill(g, box(side * 2.0f - 1.0f, side * 2.0f + 1.0f, 1.5f, 2.5f, -8.0f, -6.0f), GEAR_DARK, 3);
    }
    paint(
        g, [](float, float, float u) { return std::fabs(u + 8.5f) - 0.5f; }, BELT, 3);
    paint(g, box(-1.0f, 1.0f, 0.5f, 2.5f, -9.0f, -8.0f), BRASS, 4);
    fill(g, box(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f), SKIN_SHADE, 3);
}

VoxelGrid build_torso() {
    VoxelGrid g = torso_grid();
    fill(
        g,
        [](float l, float f, float u) {
            float body = sdf3_box(l, f, u, 0, -0.5f, -5.0f, 4.0f, 2.0f, 4.0f);
            float shoulders = sdf3_box(l, f, u, 0, -0.5f, -1.5f, 3.5f, 2.0f, 1.0f);
            return std::min(body, shoulders);
        },
        TEAM);
    fill(g, box(-4.0f, 4.0f, -2.5f, 1.5f, -10.0f, -9.0f), TEAM);  // seat of the trousers
    torso_gear(g);
    return g;
}

// Crouching: the same chest, bent forward a little, ending 0.65 below the neck.
VoxelGrid build_torso_crouch() {
    VoxelGrid g = torso_grid();
    fill(
        g,
        [](float l, float f, float u) {
            float shift = -(u / 6.5f) * -1.0f;  // lower rows sit further back
            float body = sdf3_box(l, f - shift, u, 0, -0.5f, -3.7f, 4.0f, 2.0f, 3.2f);
            float shoulders = sdf3_box(l, f, u, 0, 0.0f, -1.5f, 3.5f, 2.0f, 1.0f);
            return std::min(body, shoulders);
        },
        TEAM);
    fill(
        g, [](float l, float f, float u) { return sdf3_box(l, f, u, 0, -1.0f, -7.0f, 4.0f, 1.5f, 0.6f); },
        TEAM);
    paint(
        g, [](float, float, float u) { return std::fabs(u + 6.5f) - 0.5f; }, BELT, 3);
    paint(
        g, [](float l, float f, float u) { return sdf3_box(l, f, u, 0, 1.0f, -6.5f, 1.0f, 1.0f, 0.5f); },
        BRASS, 4);
    for (float side : {-1.0f, 1.0f}) {
        paint(
            g,
            [=](float l, float, float u) {
                return std::fabs(l - side * 1.6f) - 0.5f + (u > -1.5f || u < -6.0f ? 1.0f : 0.0f);
            },
            GEAR, 4);
        fill(
            g,
            [=](float l, float f, float u) {
                return sdf3_box(l, f, u, side * 2.0f, 2.0f, -5.0f, 1.0f, 0.5f, 0.8f);
            },
            GEAR_DARK, 3);
    }
    fill(g, box(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f), SKIN_SHADE, 3);
    return g;
}

// Leg: pivot at the hip (top centre), 1.1 long, so a standing player's feet meet the ground.
VoxelGrid build_leg() {
    VoxelGrid g = voxel_grid(3, 5, 11, 1.5f, 2.0f, 11.0f);
    fill(g, box(-1.5f, 1.5f, -1.5f, 1.5f, -11.0f, 0.0f), TEAM);
    fill(g, box(-1.5f, 1.5f, -1.5f, 1.5f, -11.0f, -8.0f), BOOT, 4);
    fill(g, box(-1.5f, 1.5f, 1.5f, 2.8f, -11.0f, -9.5f), BOOT, 4);        // toe
    paint(g, box(-1.5f, 1.5f, -1.5f, 1.5f, -8.4f, -8.0f), GEAR_DARK, 2);  // boot top
    fill(g, box(-1.2f, 1.2f, 1.2f, 1.8f, -6.0f, -4.6f), GEAR, 3);         // knee pad
    return g;
}

// Crouching leg: the pivot stays at the hip offset the client uses (0.75 behind and 0.6 below
// the neck); the voxels form a squatting leg under the torso, thigh forward, shin down.
VoxelGrid build_leg_crouch() {
    VoxelGrid g = voxel_grid(3, 9, 7, 1.5f, -4.5f, 5.5f);
    fill(g, capsule(0, 6.3f, -0.2f, 0, 11.2f, 0.3f, 1.5f), TEAM);   // thigh
    fill(g, capsule(0, 11.0f, 0.0f, 0, 10.8f, -3.6f, 1.5f), TEAM);  // shin
    fill(g, box(-1.5f, 1.5f, 9.2f, 12.8f, -5.5f, -3.0f), BOOT, 4);
    fill(g, box(-1.2f, 1.2f, 12.2f, 12.9f, -1.0f, 1.2f), GEAR, 3);  // knee pad
    return g;
}

// Arms: pivot between the shoulders. The right hand holds the tool's grip (0.34 to the right and
// 0.55 ahead), the left hand its fore-end.
VoxelGrid build_arms() {
    VoxelGrid g = voxel_grid(14, 12, 7, 7.0f, 1.5f, 5.0f);
    struct Arm {
        float shoulder[3], elbow[3], hand[3];
    };
    const Arm arms[2] = {
        {{-5.0f, 0.0f, 0.0f}, {-6.0f, 2.5f, -3.5f}, {-3.4f, 5.5f, -2.2f}},  // right
        {{5.0f, 0.0f, 0.0f}, {3.6f, 4.8f, -3.3f}, {-2.6f, 9.0f, -1.4f}},    // left
    };
    for (const Arm& a : arms) {
        fill(g,
             capsule(a.shoulder[0], a.shoulder[1], a.shoulder[2], a.elbow[0], a.elbow[1], a.elbow[2], 1.15f),
             TEAM);
        // Forearm: sleeve to 70 %, then the hand.
        float cuff[3];
        for (int i = 0; i < 3; i++)
            cuff[i] = a.elbow[i] + (a.hand[i] - a.elbow[i]) * 0.7f;
        fill(g, capsule(a.elbow[0], a.elbow[1], a.elbow[2], cuff[0], cuff[1], cuff[2], 1.1f), TEAM);
        fill(g, capsule(cuff[0], cuff[1], cuff[2], a.hand[0], a.hand[1], a.hand[2], 1.0f), SKIN, 4);
        fill(g, ellipsoid(a.shoulder[0], a.shoulder[1], a.shoulder[2] + 0.3f, 1.4f, 1.4f, 1.2f), TEAM);
    }
    return g;
}

// Corpse: lying on its back, head towards -F, feet towards +F; the bottom rests on the ground.
VoxelGrid build_dead() {
    VoxelGrid g = voxel_grid(12, 28, 5, 6.0f, 14.0f, 3.25f);
    float b = -3.25f;                                           // ground level relative to the pivot
    fill(g, box(-4.0f, 4.0f, -6.0f, 4.0f, b, b + 4.0f), TEAM);  // torso
    paint(g, box(-4.0f, 4.0f, 2.8f, 4.0f, b, b + 4.0f), BELT, 3);
    paint(g, box(-1.0f, 1.0f, 2.8f, 4.0f, b + 3.0f, b + 4.0f), BRASS, 4);
    fill(g, box(-3.5f, -1.5f, -5.0f, 0.0f, b + 4.0f, b + 4.6f), GEAR, 4);
    fill(g, box(1.5f, 3.5f, -5.0f, 0.0f, b + 4.0f, b + 4.6f), GEAR, 4);
    // Head with helmet, face up.
    fill(g, box(-2.5f, 2.5f, -11.5f, -6.5f, b, b + 4.0f), SKIN, 4);
    fill(g, box(-3.0f, 3.0f, -14.0f, -10.0f, b, b + 4.3f), TEAM);
    paint(g, box(-1.8f, -0.8f, -9.6f, -8.6f, b + 3.0f, b + 4.0f), EYE, 0);
    paint(g, box(0.8f, 1.8f, -9.6f, -8.6f, b + 3.0f, b + 4.0f), EYE, 0);
    fill(g, box(-0.5f, 0.5f, -8.5f, -7.5f, b + 4.0f, b + 5.0f), SKIN_SHADE, 3);
    // Legs, slightly apart, boots pointing up.
    for (float side : {-1.0f, 1.0f}) {
        fill(g, box(side * 2.5f - 1.5f, side * 2.5f + 1.5f, 4.0f, 12.0f, b, b + 3.0f), TEAM);
        fill(g, box(side * 2.5f - 1.5f, side * 2.5f + 1.5f, 12.0f, 14.0f, b, b + 3.0f), BOOT, 4);
        fill(g, box(side * 2.5f - 1.5f, side * 2.5f + 1.5f, 12.0f, 13.5f, b + 3.0f, b + 4.5f), BOOT, 4);
        // Arms flung out.
        fill(g, capsule(side * 4.5f, -5.0f, b + 1.2f, side * 5.0f, 1.0f, b + 1.2f, 1.1f), TEAM);
        fill(g, ellipsoid(side * 5.0f, 2.2f, b + 1.2f, 1.0f, 1.1f, 1.0f), SKIN, 4);
    }
    return g;
}

// ------------------------------------------------------------------------- held tools

// Guns: file x is lateral, y runs from the butt to the muzzle, the pivot is the tool origin in
// the hands: the right hand's grip sits 0.3 behind it, the butt 0.7 behind at the shoulder.
VoxelGrid build_semi() {
    VoxelGrid g = voxel_grid(3, 28, 9, 1.5f, 15.0f, 5.0f);
    fill(
        g,
        [](float l, float f, float u) {  // stock, tapering towards the wrist
            if (f < -15.0f || f > -6.0f)
                return 1.0f;
            float t = (f + 15.0f) / 9.0f;
            float bottom = -4.2f + t * 2.6f;
            return std::max({std::fabs(l) - 1.5f, bottom - u, u - 0.8f});
        },
        WOOD);
    fill(g, box(-1.5f, 1.5f, -15.0f, -14.0f, -4.2f, 0.8f), WOOD_DARK, 3);  // butt plate
    fill(
        g,
        [](float l, float f, float u) {  // pistol grip, raked back
            float shift = (u + 1.0f) * 0.5f;
            return std::max(
                {std::fabs(l) - 0.5f, std::fabs(f - shift + 6.0f) - 1.0f, std::fabs(u + 2.5f) - 1.6f});
        },
        WOOD_DARK);
    fill(g, box(-1.5f, 1.5f, -6.0f, 1.0f, -1.0f, 1.5f), METAL, 4);    // receiver
    fill(g, box(-0.5f, 0.5f, -4.5f, -2.5f, -2.2f, -1.8f), METAL, 2);  // trigger guard
    fill(g, box(-0.5f, 0.5f, -2.5f, -2.0f, -2.2f, -1.0f), METAL, 2);
    fill(g, box(-0.5f, 0.5f, -2.0f, 1.0f, -5.0f, -1.0f), METAL_LIGHT, 4);  // magazine
    fill(g, box(-1.5f, 1.5f, 1.0f, 8.0f, -1.0f, 1.0f), WOOD, 5);           // handguard
    fill(g, box(-0.5f, 0.5f, 8.0f, 13.0f, 0.0f, 1.0f), METAL, 3);          // barrel
    fill(g, box(-0.5f, 0.5f, 11.5f, 12.5f, 1.0f, 2.0f), METAL, 2);         // front sight
    fill(g, box(-0.5f, 0.5f, -5.0f, 1.0f, 2.0f, 3.0f), POLYMER, 3);        // scope tube
    fill(g, box(-0.5f, 0.5f, -3.0f, -1.0f, 1.5f, 2.0f), POLYMER, 2);       // scope mount
    fill(g, box(-0.5f, 0.5f, 1.0f, 2.0f, 2.0f, 3.0f), LENS, 3);
    fill(g, box(-0.5f, 0.5f, -6.0f, -5.0f, 2.0f, 3.0f), LENS, 3);
    paint(g, box(-1.5f, -0.5f, -4.0f, -2.0f, 0.0f, 1.0f), METAL_LIGHT, 2);  // ejection port, right
    return g;
}

VoxelGrid build_smg() {
    VoxelGrid g = voxel_grid(3, 20, 9, 1.5f, 10.0f, 6.0f);
    // Wire stock: two bars and a butt plate.
    fill(g, box(-0.5f, 0.5f, -10.0f, -4.0f, 0.0f, 1.0f), METAL, 2);
    fill(g, box(-0.5f, 0.5f, -10.0f, -4.0f, -3.0f, -2.0f), METAL, 2);
    fill(g, box(-1.5f, 1.5f, -10.0f, -9.0f, -3.0f, 1.0f), POLYMER, 2);
    fill(g, box(-1.5f, 1.5f, -4.0f, 5.0f, -1.0f, 1.5f), METAL, 4);  // receiver
    fill(
        g,
        [](float l, float f, float u) {  // grip
            float shift = (u + 1.0f) * 0.4f;
            return std::max(
                {std::fabs(l) - 0.5f, std::fabs(f - shift + 2.0f) - 1.0f, std::fabs(u + 2.5f) - 1.6f});
        },
        POLYMER);
    fill(
        g,
        [](float l, float f, float u) {  // long curved magazine
            float shift = -(u + 1.0f) * 0.35f;
            return std::max(
                {std::fabs(l) - 0.5f, std::fabs(f - shift - 2.0f) - 1.0f, std::fabs(u + 3.5f) - 2.6f});
        },
        METAL_LIGHT);
    fill(
        g,
        [](float l, float f, float u) {  // perforated shroud
            return std::max({std::fabs(l) - 1.5f, std::fabs(f - 6.5f) - 1.5f, std::fabs(u) - 1.0f});
        },
        METAL);
    for (float f = 5.5f; f < 8.0f; f += 2.0f)
        paint(g, box(-1.5f, 1.5f, f, f + 1.0f, -0.5f, 0.5f), POLYMER, 0);
    fill(g, box(-0.5f, 0.5f, 8.0f, 10.0f, -0.5f, 0.5f), METAL, 2);  // barrel
    // Reflex sight: a hollow frame on top.
    fill(
        g,
        [](float l, float f, float u) {
            float outer = sdf3_box(l, f, u, 0, 0.5f, 2.25f, 0.5f, 1.5f, 0.75f);
            float window = sdf3_box(l, f, u, 0, 0.5f, 2.5f, 1.0f, 0.5f, 0.5f);
            return std::max(outer, -window);
        },
        POLYMER);
    paint(g, box(-1.5f, -0.5f, -1.0f, 1.0f, 0.0f, 1.0f), METAL_LIGHT, 2);  // ejection port
    return g;
}

VoxelGrid build_shotgun() {
    VoxelGrid g = voxel_grid(3, 27, 7, 1.5f, 14.0f, 4.0f);
    fill(
        g,
        [](float l, float f, float u) {
            if (f < -14.0f || f > -5.0f)
                return 1.0f;
            float t = (f + 14.0f) / 9.0f;
            float bottom = -4.0f + t * 2.6f;
            return std::max({std::fabs(l) - 1.5f, bottom - u, u - 1.0f + t * 0.2f});
        },
        WOOD);
    fill(g, box(-1.5f, 1.5f, -14.0f, -13.0f, -4.0f, 1.0f), POLYMER, 2);  // recoil pad
    fill(g, box(-1.5f, 1.5f, -5.0f, 1.0f, -1.2f, 1.5f), METAL, 4);       // receiver
    fill(g, box(-0.5f, 0.5f, -4.0f, -2.0f, -2.2f, -1.8f), METAL, 2);     // trigger guard
    fill(g, box(-0.5f, 0.5f, -2.0f, -1.5f, -2.2f, -1.2f), METAL, 2);
    fill(g, box(-0.5f, 0.5f, 1.0f, 13.0f, 0.0f, 1.0f), METAL, 3);         // barrel
    fill(g, box(-0.5f, 0.5f, 1.0f, 11.0f, -1.0f, 0.0f), METAL_LIGHT, 3);  // magazine tube
    fill(g, box(-1.5f, 1.5f, 3.0f, 8.0f, -2.0f, 0.0f), WOOD_DARK, 4);     // pump
    for (float f = 3.5f; f < 8.0f; f += 1.5f)
        paint(g, box(-1.5f, 1.5f, f, f + 0.5f, -2.0f, -1.5f), WOOD, 0);  // grooves
    fill(g, box(-0.5f, 0.5f, 12.0f, 13.0f, 1.0f, 2.0f), BRASS, 0);       // bead sight
    fill(g, box(-0.5f, 0.5f, 11.0f, 12.0f, -1.0f, 0.0f), METAL, 0);      // barrel band
    return g;
}

// Spade: upright, D-grip at the bottom where the hand is, blade at the top. The first-person
// swing turns it about its bottom edge.
VoxelGrid build_spade() {
    VoxelGrid g = voxel_grid(8, 3, 26, 4.0f, 1.5f, 13.0f);
    float b = -13.0f;
    fill(
        g,
        [=](float l, float f, float u) {  // D-grip
            float ring = std::fabs(sdf_box(l, u, 0, b + 2.0f, 2.5f, 2.0f, 1.0f)) - 0.55f;
            return std::max(ring, std::fabs(f) - 0.5f);
        },
        POLYMER);
    fill(g, box(-1.0f, 1.0f, -0.5f, 0.5f, b + 4.0f, b + 17.0f), WOOD, 6);    // shaft
    fill(g, box(-1.0f, 1.0f, -1.0f, 1.0f, b + 15.0f, b + 18.0f), METAL, 3);  // socket
    fill(
        g,
        [=](float l, float f, float u) {  // blade with a pointed tip
            float top = b + 25.5f - std::fabs(l) * 0.8f;
            return std::max({std::fabs(l) - 4.0f, std::fabs(f) - 0.5f, b + 17.0f - u, u - top});
        },
        METAL_LIGHT, 6);
    paint(g, box(-4.0f, 4.0f, -0.5f, 0.5f, b + 17.0f, b + 18.0f), METAL, 2);  // blade shoulder
    return g;
}

VoxelGrid build_block() {
    VoxelGrid g = voxel_grid(8, 8, 8, 4.0f, 4.0f, 4.0f);
    fill(g, box(-4, 4, -4, 4, -4, 4), WHITE, 0);
    return g;
}

// Grenade: 10 tall so that it rests on the ground where the client draws it; pivot at the
// centre for the tumble.
VoxelGrid build_grenade() {
    VoxelGrid g = voxel_grid(8, 8, 10, 4.0f, 4.0f, 5.0f);
    fill(g, ellipsoid(0, 0, -1.2f, 3.7f, 3.7f, 3.9f), OLIVE, 3);
    // Pineapple segments: darker grooves every other row and column.
    voxel_fill_shaded(
        g, [](float, float, float) { return -1.0f; },
        [&](int x, int y, int z) {
            uint32_t c = voxel_get(g, x, y, z);
            if (c == VOXEL_EMPTY)
                return VOXEL_EMPTY;
            bool groove = (z % 2 == 0) || ((x + y) % 3 == 0 && z < 7);
            return groove && z > 0 && z < 8 ? voxel_jitter(OLIVE_DARK, x, y, z, 2) : c;
        });
    voxel_box(g, 3, 3, 7, 5, 5, 9, METAL);
    voxel_box(g, 3, 2, 9, 5, 6, 10, METAL_LIGHT);  // fuse head
    voxel_box(g, 3, 6, 4, 4, 7, 9, METAL_LIGHT);   // spoon along the side
    voxel_box(g, 4, 0, 8, 5, 1, 10, BRASS);        // pull ring
    voxel_box(g, 4, 1, 9, 5, 2, 10, BRASS);
    return g;
}

// ------------------------------------------------------------------------- objects

// Intel: a briefcase in the team colour. Pivot at the bottom centre for the ground; its width
// equals the torso's so the carried case sits centred on the back.
VoxelGrid build_intel() {
    VoxelGrid g = voxel_grid(8, 3, 7, 4.0f, 1.5f, 0.0f);
    fill(g, box(-4, 4, -1.5f, 1.5f, 0, 5), TEAM);
    for (float l : {-4.0f, 3.0f})
        paint(g, box(l, l + 1, -1.5f, 1.5f, 0, 5), METAL_LIGHT, 4);  // corner trim
    paint(g, box(-4, 4, -1.5f, 1.5f, 0, 0.8f), METAL, 3);
    paint(g, box(-2.5f, -1.5f, 0.5f, 1.5f, 3.5f, 5.0f), BRASS, 3);  // clasps
    paint(g, box(1.5f, 2.5f, 0.5f, 1.5f, 3.5f, 5.0f), BRASS, 3);
    fill(g, box(-2, -1, -0.5f, 0.5f, 5, 6), POLYMER, 2);  // handle
    fill(g, box(1, 2, -0.5f, 0.5f, 5, 6), POLYMER, 2);
    fill(g, box(-2, 2, -0.5f, 0.5f, 6, 7), POLYMER, 2);
    return g;
}

// Command tent: a ridge tent in the team colour with canvas ends and a pennant.
VoxelGrid build_tent() {
    VoxelGrid g = voxel_grid(13, 12, 11, 6.5f, 6.0f, 0.0f);
    fill(
        g,
        [](float l, float f, float u) {
            float roof = std::fabs(l) + u * 0.78f - 6.5f;
            return std::max({roof, std::fabs(f) - 5.0f, -u, u - 8.0f});
        },
        TEAM);
    // End walls in plain canvas with a dark doorway at the front.
    paint(
        g, [](float, float f, float) { return std::fabs(f) - 4.0f > 0 ? -1.0f : 1.0f; }, CANVAS, 6);
    paint(
        g,
        [](float l, float f, float u) {
            return std::max(f - 4.0f > 0 ? -1.0f : 1.0f, std::fabs(l) + u * 0.6f - 2.6f);
        },
        DOORWAY, 3);
    paint(g, box(-6.5f, 6.5f, -5.0f, 5.0f, 0, 1.0f), 0x8C7F5C, 4);     // mud-stained hem
    fill(g, box(-0.5f, 0.5f, -6.0f, 6.0f, 7.6f, 8.6f), WOOD_DARK, 2);  // ridge pole
    fill(g, box(-0.5f, 0.5f, -6.0f, -5.0f, 0, 8.8f), WOOD, 4);         // poles
    fill(g, box(-0.5f, 0.5f, 5.0f, 6.0f, 0, 8.8f), WOOD, 4);
    fill(g, box(-0.5f, 0.5f, -6.0f, -5.0f, 8.8f, 11.0f), WOOD_DARK, 2);  // flag staff
    fill(
        g,
        [](float l, float f, float u) {
            return std::max({std::fabs(l) - 0.5f, -(f + 5.0f), f + 5.0f - 3.0f + (u - 9.0f) * 1.0f,
                             std::fabs(u - 9.5f) - 1.5f + (f + 5.0f) * 0.3f});
        },
        TEAM);
    for (float f : {-5.5f, 5.5f})
        for (float l : {-6.0f, 6.0f})
            fill(g, box(l - 0.5f, l + 0.5f, f - 0.5f, f + 0.5f, 0, 1), WOOD_DARK, 2);  // pegs
    return g;
}

// Tracers: a glowing streak, brightest at the head (+F).
VoxelGrid build_tracer(int length, uint32_t tail, uint32_t head) {
    VoxelGrid g = voxel_grid(1, length, 1, 0.5f, length / 2.0f, 0.5f);
    for (int y = 0; y < length; y++) {
        float t = length > 1 ? static_cast<float>(y) / (length - 1) : 1.0f;
        uint32_t c = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            float a = (tail >> shift) & 0xFF, b = (head >> shift) & 0xFF;
            c |= static_cast<uint32_t>(std::lround(a + (b - a) * t)) << shift;
        }
        voxel_set(g, 0, y, 0, c);
    }
    return g;
}

// Casings: round brass cases lying along +F (the mouth at +F).
VoxelGrid build_casing(int diameter, int length, int neck, uint32_t body, uint32_t base) {
    float r = diameter / 2.0f;
    VoxelGrid g = voxel_grid(diameter, length, diameter, r, length / 2.0f, r);
    fill(
        g,
        [=](float l, float f, float u) {
            float radius = f > length / 2.0f - neck ? r * 0.6f : r;
            return std::max(std::hypot(l, u) - radius - 0.15f, std::fabs(f) - length / 2.0f);
        },
        body, 4);
    paint(g, box(-r, r, -length / 2.0f, -length / 2.0f + std::max(1.0f, length / 5.0f), -r, r), base, 3);
    paint(g, box(-0.5f, 0.5f, length / 2.0f - 1.0f, length / 2.0f, -0.5f, 0.5f), 0x2A2418, 0);  // mouth
    return g;
}

// A model under its file's name and scale.
NamedModel model_of(int id, VoxelGrid grid) {
    return {DATA_KV6_FILES[id].path, DATA_KV6_FILES[id].scale, std::move(grid)};
}

}  // namespace

std::vector<NamedModel> models_build_all() {
    return {
        model_of(DATA_KV6_PLAYERDEAD, build_dead()),
        model_of(DATA_KV6_PLAYERHEAD, build_head()),
        model_of(DATA_KV6_PLAYERTORSO, build_torso()),
        model_of(DATA_KV6_PLAYERTORSOC, build_torso_crouch()),
        model_of(DATA_KV6_PLAYERARMS, build_arms()),
        model_of(DATA_KV6_PLAYERLEG, build_leg()),
        model_of(DATA_KV6_PLAYERLEGC, build_leg_crouch()),
        model_of(DATA_KV6_INTEL, build_intel()),
        model_of(DATA_KV6_CP, build_tent()),
        model_of(DATA_KV6_SEMI, build_semi()),
        model_of(DATA_KV6_SMG, build_smg()),
        model_of(DATA_KV6_SHOTGUN, build_shotgun()),
        model_of(DATA_KV6_SPADE, build_spade()),
        model_of(DATA_KV6_BLOCK, build_block()),
        model_of(DATA_KV6_GRENADE, build_grenade()),
        model_of(DATA_KV6_SEMITRACER, build_tracer(16, 0xB05A10, 0xFFF2B0)),
        model_of(DATA_KV6_SMGTRACER, build_tracer(10, 0xB04A10, 0xFFE08A)),
        model_of(DATA_KV6_SHOTGUNTRACER, build_tracer(6, 0xA03010, 0xFFB060)),
        model_of(DATA_KV6_SEMICASING, build_casing(4, 12, 3, BRASS, 0xA8852F)),
        model_of(DATA_KV6_SMGCASING, build_casing(4, 7, 0, BRASS, 0xA8852F)),
        model_of(DATA_KV6_SHOTGUNCASING, build_casing(6, 14, 0, 0xB3262A, BRASS)),
    };
}
