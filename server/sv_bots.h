#pragma once
// Bots: players the server runs itself (option "bots"). They take free slots, join the two teams
// in turn and walk, turn, jump and shoot with the same movement steps and the same rules as a
// client's player; everything they do reaches the clients as a client's actions would (created
// players, input and weapon-input messages, world updates, reloads, kills). They have no peer:
// what the server sends to a bot's slot goes nowhere. A bot gives its slot up when a real
// client finds the server full, and comes back when a slot is free again. Still bots (option
// "bot-still") only stand and face their own way, where the bot area's spread placed them.
//
// Everything is deterministic for a given seed and sequence of service passes: each bot draws
// from its own generator, seeded from the map seed and the slot.
#include <cstdint>

#include "protocol.h"

namespace sv {

struct Server;

// What the server keeps of one bot, beside its player record.
struct ServerBot {
    bool active = false;
    uint32_t random = 1;
    float yaw = 0, pitch = 0;  // radians; yaw 0 looks along +x, pitch > 0 looks down
    double next_think = 0;     // the bot decides about 10 times a second
    double next_wander = 0;    // when it picks a new direction to walk
    double next_report = 0;    // when it reports its position to the rules
    double next_shot = 0;
    double reload_done = 0;     // reloading until then (0: not reloading)
    int magazine = 0;           // shots left before the next reload
    int target = -1;            // the enemy it aims at, -1 none
    int stuck = 0;              // thinks in a row that it pushed forward without moving
    float last_report[3] = {};  // the position of the last report
    float last_think[3] = {};   // where it stood at the last think
    float goal[2] = {};         // where it walks to when no enemy is in sight (x, y)
    double goal_until = 0;      // when it picks another goal even if it has not arrived
};

struct ServerBots {
    ServerBot slot[PROTOCOL_MAX_PLAYERS];
    double next_fill = 0;  // when free slots are next filled up to the configured number
};

// Fills free slots with the configured number of bots (called once the map and rules are
// ready). Returns the number of bots that joined.
int sv_bots_start(Server* server);
// One service pass: fills slots that became free up to the configured number, then lets every
// living bot move, aim and shoot.
void sv_bots_update(Server* server);
// Frees one bot's slot for a real client when the server is full. True when a bot left.
bool sv_bots_make_room(Server* server);
// The slot was dropped (by the server or a console command): it holds no bot any more.
void sv_bots_forget(Server* server, int slot);
// True when `slot` holds a bot.
bool sv_bots_is_bot(const Server* server, int slot);
// The number of bots in the game.
int sv_bots_count(const Server* server);
// Where a bot respawns when the config gives the bots an area ("bot-area"): a spot on the
// ground around that column. False when the slot holds no bot or no area is set; the caller
// then takes its team's spawn.
bool sv_bots_spawn_position(Server* server, int slot, float pos[3]);

}  // namespace sv
