#pragma once
// The commands of a public server, typed in chat as lines beginning with "/" or on the console
// and the admin socket without it. Each command belongs to a role: every player, moderators,
// admins, or the console alone; a player is told what it may not do. Votes live here too.
#include <string>

#include "sv_admin.h"

namespace sv {

struct Server;

// Runs one command line (with or without its leading "/") for the player in `slot` with
// `role`, or for the console (slot -1, ROLE_CONSOLE). Returns the answer for the sender, lines
// separated by "\n"; what others are told goes out by itself.
std::string sv_commands_run(Server* server, int slot, AdminRole role, const std::string& line);
// A command as it may be logged: "/login" and "/pass" without their password.
std::string sv_commands_loggable(const std::string& line);
// Expires the vote under way when its time is up.
void sv_commands_vote_update(Server* server);
// Counts the vote again (the player in `leaving` is about to leave): it may pass or fail now.
void sv_commands_vote_recount(Server* server, int leaving = -1);
void sv_commands_vote_cancel(Server* server, const char* why);

}  // namespace sv
