#include "sv_console.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

#include "log.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr size_t CONSOLE_LINE_MAX = 512;

std::string list_players(const Server* s) {
    static const char* const STATES[] = {"free", "loading", "choosing", "playing"};
    std::string out;
    for (int i = 0; i < PROTOCOL_MAX_PLAYERS; i++) {
        const ServerPlayer& p = s->players[i];
        if (p.state == SV_PLAYER_FREE)
            continue;
        char line[256];
        snprintf(line, sizeof line, "#%i %s %s team %i kills %u health %u at %.1f %.1f %.1f\n", i,
                 p.name[0] ? p.name : "-", STATES[p.state], p.team, p.kills, p.health, p.pos[0], p.pos[1],
                 p.pos[2]);
        out += line;
    }
    return out.empty() ? "no players\n" : out;
}

}  // namespace

std::string sv_console_run(Server* s, ServerConsole* console, const std::string& line) {
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    std::string answer;
    if (command == "players") {
        answer = list_players(s);
    } else if (command == "status") {
        char line[256];
        snprintf(line, sizeof line, "players %i/%i, map %s, block changes %llu, bad messages %llu\n",
                 server_player_count(s), s->config.max_players, s->map.name.c_str(),
                 static_cast<unsigned long long>(s->block_changes), static_cast<unsigned long long>(s->bad_messages));
        answer = line;
    } else if (command == "kick") {
        char* end = nullptr;
        long slot = strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || slot < 0 || slot >= PROTOCOL_MAX_PLAYERS || s->players[slot].state == SV_PLAYER_FREE) {
            answer = "no such player\n";
        } else {
            std::string reason = *end == ' ' ? std::string(end + 1) : "Kicked";
            server_kick(s, static_cast<int>(slot), reason.c_str());
            answer = "kicked #" + std::to_string(slot) + "\n";
        }
    } else if (command == "say") {
        server_system_message(s, -1, rest.c_str());
        answer = "said\n";
    } else if (command == "quit") {
        console->quit = true;
        answer = "quitting\n";
    } else if (command.empty()) {
        return "";
    } else {
        answer = "commands: players, status, kick <id> [reason], say <text>, quit\n";
    }
    LOG_INFO("%s", answer.c_str());
    return answer;
}

void sv_console_poll(Server* s, ServerConsole* console) {
    while (!console->closed) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP)))
            return;
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            console->closed = true;
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (buffer[i] == '\n') {
                sv_console_run(s, console, console->line);
                console->line.clear();
            } else if (buffer[i] != '\r' && console->line.size() < CONSOLE_LINE_MAX) {
                console->line += buffer[i];
            }
        }
    }
}

}  // namespace sv
