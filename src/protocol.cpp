/*
 * Translates game messages between C++ structs and the little-endian byte payloads on the wire,
 * and converts positions, directions and colours between the wire's conventions and the client's.
 * For most messages a single field list, instantiated once with the bounds-checked Reader and once
 * with the Writer, fixes the byte order for both directions, so the two cannot drift apart.
 * Decoders take a payload without its id byte and return false when it is too short; encoders
 * write the id first and return the total length, or 0 when the buffer is too small. World
 * updates, extension lists and raw payloads have their own routines. The rest supplies minimum
 * payload sizes, kill and disconnect texts, and the cells of a block line.
 */
#include "protocol.h"

#include <cstdio>
#include <cstring>

#include "voxel.h"  // the map's size bounds the frames and the block lines

namespace {

// The top layer's height in the client frame: wire z = 0 is client y = 63.
constexpr int PROTOCOL_TOP = VOXEL_MAP_Z - 1;

// Reads little-endian fields; a read past the end sets `overflow` and yields zero, so a decoder
// checks the flag once after all its fields.
struct Reader {
    // Borrowed, not owned: the payload must outlive the reader.
    const uint8_t* data;
    size_t length;
    size_t offset = 0;
    bool overflow = false;

    // Keeps offset <= length, so the subtraction cannot wrap below zero. The flag is sticky: after
    // one failed read even a smaller one fails, which stops later fields from picking up bytes
    // that belong to an earlier one.
    bool take(size_t n) {
        if (overflow || length - offset < n) {
            overflow = true;
            return false;
        }
        return true;
    }
    void u8(uint8_t& v) { v = take(1) ? data[offset++] : 0; }
    void s8(int8_t& v) {
        uint8_t u;
        u8(u);
        v = static_cast<int8_t>(u);
    }
    void u32(uint32_t& v) {
        v = 0;
        if (!take(4))
            return;
        // The cast comes before the shift because a uint8_t would be promoted to int, and a high
        // bit shifted by 24 would land in its sign bit. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
        offset += 4;
    }
    // The opposite byte order, used for the checksum field of the map start: bytes 00 00 02 01
    // give 513 here.
    void u32_msb_first(uint32_t& v) {
        v = 0;
        if (!take(4))
            return;
        for (int i = 0; i < 4; i++)
            v = (v << 8) | data[offset + i];
        offset += 4;
    }
    void s32(int32_t& v) {
        uint32_t u;
        u32(u);
        v = static_cast<int32_t>(u);
    }
    void f32(float& v) {
        uint32_t u;
        u32(u);
        // Copies the bit pattern; a cast would convert the integer's value instead.
        memcpy(&v, &u, 4);
    }
    void vec3(float v[3]) {
        for (int i = 0; i < 3; i++)
            f32(v[i]);
    }
    void ivec3(int32_t v[3]) {
        for (int i = 0; i < 3; i++)
            s32(v[i]);
    }
    // Reads through three locals because the wire order is the reverse of the argument order of
    // protocol_colour. Bytes 00 80 FF become red 255, green 128, blue 0.
    void colour(uint32_t& c) {  // blue, green, red
        uint8_t b, g, r;
        u8(b);
        u8(g);
        u8(r);
        c = protocol_colour(r, g, b);
    }
    // Text up to its terminator or the end of the payload, cut to the field.
    void text(char* field, size_t size, bool /*terminated*/) {
        // An absent text is an empty one and does not set `overflow`, so a message may end right
        // before its text. After an earlier overflow the field is emptied without looking at the
        // data.
        size_t available = overflow ? 0 : length - offset;
        if (available == 0) {
            field[0] = 0;
            return;
        }
        const uint8_t* start = data + offset;
        const void* nul = memchr(start, 0, available);
        size_t text_length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : available;
        protocol_copy_text(field, size, reinterpret_cast<const char*>(start), text_length);
        // Advances by the length on the wire, not by what fitted into the field, so a following
        // field stays aligned. With a field of 4, "Deuce" and its zero store "Deu" but consume 6
        // bytes.
        offset += nul ? text_length + 1 : text_length;
    }
    // Exactly n bytes into a field of n + 1, terminated (the text may stop earlier at a zero).
    void fixed_text(char* field, size_t n) {
        if (!take(n)) {
            field[0] = 0;
            return;
        }
        protocol_copy_text(field, n + 1, reinterpret_cast<const char*>(data + offset), n);
        offset += n;
    }
    void skip(size_t n) {
        if (take(n))
            offset += n;
    }
};

// Writes the same fields; running out of room sets `overflow` and the encoder reports 0.
struct Writer {
    uint8_t* data;
    size_t capacity;
    size_t offset = 0;
    bool overflow = false;

    // Same rule as in Reader: offset never passes capacity, and one refusal makes all later writes
    // fail, so a small field cannot slip in after a large one was dropped.
    bool take(size_t n) {
        if (overflow || capacity - offset < n) {
            overflow = true;
            return false;
        }
        return true;
    }
    void u8(const uint8_t& v) {
        if (take(1))
            data[offset++] = v;
    }
    void s8(const int8_t& v) { u8(static_cast<uint8_t>(v)); }
    void u32(const uint32_t& v) {
        if (!take(4))
            return;
        for (int i = 0; i < 4; i++)
            data[offset + i] = static_cast<uint8_t>(v >> (8 * i));
        offset += 4;
    }
    void u32_msb_first(const uint32_t& v) {
        if (!take(4))
            return;
        for (int i = 0; i < 4; i++)
            data[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        offset += 4;
    }
    void s32(const int32_t& v) { u32(static_cast<uint32_t>(v)); }
    void f32(const float& v) {
        uint32_t u;
        memcpy(&u, &v, 4);
        u32(u);
    }
    void vec3(const float v[3]) {
        for (int i = 0; i < 3; i++)
            f32(v[i]);
    }
    void ivec3(const int32_t v[3]) {
        for (int i = 0; i < 3; i++)
            s32(v[i]);
    }
    void colour(const uint32_t& c) {
        u8(protocol_blue(c));
        u8(protocol_green(c));
        u8(protocol_red(c));
    }
    void text(const char* field, size_t size, bool terminated) {
        // Bounded by the field's size, so a field filled to its last byte without a zero is still
        // read within its limits.
        size_t n = strnlen(field, size);
        // Text and terminator are reserved together: either both are written or neither is.
        if (!take(n + (terminated ? 1 : 0)))
            return;
        memcpy(data + offset, field, n);
        offset += n;
        if (terminated)
            data[offset++] = 0;
    }
    void fixed_text(const char* field, size_t n) {
        if (!take(n))
            return;
        size_t used = strnlen(field, n);
        memcpy(data + offset, field, used);
        // Pads with zeros up to n, so the field has the same width whatever the text's length and
        // no stale buffer bytes are sent.
        memset(data + offset + used, 0, n - used);
        offset += n;
    }
    // Fills the gap with zeros, where Reader ignores whatever stands there.
    void skip(size_t n) {
        if (!take(n))
            return;
        memset(data + offset, 0, n);
        offset += n;
    }
};

// One field list per message serves both directions. `p` is only read when encoding.
template <class IO> void fields(IO& io, PacketPositionData& p) {
    // The comma operator evaluates left to right, so the order written in these lists is the order
    // on the wire. Reordering a list changes the message for both directions at once.
    io.f32(p.x), io.f32(p.y), io.f32(p.z);
}
template <class IO> void fields(IO& io, PacketOrientationData& p) {
    io.f32(p.x), io.f32(p.y), io.f32(p.z);
}
template <class IO> void fields(IO& io, PacketInputData& p) {
    io.u8(p.player_id), io.u8(p.keys);
}
template <class IO> void fields(IO& io, PacketWeaponInput& p) {
    io.u8(p.player_id), io.u8(p.input);
}
template <class IO> void fields(IO& io, PacketHit& p) {
    io.u8(p.target_id), io.u8(p.hit_type);
}
template <class IO> void fields(IO& io, PacketSetHP& p) {
    // 1 + 1 + 12 = 14 bytes, the minimum that MIN_SIZES gives for this message from the server;
    // the 2 beside it is the size of the PacketHit list above.
    io.u8(p.health), io.u8(p.type), io.vec3(p.source);
}
template <class IO> void fields(IO& io, PacketGrenade& p) {
    io.u8(p.player_id), io.f32(p.fuse), io.vec3(p.pos), io.vec3(p.velocity);
}
template <class IO> void fields(IO& io, PacketSetTool& p) {
    io.u8(p.player_id), io.u8(p.tool);
}
template <class IO> void fields(IO& io, PacketSetColor& p) {
    io.u8(p.player_id), io.colour(p.colour);
}
template <class IO> void fields(IO& io, PacketExistingPlayer& p) {
    io.u8(p.player_id), io.u8(p.team), io.u8(p.weapon), io.u8(p.tool), io.u32(p.kills);
    // The text comes last: the fixed part before it is 4 + 4 + 3 = 11 bytes, and a payload of just
    // those decodes with an empty name.
    io.colour(p.colour), io.text(p.name, sizeof p.name, true);
}
template <class IO> void fields(IO& io, PacketMoveObject& p) {
    io.u8(p.object_id), io.u8(p.team), io.vec3(p.pos);
}
template <class IO> void fields(IO& io, PacketCreatePlayer& p) {
    io.u8(p.player_id), io.u8(p.weapon), io.u8(p.team), io.vec3(p.pos), io.text(p.name, sizeof p.name, true);
}
template <class IO> void fields(IO& io, PacketBlockAction& p) {
    io.u8(p.player_id), io.u8(p.action), io.s32(p.x), io.s32(p.y), io.s32(p.z);
}
template <class IO> void fields(IO& io, PacketBlockLine& p) {
    io.u8(p.player_id), io.ivec3(p.start), io.ivec3(p.end);
}
template <class IO> void fields(IO& io, PacketKillAction& p) {
    io.u8(p.victim_id), io.u8(p.killer_id), io.u8(p.kill_type), io.u8(p.respawn_time);
}
template <class IO> void fields(IO& io, PacketChatMessage& p) {
    io.u8(p.player_id), io.u8(p.type), io.text(p.text, sizeof p.text, true);
}
template <class IO> void fields(IO& io, PacketPlayerLeft& p) {
    io.u8(p.player_id);
}
template <class IO> void fields(IO& io, PacketTerritoryCapture& p) {
    io.u8(p.territory), io.u8(p.winning), io.u8(p.team);
}
template <class IO> void fields(IO& io, PacketProgressBar& p) {
    io.u8(p.territory), io.u8(p.team), io.s8(p.rate), io.f32(p.progress);
}
template <class IO> void fields(IO& io, PacketIntelCapture& p) {
    io.u8(p.player_id), io.u8(p.winning);
}
template <class IO> void fields(IO& io, PacketIntelPickup& p) {
    io.u8(p.player_id);
}
template <class IO> void fields(IO& io, PacketIntelDrop& p) {
    io.u8(p.player_id), io.vec3(p.pos);
}
template <class IO> void fields(IO& io, PacketRestock& p) {
    io.u8(p.player_id);
}
template <class IO> void fields(IO& io, PacketFogColor& p) {
    // The colour starts at the second payload byte; the first is ignored when reading and written
    // as zero.
    io.skip(1), io.colour(p.colour);
}
template <class IO> void fields(IO& io, PacketWeaponReload& p) {
    io.u8(p.player_id), io.u8(p.ammo), io.u8(p.reserve);
}
template <class IO> void fields(IO& io, PacketChangeTeam& p) {
    io.u8(p.player_id), io.u8(p.team);
}
template <class IO> void fields(IO& io, PacketChangeWeapon& p) {
    io.u8(p.player_id), io.u8(p.weapon);
}
template <class IO> void fields(IO& io, PacketMapCached& p) {
    io.u8(p.cached);
}
template <class IO> void fields(IO& io, PacketVersionSend& p) {
    // Sent without a terminator, so only the end of the payload marks where the text stops. A
    // field added after it could not be told apart from it.
    io.u8(p.client), io.u8(p.major), io.u8(p.minor), io.u8(p.revision), io.text(p.os, sizeof p.os, false);
}

// Decodes into a zeroed temporary and copies it out only on success, so a short payload leaves
// `*out` untouched. A null payload counts as length 0. Bytes left over after the last field are
// ignored, which lets a longer payload through.
template <class T> bool decode_with(const uint8_t* payload, size_t length, T* out) {
    Reader reader{payload, payload ? length : 0};
    T message{};
    fields(reader, message);
    if (reader.overflow)
        return false;
    *out = message;
    return true;
}

template <class T> size_t encode_with(uint8_t id, const T& p, uint8_t* out, size_t capacity) {
    Writer writer{out, capacity};
    writer.u8(id);
    // The field lists take a non-const reference because Reader fills it; the copy lets a const
    // message use the same list.
    T copy = p;
    fields(writer, copy);
    // A success includes the id byte and is therefore at least 1, which leaves 0 free to mean
    // failure. A position message gives 1 + 12 = 13.
    return writer.overflow ? 0 : writer.offset;
}

// Capture-the-flag and territory mode data of PacketStateData.
template <class IO> void ctf_fields(IO& io, CtfState& c) {
    // The flags must be handled before the loop: when reading, they decide how the next bytes are
    // interpreted.
    io.u8(c.score[0]), io.u8(c.score[1]), io.u8(c.capture_limit), io.u8(c.intel_flags);
    for (int team = 0; team < 2; team++) {
        // Bit 0 stands for team index 0, bit 1 for index 1. A set bit means the intel is carried,
        // and the holder's id takes the place of a position.
        if (c.intel_flags & (1 << team)) {
            io.u8(c.intel_holder[team]);
            // 1 holder byte + 11 filler bytes = 12, the size of the three floats in the other
            // branch, so the bases sit at the same offset in both cases.
            io.skip(11);
        } else {
            io.vec3(c.intel_pos[team]);
        }
    }
    io.vec3(c.base[0]), io.vec3(c.base[1]);
}

// Goes through the whole territory array whatever `count` says, at 12 + 1 = 13 bytes an entry.
// When reading, a payload that ends before the last array entry overflows and is refused.
template <class IO> void tc_fields(IO& io, TcState& t) {
    io.u8(t.count);
    for (Territory& territory : t.territory)
        io.vec3(territory.pos), io.u8(territory.team);
}

// Must handle `gamemode` before branching on it, since a reader learns the mode only here. For any
// other mode value the message ends after that byte and still counts as complete.
template <class IO> void state_fields(IO& io, PacketStateData& p) {
    io.u8(p.player_id), io.colour(p.fog_colour), io.colour(p.team_colour[0]), io.colour(p.team_colour[1]);
    io.fixed_text(p.team_name[0], PROTOCOL_TEAM_NAME_LENGTH);
    io.fixed_text(p.team_name[1], PROTOCOL_TEAM_NAME_LENGTH);
    io.u8(p.gamemode);
    if (p.gamemode == GAMEMODE_CTF)
        ctf_fields(io, p.ctf);
    else if (p.gamemode == GAMEMODE_TC)
        tc_fields(io, p.tc);
}

// `long_form` is not on the wire; the caller must set it before this runs. The decoder derives it
// from the payload length, the encoder takes it from the message.
template <class IO> void map_start_fields(IO& io, PacketMapStart& p) {
    io.u32(p.size);
    if (!p.long_form)
        return;
    io.u32_msb_first(p.crc);
    io.text(p.name, sizeof p.name, true);
}

// Overloads instead of a template, so that the Writer version can take a const entry and needs no
// copy. The player id is left out because only the 25-byte layout carries it; the callers deal
// with it.
void world_entry_fields(Reader& io, WorldUpdateEntry& e) {
    io.vec3(e.pos), io.vec3(e.orientation);
}
void world_entry_fields(Writer& io, const WorldUpdateEntry& e) {
    io.vec3(e.pos), io.vec3(e.orientation);
}

struct MinSize {
    uint8_t id;
    int from_server;  // payload a client needs, -1 when the client has no handler
    int from_client;  // payload the server needs, -1 when the server has no handler
};

// Fixed parts only: texts may be empty and unterminated at the end of the payload.
const MinSize MIN_SIZES[] = {
    {PACKET_POSITION_DATA, 12, 12},    {PACKET_ORIENTATION_DATA, 12, 12}, {PACKET_WORLD_UPDATE, 0, -1},
    {PACKET_INPUT_DATA, 2, 2},         {PACKET_WEAPON_INPUT, 2, 2},       {PACKET_SET_HP, 14, 2},
    {PACKET_GRENADE, 29, 29},          {PACKET_SET_TOOL, 2, 2},           {PACKET_SET_COLOR, 4, 4},
    {PACKET_EXISTING_PLAYER, 11, 11},  {PACKET_SHORT_PLAYER_DATA, 0, -1}, {PACKET_MOVE_OBJECT, 14, -1},
    {PACKET_CREATE_PLAYER, 15, -1},    {PACKET_BLOCK_ACTION, 14, 14},     {PACKET_BLOCK_LINE, 25, 25},
    {PACKET_STATE_DATA, 31, -1},       {PACKET_KILL_ACTION, 4, -1},       {PACKET_CHAT_MESSAGE, 2, 2},
    {PACKET_MAP_START, 4, -1},         {PACKET_MAP_CHUNK, 0, -1},         {PACKET_PLAYER_LEFT, 1, -1},
    {PACKET_TERRITORY_CAPTURE, 3, -1}, {PACKET_PROGRESS_BAR, 7, -1},      {PACKET_INTEL_CAPTURE, 2, -1},
    {PACKET_INTEL_PICKUP, 1, -1},      {PACKET_INTEL_DROP, 13, -1},       {PACKET_RESTOCK, 0, -1},
    {PACKET_FOG_COLOR, 4, -1},         {PACKET_WEAPON_RELOAD, 3, 3},      {PACKET_CHANGE_TEAM, -1, 2},
    {PACKET_CHANGE_WEAPON, 2, 2},      {PACKET_ECHO_REQUEST, 0, 1},       {PACKET_ECHO_REPLY, -1, 0},
    {PACKET_VERSION_GET, 0, -1},       {PACKET_VERSION_SEND, -1, 4},      {PACKET_EXT_INFO, 1, 1},
};

// Linear search through the small table; null for an id without a row. The two lookups below turn
// that into -1, so callers cannot tell an unknown id from one that has no handler on their side.
const MinSize* min_size_of(uint8_t id) {
    for (const MinSize& entry : MIN_SIZES)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Indexed by the weapon id, so the order matters; protocol_weapon_name holds the matching bound of
// 3.
const char* const WEAPON_NAMES[] = {"Rifle", "SMG", "Shotgun"};

}  // namespace

// Defines the decode and encode overloads of one message from its `fields` list. It also serves
// messages that end in a text, despite its name. The messages defined by hand further down need a
// step that this pair does not have, such as choosing a form or checking a count.
#define PROTOCOL_FIXED_MESSAGE(T, ID)                                   \
    bool packet_decode(const uint8_t* payload, size_t length, T* out) { \
        return decode_with(payload, length, out);                       \
    }                                                                   \
    size_t packet_encode(const T& p, uint8_t* out, size_t capacity) {   \
        return encode_with(ID, p, out, capacity);                       \
    }

PROTOCOL_FIXED_MESSAGE(PacketPositionData, PACKET_POSITION_DATA)
PROTOCOL_FIXED_MESSAGE(PacketOrientationData, PACKET_ORIENTATION_DATA)
PROTOCOL_FIXED_MESSAGE(PacketInputData, PACKET_INPUT_DATA)
PROTOCOL_FIXED_MESSAGE(PacketWeaponInput, PACKET_WEAPON_INPUT)
PROTOCOL_FIXED_MESSAGE(PacketHit, PACKET_HIT)
PROTOCOL_FIXED_MESSAGE(PacketSetHP, PACKET_SET_HP)
PROTOCOL_FIXED_MESSAGE(PacketGrenade, PACKET_GRENADE)
PROTOCOL_FIXED_MESSAGE(PacketSetTool, PACKET_SET_TOOL)
PROTOCOL_FIXED_MESSAGE(PacketSetColor, PACKET_SET_COLOR)
PROTOCOL_FIXED_MESSAGE(PacketExistingPlayer, PACKET_EXISTING_PLAYER)
PROTOCOL_FIXED_MESSAGE(PacketMoveObject, PACKET_MOVE_OBJECT)
PROTOCOL_FIXED_MESSAGE(PacketCreatePlayer, PACKET_CREATE_PLAYER)
PROTOCOL_FIXED_MESSAGE(PacketBlockAction, PACKET_BLOCK_ACTION)
PROTOCOL_FIXED_MESSAGE(PacketBlockLine, PACKET_BLOCK_LINE)
PROTOCOL_FIXED_MESSAGE(PacketKillAction, PACKET_KILL_ACTION)
PROTOCOL_FIXED_MESSAGE(PacketChatMessage, PACKET_CHAT_MESSAGE)
PROTOCOL_FIXED_MESSAGE(PacketPlayerLeft, PACKET_PLAYER_LEFT)
PROTOCOL_FIXED_MESSAGE(PacketTerritoryCapture, PACKET_TERRITORY_CAPTURE)
PROTOCOL_FIXED_MESSAGE(PacketProgressBar, PACKET_PROGRESS_BAR)
PROTOCOL_FIXED_MESSAGE(PacketIntelCapture, PACKET_INTEL_CAPTURE)
PROTOCOL_FIXED_MESSAGE(PacketIntelPickup, PACKET_INTEL_PICKUP)
PROTOCOL_FIXED_MESSAGE(PacketIntelDrop, PACKET_INTEL_DROP)
PROTOCOL_FIXED_MESSAGE(PacketRestock, PACKET_RESTOCK)
PROTOCOL_FIXED_MESSAGE(PacketFogColor, PACKET_FOG_COLOR)
PROTOCOL_FIXED_MESSAGE(PacketWeaponReload, PACKET_WEAPON_RELOAD)
PROTOCOL_FIXED_MESSAGE(PacketChangeTeam, PACKET_CHANGE_TEAM)
PROTOCOL_FIXED_MESSAGE(PacketChangeWeapon, PACKET_CHANGE_WEAPON)
PROTOCOL_FIXED_MESSAGE(PacketMapCached, PACKET_MAP_CACHED)
PROTOCOL_FIXED_MESSAGE(PacketVersionSend, PACKET_VERSION_SEND)

bool packet_decode(const uint8_t* payload, size_t length, PacketMapStart* out) {
    Reader reader{payload, payload ? length : 0};
    PacketMapStart message{};
    // Exactly 4 bytes is the short form with the size alone. Any other length is read as the long
    // form, so 5 to 7 bytes fail on the checksum and 8 bytes give an empty name.
    message.long_form = length != 4;
    map_start_fields(reader, message);
    if (reader.overflow)
        return false;
    *out = message;
    return true;
}

// The short form comes to 1 + 4 = 5 bytes. The long form has at least 4 + 4 + 1 payload bytes
// because its name is terminated, so the decoder cannot mistake it for the short one.
size_t packet_encode(const PacketMapStart& p, uint8_t* out, size_t capacity) {
    Writer writer{out, capacity};
    writer.u8(PACKET_MAP_START);
    PacketMapStart copy = p;
    map_start_fields(writer, copy);
    return writer.overflow ? 0 : writer.offset;
}

bool packet_decode(const uint8_t* payload, size_t length, PacketStateData* out) {
    Reader reader{payload, payload ? length : 0};
    PacketStateData message{};
    state_fields(reader, message);
    if (reader.overflow)
        return false;
    // Clamped after decoding, so code that loops up to `count` stays within the territories that
    // were read.
    if (message.tc.count > PROTOCOL_TERRITORIES)
        message.tc.count = PROTOCOL_TERRITORIES;
    *out = message;
    return true;
}

size_t packet_encode(const PacketStateData& p, uint8_t* out, size_t capacity) {
    Writer writer{out, capacity};
    writer.u8(PACKET_STATE_DATA);
    PacketStateData copy = p;
    state_fields(writer, copy);
    return writer.overflow ? 0 : writer.offset;
}

bool packet_decode(const uint8_t* payload, size_t length, PacketExtInfo* out) {
    Reader reader{payload, payload ? length : 0};
    uint8_t count;
    reader.u8(count);
    // Checks the whole list before touching `*out`, so the reads below cannot run short and a
    // refused message changes nothing. A count of 2 needs 1 + 2 * 2 = 5 bytes; extra bytes are
    // ignored.
    if (reader.overflow || length < 1 + 2 * static_cast<size_t>(count))
        return false;
    out->count = count;
    // Entries from `count` on keep whatever the caller's struct held before.
    for (int i = 0; i < count; i++)
        reader.u8(out->entries[i].id), reader.u8(out->entries[i].version);
    return true;
}

size_t packet_encode(const PacketExtInfo& p, uint8_t* out, size_t capacity) {
    Writer writer{out, capacity};
    writer.u8(PACKET_EXT_INFO);
    writer.u8(p.count);
    for (int i = 0; i < p.count; i++)
        writer.u8(p.entries[i].id), writer.u8(p.entries[i].version);
    return writer.overflow ? 0 : writer.offset;
}

size_t packet_encode_raw(uint8_t id, const uint8_t* data, size_t length, uint8_t* out, size_t capacity) {
    // Compares by subtraction because length + 1 could wrap to 0 for a huge length. The test for
    // capacity < 1 has to come first, or the subtraction itself would wrap.
    if (capacity < 1 || capacity - 1 < length)
        return 0;
    out[0] = id;
    // With no data the copy is skipped, so `data` may be null when length is 0.
    if (length)
        memcpy(out + 1, data, length);
    return length + 1;
}

// Tells the two layouts apart by the payload length alone and returns the number of entries
// filled, at most `capacity`. An empty payload, or a length that fits neither layout, gives 0.
int packet_world_update_decode(const uint8_t* payload, size_t length, WorldUpdateEntry* out, int capacity) {
    if (!payload || length == 0)
        return 0;
    Reader reader{payload, length};
    int count = 0;
    // The order of the tests decides ambiguous lengths: 600 bytes is both 25 entries of 24 and 24
    // entries of 25, and is read as the former. packet_world_update_encode_25 relies on this
    // order.
    if (length % WORLD_UPDATE_ENTRY_24 == 0) {
        size_t entries = length / WORLD_UPDATE_ENTRY_24;
        for (size_t i = 0; i < entries && i < PROTOCOL_MAX_PLAYERS && count < capacity; i++) {
            // This layout has no ids on the wire: the position in the list is the player's slot.
            out[count].player_id = static_cast<uint8_t>(i);
            world_entry_fields(reader, out[count++]);
        }
    } else if (length % WORLD_UPDATE_ENTRY_25 == 0) {
        size_t entries = length / WORLD_UPDATE_ENTRY_25;
        for (size_t i = 0; i < entries && count < capacity; i++) {
            reader.u8(out[count].player_id);
            world_entry_fields(reader, out[count++]);
        }
    }
    return reader.overflow ? 0 : count;
}

// Entry i is sent as slot i and the entries' own `player_id` is not written, so the caller must
// pass them in slot order without gaps.
size_t packet_world_update_encode_24(const WorldUpdateEntry* entries, int count, uint8_t* out,
                                     size_t capacity) {
    if (count < 1 || count > PROTOCOL_MAX_PLAYERS)
        return 0;
    Writer writer{out, capacity};
    writer.u8(PACKET_WORLD_UPDATE);
    for (int i = 0; i < count; i++)
        world_entry_fields(writer, entries[i]);
    return writer.overflow ? 0 : writer.offset;
}

size_t packet_world_update_encode_25(const WorldUpdateEntry* entries, int count, uint8_t* out,
                                     size_t capacity) {
    if (count < 1)
        return 0;
    Writer writer{out, capacity};
    writer.u8(PACKET_WORLD_UPDATE);
    // 25 * count is divisible by 24 exactly when count is, and the decoder would then take the
    // payload for the layout without ids. One more entry avoids that: 24 entries become 25, and
    // 625 % 24 is 1.
    int written = count % WORLD_UPDATE_ENTRY_24 == 0 ? count + 1 : count;
    for (int i = 0; i < written; i++) {
        // The extra entry repeats the last one with the same id, so it brings no new state.
        // Decoders do report it, so their count can be one higher than the one passed in.
        const WorldUpdateEntry& e = entries[i < count ? i : count - 1];
        writer.u8(e.player_id);
        world_entry_fields(writer, e);
    }
    return writer.overflow ? 0 : writer.offset;
}

int protocol_min_payload_from_server(uint8_t id) {
    const MinSize* entry = min_size_of(id);
    return entry ? entry->from_server : -1;
}

int protocol_min_payload_from_client(uint8_t id) {
    const MinSize* entry = min_size_of(id);
    return entry ? entry->from_client : -1;
}

// Wire z grows downwards while client y grows upwards, hence the subtraction and the swap of the
// last two axes: wire (10, 20, 0) becomes client (10, 63, 20).
void protocol_cell_from_wire(const int32_t wire[3], int client[3]) {
    int32_t x = wire[0], y = wire[1], z = wire[2];
    client[0] = x, client[1] = PROTOCOL_TOP - z, client[2] = y;
}

void protocol_cell_to_wire(const int client[3], int32_t wire[3]) {
    int x = client[0], y = client[1], z = client[2];
    wire[0] = x, wire[1] = z, wire[2] = PROTOCOL_TOP - y;
}

// Uses the same 63 as the cells, so wire z = 61.5 becomes client y = 1.5. All inputs are read into
// locals first, so both arguments may be the same array; otherwise the second component would be
// overwritten before its use.
void protocol_pos_from_wire(const float wire[3], float client[3]) {
    float x = wire[0], y = wire[1], z = wire[2];
    client[0] = x, client[1] = PROTOCOL_TOP - z, client[2] = y;
}

void protocol_pos_to_wire(const float client[3], float wire[3]) {
    float x = client[0], y = client[1], z = client[2];
    wire[0] = x, wire[1] = z, wire[2] = PROTOCOL_TOP - y;
}

// A direction has no origin, so the vertical axis only changes sign and the offset of 63 must not
// be added: wire (0, 0, 1) becomes client (0, -1, 0). This keeps the vector's length.
void protocol_dir_from_wire(const float wire[3], float client[3]) {
    float x = wire[0], y = wire[1], z = wire[2];
    client[0] = x, client[1] = -z, client[2] = y;
}

void protocol_dir_to_wire(const float client[3], float wire[3]) {
    float x = client[0], y = client[1], z = client[2];
    wire[0] = x, wire[1] = z, wire[2] = -y;
}

// Red sits in the lowest byte, so the top byte stays 0: red 255, green 128, blue 0 gives 0x0080FF.
uint32_t protocol_colour(uint8_t red, uint8_t green, uint8_t blue) {
    return red | (static_cast<uint32_t>(green) << 8) | (static_cast<uint32_t>(blue) << 16);
}

const char* protocol_disconnect_text(uint32_t code) {
    switch (code) {
        case DISCONNECT_BANNED:
            return "Banned";
        case DISCONNECT_CONNECTION_LIMIT:
            return "Connection limit";
        case DISCONNECT_WRONG_PROTOCOL:
            return "Wrong protocol";
        case DISCONNECT_SERVER_FULL:
            return "Server full";
        case DISCONNECT_SHUTDOWN:
            return "Server shutdown";
        case DISCONNECT_KICKED:
            return "Kicked";
        case DISCONNECT_INVALID_NAME:
            return "Invalid name";
        default:
            return "Unknown";
    }
}

const char* protocol_weapon_name(uint8_t weapon) {
    // Covers ids without a name, which can arrive in a message and would index past the table.
    return weapon < 3 ? WEAPON_NAMES[weapon] : "Gun";
}

// Returns false with an empty text for an unknown kill type, and false with `out` untouched when
// size is 0. A text too long for the buffer is cut by snprintf and still counts as true.
bool protocol_kill_text(char* out, size_t size, uint8_t kill_type, const char* killer, const char* victim,
                        uint8_t killer_weapon) {
    if (size == 0)
        return false;
    switch (kill_type) {
        case KILL_WEAPON:
            snprintf(out, size, "%s killed %s (%s)", killer, victim, protocol_weapon_name(killer_weapon));
            return true;
        case KILL_HEADSHOT:
            snprintf(out, size, "%s killed %s (Headshot)", killer, victim);
            return true;
        case KILL_MELEE:
            snprintf(out, size, "%s killed %s (Spade)", killer, victim);
            return true;
        case KILL_GRENADE:
            snprintf(out, size, "%s killed %s (Grenade)", killer, victim);
            return true;
        case KILL_FALL:
            snprintf(out, size, "%s fell too far", victim);
            return true;
        case KILL_TEAM_CHANGE:
            snprintf(out, size, "%s changed teams", victim);
            return true;
        case KILL_WEAPON_CHANGE:
            snprintf(out, size, "%s changed weapons", victim);
            return true;
        default:
            out[0] = 0;
            return false;
    }
}

int protocol_kill_colour(uint8_t local_id, uint8_t killer_id, uint8_t victim_id, uint8_t killer_team,
                         uint32_t team_1_colour, uint32_t team_2_colour) {
    // Comes before the team colours, so kills the local player made or suffered stand out. 255 is
    // pure red in the packing of protocol_colour.
    if (killer_id == local_id || victim_id == local_id)
        return 255;
    if (killer_team == TEAM_1)
        return static_cast<int>(team_1_colour);
    if (killer_team == TEAM_2)
        return static_cast<int>(team_2_colour);
    // No colour applies. Values from protocol_colour lie between 0 and 0xFFFFFF, so -1 cannot be
    // confused with one of them.
    return -1;
}

// Integer stepping with 10 fractional bits: the dominant axis advances every step; each other
// axis steps when its accumulator is the smallest.
int protocol_block_line(const int32_t start[3], const int32_t end[3], int32_t (*out)[3]) {
    static const int32_t LIMIT[3] = {VOXEL_MAP_X - 1, VOXEL_MAP_Y - 1, VOXEL_MAP_Z - 1};
    // 64 bits because the difference of two int32_t values can need 33 bits and is then multiplied
    // by 1024.
    int64_t d[3], dir[3], inc[3], acc[3];
    for (int a = 0; a < 3; a++) {
        d[a] = static_cast<int64_t>(end[a]) - start[a];
        dir[a] = d[a] < 0 ? -1 : 1;
    }
    auto abs64 = [](int64_t v) { return v < 0 ? -v : v; };
    // Ties go to x before y and y before z. When start and end are equal x is chosen, and the loop
    // returns after that single cell.
    int major = 2;
    if (abs64(d[0]) >= abs64(d[1]) && abs64(d[0]) >= abs64(d[2]))
        major = 0;
    else if (abs64(d[1]) >= abs64(d[2]))
        major = 1;
    for (int a = 0; a < 3; a++) {
        if (a == major) {
            inc[a] = 1024;
            acc[a] = 512;
        } else if (d[a] == 0) {
            // An axis without travel gets a first threshold of 0x1FFFFF - 0xFFFFF = 1048576, which
            // the dominant axis passes only after 1024 steps. It also avoids the division by zero
            // below.
            inc[a] = 0x1FFFFF;
            acc[a] = 0xFFFFF;
        } else {
            // Spacing between the crossings of this axis, in 1/1024 of a dominant step: 4 cells
            // against 3 give 4096 / 3 = 1365. It is at least 1024, as no axis travels further than
            // the dominant one.
            inc[a] = abs64((d[major] * 1024) / d[a]);
            acc[a] = inc[a] >> 1;
        }
        // Matters only for an odd spacing, where the half is rounded: 1365 starts at 682 going
        // down and at 683 going up.
        if (dir[a] == 1)
            acc[a] = inc[a] - acc[a];
    }
    int64_t cell[3] = {start[0], start[1], start[2]};
    int count = 0;
    for (;;) {
        // With a null `out` the cells are only counted. Otherwise the array needs room for up to
        // PROTOCOL_BLOCK_LINE_MAX cells.
        if (out)
            for (int a = 0; a < 3; a++)
                out[count][a] = static_cast<int32_t>(cell[a]);
        if (++count == PROTOCOL_BLOCK_LINE_MAX)
            return count;
        if (cell[0] == end[0] && cell[1] == end[1] && cell[2] == end[2])
            return count;
        // Each pass moves exactly one axis, so neighbouring cells share a face. On equal
        // accumulators z goes first, then y. From (0,0,0) to (2,1,0) the accumulators start at
        // 512, 1024 and 1048576, and the cells are (0,0,0), (1,0,0), (1,1,0), (2,1,0): 4 in all.
        int step = acc[2] <= (acc[0] < acc[1] ? acc[0] : acc[1]) ? 2 : (acc[0] < acc[1] ? 0 : 1);
        cell[step] += dir[step];
        acc[step] += inc[step];
        // Stops before the outside cell is stored or counted. Only the axis just moved is tested,
        // and the start cell is stored without a test.
        if (cell[step] < 0 || cell[step] > LIMIT[step])
            return count;
    }
}

void protocol_copy_text(char* out, size_t size, const char* text, size_t text_length) {
    if (size == 0)
        return;
    size_t n = 0;
    // Stops at the given length, at a zero in the text, or one byte short of the field's end,
    // which keeps room for the terminator: "Deuce" into 4 bytes gives "Deu". The length is tested
    // before text[n] is read, so the text needs no terminator.
    while (n < text_length && n + 1 < size && text[n] != 0)
        n++;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}
