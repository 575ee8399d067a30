#pragma once
// Operator commands typed on the server's standard input, one per line: the commands of
// sv_commands with every right (with or without their "/"), and "quit".
#include <string>

namespace sv {

struct Server;

struct ServerConsole {
    std::string line;     // the part of a line read so far
    bool closed = false;  // standard input ended: stop reading it
    bool quit = false;    // "quit" was typed
};

// Reads what is waiting on standard input without blocking and runs every complete line.
void sv_console_poll(Server* server, ServerConsole* console);
// Runs one command line; returns its answer text (also logged).
std::string sv_console_run(Server* server, ServerConsole* console, const std::string& line);

}  // namespace sv
