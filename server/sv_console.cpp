/*
 * Runs operator commands from standard input and logs their answers. Polling gathers bytes in the
 * ServerConsole, where an unfinished line survives between calls, and hands each finished line to
 * sv_console_run, which handles "quit" itself and passes the rest on.
 */
#include "sv_console.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

#include "log.h"
#include "sv_commands.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr size_t CONSOLE_LINE_MAX = 512;

}  // namespace

std::string sv_console_run(Server* s, ServerConsole* console, const std::string& line) {
    std::string command = line.substr(line[0] == '/' ? 1 : 0);
    // An empty line ends here too: its line[0] is the terminating null.
    if (command.find_first_not_of(' ') == std::string::npos)
        return "";
    std::string answer;
    if (command == "quit") {
        console->quit = true;
        answer = "quitting\n";
    } else {
        answer = sv_commands_run(s, -1, ROLE_CONSOLE, command);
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
            // An ended input keeps polling as ready, so without this flag each later call would
            // read it again.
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
