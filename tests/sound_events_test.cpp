// Which sound each game event plays, and how: at the listener or in the world, following whom,
// where. The events run through the real weapon rules and the client's packet handlers, on
// OpenAL Soft's null device.
#include <AL/al.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "combat_fixture.h"
#include "map_debris.h"
#include "player.h"

namespace {

// One active slot as heard() finds it. A null sound means the buffer on the OpenAL source matched
// no entry of sound_files.
struct Heard {
    const Sound* sound = nullptr;
    bool local = false;
    int player = -1;
    float pos[3] = {0, 0, 0};  // blocks, client frame
};

// Gives failure messages a readable path in place of a pointer; null, or a sound outside
// sound_files, gets the fallback text.
const char* sound_name(const Sound* sound) {
    for (const SoundFile& file : sound_files) {
        if (file.sound == sound)
            return file.path;
    }
    return "(no sound)";
}

// NaN can't be mistaken for a real coordinate. A case writes it only into at[0], which leaves
// at[1] and at[2] zero, so the test must look at at[0] alone to decide whether the position
// counts.
constexpr float ANYWHERE = NAN;

// Expected outcome of one event. Local and player are independent: the wheel case expects a local
// sound that still carries player 0, while the tool key expects -1.
struct SoundEventCase {
    const char* name;
    std::function<void()> act;
    const Sound* sound;
    bool local;
    int player;   // the player the sound follows, -1 for none
    float at[3];  // for a world sound that follows nobody
};

// Test lists show the event's name, not the record's bytes.
void PrintTo(const SoundEventCase& c, std::ostream* out) {
    *out << c.name;
}

class SoundEvents : public combat::CombatTest, public ::testing::WithParamInterface<SoundEventCase> {
  public:
    // The events, each run on a fresh world with the local player in first person, rifle in hand.
    static std::vector<SoundEventCase> cases() {
        // The list is built outside any running test, so the lambdas capture nothing and the
        // sounds are held by address. Each act runs later, in the test body, once SetUp has
        // prepared the world and the sound device.
        return {
            {"first person shot", [] { weapon_shoot(); }, &sound_semi_shoot, true, -1, {ANYWHERE}},
            {"reload",
             [] {
                 local_player_ammo = 3;
                 weapon_reload();
             },
             &sound_semi_reload,
             true,
             -1,
             {ANYWHERE}},
            {"dry fire",
             [] {
                 local_player_ammo = 0;
                 weapon_primary_press();
             },
             &sound_empty,
             true,
             -1,
             {ANYWHERE}},
            {"tool key", [] { tool_select(TOOL_SPADE); }, &sound_switch, true, -1, {ANYWHERE}},
            {"wheel", [] { tool_scroll(1); }, &sound_switch, true, 0, {ANYWHERE}},
            {"spade swing at the air",
             [] {
                 // Held item and button are set directly on player 0, so the swing comes from
                 // spade_update alone. Its sound is expected in the world and following player 0,
                 // unlike the first person shot, which is local and follows nobody.
                 players[0].held_item = TOOL_SPADE;
                 players[0].input_buttons = WEAPON_INPUT_PRIMARY;
                 spade_update(0);
             },
             &sound_spade_woosh,
             false,
             0,
             {ANYWHERE}},
            {"another player's shot",
             [] {
                 Player* p = spawn(3, TEAM_2, 110.5f, 1.0f, 100.5f);
                 p->ammo = 10;
                 p->input_buttons = WEAPON_INPUT_PRIMARY;
                 weapon_simulate_shot(3);
             },
             &sound_semi_shoot,
             false,
             3,
             {ANYWHERE}},
            {"damage taken",
             [] {
                 receive(PacketSetHP{80, DAMAGE_HIT, {0, 0, 0}});
             },
             &sound_hitplayer,
             true,
             -1,
             {ANYWHERE}},
            {"own death",
             [] {
                 receive(PacketKillAction{0, 0, KILL_FALL, 5});
             },
             &sound_death,
             true,
             -1,
             {ANYWHERE}},
            {"warning message",
             [] {
                 receive(PacketChatMessage{0, CHAT_WARNING, "mind"});
             },
             &sound_beep1,
             true,
             -1,
             {ANYWHERE}},
            {"error message",
             [] {
                 receive(PacketChatMessage{0, CHAT_ERROR, "oops"});
             },
             &sound_beep2,
             true,
             -1,
             {ANYWHERE}},
            {"restock", [] { receive(PacketRestock{0}); }, &sound_switch, true, -1, {ANYWHERE}},
            {"intel picked up", [] { receive(PacketIntelPickup{0}); }, &sound_pickup, true, -1, {ANYWHERE}},
            // Wire (100, 105, 60) is the client's block (100, 3, 105).
            {"block built",
             [] {
                 // The expected point is the centre of the block: (100, 3, 105) plus 0.5 on each
                 // axis.
                 receive(PacketBlockAction{0, BLOCK_ACTION_BUILD, 100, 105, 60});
             },
             &sound_build,
             false,
             -1,
             {100.5f, 3.5f, 105.5f}},
            {"a piece breaks loose",
             [] {
                 // A column of three blocks filling y 10 up to 13, so its middle is at 11.5; with
                 // the half block in x and z that gives the expected (80.5, 11.5, 80.5).
                 for (int y = 10; y <= 12; y++)
                     map_put(80, y, 80, 0x3366CC);
                 map_collapse_check(80, 11, 80);
                 map_debris_update(1.0f / 60);
             },
             &sound_debris,
             false,
             -1,
             {80.5f, 11.5f, 80.5f}},
            {"another player's reload",
             [] {
                 spawn(3, TEAM_2, 110.5f, 1.0f, 100.5f);
                 receive(PacketWeaponReload{3, 10, 40});
             },
             &sound_semi_reload,
             false,
             3,
             {ANYWHERE}},
        };
    }

  protected:
    // The sound device starts after the base fixture is up, and silence() then empties the slots,
    // so whatever heard() returns later was started by the case itself.
    void SetUp() override {
        CombatTest::SetUp();
        start_sound();
        ASSERT_TRUE(sound_enabled());
        silence();
    }
    void TearDown() override {
        silence();
        map_debris_reset();
        CombatTest::TearDown();
    }
    // Stops every sound and lets the update free the slots.
    static void silence() {
        sound_reset();
        // A failed ASSERT returns from silence() only; its caller carries on.
        ASSERT_EQ(sound_slots_used(), 0);
    }
    // The sounds playing now, in slot order.
    static std::vector<Heard> heard() {
        std::vector<Heard> out;
        for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
            const SoundSource* s = sound_slot(i);
            if (!s->active)
                continue;
            Heard h;
            ALint buffer = 0;
            // The sound is identified by the buffer OpenAL really holds, not by what the game's
            // slot claims to play.
            alGetSourcei(s->source, AL_BUFFER, &buffer);
            for (const SoundFile& file : sound_files) {
                if (file.sound->buffer == static_cast<ALuint>(buffer))
                    h.sound = file.sound;
            }
            h.local = s->local;
            h.player = s->player;
            // OpenAL positions are in metres; dividing by the scale brings them back to the blocks
            // that the cases are written in.
            alGetSource3f(s->source, AL_POSITION, &h.pos[0], &h.pos[1], &h.pos[2]);
            for (float& v : h.pos)
                v /= SOUND_METRES_PER_BLOCK;
            out.push_back(h);
        }
        return out;
    }
    // Encodes the message to wire bytes and dispatches them, so a case covers decoding as well as
    // the handler. A length of zero counts as a failed encode, and nothing is dispatched.
    template <class T> static void receive(const T& message) {
        uint8_t buffer[512];
        size_t n = packet_encode(message, buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        network_dispatch(buffer, n);
    }
};

TEST_P(SoundEvents, PlaysItsSoundWhereTheGameHearsIt) {
    const SoundEventCase& c = GetParam();
    c.act();
    std::vector<Heard> got = heard();
    // Exactly one sound: a silent event and one that plays twice both fail, and got[0] below is
    // sure to exist.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sound, c.sound) << sound_name(got[0].sound) << " instead of " << sound_name(c.sound);
    EXPECT_EQ(got[0].local, c.local);
    EXPECT_EQ(got[0].player, c.player);
    if (!std::isnan(c.at[0])) {
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[0].pos[i], c.at[i], 1e-3f) << "axis " << i;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// Each word is capitalised and other characters are dropped; since only a space starts a word,
// "another player's shot" becomes AnotherPlayersShot.
INSTANTIATE_TEST_SUITE_P(Events, SoundEvents, ::testing::ValuesIn(SoundEvents::cases()),
                         [](const ::testing::TestParamInfo<SoundEventCase>& info) {
                             std::string name;
                             bool word_start = true;
                             for (const char* p = info.param.name; *p; p++) {
                                 // isalnum and toupper are undefined for negative values, which a
                                 // plain char may hold.
                                 unsigned char ch = static_cast<unsigned char>(*p);
                                 if (isalnum(ch))
                                     name += static_cast<char>(word_start ? toupper(ch) : ch);
                                 word_start = *p == ' ';
                             }
                             return name;
                         });

}  // namespace
