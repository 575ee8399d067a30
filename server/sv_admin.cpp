/*
 * Runs the operator's side of the game server: map rotation, bans, chat mutes, idle kicks, the
 * private match password, query limits and a local command socket. Its state sits in the server's
 * admin struct, with one record per player slot that is reset on connect and on leave. A won round
 * or an elapsed time limit merely marks a map change as pending; the regular update carries it
 * out, then kicks idle players, sweeps old entries and serves the socket. Initialisation chooses
 * the first map and writes it into the config that maps are loaded from.
 */
#include "sv_admin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <enet/enet.h>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"
#include "sv_bots.h"
#include "sv_commands.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr size_t QUERY_SOURCES_MAX = 16384;  // a flood from forged sources forgets them all
constexpr double QUERY_SOURCE_IDLE = 10.0;
constexpr size_t SOCKET_CONNECTIONS_MAX = 8;
constexpr size_t SOCKET_LINE_MAX = 1024;
constexpr double SOCKET_TIMEOUT = 5.0;  // a connection that says nothing is closed

std::string trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// "maps/hill.vxl" gives "hill". A file called just ".vxl" keeps its name, because the result must
// not be empty.
std::string file_base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vxl") == 0)
        name.resize(name.size() - 4);
    return name;
}

// "a.vxl, b.vxl, seed:42". False, with a logged error, for an empty entry or a bad seed.
bool parse_rotation(const std::string& text, std::vector<RotationMap>* out) {
    size_t start = 0;
    // The test is <= so that an empty text or a trailing comma still yields one empty item: for
    // "a.vxl," the second round starts at 6, the text's length, and is refused.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item =
            trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        RotationMap m;
        if (item.rfind("seed:", 0) == 0) {
            std::string number = item.substr(5);
            char* end = nullptr;
            // strtoull reports overflow through errno and leaves it alone on success, so an old
            // value must be cleared first. The empty number after "seed:" needs its own test,
            // because there *end is already the terminator.
            errno = 0;
            unsigned long long v = strtoull(number.c_str(), &end, 10);
            if (number.empty() || *end || errno || v > 0xFFFFFFFFull) {
                LOG_ERROR("Bad generated map '%s' in the map rotation", item.c_str());
                return false;
            }
            m.seed = static_cast<uint32_t>(v);
            m.name = "generated-" + std::to_string(m.seed);
        } else if (!item.empty()) {
            m.file = item;
            m.name = file_base_name(item);
        } else {
            LOG_ERROR("An empty entry in the map rotation '%s'", text.c_str());
            return false;
        }
        // Entries before a bad one stay in *out; the caller gives up the whole start in that case.
        out->push_back(m);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// The order is a list of indices into the rotation. Shuffling it leaves the rotation itself alone,
// so an index from sv_admin_find_map stays valid after a reshuffle.
void make_order(Server* s) {
    ServerAdmin& a = s->admin;
    a.order.resize(a.rotation.size());
    for (size_t i = 0; i < a.order.size(); i++)
        a.order[i] = static_cast<int>(i);
    if (s->config.maps_shuffle) {
        std::mt19937 random(static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid()));
        std::shuffle(a.order.begin(), a.order.end(), random);
    }
}

void tell(Server* s, int slot, const std::string& text) {
    sv_server_system_message(s, slot, text.c_str());
}

bool open_socket(Server* s) {
    ServerAdmin& a = s->admin;
    const std::string& path = s->config.admin_socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminating zero copied below needs a
    // byte.
    if (path.size() >= sizeof address.sun_path) {
        LOG_ERROR("The admin socket path '%s' is too long", path.c_str());
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that accepting in poll_socket returns at once when nobody is waiting and
    // does not hold up the game.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ERROR("Cannot create the admin socket: %s", strerror(errno));
        return false;
    }
    // A socket left by a server that died is replaced; one a running server answers on is not.
    struct stat st;
    // lstat looks at the path itself, so a symbolic link counts as no socket, even when it points
    // to one.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            LOG_ERROR("'%s' exists and is no socket; the admin socket is not opened over it", path.c_str());
            close(fd);
            return false;
        }
        // A socket file outlives its process, so its presence proves nothing; connecting succeeds
        // only while someone listens on it.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            close(probe);
        if (alive) {
            LOG_ERROR("Another server answers on the admin socket '%s'", path.c_str());
            close(fd);
            return false;
        }
        unlink(path.c_str());
    }
    // Owner and group only, from the moment it exists.
    mode_t old_mask = umask(0117);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old_mask);
    if (bound != 0 || chmod(path.c_str(), 0660) != 0 || listen(fd, 8) != 0) {
        LOG_ERROR("Cannot open the admin socket '%s': %s", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    a.socket_fd = fd;
    a.socket_path = path;
    LOG_INFO("Taking commands on the admin socket %s", path.c_str());
    return true;
}

// Runs the one command of a connection and sends its answer; the caller then closes it. The
// command has the console role without a password, so the socket's file mode decides who may use
// it.
void answer_connection(Server* s, AdminConnection* c) {
    std::string line = c->line;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    LOG_INFO("Admin socket: %s", sv_commands_loggable(line).c_str());
    std::string answer;
    if (trim(line) == "quit") {
        // Only a flag for the main loop, so the client still gets its answer before the server
        // shuts down.
        s->admin.quit = true;
        answer = "quitting\n";
    } else {
        answer = sv_commands_run(s, -1, ROLE_CONSOLE, line);
        if (!answer.empty() && answer.back() != '\n')
            answer += '\n';
    }
    // Answers are a few kilobytes at most and fit the socket's buffer; a client that does not
    // read loses the rest.
    size_t sent = 0;
    while (sent < answer.size()) {
        // Without MSG_NOSIGNAL, a client that has already hung up would raise SIGPIPE, whose
        // default action ends the server.
        ssize_t n = send(c->fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
}

void poll_socket(Server* s) {
    ServerAdmin& a = s->admin;
    if (a.socket_fd < 0)
        return;
    // At most four connections are taken per pass, which bounds the work; others wait in the
    // listen queue.
    for (int i = 0; i < 4; i++) {
        int fd = accept4(a.socket_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        if (a.connections.size() >= SOCKET_CONNECTIONS_MAX) {
            static const char BUSY[] = "Busy: too many admin connections at once, try again\n";
            send(fd, BUSY, sizeof BUSY - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            LOG_WARN("Admin socket: too many connections at once, one refused");
            continue;
        }
        a.connections.push_back(AdminConnection{fd, "", s->now});
    }
    for (AdminConnection& c : a.connections) {
        char buffer[256];
        bool done = false;
        for (;;) {
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            // End of input also ends the line, so a client may send its command without a newline
            // and close its writing side.
            if (n == 0) {
                done = true;
                break;
            }
            if (n < 0) {
                // EAGAIN only means nothing more has arrived: the partial line is kept for the
                // next pass. On other errors the line is dropped, so half a command is not run.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    done = true, c.line.clear();
                break;
            }
            // What follows the first newline is ignored: a connection carries one command.
            for (ssize_t k = 0; k < n && !done; k++) {
                if (buffer[k] == '\n')
                    done = true;
                else if (c.line.size() < SOCKET_LINE_MAX)
                    c.line += buffer[k];
            }
            if (done)
                break;
        }
        if (done && !c.line.empty())
            answer_connection(s, &c);
        // The time counts from the accept, not from the last byte, so a client sending a slow
        // trickle is closed after 5 seconds as well.
        if (done || s->now - c.opened > SOCKET_TIMEOUT) {
            close(c.fd);
            // Marks the entry for removal after the loop; erasing it here would invalidate the
            // iteration.
            c.fd = -1;
        }
    }
    std::erase_if(a.connections, [](const AdminConnection& c) { return c.fd < 0; });
}

// An idle_kick of zero or less turns this off. Bots are passed over, as no packets arrive to renew
// their time.
void kick_idle(Server* s) {
    if (s->config.idle_kick <= 0)
        return;
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++) {
        const ServerPlayer& p = s->players[slot];
        // In the game or choosing a team; a download is the server's to finish.
        bool idle_state = p.state == SV_PLAYER_JOINED || p.state == SV_PLAYER_WAITING;
        if (!idle_state || sv_bots_is_bot(s, slot))
            continue;
        if (s->now - s->admin.players[slot].last_heard < s->config.idle_kick)
            continue;
        // Copied before the kick, because `p` refers to the slot itself and the name is needed
        // afterwards.
        std::string name = p.name;
        LOG_INFO("Kicking #%i %s: idle for %i s", slot, name.c_str(), s->config.idle_kick);
        sv_server_kick(s, slot, "Idle");
        tell(s, -1, name + " was kicked for being idle");
    }
}

// Housekeeping at most once a second, however often the update runs.
void sweep(Server* s) {
    ServerAdmin& a = s->admin;
    if (s->now < a.next_sweep)
        return;
    a.next_sweep = s->now + 1.0;
    int ended = sv_bans_list_expire(&a.bans, sv_admin_wall_time(s));
    // The file is rewritten only when a ban really ended, not on each sweep.
    if (ended) {
        LOG_INFO("%i bans ended", ended);
        sv_admin_save_bans(s);
    }
    std::erase_if(a.query_sources, [s](const auto& e) { return s->now - e.second.time > QUERY_SOURCE_IDLE; });
    // A failure record must outlive its lock and then stay quiet for login_lockout seconds;
    // dropping it sooner would forget recent failures.
    std::erase_if(a.logins, [s](const LoginFailures& f) {
        return f.locked_until < s->now && s->now - f.last > s->config.login_lockout;
    });
    // Refusals are summed into one line per sweep, so a flood of queries does not flood the log.
    if (a.queries_refused) {
        LOG_WARN("Refused %llu queries over the rate limit",
                 static_cast<unsigned long long>(a.queries_refused));
        a.queries_refused = 0;
    }
}

}  // namespace

// Bans are measured in wall time because they are saved and must keep their meaning across a
// restart; the timers of a running game use s->now. A clock set in the server replaces the
// system's.
int64_t sv_admin_wall_time(const Server* s) {
    return s->wall_clock ? s->wall_clock() : static_cast<int64_t>(time(nullptr));
}

bool sv_admin_password_equal(const std::string& typed, const std::string& secret) {
    // An unset password matches nothing, not even an empty input.
    if (secret.empty())
        return false;
    // Every byte of the longer text is looked at, whatever matches: the time tells nothing of
    // how much of the password was right.
    size_t n = std::max(typed.size(), secret.size());
    // The length difference counts by itself: with zero padding alone, a text followed by a zero
    // byte would equal the text without it.
    unsigned diff = typed.size() != secret.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char a = i < typed.size() ? static_cast<unsigned char>(typed[i]) : 0;
        unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0;
}

bool sv_admin_local_address(uint32_t a) {
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == (172u << 4 | 1u) ||
           (a >> 16) == (192u << 8 | 168u) || (a >> 16) == (169u << 8 | 254u);
}

bool sv_admin_init(Server* s, bool listen) {
    ServerAdmin& a = s->admin;
    const ServerConfig& c = s->config;
    if (!c.maps.empty()) {
        if (!parse_rotation(c.maps, &a.rotation))
            return false;
    } else {
        // Without a map list the single configured map becomes a rotation of one, so later code
        // can count on at least one entry.
        RotationMap m{c.map_file, c.seed, c.map_name};
        if (m.name.empty())
            m.name = c.map_file.empty() ? "generated-" + std::to_string(c.seed) : file_base_name(c.map_file);
        a.rotation.push_back(m);
    }
    make_order(s);
    a.position = 0;
    if (!c.maps.empty()) {
        // After a shuffle the first map is the first in the order, not in the text, so it is
        // looked up through the order and copied into the config.
        const RotationMap& first = a.rotation[a.order[0]];
        s->config.map_file = first.file;
        s->config.seed = first.seed;
        s->config.map_name = first.name;
    }
    sv_game_rate_bucket_init(&a.query_total, static_cast<float>(c.query_total_rate),
                             static_cast<float>(c.query_total_rate), 0);
    if (!c.bans_file.empty() && !sv_bans_list_load(&a.bans, c.bans_file))
        return false;
    if (!c.bans_file.empty()) {
        // Said at the start, not at the first ban: a read-only folder (/etc under a hardened
        // service) would lose every ban at the next restart.
        size_t slash = c.bans_file.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : c.bans_file.substr(0, slash + 1);
        if (access(folder.c_str(), W_OK) != 0)
            LOG_WARN(
                "The folder of the bans file '%s' is not writable: bans will not outlast the server "
                "(set bans_file)",
                c.bans_file.c_str());
    }
    // Bans that ran out while the server was down are dropped now, and the file is rewritten if
    // there were such.
    if (sv_bans_list_expire(&a.bans, sv_admin_wall_time(s)))
        sv_admin_save_bans(s);
    if (listen && !c.admin_socket.empty() && !open_socket(s))
        return false;
    return true;
}

void sv_admin_close(Server* s) {
    ServerAdmin& a = s->admin;
    for (AdminConnection& c : a.connections)
        close(c.fd);
    a.connections.clear();
    // The path is removed only when this server opened the socket. A start refused because another
    // server answers there leaves socket_fd unset, and the other server's file stays.
    if (a.socket_fd >= 0) {
        close(a.socket_fd);
        unlink(a.socket_path.c_str());
        a.socket_fd = -1;
    }
}

// Without a bans file this reports success, and the bans last as long as the process.
bool sv_admin_save_bans(Server* s) {
    return s->config.bans_file.empty() || sv_bans_list_save(s->admin.bans, s->config.bans_file);
}

// True means the peer was banned and is being disconnected, so the caller must not give it a slot.
bool sv_admin_refused(Server* s, ENetPeer* peer) {
    uint32_t address = ntohl(peer->address.host);
    const Ban* ban = sv_bans_list_find(s->admin.bans, address, sv_admin_wall_time(s));
    if (!ban)
        return false;
    ServerAdmin& a = s->admin;
    // One line per 10 seconds at most: the others are counted, and the count is added to the next
    // line written.
    if (s->now - a.banned_logged >= 10.0) {
        LOG_INFO("Refused %s: banned (%s, %s)%s", sv_bans_format_address(address, 32).c_str(),
                 ban->reason.empty() ? "no reason" : ban->reason.c_str(),
                 sv_bans_format_left(ban->until, sv_admin_wall_time(s)).c_str(),
                 a.banned_unlogged
                     ? (", and " + std::to_string(a.banned_unlogged) + " more banned connects").c_str()
                     : "");
        a.banned_logged = s->now;
        a.banned_unlogged = 0;
    } else {
        a.banned_unlogged++;
    }
    enet_peer_disconnect(peer, DISCONNECT_BANNED);
    return true;
}

void sv_admin_on_connect(Server* s, int slot) {
    AdminPlayer& a = s->admin.players[slot];
    // The whole record is replaced, so a mute, a role or an accepted password does not pass to the
    // slot's next player.
    a = AdminPlayer{};
    ENetPeer* peer = s->players[slot].peer;
    a.address = peer ? ntohl(peer->address.host) : 0;
    float lines = static_cast<float>(s->config.chat_lines);
    // The bucket holds chat_lines and refills over chat_seconds: with 5 lines in 10 s, five may
    // come at once and then one every 2 s.
    sv_game_rate_bucket_init(&a.chat, lines, lines / static_cast<float>(s->config.chat_seconds), s->now);
    a.last_heard = s->now;
}

void sv_admin_on_leave(Server* s, int slot) {
    AdminPlayer& a = s->admin.players[slot];
    // Cleared before the recount, so a running vote is counted against a blank record for this
    // slot.
    a = AdminPlayer{};
    if (s->admin.vote.kind != VOTE_NONE)
        sv_commands_vote_recount(s, slot);
}

void sv_admin_on_join(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    AdminPlayer& a = s->admin.players[slot];
    a.last_heard = s->now;
    if (!s->config.motd.empty())
        tell(s, slot, s->config.motd);
    // Anyone with a role above plain player needs no match password, and a spectator is left as
    // is.
    if (!s->config.password.empty() && !a.passed && a.role == ROLE_PLAYER && p.team != TEAM_SPECTATOR) {
        p.team = TEAM_SPECTATOR;
        tell(s, slot, "This is a private match: type /pass PASSWORD to play. Until then you watch.");
    }
}

bool sv_admin_team_allowed(Server* s, int slot, uint8_t team) {
    ServerPlayer& p = s->players[slot];
    AdminPlayer& a = s->admin.players[slot];
    // Choosing the present team again is granted without starting the waiting time anew.
    if (team == p.team)
        return true;
    if (team != TEAM_SPECTATOR && !s->config.password.empty() && !a.passed && a.role == ROLE_PLAYER) {
        tell(s, slot, "This is a private match: type /pass PASSWORD before you pick a team.");
        return false;
    }
    // With a last change at 100, an interval of 10 and now 103.2, 6.8 s are left and the player
    // reads 7; rounding up avoids a refusal that says 0 s.
    double wait = a.last_team_change + s->config.team_change_interval - s->now;
    if (wait > 0) {
        tell(s, slot,
             "You may change team again in " + std::to_string(static_cast<int>(std::ceil(wait))) + " s.");
        return false;
    }
    a.last_team_change = s->now;
    return true;
}

void sv_admin_heard(Server* s, int slot, uint8_t id) {
    // The answers a client's network layer sends by itself say nothing about its player.
    if (id == PACKET_ECHO_REPLY || id == PACKET_VERSION_SEND || id == PACKET_EXT_INFO ||
        id == PACKET_MAP_CACHED)
        return;
    s->admin.players[slot].last_heard = s->now;
}

// True means the line was dealt with here, as a command or a refusal; false leaves it to the
// caller as ordinary chat. Commands are not stopped by a mute, but they draw on the same rate as
// chat.
bool sv_admin_chat(Server* s, int slot, const char* text) {
    AdminPlayer& a = s->admin.players[slot];
    const ServerPlayer& p = s->players[slot];
    bool command = text[0] == '/';
    if (!command && s->now < a.muted_until) {
        // Told at the chat rate at most: a muted flood is no flood of answers.
        double left = a.muted_until - s->now;
        if (sv_game_rate_bucket_take(&a.chat, s->now))
            tell(s, slot,
                 left > 1e8 ? std::string("You are muted.")
                            : "You are muted for " + std::to_string(static_cast<long>(std::ceil(left))) +
                                  " s more.");
        return true;
    }
    if (!sv_game_rate_bucket_take(&a.chat, s->now)) {
        // The first excess brings a warning, another within ten times chat_seconds a mute: with 10
        // s, the second one inside 100 s.
        if (s->now - a.warned > 10.0 * s->config.chat_seconds) {
            a.warned = s->now;
            tell(s, slot,
                 "Slow down: at most " + std::to_string(s->config.chat_lines) + " lines in " +
                     std::to_string(s->config.chat_seconds) + " s, or you will be muted.");
        } else {
            // Puts the last warning far in the past, so that after the mute the next excess starts
            // with a warning again.
            a.warned = -1e9;
            a.muted_until = s->now + s->config.chat_mute;
            LOG_INFO("Muted #%i %s for %i s: chat flood", slot, p.name, s->config.chat_mute);
            tell(s, slot,
                 "You are muted for " + std::to_string(s->config.chat_mute) + " s for flooding the chat.");
        }
        return true;
    }
    if (command) {
        LOG_INFO("#%i %s: %s", slot, p.name[0] ? p.name : "?", sv_commands_loggable(text).c_str());
        std::string answer = sv_commands_run(s, slot, a.role, text);
        // Each line of the answer goes out as a message of its own, and empty lines are skipped.
        size_t start = 0;
        while (start < answer.size()) {
            size_t end = answer.find('\n', start);
            if (end == std::string::npos)
                end = answer.size();
            if (end > start)
                tell(s, slot, answer.substr(start, end - start));
            start = end + 1;
        }
        return true;
    }
    return false;
}

void sv_admin_on_kill(Server* s, int slot, int killer) {
    AdminPlayer& a = s->admin.players[slot];
    a.deaths++;
    a.streak = 0;
    // A player's own kill, or a killer outside the slots, counts as a death but feeds no streak.
    // best_streak survives the killer's later death; streak does not.
    if (killer != slot && killer >= 0 && killer < PROTOCOL_MAX_PLAYERS) {
        AdminPlayer& k = s->admin.players[killer];
        k.streak++;
        k.best_streak = std::max(k.best_streak, k.streak);
    }
}

// True tells the caller that a map change will follow. With fewer than two maps nothing is marked
// and the caller carries on by itself.
bool sv_admin_round_won(Server* s) {
    if (s->admin.rotation.size() < 2)
        return false;
    s->admin.change_pending = true;
    return true;
}

void sv_admin_loaded(Server* s, int slot) {
    AdminPlayer& a = s->admin.players[slot];
    ServerPlayer& p = s->players[slot];
    // Only players who were in the game when the map changed carry this flag; for others finishing
    // a download there is nothing to do here.
    if (!a.rejoin)
        return;
    a.rejoin = false;
    a.last_heard = s->now;
    p.state = SV_PLAYER_JOINED;
    p.alive = false;
    sv_game_on_join(s, slot);
    tell(s, slot, "Now playing " + s->map.name);
}

double sv_admin_time_left(const Server* s) {
    if (s->config.time_limit <= 0)
        return -1;
    // Held at 0 once the limit has passed, since -1 already means that there is no limit.
    return std::max(0.0, s->config.time_limit * 60.0 - (s->now - s->admin.map_start));
}

int sv_admin_next_map(const Server* s) {
    const ServerAdmin& a = s->admin;
    if (a.order.empty())
        return -1;
    // Wraps round: with three maps at position 2, (2 + 1) % 3 leads back to the first in the
    // order.
    return a.order[(a.position + 1) % a.order.size()];
}

// A map can be named by its display name, its file as written in the rotation, or "seed:42" for a
// generated one. When several match, the first in the rotation wins.
int sv_admin_find_map(const Server* s, const std::string& name) {
    const std::vector<RotationMap>& r = s->admin.rotation;
    for (size_t i = 0; i < r.size(); i++) {
        bool seed = r[i].file.empty() && name == "seed:" + std::to_string(r[i].seed);
        if (name == r[i].name || (!r[i].file.empty() && name == r[i].file) || seed)
            return static_cast<int>(i);
    }
    return -1;
}

// A negative index means the next map in the order. The new map is loaded in full before the
// running game is touched, so a failed load leaves players where they are.
bool sv_admin_change_map(Server* s, int index) {
    ServerAdmin& a = s->admin;
    // Cleared before the load is tried, so a map that fails is not tried again on each update.
    a.change_pending = false;
    a.pending_map = -1;
    if (a.rotation.empty())
        return false;
    int position = (a.position + 1) % static_cast<int>(a.order.size());
    if (index >= 0) {
        // The order maps positions to rotation indices, so the position is found by searching for
        // the index. Each rotation index occurs in it once; the argument must be one of them.
        position = static_cast<int>(std::find(a.order.begin(), a.order.end(), index) - a.order.begin());
    } else if (position == 0 && s->config.maps_shuffle && a.order.size() > 2) {
        make_order(s);  // a new order for the next pass through the rotation
    }
    const RotationMap& next = a.rotation[a.order[position]];
    // The loader reads its map from a config, so the choice goes into a copy and reaches the real
    // one only after success.
    ServerConfig c = s->config;
    c.map_file = next.file;
    c.seed = next.seed;
    c.map_name = next.name;
    ServerMap fresh;
    if (!sv_map_load(&fresh, c)) {
        LOG_ERROR("Cannot start the map '%s'; staying on '%s'", next.name.c_str(), s->map.name.c_str());
        sv_map_free(&fresh);
        a.position = position;  // the next change tries the one after it
        a.map_start = s->now;
        return false;
    }
    if (a.vote.kind != VOTE_NONE)
        sv_commands_vote_cancel(s, "the map changes");
    tell(s, -1, "Next map: " + next.name);
    // After the swap `fresh` holds the old map, and that is what the next line frees.
    sv_map_swap(&s->map, &fresh);
    sv_map_free(&fresh);
    s->config.map_file = c.map_file;
    s->config.seed = c.seed;
    s->config.map_name = c.map_name;
    a.position = position;
    a.map_start = s->now;
    LOG_INFO("Map change to '%s'", next.name.c_str());
    for (int slot = 0; slot < PROTOCOL_MAX_PLAYERS; slot++) {
        ServerPlayer& p = s->players[slot];
        if (p.state == SV_PLAYER_FREE)
            continue;
        p.kills = 0;
        a.players[slot].deaths = a.players[slot].streak = 0;
        a.players[slot].last_heard = s->now;  // the download is no idle time
        // Bots download nothing: they keep their state and enter the new game below.
        if (sv_bots_is_bot(s, slot))
            continue;
        // Must be read before the state is overwritten with loading; sv_admin_loaded uses it to
        // put the player straight back into the game.
        a.players[slot].rejoin = p.state == SV_PLAYER_JOINED;
        p.alive = false;
        p.state = SV_PLAYER_LOADING;
        p.stream.reset();  // a download of the old map is over
    }
    s->block_log.clear();  // its changes belong to the old map
    // The game is set up for the new map before the bots enter it. Human players follow one by one
    // as their downloads finish.
    sv_game_init(s);
    for (int slot = 0; slot < PROTOCOL_MAX_PLAYERS; slot++)
        if (sv_bots_is_bot(s, slot) && s->players[slot].state == SV_PLAYER_JOINED)
            sv_game_on_join(s, slot);
    sv_map_stream(&s->map);
    for (int slot = 0; slot < PROTOCOL_MAX_PLAYERS; slot++)
        if (s->players[slot].state == SV_PLAYER_LOADING)
            sv_server_start_download(s, slot);
    return true;
}

void sv_admin_update(Server* s) {
    ServerAdmin& a = s->admin;
    sv_commands_vote_update(s);
    // Both outcomes renew map_start, here or in sv_admin_change_map even when the load fails;
    // otherwise the limit would strike again on the next pass.
    if (s->config.time_limit > 0 && s->now - a.map_start >= s->config.time_limit * 60.0 &&
        !a.change_pending) {
        LOG_INFO("The time limit of %i minutes is up", s->config.time_limit);
        if (a.rotation.size() >= 2) {
            a.change_pending = true;
        } else {
            tell(s, -1, "Time is up: the round starts again");
            sv_game_reset_round(s);
            a.map_start = s->now;
        }
    }
    // Comes after the time limit test, so an elapsed limit changes the map in this same pass. A
    // pending_map of -1 takes the next in the order.
    if (a.change_pending)
        sv_admin_change_map(s, a.pending_map);
    kick_idle(s);
    sweep(s);
    poll_socket(s);
}

bool sv_admin_query_allowed(Server* s, uint32_t address) {
    ServerAdmin& a = s->admin;
    double now = sv_server_clock(s);
    auto it = a.query_sources.find(address);
    if (it == a.query_sources.end()) {
        if (a.query_sources.size() >= QUERY_SOURCES_MAX)
            a.query_sources.clear();
        RateBucket fresh;
        float rate = static_cast<float>(s->config.query_rate);
        sv_game_rate_bucket_init(&fresh, rate, rate, now);
        it = a.query_sources.emplace(address, fresh).first;
    }
    // The source's own bucket is asked first, and a refusal there skips the second call: an
    // address over its rate uses up none of the total that the others share.
    if (!sv_game_rate_bucket_take(&it->second, now) || !sv_game_rate_bucket_take(&a.query_total, now)) {
        a.queries_refused++;
        return false;
    }
    return true;
}

// Returns how many connected players the ban removed. It is stored and saved first, so one of them
// reconnecting at once is already refused.
int sv_admin_ban(Server* s, const Ban& ban) {
    sv_bans_list_add(&s->admin.bans, ban);
    sv_admin_save_bans(s);
    LOG_INFO("Banned %s (%s): %s", sv_bans_format_address(ban.address, ban.prefix).c_str(),
             sv_bans_format_left(ban.until, sv_admin_wall_time(s)).c_str(), ban.reason.c_str());
    int count = 0;
    int64_t now = sv_admin_wall_time(s);
    for (int slot = 0; slot < PROTOCOL_MAX_PLAYERS; slot++) {
        const AdminPlayer& a = s->admin.players[slot];
        if (s->players[slot].state == SV_PLAYER_FREE || !s->players[slot].peer)
            continue;
        // A list holding just this ban lets the players be matched by the same rule, prefix and
        // end time included, as new connections are.
        BanList one;
        sv_bans_list_add(&one, ban);
        if (sv_bans_list_find(one, a.address, now)) {
            sv_admin_disconnect_banned(s, slot, ban.reason.empty() ? "Banned" : ban.reason.c_str());
            count++;
        }
    }
    return count;
}

void sv_admin_disconnect_banned(Server* s, int slot, const char* reason) {
    // Sends the same disconnect code that a banned address gets when it tries to connect.
    sv_server_kick(s, slot, reason, DISCONNECT_BANNED);
}

}  // namespace sv
