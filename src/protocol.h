#pragma once
// The game's wire protocol, shared by the client and the dedicated server: message ids, every
// message layout with a bounds-checked codec, the frame and colour conversions, the enumerations,
// the disconnect reasons and the kill-feed texts. No ENet, no GL: the transport is the caller's.
//
// A packet is one id byte followed by its payload. Decoders take the payload (after the id byte)
// and its length; they return false, leaving nothing half-trusted to act on, when the payload is
// shorter than the message's layout. Texts are always cut to their fields and terminated.
// Encoders write the id byte and the payload and return the total length, or 0 when it does not
// fit the buffer.
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Constants and enumerations

constexpr uint16_t PROTOCOL_DEFAULT_PORT = 32887;
constexpr uint16_t PROTOCOL_LAN_PORT_FIRST = 32882;
constexpr uint16_t PROTOCOL_LAN_PORT_LAST = 32891;
constexpr uint32_t PROTOCOL_VERSION_FIRST = 3;   // asked first in the connect data word
constexpr uint32_t PROTOCOL_VERSION_SECOND = 4;  // asked when the first attempt failed
constexpr int PROTOCOL_MAX_PLAYERS = 256;

constexpr size_t PROTOCOL_NAME_SIZE = 20;  // player name field, terminator included
constexpr size_t PROTOCOL_TEAM_NAME_LENGTH = 10;
constexpr size_t PROTOCOL_CHAT_SIZE = 256;  // received chat text, terminator included
constexpr size_t PROTOCOL_MAP_NAME_SIZE = 64;
constexpr size_t PROTOCOL_OS_TEXT_SIZE = 64;
constexpr size_t PROTOCOL_KICK_REASON_LENGTH = 16;
constexpr int PROTOCOL_TERRITORIES = 16;
constexpr size_t PROTOCOL_CLIENT_SEND_MAX = 511;  // payload bytes the client's send buffer holds

enum PacketId : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_HIT = 5,     // client to server
    PACKET_SET_HP = 5,  // server to client
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_MAP_CACHED = 31,    // client to server
    PACKET_ECHO_REQUEST = 31,  // server to client
    PACKET_ECHO_REPLY = 32,
    PACKET_VERSION_GET = 33,
    PACKET_VERSION_SEND = 34,
    PACKET_EXT_INFO = 60,
};

enum : uint8_t { TEAM_1 = 0, TEAM_2 = 1, TEAM_SPECTATOR = 255 };
enum : uint8_t { WEAPON_RIFLE = 0, WEAPON_SMG = 1, WEAPON_SHOTGUN = 2 };
enum : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };
enum : uint8_t {
    INPUT_FORWARD = 1 << 0,
    INPUT_BACKWARD = 1 << 1,
    INPUT_LEFT = 1 << 2,
    INPUT_RIGHT = 1 << 3,
    INPUT_JUMP = 1 << 4,
    INPUT_CROUCH = 1 << 5,
    INPUT_SNEAK = 1 << 6,
    INPUT_SPRINT = 1 << 7,
};
enum : uint8_t { WEAPON_INPUT_PRIMARY = 1 << 0, WEAPON_INPUT_SECONDARY = 1 << 1 };
enum : uint8_t { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3, HIT_MELEE = 4 };
enum : uint8_t {
    KILL_WEAPON = 0,
    KILL_HEADSHOT = 1,
    KILL_MELEE = 2,
    KILL_GRENADE = 3,
    KILL_FALL = 4,
    KILL_TEAM_CHANGE = 5,
    KILL_WEAPON_CHANGE = 6,
};
enum : uint8_t {
    BLOCK_ACTION_BUILD = 0,
    BLOCK_ACTION_DESTROY = 1,
    BLOCK_ACTION_SPADE = 2,    // three stacked blocks
    BLOCK_ACTION_GRENADE = 3,  // 3 x 3 x 3
};
enum : uint8_t {
    CHAT_ALL = 0,
    CHAT_TEAM = 1,
    CHAT_SYSTEM = 2,
    CHAT_BIG = 3,
    CHAT_INFO = 4,
    CHAT_WARNING = 5,
    CHAT_ERROR = 6,
};
enum : uint8_t { GAMEMODE_CTF = 0, GAMEMODE_TC = 1 };
enum : uint8_t { DAMAGE_HIT = 1 };
// Capture-the-flag object ids of PacketMoveObject.
enum : uint8_t { CTF_INTEL_1 = 0, CTF_INTEL_2 = 1, CTF_BASE_1 = 2, CTF_BASE_2 = 3 };

enum : uint32_t {
    DISCONNECT_UNDEFINED = 0,
    DISCONNECT_BANNED = 1,
    DISCONNECT_CONNECTION_LIMIT = 2,
    DISCONNECT_WRONG_PROTOCOL = 3,
    DISCONNECT_SERVER_FULL = 4,
    DISCONNECT_SHUTDOWN = 5,
    DISCONNECT_KICKED = 10,
    DISCONNECT_INVALID_NAME = 20,
};

// Extensions 0xC0 and above change the meaning of existing messages and add no ids.
constexpr uint8_t EXTENSION_PACKETLESS_FIRST = 0xC0;
constexpr uint8_t EXTENSION_PLAYERS_256 = 0xC0;    // 25-byte world update entries
constexpr uint8_t EXTENSION_MESSAGE_TYPES = 0xC1;  // chat types 3 to 6
constexpr uint8_t EXTENSION_KICK_REASON = 0xC2;    // kick reason as system chat from id 255

// ---------------------------------------------------------------------------------------------
// Messages with a fixed layout. Colours are red + 256 * green + 65536 * blue; positions and
// directions stay in the wire frame (convert with the helpers below).

struct PacketPositionData {
    float x, y, z;
};
struct PacketOrientationData {
    float x, y, z;
};
struct PacketInputData {
    uint8_t player_id, keys;
};
struct PacketWeaponInput {
    uint8_t player_id, input;
};
struct PacketHit {
    uint8_t target_id, hit_type;
};
struct PacketSetHP {
    uint8_t health, type;
    float source[3];
};
struct PacketGrenade {
    uint8_t player_id;
    float fuse;
    float pos[3];
    float velocity[3];
};
struct PacketSetTool {
    uint8_t player_id, tool;
};
struct PacketSetColor {
    uint8_t player_id;
    uint32_t colour;
};
struct PacketExistingPlayer {
    uint8_t player_id, team, weapon, tool;
    uint32_t kills;
    uint32_t colour;
    char name[PROTOCOL_NAME_SIZE];
};
struct PacketMoveObject {
    uint8_t object_id, team;
    float pos[3];
};
struct PacketCreatePlayer {
    uint8_t player_id, weapon, team;
    float pos[3];
    char name[PROTOCOL_NAME_SIZE];
};
struct PacketBlockAction {
    uint8_t player_id, action;
    int32_t x, y, z;
};
struct PacketBlockLine {
    uint8_t player_id;
    int32_t start[3];
    int32_t end[3];
};
struct PacketKillAction {
    uint8_t victim_id, killer_id, kill_type, respawn_time;
};
struct PacketChatMessage {
    uint8_t player_id, type;
    char text[PROTOCOL_CHAT_SIZE];
};
struct PacketPlayerLeft {
    uint8_t player_id;
};
struct PacketTerritoryCapture {
    uint8_t territory, winning, team;
};
struct PacketProgressBar {
    uint8_t territory, team;
    int8_t rate;
    float progress;
};
struct PacketIntelCapture {
    uint8_t player_id, winning;
};
struct PacketIntelPickup {
    uint8_t player_id;
};
struct PacketIntelDrop {
    uint8_t player_id;
    float pos[3];
};
struct PacketRestock {
    uint8_t player_id;
};
struct PacketFogColor {
    uint32_t colour;
};
struct PacketWeaponReload {
    uint8_t player_id, ammo, reserve;
};
struct PacketChangeTeam {
    uint8_t player_id, team;
};
struct PacketChangeWeapon {
    uint8_t player_id, weapon;
};
struct PacketMapCached {
    uint8_t cached;
};
struct PacketVersionSend {
    uint8_t client, major, minor, revision;
    char os[PROTOCOL_OS_TEXT_SIZE];
};

// PacketMapStart: the short form carries the size only. The long form's CRC-32 is sent most
// significant byte first, so that the CRC printed as "%08X" names the same cache file as its
// four bytes printed in wire order; `crc` holds it read that way.
struct PacketMapStart {
    uint32_t size;
    bool long_form;
    uint32_t crc;
    char name[PROTOCOL_MAP_NAME_SIZE];
};

struct CtfState {
    uint8_t score[2];
    uint8_t capture_limit;
    uint8_t intel_flags;      // bit 0: first team's intel is carried, bit 1: second team's
    uint8_t intel_holder[2];  // meaningful while carried
    float intel_pos[2][3];    // meaningful while not carried
    float base[2][3];
};
struct Territory {
    float pos[3];
    uint8_t team;
};
struct TcState {
    uint8_t count;  // decoded counts are cut to PROTOCOL_TERRITORIES
    Territory territory[PROTOCOL_TERRITORIES];
};
struct PacketStateData {
    uint8_t player_id;
    uint32_t fog_colour;
    uint32_t team_colour[2];
    char team_name[2][PROTOCOL_TEAM_NAME_LENGTH + 1];
    uint8_t gamemode;  // modes other than GAMEMODE_CTF and GAMEMODE_TC carry no mode data
    CtfState ctf;
    TcState tc;
};

struct ExtensionEntry {
    uint8_t id, version;
};
struct PacketExtInfo {
    uint8_t count;
    ExtensionEntry entries[255];
};

struct WorldUpdateEntry {
    uint8_t player_id;
    float pos[3];
    float orientation[3];
};

// Payload sizes of the fixed layouts.
constexpr size_t STATE_DATA_HEADER_SIZE = 31;
constexpr size_t STATE_DATA_CTF_SIZE = 83;
constexpr size_t STATE_DATA_TC_SIZE = 240;
constexpr size_t WORLD_UPDATE_ENTRY_24 = 24;
constexpr size_t WORLD_UPDATE_ENTRY_25 = 25;

// ---------------------------------------------------------------------------------------------
// Codec

[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketPositionData* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketOrientationData* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketInputData* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponInput* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketHit* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketSetHP* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketGrenade* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketSetTool* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketSetColor* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketExistingPlayer* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketMoveObject* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketCreatePlayer* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketBlockAction* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketBlockLine* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketKillAction* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketChatMessage* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketPlayerLeft* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketTerritoryCapture* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketProgressBar* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketIntelCapture* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketIntelPickup* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketIntelDrop* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketRestock* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketFogColor* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponReload* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketChangeTeam* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketChangeWeapon* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketMapCached* out);
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketVersionSend* out);
// Exactly 4 bytes is the short form; the long form needs at least the size and the CRC.
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketMapStart* out);
// False when shorter than its mode's layout; an unknown mode needs the 31-byte header only.
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketStateData* out);
// False when the list is shorter than 1 + 2 * count.
[[nodiscard]] bool packet_decode(const uint8_t* payload, size_t length, PacketExtInfo* out);

size_t packet_encode(const PacketPositionData& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketOrientationData& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketInputData& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketWeaponInput& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketHit& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketSetHP& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketGrenade& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketSetTool& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketSetColor& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketExistingPlayer& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketMoveObject& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketCreatePlayer& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketBlockAction& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketBlockLine& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketKillAction& p, uint8_t* out, size_t capacity);
// The text is sent with its terminator.
size_t packet_encode(const PacketChatMessage& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketPlayerLeft& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketTerritoryCapture& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketProgressBar& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketIntelCapture& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketIntelPickup& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketIntelDrop& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketRestock& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketFogColor& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketWeaponReload& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketChangeTeam& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketChangeWeapon& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketMapCached& p, uint8_t* out, size_t capacity);
// The operating-system text runs to the end of the payload, without terminator.
size_t packet_encode(const PacketVersionSend& p, uint8_t* out, size_t capacity);
// Short form when `long_form` is false; the long form adds the CRC and the terminated name.
size_t packet_encode(const PacketMapStart& p, uint8_t* out, size_t capacity);
// 83 bytes in capture the flag, 240 in territory control, 31 for any other mode.
size_t packet_encode(const PacketStateData& p, uint8_t* out, size_t capacity);
size_t packet_encode(const PacketExtInfo& p, uint8_t* out, size_t capacity);

// An id byte followed by `length` raw bytes (map chunks, echo requests and replies, the
// version question). Returns 1 + length, or 0 when it does not fit.
size_t packet_encode_raw(uint8_t id, const uint8_t* data, size_t length, uint8_t* out, size_t capacity);
// Encodes a message of the client into a buffer of PROTOCOL_CLIENT_SEND_MAX payload bytes and
// hands its id byte and payload to `send`. False when it does not encode; nothing is sent then.
template <class T>
bool packet_encode_send(const T& message, void (*send)(uint8_t id, const void* data, size_t length)) {
    uint8_t buffer[PROTOCOL_CLIENT_SEND_MAX + 1];
    size_t n = packet_encode(message, buffer, sizeof buffer);
    if (n)
        send(buffer[0], buffer + 1, n - 1);
    return n != 0;
}

// PacketWorldUpdate. Decodes up to `capacity` entries and returns their number: the 24-byte form
// (slot = entry index, entries past the last slot dropped) when the length is a positive multiple
// of 24, else the 25-byte form when it is a positive multiple of 25, else 0.
int packet_world_update_decode(const uint8_t* payload, size_t length, WorldUpdateEntry* out, int capacity);
// The 24-byte form: entry i for slot i, `count` entries (at most 256).
size_t packet_world_update_encode_24(const WorldUpdateEntry* entries, int count, uint8_t* out,
                                     size_t capacity);
// The 25-byte form. A payload that would also be a multiple of 24 (24, 48 ... entries) would be
// read as the 24-byte form, so the last entry is repeated once to keep the form unambiguous.
size_t packet_world_update_encode_25(const WorldUpdateEntry* entries, int count, uint8_t* out,
                                     size_t capacity);

// Smallest payload of each message a client receives (from the server) and a server receives
// (from a client); -1 for an id that has no handler on that side.
int protocol_min_payload_from_server(uint8_t id);
int protocol_min_payload_from_client(uint8_t id);

// ---------------------------------------------------------------------------------------------
// Frames, colours and texts

// A wire position (x, y, z) is (x, 63 - z, y) in the client; a direction (x, -z, y).
void protocol_pos_from_wire(const float wire[3], float client[3]);
void protocol_pos_to_wire(const float client[3], float wire[3]);
void protocol_dir_from_wire(const float wire[3], float client[3]);
void protocol_dir_to_wire(const float client[3], float wire[3]);
// The same for a block cell: wire cell (x, y, z) is client cell (x, 63 - z, y).
void protocol_cell_from_wire(const int32_t wire[3], int client[3]);
void protocol_cell_to_wire(const int client[3], int32_t wire[3]);

// red + 256 * green + 65536 * blue from the bytes, and back.
// The colours the client's texts use, in that form.
constexpr int PROTOCOL_COLOUR_RED = 0x0000FF;
constexpr int PROTOCOL_COLOUR_YELLOW = 0x00FFFF;
constexpr int PROTOCOL_COLOUR_WHITE = 0xFFFFFF;
uint32_t protocol_colour(uint8_t red, uint8_t green, uint8_t blue);
inline uint8_t protocol_red(uint32_t colour) {
    return colour & 0xFF;
}
inline uint8_t protocol_green(uint32_t colour) {
    return (colour >> 8) & 0xFF;
}
inline uint8_t protocol_blue(uint32_t colour) {
    return (colour >> 16) & 0xFF;
}

// The text of a disconnect reason code: "Banned", "Server full" ..., "Unknown" for other codes.
const char* protocol_disconnect_text(uint32_t code);

// "Rifle", "SMG", "Shotgun"; "Gun" for a weapon number outside 0 to 2.
const char* protocol_weapon_name(uint8_t weapon);

// Writes the kill-feed line of a kill into `out` (always terminated). Returns false, writing an
// empty text, for a kill type above KILL_WEAPON_CHANGE.
bool protocol_kill_text(char* out, size_t size, uint8_t kill_type, const char* killer, const char* victim,
                        uint8_t killer_weapon);

// The kill-feed colour: 255 when the local player killed or died, else the killer's team colour;
// -1 when the line is not shown (killer on neither team).
int protocol_kill_colour(uint8_t local_id, uint8_t killer_id, uint8_t victim_id, uint8_t killer_team,
                         uint32_t team_1_colour, uint32_t team_2_colour);

// The cells a PacketBlockLine covers, from `start` to `end` in the wire frame (x, y 0..511,
// z 0..63), in order, written to `out` when given. Returns the number of cells: both ends
// included when the line fits in PROTOCOL_BLOCK_LINE_MAX cells, at most that many, and the walk
// stops early where it would leave the map. Client and server use it so they agree on the cells.
constexpr int PROTOCOL_BLOCK_LINE_MAX = 64;
int protocol_block_line(const int32_t start[3], const int32_t end[3], int32_t (*out)[3]);

// Copies at most size - 1 bytes of `text`, stopping at its terminator, and terminates.
void protocol_copy_text(char* out, size_t size, const char* text, size_t text_length);
