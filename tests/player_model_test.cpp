// The player model's placement pass with the generated models: hit boxes by body part, crouching
// boxes lower than standing ones, players seen through their own eyes not hit, and the animation
// helpers of the held tool.
#include <cmath>

#include "combat_fixture.h"
#include "hit.h"
#include "player.h"

using namespace combat;

namespace {

// The player stands at z = 100.5 looking along -x; its legs are a quarter block to either side.
constexpr float CENTRE_Z = 100.5f;
constexpr float LEG_Z = 100.25f;

// What a horizontal ray along +x at height y, through z, hits of player `id`.
BodyPartHits cast(int id, float y, float z = CENTRE_Z) {
    Ray ray{{90.0f, y, z}, {1, 0, 0}};
    BodyPartHits hits{};
    player_render(&players[id], id, &ray, 0, &hits);
    return hits;
}

// Lowest and highest ray height (in steps of 0.01) that hits part `bit`, with rays through the
// middle and through either leg; {1, 0} when none.
std::pair<float, float> part_extent(int id, int bit) {
    float low = 1, high = 0;
    for (float y = 0.5f; y < 6.0f; y += 0.01f) {
        uint8_t flags =
            cast(id, y).flags | cast(id, y, LEG_Z).flags | cast(id, y, 2 * CENTRE_Z - LEG_Z).flags;
        if (flags & (1 << bit)) {
            if (low > high)
                low = y;
            high = y;
        }
    }
    return {low, high};
}

class PlayerModel : public CombatTest {
  protected:
    void SetUp() override {
        CombatTest::SetUp();
        camera_mode = CAMERA_SPECTATOR;  // the local player is not looked through
        camera_x = 60, camera_y = 20, camera_z = 60;
        target_ = spawn(5, TEAM_2, 100.5f, 1.0f, CENTRE_Z);
        look(target_, -1, 0, 0);               // facing the rays
        spawn(0, TEAM_1, 50.5f, 1.0f, 50.5f);  // the local player out of the way
    }
    Player* target_ = nullptr;
};

}  // namespace

TEST_F(PlayerModel, PartsStackFromLegsToHead) {
    auto head = part_extent(5, BODY_HIT_HEAD), torso = part_extent(5, BODY_HIT_TORSO);
    auto leg1 = part_extent(5, BODY_HIT_LEG1), leg2 = part_extent(5, BODY_HIT_LEG2);
    auto arms = part_extent(5, BODY_HIT_ARMS);
    for (auto extent : {head, torso, leg1, leg2, arms})
        ASSERT_LT(extent.first, extent.second) << "every part is placed and found";
    EXPECT_LT(leg1.first, torso.first);
    EXPECT_LT(torso.second, head.second);
    EXPECT_GT(head.first, leg1.second);
    EXPECT_NEAR(leg1.first, leg2.first, 0.011f) << "the legs side by side";
    EXPECT_EQ(cast(5, (leg1.first + leg1.second) / 2).flags & (1 << BODY_HIT_LEG1 | 1 << BODY_HIT_LEG2), 0)
        << "with a gap between them";
    // Feet on the ground (its top at 1), the head about two blocks above it.
    EXPECT_NEAR(leg1.first, 1.0f, 0.35f);
    EXPECT_GT(head.second, 2.4f);
    EXPECT_LT(head.second, 3.8f);
}

TEST_F(PlayerModel, CrouchingBoxesSitLowerThanStandingOnes) {
    struct Extents {
        std::pair<float, float> head, torso, legs;
    };
    auto measure = [] {
        return Extents{part_extent(5, BODY_HIT_HEAD), part_extent(5, BODY_HIT_TORSO),
                       part_extent(5, BODY_HIT_LEG1)};
    };
    Extents standing = measure();
    target_->input_keys = INPUT_CROUCH;
    Extents crouching = measure();
    EXPECT_LT(crouching.head.second, standing.head.second - 0.04f) << "0.8 above the eye instead of 0.85";
    EXPECT_LT(crouching.torso.second, standing.torso.second - 0.04f);
    EXPECT_LT(crouching.legs.second - crouching.legs.first, standing.legs.second - standing.legs.first - 0.2f)
        << "the crouching legs are folded";
}

TEST_F(PlayerModel, HitTestNamesTheBodyPart) {
    auto head = part_extent(5, BODY_HIT_HEAD), legs = part_extent(5, BODY_HIT_LEG1);
    struct Case {
        float y;
        int part;
    } cases[] = {
        {(head.first + head.second) / 2, HIT_HEAD},
        {(legs.first + legs.second) / 2, HIT_LEGS},
    };
    for (const Case& c : cases) {
        RayHit hit;
        hit_test(&hit, -1, 90.0f, c.y, c.part == HIT_LEGS ? LEG_Z : CENTRE_Z, 1, 0, 0, 128);
        ASSERT_EQ(hit.type, HIT_PLAYER) << "height " << c.y;
        EXPECT_EQ(hit.player_id, 5);
        EXPECT_EQ(hit.body_part, c.part) << "height " << c.y;
        EXPECT_GT(hit.distance, 9.0f);
        EXPECT_LT(hit.distance, 11.0f);
    }
}

TEST_F(PlayerModel, PlayerSeenThroughItsOwnEyesHasNoHitBoxes) {
    EXPECT_NE(cast(5, 2.4f).flags, 0) << "seen from outside";
    camera_follow = 1, camera_follow_id = 5;
    for (int mode : {CAMERA_SPECTATOR, CAMERA_THIRD_PERSON}) {
        camera_mode = mode;
        EXPECT_EQ(cast(5, 2.4f).flags, 0) << "followed in camera mode " << mode;
    }
    camera_follow = 0;
    EXPECT_NE(cast(5, 2.4f).flags, 0) << "free spectator";

    // The local player in first-person mode, whatever ray.
    spawn(0, TEAM_1, 100.5f, 1.0f, 100.5f);
    target_->connected = 0;
    camera_mode = CAMERA_FPS;
    for (float y = 1.0f; y < 4.0f; y += 0.1f)
        EXPECT_EQ(cast(0, y).flags, 0) << y;
    camera_mode = CAMERA_THIRD_PERSON;
    EXPECT_NE(cast(0, 2.4f).flags, 0) << "orbited from behind";
}

TEST_F(PlayerModel, DeadPlayersAreNotHit) {
    target_->alive = 0;
    for (float y = 1.0f; y < 4.0f; y += 0.1f)
        EXPECT_EQ(cast(5, y).flags, 0) << y;
}

TEST_F(PlayerModel, NearestPartByPriority) {
    struct Case {
        uint8_t flags;
        float distances[BODY_HIT_COUNT];
        int part;
        float distance;
    } cases[] = {
        {0, {}, -1, 0},
        {1 << BODY_HIT_ARMS | 1 << BODY_HIT_HEAD, {5, 0, 0, 0, 2}, HIT_HEAD, 5},
        {1 << BODY_HIT_ARMS | 1 << BODY_HIT_TORSO, {0, 4, 0, 0, 3}, HIT_TORSO, 4},
        {1 << BODY_HIT_LEG1 | 1 << BODY_HIT_LEG2, {0, 0, 6, 7, 0}, HIT_LEGS, 7},
        {1 << BODY_HIT_ARMS, {0, 0, 0, 0, 3}, HIT_ARMS, 3},
    };
    for (const Case& c : cases) {
        BodyPartHits hits{c.flags, {}};
        memcpy(hits.distance, c.distances, sizeof hits.distance);
        float distance = 0;
        EXPECT_EQ(player_hit_part(&hits, &distance), c.part) << int(c.flags);
        if (c.part >= 0) {
            EXPECT_EQ(distance, c.distance) << int(c.flags);
        }
    }
}

TEST_F(PlayerModel, SpadeAnimationFollowsTheSwingAndTheDig) {
    Player* me = &players[0];
    camera_mode = CAMERA_FPS;
    struct Case {
        int type;
        float t;
        float x, y;
    } cases[] = {
        {1, 0.05f, 67.5f, 0},   {1, 0.25f, 0, 0},  // a swing lasts 0.2 s
        {2, 0.2f, 30, -11.25f}, {2, 0.5f, 60, -22.5f}, {2, 0.85f, 30, -14.0625f}, {2, 1.1f, 0, 0},
    };
    for (const Case& c : cases) {
        me->spade_use_type = static_cast<uint8_t>(c.type);
        me->spade_use_timer = win_clock() - c.t;
        player_spade_animation(me);
        EXPECT_NEAR(spade_angle_x, c.x, 1e-3f) << c.type << " at " << c.t;
        EXPECT_NEAR(spade_angle_y, c.y, 1e-3f) << c.type << " at " << c.t;
    }
    // Another player: a steady rhythm while a button is held.
    target_->spade_use_type = 1;
    target_->spade_use_timer = win_clock() - 0.1f;
    target_->input_buttons = WEAPON_INPUT_PRIMARY;  // 2.5 per second: a quarter of the way
    player_spade_animation(target_);
    EXPECT_NEAR(spade_angle_x, 30.0f, 1e-3f);
    target_->input_buttons = 0;
    player_spade_animation(target_);
    EXPECT_EQ(spade_angle_x, 0.0f);
}

TEST_F(PlayerModel, ToolOffsetKicksPullsAndThrusts) {
    Player* me = spawn(0, TEAM_1, 100.5f, 1.0f, 100.5f);
    camera_mode = CAMERA_FPS;
    float o[3];
    me->weapon = WEAPON_SHOTGUN;
    weapon_restock();
    weapon_last_shot = win_clock() - 0.25f;  // a quarter of the shotgun's second
    player_tool_offset(me, o);
    EXPECT_NEAR(o[2], -0.75f * 0.75f, 1e-5f);
    local_player_ammo = 0;
    player_tool_offset(me, o);
    EXPECT_EQ(o[2], 0.0f) << "no kick once the magazine is empty";

    me->held_item = TOOL_GRENADE;
    me->input_buttons = WEAPON_INPUT_PRIMARY;
    me->start_lmb = win_clock() - 1;
    player_tool_offset(me, o);
    EXPECT_NEAR(o[0], -1.3f, 1e-5f);
    EXPECT_NEAR(o[1], 1.3f, 1e-5f);

    me->held_item = TOOL_SPADE;
    me->spade_use_type = 2;
    me->spade_use_timer = win_clock() - 0.55f;
    player_tool_offset(me, o);
    EXPECT_NEAR(o[2], 0.4f, 1e-4f);

    me->item_showup = win_clock() - 0.4f;
    player_tool_offset(me, o);
    EXPECT_EQ(o[2], 0.0f) << "not before the tool is up";
    me->item_showup = win_clock() - 100;
    camera_mode = CAMERA_THIRD_PERSON;
    player_tool_offset(me, o);
    EXPECT_EQ(o[2], 0.0f) << "only in first person";
}
