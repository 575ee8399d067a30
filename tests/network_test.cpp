// The client's connection layer: address parsing, the message handlers (fed through the real
// dispatch), the map download and its cache, and whole sessions against our dedicated server on
// loopback (version fallback, refusals, kicks, the cached second join).
#include "game.h"
#include "map_download.h"
#include "map_stream.h"
#include "map_store.h"
#include "network.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "file.h"
#include "grenade.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "mapgen.h"
#include "net_fixture.h"
#include "outbox.h"
#include "player.h"
#include "sv_physics.h"
#include "test_dir.h"

using namespace sv;

namespace {

// Encodes the message into wire bytes and feeds them to network_dispatch, so a test exercises
// decoding as well as the handler. An encoded length of 0 counts as a failure. The ASSERT returns
// from this helper alone; the calling test goes on, with the failure recorded.
template <class T> void deliver(const T& message) {
    uint8_t buffer[1024];
    size_t n = packet_encode(message, buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    network_dispatch(buffer, n);
}

// Passes the bytes on as they are, the packet id first. Tests use it for input that deliver cannot
// build: packets cut short, names without a terminator and pieces of a map stream.
void deliver_raw(std::vector<uint8_t> packet) {
    network_dispatch(packet.data(), packet.size());
}

// The state message of a capture-the-flag game with teams Blue and Green. The braces zero every
// field not set below, so scores, intel flags and positions start at 0. Tests change single fields
// of the result before delivering it, and a download helper uses it as the message that ends a map
// transfer.
PacketStateData ctf_state(uint8_t own_id) {
    PacketStateData s{};
    s.player_id = own_id;
    s.fog_colour = protocol_colour(128, 232, 255);
    s.team_colour[0] = protocol_colour(0, 0, 255);
    s.team_colour[1] = protocol_colour(0, 255, 0);
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.gamemode = GAMEMODE_CTF;
    s.ctf.capture_limit = 10;
    return s;
}

// Zlib stream of a VXL map.
std::vector<uint8_t> compress(const std::vector<uint8_t>& vxl) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The buffer is sized to the bound for this input, so the compressor has room even for data
    // that does not shrink; the resize after it cuts the vector to the bytes written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, vxl.size()));
    out.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Returns the whole file, or an empty vector when it cannot be loaded: data is then null, the
// length is taken as 0 whatever size holds, and freeing null does nothing. Callers comparing
// contents therefore see a missing file as a mismatch, not a crash.
std::vector<uint8_t> load(const std::string& path) {
    size_t size = 0;
    uint8_t* data = file_try_load(path.c_str(), &size);
    std::vector<uint8_t> out(data, data + (data ? size : 0));
    free(data);
    return out;
}

// The base of the handler tests. The client keeps its state in globals (players, gamemode, chat,
// the map, the download), so SetUp puts these back before a test and TearDown leaves no connection
// and no pending cache store for the next one.
class Network : public ::testing::Test {
  protected:
    // As a member it is destroyed after TearDown has run, so the directory is still there while
    // TearDown waits for the cache writer.
    TestDir dir;

    void SetUp() override {
        log_set_quiet(true);
        dir_make("cache");
        // A static initialiser runs once per process, so the map, the chunks and the network are
        // set up by the first test and shared by the later ones. The result of network_init is
        // remembered, and after a failure every further test stops at the assertion below as well.
        static bool ready = [] {
            map_startup();
            chunk_init();
            return network_init();
        }();
        ASSERT_TRUE(ready);
        network_set_handlers(main_network_handlers);
        // With no data this puts the default map in place, so blocks that an earlier test placed
        // or downloaded are gone. The map is replaced before the state message at the end of SetUp
        // is delivered.
        map_replace(nullptr, 0);
        map_download_reset();
        players_reset_all();
        local_player_id = 0;
        network_kick_reason[0] = 0;
        chat_reset();
        gamemode = GameModeState{};
        deliver(ctf_state(0));  // teams, mode and own id as a server would set them
    }
    void TearDown() override {
        // Disconnecting comes first, so that no further map can arrive from a server while the
        // cache writer is being waited for.
        network_disconnect();
        EXPECT_TRUE(cache_stored()) << "the cache writer finished within the test's directory";
    }

    // Waits until the cache writer has stored (or given up on) every map handed to it.
    static bool cache_stored() {
        // The step is empty because the writer makes progress without the test's help; the loop
        // just sleeps and asks again. False means that it was still busy after ten seconds.
        return poll_until([] {}, map_download_cache_idle, 10.0);
    }

    // Puts a living player in a slot as the server's create message would.
    void add_player(uint8_t id, uint8_t team, const char* name, float x = 100, float y = 30, float z = 100) {
        // The packet holds wire coordinates, where the second and third axes are swapped and
        // height counts downwards. The default client position (100, 30, 100) is sent as (100,
        // 100, 33), since 63 - 30 = 33. The name is copied without a length check, so it must fit
        // the packet's field.
        PacketCreatePlayer c{id, WEAPON_RIFLE, team, {x, z, 63 - y}, {}};
        strcpy(c.name, name);
        deliver(c);
    }

    // Services the client until `done` or the time-out.
    static bool service_until(const std::function<bool()>& done, double seconds = 10.0) {
        // network_update runs before the first check, so a condition that already holds still sees
        // one update. Any event in between is handled inside network_update, on the test's own
        // thread.
        return poll_until(network_update, done, seconds);
    }
};

TEST(NetworkAddress, ParsesEveryForm) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Where no port is given, 32887 is expected. The plain number is an IPv4 address with its
    // first part in the lowest byte: 16777343 = 1 * 16777216 + 127, which reads 127.0.0.1. A port
    // after such a number is still split off first.
    const Case cases[] = {
        {"cgf://127.0.0.1:32887", true, "127.0.0.1", 32887},
        {"cgf://10.0.0.1:12345", true, "10.0.0.1", 12345},
        {"cgf://1.2.3.4", true, "1.2.3.4", 32887},
        {"cgf://16777343", true, "127.0.0.1", 32887},  // lowest byte 127, highest 1
        {"cgf://16777343:40000", true, "127.0.0.1", 40000},
        {"cgf://game.example.org:32890", true, "game.example.org", 32890},
        {"cgf://localhost:34561", true, "localhost", 34561},  // a name without dots is no number
        {"cgf://gamebox", true, "gamebox", 32887},
        {"cgf://12ab:5", true, "12ab", 5},  // digits then letters: a name
        {"cgf://:5", true, "", 5},
        {"-cgf://1.2.3.4:5", true, "1.2.3.4", 5},  // the scheme may follow other text
        {"127.0.0.1:32887", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = "";
        int port = 0;
        EXPECT_EQ(network_parse_address(c.text, host, sizeof host, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    // The host has 302 characters and the buffer 16 bytes, so 15 characters and the terminator are
    // kept. The port must come from the full text, not from the shortened copy, or the :1 would be
    // lost.
    std::string long_host = "cgf://" + std::string(300, 'a') + ".b:1";
    char host[16];
    int port = 0;
    ASSERT_TRUE(network_parse_address(long_host.c_str(), host, sizeof host, &port));
    EXPECT_EQ(strlen(host), 15u) << "cut to the buffer";
    EXPECT_EQ(port, 1);
}

TEST(NetworkAddress, TypedTextBecomesAnAddressOrIsRefusedWithAReason) {
    struct Case {
        const char* typed;
        const char* address;  // nullptr: refused
    };
    // Without the scheme a port is required, with it the port may be left out. Ports run from 1 to
    // 65535, and 99999999999, which does not fit a 32-bit number, must be refused and not wrap
    // round to some valid port. Blanks around the text are dropped, blanks inside it are not
    // accepted.
    const Case cases[] = {
        {"127.0.0.1:34562", "cgf://127.0.0.1:34562"},
        {"  localhost:7 ", "cgf://localhost:7"},
        {"game-box.example.org:32887", "cgf://game-box.example.org:32887"},
        {"16777343:40000", "cgf://16777343:40000"},
        {"cgf://10.0.0.1", "cgf://10.0.0.1"},
        {"cgf://host.lan:65535", "cgf://host.lan:65535"},
        {"127.0.0.1", nullptr},  // without the scheme the port says it is an address, not a filter
        {"hills", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {":34562", nullptr},
        {"cgf://", nullptr},
        {"host:0", nullptr},
        {"host:65536", nullptr},
        {"host:12x", nullptr},
        {"host:", nullptr},
        {"host:99999999999", nullptr},
        {"two words:80", nullptr},
        {"http://example.org:80", nullptr},
        {"a;rm -rf:1", nullptr},
    };
    for (const Case& c : cases) {
        char out[128] = "unchanged";
        // Five characters on purpose: a refusal that leaves this pointer alone fails the check
        // below, which wants a reason of more than ten characters.
        const char* why = "unset";
        bool ok = network_address_from_text(c.typed, out, sizeof out, &why);
        if (c.address) {
            EXPECT_TRUE(ok) << "'" << c.typed << "': " << (why ? why : "");
            EXPECT_STREQ(out, c.address) << c.typed;
        } else {
            EXPECT_FALSE(ok) << "'" << c.typed << "' became " << out;
            ASSERT_NE(why, nullptr) << c.typed;
            EXPECT_GT(strlen(why), 10u) << "a reason for the player: '" << c.typed << "'";
        }
    }
    // Every accepted form parses back to its host and port.
    char out[128], host[64];
    const char* why;
    int port = 0;
    ASSERT_TRUE(network_address_from_text("localhost:34561", out, sizeof out, &why));
    ASSERT_TRUE(network_parse_address(out, host, sizeof host, &port));
    EXPECT_STREQ(host, "localhost");
    EXPECT_EQ(port, 34561);
    // An address longer than the output is refused, not cut.
    std::string long_text = std::string(120, 'a') + ":1";
    // Just one byte too long: 120 letters and ":1" make 122 characters, the scheme adds 6, and the
    // terminator brings the total to 129 for a buffer of 128.
    EXPECT_FALSE(network_address_from_text(long_text.c_str(), out, sizeof out, &why));
}

TEST_F(Network, WorldUpdateMovesOnlyLivingOtherPlayers) {
    add_player(0, TEAM_1, "Me", 10, 30, 10);
    add_player(1, TEAM_1, "Alive", 20, 30, 20);
    add_player(2, TEAM_2, "Dead", 30, 30, 30);
    // The create message made the player alive, so death is set by hand here. The slot remains
    // connected, which makes alive the one thing that keeps the update from moving it.
    players[2].alive = 0;
    add_player(3, TEAM_2, "Close", 40, 30, 40);
    std::vector<WorldUpdateEntry> entries(4);
    // The entries carry player ids 0 to 3. Wire z 13 is client height 63 - 13 = 50, and the second
    // wire component of the direction becomes the third client component, hence the checks of
    // orientation[2] below.
    for (uint8_t i = 0; i < 4; i++) {
        // Everyone to (200, 200) at height 50, looking along wire y (client z).
        entries[i] = WorldUpdateEntry{i, {200, 200, 13}, {0, 1, 0}};
    }
    // In client terms this is (40.05, 30, 40) against a player at (40, 30, 40), a difference of
    // 0.05. The position must stay at exactly 40, while the direction set in the loop above is
    // still taken over.
    entries[3].pos[0] = 40.05f, entries[3].pos[1] = 40, entries[3].pos[2] = 33;  // within 0.1
    uint8_t buffer[200];
    network_dispatch(buffer, packet_world_update_encode_24(entries.data(), 4, buffer, sizeof buffer));
    EXPECT_EQ(players[0].pos[0], 10.0f) << "never the local player";
    EXPECT_EQ(players[1].pos[0], 200.0f);
    EXPECT_EQ(players[1].pos[1], 50.0f);
    EXPECT_EQ(players[1].orientation[2], 1.0f);
    EXPECT_EQ(players[2].pos[0], 30.0f) << "never a dead player";
    EXPECT_EQ(players[3].pos[0], 40.0f) << "a small difference is not snapped";
    EXPECT_EQ(players[3].orientation[2], 1.0f) << "the orientation always";
}

TEST_F(Network, BlockActionsChangeTheMap) {
    add_player(1, TEAM_1, "Builder");
    // The block action has no colour of its own: a built block gets the colour last set for its
    // player. This message must therefore come before the build, or the colour check below would
    // see another value.
    deliver(PacketSetColor{1, protocol_colour(200, 10, 20)});
    // Client block (x, y, z) is wire (x, z, 63 - y).
    deliver(PacketBlockAction{1, BLOCK_ACTION_BUILD, 10, 12, 63 - 5});
    EXPECT_FALSE(map_is_empty(10, 5, 12));
    EXPECT_EQ(map_colour_at(10, 5, 12), static_cast<int>(protocol_colour(200, 10, 20)));
    deliver(PacketBlockAction{1, BLOCK_ACTION_DESTROY, 10, 12, 63 - 5});
    EXPECT_TRUE(map_is_empty(10, 5, 12));
    // Wire z 63 is client height 0. The message is well-formed and inside the map, so the block
    // survives because of the rule for the bottom layer and not because the packet was rejected.
    deliver(PacketBlockAction{1, BLOCK_ACTION_DESTROY, 10, 12, 63});
    EXPECT_FALSE(map_is_empty(10, 0, 12)) << "the bottom layer stays";

    // A solid column of heights 1 to 5 gives the spade something to remove above, at and below the
    // cell it hits. Heights 3 and 2 go; height 1 is within its reach but belongs to the ground
    // layers.
    for (int y = 1; y <= 5; y++)
        map_put(20, y, 20, 0x00FF00);
    deliver(PacketBlockAction{1, BLOCK_ACTION_SPADE, 20, 20, 63 - 2});  // heights 3, 2, 1
    EXPECT_TRUE(map_is_empty(20, 3, 20));
    EXPECT_TRUE(map_is_empty(20, 2, 20));
    EXPECT_FALSE(map_is_empty(20, 1, 20)) << "the two ground layers stay";

    for (int x = 29; x <= 31; x++)
        for (int z = 29; z <= 31; z++)
            for (int y = 1; y <= 4; y++)
                map_put(x, y, z, 0x0000FF);
    // The blast is a cube of three cells a side around (30, 3, 30): x and z from 29 to 31, heights
    // 2 to 4. The block placed at height 1 lies just below it and must remain in all nine columns.
    deliver(PacketBlockAction{1, BLOCK_ACTION_GRENADE, 30, 30, 63 - 3});  // heights 2..4
    for (int x = 29; x <= 31; x++)
        for (int z = 29; z <= 31; z++) {
            EXPECT_TRUE(map_is_empty(x, 3, z));
            EXPECT_FALSE(map_is_empty(x, 1, z));
        }
    // Far outside the map: ignored without touching anything.
    deliver(PacketBlockAction{1, BLOCK_ACTION_BUILD, INT32_MIN, INT32_MAX, INT32_MIN});
}

TEST_F(Network, BlockLineFillsTheAirOfTheSharedWalk) {
    add_player(1, TEAM_2, "Liner");
    // Placed before the line is drawn, with a colour no player has, so that an overwrite would
    // show up in the colour check.
    map_put(5, 1, 7, 0x123456);  // already solid on the way: keeps its colour
    deliver(PacketBlockLine{1, {5, 5, 63 - 1}, {5, 9, 63 - 1}});  // client (5, 1, 5..9)
    for (int z = 5; z <= 9; z++)
        EXPECT_FALSE(map_is_empty(5, 1, z)) << z;
    EXPECT_EQ(map_colour_at(5, 1, 7), 0x123456);
    // Both ends are the same cell: the shortest line still places one block.
    deliver(PacketBlockLine{1, {7, 7, 63 - 3}, {7, 7, 63 - 3}});
    EXPECT_FALSE(map_is_empty(7, 3, 7));

    // The map module's walk must agree with the one client and server share.
    const int32_t ends[][6] = {
        {0, 0, 0, 100, 0, 0}, {5, 5, 5, 6, 6, 5}, {3, 40, 10, 30, 2, 60}, {500, 1, 2, 470, 30, 40}};
    // The pairs cover a line along one axis, an exact diagonal in a plane, and slanted lines
    // running both up and down the axes. Ties between axes are where two implementations would
    // most easily pick different cells.
    for (const auto& e : ends) {
        int a[MAP_LINE_MAX][3];
        int32_t b[PROTOCOL_BLOCK_LINE_MAX][3];
        int n = map_block_line(e[0], e[1], e[2], e[3], e[4], e[5], a);
        int32_t s[3] = {e[0], e[1], e[2]}, t[3] = {e[3], e[4], e[5]};
        // The lengths must agree before cells are compared by index: beyond the shorter walk one
        // of the arrays holds nothing that was written. The cells must also come in the same
        // order, not merely form the same set.
        ASSERT_EQ(protocol_block_line(s, t, b), n);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(a[i][k], b[i][k]) << "cell " << i;
    }
}

TEST_F(Network, ChatLinesAndColours) {
    add_player(1, TEAM_1, "Ann");
    add_player(2, TEAM_2, "Bob");
    // A team number that is neither of the teams nor the spectators. Its chat lines are labelled
    // Spectator, and its team chat gets colour 0 and not a read past the two team colours.
    add_player(3, 7, "Odd");
    add_player(4, TEAM_SPECTATOR, "Spec");
    const int white = 16777215, blue = static_cast<int>(protocol_colour(0, 0, 255));
    const int green = static_cast<int>(protocol_colour(0, 255, 0));
    struct Case {
        uint8_t sender, type;
        const char* text;
        const char* line;
        int colour;
    };
    const Case cases[] = {
        {1, CHAT_ALL, "hi", "Ann (Blue): hi", white},
        {2, CHAT_TEAM, "go", "Bob (Green): go", green},
        {4, CHAT_ALL, "look", "Spec (Spectator): look", white},
        {3, CHAT_TEAM, "odd team", "Odd (Spectator): odd team", 0},
        {9, CHAT_TEAM, "ghost", ": ghost", blue},  // not connected: the local player's team (0)
        {1, CHAT_SYSTEM, "note", "note", 255},
        {1, 9, "plain", "plain", white},
    };
    // Player 0 was never created in this test, but the line from the unconnected sender 9 takes
    // its colour from the local player's team. It is set here so that the expected blue does not
    // depend on what the reset left behind.
    players[0].team = TEAM_1;
    for (const Case& c : cases) {
        PacketChatMessage m{c.sender, c.type, {}};
        strcpy(m.text, c.text);
        deliver(m);
        EXPECT_STREQ(chat[0][0], c.line) << c.text;
        EXPECT_EQ(chat_color[0][0], c.colour) << c.text;
    }
    // A system message from sender 255 carries the reason for a kick and goes to
    // network_kick_reason instead of the chat. The text has 23 characters, of which the first 16
    // are kept; the chat still shows the last line of the loop above.
    PacketChatMessage kick{255, CHAT_SYSTEM, "Too many teamkills here"};
    deliver(kick);
    EXPECT_STREQ(network_kick_reason, "Too many teamkil") << "16 bytes";
    EXPECT_STREQ(chat[0][0], "plain") << "a kick reason is not shown";

    PacketChatMessage warning{1, CHAT_WARNING, "careful"};
    deliver(warning);
    EXPECT_STREQ(chat_popup, "careful");
    EXPECT_EQ(chat_popup_color, 65535);

    // 400 characters without a terminator, more than a chat line holds. The sender's name and team
    // go in front, and the finished line as a whole is cut to 255 characters, so the text loses
    // more than its own excess.
    std::vector<uint8_t> long_chat = {PACKET_CHAT_MESSAGE, 1, CHAT_ALL};
    long_chat.insert(long_chat.end(), 400, 'x');
    deliver_raw(long_chat);
    EXPECT_EQ(strlen(chat[0][0]), 255u);
}

TEST_F(Network, KillFeed) {
    add_player(0, TEAM_1, "Me");
    add_player(1, TEAM_1, "Ann");
    add_player(2, TEAM_2, "Bob");
    add_player(3, TEAM_SPECTATOR, "Spec");
    players[1].weapon = WEAPON_SHOTGUN;
    // The fields are the victim, the killer, the kind of kill and the seconds to respawn. For
    // KILL_WEAPON the text in brackets comes from the killer's current weapon, which is why it was
    // set to the shotgun above. Kill lines go to chat[1], apart from the talk in chat[0].
    deliver(PacketKillAction{2, 1, KILL_WEAPON, 5});
    EXPECT_STREQ(chat[1][0], "Ann killed Bob (Shotgun)");
    EXPECT_EQ(chat_color[1][0], static_cast<int>(protocol_colour(0, 0, 255)));
    EXPECT_FALSE(players[2].alive);
    EXPECT_EQ(players[1].score, 1u);

    // The victim is the local player (id 0), which adds effects other victims do not have: the
    // line gets its own colour, the respawn time of 7 is stored and the camera switches to the
    // death view.
    deliver(PacketKillAction{0, 2, KILL_HEADSHOT, 7});
    EXPECT_STREQ(chat[1][0], "Bob killed Me (Headshot)");
    EXPECT_EQ(chat_color[1][0], 255);
    EXPECT_EQ(local_player_respawn_time, 7);
    EXPECT_EQ(camera_mode, CAMERA_DEATH);

    // The killer is a spectator, so the feed keeps its previous line, but the victim still dies.
    // Showing a kill and applying it are separate decisions.
    deliver(PacketKillAction{1, 3, KILL_GRENADE, 5});
    EXPECT_STREQ(chat[1][0], "Bob killed Me (Headshot)") << "a spectator's kill is not shown";
    EXPECT_FALSE(players[1].alive);

    // Brings Ann back to life for the next two messages. Her score of 1 from the first kill
    // outlasts this create message, and the last check of the test counts on that.
    add_player(1, TEAM_1, "Ann");
    deliver(PacketKillAction{1, 1, 7, 5});
    EXPECT_TRUE(players[1].alive) << "an unknown kill type is ignored entirely";
    // Victim and killer are the same player. The line names one player only, and no point is given
    // for it.
    deliver(PacketKillAction{1, 1, KILL_FALL, 5});
    EXPECT_STREQ(chat[1][0], "Ann fell too far");
    EXPECT_EQ(players[1].score, 1u) << "no kill for oneself";
}

TEST_F(Network, GameModeMessages) {
    PacketStateData tc = ctf_state(0);
    tc.gamemode = GAMEMODE_TC;
    // Two territories make 0 and 1 the valid indices, so the first capture below, for index 2,
    // lies exactly one past the end.
    tc.tc.count = 2;
    // The map is 512 wide and the grid has eight letters, so a grid cell is 64 blocks. Here 70 /
    // 64 gives 1, the letter B, and 260 / 64 gives 4, shown as 5: the B5 of the chat line.
    tc.tc.territory[1] = Territory{{70, 260, 30}, 2};
    deliver(tc);
    ASSERT_EQ(gamemode.mode, GAMEMODE_TC);
    deliver(PacketTerritoryCapture{2, 0, TEAM_1});
    EXPECT_EQ(gamemode.tc.territory[2].team, 0) << "an index equal to the count is ignored";
    // The second field says that this capture wins the game, which adds the popup to the chat
    // line. The captures in the loop further down pass 0 there.
    deliver(PacketTerritoryCapture{1, 1, TEAM_2});
    EXPECT_EQ(gamemode.tc.territory[1].team, TEAM_2);
    EXPECT_STREQ(chat[0][0], "Green have captured B5");
    EXPECT_STREQ(chat_popup, "Green Team Wins!");
    // Positions off the map name the nearest grid cell instead of a character past the grid.
    for (float x : {-5.76e17f, 1e9f, NAN}) {
        // The wire position is used as it arrived, so it can hold any float. Large positive values
        // end in the last column H, negative ones and NaN in the first column A. Converting such a
        // value to an integer before bounding it would be undefined in C++.
        gamemode.tc.territory[1].pos[0] = x;
        deliver(PacketTerritoryCapture{1, 0, TEAM_1});
        EXPECT_STREQ(chat[0][0], x > 0 ? "Blue have captured H5" : "Blue have captured A5") << x;
    }
    // The progress of 7 is limited to 1, while the negative rate is kept, since a bar may also run
    // backwards.
    deliver(PacketProgressBar{1, TEAM_1, -3, 7.0f});
    EXPECT_EQ(progressbar.progress, 1.0f) << "clamped";
    EXPECT_EQ(progressbar.rate, -3.0f);

    PacketStateData unknown = ctf_state(0);
    // No mode has this number. The rest of the message is valid, so the check shows that the
    // unknown mode alone leaves the territory data of the previous state untouched.
    unknown.gamemode = 5;
    deliver(unknown);
    EXPECT_EQ(gamemode.mode, GAMEMODE_TC) << "an unknown mode keeps the old mode data";
    EXPECT_EQ(gamemode.tc.count, 2);

    deliver(ctf_state(0));
    add_player(1, TEAM_1, "Ann");
    // Ann is in team 1, so what she takes is the other team's intel, at index 1. The flags hold a
    // bit per team, so 1 << 1 gives 2, and the holder is stored at the same index.
    deliver(PacketIntelPickup{1});
    EXPECT_EQ(gamemode.ctf.intel_flags, 2);
    EXPECT_EQ(gamemode.ctf.intel_holder[1], 1);
    EXPECT_STREQ(chat[0][0], "Ann has the Green Intel");
    // The position is kept in wire order, not turned into client axes: the 6 is the wire's y and
    // is found again at index 1.
    deliver(PacketIntelDrop{1, {5, 6, 7}});
    EXPECT_EQ(gamemode.ctf.intel_flags, 0);
    EXPECT_EQ(gamemode.ctf.intel_pos[1][1], 6.0f);
    // Accepted although the drop before it has cleared the flag: the client follows the server's
    // word on a capture. It brings one point for the team and ten for the player.
    deliver(PacketIntelCapture{1, 0});
    EXPECT_EQ(gamemode.ctf.score[0], 1);
    EXPECT_EQ(players[1].score, 10u);
    EXPECT_STREQ(chat[0][0], "Ann has captured the Green Intel");
    deliver(PacketMoveObject{CTF_BASE_2, 1, {400, 250, 40}});
    EXPECT_EQ(gamemode.ctf.base[1][0], 400.0f);
}

TEST_F(Network, InvalidOrShortPacketsChangeNothing) {
    add_player(1, TEAM_1, "Ann");
    // A byte copy of the whole table, so that a change to any field of any player is noticed, not
    // just to the one the packets name.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(players),
                                reinterpret_cast<uint8_t*>(players) + sizeof players);
    GameModeState mode_before = gamemode;
    const std::vector<std::vector<uint8_t>> packets = {
        {PACKET_CHANGE_TEAM, 1, 1},        {PACKET_ECHO_REPLY, 1},
        {PACKET_VERSION_SEND, 1, 2, 3, 4}, {99, 1, 2},
        {PACKET_CREATE_PLAYER, 1, 2, 3},  // shorter than its layout
        {PACKET_BLOCK_ACTION, 1},          {PACKET_STATE_DATA, 1, 2},
        {PACKET_EXT_INFO, 2, 0xC0, 1},  // count 2, one pair
        {PACKET_WORLD_UPDATE, 1, 2, 3},
    };
    for (const auto& p : packets)
        deliver_raw(p);
    // An empty packet has no id byte to read, so the length must be looked at before the pointer,
    // which is null here.
    network_dispatch(nullptr, 0);
    EXPECT_EQ(memcmp(before.data(), players, sizeof players), 0);
    EXPECT_EQ(memcmp(&mode_before, &gamemode, sizeof gamemode), 0);
}

TEST_F(Network, NamesFromTheServerFitTheRecord) {
    // After the id come player 5, team, weapon and tool, then the score as four bytes with the
    // lowest first (3, 0, 0, 0 is 3), three colour bytes and the name, which runs to the end of
    // the packet. The 100 letters appended below are more than the record can hold.
    std::vector<uint8_t> packet = {
        PACKET_EXISTING_PLAYER, 5, TEAM_2, WEAPON_SMG, TOOL_SPADE, 3, 0, 0, 0, 1, 2, 3};
    packet.insert(packet.end(), 100, 'n');  // no terminator
    deliver_raw(packet);
    EXPECT_TRUE(players[5].connected);
    EXPECT_EQ(strlen(players[5].name), sizeof players[5].name - 1);
    EXPECT_EQ(players[5].score, 3u);
    EXPECT_EQ(players[5].block[0], 3) << "red is the last colour byte";
}

// The server moves players between their reports with the same rules the clients run.
TEST_F(Network, ServerMovementMatchesTheClients) {
    // The same file is loaded into the client's global map and into a separate server map, so both
    // movement codes meet identical ground and a difference can only come from the movement
    // itself.
    std::vector<uint8_t> vxl = mapgen_generate(3);
    map_replace(vxl.data(), vxl.size());
    sv::ServerMap server_map;
    ASSERT_TRUE(sv::sv_map_from_vxl(&server_map, vxl.data(), vxl.size(), "moves"));

    struct Leg {
        int steps;
        uint8_t keys;
        float orientation[3];  // wire frame
    };
    // One over the square root of two, so that a direction with two such components has length 1.
    const float d = 0.70710677f;
    // Each leg runs one way of moving for a number of steps at 60 per second: walking, a jump,
    // sprinting sideways, crouching, sneaking backwards with a tilted view, and a longer plain
    // walk. State carries over from leg to leg, so a small deviation early on has the chance to
    // grow.
    const Leg legs[] = {
        {90, INPUT_FORWARD, {d, d, 0}},
        {1, INPUT_FORWARD | INPUT_JUMP, {d, d, 0}},
        {90, INPUT_FORWARD | INPUT_RIGHT | INPUT_SPRINT, {d, d, 0}},
        {90, INPUT_LEFT | INPUT_CROUCH, {0, 1, 0}},
        {120, INPUT_BACKWARD | INPUT_SNEAK, {-d, 0, -d}},
        {240, INPUT_FORWARD, {1, 0, 0.1f}},
    };
    for (int start : {0, 1}) {
        MapgenArea area = mapgen_team_area(start);
        int x = (area.x0 + area.x1) / 2, y = (area.y0 + area.y1) / 2;
        sv::MovingBody body{};
        // The body starts in the middle of its column and 2.4 above the top of the ground; wire z
        // points down, so higher means smaller. It therefore falls a little first, and landing is
        // part of the comparison.
        body.pos[0] = x + 0.5f, body.pos[1] = y + 0.5f,
        body.pos[2] = sv::sv_map_top(&server_map, x, y) - 2.4f;
        add_player(1, TEAM_1, "Walker");
        Player* p = &players[1];
        // Overrides the position given by the create message, so both bodies start from the same
        // point. The velocity is cleared as well, because the second start reuses slot 1 after the
        // first walk.
        protocol_pos_from_wire(body.pos, p->pos);
        memset(p->velocity, 0, sizeof p->velocity);
        int step = 0;
        for (const Leg& leg : legs) {
            for (int i = 0; i < leg.steps; i++, step++) {
                memcpy(body.orientation, leg.orientation, sizeof body.orientation);
                protocol_dir_from_wire(leg.orientation, p->orientation);
                // The jump bit is taken out of the keys and passed as a separate request, set just
                // once in the first step of a leg. Leaving it in the keys would mix two ways of
                // asking for a jump.
                body.input_keys = p->input_keys = leg.keys & ~INPUT_JUMP;
                if (i == 0 && (leg.keys & INPUT_JUMP))
                    body.jump = true, p->jump = 1;
                sv::sv_physics_step(&server_map, &body, 1.0f / 60.0f);
                player_move(p, 0.016666668f, 1);
                float wire[3];
                protocol_pos_to_wire(p->pos, wire);
                // Compared after every step and with an assertion, so the test stops at the first
                // step where the two drift apart and names it. A comparison at the end would show
                // the gap but not where it began.
                for (int k = 0; k < 3; k++)
                    ASSERT_NEAR(body.pos[k], wire[k], 0.01f)
                        << "start " << start << ", step " << step << ", axis " << k;
            }
        }
        // Two bodies that are both stuck would agree perfectly. More than 5 blocks between start
        // and end, measured on the ground plane, shows that the legs really moved them.
        float moved = std::hypot(body.pos[0] - (x + 0.5f), body.pos[1] - (y + 0.5f));
        EXPECT_GT(moved, 5.0f) << "the walk went somewhere";
    }
    sv::sv_map_free(&server_map);
}

// Adds a map download to the handler tests. No server is involved: the packets of a transfer are
// fed straight to the dispatch, so streams can be cut, damaged or wrongly announced at will.
class NetworkMap : public Network {
  protected:
    // Delivers a map stream the way a server does: start, chunks, state.
    void download(const std::vector<uint8_t>& stream, bool long_form, uint32_t crc = 0) {
        PacketMapStart start{static_cast<uint32_t>(stream.size()), long_form, crc, "test"};
        deliver(start);
        // Pieces of 8192 bytes, the last one shorter. An empty stream skips the loop, so the
        // client sees a start directly followed by the state message.
        for (size_t at = 0; at < stream.size(); at += 8192) {
            size_t n = std::min<size_t>(8192, stream.size() - at);
            std::vector<uint8_t> chunk = {PACKET_MAP_CHUNK};
            chunk.insert(chunk.end(), stream.begin() + at, stream.begin() + at + n);
            deliver_raw(chunk);
        }
        // Noted before the state message, which ends the download; a test that looked at the
        // buffer after download() returned would come too late.
        capacity_seen = map_download.capacity;
        deliver(ctf_state(0));
    }
    size_t capacity_seen = 0;
};

TEST_F(NetworkMap, DownloadLoadsTheMapAndStoresItByChecksum) {
    write_noisy_map("noisy.vxl", 2);
    std::vector<uint8_t> vxl = load("noisy.vxl");
    std::vector<uint8_t> stream = compress(vxl);
    // The random colours keep the stream above 1 MiB, or well over a hundred chunks. A map of
    // plain colours would shrink into a single chunk and never get past the first allocation.
    ASSERT_GT(stream.size(), 1048576u) << "large enough to grow the buffers";
    download(stream, false);
    EXPECT_EQ(capacity_seen, stream.size()) << "past the first chunk, the buffer has the announced size";
    EXPECT_FALSE(map_download.downloading);
    EXPECT_EQ(map_download.received, stream.size());

    // The file is written in the background, so it may be read only after the writer has become
    // idle.
    ASSERT_TRUE(cache_stored());
    char path[64];
    snprintf(path, sizeof path, "cache/%08X.vxl",
             static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size())));
    EXPECT_EQ(load(path), vxl) << "stored under its CRC, although the short form named none";
    VoxelMap expected;
    voxel_create(&expected, 512, 512, 64, vxl.data(), vxl.size());
    // Four columns along a diagonal stand for the whole map. Client height 1 is row 63 - 1 = 62 in
    // the store, the first of the noisy layers, where a wrong axis or offset would give another
    // random colour.
    for (int x : {0, 17, 300, 511})
        EXPECT_EQ(map_colour_at(x, 1, 511 - x),
                  map_colour_from_store(voxel_colour(&expected, x, 511 - x, 62)))
            << x;
    voxel_free(&expected);
}

// Past the first chunk the stream's buffer has the announced size (up to a bound); an
// announcement that is wrong, absurd or missing still loads the map, the buffer doubling (never more than twice the stream) when
// more arrives than announced.
TEST_F(NetworkMap, AWrongAnnouncedSizeStillLoadsTheMap) {
    write_noisy_map("noisy.vxl", 1, 3);
    std::vector<uint8_t> vxl = load("noisy.vxl");
    std::vector<uint8_t> stream = compress(vxl);
    // Needs to be far larger than one chunk, or growing the buffer would not be tested.
    ASSERT_GT(stream.size(), 4 * 65536u);
    struct Case {
        const char* what;
        uint32_t announced;
        size_t capacity_low, capacity_high;  // bounds of the buffer's final capacity
    };
    const size_t n = stream.size();
    // With one byte too few announced, the buffer of n - 1 doubles to 2n - 2, which stays within
    // the bound of 2n. Half of an even n reaches n in one doubling. Ten times too much is still
    // granted in full, while 4 GiB is held to the maximum.
    const Case cases[] = {
        {"exact", static_cast<uint32_t>(n), n, n},
        {"half", static_cast<uint32_t>(n / 2), n, n + 1},
        {"none", 0, n, 2 * n},
        {"one byte short", static_cast<uint32_t>(n - 1), n, 2 * n},
        {"ten times", static_cast<uint32_t>(10 * n), 10 * n, 10 * n},
        {"4 GiB", 0xFFFFFFFFu, MAP_DOWNLOAD_ANNOUNCED_MAX,
         MAP_DOWNLOAD_ANNOUNCED_MAX},  // not taken at its word
    };
    for (const Case& c : cases) {
        // Back to the default map before each case: the block checked after the download must come
        // from this stream and not from the one before.
        map_replace(nullptr, 0);
        ASSERT_TRUE(map_is_empty(7, 1, 7));
        deliver(PacketMapStart{c.announced, false, 0, {}});
        for (size_t at = 0; at < n; at += 8192) {
            std::vector<uint8_t> chunk = {PACKET_MAP_CHUNK};
            chunk.insert(chunk.end(), stream.begin() + at, stream.begin() + std::min(n, at + 8192));
            deliver_raw(chunk);
        }
        // Checked before the state message is delivered, since that message ends the download.
        EXPECT_GE(map_download.capacity, c.capacity_low) << c.what;
        EXPECT_LE(map_download.capacity, c.capacity_high) << c.what;
        deliver(ctf_state(0));
        EXPECT_EQ(map_download.received, n) << c.what;
        EXPECT_FALSE(map_is_empty(7, 1, 7)) << c.what << ": the noisy map's layer on the floor";
        ASSERT_TRUE(cache_stored());
    }
}

// A large announcement followed by a short stream reserves no more than a first chunk's room, and
// the map it carries (a whole one, highly compressible) still loads.
TEST_F(NetworkMap, AShortStreamReservesLittleWhateverItAnnounces) {
    map_replace(nullptr, 0);
    // One block marks the map, so that the checks below can tell it from the default map, which is
    // otherwise the same.
    map_put(40, 1, 50, 0x123456);
    std::vector<uint8_t> stream = compress(voxel_write(&world));
    ASSERT_LT(stream.size(), 8192u) << "one chunk";
    map_replace(nullptr, 0);
    for (uint32_t announced : {0xFFFFFFFFu, static_cast<uint32_t>(MAP_DOWNLOAD_ANNOUNCED_MAX)}) {
        deliver(PacketMapStart{announced, false, 0, {}});
        std::vector<uint8_t> chunk = {PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), stream.begin(), stream.end());
        deliver_raw(chunk);
        EXPECT_EQ(map_download.capacity, 8192u) << announced;
        deliver(ctf_state(0));
        EXPECT_EQ(map_colour_at(40, 1, 50), 0x123456) << announced;
        // Removes the marked block again, so the second announcement has to bring it back by
        // itself.
        map_replace(nullptr, 0);
        ASSERT_TRUE(cache_stored());
    }
}

// A stream that gives more than the first pass has room for (zeros give about a thousand times
// their stream) is inflated again into room for anything within the limit; a map that would
// inflate past it is refused, one that fills it exactly is not.
TEST(MapDownloadInflate, KeepsTheLimitOnTheInflatedMap) {
    log_set_quiet(true);
    // One buffer serves every case: the lambda compresses its first bytes, up to one more than the
    // limit allows.
    std::vector<uint8_t> zeros(MAP_DOWNLOAD_LIMIT + 1, 0);
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    auto deflate = [&](size_t length) {
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, length));
        out.resize(libdeflate_zlib_compress(c, zeros.data(), length, out.data(), out.size()));
        return out;
    };
    struct Case {
        const char* what;
        size_t length;
        bool inflated;
    };
    const Case cases[] = {
        {"a byte", 1, true},
        {"exactly the limit", MAP_DOWNLOAD_LIMIT, true},
        {"a byte past the limit", MAP_DOWNLOAD_LIMIT + 1, false},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> stream = deflate(k.length);
        // Two sizes come back: length is that of the inflated map, mapped is what
        // map_download_bytes_free needs to release the memory. The two are not interchangeable,
        // since room may be larger than what was filled.
        size_t length = 0, mapped = 0;
        uint8_t* out = map_download_inflate(stream.data(), stream.size(), &length, &mapped);
        EXPECT_EQ(out != nullptr, k.inflated) << k.what;
        if (out) {
            EXPECT_EQ(length, k.length) << k.what;
            // Reads the last byte to show that the memory really reaches the reported length. No
            // accepted case has length 0, so the index does not wrap round.
            EXPECT_EQ(out[length - 1], 0) << k.what;
        }
        map_download_bytes_free(out, mapped);
    }
    libdeflate_free_compressor(c);
}

// Storing the map is the cache writer's: without a cache directory the map is still loaded and
// the failure logged; maps arriving faster than they are stored leave the newest stored.
TEST_F(NetworkMap, TheCacheWriterStoresTheNewestMapAndSurvivesAMissingDirectory) {
    std::filesystem::remove_all("cache");
    // Two maps that differ in one block and therefore have different checksums and file names. The
    // map is reset afterwards, so the green block can return only through the download.
    std::vector<uint8_t> first = voxel_write(&world);
    map_put(30, 20, 30, 0x00FF00);
    std::vector<uint8_t> second = voxel_write(&world);
    map_replace(nullptr, 0);
    download(compress(second), false);
    EXPECT_EQ(map_colour_at(30, 20, 30), 0x00FF00) << "loaded without a place to store it";
    // The attempt without a directory must be over before the directory is created again;
    // otherwise it could still find a place to write and the failure would go untested.
    ASSERT_TRUE(cache_stored());

    dir_make("cache");
    // What a store cut short by the end of a process leaves, and one another client writes now.
    const char* stale = "cache/0000ABCD.vxl.tmp99999";
    const char* writing = "cache/0000ABCE.vxl.tmp99998";
    for (const char* name : {stale, writing})
        std::ofstream(name, std::ios::binary) << "partial";
    // Two hours old, while the other partial file keeps the time of its creation just now. Age is
    // the only thing that tells a leftover from a file another process is still writing.
    std::filesystem::last_write_time(stale,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    // Four downloads with no wait between them, so the writer can fall behind. It may skip maps,
    // but the last one handed over, second, must be on disk once it is idle.
    for (const auto* vxl : {&first, &second, &first, &second})
        download(compress(*vxl), false);
    ASSERT_TRUE(cache_stored());
    EXPECT_FALSE(std::filesystem::exists(stale)) << "removed when the cache is pruned";
    ASSERT_TRUE(std::filesystem::exists(writing)) << "kept: it may still be renamed";
    // Taken away by the test itself, so that any temporary file found by the loop at the end was
    // left by the writer.
    std::filesystem::remove(writing);
    char path[64];
    snprintf(path, sizeof path, "cache/%08X.vxl",
             static_cast<uint32_t>(libdeflate_crc32(0, second.data(), second.size())));
    EXPECT_EQ(load(path), second);
    for (const auto& e : std::filesystem::directory_iterator("cache"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
}

TEST_F(NetworkMap, CachedMapSkipsTheStream) {
    write_noisy_map("noisy.vxl", 1, 7);
    std::vector<uint8_t> vxl = load("noisy.vxl");
    uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
    char path[64];
    snprintf(path, sizeof path, "cache/%08X.vxl", crc);
    ASSERT_EQ(file_write_atomic(path, vxl.data(), vxl.size()), 1);
    // Marks the map now in place. The cached map has air here, so the block disappears as soon as
    // the cached map is loaded.
    map_put(3, 10, 3, 0xFF);
    // The long form carries the checksum by which the cache is searched. The announced size of 123
    // does not match the map and has no effect, because no stream is inflated.
    deliver(PacketMapStart{123, true, crc, "cached"});
    EXPECT_TRUE(map_download.from_cache);
    EXPECT_TRUE(map_is_empty(3, 10, 3)) << "the cached map is loaded at the start";
    deliver_raw({PACKET_MAP_CHUNK, 1, 2, 3});  // accepted and counted, never inflated
    deliver(ctf_state(0));
    EXPECT_EQ(map_download.received, 3u);
    EXPECT_TRUE(map_is_empty(3, 10, 3));

    // A cache file that lost its checksum is not trusted.
    vxl[100] ^= 0xFF;
    // The changed contents are stored under the old name. The client has to compute the checksum
    // of the file again to notice; the name alone would still match.
    ASSERT_EQ(file_write_atomic(path, vxl.data(), vxl.size()), 1);
    deliver(PacketMapStart{123, true, crc, "cached"});
    EXPECT_FALSE(map_download.from_cache);
}

// Every download stores a map; past 50 maps or 200 MiB the ones used longest ago go, and a map
// loaded from the cache counts as used then. Sizes come from sparse files.
TEST_F(NetworkMap, CacheIsBoundedDroppingTheMapsUsedLongestAgo) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        int fillers;
        uintmax_t filler_size;
        int removed;  // the oldest fillers
    };
    // The limit of 50 maps removes 57 - 50 = 7. Three fillers of 90 MiB make 270 MiB, above the
    // bound of 200; without the oldest, 180 MiB and the two real maps remain, which fits.
    const Case cases[] = {
        {"within both bounds", 10, 1024, 0},
        {"too many maps", 55, 1024, 7},  // 55 fillers, the reused map and the new one: 57
        {"too many bytes", 3, 90ull << 20, 1},
    };
    std::vector<uint8_t> reused = voxel_write(&world);
    uint32_t reused_crc = static_cast<uint32_t>(libdeflate_crc32(0, reused.data(), reused.size()));
    char reused_path[64];
    snprintf(reused_path, sizeof reused_path, "cache/%08X.vxl", reused_crc);
    // One block makes this map different from the reused one, so it gets another checksum and a
    // file of its own.
    map_put(10, 10, 10, 0x123456);
    std::vector<uint8_t> fresh = voxel_write(&world);
    char fresh_path[64];
    snprintf(fresh_path, sizeof fresh_path, "cache/%08X.vxl",
             static_cast<uint32_t>(libdeflate_crc32(0, fresh.data(), fresh.size())));
    auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        fs::remove_all("cache");
        fs::create_directory("cache");
        std::vector<std::string> fillers;
        for (int i = 0; i < c.fillers; i++) {
            char name[64];
            snprintf(name, sizeof name, "cache/%08X.vxl", 0xF0000000u + i);
            fillers.push_back(name);
            { std::ofstream(name, std::ios::binary) << "x"; }
            // Growing a one-byte file this way sets its size without writing the contents, so the
            // 90 MiB fillers cost almost no disk space where the file system supports sparse
            // files.
            fs::resize_file(name, c.filler_size);
            // Times rise with the index, from 1000 seconds ago for filler 0 to 946 for filler 54.
            // The order of removal is thus known, and the check below expects exactly the first
            // ones to be missing.
            fs::last_write_time(name, now - std::chrono::seconds(1000 - i));  // filler 0 is the oldest
        }
        { std::ofstream("cache/notes.txt") << "not a map"; }
        ASSERT_EQ(file_write_atomic(reused_path, reused.data(), reused.size()), 1);
        // By its time on disk this map would be the first to go. It survives only if loading it
        // from the cache renews that time.
        fs::last_write_time(reused_path, now - std::chrono::seconds(5000));  // older than every filler

        deliver(PacketMapStart{123, true, reused_crc, "reused"});  // used again: now the newest
        ASSERT_TRUE(map_download.from_cache) << c.what;
        // Ends the cached transfer before the next map start. The download that follows then
        // stores a new map, and storing is what leads to pruning.
        deliver(ctf_state(0));
        download(compress(fresh), false);
        ASSERT_TRUE(cache_stored()) << c.what;

        EXPECT_TRUE(fs::exists(fresh_path)) << c.what << ": the new map is kept";
        EXPECT_TRUE(fs::exists(reused_path)) << c.what << ": the map just used is kept";
        EXPECT_TRUE(fs::exists("cache/notes.txt")) << c.what << ": only maps are pruned";
        for (int i = 0; i < c.fillers; i++)
            EXPECT_EQ(fs::exists(fillers[i]), i >= c.removed) << c.what << ": filler " << i;
        // Counts the directory afresh instead of deriving the totals from the fillers, so the
        // bounds are checked against what is really on disk.
        int maps = 0;
        uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator("cache"))
            if (e.path().extension() == ".vxl")
                maps++, bytes += e.file_size();
        EXPECT_LE(maps, MAP_DOWNLOAD_CACHE_MAX_MAPS) << c.what;
        EXPECT_LE(bytes, MAP_DOWNLOAD_CACHE_MAX_BYTES) << c.what;
    }
}

// Left a server, opened a map file from the address box: the minimap and the world show
// nothing of the last game (its intels, bases, players, grenades, teams).
TEST_F(NetworkMap, AMapFileOpensWithNoGameState) {
    std::vector<uint8_t> vxl = voxel_write(&world);
    ASSERT_EQ(file_write_atomic("offline.vxl", vxl.data(), vxl.size()), 1);
    deliver(ctf_state(3));
    add_player(3, TEAM_1, "Me");
    add_player(7, TEAM_1, "Mate");
    deliver(PacketMoveObject{CTF_INTEL_2, 1, {300, 200, 40}});
    deliver(PacketMoveObject{CTF_BASE_1, 0, {100, 250, 40}});
    deliver(PacketGrenade{7, 2.0f, {100, 100, 30}, {0, 0, 0}});
    PacketStateData renamed = ctf_state(3);
    strcpy(renamed.team_name[0], "Reds");
    deliver(renamed);
    // Shows that the renamed team has arrived. Without this, finding Blue after the map is opened
    // could also mean that the rename never took effect.
    ASSERT_STREQ(team_1.name, "Reds");
    // A value other than full, so that the later check for 100 proves a reset.
    local_player_health = 20;

    // A file name in place of a server address: no connection is made and no server will send a
    // state message, so everything left from the last game must be cleared by this call itself.
    ASSERT_TRUE(server_join("offline.vxl", nullptr));
    EXPECT_EQ(gamemode.mode, GAMEMODE_NONE) << "no intel or base to draw";
    int connected = 0, active = 0;
    for (const Player& p : players)
        connected += p.connected;
    for (const Grenade& g : grenades)
        active += g.active;
    EXPECT_EQ(connected, 0) << "no player markers";
    EXPECT_EQ(active, 0);
    EXPECT_STREQ(team_1.name, "Blue");
    EXPECT_EQ(local_player_health, 100);
    EXPECT_EQ(camera_mode, CAMERA_FPS);
    EXPECT_FLOAT_EQ(players[local_player_id].pos[0], 256.0f) << "standing over the middle of the map";
}

TEST_F(NetworkMap, CorruptOrTruncatedStreamKeepsTheOldMap) {
    std::vector<uint8_t> vxl = voxel_write(&world);
    // Placed after the map was written out, so none of the streams contains it. If one of them
    // were loaded, even in part, this block would be gone.
    map_put(40, 20, 40, 0xABCDEF);  // marks the map in place
    std::vector<uint8_t> good = compress(vxl);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    std::vector<uint8_t> empty;
    // Covers a stream that ends too soon, one with a wrong byte in the middle and one with no data
    // at all. All three are delivered with a correct size for what is sent, so the damage must be
    // found in the data and not in the count.
    for (const auto* stream : {&truncated, &flipped, &empty}) {
        download(*stream, false);
        EXPECT_EQ(map_colour_at(40, 20, 40), 0xABCDEF);
    }
    ASSERT_TRUE(cache_stored());
    int cached = 0;
    for (const auto& e : std::filesystem::directory_iterator("cache"))
        cached += e.path().extension() == ".vxl";
    EXPECT_EQ(cached, 0) << "nothing stored";
}

// Streams cut in pieces, as our server sends them, are inflated while they arrive: they load
// as any other, a damaged one keeps the old map, and a map start in the middle of one drops what
// was read of it.
TEST_F(NetworkMap, CutStreamsLoadAndDamagedOnesKeepTheOldMap) {
    auto cut = [](const std::vector<uint8_t>& vxl) { return map_stream_encode(vxl.data(), vxl.size(), 6, 2); };
    std::vector<uint8_t> generated = mapgen_generate(1);  // many pieces
    map_replace(generated.data(), generated.size());
    // Both streams have a block at this cell, but in different colours: good has 0xABCDEF and
    // other 0x123456. Reading this one cell is enough to say which of them was loaded last.
    map_put(40, 62, 40, 0xABCDEF);  // a block in the air above the ground: its colour is kept
    std::vector<uint8_t> good = cut(voxel_write(&world));
    map_put(40, 62, 40, 0x123456);
    std::vector<uint8_t> other = cut(voxel_write(&world));
    ASSERT_GT(other.size(), 4 * MAP_STREAM_PIECE / 3);

    deliver(PacketMapStart{static_cast<uint32_t>(other.size()), false, 0, "test"});
    std::vector<uint8_t> half = {PACKET_MAP_CHUNK};
    half.insert(half.end(), other.begin(), other.begin() + other.size() / 2);
    // Half a stream in one large chunk, with no state message after it. The start that comes next
    // must discard what was already inflated, or the two maps would be mixed.
    deliver_raw(half);
    download(good, false);
    EXPECT_EQ(map_colour_at(40, 62, 40), 0xABCDEF) << "the map started last";
    ASSERT_TRUE(cache_stored());

    // Only the last five bytes are missing, so nearly all of the map has been inflated by the time
    // the state message shows that the end never came.
    std::vector<uint8_t> truncated(other.begin(), other.end() - 5);
    std::vector<uint8_t> early = other, late = other;
    // Damage at a quarter of the stream meets the reader early; the one on the next line, 30 bytes
    // before the end, comes when most pieces have already been read. In both cases the map in
    // place must be left whole.
    early[other.size() / 4] ^= 0x21;
    late[other.size() - 30] ^= 0x08;
    for (const auto* stream : {&truncated, &early, &late}) {
        download(*stream, false);
        EXPECT_EQ(map_colour_at(40, 62, 40), 0xABCDEF);
    }
    // The undamaged stream loads right after three failures, which shows that these left nothing
    // behind and that it was the damage that kept the map out.
    download(other, false);
    EXPECT_EQ(map_colour_at(40, 62, 40), 0x123456);
    ASSERT_TRUE(cache_stored());
}

// --- Sessions with the real server -----------------------------------------------------------

// A loopback UDP socket that never answers, and the address a join asks it at.
ENetSocket silent_socket(std::string* address) {
    ENetSocket silent = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetAddress bind{};
    enet_address_set_host_ip(&bind, "127.0.0.1");
    if (silent == ENET_SOCKET_NULL || enet_socket_bind(silent, &bind) != 0)
        return ENET_SOCKET_NULL;
    ENetAddress bound{};
    enet_socket_get_address(silent, &bound);
    *address = "cgf://127.0.0.1:" + std::to_string(bound.port);
    return silent;
}

// Runs the client on the test's thread against a real server on another. The server's state is
// read through server->run, which waits for the answer; the client's globals are touched by the
// test alone. Tests use either the blocking network_connect or the join that advances frame by
// frame.
class NetworkSession : public Network {
  protected:
    std::unique_ptr<ServerThread> server;
    std::string address;

    void start(ServerConfig config = test_server_config()) {
        server = std::make_unique<ServerThread>(start_test_server(config));
        address = "cgf://127.0.0.1:" + std::to_string(server->port());
    }
    // Connects and services until the game state has arrived (it ends the download).
    bool connect_and_load() {
        // Set by hand because the wait below ends when downloading is false and the buffer is
        // gone. Before the map start arrives that would already hold, and the wait would end with
        // no map loaded.
        map_download.downloading = true;
        return network_connect(address.c_str()) &&
               service_until([] { return !map_download.downloading && !map_download.data; });
    }
    // Replaces the base version and so repeats its steps. The client leaves while the server is
    // still running, then the join state and its times, which are global, go back to their
    // defaults, and only then is the server destroyed.
    void TearDown() override {
        network_disconnect();
        network_join_forget();
        network_join_times(ConnectTimes{});
        server.reset();
        EXPECT_TRUE(cache_stored());
    }
    // One frame of the join as the frame loop runs it.
    static void join_frame() {
        network_update();
        network_join_poll();
    }
    // The condition receives the join state after each frame. With a phase that lasts only
    // briefly, a condition on attempts is the surer one, since the state is looked at once per
    // frame.
    static bool join_until(const std::function<bool(const ConnectState&)>& done, double seconds = 10.0) {
        return poll_until(
            join_frame, [&] { return done(network_join_state()); }, seconds);
    }
    // The slots belong to the server's thread, so the loop is sent there as a job. A slot counts
    // as taken from the moment it is not free, before the player has joined a team.
    bool slot_taken() {
        return server->run([](Server* s) {
            for (const ServerPlayer& p : s->players)
                if (p.state != SV_PLAYER_FREE)
                    return true;
            return false;
        });
    }
};

TEST_F(NetworkSession, JoinsPlaysAndIsServedFromTheCacheNextTime) {
    start();
    ASSERT_TRUE(connect_and_load());
    EXPECT_FALSE(map_download.from_cache);
    ASSERT_TRUE(cache_stored());
    // Taken from the server, not computed from the client's file, so that the check on the name
    // and contents below compares the two sides.
    uint32_t crc = server->run([](Server* s) { return sv_map_stream(&s->map)->crc; });
    char path[64];
    snprintf(path, sizeof path, "cache/%08X.vxl", crc);
    std::vector<uint8_t> cached = load(path);
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(static_cast<uint32_t>(libdeflate_crc32(0, cached.data(), cached.size())), crc);

    // The same map again: announced by its CRC, found in the cache, and the server told so.
    network_disconnect();
    EXPECT_FALSE(network_connected);
    ASSERT_TRUE(connect_and_load());
    EXPECT_TRUE(map_download.from_cache);
    EXPECT_TRUE(server->run([](Server* s) {
        for (const ServerPlayer& p : s->players)
            if (p.state != SV_PLAYER_FREE && p.map_cached)
                return true;
        return false;
    })) << "the server was told with PacketMapCached 1";

    // False because choosing a team alone does not join: the client still needs the weapon. The
    // join becomes visible through network_joined, which is waited for after the weapon is chosen.
    EXPECT_FALSE(network_choose_team(TEAM_1)) << "the weapon comes next";
    network_choose_weapon(WEAPON_SMG);
    ASSERT_TRUE(service_until([] { return network_joined; }));
    EXPECT_EQ(players[local_player_id].team, TEAM_1);
    EXPECT_EQ(players[local_player_id].weapon, WEAPON_SMG);
    EXPECT_EQ(camera_mode, CAMERA_FPS);

    PacketChatMessage hello{static_cast<uint8_t>(local_player_id), CHAT_ALL, "hello there"};
    uint8_t buffer[300];
    size_t n = packet_encode(hello, buffer, sizeof buffer);
    // The id and the body are passed separately, while packet_encode writes them together, so the
    // first byte is split off and the length is one less.
    network_send(buffer[0], buffer + 1, n - 1);
    ASSERT_TRUE(service_until([] { return strstr(chat[0][0], "hello there") != nullptr; }));

    // A block the client builds on the ground beside itself, with the block in hand, appears
    // once the server echoes it.
    float wire[3];
    protocol_pos_to_wire(players[local_player_id].pos, wire);
    int bx = static_cast<int>(wire[0]) + 1, by = static_cast<int>(wire[1]);
    // The top solid cell of the neighbouring column, less one: wire z points down, so this is the
    // free cell resting on the ground. In client terms its height is 63 - bz, and by is the
    // client's z.
    int bz = server->run([&](Server* s) { return sv_map_top(&s->map, bx, by) - 1; });
    ASSERT_TRUE(map_is_empty(bx, 63 - bz, by));
    players[local_player_id].held_item = TOOL_BLOCK;
    uint8_t id = static_cast<uint8_t>(local_player_id);
    // The build is sent only after the server has seen the block in the player's hand. The held
    // item is passed on while the client is serviced, so the wait has to run network_update as
    // well as ask the server.
    ASSERT_TRUE(service_until(
        [&] { return server->run([&](Server* s) { return s->players[id].tool == TOOL_BLOCK; }); }));
    n = packet_encode(PacketBlockAction{id, BLOCK_ACTION_BUILD, bx, by, bz}, buffer, sizeof buffer);
    network_send(buffer[0], buffer + 1, n - 1);
    ASSERT_TRUE(service_until([&] { return !map_is_empty(bx, 63 - bz, by); }));
    EXPECT_EQ(server->run([](Server* s) { return s->bad_messages; }), 0u)
        << "echo reply, version and extension answers were all well-formed";
}

// The tools' sends go through the outbox, whose sinks network_init fills: to the server, and a
// grenade to the client's own handler at once.
TEST_F(NetworkSession, ToolsReachTheServerAndTheClientThroughTheOutbox) {
    start();
    ASSERT_TRUE(connect_and_load());
    network_choose_team(TEAM_1);
    network_choose_weapon(WEAPON_RIFLE);
    ASSERT_TRUE(service_until([] { return network_joined; }));
    uint8_t id = static_cast<uint8_t>(local_player_id);
    ASSERT_TRUE(outbox_send_message(PacketSetColor{id, 0x123456}));
    EXPECT_TRUE(service_until(
        [&] { return server->run([&](Server* s) { return s->players[id].colour == 0x123456; }); }));
    // Two equal calls in a row: the second returns false because the bits have not changed. The
    // call with 0 is a change again and goes out, which also releases the trigger.
    EXPECT_TRUE(outbox_send_weapon_input(WEAPON_INPUT_PRIMARY));
    EXPECT_FALSE(outbox_send_weapon_input(WEAPON_INPUT_PRIMARY)) << "the same bits are not sent twice";
    EXPECT_TRUE(outbox_send_weapon_input(0));

    // Clears grenades of earlier tests, as the check below counts every active one and expects
    // exactly the one dispatched here.
    grenade_reset();
    PacketGrenade g{};
    g.player_id = id;
    g.fuse = 2.0f;
    g.pos[0] = 100, g.pos[1] = 100, g.pos[2] = 20;
    uint8_t buffer[64];
    size_t n = packet_encode(g, buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    // Takes the whole packet, id included, unlike network_send. The grenade is active on return,
    // with no round trip to the server, so the count can be taken without a wait.
    outbox_dispatch(buffer, n);
    int active = 0;
    for (const Grenade& each : grenades)
        active += each.active;
    EXPECT_EQ(active, 1) << "dispatched to the client's own grenade handler";
    EXPECT_EQ(server->run([](Server* s) { return s->bad_messages; }), 0u);
}

TEST_F(NetworkSession, HostNamesAreResolved) {
    start();
    std::string named = "cgf://localhost:" + std::to_string(server->port());
    ASSERT_TRUE(network_connect(named.c_str())) << chat_popup;
    EXPECT_TRUE(server->run([](Server* s) {
        for (const ServerPlayer& p : s->players)
            if (p.state != SV_PLAYER_FREE)
                return true;
        return false;
    })) << "the server has the client";
    // The first connection is closed before the refused address is tried, so the popup checked
    // below belongs to a client with no session.
    network_disconnect();
    EXPECT_FALSE(network_connect("cgf://127.0.0.1:0"));
    EXPECT_STREQ(chat_popup, "Bad port 0") << "refused before anything is sent";
}

TEST_F(NetworkSession, FallsBackToVersion4) {
    ServerConfig config = test_server_config();
    // The client asks with version 3 first. That is turned away here, so being connected at all
    // proves a second attempt, and the version stored by the server shows that it was made with 4.
    config.accept_version[3] = false;
    config.accept_version[4] = true;
    start(config);
    ASSERT_TRUE(network_connect(address.c_str()));
    EXPECT_EQ(server->run([](Server* s) { return s->players[0].version; }), 4u);
}

TEST_F(NetworkSession, SilentPortShowsNoResponse) {
    std::string silent_address;
    ENetSocket silent = silent_socket(&silent_address);
    ASSERT_NE(silent, ENET_SOCKET_NULL);
    // This form of the join blocks until it has given up, so the socket must stay open until it
    // returns and is closed at the end of the test.
    EXPECT_FALSE(network_connect(silent_address.c_str()));
    EXPECT_STREQ(chat_popup, "No response");
    EXPECT_FALSE(network_connected);
    enet_socket_destroy(silent);
}

TEST_F(NetworkSession, FullServerAndKickShowTheirReasons) {
    ServerConfig config = test_server_config();
    config.max_players = 1;
    // With version 4 refused, the second attempt could end with a different reason, and the popup
    // would no longer say that the server is full.
    config.accept_version[4] = true;  // both attempts meet the full server
    start(config);
    // A bare connection that never joins a team already takes the one slot.
    RawClient first(server->port(), 3);
    // Null stands for the server because it is serviced by its own thread; pumping it here too
    // would run it from two threads at once.
    ASSERT_TRUE(pump(nullptr, {&first}, [&] { return first.connected; }));
    // Set to the game's screen so that the change to the server list can be seen. Without it the
    // check could pass on a screen left by an earlier test.
    current_screen = &screen_ingame;
    EXPECT_FALSE(network_connect(address.c_str()));
    EXPECT_STREQ(chat_popup, "Server full");
    EXPECT_EQ(current_screen, &screen_serverlist);
    enet_peer_disconnect(first.peer, 0);
    ASSERT_TRUE(pump(nullptr, {&first}, [&] { return first.disconnected; }));
    // The slot is free once the server's own thread has handled the leave, not when the client
    // has heard the acknowledgement.
    auto slot_free = [&] {
        return server->run([](Server* s) {
            for (const ServerPlayer& p : s->players)
                if (p.state != SV_PLAYER_FREE)
                    return false;
            return true;
        });
    };
    ASSERT_TRUE(poll_until([] {}, slot_free, 5.0));

    ASSERT_TRUE(network_connect(address.c_str())) << chat_popup;
    current_screen = &screen_ingame;
    // With a single slot the client just connected is player 0. The kick runs as a job on the
    // server's thread, and the client learns of it on a later update.
    server->run([](Server* s) { sv_server_kick(s, 0, "Be nice"); });
    ASSERT_TRUE(service_until([] { return !network_connected; }));
    EXPECT_STREQ(chat_popup, "Be nice");
    EXPECT_EQ(current_screen, &screen_serverlist);
}

// The join steps once a frame: a silent server holds nothing, its "No response" comes between
// the attempts, and an abort ends the join at once.
TEST_F(NetworkSession, JoinRunsOneStepAFrameAndAbortsAtOnce) {
    std::string silent_address;
    ENetSocket silent = silent_socket(&silent_address);
    ASSERT_NE(silent, ENET_SOCKET_NULL);
    ConnectTimes quick;
    // A shorter wait for an answer keeps the test quick: the first attempt runs out after 0.3
    // seconds and the second begins.
    quick.wait = 0.3;
    network_join_times(quick);
    ASSERT_TRUE(network_join_start(silent_address.c_str()));
    EXPECT_EQ(network_join_poll(), CONNECT_WAITING) << "the request is out; nothing waited for it";
    EXPECT_EQ(network_join_state().attempts, 1);
    EXPECT_FALSE(network_join_start(silent_address.c_str())) << "one join at a time";
    // Waits for the second attempt, not for the popup, because the message of the first one is set
    // before the next request goes out. Version 3 has then been tried and the join is still
    // pending.
    ASSERT_TRUE(join_until([](const ConnectState& c) { return c.attempts == 2; }));
    EXPECT_STREQ(chat_popup, "No response");
    EXPECT_EQ(network_join_state().phase, CONNECT_WAITING) << "version 4 is asked for next";
    network_join_abort();
    EXPECT_EQ(network_join_poll(), CONNECT_ABORTED);
    EXPECT_FALSE(network_connected);
    // An aborted join keeps its final phase so that it can be shown; forgetting it is what returns
    // the state to idle.
    network_join_forget();
    EXPECT_EQ(network_join_state().phase, CONNECT_IDLE);
    enet_socket_destroy(silent);
}

// Aborted in the held second, the client is gone from the server at once, not after ENet's
// time-out.
TEST_F(NetworkSession, AbortInTheHeldSecondLeavesTheServerAtOnce) {
    start();
    ConnectTimes slow;
    // Far longer than the ten seconds join_until allows, so the join cannot leave the holding
    // phase by itself while the test is looking.
    slow.hold = 60;
    network_join_times(slow);
    ASSERT_TRUE(network_join_start(address.c_str()));
    ASSERT_TRUE(join_until([](const ConnectState& c) { return c.phase == CONNECT_HOLDING; }));
    EXPECT_TRUE(network_connected);
    // The client can be in its held phase before the server's thread has filled the slot. Without
    // this wait, a slot found empty after the abort might just not have been taken yet.
    ASSERT_TRUE(poll_until(
        join_frame, [&] { return slot_taken(); }, 5.0));
    network_join_abort();
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(network_join_state().phase, CONNECT_ABORTED);
    // The step is empty, so the client is not serviced any more: the news of the leave must have
    // been sent by the abort itself. Three seconds are the limit for it to arrive.
    EXPECT_TRUE(poll_until([] {}, [&] { return !slot_taken(); }, 3.0)) << "the server was told";
    network_join_poll();
    EXPECT_FALSE(network_connected) << "nothing comes back to life";
}

// A full server is offered for a retry; retrying, the rounds go on (still full) and the join
// succeeds in the round after the slot frees.
TEST_F(NetworkSession, FullServerRetriedJoinsWhenTheSlotFrees) {
    ServerConfig config = test_server_config();
    config.max_players = 1;
    config.accept_version[4] = true;
    start(config);
    RawClient first(server->port(), 3);
    ASSERT_TRUE(pump(nullptr, {&first}, [&] { return first.connected; }));
    ConnectTimes quick;
    quick.retry = 0.2;
    network_join_times(quick);
    ASSERT_TRUE(network_join_start(address.c_str()));
    ASSERT_TRUE(join_until([](const ConnectState& c) { return c.phase == CONNECT_FULL; }));
    EXPECT_STREQ(chat_popup, "Server full");
    // A round consists of two attempts, one for each version, and both met the full server.
    EXPECT_EQ(network_join_state().attempts, 2) << "versions 3 and 4";
    EXPECT_EQ(current_screen, &screen_serverlist);
    // One more frame, to show that the full phase is left only by the player's decision and not by
    // the passing of time.
    join_frame();
    EXPECT_EQ(network_join_state().phase, CONNECT_FULL) << "waits for the player";
    network_join_retry_when_free();
    // Two attempts a round make four after the second round. Asking for the count as well as the
    // phase is needed, since the wait before the second round already has this phase, with two
    // attempts.
    ASSERT_TRUE(join_until([](const ConnectState& c) {
        return c.attempts >= 4 && c.phase == CONNECT_RETRY_WAIT;
    })) << "a second round, still full";
    enet_peer_disconnect(first.peer, 0);
    ASSERT_TRUE(pump(nullptr, {&first}, [&] { return first.disconnected; }));
    // Waits for any end of the join, so that a failure is reported by the phase check below at
    // once and not as a time-out.
    ASSERT_TRUE(join_until([](const ConnectState& c) { return !connect_pending(c); }));
    EXPECT_EQ(network_join_state().phase, CONNECT_DONE);
    EXPECT_TRUE(network_connected);
    EXPECT_TRUE(slot_taken());
}

TEST_F(NetworkSession, ServerShutdownShowsItsReasonAtOnce) {
    start();
    ASSERT_TRUE(connect_and_load());
    current_screen = &screen_ingame;
    // The server's thread has to end first, since the shutdown is called from a thread of the test
    // and the server may be used by one thread at a time.
    server->stop();
    // Runs beside the client so that the client can be serviced while the server is closing. The
    // fixture calls the same shutdown again when it destroys ServerThread, so a repeated call must
    // be harmless.
    std::thread shutdown([&] { sv_server_shutdown(server->server.get()); });
    // Well within ENet's time-out: a lost disconnect would only show up as "Unknown" much later.
    bool told = service_until([] { return !network_connected; }, 2.0);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable would end the whole process.
    shutdown.join();
    ASSERT_TRUE(told);
    EXPECT_STREQ(chat_popup, "Server shutdown");
    EXPECT_EQ(current_screen, &screen_serverlist);
}

}  // namespace
