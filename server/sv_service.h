#pragma once
// The parts of running as a service that live outside the Server record: the log file (reopened
// when logrotate has moved it) and the client side of the admin socket.
#include <string>

namespace sv {

// Appends every log line, dated, to `path` from now on. False, with a logged error, when the
// file cannot be opened.
bool sv_service_log_open(const std::string& path);
// Closes the log file and opens the same path again (after SIGHUP); the old file keeps what was
// written before.
bool sv_service_log_reopen();
void sv_service_log_close();

// Sends one command line to the admin socket at `path` and reads the answer until the server
// closes, at most `timeout_ms`. False, with the reason in *error, when the socket cannot be
// reached (a missing file, a refused permission, nobody listening) or the time runs out.
bool sv_service_admin_socket_send(const std::string& path, const std::string& command, std::string* answer,
                                  std::string* error, int timeout_ms = 5000);

}  // namespace sv
