// Running a public server, played by bare ENet clients on loopback: commands and roles, logins
// and their lock-out, bans that outlive the server, votes, the map rotation, the chat, team and
// idle limits, private matches, the intel's return, the query rate limits, the admin socket and
// the log file. Time moves by a clock the test steps, never by waiting.
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "loopback.h"
#include "net_fixture.h"
#include "sv_admin.h"
#include "sv_bans.h"
#include "sv_commands.h"
#include "sv_console.h"
#include "sv_lan.h"
#include "sv_service.h"
#include "test_dir.h"

using namespace sv;

namespace {

// Seconds added to the real clocks; the server reads it on its own thread in some tests.
struct TestClock {
    std::atomic<double> offset{0};
    // The server keeps functions that point back to this clock, so the clock has to live as long
    // as the server may ask for the time.
    void attach(Server* s) {
        s->clock = [this] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count() + offset.load();
        };
        // Both clocks move by the same offset, so a step passes time for limits measured on the
        // steady clock and for ban ends kept in calendar time alike. The fraction of a second is
        // dropped here.
        s->wall_clock = [this] {
            return static_cast<int64_t>(time(nullptr)) + static_cast<int64_t>(offset.load());
        };
    }
};

// Lists every chat line the client holds, in order of arrival, since its received messages were
// last cleared. A message that cannot be decoded is left out.
std::vector<std::string> chat_texts(const RawClient* c) {
    std::vector<std::string> out;
    for (const auto& p : c->with_id(PACKET_CHAT_MESSAGE)) {
        PacketChatMessage m{};
        if (packet_decode(p.data() + 1, p.size() - 1, &m))
            out.push_back(m.text);
    }
    return out;
}

// Looks for a part of a line in everything heard so far, so an old line satisfies it too. A test
// that waits for a repeated text has to clear the messages first or compare counts.
bool heard(const RawClient* c, const std::string& part) {
    for (const std::string& t : chat_texts(c))
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

// A file that cannot be opened reads as empty text, which lets tests poll for a line in a file
// that does not exist yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 512 x 512 world with a flat floor: its intels and bases lie where the defaults put them.
std::string write_flat_map(const std::string& path) {
    // One layer of voxels at height 62 covers the whole area. The map is turned into bytes before
    // it is freed, and those bytes are what is written.
    VoxelMap map;
    voxel_create(&map, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            voxel_put(&map, x, y, 62, 0x408040);
    std::vector<uint8_t> vxl = voxel_write(&map);
    voxel_free(&map);
    EXPECT_EQ(file_write_atomic(path.c_str(), vxl.data(), vxl.size()), 1);
    return path;
}

// A test calls start first, then add for each player, and refers to players by the index that add
// returns. The server runs on the test's own thread and moves only while until, ask, sync or step
// serve it. Members are destroyed from the last to the first, so the clock outlives the server
// that reads it.
class Admin : public ::testing::Test {
  protected:
    TestDir dir{TestDir::STAY};
    TestClock clock;
    std::unique_ptr<Server> server;
    std::vector<Joined> players;

    void start(const std::function<void(ServerConfig*)>& configure = [](ServerConfig*) {}) {
        ServerConfig config = test_server_config();
        // Set before the test's own changes, so that a test can still choose another limit.
        config.bad_message_limit = 100000;
        configure(&config);
        server = start_test_server(config);
        ASSERT_TRUE(server);
        // The clock is attached once the server exists, so its creation still ran on the real
        // time. A failed start returns before this point, as there would be nothing to attach to.
        clock.attach(server.get());
    }
    void TearDown() override {
        // The clients go before the server they are connected to. The server may be null here,
        // when start failed or was not called.
        players.clear();
        if (server)
            sv_server_shutdown(server.get());
    }
    // Returns the index into players, not the id the server gave; id() turns one into the other.
    // The local address is what bans, lock-outs and votes see, so players who must be told apart
    // there join from different ones.
    int add(uint8_t team, const char* name, const char* local = nullptr) {
        players.push_back(join(server.get(), team, WEAPON_RIFLE, name, false, local));
        return static_cast<int>(players.size()) - 1;
    }
    uint8_t id(int player) const { return players[player].id; }
    RawClient* client(int player) const { return players[player].client.get(); }
    std::vector<RawClient*> clients() const {
        std::vector<RawClient*> out;
        for (const Joined& j : players)
            out.push_back(j.client.get());
        return out;
    }
    bool until(const std::function<bool()>& done, double seconds = 5.0) {
        // The list of clients is made anew on each call, so a player who joined since the last one
        // is served as well.
        return pump(server.get(), clients(), done, seconds);
    }
    // Only sends: the server has read nothing until it is served. A text longer than the chat
    // field is cut to it.
    void say(int player, const std::string& text) {
        PacketChatMessage chat{id(player), CHAT_ALL, {}};
        protocol_copy_text(chat.text, sizeof chat.text, text.c_str(), text.size());
        client(player)->send_message(chat);
    }
    // Sends a command line and returns the lines that came back until the first one that holds
    // `expect` (everything heard in 5 s when none does).
    std::string ask(int player, const std::string& line, const std::string& expect) {
        // Lines heard before the command are skipped by their number, so an older answer cannot
        // pass for the new one. This relies on nobody clearing the messages during the wait.
        size_t before = chat_texts(client(player)).size();
        say(player, line);
        std::string answer;
        until([&] {
            std::vector<std::string> texts = chat_texts(client(player));
            // The answer is built again on each look, from all lines since the command. Chat from
            // others that arrives meanwhile is part of it.
            answer.clear();
            for (size_t i = before; i < texts.size(); i++)
                answer += texts[i] + "\n";
            return answer.find(expect) != std::string::npos;
        });
        // A missing answer is no failure in here, which is why callers search the returned text
        // themselves.
        return answer;
    }
    // Every client has heard everything sent before: a chat line of `player` reached them all.
    void sync(int player = 0) {
        // The number only grows, so no earlier mark can contain a later one and a mark from before
        // cannot end the wait. Clients that were disconnected are left out, as they will hear
        // nothing more. After it, a check that something was not heard means more than that it had
        // not arrived yet.
        static int count = 0;
        std::string mark = "sync mark " + std::to_string(++count);
        say(player, mark);
        ASSERT_TRUE(until([&] {
            for (const Joined& j : players)
                if (!j.client->disconnected && !heard(j.client.get(), mark))
                    return false;
            return true;
        }));
    }
    void step(double seconds) {
        // The time moves first and the server is served once, so that it acts on the new time. Its
        // messages may still be on their way to the clients, so tests go on with until or sync.
        clock.offset = clock.offset + seconds;
        sv_server_service(server.get(), 0);
    }
};

// --- Commands, roles and logins -----------------------------------------------------------------

TEST_F(Admin, LoginPasswordsNeverReachOthersOrTheLogAndWrongOnesLockTheAddressOut) {
    // The log is opened before the server starts and before anybody logs in, so every line that
    // could hold a password goes through it.
    std::string log = dir.file("server.log");
    ASSERT_TRUE(sv_service_log_open(log));
    start([](ServerConfig* c) {
        c->admin_password = "Adm1n-Secret";
        c->moderator_password = "M0d-Secret";
    });
    // Alice and Bob join from the same default address and Carol from another, as tries are
    // counted by address.
    int a = add(TEAM_1, "Alice"), b = add(TEAM_2, "Bob"), c = add(TEAM_2, "Carol", "127.0.0.2");

    // Three tries are allowed, so one wrong password leaves two. The right one that follows must
    // still work.
    EXPECT_NE(ask(a, "/login wrong-one", "tries left").find("Wrong password (2 tries left)"),
              std::string::npos);
    EXPECT_NE(ask(a, "/login Adm1n-Secret", "Logged in").find("Logged in as admin"), std::string::npos);
    EXPECT_NE(ask(a, "/frobnicate now", "Unknown").find("Unknown command /frobnicate"), std::string::npos);
    EXPECT_EQ(server->admin.players[id(a)].role, ROLE_ADMIN);

    // Three wrong tries lock Carol's address out, even for the right password, until the time
    // is up; Bob's address is not hers.
    ask(c, "/login guess1", "tries left");
    ask(c, "/login guess2", "tries left");
    // Five minutes are 300 seconds, which the step of 301 further down just passes.
    EXPECT_NE(ask(c, "/login guess3", "Locked out").find("Locked out for 5 min 0 s"), std::string::npos);
    EXPECT_NE(ask(c, "/login M0d-Secret", "Too many").find("Too many wrong passwords"), std::string::npos);
    EXPECT_EQ(server->admin.players[id(c)].role, ROLE_PLAYER);
    EXPECT_NE(ask(b, "/login M0d-Secret", "Logged in").find("Logged in as moderator"), std::string::npos);
    step(301);
    EXPECT_NE(ask(c, "/login M0d-Secret", "Logged in").find("Logged in as moderator"), std::string::npos);
    EXPECT_NE(ask(c, "/logout", "Logged out").find("Logged out"), std::string::npos);
    EXPECT_EQ(server->admin.players[id(c)].role, ROLE_PLAYER);

    // Bob's mark arrives after all that was sent before it, so the searches below see everything
    // that could have leaked.
    sync(b);
    for (int other : {b, c})
        for (const std::string& text : chat_texts(client(other))) {
            EXPECT_EQ(text.find("Adm1n"), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong-one"), std::string::npos) << text;
            EXPECT_EQ(text.find("frobnicate"), std::string::npos) << text;
        }
    // Closing the log puts all its lines into the file before it is read.
    sv_service_log_close();
    std::string logged = read_file(log);
    // The log still tells that somebody tried to log in and who became admin; only the words after
    // the command are left out.
    EXPECT_NE(logged.find("/login (password withheld)"), std::string::npos);
    EXPECT_NE(logged.find("logged in as admin"), std::string::npos);
    for (const char* secret : {"Adm1n-Secret", "M0d-Secret", "wrong-one", "guess1"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST_F(Admin, EachCommandWorksForItsRoleAndIsRefusedBelowIt) {
    start([](ServerConfig* c) {
        c->admin_password = "admin-pw";
        c->moderator_password = "mod-pw";
    });
    int player = add(TEAM_1, "Plain"), mod = add(TEAM_1, "Mod"), admin = add(TEAM_2, "Boss");
    // The victim has an address of its own, so that it can be recognised in the list of players
    // that admins see.
    int victim = add(TEAM_2, "Victim", "127.0.0.2");
    ask(mod, "/login mod-pw", "Logged in");
    ask(admin, "/login admin-pw", "Logged in");
    std::string v = std::to_string(id(victim));

    // One command line, tried by a player, a moderator and an admin in turn. Those at or above the
    // role get the answer and those below get the refusal, so each row checks both.
    struct Case {
        std::string line;
        AdminRole role;    // the lowest role that may
        std::string done;  // part of the answer when allowed
    };
    const Case cases[] = {
        {"/players", ROLE_MODERATOR, "#" + v + " Victim playing"},
        {"/bans", ROLE_MODERATOR, "No bans"},
        {"/say Hello everybody", ROLE_MODERATOR, "said"},
        {"/mute " + v + " 10m", ROLE_MODERATOR, "Muted Victim"},
        {"/unmute " + v, ROLE_MODERATOR, "Unmuted Victim"},
        {"/unban 10.9.9.9", ROLE_ADMIN, "No ban of 10.9.9.9"},
        {"/map nosuch", ROLE_ADMIN, "No map nosuch"},
        {"/restart", ROLE_ADMIN, "Restarted the round"},
        {"/status", ROLE_ADMIN, "players 4/32"},
    };
    for (const Case& k : cases)
        for (int who : {player, mod, admin}) {
            // The role is read from the server and not assumed, and the comparison needs the roles
            // to be ordered from player over moderator to admin.
            AdminRole role = server->admin.players[id(who)].role;
            SCOPED_TRACE(k.line + " by role " + std::to_string(role));
            std::string refusal = k.role == ROLE_MODERATOR ? "is for moderators" : "is for admins";
            std::string answer = ask(who, k.line, role >= k.role ? k.done : refusal);
            EXPECT_NE(answer.find(role >= k.role ? k.done : refusal), std::string::npos) << answer;
        }
    // The refusal of a plain player also points to /login, the way to the missing role.
    EXPECT_NE(ask(player, "/kick " + v, "for moderators").find("/login first"), std::string::npos);
    EXPECT_NE(ask(mod, "/ban " + v + " 1h", "for admins").find("is for admins"), std::string::npos);

    // Addresses only for admins; nobody acts on a role at or above their own.
    EXPECT_EQ(ask(mod, "/players", "Victim").find("127.0.0.2"), std::string::npos);
    EXPECT_NE(ask(admin, "/players", "127.0.0.2").find("127.0.0.2"), std::string::npos);
    // The moderator may kick, so this refusal comes from the target's role and not from the
    // command.
    EXPECT_NE(ask(mod, "/kick " + std::to_string(id(admin)), "cannot").find("logged-in admin"),
              std::string::npos);

    // A mute holds back the victim's chat; /admin reaches the moderator and the admin alone.
    ask(mod, "/mute " + v + " 10m", "Muted");
    EXPECT_NE(ask(victim, "my muted line", "muted").find("You are muted for"), std::string::npos);
    // The two are the moderator and the admin; the sender is not counted.
    EXPECT_NE(ask(player, "/admin someone is griefing", "Sent").find("Sent to 2 admins"), std::string::npos);
    // The line to the admins and the muted one were sent before this mark, so their absence at the
    // others is final.
    sync(player);
    EXPECT_FALSE(heard(client(player), "my muted line"));
    EXPECT_TRUE(heard(client(mod), "[to admins] Plain: someone is griefing"));
    EXPECT_TRUE(heard(client(admin), "[to admins] Plain: someone is griefing"));
    EXPECT_FALSE(heard(client(victim), "someone is griefing"));
    EXPECT_TRUE(heard(client(victim), "Hello everybody")) << "/say reaches everybody";

    // What every player has, the words the client's completion offers among them.
    const std::pair<const char*, const char*> every[] = {
        {"/help", "Commands of a player"},
        {"/ratio", "Plain: 0 kills, 0 deaths, ratio 0.00"},
        {"/streak", "0 kills since the last death"},
        {"/intel", "Intel is at home in"},
        {"/time", "No time limit"},
        {"/ping", "Your round trip: "},
        {"/medkit", "no medkits"},
        {"/squad", "no squads"},
        {"/airstrike", "no airstrikes"},
        {"/nextmap", "plays testmap only"},
        {"/votemap nosuch", "No map nosuch"},
        {"/y", "No vote is under way"},
    };
    for (const auto& [line, expect] : every) {
        SCOPED_TRACE(line);
        EXPECT_NE(ask(player, line, expect).find(expect), std::string::npos);
    }
    // The help lists only what the asker's role may use, so the same command shows a different
    // text to the admin.
    EXPECT_EQ(ask(player, "/help", "Commands").find("/ban"), std::string::npos);
    EXPECT_NE(ask(admin, "/help", "/ban").find("/ban"), std::string::npos);

    // A moderator's kick, with its reason as the kick reason.
    ask(mod, "/kick " + v + " spamming", "Kicked");
    // The reason is looked for in the chat because the disconnect itself carries only a number;
    // the text has to be sent ahead of it.
    ASSERT_TRUE(until([&] { return client(victim)->disconnected; }));
    EXPECT_EQ(client(victim)->disconnect_data, static_cast<uint32_t>(DISCONNECT_KICKED));
    EXPECT_TRUE(heard(client(victim), "spamming"));
    EXPECT_TRUE(heard(client(player), "Victim was kicked: spamming"));
}

// --- Bans -----------------------------------------------------------------------------------------

TEST(AdminBans, DurationsAddressesAndTheFileFormat) {
    // The expected value is in seconds, and -1 means refused. A number without a unit counts as
    // minutes, so "15" is 900, and "perm" is 0, the mark of a ban without an end. "99999d" is well
    // formed but too long.
    const std::pair<const char*, int64_t> durations[] = {
        {"30s", 30}, {"30m", 1800}, {"2h", 7200}, {"7d", 604800}, {"perm", 0},    {"15", 900}, {"", -1},
        {"0m", -1},  {"-5m", -1},   {"5x", -1},   {"m", -1},      {"99999d", -1}, {"1e3", -1},
    };
    for (const auto& [text, expect] : durations) {
        // Starts as -1, a value no accepted duration has, so a parser that says yes without
        // setting it is caught.
        int64_t seconds = -1;
        bool ok = sv_bans_parse_duration(text, &seconds);
        EXPECT_EQ(ok, expect >= 0) << text;
        if (ok) {
            EXPECT_EQ(seconds, expect) << text;
        }
    }
    struct AddressCase {
        const char* text;
        bool ok;
        const char* normal;
    };
    const AddressCase addresses[] = {
        {"1.2.3.4", true, "1.2.3.4"},
        {"1.2.3.77/24", true, "1.2.3.0/24"},
        {"10.0.0.0/8", true, "10.0.0.0/8"},
        {"1.2.3.4/32", true, "1.2.3.4"},
        {"1.2.3.4/7", false, ""},
        {"1.2.3.4/33", false, ""},
        {"1.2.3", false, ""},
        {"::1", false, ""},
        {"1.2.3.4/", false, ""},
        {"1.2.3.4/2x", false, ""},
        {"256.1.1.1", false, ""},
        {"", false, ""},
    };
    for (const AddressCase& k : addresses) {
        uint32_t address = 0;
        int prefix = 0;
        EXPECT_EQ(sv_bans_parse_address(k.text, &address, &prefix), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(sv_bans_format_address(address, prefix), k.normal);
        }
    }

    BanList list;
    int skipped = 0;
    // The comment and the blank line are not entries. The last reason is written as two literals
    // because \x01 followed directly by "control" would take the c as another hex digit.
    sv_bans_list_parse(&list,
                       "# a comment\n"
                       "1.2.3.4 perm cheating\r\n"
                       "5.6.7.0/24 2000000000 a block\n"
                       "\n"
                       "garbage line\n"
                       "9.9.9.9 soon bad expiry\n"
                       "8.8.8.8/4 perm too wide\n"
                       "1.2.3.4 1900000000 replaces the first\n"
                       "7.7.7.7 perm with\x01"
                       "control\n",
                       &skipped);
    EXPECT_EQ(skipped, 3);
    ASSERT_EQ(list.bans.size(), 3u);
    EXPECT_EQ(list.bans[0].until, 1900000000) << "a ban of the same address replaces the earlier one";
    EXPECT_EQ(list.bans[2].reason, "with control") << "control bytes never reach the file";
    EXPECT_TRUE(sv_bans_list_find(list, 0x050607FE, 1999999999));
    EXPECT_FALSE(sv_bans_list_find(list, 0x050607FE, 2000000000)) << "ended at its time";
    EXPECT_FALSE(sv_bans_list_find(list, 0x05060800, 0));
    BanList again;
    // The list is written, read and written again, and both texts must agree. The count still held
    // 3 from before, so the parser also has to set it back to 0.
    sv_bans_list_parse(&again, sv_bans_list_format(list), &skipped);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(sv_bans_list_format(again), sv_bans_list_format(list));
    // Only the ban that ends at 1900000000 is over by then. The one until 2000000000 stays, and so
    // does the permanent one, whose end of 0 must not be read as long past.
    EXPECT_EQ(sv_bans_list_expire(&again, 1950000000), 1);
    EXPECT_EQ(again.bans.size(), 2u);
}

TEST_F(Admin, BanSurvivesARestartRefusesTheReconnectAndEndsAtItsExpiry) {
    std::string bans = dir.file("state/bans.txt");
    std::filesystem::create_directories(dir.file("state"));
    // Used for both starts, so the second server is told the same file and finds what the first
    // one saved.
    auto configure = [&](ServerConfig* c) {
        c->admin_password = "admin-pw";
        c->bans_file = bans;
    };
    start(configure);
    int admin = add(TEAM_1, "Boss"), griefer = add(TEAM_2, "Griefer", "127.0.0.2");
    ask(admin, "/login admin-pw", "Logged in");
    // The ban names a player by id, yet what is kept is the address that player came from.
    ask(admin, "/ban " + std::to_string(id(griefer)) + " 1h griefing", "Banned");
    ASSERT_TRUE(until([&] { return client(griefer)->disconnected; }));
    EXPECT_EQ(client(griefer)->disconnect_data, static_cast<uint32_t>(DISCONNECT_BANNED));
    EXPECT_TRUE(heard(client(griefer), "griefing"));
    // Nobody from this block is connected: a ban can be given ahead of time and then concerns only
    // those who try to join.
    EXPECT_NE(
        ask(admin, "/ban 127.0.1.0/24 perm a whole block", "Banned").find("Banned 127.0.1.0/24 (permanent)"),
        std::string::npos);
    std::string listed = ask(admin, "/bans", "whole block");
    EXPECT_NE(listed.find("127.0.0.2 1h"), std::string::npos) << listed;
    // For the ban of an hour only the address is looked for, since its end depends on the time of
    // the run. The space after it keeps longer addresses from matching.
    std::string file = read_file(bans);
    EXPECT_NE(file.find("127.0.0.2 "), std::string::npos) << file;
    EXPECT_NE(file.find("127.0.1.0/24 perm a whole block"), std::string::npos) << file;

    // The same order as at the end of a test: first the clients, then the server, and only then a
    // new one. The bans can now come from nowhere but the file.
    players.clear();
    sv_server_shutdown(server.get());
    server.reset();
    start(configure);
    // Tries to join from one address and waits until the server either disconnects it or starts to
    // send the map. 0xFFFF stands for being let in and the disconnect reason for being refused.
    auto outcome = [&](const char* from) {
        RawClient c(server->config.port, 3, from);
        EXPECT_TRUE(
            pump(server.get(), {&c}, [&] { return c.disconnected || !c.with_id(PACKET_MAP_START).empty(); }));
        return c.disconnected ? c.disconnect_data : 0xFFFFu;
    };
    EXPECT_EQ(outcome("127.0.0.2"), static_cast<uint32_t>(DISCONNECT_BANNED)) << "read back at start";
    EXPECT_EQ(outcome("127.0.1.9"), static_cast<uint32_t>(DISCONNECT_BANNED)) << "inside the block";
    EXPECT_EQ(outcome("127.0.0.3"), 0xFFFFu) << "anybody else comes in";
    // One second past the hour on both clocks. The block is permanent and stays in force.
    step(3601);
    EXPECT_EQ(outcome("127.0.0.2"), 0xFFFFu) << "the hour is over";
    // Polled, because the server rewrites the file in its own time and not at the moment the hour
    // ends.
    EXPECT_TRUE(until([&] { return read_file(bans).find("127.0.0.2 ") == std::string::npos; }))
        << "the ended ban leaves the file";

    // The console takes the same commands.
    ServerConsole console;
    // The console takes a command with or without its slash. Once the block is gone no ban is
    // left, as the other one ended above.
    EXPECT_NE(sv_console_run(server.get(), &console, "unban 127.0.1.0/24").find("Unbanned"),
              std::string::npos);
    EXPECT_EQ(read_file(bans).find("127.0.1.0"), std::string::npos);
    EXPECT_NE(sv_console_run(server.get(), &console, "/bans").find("No bans"), std::string::npos);
}

// --- Votes ----------------------------------------------------------------------------------------

TEST_F(Admin, VoteKickPassesAndFailsByTheMajorityOfTheOthers) {
    start();
    // Six players join and the troll has no vote, so five may vote and three yes are the majority:
    // 5 / 2 + 1.
    int a = add(TEAM_1, "Ann"), b = add(TEAM_1, "Ben"), c = add(TEAM_2, "Cid");
    int t = add(TEAM_2, "Troll", "127.0.0.2"), u = add(TEAM_2, "Idler", "127.0.0.3");
    int r = add(TEAM_1, "Roommate", "127.0.0.2");  // shares the troll's address
    std::string troll = std::to_string(id(t)), idler = std::to_string(id(u));

    // Five may vote on the troll: three yes are needed. Three no end it at once.
    ask(a, "/votekick " + troll + " spawn killing", "starts a vote");
    EXPECT_TRUE(heard(client(b), "Ann starts a vote to kick Troll (spawn killing)"));
    EXPECT_NE(ask(t, "/y", "no vote").find("You have no vote in this one"), std::string::npos);
    ask(b, "/n", "Vote: 1 yes, 1 no, 3 yes needed");
    ask(c, "/n", "Vote: 1 yes, 2 no, 3 yes needed");
    // With three of the five against, at most two yes are possible, so the vote ends here and does
    // not wait for its time to run out.
    ask(r, "/n", "Vote failed");
    EXPECT_TRUE(heard(client(a), "Vote failed (1 yes, 3 no)"));
    EXPECT_FALSE(client(t)->disconnected);
    // The wait is for the player who started the failed vote; Ben can start one straight away.
    EXPECT_NE(ask(a, "/votekick " + troll + " again", "another vote").find("You may start another vote in"),
              std::string::npos);

    // Ben's vote: Ben, Cid and the idler make three.
    ask(b, "/votekick " + troll + " spawn killing", "starts a vote");
    ask(c, "/y", "Vote: 2 yes, 0 no, 3 yes needed");
    ask(u, "/y", "Vote passed");
    ASSERT_TRUE(until([&] { return client(t)->disconnected; }));
    // A passed vote does more than kick: the reason given is the ban, and the list gets an entry
    // for the troll's address.
    EXPECT_EQ(client(t)->disconnect_data, static_cast<uint32_t>(DISCONNECT_BANNED));
    EXPECT_TRUE(heard(client(a), "Vote passed (3 yes, 0 no): Troll is banned for 30 minutes"));
    ASSERT_EQ(server->admin.bans.bans.size(), 1u);
    EXPECT_EQ(server->admin.bans.bans[0].address, 0x7F000002u);
    // Thirty minutes are 1800 seconds. The five seconds of tolerance cover the real time that
    // passes between the vote and this line.
    EXPECT_NEAR(static_cast<double>(server->admin.bans.bans[0].until - sv_admin_wall_time(server.get())),
                1800, 5);
    // The mark reaches everybody who is still there, so a disconnect of the roommate would have
    // been seen by now.
    sync(a);
    EXPECT_FALSE(client(r)->disconnected) << "the vote was on the troll, not on its address";

    // A vote nobody answers fails when its 30 seconds are up.
    ask(c, "/votekick " + idler + " away", "starts a vote");
    // After 29 seconds the vote is still open, and two more pass its end at 30.
    step(29);
    EXPECT_EQ(server->admin.vote.kind, VOTE_KICK);
    step(2);
    ASSERT_TRUE(until([&] { return heard(client(a), "Vote failed (1 yes, 0 no)"); }));
    EXPECT_FALSE(client(u)->disconnected);
}

// --- Map rotation ---------------------------------------------------------------------------------

TEST_F(Admin, RotationHandsBothClientsTheNextMapAtTheRoundsEndAndTheyPlayOn) {
    std::string flat = write_flat_map(dir.file("flat.vxl"));
    // A file is named after itself without its ending and a seed as "generated-5". One capture
    // wins the round, so a single run ends the map.
    start([&](ServerConfig* c) {
        c->maps = flat + ", seed:5";
        c->capture_limit = 1;
    });
    EXPECT_EQ(server->map.name, "flat");
    int a = add(TEAM_1, "Runner"), b = add(TEAM_2, "Guard");
    EXPECT_NE(ask(a, "/nextmap", "Next").find("Next map: generated-5"), std::string::npos);

    // The runner takes the enemy's intel home: the round is won.
    const float* intel = server->game.ctf.intel_pos[TEAM_2];
    // Standing on the intel is enough to take it; the flags turn from zero as soon as somebody
    // carries one.
    stand_at(server.get(), players[a], static_cast<int>(intel[0]), static_cast<int>(intel[1]));
    ASSERT_TRUE(until([&] { return server->game.ctf.intel_flags != 0; }));
    const float* base = server->game.ctf.base[TEAM_1];
    // Cleared before the capture, so that every map start, chunk and spawn found afterwards
    // belongs to the next map.
    for (RawClient* c : clients())
        c->received.clear();
    stand_at(server.get(), players[a], static_cast<int>(base[0]), static_cast<int>(base[1]));

    // Both download the next map as they did the first, and are back in the game in their teams
    // with no score.
    auto reloaded = [&](const char* name) {
        SCOPED_TRACE(name);
        // Both clients answer the map start before the test waits for either to be back, as they
        // would side by side.
        for (int player : {a, b}) {
            RawClient* c = client(player);
            ASSERT_TRUE(until([&] { return !c->with_id(PACKET_MAP_START).empty(); }));
            PacketMapStart start{};
            ASSERT_TRUE(c->last(PACKET_MAP_START, &start));
            EXPECT_STREQ(start.name, name);
            // Zero says that the client does not have the map, so the server must send it. The
            // check for chunks further down counts on this answer.
            c->send_message(PacketMapCached{0});
        }
        for (int player : {a, b}) {
            RawClient* c = client(player);
            ASSERT_TRUE(until([&] {
                // The byte after the message's id is the player. Clients also see others being
                // created, so each waits for its own.
                for (auto& p : c->with_id(PACKET_CREATE_PLAYER))
                    if (p[1] == id(player))
                        return true;
                return false;
            }));
            EXPECT_FALSE(c->with_id(PACKET_STATE_DATA).empty());
            EXPECT_GT(c->with_id(PACKET_MAP_CHUNK).size(), 0u);
        }
    };
    reloaded("generated-5");
    EXPECT_EQ(server->map.name, "generated-5");
    // The players keep their ids and teams on the new map; only scores and kills begin again.
    EXPECT_EQ(server->players[id(a)].team, TEAM_1);
    EXPECT_EQ(server->players[id(b)].team, TEAM_2);
    EXPECT_EQ(server->players[id(a)].kills, 0u) << "scores start again";
    EXPECT_EQ(server->game.ctf.score[0], 0);
    EXPECT_TRUE(heard(client(a), "Now playing generated-5"));

    // They play on: moves are taken and chat goes through.
    stand_at(server.get(), players[b], 400, 200);
    // 401.5 can be held exactly in a float, so the position on the server can be compared for
    // equality. The height is the one the player already stands at.
    float to[3] = {401.5f, 200.5f, server->players[id(b)].pos[2]};
    client(b)->send_message(PacketPositionData{to[0], to[1], to[2]});
    ASSERT_TRUE(until([&] { return server->players[id(b)].pos[0] == to[0]; }));
    sync(b);
    // The rotation has two maps and the second is playing, so the first is next.
    EXPECT_NE(ask(a, "/nextmap", "Next").find("Next map: flat"), std::string::npos)
        << "the rotation starts over";

    // A time limit ends a map too.
    server->config.time_limit = 1;
    // The limit is set on the running server and counts in minutes, so one minute has to be over
    // before the map ends.
    EXPECT_NE(ask(a, "/time", "left on").find("left on generated-5"), std::string::npos);
    for (RawClient* c : clients())
        c->received.clear();
    // 61 seconds pass the limit of one minute. The messages were cleared just before, so the map
    // start that is awaited is the new one.
    step(61);
    reloaded("flat");

    // So does a map vote: both of the two players are its majority.
    server->config.time_limit = 0;
    for (RawClient* c : clients())
        c->received.clear();
    // Half of two plus one is two. Starting the vote gives the first yes, so the other player's
    // single answer decides it.
    ask(a, "/votemap generated-5", "starts a vote");
    ask(b, "/y", "Vote passed");
    reloaded("generated-5");
}

// --- Abuse limits ---------------------------------------------------------------------------------

TEST_F(Admin, ChatFloodWarnsThenMutesTheFlooderWhileOthersChatOn) {
    start([](ServerConfig* c) {
        c->chat_lines = 5;
        c->chat_seconds = 5;
        c->chat_mute = 60;
    });
    int flooder = add(TEAM_1, "Flood"), b = add(TEAM_2, "Calm"), c = add(TEAM_2, "Quiet");
    // The clock stands still while the lines go out, so that none of the allowance comes back.
    double frozen = server->clock();
    // Replaces the clock that start attached. The frozen value is moved by hand below, while the
    // offset of the fixture's clock still counts.
    server->clock = [&frozen, this] { return frozen + clock.offset.load(); };
    // Twelve lines against an allowance of five: the first five go through, and those after them
    // bring first the warning and then the mute.
    for (int i = 0; i < 12; i++)
        say(flooder, "flood line " + std::to_string(i));
    ASSERT_TRUE(until([&] { return heard(client(flooder), "You are muted for 60 s"); }));
    EXPECT_TRUE(heard(client(flooder), "Slow down: at most 5 lines in 5 s"));
    say(b, "calm line");
    // The calm line was sent after the flood, so once the third player has it, all flood lines
    // that were let through are there to be counted. A muted player still hears others.
    ASSERT_TRUE(until([&] { return heard(client(c), "calm line") && heard(client(flooder), "calm line"); }));
    int relayed = 0;
    // Only lines that begin with the flooder's text count, and they are counted at a third player,
    // who sees just what was relayed.
    for (const std::string& t : chat_texts(client(c)))
        relayed += t.rfind("flood line", 0) == 0;
    EXPECT_EQ(relayed, 5);
    frozen += 30;  // the allowance is back, the mute is not over
    // The mute lasts 60 seconds and 30 have passed, so 30 are left. The five lines of allowance
    // are back by now, which shows that the mute alone holds the line back.
    ask(flooder, "still muted?", "muted for 30 s more");
    // 30 + 31 = 61 seconds, one past the end of the mute.
    frozen += 31;
    say(flooder, "free again");
    ASSERT_TRUE(until([&] { return heard(client(c), "free again"); }));
}

TEST_F(Admin, TeamChangesAreSpacedAndSilentPlayersAreKicked) {
    start([](ServerConfig* c) {
        c->team_change_interval = 10;
        c->idle_kick = 60;
    });
    int a = add(TEAM_1, "Hopper"), b = add(TEAM_2, "Busy");
    // The first change is free, and it starts the wait of ten seconds that the next one runs into.
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_2});
    ASSERT_TRUE(until([&] { return server->players[id(a)].team == TEAM_2; }));
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_1});
    ASSERT_TRUE(until([&] { return heard(client(a), "You may change team again in 10 s"); }));
    EXPECT_EQ(server->players[id(a)].team, TEAM_2);
    // One second more than the interval, so the request refused a moment ago is now taken.
    step(11);
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_1});
    ASSERT_TRUE(until([&] { return server->players[id(a)].team == TEAM_1; }));

    // From here the hopper says nothing. After 40 seconds nobody has reached the limit of 60.
    step(40);
    client(b)->send_message(PacketOrientationData{0, 1, 0});
    // Waits until the server has read what the busy player sent, before the time moves on;
    // otherwise the next step could count that player as silent too.
    sync(b);
    // The hopper has now been silent for 40 + 21 = 61 seconds and the other for 21.
    step(21);
    ASSERT_TRUE(until([&] { return client(a)->disconnected; }));
    EXPECT_EQ(client(a)->disconnect_data, static_cast<uint32_t>(DISCONNECT_KICKED));
    EXPECT_TRUE(heard(client(a), "Idle"));
    EXPECT_TRUE(until([&] { return heard(client(b), "Hopper was kicked for being idle"); }));
    EXPECT_FALSE(client(b)->disconnected);
}

TEST_F(Admin, PrivateMatchKeepsPlayersWatchingUntilTheyGiveThePassword) {
    start([](ServerConfig* c) {
        c->password = "letmein";
        c->motd = "Welcome to the test server";
    });
    // Asks for the first team, yet without the password the server seats the player among the
    // spectators.
    int a = add(TEAM_1, "Guest");
    EXPECT_EQ(server->players[id(a)].team, TEAM_SPECTATOR);
    PacketCreatePlayer created{};
    // The client is told the team it really got, so its screen agrees with the server.
    ASSERT_TRUE(client(a)->last(PACKET_CREATE_PLAYER, &created));
    EXPECT_EQ(created.team, TEAM_SPECTATOR);
    ASSERT_TRUE(until([&] { return heard(client(a), "This is a private match: type /pass PASSWORD"); }));
    EXPECT_TRUE(heard(client(a), "Welcome to the test server"));

    // Changing team is the other way into the game, and it is closed as well until the password is
    // given.
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_1});
    ASSERT_TRUE(until([&] { return heard(client(a), "before you pick a team"); }));
    EXPECT_EQ(server->players[id(a)].team, TEAM_SPECTATOR);
    EXPECT_NE(ask(a, "/pass wrong", "Wrong").find("Wrong password"), std::string::npos);
    EXPECT_NE(ask(a, "/pass letmein", "accepted").find("Password accepted"), std::string::npos);
    // The password only opens the way: the player stays a spectator until asking for a team again.
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_1});
    ASSERT_TRUE(until([&] { return server->players[id(a)].team == TEAM_1; }));
}

TEST_F(Admin, DroppedIntelReturnsHomeAfterItsTime) {
    start([](ServerConfig* c) { c->intel_return = 30; });
    int a = add(TEAM_1, "Carrier"), b = add(TEAM_SPECTATOR, "Watcher");  // nobody returns it by touch
    CtfState& ctf = server->game.ctf;
    // The position is copied, because the state behind the reference changes when the intel is
    // dropped elsewhere.
    float home[3];
    memcpy(home, ctf.intel_pos[TEAM_2], sizeof home);
    stand_at(server.get(), players[a], static_cast<int>(home[0]), static_cast<int>(home[1]));
    // The flags have one bit for each team's intel, so this asks for the second team's and no
    // other.
    ASSERT_TRUE(until([&] { return ctf.intel_flags == (1 << TEAM_2); }));
    // Twenty blocks away from its place, so that the intel has somewhere to return from.
    stand_at(server.get(), players[a], static_cast<int>(home[0]) + 20, static_cast<int>(home[1]));
    client(a)->send_message(PacketChangeTeam{id(a), TEAM_SPECTATOR});  // and so drops it
    ASSERT_TRUE(until([&] { return !client(b)->with_id(PACKET_INTEL_DROP).empty(); }));
    // Cleared after the drop was seen, so a moved object found later can only be the return.
    client(b)->received.clear();
    // One second before the time is up. The mark from sync makes sure that a return sent too early
    // would have arrived.
    step(29);
    sync(b);
    EXPECT_TRUE(client(b)->with_id(PACKET_MOVE_OBJECT).empty());
    // 31 seconds after the drop, one past the limit.
    step(2);
    ASSERT_TRUE(until([&] { return heard(client(b), "The Green Intel has returned home"); }));
    PacketMoveObject back{};
    ASSERT_TRUE(client(b)->last(PACKET_MOVE_OBJECT, &back));
    EXPECT_EQ(back.object_id, CTF_INTEL_2);
    EXPECT_FLOAT_EQ(back.pos[0], home[0]);
    EXPECT_FLOAT_EQ(back.pos[1], home[1]);
}

// --- Queries --------------------------------------------------------------------------------------

TEST_F(Admin, QueryAnswersNeverExceedTheRateAndLanAnswersGoToLocalSourcesOnly) {
    start([](ServerConfig* c) {
        c->query_rate = 5;
        c->query_total_rate = 12;
    });
    // The limits' clock stands still but for the steps the test takes.
    double frozen = server->clock();
    // Without time passing no allowance comes back, so the counts are exact however long the
    // sending takes.
    server->clock = [&frozen] { return frozen; };
    struct Source {
        int fd, port;
    };
    auto open_from = [](const char* ip) {
        // The socket does not block, so reading stops when no answer is left. Binding it to its
        // own loopback address makes it a separate source for the server, and the system picks the
        // port.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->config.port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<int> sources = {open_from("127.0.0.1"), open_from("127.0.0.2"), open_from("127.0.0.3")};
    // Sends `count` pings from each source and counts the answers each gets.
    auto flood = [&](int count) {
        // The counts stand in the order of the sources.
        std::vector<int> answers(sources.size(), 0);
        for (int i = 0; i < count; i++)
            for (int fd : sources) {
                sendto(fd, "HELLO", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                // The server is served now and then between the pings, so that they do not pile up
                // in its socket.
                if (i % 10 == 0)
                    sv_server_service(server.get(), 0);
            }
        // Many short passes give late answers time to arrive. Only answers of two bytes are
        // counted, the length of "HI", and an empty socket ends the inner loop with -1.
        for (int pass = 0; pass < 50; pass++) {
            sv_server_service(server.get(), 1);
            for (size_t k = 0; k < sources.size(); k++) {
                char buffer[16];
                while (recv(sources[k], buffer, sizeof buffer, 0) == 2)
                    answers[k]++;
            }
        }
        return answers;
    };
    // One source alone gets its five; three together share the twelve of the whole server.
    std::vector<int> first = flood(40);
    // Three sources at five each could have 15, so the limit of twelve for the whole server is
    // what holds. Of the 120 pings sent the rest get no answer.
    EXPECT_EQ(first[0] + first[1] + first[2], 12);
    for (int n : first)
        EXPECT_LE(n, 5);
    // A full second gives back both allowances, so the same numbers must come out again.
    frozen += 1.0;  // one second: five more for each, twelve in all
    std::vector<int> second = flood(40);
    EXPECT_EQ(second[0] + second[1] + second[2], 12);
    for (int n : second)
        EXPECT_LE(n, 5);
    for (int fd : sources)
        close(fd);

    // The LAN answer, decided for claimed sources (nothing is sent anywhere).
    server->config.lan = true;
    server->config.query_rate = 1000;
    server->config.query_total_rate = 1000;
    // The bucket was made with the old rate and is nearly used up, so it is set up anew, and the
    // sources seen so far are forgotten. With 1000 for each, no rate can get in the way of the
    // cases below.
    sv_game_rate_bucket_init(&server->admin.query_total, 1000, 1000, sv_server_clock(server.get()));
    server->admin.query_sources.clear();
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},    {"10.20.30.40", true},  {"172.16.0.1", true}, {"172.31.255.254", true},
        {"192.168.1.20", true}, {"169.254.3.4", true},  {"8.8.8.8", false},   {"172.32.0.1", false},
        {"100.64.0.1", false},  {"192.169.0.1", false}, {"11.0.0.1", false},  {"224.0.0.1", false},
    };
    for (const auto& [ip, answered] : cases) {
        in_addr a{};
        inet_pton(AF_INET, ip, &a);
        std::string reply;
        // True means that the packet was a query and has been dealt with, not that there is
        // something to send. For a source outside the local ranges the reply stays empty. The
        // address is passed in host byte order.
        EXPECT_TRUE(sv_lan_reply(server.get(), ntohl(a.s_addr), reinterpret_cast<const uint8_t*>("HELLOLAN"),
                                 8, &reply));
        EXPECT_EQ(!reply.empty(), answered) << ip;
        if (answered) {
            EXPECT_EQ(reply.front(), '{') << ip;
        }
        EXPECT_TRUE(sv_lan_reply(server.get(), ntohl(a.s_addr), reinterpret_cast<const uint8_t*>("HELLO"), 5,
                                 &reply));
        EXPECT_EQ(reply, "HI") << "the ping is for everybody: " << ip;
    }
}

// --- Running as a service ---------------------------------------------------------------------------

TEST_F(Admin, AdminSocketTakesConsoleCommandsAndRefusesUsersWithoutPermission) {
    // Others may enter the directory, so that the refusal of another user at the end comes from
    // the socket's own permissions.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::string path = dir.file("admin.sock");
    ServerConfig config = test_server_config();
    config.admin_socket = path;
    // The calls to the socket wait for an answer, so the server has to run on a thread of its own.
    ServerThread thread(start_test_server(config));
    ASSERT_TRUE(thread.server);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u) << "owner and group only";

    // A second server does not take the socket over.
    EXPECT_FALSE(sv_server_create(config));

    // A connection that says nothing, and one that sends a line past every limit, hold up
    // nobody else.
    int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator is copied with the path, which has to fit the fixed field of the address.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string answer, error;
    // The long line is refused as an unknown command and gets an answer, while the silent
    // connection made above is still open.
    ASSERT_TRUE(sv_service_admin_socket_send(path, std::string(5000, 'x'), &answer, &error)) << error;
    EXPECT_NE(answer.find("Unknown command"), std::string::npos);
    ASSERT_TRUE(sv_service_admin_socket_send(path, "ban 127.0.3.0/24 2h from the socket", &answer, &error))
        << error;
    EXPECT_NE(answer.find("Banned 127.0.3.0/24 (2h 0m)"), std::string::npos) << answer;
    // The list belongs to the server's thread, so it is read through run and not directly.
    EXPECT_EQ(thread.run([](Server* s) { return s->admin.bans.bans.size(); }), 1u);
    // Closed before the crowd comes, so that it does not take up one of the places.
    close(stalled);

    // A crowd of silent connections: the ones beyond the limit are told so at once, and when
    // the crowd goes the socket answers again.
    std::vector<int> crowd;
    for (int i = 0; i < 12; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        crowd.push_back(fd);
    }
    // Asked again and again, since the server may not have accepted the whole crowd when the first
    // request comes. The step function is empty because the server runs by itself.
    EXPECT_TRUE(poll_until([] {},
                           [&] {
                               sv_service_admin_socket_send(path, "status", &answer, &error);
                               return answer.rfind("Busy", 0) == 0;
                           },
                           5.0))
        << answer;
    for (int fd : crowd)
        close(fd);
    // The server has to notice the closed connections before a place is free, so this is repeated
    // too.
    EXPECT_TRUE(poll_until([] {},
                           [&] {
                               return sv_service_admin_socket_send(path, "status", &answer, &error) &&
                                      answer.rfind("players 0/", 0) == 0;
                           },
                           5.0))
        << answer;

    // The client mode of the program, as the socket's owner and as somebody else.
    auto run = [&](const std::string& prefix, std::string* output) {
        // The shell command gives only an exit status, so what the program prints, errors
        // included, goes into a file.
        std::string out = dir.file("client.out");
        std::string command = prefix + "'" + DedicatedServer::binary() + "' --admin-socket '" + path +
                              "' players > '" + out + "' 2>&1";
        int status = std::system(command.c_str());
        *output = read_file(out);
        // A program ended by a signal has no exit code and gives -1, which matches neither of the
        // codes expected below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    EXPECT_EQ(run("", &output), 0) << output;
    EXPECT_NE(output.find("no players"), std::string::npos) << output;
    // Only root can become another user. The checks before this point have already run when the
    // rest is skipped.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to try another user";
    // The other user also gives up all its groups; otherwise membership in the socket's group
    // could let it in.
    EXPECT_EQ(run("setpriv --reuid=65534 --regid=65534 --clear-groups ", &output), 1) << output;
    EXPECT_NE(output.find("Cannot reach the server's admin socket"), std::string::npos) << output;
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
}

TEST(AdminService, LogFileHasDatedLinesAndIsReopenedOnHangup) {
    if (!DedicatedServer::available())
        GTEST_SKIP() << "the server program is not built";
    TestDir dir(TestDir::STAY);
    std::string log = dir.file("server.log");
    ChildProcess server;
    // The program gets a free port and keeps its log and its bans in the test's directory, so it
    // does not disturb another server on the machine.
    ASSERT_TRUE(server.start({DedicatedServer::binary(), "--bind", "127.0.0.1", "--port",
                              std::to_string(loopback_free_udp_port()), "--lan", "no", "--log", log,
                              "--bans-file", dir.file("bans.txt")}));
    // The program is a process of its own and cannot be stepped, so the test looks again and again
    // for up to ten real seconds.
    auto within = [](const std::function<bool()>& done) { return poll_until([] {}, done, 10.0); };
    ASSERT_TRUE(within([&] { return read_file(log).find("Listening on UDP port") != std::string::npos; }));
    // Date, time and level, as in "2000-01-02 03:04:05 INFO ", with the space before the message.
    std::regex dated(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO )");
    std::string first = read_file(log);
    EXPECT_TRUE(std::regex_search(first, dated)) << first;

    // The program still holds the renamed file open and would go on writing to it, so the new file
    // appears only after the signal.
    std::filesystem::rename(log, log + ".1");  // as logrotate does
    kill(server.pid, SIGHUP);
    // Until then the log's path does not exist and reads as empty, which the wait takes as not
    // yet.
    ASSERT_TRUE(within([&] { return read_file(log).find("Reopened the log file") != std::string::npos; }));
    EXPECT_TRUE(std::regex_search(read_file(log), dated));
    // The lines written before the rename stay in the old file; nothing is copied or cut.
    EXPECT_NE(read_file(log + ".1").find("Listening on UDP port"), std::string::npos);
    server.stop();

    // Passwords are refused on the command line, without showing them.
    std::string out = dir.file("out.txt");
    // The names are tried with dashes and with an underscore, so neither spelling gets past the
    // refusal.
    for (const char* option : {"--admin-password", "--moderator_password", "--password"}) {
        std::string command =
            "'" + DedicatedServer::binary() + "' " + option + " Top-Secret-1 > '" + out + "' 2>&1";
        int status = std::system(command.c_str());
        // The program has to end by itself with 1; if it had started as a server, the call would
        // not come back.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option;
        std::string said = read_file(out);
        EXPECT_NE(said.find("config file only"), std::string::npos) << said;
        EXPECT_EQ(said.find("Top-Secret-1"), std::string::npos) << said;
    }
}

TEST(AdminConfig, TheSampleHoldsEveryOptionAndBansLiveBesideTheConfig) {
    log_set_quiet(true);
    // The sample config names every option and reads without an error.
    std::string sample = std::string(CRAGFIRE_SOURCE_DIR) + "/dist/server.ini";
    ServerConfig config;
    const char* argv[] = {"cragfire-server", "--config", sample.c_str()};
    ASSERT_EQ(sv_config_load(&config, 3, argv), SERVER_CONFIG_OK);
    std::string text = read_file(sample);
    // An option counts as present when it begins a line, either in use or behind "# ". The line
    // break before the name keeps "password" from being found inside "admin_password", and the "
    // =" after it keeps "log" from matching "login_tries".
    for (const char* key : {"password",
                            "admin_password",
                            "moderator_password",
                            "motd",
                            "bans_file",
                            "log",
                            "admin_socket",
                            "maps",
                            "map_order",
                            "time_limit",
                            "vote_ban_minutes",
                            "vote_seconds",
                            "vote_interval",
                            "idle_kick",
                            "chat_lines",
                            "chat_seconds",
                            "chat_mute",
                            "team_change_interval",
                            "login_tries",
                            "login_lockout",
                            "intel_return",
                            "query_rate",
                            "query_total_rate",
                            "port",
                            "bind",
                            "max_players",
                            "capture_limit",
                            "lan",
                            "bots"})
        EXPECT_TRUE(text.find(std::string("\n") + key + " =") != std::string::npos ||
                    text.find(std::string("\n# ") + key + " =") != std::string::npos)
            << key;

    TestDir dir(TestDir::STAY);
    // Names no bans file, so the check below sees the default: a file beside the config and not in
    // the directory the program was started from.
    std::string ini = dir.write("etc/server.ini",
                                "admin_password = s3cret\nmaps = a.vxl, seed:7\nmap_order = shuffle\n"
                                "time_limit = 20\nidle_kick = 60\n");
    ServerConfig c;
    const char* args[] = {"cragfire-server", "--config", ini.c_str()};
    ASSERT_EQ(sv_config_load(&c, 3, args), SERVER_CONFIG_OK);
    EXPECT_EQ(c.bans_file, dir.file("etc/bans.txt"));
    EXPECT_EQ(c.admin_password, "s3cret");
    EXPECT_TRUE(c.maps_shuffle);
    EXPECT_EQ(c.time_limit, 20);
    const std::pair<const char*, const char*> bad[] = {
        {"map_order", "sideways"}, {"time_limit", "-1"}, {"vote_seconds", "1"}, {"chat_lines", "0"},
        {"query_rate", "x"},       {"admin_socket", ""}, {"login_tries", "0"},
    };
    // Each value is one its option cannot use: an unknown word, a number below the least allowed,
    // something that is no number, or nothing at all.
    for (const auto& [key, value] : bad)
        EXPECT_FALSE(sv_config_set(&c, key, value)) << key << " = " << value;
    // A rotation entry that is no map stops the start.
    ServerConfig broken = test_server_config();
    // The good seeds on both sides do not help: the empty entry between the commas is enough to
    // refuse the whole rotation.
    broken.maps = "seed:7, , seed:8";
    EXPECT_FALSE(sv_server_create(broken, false));
    // A seed has to be a number.
    broken.maps = "seed:x";
    EXPECT_FALSE(sv_server_create(broken, false));
}

}  // namespace
