/*
 * Turns a typed line into words, looks the first one up in a table of commands, checks the
 * caller's role against the entry and runs its function, which collects the answer as text for the
 * caller to deliver. The commands work directly on the server's state, and what others must see
 * goes out separately as system messages. Votes outlive a single command: the one running vote and
 * each player's ballot sit in the admin state, every ballot leads to a recount, and the server has
 * to call the update function for the time limit and the recount when someone leaves. A map change
 * is left as a pending request.
 */
#include "sv_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <enet/enet.h>

#include "log.h"
#include "sv_bots.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr size_t ANSWER_LINE = 100;  // what one chat line shows comfortably

// Everything one command needs, built afresh for each line. The words serve for short arguments
// and stop at 16; free text such as a reason is taken from the line instead, so it is not cut
// there.
struct Context {
    Server* s;
    int slot;  // -1: the console
    AdminRole role;
    std::vector<std::string> words;  // words[0] the command
    std::string line;                // the whole line without the "/"
    std::string out;
    // Adds to the answer and sends nothing itself. Messages that tell() sends during the command
    // therefore go out before the caller has this text.
    void say(const std::string& text) { out += text + "\n"; }
    // The text after the first `n` words.
    std::string rest(size_t n) const {
        // Each turn skips blanks and then one word, and what follows keeps its own spacing. With
        // the line "kick 3  bad  aim", rest(2) steps over "kick" and "3" and gives "bad  aim". Too
        // few words give an empty string, which the callers take as "argument missing".
        size_t at = 0;
        for (size_t i = 0; i < n; i++) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string::npos)
                return "";
            at = line.find(' ', at);
            if (at == std::string::npos)
                return "";
        }
        at = line.find_first_not_of(' ', at);
        return at == std::string::npos ? "" : line.substr(at);
    }
};

// One row of the table below. The role is the lowest that may run the command, and the roles are
// compared as numbers. The players_only flag just hides a command from the console's help; the
// refusal itself comes from needs_player() in the command's function.
struct Command {
    const char* name;
    AdminRole role;
    const char* usage;  // null: not listed by /help
    void (*run)(Context&);
    bool players_only = false;  // makes no sense on the console
};

// The word used in answers and logs. ROLE_PLAYER falls under the default.
const char* role_name(AdminRole role) {
    switch (role) {
        case ROLE_MODERATOR:
            return "moderator";
        case ROLE_ADMIN:
            return "admin";
        case ROLE_CONSOLE:
            return "console";
        default:
            return "player";
    }
}

// Sends at once, unlike Context::say. Slot -1 stands for everybody here, not for the console as it
// does in Context.
void tell(Server* s, int slot, const std::string& text) {
    sv_server_system_message(s, slot, text.c_str());
}

// Falls back to the number, "#5" for slot 5, while a player has no name yet, so that messages and
// logs still say who is meant. The slot must be valid.
std::string name_of(const Server* s, int slot) {
    const char* n = s->players[slot].name;
    return n[0] ? n : "#" + std::to_string(slot);
}

// Stricter than "slot in use": players still loading or choosing a team do not count, and so can
// neither start votes nor take part in them.
bool in_game(const Server* s, int slot) {
    return s->players[slot].state == SV_PLAYER_JOINED;
}

// "3" or "#3": a slot in use. Says why not and returns -1 otherwise.
int player_arg(Context& c, size_t index) {
    // Counts words from the command, so index 1 is the first argument.
    if (index >= c.words.size()) {
        c.say("Which player? Give the id /players shows.");
        return -1;
    }
    std::string w = c.words[index];
    if (!w.empty() && w[0] == '#')
        w.erase(0, 1);
    // After strtol, end points at the first character it did not use, so "3x" is refused. An empty
    // word needs its own test, since it would parse as 0 and name the player in slot 0. The range
    // is tested before the id is used as an index, which also covers numbers too big for a long,
    // as strtol clips those to its limits.
    char* end = nullptr;
    long id = strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || id < 0 || id >= PROTOCOL_MAX_PLAYERS ||
        c.s->players[id].state == SV_PLAYER_FREE) {
        c.say("No player with the id " + c.words[index]);
        return -1;
    }
    return static_cast<int>(id);
}

// Moderators act on players, admins on moderators too; nobody on an equal or higher role.
bool may_act_on(Context& c, int target) {
    // A moderator is stopped at another moderator or an admin, an admin at another admin. The
    // console passes in every case, and so does a player who names itself. The refusal is said
    // here, so callers just return.
    AdminRole other = c.s->admin.players[target].role;
    if (c.role != ROLE_CONSOLE && target != c.slot && other >= c.role) {
        c.say(std::string("You cannot do that to a logged-in ") + role_name(other));
        return false;
    }
    return true;
}

// Must come before anything that uses c.slot as an index: on the console it is -1 and would reach
// in front of the player arrays.
bool needs_player(Context& c) {
    if (c.slot >= 0)
        return true;
    c.say("Only a player can do that");
    return false;
}

// Rounds up, so a wait that is not over does not read as 0 s: 0.3 gives "1 s", and 89.2 becomes 90
// and gives "1 min 30 s".
std::string seconds_text(double seconds) {
    int s = static_cast<int>(std::ceil(seconds));
    if (s >= 60)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s) + " s";
}

// Finds the address's record or makes an empty one, so the result is not null. At the limit the
// record at the front, the one added longest ago, makes room. Use the pointer before the next
// call, which may erase or append records and so move them.
LoginFailures* failures_of(Server* s, uint32_t address) {
    for (LoginFailures& f : s->admin.logins)
        if (f.address == address)
            return &f;
    if (s->admin.logins.size() >= SV_LOGIN_RECORDS_MAX)
        s->admin.logins.erase(s->admin.logins.begin());
    s->admin.logins.push_back(LoginFailures{address, 0, 0, s->now});
    return &s->admin.logins.back();
}

// Shared by /login and /pass: false (with the answer said) while the address is locked out.
bool login_open(Context& c) {
    // Failures belong to the address and not to the slot: reconnecting does not clear them, and
    // players behind one address share them.
    LoginFailures* f = failures_of(c.s, c.s->admin.players[c.slot].address);
    if (c.s->now < f->locked_until) {
        c.say("Too many wrong passwords: try again in " + seconds_text(f->locked_until - c.s->now));
        return false;
    }
    return true;
}

// Counts wrong passwords of /login and /pass together. With login_tries at 3 the first answer says
// 2 tries left, the second 1, and the third locks the address out.
void login_failed(Context& c, const char* what) {
    AdminPlayer& a = c.s->admin.players[c.slot];
    LoginFailures* f = failures_of(c.s, a.address);
    f->count++;
    f->last = c.s->now;
    LOG_WARN("Wrong %s password from #%i %s (%s), %i in a row", what, c.slot, name_of(c.s, c.slot).c_str(),
             sv_bans_format_address(a.address, 32).c_str(), f->count);
    if (f->count >= c.s->config.login_tries) {
        // Starting again from 0 gives the address its full number of tries once the lockout is
        // over; otherwise the next single mistake would lock it out again.
        f->count = 0;
        f->locked_until = c.s->now + c.s->config.login_lockout;
        LOG_WARN("Locked out %s for %i s", sv_bans_format_address(a.address, 32).c_str(),
                 c.s->config.login_lockout);
        c.say("Wrong password. Locked out for " + seconds_text(c.s->config.login_lockout));
    } else {
        c.say("Wrong password (" + std::to_string(c.s->config.login_tries - f->count) + " tries left)");
    }
}

// --- Every player ------------------------------------------------------------------------------

void cmd_help(Context& c);

// The lockout is checked before the password is compared, so during a lockout even the right
// password is turned away and tells the player nothing.
void cmd_login(Context& c) {
    if (!needs_player(c))
        return;
    const ServerConfig& cfg = c.s->config;
    if (cfg.admin_password.empty() && cfg.moderator_password.empty()) {
        c.say("Logins are off on this server");
        return;
    }
    std::string typed = c.rest(1);
    while (!typed.empty() && typed.back() == ' ')
        typed.pop_back();  // the config file's values end without blanks too
    // This also matters when just one of the two passwords is set: the text compared below is not
    // empty, so it cannot match the unset one.
    if (typed.empty()) {
        c.say("Usage: /login PASSWORD");
        return;
    }
    if (!login_open(c))
        return;
    // Both comparisons always run, so that the time does not tell which role the text was near.
    bool admin = sv_admin_password_equal(typed, cfg.admin_password);
    bool moderator = sv_admin_password_equal(typed, cfg.moderator_password);
    if (!admin && !moderator) {
        login_failed(c, "/login");
        return;
    }
    AdminPlayer& a = c.s->admin.players[c.slot];
    // If both passwords are the same, the higher role wins.
    a.role = admin ? ROLE_ADMIN : ROLE_MODERATOR;
    // A success ends the row of failures. The record is looked up afresh here, because
    // login_open() keeps its pointer to itself.
    failures_of(c.s, a.address)->count = 0;
    LOG_INFO("#%i %s logged in as %s", c.slot, name_of(c.s, c.slot).c_str(), role_name(a.role));
    c.say(std::string("Logged in as ") + role_name(a.role) + ": /help lists your commands");
}

// Takes away the role alone; a match password given earlier with /pass stays accepted.
void cmd_logout(Context& c) {
    if (!needs_player(c))
        return;
    AdminPlayer& a = c.s->admin.players[c.slot];
    if (a.role == ROLE_PLAYER) {
        c.say("You are not logged in");
        return;
    }
    LOG_INFO("#%i %s logged out", c.slot, name_of(c.s, c.slot).c_str());
    a.role = ROLE_PLAYER;
    c.say("Logged out");
}

// The match password opens play and gives no role. Without a configured password there is nothing
// to give, and a player who has passed is not asked again, so neither case can add a failure.
void cmd_pass(Context& c) {
    if (!needs_player(c))
        return;
    AdminPlayer& a = c.s->admin.players[c.slot];
    if (c.s->config.password.empty() || a.passed) {
        c.say("You may play already: pick a team");
        return;
    }
    if (!login_open(c))
        return;
    std::string typed = c.rest(1);
    while (!typed.empty() && typed.back() == ' ')
        typed.pop_back();
    if (!sv_admin_password_equal(typed, c.s->config.password)) {
        login_failed(c, "/pass");
        return;
    }
    a.passed = true;
    failures_of(c.s, a.address)->count = 0;
    LOG_INFO("#%i %s gave the match password", c.slot, name_of(c.s, c.slot).c_str());
    c.say("Password accepted: pick a team");
}

void cmd_ratio(Context& c) {
    int slot = c.words.size() > 1 ? player_arg(c, 1) : c.slot;
    // A bad id has been answered by player_arg() already. Without an argument the slot is negative
    // just on the console, and there needs_player() supplies the answer.
    if (slot < 0) {
        if (c.words.size() <= 1)
            needs_player(c);
        return;
    }
    uint32_t kills = c.s->players[slot].kills, deaths = c.s->admin.players[slot].deaths;
    char text[128];
    // The deaths count as at least 1 in the division: 5 kills without a death show as 5.00, not as
    // a division by zero. The text still prints the true number of deaths.
    snprintf(text, sizeof text, "%s: %u kills, %u deaths, ratio %.2f", name_of(c.s, slot).c_str(), kills,
             deaths, static_cast<double>(kills) / std::max<uint32_t>(deaths, 1));
    c.say(text);
}

// Picks its player as /ratio does: the id if one is given, otherwise the caller.
void cmd_streak(Context& c) {
    int slot = c.words.size() > 1 ? player_arg(c, 1) : c.slot;
    if (slot < 0) {
        if (c.words.size() <= 1)
            needs_player(c);
        return;
    }
    const AdminPlayer& a = c.s->admin.players[slot];
    c.say(name_of(c.s, slot) + ": " + std::to_string(a.streak) + " kills since the last death, best " +
          std::to_string(a.best_streak));
}

// Names a square of 64 by 64 blocks, letter by x and digit by y: x 130 and y 70 divide down to 2
// and 1, which gives "C2". The clamp keeps positions on or past the edge within A to H and 1 to 8.
std::string grid_square(const float pos[3]) {
    int x = std::clamp(static_cast<int>(pos[0] / 64), 0, 7),
        y = std::clamp(static_cast<int>(pos[1] / 64), 0, 7);
    return std::string(1, static_cast<char>('A' + x)) + static_cast<char>('1' + y);
}

void cmd_intel(Context& c) {
    const GameState& g = c.s->game;
    if (g.mode != GAMEMODE_CTF) {
        // Slots 0 and 1 count the teams' territories. Any higher team number is folded into slot 2
        // as neutral, which also keeps the index inside the array.
        int owned[3] = {};
        for (int i = 0; i < g.tc.count; i++)
            owned[std::min<int>(g.tc.territory[i].team, 2)]++;
        c.say("Territory control: " + c.s->config.team[0].name + " holds " + std::to_string(owned[0]) + ", " +
              c.s->config.team[1].name + " " + std::to_string(owned[1]) + ", " + std::to_string(owned[2]) +
              " neutral");
        return;
    }
    for (int team = 0; team < 2; team++) {
        std::string line = "The " + c.s->config.team[team].name + " Intel ";
        // Bit 1 << team tells that this team's intel is being carried, and the holder is read just
        // in that case. Otherwise the position decides: the comparison is byte for byte, so the
        // intel counts as at home only when its position is an exact copy of the home position.
        if (g.ctf.intel_flags & (1 << team))
            line += "is carried by " + name_of(c.s, g.ctf.intel_holder[team]);
        else if (!memcmp(g.ctf.intel_pos[team], g.intel_home[team], sizeof g.intel_home[team]))
            line += "is at home in " + grid_square(g.intel_home[team]);
        else
            line += "lies dropped in " + grid_square(g.ctf.intel_pos[team]);
        c.say(line);
    }
}

void cmd_time(Context& c) {
    // A negative result stands for "no limit", so what ends the round depends on the game mode
    // instead.
    double left = sv_admin_time_left(c.s);
    if (left < 0) {
        c.say(c.s->game.mode == GAMEMODE_CTF
                  ? "No time limit: the round goes on until a team has " +
                        std::to_string(c.s->config.capture_limit) + " captures"
                  : std::string("No time limit: the round goes on until a team holds every territory"));
        return;
    }
    c.say(seconds_text(left) + " left on " + c.s->map.name);
}

void cmd_admin(Context& c) {
    std::string text = c.rest(1);
    if (text.empty()) {
        c.say("Usage: /admin TEXT (a message to the admins and moderators)");
        return;
    }
    std::string from = c.slot >= 0 ? name_of(c.s, c.slot) : "console";
    // Logged before anybody is looked for, so that the answer about the server's log holds when no
    // admin is online.
    LOG_INFO("To the admins from %s: %s", from.c_str(), text.c_str());
    int reached = 0;
    for (int i = 0; i < PROTOCOL_MAX_PLAYERS; i++)
        if (c.s->players[i].state != SV_PLAYER_FREE && c.s->admin.players[i].role >= ROLE_MODERATOR) {
            tell(c.s, i, "[to admins] " + from + ": " + text);
            reached++;
        }
    c.say(reached ? "Sent to " + std::to_string(reached) + " admins and moderators"
                  : std::string("No admin is online; your message is in the server's log"));
}

void cmd_ping(Context& c) {
    if (!needs_player(c))
        return;
    // A slot can be in use without a connection, so the peer is tested before ENet's measured
    // round trip, in milliseconds, is read.
    ENetPeer* peer = c.s->players[c.slot].peer;
    c.say(peer ? "Your round trip: " + std::to_string(peer->roundTripTime) + " ms"
               : std::string("No connection"));
}

void cmd_maps(Context& c) {
    std::string line = "Maps:";
    const ServerAdmin& a = c.s->admin;
    // Goes through the maps in playing order: order holds indices into rotation, and position is
    // an index into order. Comparing position with a rotation index would mark the wrong map.
    for (size_t i = 0; i < a.order.size(); i++) {
        std::string name =
            " " + a.rotation[a.order[i]].name + (static_cast<int>(i) == a.position ? " (now)" : "");
        // Tested before the name is added, so names stay whole and a full line goes out without
        // it. The last line is said after the loop.
        if (line.size() + name.size() > ANSWER_LINE) {
            c.say(line);
            line.clear();
        }
        line += name;
    }
    c.say(line);
}

void cmd_nextmap(Context& c) {
    int next = sv_admin_next_map(c.s);
    if (c.s->admin.rotation.size() < 2) {
        c.say("This server plays " + c.s->map.name + " only");
        return;
    }
    c.say("Next map: " + c.s->admin.rotation[next].name);
}

// Serves three entries of the table and tells them apart by the command word, which is in lower
// case by now. A further entry would be answered as "airstrikes" unless it is added here.
void cmd_none(Context& c) {
    const std::string& w = c.words[0];
    c.say("This server has no " + std::string(w == "medkit"  ? "medkits"
                                              : w == "squad" ? "squads"
                                                             : "airstrikes"));
}

// --- Votes -----------------------------------------------------------------------------------

int eligible_voters(const Server* s, int leaving) {
    // Counts who could vote, not who did. Bots are left out because they would raise the majority
    // without voting, and so is the target of a kick vote. Pass -1 for `leaving` when nobody is
    // going.
    int n = 0;
    for (int i = 0; i < PROTOCOL_MAX_PLAYERS; i++)
        if (i != leaving && in_game(s, i) && !sv_bots_is_bot(s, i) &&
            !(s->admin.vote.kind == VOTE_KICK && i == s->admin.vote.target))
            n++;
    return n;
}

// More than half of the voters: 7 need 4, and 8 need 5. A kick needs at least 2, so whoever starts
// it cannot decide it alone; a map vote with a single voter needs just 1.
int votes_needed(const Server* s, int eligible) {
    int majority = eligible / 2 + 1;
    return s->admin.vote.kind == VOTE_KICK ? std::max(2, majority) : majority;
}

void end_vote(Server* s, bool passed, int yes, int no) {
    // The vote is copied and cleared before anything is done about it. Should removing the target
    // below lead to a recount, that finds no vote running instead of ending this one twice.
    // Ballots go with it, or they would count in the next vote.
    AdminVote vote = s->admin.vote;
    s->admin.vote = AdminVote{};
    for (AdminPlayer& a : s->admin.players)
        a.ballot = 0;
    std::string counts = " (" + std::to_string(yes) + " yes, " + std::to_string(no) + " no)";
    if (!passed) {
        LOG_INFO("Vote failed%s", counts.c_str());
        tell(s, -1, "Vote failed" + counts);
        return;
    }
    if (vote.kind == VOTE_KICK) {
        // 0 minutes means a plain kick without a ban.
        int minutes = s->config.vote_ban_minutes;
        LOG_INFO("Vote passed: %s goes%s", vote.target_name.c_str(), counts.c_str());
        tell(s, -1,
             "Vote passed" + counts + ": " + vote.target_name +
                 (minutes ? " is banned for " + std::to_string(minutes) + " minutes"
                          : std::string(" is kicked")));
        // The target may have left during the vote and somebody else may have its slot, so the
        // address has to match the one noted at the start.
        bool still_here = vote.target >= 0 && s->players[vote.target].state != SV_PLAYER_FREE &&
                          s->admin.players[vote.target].address == vote.target_address;
        // The ban keeps the address out, but only the target goes now: players behind the same
        // address (a shared connection) did not lose the vote.
        if (minutes && vote.target_address) {
            // Bans end by wall time, not by the server's clock that the vote itself uses: 15
            // minutes add 900 seconds. The ban is added even if the target has gone already, so
            // leaving early does not avoid it.
            sv_bans_list_add(
                &s->admin.bans,
                Ban{vote.target_address, 32, sv_admin_wall_time(s) + minutes * 60LL, "Vote: " + vote.reason});
            sv_admin_save_bans(s);
            LOG_INFO("Banned %s for %i minutes by vote",
                     sv_bans_format_address(vote.target_address, 32).c_str(), minutes);
            if (still_here)
                sv_admin_disconnect_banned(s, vote.target, "Banned by vote");
        } else if (still_here) {
            sv_server_kick(s, vote.target, "Kicked by vote");
        }
        return;
    }
    LOG_INFO("Vote passed: map %s%s", s->admin.rotation[vote.map].name.c_str(), counts.c_str());
    tell(s, -1, "Vote passed" + counts + ": the map changes to " + s->admin.rotation[vote.map].name);
    // Just asks for the change; the map is not switched in the middle of this call, where callers
    // still use the present state.
    s->admin.change_pending = true;
    s->admin.pending_map = vote.map;
}

// Counts the ballots; passes or ends the vote as soon as the outcome is certain.
void count_vote(Server* s, int leaving, bool announce) {
    ServerAdmin& a = s->admin;
    if (a.vote.kind == VOTE_NONE)
        return;
    // A ballot is 1 for yes, -1 for no and 0 for not voted. The leaving player is passed over here
    // as well as among the eligible, since its slot may still look joined.
    int yes = 0, no = 0;
    for (int i = 0; i < PROTOCOL_MAX_PLAYERS; i++)
        if (i != leaving && in_game(s, i)) {
            yes += a.players[i].ballot > 0;
            no += a.players[i].ballot < 0;
        }
    int eligible = eligible_voters(s, leaving);
    int needed = votes_needed(s, eligible);
    // Take 7 voters and 4 yes needed. The fourth yes passes the vote. After 3 no, 4 voters remain
    // and it could still pass; after the fourth no just 3 remain and it fails. Both numbers are
    // worked out afresh each time, so a player leaving can settle a vote too: with 5 voters left,
    // 3 yes are enough.
    if (yes >= needed) {
        end_vote(s, true, yes, no);
    } else if (eligible - no < needed) {
        end_vote(s, false, yes, no);
    } else if (announce) {
        tell(s, -1,
             "Vote: " + std::to_string(yes) + " yes, " + std::to_string(no) + " no, " +
                 std::to_string(needed) + " yes needed");
    }
}

// Common checks of /votekick and /votemap; false when the vote may not start.
bool may_start_vote(Context& c) {
    if (!needs_player(c))
        return false;
    AdminPlayer& a = c.s->admin.players[c.slot];
    if (c.s->admin.vote.kind != VOTE_NONE) {
        c.say("A vote is under way: /y or /n");
        return false;
    }
    if (!in_game(c.s, c.slot)) {
        c.say("Join the game first");
        return false;
    }
    // With the last vote at 100, an interval of 120 and the clock at 150, 70 seconds remain and
    // the answer says "1 min 10 s".
    double wait = a.last_vote + c.s->config.vote_interval - c.s->now;
    if (wait > 0) {
        c.say("You may start another vote in " + seconds_text(wait));
        return false;
    }
    return true;
}

// The caller must have filled in the vote's kind and its target or map, because the count at the
// end reads them. That count includes the starter's own yes and may end the vote at once, as for a
// map vote with one voter, so the vote must not be relied on after this returns.
void start_vote(Context& c, const std::string& what) {
    ServerAdmin& a = c.s->admin;
    a.vote.starter = c.slot;
    a.vote.ends = c.s->now + c.s->config.vote_seconds;
    a.players[c.slot].last_vote = c.s->now;
    a.players[c.slot].ballot = 1;
    LOG_INFO("%s starts a vote %s", name_of(c.s, c.slot).c_str(), what.c_str());
    tell(c.s, -1,
         name_of(c.s, c.slot) + " starts a vote " + what + ": type /y or /n within " +
             std::to_string(c.s->config.vote_seconds) + " s");
    count_vote(c.s, -1, true);
}

void cmd_votekick(Context& c) {
    if (!may_start_vote(c))
        return;
    int target = player_arg(c, 1);
    if (target < 0)
        return;
    std::string reason = c.rest(2);
    if (reason.empty()) {
        c.say("Usage: /votekick ID REASON");
        return;
    }
    if (target == c.slot || sv_bots_is_bot(c.s, target)) {
        c.say("You cannot vote to kick that player");
        return;
    }
    // Checked at the start of the vote only; a target that logs in later is not looked at again
    // here.
    if (c.s->admin.players[target].role >= ROLE_MODERATOR) {
        c.say("You cannot vote to kick a logged-in moderator or admin");
        return;
    }
    AdminVote& v = c.s->admin.vote;
    v.kind = VOTE_KICK;
    int eligible = eligible_voters(c.s, -1);
    if (eligible < 2) {
        // Puts the kind back to none; otherwise this refused attempt would stand as a running vote
        // and block the next one.
        v = AdminVote{};
        c.say("Too few players for a kick vote");
        return;
    }
    v.target = target;
    // Address and name are noted now, because the result may have to be applied and announced
    // after the target has left.
    v.target_address = c.s->admin.players[target].address;
    v.target_name = name_of(c.s, target);
    v.reason = reason.substr(0, 60);
    start_vote(c, "to kick " + v.target_name + " (" + v.reason + ")");
}

// Takes a single word as the map's name. Nothing in the vote is touched until the map is found, so
// a refusal leaves no trace.
void cmd_votemap(Context& c) {
    if (!may_start_vote(c))
        return;
    if (c.words.size() < 2) {
        c.say("Usage: /votemap NAME (/maps lists them)");
        return;
    }
    int map = sv_admin_find_map(c.s, c.words[1]);
    if (map < 0) {
        c.say("No map " + c.words[1] + " in the rotation (/maps lists them)");
        return;
    }
    AdminVote& v = c.s->admin.vote;
    v.kind = VOTE_MAP;
    v.map = map;
    start_vote(c, "for the map " + c.s->admin.rotation[map].name);
}

void cmd_ballot(Context& c) {
    if (!needs_player(c))
        return;
    ServerAdmin& a = c.s->admin;
    if (a.vote.kind == VOTE_NONE) {
        c.say("No vote is under way");
        return;
    }
    // The target is kept out here just as it is left out of the eligible voters; a ballot from it
    // would upset the count.
    if (!in_game(c.s, c.slot) || (a.vote.kind == VOTE_KICK && c.slot == a.vote.target)) {
        c.say("You have no vote in this one");
        return;
    }
    // A later ballot replaces the earlier one, so players may change their minds while the vote
    // runs. Of the four words leading here, "n" and "no" give -1.
    a.players[c.slot].ballot = c.words[0] == "y" || c.words[0] == "yes" ? 1 : -1;
    count_vote(c.s, -1, true);
}

// --- Moderators --------------------------------------------------------------------------------

void cmd_kick(Context& c) {
    int target = player_arg(c, 1);
    if (target < 0 || !may_act_on(c, target))
        return;
    std::string reason = c.rest(2);
    // Copied before the kick, as the slot may not carry the name any more when the others are
    // told.
    std::string name = name_of(c.s, target);
    LOG_INFO("%s kicks #%i %s: %s", c.slot >= 0 ? name_of(c.s, c.slot).c_str() : "console", target,
             name.c_str(), reason.c_str());
    sv_server_kick(c.s, target, reason.empty() ? "Kicked" : reason.c_str());
    tell(c.s, -1, name + " was kicked" + (reason.empty() ? "" : ": " + reason));
    c.say("Kicked #" + std::to_string(target));
}

void cmd_mute(Context& c) {
    int target = player_arg(c, 1);
    if (target < 0 || !may_act_on(c, target))
        return;
    int64_t seconds = 0;
    if (c.words.size() < 3 || !sv_bans_parse_duration(c.words[2], &seconds)) {
        c.say("Usage: /mute ID DURATION (30s, 10m, 2h, 1d or perm)");
        return;
    }
    AdminPlayer& a = c.s->admin.players[target];
    // A parsed duration of 0 stands for "perm" and becomes a time the server's clock will not
    // reach. Others are added to that clock, not to the wall time bans use: 10m at 500 gives 1100.
    a.muted_until = seconds ? c.s->now + static_cast<double>(seconds) : 1e18;
    LOG_INFO("Muted #%i %s for %s", target, name_of(c.s, target).c_str(), c.words[2].c_str());
    tell(c.s, target,
         "You are muted for " + (seconds ? seconds_text(static_cast<double>(seconds)) : std::string("good")));
    c.say("Muted " + name_of(c.s, target));
}

void cmd_unmute(Context& c) {
    int target = player_arg(c, 1);
    if (target < 0)
        return;
    c.s->admin.players[target].muted_until = 0;
    tell(c.s, target, "You may chat again");
    c.say("Unmuted " + name_of(c.s, target));
}

void cmd_say(Context& c) {
    std::string text = c.rest(1);
    if (text.empty()) {
        c.say("Usage: /say TEXT");
        return;
    }
    tell(c.s, -1, text);
    c.say("said");
}

void cmd_players(Context& c) {
    // Indexed with the player's state, so the words must stay in the order of the state values,
    // and a new state needs a word here.
    static const char* const STATES[] = {"free", "loading", "choosing", "playing"};
    bool addresses = c.role >= ROLE_ADMIN;
    int listed = 0;
    for (int i = 0; i < PROTOCOL_MAX_PLAYERS; i++) {
        const ServerPlayer& p = c.s->players[i];
        if (p.state == SV_PLAYER_FREE)
            continue;
        const AdminPlayer& a = c.s->admin.players[i];
        std::string team = p.team < 2 ? c.s->config.team[p.team].name : "Spectator";
        char line[200];
        snprintf(line, sizeof line, "#%i %s %s %s kills %u%s%s", i, name_of(c.s, i).c_str(), STATES[p.state],
                 team.c_str(), p.kills, sv_bots_is_bot(c.s, i) ? " bot" : "",
                 a.role != ROLE_PLAYER ? (std::string(" ") + role_name(a.role)).c_str() : "");
        std::string text = line;
        // Admins and the console see addresses, moderators do not. A slot without a connection,
        // such as a bot's, has none to show.
        if (addresses && p.peer)
            text += " " + sv_bans_format_address(a.address, 32);
        // Health and position go to the console alone, so an admin who is playing cannot use the
        // list to find opponents.
        if (addresses && c.role == ROLE_CONSOLE) {
            char where[64];
            snprintf(where, sizeof where, " health %u at %.1f %.1f %.1f", p.health, p.pos[0], p.pos[1],
                     p.pos[2]);
            text += where;
        }
        c.say(text);
        listed++;
    }
    if (!listed)
        c.say("no players");
}

void cmd_bans(Context& c) {
    const BanList& list = c.s->admin.bans;
    int64_t now = sv_admin_wall_time(c.s);
    if (list.bans.empty())
        c.say("No bans");
    // Shows the first 50 bans so that a long list does not flood the chat; with 53, the line below
    // says 3 more are in the file.
    for (size_t i = 0; i < list.bans.size() && i < 50; i++) {
        const Ban& b = list.bans[i];
        c.say(sv_bans_format_address(b.address, b.prefix) + " " + sv_bans_format_left(b.until, now) +
              (b.reason.empty() ? "" : ": " + b.reason));
    }
    if (list.bans.size() > 50)
        c.say(std::to_string(list.bans.size() - 50) + " more in " + c.s->config.bans_file);
}

// --- Admins ------------------------------------------------------------------------------------

void cmd_ban(Context& c) {
    if (c.words.size() < 3) {
        c.say("Usage: /ban ID|IP[/PREFIX] DURATION [REASON] (30m, 2h, 7d or perm)");
        return;
    }
    Ban ban;
    const std::string& who = c.words[1];
    // A dot marks an address or block, anything else is read as a player's id. An address goes
    // without the role check of may_act_on(), which needs a player to compare with.
    if (who.find('.') != std::string::npos) {
        if (!sv_bans_parse_address(who, &ban.address, &ban.prefix)) {
            c.say("Not an address or block: " + who + " (a prefix is /" + std::to_string(BAN_PREFIX_MIN) +
                  " to /32)");
            return;
        }
    } else {
        int target = player_arg(c, 1);
        if (target < 0 || !may_act_on(c, target))
            return;
        ban.address = c.s->admin.players[target].address;
        // Without a connection there is no address worth banning, so the command stops before a
        // meaningless ban is stored.
        if (!c.s->players[target].peer) {
            c.say("That player has no address to ban");
            return;
        }
    }
    int64_t seconds = 0;
    if (!sv_bans_parse_duration(c.words[2], &seconds)) {
        c.say("Not a duration: " + c.words[2] + " (30m, 2h, 7d or perm)");
        return;
    }
    // An end of 0 means for good, so a duration of 0 must not be added to the present time, or the
    // ban would be over at once.
    ban.until = seconds ? sv_admin_wall_time(c.s) + seconds : 0;
    ban.reason = c.rest(3);
    // Gives the number of players the ban removed. With a block this can be several, or none, and
    // then the others are told nothing.
    int gone = sv_admin_ban(c.s, ban);
    if (gone)
        tell(c.s, -1,
             std::to_string(gone) + " player" + (gone > 1 ? "s were" : " was") + " banned" +
                 (ban.reason.empty() ? "" : ": " + ban.reason));
    c.say("Banned " + sv_bans_format_address(ban.address, ban.prefix) + " (" +
          sv_bans_format_left(ban.until, sv_admin_wall_time(c.s)) + ")");
}

void cmd_unban(Context& c) {
    uint32_t address;
    int prefix;
    if (c.words.size() < 2 || !sv_bans_parse_address(c.words[1], &address, &prefix)) {
        c.say("Usage: /unban IP[/PREFIX] as /bans shows it");
        return;
    }
    if (!sv_bans_list_remove(&c.s->admin.bans, address, prefix)) {
        c.say("No ban of " + c.words[1]);
        return;
    }
    // Written out right after the removal, so that the list on disk does not bring the ban back.
    sv_admin_save_bans(c.s);
    LOG_INFO("Unbanned %s", c.words[1].c_str());
    c.say("Unbanned " + c.words[1]);
}

void cmd_map(Context& c) {
    if (c.words.size() < 2) {
        c.say("Usage: /map NAME (/maps lists them)");
        return;
    }
    // The lookup gives an index into the rotation, or a negative number when no map fits. The
    // index is kept as a request, as after a passed vote, and replaces any request still waiting.
    int map = sv_admin_find_map(c.s, c.words[1]);
    if (map < 0) {
        c.say("No map " + c.words[1] + " in the rotation (/maps lists them)");
        return;
    }
    c.s->admin.change_pending = true;
    c.s->admin.pending_map = map;
    c.say("Changing to " + c.s->admin.rotation[map].name);
}

void cmd_restart(Context& c) {
    LOG_INFO("The round restarts");
    tell(c.s, -1, "The round starts again");
    sv_game_reset_round(c.s);
    // The round's time counts from here again; without this a restarted round would have just the
    // rest of the old one.
    c.s->admin.map_start = c.s->now;
    c.say("Restarted the round");
}

void cmd_status(Context& c) {
    char line[256];
    // The casts make the counters match %llu whatever their own integer type is.
    snprintf(line, sizeof line, "players %i/%i, map %s, block changes %llu, bad messages %llu, bans %zu",
             sv_server_player_count(c.s), c.s->config.max_players, c.s->map.name.c_str(),
             static_cast<unsigned long long>(c.s->block_changes),
             static_cast<unsigned long long>(c.s->bad_messages), c.s->admin.bans.bans.size());
    c.say(line);
}

// Searched by sv_commands_run and listed by /help in this order. Names must be lower case, because
// the typed word is lowered before it is compared. A usage text must begin with "/", since the
// console's help drops its first character.
const Command COMMANDS[] = {
    {"help", ROLE_PLAYER, "/help", cmd_help},
    {"login", ROLE_PLAYER, "/login PASSWORD", cmd_login, true},
    {"logout", ROLE_PLAYER, "/logout", cmd_logout, true},
    {"pass", ROLE_PLAYER, "/pass PASSWORD", cmd_pass, true},
    {"votekick", ROLE_PLAYER, "/votekick ID REASON", cmd_votekick, true},
    {"votemap", ROLE_PLAYER, "/votemap NAME", cmd_votemap, true},
    {"y", ROLE_PLAYER, "/y", cmd_ballot, true},
    {"n", ROLE_PLAYER, "/n", cmd_ballot, true},
    {"yes", ROLE_PLAYER, nullptr, cmd_ballot},
    {"no", ROLE_PLAYER, nullptr, cmd_ballot},
    {"ratio", ROLE_PLAYER, "/ratio [ID]", cmd_ratio},
    {"streak", ROLE_PLAYER, "/streak [ID]", cmd_streak},
    {"intel", ROLE_PLAYER, "/intel", cmd_intel},
    {"time", ROLE_PLAYER, "/time", cmd_time},
    {"admin", ROLE_PLAYER, "/admin TEXT", cmd_admin},
    {"ping", ROLE_PLAYER, "/ping", cmd_ping, true},
    {"maps", ROLE_PLAYER, "/maps", cmd_maps},
    {"nextmap", ROLE_PLAYER, "/nextmap", cmd_nextmap},
    {"medkit", ROLE_PLAYER, nullptr, cmd_none},
    {"squad", ROLE_PLAYER, nullptr, cmd_none},
    {"airstrike", ROLE_PLAYER, nullptr, cmd_none},
    {"kick", ROLE_MODERATOR, "/kick ID [REASON]", cmd_kick},
    {"mute", ROLE_MODERATOR, "/mute ID DURATION", cmd_mute},
    {"unmute", ROLE_MODERATOR, "/unmute ID", cmd_unmute},
    {"say", ROLE_MODERATOR, "/say TEXT", cmd_say},
    {"players", ROLE_MODERATOR, "/players", cmd_players},
    {"bans", ROLE_MODERATOR, "/bans", cmd_bans},
    {"ban", ROLE_ADMIN, "/ban ID|IP[/PREFIX] DURATION [REASON]", cmd_ban},
    {"unban", ROLE_ADMIN, "/unban IP[/PREFIX]", cmd_unban},
    {"map", ROLE_ADMIN, "/map NAME", cmd_map},
    {"restart", ROLE_ADMIN, "/restart", cmd_restart},
    {"status", ROLE_ADMIN, "/status", cmd_status},
};

// Stands after the table because it reads it; the declaration further up lets the table name it.
void cmd_help(Context& c) {
    std::string line = std::string("Commands of a ") + role_name(c.role) + ":";
    bool first = true;
    auto add = [&](const std::string& usage) {
        // The 2 is the room for ", ". A line that would pass 100 characters goes out with a comma
        // at its end, and the next one starts empty, so its first entry gets no separator; the
        // first entry after the heading gets a blank.
        if (line.size() + usage.size() + 2 > ANSWER_LINE) {
            c.say(line + ",");
            line.clear();
            first = true;
        }
        line += (first ? (line.empty() ? "" : " ") : ", ") + usage;
        first = false;
    };
    for (const Command& command : COMMANDS)
        if (command.role <= c.role && command.usage && !(c.slot < 0 && command.players_only))
            add(c.slot < 0 ? std::string(command.usage + 1) : command.usage);
    // Not in the table, so it is added by hand for the console's list.
    if (c.role == ROLE_CONSOLE)
        add("quit");
    c.say(line);
}

}  // namespace

// Compares the word as sv_commands_run does, without the slash and in lower case, so "/Login abc"
// is recognised and comes back as "/Login (password withheld)". The caller should log this text
// instead of the line. An empty line is allowed: its line[0] is the null character.
std::string sv_commands_loggable(const std::string& line) {
    std::string word = line.substr(line[0] == '/' ? 1 : 0);
    word = word.substr(0, word.find(' '));
    for (char& ch : word)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (word == "login" || word == "pass")
        return line.substr(0, line.find(' ')) + " (password withheld)";
    return line;
}

std::string sv_commands_run(Server* s, int slot, AdminRole role, const std::string& text) {
    // The slash is optional, so console and chat can share this function. Everything after it is
    // kept as the line.
    Context c{s, slot, role, {}, text.substr(!text.empty() && text[0] == '/' ? 1 : 0), {}};
    size_t at = 0;
    // Splits at blanks, and several in a row count as one: "/kick 3  bad aim" gives kick, 3, bad
    // and aim. Nothing but blanks gives no words and an empty answer.
    while (c.words.size() < 16) {
        at = c.line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        size_t end = c.line.find(' ', at);
        c.words.push_back(c.line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end;
    }
    if (c.words.empty())
        return "";
    // Just the command word is lowered; arguments such as passwords and reasons keep their case.
    for (char& ch : c.words[0])
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const Command* command = nullptr;
    for (const Command& k : COMMANDS)
        if (c.words[0] == k.name)
            command = &k;
    if (!command) {
        c.say("Unknown command /" + c.words[0].substr(0, 32) + ": /help lists yours");
    } else if (command->role > role) {
        // The hint to log in is for plain players; a moderator trying an admin's command is logged
        // in already.
        c.say("/" + c.words[0] + " is for " + (command->role == ROLE_MODERATOR ? "moderators" : "admins") +
              (role == ROLE_PLAYER ? ": /login first" : ""));
    } else {
        command->run(c);
    }
    return c.out;
}

// Meant to be called again and again as the clock runs. A vote that reaches its end is undecided,
// since count_vote() would have ended it on a majority, and undecided means failed.
void sv_commands_vote_update(Server* s) {
    ServerAdmin& a = s->admin;
    if (a.vote.kind == VOTE_NONE || s->now < a.vote.ends)
        return;
    int yes = 0, no = 0;
    for (const AdminPlayer& p : a.players)
        yes += p.ballot > 0, no += p.ballot < 0;
    end_vote(s, false, yes, no);
}

// Needed when a player goes, as fewer voters can change the majority and settle the vote. Give the
// slot while it is still filled; it is then left out of the count. An undecided vote goes on
// without a message.
void sv_commands_vote_recount(Server* s, int leaving) {
    count_vote(s, leaving, false);
}

// Drops the vote without a result: nobody is kicked and no map is chosen. The starter's waiting
// time still counts from when the vote began.
void sv_commands_vote_cancel(Server* s, const char* why) {
    s->admin.vote = AdminVote{};
    for (AdminPlayer& a : s->admin.players)
        a.ballot = 0;
    tell(s, -1, std::string("The vote is off: ") + why);
}

}  // namespace sv
