// The dedicated server against bare ENet clients on loopback: the join sequence and map stream,
// the refusals, the relays, block actions, and its distrust of malformed messages.
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <string>

#include "net_fixture.h"
#include "sv_config.h"
#include "sv_console.h"
#include "sv_lan.h"

using namespace sv;

namespace {

// Checks the announcement against the stream itself. The announced size counts the compressed
// bytes that arrive in the chunks, while the announced CRC covers the map after decompression.
TEST(Server, JoinSequenceStreamsTheMapItAnnounces) {
    auto server = start_test_server();
    // This client never says whether it holds the map: the stream starts after a short wait.
    RawClient c(server->config.port, 3);
    // The state is the last message of the join, so once it is here every chunk before it has
    // arrived too.
    ASSERT_TRUE(pump(server.get(), {&c}, [&] { return !c.with_id(PACKET_STATE_DATA).empty(); }));

    // The questions come first, then the map start, the chunks and the state.
    ASSERT_GE(c.received.size(), 5u);
    // Byte 0 of a received packet is its message id. The size check above keeps these fixed
    // indexes in range.
    EXPECT_EQ(c.received[0][0], PACKET_VERSION_GET);
    EXPECT_EQ(c.received[1][0], PACKET_EXT_INFO);
    EXPECT_EQ(c.received[2][0], PACKET_ECHO_REQUEST);
    EXPECT_EQ(c.received[3][0], PACKET_MAP_START);
    EXPECT_EQ(c.received.back()[0], PACKET_STATE_DATA);

    PacketMapStart start;
    ASSERT_TRUE(c.last(PACKET_MAP_START, &start));
    EXPECT_TRUE(start.long_form);
    EXPECT_STREQ(start.name, "testmap");
    std::vector<uint8_t> stream;
    // The id byte of each chunk is dropped. The remaining bytes, joined in order of arrival, form
    // one single zlib stream.
    for (auto& chunk : c.with_id(PACKET_MAP_CHUNK))
        stream.insert(stream.end(), chunk.begin() + 1, chunk.end());
    ASSERT_EQ(stream.size(), start.size);

    // libdeflate does not grow its output, so the buffer has to hold the whole map: 8 << 20 is 8
    // MiB. The real length comes back in got, and a larger map would fail the decompression.
    std::vector<uint8_t> vxl(8 << 20);
    size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &got),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), got), start.crc) << "CRC of the map as sent";

    PacketStateData state;
    ASSERT_TRUE(c.last(PACKET_STATE_DATA, &state));
    EXPECT_EQ(state.player_id, 0);
    EXPECT_STREQ(state.team_name[0], "Blue");
    EXPECT_EQ(state.gamemode, GAMEMODE_CTF);
    EXPECT_EQ(state.ctf.capture_limit, 10);

    // The echo comes back byte for byte; a wrong one is counted.
    auto echo = c.with_id(PACKET_ECHO_REQUEST).at(0);
    // The reply is the request with its id byte changed; the payload stays as the server sent it.
    echo[0] = PACKET_ECHO_REPLY;
    c.send(echo.data(), echo.size());
    // The condition is never true, so this runs for the full 0.1 s. Waiting for a count of 0 would
    // succeed at once, before the server had read the reply.
    pump(
        server.get(), {&c}, [] { return false; }, 0.1);
    EXPECT_EQ(server->bad_messages, 0u);
    // The same bytes a second time are expected to count as bad, since the one request has been
    // answered already.
    c.send(echo.data(), echo.size());
    ASSERT_TRUE(pump(server.get(), {&c}, [&] { return server->bad_messages == 1; }));
    sv_server_shutdown(server.get());
}

TEST(Server, CachedMapIsNotStreamed) {
    auto server = start_test_server();
    RawClient c(server->config.port, 3);
    ASSERT_TRUE(pump(server.get(), {&c}, [&] { return !c.with_id(PACKET_MAP_START).empty(); }));
    // The answer has to follow the map start and come before the server's short wait runs out, or
    // the chunks would begin to flow.
    c.send_message(PacketMapCached{1});
    ASSERT_TRUE(pump(server.get(), {&c}, [&] { return !c.with_id(PACKET_STATE_DATA).empty(); }));
    PacketMapStart start;
    ASSERT_TRUE(c.last(PACKET_MAP_START, &start));
    EXPECT_TRUE(c.with_id(PACKET_MAP_CHUNK).empty()) << "the stream waited for the answer";
    // The map start still announces a real size, so the missing chunks are due to the client's
    // answer and not to an empty map.
    EXPECT_GT(start.size, 0u);
    sv_server_shutdown(server.get());
}

TEST(Server, RefusesWithReasons) {
    ServerConfig config = test_server_config();
    // One place and one accepted protocol version let a single server produce both refusals:
    // version 3 fails on the protocol, and the second version 4 client finds no place.
    config.max_players = 1;
    config.accept_version[3] = false;
    config.accept_version[4] = true;
    auto server = start_test_server(config);

    RawClient old_version(server->config.port, 3);
    ASSERT_TRUE(pump(server.get(), {&old_version}, [&] { return old_version.disconnected; }));
    EXPECT_TRUE(old_version.connected) << "the connection is taken, then closed with the reason";
    EXPECT_EQ(old_version.disconnect_data, DISCONNECT_WRONG_PROTOCOL);

    RawClient first(server->config.port, 4);
    ASSERT_TRUE(pump(server.get(), {&first}, [&] { return !first.with_id(PACKET_STATE_DATA).empty(); }));
    RawClient second(server->config.port, 4);
    // The first client stays in the pumped list, so its link is kept alive and a wrongly sent
    // disconnect would show up in the check below.
    ASSERT_TRUE(pump(server.get(), {&first, &second}, [&] { return second.disconnected; }));
    EXPECT_EQ(second.disconnect_data, DISCONNECT_SERVER_FULL);
    EXPECT_FALSE(first.disconnected);
    sv_server_shutdown(server.get());
}

TEST(Server, KickSendsTheReasonFirst) {
    auto server = start_test_server();
    Joined a = join(server.get(), TEAM_1);
    ServerConsole console;
    // The 0 is the player id, which the first to join a fresh server gets. Everything after it is
    // the reason, spaces included.
    sv_console_run(server.get(), &console, "kick 0 Go away");
    ASSERT_TRUE(pump(server.get(), {a.client.get()}, [&] { return a.client->disconnected; }));
    EXPECT_EQ(a.client->disconnect_data, DISCONNECT_KICKED);
    PacketChatMessage reason;
    // The client is already disconnected here, so finding the message shows that the reason was
    // delivered ahead of the disconnect.
    ASSERT_TRUE(a.client->last(PACKET_CHAT_MESSAGE, &reason));
    // 255 is not a player's slot: the line comes from the server itself.
    EXPECT_EQ(reason.player_id, 255);
    EXPECT_EQ(reason.type, CHAT_SYSTEM);
    EXPECT_STREQ(reason.text, "Go away");
    EXPECT_EQ(sv_server_player_count(server.get()), 0);
    sv_server_shutdown(server.get());
}

// The shutdown runs on its own thread here: it waits for the clients' acknowledgements, which
// they send while the test services them.
TEST(Server, ShutdownTellsEveryClientTheReasonAtOnce) {
    auto server = start_test_server();
    Joined playing = join(server.get(), TEAM_1);
    // This client stops at the map start, so the shutdown meets one client in the game and one
    // still joining.
    RawClient loading(server->config.port, 3);
    ASSERT_TRUE(pump(server.get(), {playing.client.get(), &loading},
                     [&] { return !loading.with_id(PACKET_MAP_START).empty(); }));
    // Atomic because the shutdown thread writes it while the test thread polls it.
    std::atomic<bool> done{false};
    // From here until the join the server belongs to this thread. The pump below therefore gets a
    // null server and services the clients alone; running the server from both threads would be a
    // data race.
    std::thread shutdown([&] {
        sv_server_shutdown(server.get());
        done = true;
    });
    // Far below ENet's own time-out, after which a client would only see the link drop.
    bool told = pump(
        nullptr, {playing.client.get(), &loading},
        [&] { return playing.client->disconnected && loading.disconnected; }, 2.0);
    // The step is empty because the clients need no more servicing; this just waits up to 2 s for
    // the flag.
    bool finished = poll_until([] {}, [&] { return done.load(); }, 2.0);
    // Joined before any ASSERT. A failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    shutdown.join();
    ASSERT_TRUE(told) << "the disconnects went out";
    EXPECT_EQ(playing.client->disconnect_data, DISCONNECT_SHUTDOWN);
    EXPECT_EQ(loading.disconnect_data, DISCONNECT_SHUTDOWN);
    EXPECT_TRUE(finished) << "the shutdown ends once every client has acknowledged";
}

TEST(Server, ShutdownWaitsForAStalledClientOnlyAsLongAsConfigured) {
    ServerConfig config = test_server_config();
    // In seconds. The bounds below leave room for timer jitter: at least 0.25 shows that it
    // waited, and under 1.5 that it gave up.
    config.shutdown_wait = 0.3;
    auto server = start_test_server(config);
    RawClient stalled(server->config.port, 3);
    // The client must be connected before the clock starts, otherwise the server would have nobody
    // to wait for.
    ASSERT_TRUE(pump(server.get(), {&stalled}, [&] { return !stalled.with_id(PACKET_MAP_START).empty(); }));
    auto start = std::chrono::steady_clock::now();
    sv_server_shutdown(server.get());  // the client is no longer serviced: no acknowledgement comes
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.25) << "it waited for the client";
    EXPECT_LT(took, 1.5) << "but not past the configured wait";

    auto empty = start_test_server(config);
    start = std::chrono::steady_clock::now();
    sv_server_shutdown(empty.get());
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit is below the configured 0.3 s, so sitting out the full wait would fail here.
    EXPECT_LT(took, 0.2) << "no client, no wait";
}

TEST(Server, PlayersLearnAboutEachOtherAndRelays) {
    auto server = start_test_server();
    Joined a = join(server.get(), TEAM_1, WEAPON_SMG, "Ann");
    Joined b = join(server.get(), TEAM_2, WEAPON_RIFLE, "Ann");  // same name: made unique
    RawClient* ca = a.client.get();
    RawClient* cb = b.client.get();

    PacketExistingPlayer existing;
    ASSERT_TRUE(cb->last(PACKET_EXISTING_PLAYER, &existing)) << "the new player hears of the one in the game";
    EXPECT_EQ(existing.player_id, a.id);
    EXPECT_EQ(existing.weapon, WEAPON_SMG);
    EXPECT_STREQ(existing.name, "Ann");
    // Byte 1 of the message is the player id. Waiting for b's own id matters because Ann's client
    // may already hold a create message for another player, herself included.
    ASSERT_TRUE(pump(server.get(), {ca, cb}, [&] {
        for (auto& p : ca->with_id(PACKET_CREATE_PLAYER))
            if (p[1] == b.id)
                return true;
        return false;
    }));
    PacketCreatePlayer created;
    // The newest create message is b's, and it carries the name the server settled on, not the one
    // b asked for.
    ASSERT_TRUE(ca->last(PACKET_CREATE_PLAYER, &created));
    EXPECT_STREQ(created.name, "Ann2");
    EXPECT_EQ(created.team, TEAM_2);

    // Input is relayed to the others only; a forged sender id is refused.
    ca->send_message(PacketInputData{a.id, INPUT_FORWARD | INPUT_JUMP});
    // Sent by b under a's id, so it has to raise the bad message count instead of being relayed.
    cb->send_message(PacketInputData{a.id, INPUT_BACKWARD});
    // Both conditions are awaited together, so the genuine and the forged input have both been
    // handled before the check that a received none.
    ASSERT_TRUE(pump(server.get(), {ca, cb},
                     [&] { return !cb->with_id(PACKET_INPUT_DATA).empty() && server->bad_messages == 1; }));
    PacketInputData input;
    ASSERT_TRUE(cb->last(PACKET_INPUT_DATA, &input));
    EXPECT_EQ(input.player_id, a.id);
    EXPECT_EQ(input.keys, INPUT_FORWARD | INPUT_JUMP);
    EXPECT_TRUE(ca->with_id(PACKET_INPUT_DATA).empty());

    // Positions and orientations come back in the world updates. The server runs the players
    // between reports, so Ann stops walking first and her report comes back as it was, give or
    // take what she still slides before the update leaves.
    ca->send_message(PacketInputData{a.id, 0});
    // This points into the server's live player, which keeps moving. The target is copied into
    // moved right away so that later motion cannot shift the expected value.
    const float* at = server->players[a.id].pos;
    float moved[3] = {at[0] + 1.5f, at[1], at[2]};
    ca->send_message(PacketPositionData{moved[0], moved[1], moved[2]});
    // The vector has length 2 on purpose: the update must carry it scaled to unit length, so y
    // comes back as exactly 1.
    ca->send_message(PacketOrientationData{0.0f, 2.0f, 0.0f});
    ASSERT_TRUE(pump(server.get(), {ca, cb}, [&] {
        // Every update received so far is searched, since the reports may take a few updates to
        // show.
        for (auto& p : cb->with_id(PACKET_WORLD_UPDATE)) {
            WorldUpdateEntry e[256];
            // The id byte is skipped. The result is used as the number of entries written, with
            // 256 as the room in e.
            int n = packet_world_update_decode(p.data() + 1, p.size() - 1, e, 256);
            // The tolerance of 0.25 is well below the step of 1.5, so an update with the old
            // position cannot match.
            for (int i = 0; i < n; i++)
                if (e[i].player_id == a.id && std::fabs(e[i].pos[0] - moved[0]) < 0.25f &&
                    e[i].orientation[1] == 1.0f)
                    return true;
        }
        return false;
    }));
    sv_server_shutdown(server.get());
}

TEST(Server, WorldUpdateFormFollowsTheClientsExtensions) {
    auto server = start_test_server();
    Joined plain = join(server.get(), TEAM_1, WEAPON_RIFLE, "Plain");
    // The last argument makes this client announce the extension; the other one joins without it.
    Joined extended = join(server.get(), TEAM_2, WEAPON_RIFLE, "Ext", true);
    auto has_update = [](RawClient* c) { return !c->with_id(PACKET_WORLD_UPDATE).empty(); };
    // Updates from before both players were in are dropped. Otherwise the wait could end on an old
    // one, with fewer players than the lengths below assume.
    plain.client->received.clear();
    extended.client->received.clear();
    ASSERT_TRUE(pump(server.get(), {plain.client.get(), extended.client.get()},
                     [&] { return has_update(plain.client.get()) && has_update(extended.client.get()); }));
    // The id byte is not part of the entries. Two players then give 2 * 24 = 48 bytes in the plain
    // form and 2 * 25 = 50 in the extended one.
    size_t plain_length = plain.client->with_id(PACKET_WORLD_UPDATE).back().size() - 1;
    size_t ext_length = extended.client->with_id(PACKET_WORLD_UPDATE).back().size() - 1;
    EXPECT_EQ(plain_length, 2u * 24u) << "slots 0 and 1";
    EXPECT_EQ(ext_length, 2u * 25u);
    sv_server_shutdown(server.get());
}

TEST(Server, BlockActionsAreCheckedAppliedAndEchoed) {
    auto server = start_test_server();
    Joined a = join(server.get(), TEAM_1);
    Joined b = join(server.get(), TEAM_2);
    RawClient* ca = a.client.get();
    RawClient* cb = b.client.get();
    ca->received.clear();
    cb->received.clear();

    // echoed tells whether the other client sees the action, bad whether the server counts it as
    // malformed. Both can be false: building on a taken cell is ignored without blame, as two
    // players may race for it.
    struct Case {
        const char* name;
        uint8_t tool;
        PacketBlockAction action;
        bool echoed;
        bool bad;
    };
    // On the ground beside where the player stands: build on it, dig what was built.
    stand_at(server.get(), a, 10, 22, TOOL_BLOCK);
    // z grows downwards, so one less than the topmost solid block is the air cell resting on it.
    const int z = sv_map_top(&server->map, 10, 20) - 1;
    // The order matters, because the first four cases share one cell: it is filled, found taken,
    // emptied, then found empty.
    const Case cases[] = {
        {"build on the ground", TOOL_BLOCK, {a.id, BLOCK_ACTION_BUILD, 10, 20, z}, true, false},
        {"build where a block is", TOOL_BLOCK, {a.id, BLOCK_ACTION_BUILD, 10, 20, z}, false, false},
        {"destroy it", TOOL_SPADE, {a.id, BLOCK_ACTION_DESTROY, 10, 20, z}, true, false},
        {"destroy air", TOOL_SPADE, {a.id, BLOCK_ACTION_DESTROY, 10, 20, z}, false, false},
        {"bottom layer", TOOL_SPADE, {a.id, BLOCK_ACTION_DESTROY, 10, 20, 63}, false, true},
        {"outside the map", TOOL_BLOCK, {a.id, BLOCK_ACTION_BUILD, 512, 20, z}, false, true},
        {"negative", TOOL_BLOCK, {a.id, BLOCK_ACTION_BUILD, -1, 20, z}, false, true},
        {"grenade action from a client", TOOL_BLOCK, {a.id, BLOCK_ACTION_GRENADE, 10, 20, z}, false, true},
        {"another player's id", TOOL_BLOCK, {b.id, BLOCK_ACTION_BUILD, 11, 20, z}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and the received lists live on through all cases, so each case is judged by
        // the change from these values.
        uint64_t bad_before = server->bad_messages;
        size_t echoes_before = cb->with_id(PACKET_BLOCK_ACTION).size();
        // The tool goes first because an action is judged with the tool in hand: building uses the
        // block, digging the spade.
        ca->send_message(PacketSetTool{a.id, c.tool});
        ca->send_message(c.action);
        // A sentinel chat line marks when the server has handled the action.
        ca->send_message(PacketChatMessage{a.id, CHAT_ALL, "mark"});
        size_t chats = cb->with_id(PACKET_CHAT_MESSAGE).size();
        ASSERT_TRUE(
            pump(server.get(), {ca, cb}, [&] { return cb->with_id(PACKET_CHAT_MESSAGE).size() > chats; }));
        // The mark was sent after the action, so an echo would have arrived before it. Its absence
        // is therefore a result and not just a delay.
        EXPECT_EQ(cb->with_id(PACKET_BLOCK_ACTION).size() > echoes_before, c.echoed);
        EXPECT_EQ(server->bad_messages > bad_before, c.bad);
    }
    // The cell must be empty again here, as the line below starts in it.
    EXPECT_FALSE(sv_map_solid(&server->map, 10, 20, z));

    // A line fills the air between its ends with the player's colour.
    ca->send_message(PacketSetTool{a.id, TOOL_BLOCK});
    // Both ends are included: z to z - 3 makes four blocks, which the loop below checks from the
    // bottom up.
    ca->send_message(PacketBlockLine{a.id, {10, 20, z}, {10, 20, z - 3}});
    ASSERT_TRUE(pump(server.get(), {ca, cb}, [&] { return !cb->with_id(PACKET_BLOCK_LINE).empty(); }));
    for (int up = 0; up <= 3; up++)
        EXPECT_TRUE(sv_map_solid(&server->map, 10, 20, z - up)) << up;
    sv_server_shutdown(server.get());
}

TEST(Server, ChatReachesAllOrTheTeam) {
    auto server = start_test_server();
    Joined a = join(server.get(), TEAM_1, WEAPON_RIFLE, "A");
    Joined b = join(server.get(), TEAM_1, WEAPON_RIFLE, "B");
    Joined c = join(server.get(), TEAM_2, WEAPON_RIFLE, "C");
    std::vector<RawClient*> all = {a.client.get(), b.client.get(), c.client.get()};
    // Drops whatever arrived while joining, so that the lists hold nothing but the chat of this
    // test.
    for (RawClient* r : all)
        r->received.clear();
    a.client->send_message(PacketChatMessage{a.id, CHAT_TEAM, "team only"});
    a.client->send_message(PacketChatMessage{a.id, CHAT_ALL, "everyone"});
    a.client->send_message(PacketChatMessage{a.id, CHAT_SYSTEM, "forged system line"});
    // The forged line was sent last, so once it is counted the two genuine ones have been handled
    // as well.
    ASSERT_TRUE(pump(server.get(), all, [&] {
        return c.client->with_id(PACKET_CHAT_MESSAGE).size() == 1 && server->bad_messages == 1;
    }));
    // Gives the other clients time to get their lines, and any line sent to the wrong client time
    // to turn up.
    pump(
        server.get(), all, [] { return false; }, 0.1);
    // Uses EXPECT because a failed ASSERT returns without a value, which does not compile in a
    // lambda that returns one.
    auto texts = [](RawClient* r) {
        std::vector<std::string> out;
        for (auto& p : r->with_id(PACKET_CHAT_MESSAGE)) {
            PacketChatMessage m;
            EXPECT_TRUE(packet_decode(p.data() + 1, p.size() - 1, &m));
            out.push_back(m.text);
        }
        return out;
    };
    // The sender gets its own lines back from the server, in the order they were sent.
    EXPECT_EQ(texts(a.client.get()), (std::vector<std::string>{"team only", "everyone"}));
    EXPECT_EQ(texts(b.client.get()), (std::vector<std::string>{"team only", "everyone"}));
    EXPECT_EQ(texts(c.client.get()), (std::vector<std::string>{"everyone"}));
    sv_server_shutdown(server.get());
}

TEST(Server, ClientThatKeepsSendingBadMessagesIsDisconnected) {
    ServerConfig config = test_server_config();
    // Matches the junk below: six entries, less the empty one that is not sent, make five bad
    // messages.
    config.bad_message_limit = 5;
    auto server = start_test_server(config);
    Joined a = join(server.get(), TEAM_1);
    const std::vector<std::vector<uint8_t>> junk = {
        {},                                                                // empty
        {200, 1, 2, 3},                                                    // unknown id
        {PACKET_WORLD_UPDATE},                                             // a server-only message
        {PACKET_BLOCK_ACTION, 0},                                          // shorter than its layout
        {PACKET_POSITION_DATA, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},  // NaN
        {PACKET_EXT_INFO, 9, 1},                                           // list shorter than its count
    };
    for (const auto& packet : junk)
        if (!packet.empty())
            a.client->send(packet.data(), packet.size());
    // Each packet must count exactly once; 6 - 1 = 5.
    ASSERT_TRUE(
        pump(server.get(), {a.client.get()}, [&] { return server->bad_messages == junk.size() - 1; }));
    // An empty packet cannot travel through ENet; hand it to the dispatch directly.
    EXPECT_FALSE(sv_server_handle_packet(server.get(), a.id, nullptr, 0));
    // The dispatch reports a refused message by returning false, here for an unknown id.
    EXPECT_FALSE(sv_server_handle_packet(server.get(), a.id, junk[1].data(), junk[1].size()));
    ASSERT_TRUE(pump(server.get(), {a.client.get()}, [&] { return a.client->disconnected; }));
    EXPECT_EQ(a.client->disconnect_data, DISCONNECT_KICKED);
    sv_server_shutdown(server.get());
}

TEST(Server, BlockChangesDuringTheDownloadArriveAfterTheMap) {
    auto server = start_test_server();
    Joined a = join(server.get(), TEAM_1);
    RawClient late(server->config.port, 3);
    // The late client now knows of the map but has not answered, so the change below falls into
    // the middle of its join.
    ASSERT_TRUE(
        pump(server.get(), {a.client.get(), &late}, [&] { return !late.with_id(PACKET_MAP_START).empty(); }));
    stand_at(server.get(), a, 100, 102, TOOL_BLOCK);
    int z = sv_map_top(&server->map, 100, 100) - 1;
    a.client->send_message(PacketBlockAction{a.id, BLOCK_ACTION_BUILD, 100, 100, z});
    // Once the builder sees its own echo, the server has applied the block, and the late client
    // has to learn of it by some means.
    ASSERT_TRUE(pump(server.get(), {a.client.get(), &late},
                     [&] { return !a.client->with_id(PACKET_BLOCK_ACTION).empty(); }));
    // Zero says the client does not hold the map, so the stream can start without waiting any
    // longer.
    late.send_message(PacketMapCached{0});
    ASSERT_TRUE(pump(server.get(), {a.client.get(), &late},
                     [&] { return !late.with_id(PACKET_BLOCK_ACTION).empty(); }));
    // The positions in the received list give the order of arrival. Index 0 can stand for "not
    // found" because the join opens with a different message, which is why state_at must be above
    // 0.
    size_t state_at = 0, action_at = 0;
    for (size_t i = 0; i < late.received.size(); i++) {
        if (late.received[i][0] == PACKET_STATE_DATA)
            state_at = i;
        if (late.received[i][0] == PACKET_BLOCK_ACTION)
            action_at = i;
    }
    EXPECT_GT(state_at, 0u);
    EXPECT_GT(action_at, state_at);
    sv_server_shutdown(server.get());
}

TEST(Server, AnswersPingAndLanQueriesFromTheGamePort) {
    ServerConfig config = test_server_config();
    config.lan = true;
    // The quote in the name forces the JSON answer to escape it.
    config.name = "Quote \" server";
    auto server = start_test_server(config);
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    // Receiving must return at once when nothing is there, or the pump could not go on running the
    // server that has to answer.
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");

    // Sends a bare datagram without any ENet connection, then runs the server until an answer
    // comes. With no answer in time, the reply is left empty.
    auto ask = [&](uint16_t port, const char* query, std::string* reply, uint16_t* from_port) {
        to.port = port;
        ENetBuffer out;
        // ENetBuffer takes a non-const pointer, but sending merely reads from it.
        out.data = const_cast<char*>(query);
        out.dataLength = strlen(query);
        enet_socket_send(socket, &to, &out, 1);
        char data[600];
        ENetBuffer in;
        in.data = data;
        in.dataLength = sizeof data;
        ENetAddress from{};
        int n = 0;
        // The condition stores the length in n for use after the pump. A receive with nothing
        // waiting returns 0, so the pump goes on.
        pump(server.get(), {}, [&] { return (n = enet_socket_receive(socket, &from, &in, 1)) > 0; });
        *reply = n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
        *from_port = from.port;
    };
    std::string reply;
    uint16_t from = 0;
    ask(server->config.port, "HELLO", &reply, &from);
    EXPECT_EQ(reply, "HI");

    if (server->lan_socket != -1) {  // another program may hold every LAN port
        ask(server->lan_port, "HELLOLAN", &reply, &from);
        EXPECT_EQ(from, server->config.port) << "answered from the game port";
        // On the wire the quote in the name is preceded by one backslash; the others here belong
        // to the C++ literal.
        EXPECT_EQ(reply,
                  "{\"name\":\"Quote \\\" server\",\"game_mode\":\"ctf\",\"map\":\"testmap\","
                  "\"players_current\":0,\"players_max\":32,\"password\":false}");
    }
    enet_socket_destroy(socket);
    sv_server_shutdown(server.get());
}

TEST(ServerConfig, FileAndCommandLine) {
    char dir[] = "/tmp/cragfire-config-XXXXXX";
    // mkdtemp writes the final name over the X characters, so dir has to be a writable array and
    // not a pointer to a literal.
    ASSERT_TRUE(mkdtemp(dir));
    std::string file = std::string(dir) + "/server.ini";
    FILE* f = fopen(file.c_str(), "w");
    // Keys under the [team1] heading apply to that team, which is index 0 in the config. The port
    // is set here and on the command line to show which one wins.
    fputs(
        "port = 40000\nmode = tc\nmax_players = 8\nprotocols = 3,4\nfog_colour = 102030\nspawn2 = 511,0\n"
        "intel2 = 300,200\n"
        "[team1]\nname = Red\ncolour = FF0000\n",
        f);
    fclose(f);
    const char* argv[] = {"cragfire-server", "--config",     file.c_str(), "--port",
                          "40001",           "--team2-name", "Gold"};
    ServerConfig c;
    log_set_quiet(true);
    ASSERT_EQ(sv_config_load(&c, 7, argv), SERVER_CONFIG_OK);
    EXPECT_EQ(c.port, 40001) << "the command line wins";
    EXPECT_EQ(c.gamemode, GAMEMODE_TC);
    EXPECT_EQ(c.max_players, 8);
    EXPECT_TRUE(c.accept_version[3] && c.accept_version[4]);
    // Colours are read as hexadecimal pairs, so 102030 means 0x10, 0x20, 0x30 and not a decimal
    // number.
    EXPECT_EQ(c.fog_colour, protocol_colour(0x10, 0x20, 0x30));
    EXPECT_EQ(c.team[0].name, "Red");
    EXPECT_EQ(c.team[0].colour, protocol_colour(0xFF, 0, 0));
    EXPECT_EQ(c.team[1].name, "Gold");
    EXPECT_EQ(c.spawn[0][0], -1) << "the first team spawns anywhere in its area";
    // 511 is the highest coordinate accepted; 512 is refused in the list below.
    EXPECT_EQ(c.spawn[1][0], 511);
    EXPECT_EQ(c.spawn[1][1], 0);
    EXPECT_EQ(c.intel[1][0], 300);
    EXPECT_EQ(c.intel[1][1], 200);
    EXPECT_EQ(c.base[1][0], -1) << "the base stays beside the middle of the team's area";

    struct Bad {
        const char* key;
        const char* value;
    };
    // Each entry breaks one rule: a number out of range or with trailing text, an unknown mode,
    // protocol or option, an empty list, a name too long, a colour with five digits, or a position
    // without exactly two coordinates within the map.
    const Bad bad[] = {
        {"port", "70000"},       {"port", "-1"},      {"port", "12x"},    {"mode", "deathmatch"},
        {"max-players", "0"},    {"protocols", "5"},  {"protocols", ""},  {"team1-name", "ElevenChars"},
        {"fog-colour", "12345"}, {"spawn1", "512,3"}, {"spawn1", "3,-1"}, {"spawn2", "12"},
        {"spawn2", "1,2,3"},     {"intel1", "0,512"}, {"base2", "7"},     {"no-such-option", "1"}};
    for (const Bad& b : bad)
        EXPECT_FALSE(sv_config_set(&c, b.key, b.value)) << b.key << " = " << b.value;
    // The refused ports, 70000 and -1 among them, must leave the value loaded earlier in place.
    EXPECT_EQ(c.port, 40001) << "a refused value changes nothing";

    const char* help[] = {"cragfire-server", "--help"};
    EXPECT_EQ(sv_config_load(&c, 2, help), SERVER_CONFIG_HELP);
    // The option comes after a valid pair, so the parser has to get past --port 1 before it meets
    // the version request.
    const char* version[] = {"cragfire-server", "--port", "1", "--version"};
    EXPECT_EQ(sv_config_load(&c, 4, version), SERVER_CONFIG_VERSION) << "takes no value";
    // The option is the last argument, so there is no value to read and loading must fail instead
    // of reading past the end.
    const char* dangling[] = {"cragfire-server", "--port"};
    EXPECT_EQ(sv_config_load(&c, 2, dangling), SERVER_CONFIG_ERROR);
    // The file goes first because rmdir removes only an empty directory.
    remove(file.c_str());
    rmdir(dir);
}

}  // namespace
