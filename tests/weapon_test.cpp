// Weapons and tools on a small real world: the messages a shot, a dig or a block line sends
// (recorded by a loopback ENet peer that the client's network layer is connected to), block
// damage, reload arithmetic, the timing of tools through whole frames, colours and switching.
#include "player.h"
#include "weapon.h"

#include <cmath>

#include "combat_fixture.h"
#include "matrix.h"
#include "texture.h"

using namespace combat;

namespace {

// One frame at 60 per second, about 0.0167 s. The timing tests also use it as tolerance, because
// an event only shows at a frame boundary and can come up to one STEP late.
constexpr float STEP = 1.0f / 60.0f;

// The helpers write the local player's state directly, and time moves only through advance(), so
// two calls without it see the same win_clock(). Tests that check messages call connect_recorder()
// first and then collect with sent(), which hands over what has gone out since its last call.
class Weapons : public CombatTest {
  protected:
    // The local player is slot 0. The captureless lambdas and spade_update(0) below rely on the
    // same slot.
    Player* me() { return &players[0]; }

    // Points the local player's view (and camera) at a point.
    void aim_at(float x, float y, float z) {
        Player* p = me();
        // The view starts at the eye height, not at eye[1], so the vector to the target has to be
        // taken from there. Without this the aim would pass above or below the given point.
        float eye_y = p->eye[1] + player_eye_height(p);
        look(p, x - p->eye[0], y - eye_y, z - p->eye[2]);
    }
    // Writes the held tool without tool_select(), so no switch is started and no switch delay
    // applies. Tests about that delay call tool_select() themselves.
    void hold(int tool, uint8_t buttons) {
        me()->held_item = static_cast<uint8_t>(tool);
        me()->input_buttons = buttons;
    }
    // One frame of the local player's tool rules in their frame order, then the clock moves on.
    static void frame() {
        // The clock advances last, so the steps of one frame read the same time. The spade test
        // depends on that when it compares a timer with the time taken before the frame.
        tool_frame_actions();
        player_render_local(current_screen->shows_own_model);
        for (int i = 0; i < PLAYERS_MAX; i++)
            spade_update(i);
        advance(STEP);
    }
    // Runs frames until `done` holds after one; the clock time of that frame (the first frame
    // runs at 0), or -1 after `limit` seconds.
    template <class F> static float seconds_until(F done, float limit = 3.0f) {
        // frame() has already moved the clock on when done() is asked, so the result is i * STEP,
        // the time at which the frame ran, and not the present clock.
        for (int i = 0; i * STEP < limit; i++) {
            frame();
            if (done())
                return i * STEP;
        }
        // Negative, so a timeout also fails the lower bounds of the timing tests, and a test that
        // expects nothing to happen can check for a result below 0.
        return -1;
    }
};

}  // namespace

TEST_F(Weapons, TableAndRestock) {
    // The last row is an id outside the table: the lookup must still return an entry, with an
    // empty name, zero counts and no model.
    struct Case {
        int weapon;
        const char* name;
        int magazine, reserve, pellets, damage;
        float delay;
    } cases[] = {
        {WEAPON_RIFLE, "Rifle", 10, 50, 1, 50, 0.5f},
        {WEAPON_SMG, "SMG", 30, 120, 1, 34, 0.1f},
        {WEAPON_SHOTGUN, "Shotgun", 6, 48, 8, 20, 1.0f},
        {3, "", 0, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const WeaponInfo* w = weapon_info(c.weapon);
        EXPECT_STREQ(w->name, c.name);
        EXPECT_EQ(weapon_ammo(c.weapon), c.magazine);
        EXPECT_EQ(weapon_ammo_reserved(c.weapon), c.reserve);
        EXPECT_EQ(w->pellets, c.pellets);
        EXPECT_EQ(w->block_damage, c.damage);
        EXPECT_EQ(w->delay, c.delay);
        EXPECT_EQ(w->model == nullptr, c.weapon > 2);
        me()->weapon = static_cast<uint8_t>(c.weapon);
        // Set beforehand so that the check below shows that a restock ends a running reload.
        weapon_reloading = true;
        weapon_restock();
        EXPECT_EQ(local_player_ammo, c.magazine);
        EXPECT_EQ(local_player_ammo_reserved, c.reserve);
        EXPECT_FALSE(weapon_reloading);
    }
    EXPECT_EQ(weapon_info(WEAPON_RIFLE)->recoil_vertical, 0.05f);
}

TEST_F(Weapons, ShotgunShotReportsEveryPellet) {
    connect_recorder();
    me()->weapon = WEAPON_SHOTGUN;
    weapon_restock();
    Player* target = spawn(7, TEAM_2, 104.5f, 1.0f, 100.5f);
    // Spread moves each pellet off this line, so the aim goes to the middle of the body at short
    // range, where all eight still hit.
    aim_at(target->eye[0], target->eye[1] + 0.35f, target->eye[2] + 0.01f);  // the torso, 4 blocks away
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY);
    weapon_shoot();  // aiming: these weapon-input bits are the last ones reported
    // Drops the messages of the first shot. Only the second one is counted.
    sent();
    // Head and tail are made equal to empty both ring buffers, so the counts below belong to the
    // second shot alone.
    particle_head = particle_tail = 0;
    tracer_head = tracer_tail = 0;
    // Releasing the secondary button changes the bits from those of the first shot. With unchanged
    // bits the second shot would send no weapon input.
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
    weapon_shoot();
    std::vector<std::vector<uint8_t>> packets = sent();
    EXPECT_EQ(count_id(packets, PACKET_ORIENTATION_DATA), 8);
    std::vector<PacketHit> hits = messages<PacketHit>(packets, PACKET_HIT);
    EXPECT_EQ(hits.size(), 8u) << "every pellet hits at this distance";
    for (const PacketHit& h : hits) {
        EXPECT_EQ(h.target_id, 7);
        // Spread decides which part of the body a pellet meets, so only the range of the hit type
        // is checked.
        EXPECT_LE(h.hit_type, HIT_LEGS);
    }
    std::vector<PacketWeaponInput> inputs = messages<PacketWeaponInput>(packets, PACKET_WEAPON_INPUT);
    ASSERT_EQ(inputs.size(), 1u) << "the changed bits went once, with the first pellet";
    EXPECT_EQ(inputs[0].input, WEAPON_INPUT_PRIMARY);
    // The orientation is sent as the view, without the spread.
    PacketOrientationData o = messages<PacketOrientationData>(packets, PACKET_ORIENTATION_DATA).back();
    float wire[3];
    // The expected direction takes the same conversion as the sent one, which allows an exact
    // comparison of the floats.
    protocol_dir_to_wire(me()->orientation, wire);
    EXPECT_EQ(o.x, wire[0]);
    EXPECT_EQ(o.y, wire[1]);
    EXPECT_EQ(o.z, wire[2]);
    EXPECT_EQ(tracer_head, 8) << "a tracer per pellet";
    // 8 hits with 8 particles each make 64, and the casing brings it to 65: one casing per shot,
    // not per pellet.
    EXPECT_EQ(particle_count(), 8 * 8 + 1) << "blood per hit and one casing";
    // The arccosine of the upward component is the angle from straight up, so a smaller camera
    // angle means a higher view.
    EXPECT_LT(camera_rot_y, acosf(me()->orientation[1])) << "the view kicks up";
}

TEST_F(Weapons, AShotAndThePeriodicSendReportEachChangeOfTheWeaponInputOnce) {
    connect_recorder();
    network_joined = true;  // the periodic sends of network_update run too
    // The weapon-input bits sent since the last call, a periodic send included.
    auto inputs = [this] {
        // Runs before sent(), so that a message from the periodic send lands in the same batch as
        // one from a shot. A change reported by both would show up as two entries.
        network_update();
        std::vector<uint8_t> bits;
        for (const PacketWeaponInput& m : messages<PacketWeaponInput>(sent(), PACKET_WEAPON_INPUT))
            bits.push_back(m.input);
        return bits;
    };
    hold(TOOL_GUN, 0);
    // Brings the last reported bits to 0 and throws the messages away, so the first press below
    // counts as a change.
    inputs();
    // The press goes with the shot; the service that follows has nothing new to say.
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
    weapon_shoot();
    EXPECT_EQ(inputs(), std::vector<uint8_t>{WEAPON_INPUT_PRIMARY});
    // The release goes with the periodic send; the next press is a change again for the shot.
    hold(TOOL_GUN, 0);
    EXPECT_EQ(inputs(), std::vector<uint8_t>{0});
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
    weapon_shoot();
    // Puts the last shot 100 s back, further than any weapon's delay. The shot that follows has
    // the same button down and must not report it again.
    weapon_last_shot = win_clock() - 100;
    weapon_shoot();
    EXPECT_EQ(inputs(), std::vector<uint8_t>{WEAPON_INPUT_PRIMARY});
    // The flag is global, so it is set back before the test ends.
    network_joined = false;
}

TEST_F(Weapons, BlocksAtHeightOneAndBelowAreNeverReportedDestroyed) {
    connect_recorder();
    // Two hits of 50 reach 100 at heights 2 and 1, but only height 2 sends a destroy message. At
    // height 0 not even the damage is recorded.
    struct Case {
        int height;
        int damage_after;  // after two hits of 50
        int destroyed;
    } cases[] = {{2, 100, 1}, {1, 100, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        for (int tool : {TOOL_GUN, TOOL_SPADE}) {
            // Each tool its own block: damage stays with a position for ten seconds.
            int z = tool == TOOL_GUN ? 100 : 101;
            // Starts from an empty map, so the single block put next is what the aim meets.
            map_replace(nullptr, 0);
            map_put(103, c.height, z, colour(30, 40, 50));
            aim_at(103.02f, c.height + 0.5f, z + 0.6f);
            int blocks = local_player_blocks = 40;
            for (int hit = 0; hit < 2; hit++) {
                if (tool == TOOL_GUN) {
                    // Called twice without moving the clock, and both hits count: the weapon's
                    // delay is not applied inside this call.
                    weapon_shoot();
                } else {
                    hold(TOOL_SPADE, WEAPON_INPUT_PRIMARY);
                    // The timer holds the time of the last use. One second back lets
                    // spade_update() dig at once, for the second hit as well as the first.
                    me()->spade_use_timer = win_clock() - 1;
                    spade_update(0);
                }
            }
            const char* what = tool == TOOL_GUN ? "rifle" : "spade";
            EXPECT_EQ(map_damage_level(103, c.height, z), c.damage_after) << what << ", height " << c.height;
            std::vector<PacketBlockAction> actions = messages<PacketBlockAction>(sent(), PACKET_BLOCK_ACTION);
            ASSERT_EQ(static_cast<int>(actions.size()), c.destroyed) << what << ", height " << c.height;
            if (c.destroyed) {
                EXPECT_EQ(actions[0].action, BLOCK_ACTION_DESTROY);
                // On the wire y and z change places and the height counts down from 63: height 2
                // is sent as z = 61, and the map's z goes out as y.
                EXPECT_EQ(actions[0].x, 103);
                EXPECT_EQ(actions[0].y, z);
                EXPECT_EQ(actions[0].z, 63 - c.height);
            }
            if (tool == TOOL_SPADE) {
                // From 40 the count goes to 41 at height 2 and stays at 40 for the two lower
                // blocks, which are damaged or hit but not dug out.
                EXPECT_EQ(local_player_blocks, blocks + c.destroyed) << "a block dug out is a block to build";
            }
            particle_head = particle_tail = 0;
        }
    }
}

TEST_F(Weapons, ShotgunReloadsShellByShell) {
    connect_recorder();
    me()->weapon = WEAPON_SHOTGUN;
    // In the second row 2 shells in the gun and 10 in reserve become 6 and 6: four shells move,
    // half a second each.
    struct Case {
        int ammo, reserve;
        int ammo_after, reserve_after, shells_heard;
    } cases[] = {
        {4, 1, 5, 0, 1},   // one shell, then the reserve is empty
        {2, 10, 6, 6, 4},  // full at more than five
    };
    for (const Case& c : cases) {
        local_player_ammo = static_cast<uint8_t>(c.ammo);
        local_player_ammo_reserved = static_cast<uint8_t>(c.reserve);
        weapon_reload();
        ASSERT_TRUE(weapon_reloading);
        // Starting a reload sends one message. The shells that follow are counted locally by
        // weapon_update().
        std::vector<PacketWeaponReload> reloads = messages<PacketWeaponReload>(sent(), PACKET_WEAPON_RELOAD);
        ASSERT_EQ(reloads.size(), 1u);
        EXPECT_EQ(reloads[0].ammo, c.ammo) << "the counts before the reload";
        EXPECT_EQ(reloads[0].reserve, c.reserve);
        int shells = 0;
        // The bound of 10 ends the loop if the reload never finishes, so a fault shows as a wrong
        // shell count and not as a hang.
        while (weapon_reloading && shells < 10) {
            // The half second is split into 0.49 and 0.01 so that a shell coming early is caught.
            // With 4 loaded, the count must still be 4 here and 5 after the second part.
            advance(0.49f);
            weapon_update();
            EXPECT_EQ(local_player_ammo, c.ammo + shells) << "no shell before half a second";
            advance(0.01f);
            weapon_update();
            shells++;
        }
        EXPECT_EQ(shells, c.shells_heard);
        EXPECT_EQ(local_player_ammo, c.ammo_after);
        EXPECT_EQ(local_player_ammo_reserved, c.reserve_after);
    }
}

TEST_F(Weapons, MagazineReloadMovesWhatFitsAfterTwoAndAHalfSeconds) {
    me()->weapon = WEAPON_SMG;
    hold(TOOL_GUN, 0);
    // The amount moved is the smaller of the free room and the reserve: from 12 and 50, 18 fit,
    // giving 30 and 32; from 25 and 3, only 3 are there, giving 28 and 0.
    struct Case {
        int ammo, reserve, ammo_after, reserve_after;
    } cases[] = {{25, 3, 28, 0}, {0, 120, 30, 90}, {12, 50, 30, 32}};
    for (const Case& c : cases) {
        local_player_ammo = static_cast<uint8_t>(c.ammo);
        local_player_ammo_reserved = static_cast<uint8_t>(c.reserve);
        weapon_reload();
        // Stops just short of 2.5 s, where the ammo must be untouched: a magazine goes in as a
        // whole at the end, unlike the shotgun's shells.
        advance(2.49f);
        weapon_update();
        EXPECT_TRUE(weapon_reloading);
        EXPECT_EQ(local_player_ammo, c.ammo);
        EXPECT_TRUE(me()->items_show) << "the gun is lowered while reloading";
        // The stamp follows the clock as long as the reload runs, so the wait before the next shot
        // counts from the end of the reload and not from its start.
        EXPECT_EQ(me()->item_disabled, win_clock());
        advance(0.01f);
        weapon_update();
        EXPECT_FALSE(weapon_reloading);
        EXPECT_EQ(local_player_ammo, c.ammo_after);
        EXPECT_EQ(local_player_ammo_reserved, c.reserve_after);
    }
}

TEST_F(Weapons, ReloadStartsOnlyWhenItCanAddAndOnlyTheShotgunAborts) {
    me()->weapon = WEAPON_RIFLE;
    local_player_ammo = 10, local_player_ammo_reserved = 20;
    weapon_reload();
    EXPECT_FALSE(weapon_reloading) << "full magazine";
    local_player_ammo = 3, local_player_ammo_reserved = 0;
    weapon_reload();
    EXPECT_FALSE(weapon_reloading) << "empty reserve";
    local_player_ammo_reserved = 5;
    weapon_reload();
    EXPECT_TRUE(weapon_reloading);
    // Seven rounds would fit beside the 3 loaded, but the reserve holds only 5.
    EXPECT_EQ(weapon_reload_amount(), 5);
    weapon_primary_press();
    EXPECT_TRUE(weapon_reloading) << "a rifle reload goes on";

    // The reload begun with the rifle is still running. Changing the weapon type alone lets the
    // same press be tried under the shotgun's rule.
    me()->weapon = WEAPON_SHOTGUN;
    // Both stamps are made 0.1 s old, so finding them equal to the clock afterwards shows that the
    // abort wrote them.
    me()->item_showup = me()->item_disabled = win_clock() - 0.1f;
    me()->items_show = 1;
    weapon_primary_press();
    EXPECT_FALSE(weapon_reloading);
    EXPECT_EQ(me()->item_showup, win_clock());
    EXPECT_EQ(me()->item_disabled, win_clock());
    EXPECT_FALSE(me()->items_show);
}

TEST_F(Weapons, GunWaitsHalfASecondAfterASwitchASprintOrAReload) {
    me()->weapon = WEAPON_RIFLE;
    // Compares with the rifle's full magazine of 10, so every case has to reach the trigger with
    // exactly 10 rounds.
    auto fired = [] { return local_player_ammo < 10; };
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, which is why the cases use
        // players[0] and not me().
        void (*lower)();
    } cases[] = {
        {"switch",
         [] {
             // Another tool must be held first, since selecting the tool already in hand is no
             // switch and would stamp nothing.
             players[0].held_item = TOOL_SPADE;
             tool_select(TOOL_GUN);
         }},
        {"sprint", [] { players[0].item_disabled = win_clock(); }},  // the camera stamps it while sprinting
        {"reload",
         [] {
             // An empty magazine makes the reload end at 10 again, as the check before the trigger
             // requires.
             local_player_ammo = 0;
             weapon_reload();
             // 200 steps are about 3.3 s, more than the 2.5 s the reload takes, so the loop ends
             // either way.
             for (int i = 0; i < 200 && weapon_reloading; i++) {
                 weapon_update();
                 // The clock stays put once the reload is done, so the half second measured below
                 // starts exactly there.
                 if (weapon_reloading)
                     advance(STEP);
             }
         }},
    };
    for (const Case& c : cases) {
        // Restocking has to come before the lowering step, because it would refill the gun and
        // cancel a reload.
        weapon_restock();
        hold(TOOL_GUN, 0);
        c.lower();
        ASSERT_FALSE(weapon_reloading) << c.what;
        ASSERT_EQ(local_player_ammo, 10) << c.what;
        // The trigger is down from the first frame, so the time found is the gun's own wait and
        // not that of a late press.
        hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
        float t = seconds_until(fired);
        // The small margin absorbs float rounding. The upper bound allows one frame, as the shot
        // can only come in the first frame after the wait.
        EXPECT_GE(t, 0.5f - 1e-4f) << c.what;
        EXPECT_LT(t, 0.5f + STEP) << c.what;
        hold(TOOL_GUN, 0);
        // One second with the trigger up clears the lowering stamp and the rifle's delay before
        // the next case.
        advance(1);
    }
}

TEST_F(Weapons, HeldTriggerFiresAtTheWeaponsRate) {
    struct Case {
        int weapon;
        float delay;
    } cases[] = {{WEAPON_RIFLE, 0.5f}, {WEAPON_SMG, 0.1f}, {WEAPON_SHOTGUN, 1.0f}};
    for (const Case& c : cases) {
        me()->weapon = static_cast<uint8_t>(c.weapon);
        weapon_restock();
        hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
        int first = local_player_ammo;
        // True at the third shot. The first comes at time 0, so two delays lie between: the rifle
        // drops from 10 to 7 at about 1 s.
        float t = seconds_until([&] { return local_player_ammo < first - 2; });
        EXPECT_GE(t, 2 * c.delay - 1e-4f) << c.weapon;
        // Each shot waits for the next frame boundary and the lateness adds up, hence three frames
        // of room and not one.
        EXPECT_LT(t, 2 * c.delay + 3 * STEP) << c.weapon;
        me()->input_buttons = 0;
        // Two seconds outlast the longest delay, the shotgun's 1 s, so the next weapon can fire at
        // once.
        advance(2);
    }
    local_player_ammo = 0;
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
    // The ammo is already 0 and could not show a shot, so the time of the last shot is watched
    // instead.
    float last_shot = weapon_last_shot;
    EXPECT_LT(seconds_until([&] { return weapon_last_shot != last_shot; }, 0.2f), 0)
        << "an empty magazine never fires";
}

TEST_F(Weapons, SpadeBlockAndGrenadeWaitEightTenthsOfASecondAfterASwitch) {
    // A wall two blocks ahead; the block goes in front of it.
    column(102, 100, 1, 4);
    aim_at(102, 3.5f, 100.6f);
    hold(TOOL_GUN, WEAPON_INPUT_PRIMARY);
    // The primary button is already down during the switch, so the block goes in the first frame
    // that permits it.
    tool_select(TOOL_BLOCK);
    // The frame keeps restamping item_showup for 0.3 s, then the block needs 0.5 s more.
    float t = seconds_until([] { return local_player_blocks < 50; });
    // 0.3 s of restamping plus 0.5 s make 0.8 s. The last restamp may fall up to one frame before
    // the 0.3 s mark, so the block may come one frame early.
    EXPECT_GE(t, 0.8f - STEP - 1e-4f);
    EXPECT_LT(t, 0.8f + STEP);
}

TEST_F(Weapons, HeldSecondarySpadeDigsOnceASecondStartingAfterOne) {
    connect_recorder();
    column(102, 100, 1, 5);
    aim_at(102, 3.5f, 100.6f);
    hold(TOOL_SPADE, WEAPON_INPUT_SECONDARY);
    std::vector<float> digs;
    // 150 frames are 2.5 s: room for the digs after 1 s and 2 s, but not for a third.
    for (int i = 0; i < 150; i++) {
        // Read before the frame, which moves the clock on at its end.
        float now = win_clock();
        Weapons::frame();
        // A use begun in this frame is stamped with the frame's time. The press is stamped too,
        // though it sends nothing, so three stamps go with two messages.
        if (me()->spade_use_type == 2 && me()->spade_use_timer == now)
            digs.push_back(i * STEP);
    }
    std::vector<PacketBlockAction> actions = messages<PacketBlockAction>(sent(), PACKET_BLOCK_ACTION);
    ASSERT_EQ(actions.size(), 2u) << "after 1 s and after 2 s, not at the press";
    // The block hit is at x 102, height 3, z 100, and its height is sent as 63 - 3 = 60.
    for (const PacketBlockAction& a : actions) {
        EXPECT_EQ(a.action, BLOCK_ACTION_SPADE);
        EXPECT_EQ(a.x, 102);
        EXPECT_EQ(a.y, 100);
        EXPECT_EQ(a.z, 60);
    }
    ASSERT_EQ(digs.size(), 3u) << "the press itself, then two digs";
    EXPECT_NEAR(digs[1] - digs[0], 1.0f, 2 * STEP);
    // A dig needs more than a full second since the last stamp, so the gap is strictly greater
    // than 1.
    EXPECT_GT(digs[1] - digs[0], 1.0f);
    EXPECT_EQ(map_damage_level(102, 3, 100), 0) << "a dig waits for the server";
}

TEST_F(Weapons, BlockLineLongerThanTheBlocksLeftIsNotSent) {
    connect_recorder();
    // A wall seven blocks wide, so that both ends of the line are aimed at the same flat face.
    for (int z = 97; z <= 103; z++)
        column(103, z, 1, 5);
    hold(TOOL_BLOCK, WEAPON_INPUT_SECONDARY);
    // The line runs from z = 99 to z = 101, both ends included, and costs three blocks: two are
    // too few, and three are just enough and leave 0.
    struct Case {
        int blocks;
        bool sent;
    } cases[] = {{2, false}, {3, true}};
    for (const Case& c : cases) {
        local_player_blocks = static_cast<uint8_t>(c.blocks);
        // One second back is past the placement delay, which would otherwise hold up the start of
        // the line.
        me()->item_showup = win_clock() - 1;
        aim_at(103, 3.5f, 99.2f);
        block_line_begin();
        ASSERT_TRUE(block_line_active);
        // The line starts in the free cell in front of the wall: x = 102 for a wall at 103.
        EXPECT_EQ(block_line_start[0], 102);
        EXPECT_EQ(block_line_start[2], 99);
        aim_at(103, 3.5f, 101.8f);
        block_line_end();
        EXPECT_FALSE(block_line_active);
        EXPECT_EQ(me()->item_showup, win_clock()) << "the placement timer restarts either way";
        std::vector<PacketBlockLine> lines = messages<PacketBlockLine>(sent(), PACKET_BLOCK_LINE);
        ASSERT_EQ(lines.size(), c.sent ? 1u : 0u) << c.blocks << " blocks";
        EXPECT_EQ(local_player_blocks, c.sent ? 0 : c.blocks);
        if (c.sent) {
            // In wire order: x, then the map's z, then 63 minus the height, so height 3 becomes
            // 60.
            const int start[3] = {102, 99, 60}, end[3] = {102, 101, 60};
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(lines[0].start[i], start[i]);
                EXPECT_EQ(lines[0].end[i], end[i]);
            }
        }
    }
    // Released while looking at nothing in reach: nothing sent, the timer left alone.
    me()->item_showup = win_clock() - 1;
    aim_at(103, 3.5f, 99.2f);
    block_line_begin();
    // Straight up there is no block in reach, so the line has no end cell.
    look(me(), 0, 1, 0);
    // With 50 blocks in hand, a shortage cannot be the reason that nothing is sent.
    local_player_blocks = 50;
    block_line_end();
    EXPECT_EQ(me()->item_showup, win_clock() - 1);
    EXPECT_FALSE(block_line_active);
    EXPECT_EQ(count_id(sent(), PACKET_BLOCK_LINE), 0);
}

TEST_F(Weapons, BlockGoesNeitherIntoTheCameraNorUnderIt) {
    connect_recorder();
    hold(TOOL_BLOCK, WEAPON_INPUT_PRIMARY);
    // A block goes into the cell before the face that is hit: a wall at x = 102 gives 101, which
    // is allowed, and a wall at 101 gives 100, where the camera is.
    struct Case {
        int wall_x, wall_y;
        float aim[3];
        bool placed;
        const char* what;
    } cases[] = {
        {102, 3, {102, 3.5f, 100.6f}, true, "in front of a wall"},
        {101, 3, {101, 3.5f, 100.6f}, false, "the camera's own cell"},
        {100, 1, {100.5f, 2, 100.5f}, false, "the cell the camera stands over"},
    };
    for (const Case& c : cases) {
        map_replace(nullptr, 0);
        column(c.wall_x, 100, 1, c.wall_y);
        aim_at(c.aim[0], c.aim[1], c.aim[2]);
        local_player_blocks = 10;
        // Gets the placement delay out of the way, so a refusal can only come from the position.
        me()->item_showup = win_clock() - 1;
        block_place();
        // An accepted block is paid for at once, 10 to 9, although it is not in the map yet. A
        // refused one costs nothing and sends nothing.
        EXPECT_EQ(local_player_blocks, c.placed ? 9 : 10) << c.what;
        EXPECT_EQ(count_id(sent(), PACKET_BLOCK_ACTION), c.placed ? 1 : 0) << c.what;
        EXPECT_EQ(map_is_empty(c.wall_x - 1, 3, 100), 1) << "the block waits for the server";
    }
}

TEST_F(Weapons, ColourPickTakesDamageIntoAccount) {
    connect_recorder();
    hold(TOOL_BLOCK, 0);
    column(103, 100, 1, 4, colour(200, 100, 40));
    aim_at(103, 3.5f, 100.6f);
    block_color_pick();
    EXPECT_EQ(me()->block[0], 200);
    EXPECT_EQ(me()->items_show, 1) << "the tool is lowered";
    // Damage darkens the colour picked: 200, 100 and 40 times 0.7 give 140, 70 and 28.
    map_damage_add(103, 3, 100, 40);
    block_color_pick();  // x (60 / 100 * 0.75 + 0.25) = 0.7
    EXPECT_EQ(me()->block[0], 140);
    EXPECT_EQ(me()->block[1], 70);
    EXPECT_EQ(me()->block[2], 28);
    look(me(), 0, 1, 0);
    block_color_pick();  // the sky: the fog colour
    // The cast cuts the fraction off and does not round, so the expected value is made the same
    // way.
    EXPECT_EQ(me()->block[0], static_cast<int>(fog_color[0] * 255));
    EXPECT_EQ(me()->block[2], static_cast<int>(fog_color[2] * 255));
    std::vector<PacketSetColor> colours = messages<PacketSetColor>(sent(), PACKET_SET_COLOR);
    // One message for each of the three picks. Index 1 is the pick from the damaged block.
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[1].colour, static_cast<uint32_t>(colour(140, 70, 28)));
}

TEST_F(Weapons, ColourStepsWalkThePaletteWithWrapAround) {
    hold(TOOL_BLOCK, 0);
    // Loads a palette entry into the held colour. The packed value keeps red in the lowest byte,
    // then green, then blue.
    auto set = [&](int x, int y) {
        int c = texture_block_color(x, y);
        me()->block[0] = c & 0xFF, me()->block[1] = (c >> 8) & 0xFF, me()->block[2] = (c >> 16) & 0xFF;
    };
    auto is = [&](int x, int y) {
        int c = texture_block_color(x, y);
        return me()->block[0] == (c & 0xFF) && me()->block[1] == ((c >> 8) & 0xFF) &&
               me()->block[2] == ((c >> 16) & 0xFF);
    };
    // The palette is 8 by 8 and wraps within a row or a column: right from x = 7 leads to 0 in the
    // same row, and up from y = 0 leads to 7.
    struct Case {
        int x, y, direction, to_x, to_y;
    } cases[] = {
        {2, 4, BLOCK_COLOR_RIGHT, 3, 4}, {7, 4, BLOCK_COLOR_RIGHT, 0, 4}, {0, 4, BLOCK_COLOR_LEFT, 7, 4},
        {5, 0, BLOCK_COLOR_UP, 5, 7},    {5, 7, BLOCK_COLOR_DOWN, 5, 0},  {5, 3, BLOCK_COLOR_DOWN, 5, 4},
    };
    for (const Case& c : cases) {
        set(c.x, c.y);
        block_color_step(c.direction);
        EXPECT_TRUE(is(c.to_x, c.to_y)) << c.x << "," << c.y << " direction " << c.direction;
    }
    // A colour that is not in the palette has no position to step from, so a fixed entry is taken.
    me()->block[0] = 1, me()->block[1] = 2, me()->block[2] = 3;
    block_color_step(BLOCK_COLOR_RIGHT);
    EXPECT_TRUE(is(3, 0)) << "outside the palette: shade 3 of the first row, no step";
}

TEST_F(Weapons, WheelSkipsWhatHasRunOut) {
    // The order is spade, block, gun, grenade, and then round again. Up from the spade with
    // nothing left ends at the gun, while up from the grenade an empty gun is passed over for the
    // block.
    struct Case {
        int current, direction, blocks, ammo, grenades, to;
    } cases[] = {
        {TOOL_SPADE, TOOL_SCROLL_DOWN, 5, 5, 1, TOOL_BLOCK},
        {TOOL_SPADE, TOOL_SCROLL_DOWN, 0, 5, 1, TOOL_GUN},
        {TOOL_SPADE, TOOL_SCROLL_DOWN, 0, 0, 1, TOOL_GRENADE},
        {TOOL_SPADE, TOOL_SCROLL_DOWN, 0, 0, 0, TOOL_SPADE},
        {TOOL_SPADE, TOOL_SCROLL_UP, 0, 0, 1, TOOL_GRENADE},
        {TOOL_SPADE, TOOL_SCROLL_UP, 0, 0, 0, TOOL_GUN},
        {TOOL_BLOCK, TOOL_SCROLL_DOWN, 5, 1, 1, TOOL_GUN},
        {TOOL_BLOCK, TOOL_SCROLL_DOWN, 5, 0, 1, TOOL_GRENADE},
        {TOOL_BLOCK, TOOL_SCROLL_DOWN, 5, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, TOOL_SCROLL_UP, 5, 5, 5, TOOL_SPADE},
        {TOOL_GUN, TOOL_SCROLL_DOWN, 5, 5, 1, TOOL_GRENADE},
        {TOOL_GUN, TOOL_SCROLL_DOWN, 5, 5, 0, TOOL_SPADE},
        {TOOL_GUN, TOOL_SCROLL_UP, 5, 5, 5, TOOL_BLOCK},
        {TOOL_GUN, TOOL_SCROLL_UP, 0, 5, 5, TOOL_SPADE},
        {TOOL_GRENADE, TOOL_SCROLL_DOWN, 5, 5, 5, TOOL_SPADE},
        {TOOL_GRENADE, TOOL_SCROLL_UP, 5, 5, 5, TOOL_GUN},
        {TOOL_GRENADE, TOOL_SCROLL_UP, 5, 0, 5, TOOL_BLOCK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool_scroll_target(c.current, c.direction, c.blocks, c.ammo, c.grenades), c.to)
            << "from " << c.current << " direction " << c.direction;

    // Nothing left at all: the wheel keeps the spade, and still lowers and raises it.
    hold(TOOL_SPADE, 0);
    // Scrolling down with these counts finds nothing but the spade itself, yet the switch is still
    // carried out and stamped.
    local_player_blocks = local_player_grenades = 0;
    local_player_ammo = local_player_ammo_reserved = 0;
    tool_scroll(TOOL_SCROLL_DOWN);
    EXPECT_EQ(me()->held_item, TOOL_SPADE);
    EXPECT_EQ(me()->item_disabled, win_clock());
    EXPECT_TRUE(me()->items_show);
}

TEST_F(Weapons, LastToolSwapsWithThePreviousOne) {
    hold(TOOL_GUN, 0);
    tool_select(TOOL_SPADE);
    EXPECT_EQ(local_player_previous_tool, TOOL_GUN);
    // An old stamp shows whether selecting the held tool again writes it. It must stay 5 s back.
    me()->item_disabled = win_clock() - 5;
    tool_select(TOOL_SPADE);
    EXPECT_EQ(me()->item_disabled, win_clock() - 5) << "the same tool is no switch";
    // Exchanges the held and the previous tool, so a second call returns to the spade.
    tool_last();
    EXPECT_EQ(me()->held_item, TOOL_GUN);
    EXPECT_EQ(local_player_previous_tool, TOOL_SPADE);
    EXPECT_EQ(me()->item_disabled, win_clock());
    tool_last();
    EXPECT_EQ(me()->held_item, TOOL_SPADE);
    // The wheel remembers the tool it leaves only while the tool is not being switched.
    me()->items_show = 1;
    tool_scroll(TOOL_SCROLL_UP);
    EXPECT_EQ(local_player_previous_tool, TOOL_GUN);
}

TEST_F(Weapons, OtherPlayersShotsAreSimulatedWithoutMessages) {
    connect_recorder();
    Player* shooter = spawn(9, TEAM_2, 110.5f, 1.0f, 100.5f);
    shooter->weapon = WEAPON_SMG;
    // Two rounds for four calls: one is refused by the delay and the last by the empty magazine.
    shooter->ammo = 2;
    shooter->input_buttons = WEAPON_INPUT_PRIMARY;
    look(shooter, -1, 0, 0);  // at the local player, 10 blocks away
    weapon_simulate_shot(9);
    EXPECT_EQ(shooter->ammo, 1);
    EXPECT_EQ(shooter->last_shot, win_clock());
    EXPECT_EQ(tracer_head, 1);
    weapon_simulate_shot(9);
    EXPECT_EQ(shooter->ammo, 1) << "the SMG's delay has not passed";
    // Just past the SMG's delay of 0.1 s.
    advance(0.11f);
    weapon_simulate_shot(9);
    advance(0.11f);
    weapon_simulate_shot(9);
    EXPECT_EQ(shooter->ammo, 0) << "and an empty magazine stops it";
    EXPECT_EQ(tracer_head, 2);
    // A simulated shot is only shown here: it draws a tracer and uses ammo, but reports no hit and
    // damages no block.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(map_damage_level(100, 1, 100), 0);
}
