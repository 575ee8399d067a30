// Wire layouts pinned byte for byte: every message is encoded from its fields, decoded back and
// re-encoded, and a payload one byte shorter than its fixed part is dropped.
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// "0a ff 00": hex pairs, blanks ignored.
Bytes hex(const char* text) {
    // The digits are gathered before they are paired, so blanks may stand anywhere, even inside a
    // pair. A digit left over at the end is dropped, because the loop needs two: "0a ff 0" gives
    // only 0a and ff.
    Bytes out;
    std::string digits;
    for (const char* c = text; *c; c++)
        if (*c != ' ')
            digits += *c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes are compared as text so that a failed check prints both sides in hex. Every byte takes
// exactly two digits, so equal text means equal bytes and equal length.
std::string show(const uint8_t* data, size_t length) {
    std::string out;
    // Two digits and the terminator that snprintf writes need three characters.
    char two[4];
    for (size_t i = 0; i < length; i++) {
        snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}
std::string show(const Bytes& b) {
    return show(b.data(), b.size());
}

// Who sends a message, which decides the size table its layout is checked against. BOTH stands for
// a check against each table in turn and is not itself looked up.
enum Side { FROM_SERVER, FROM_CLIENT, BOTH };

// Anything but FROM_CLIENT reads the server's table, BOTH included, so callers pass one definite
// side.
int min_payload(Side side, uint8_t id) {
    return side == FROM_CLIENT ? protocol_min_payload_from_client(id) : protocol_min_payload_from_server(id);
}

// `fixed` is the length of the fixed part of the payload (the text after it may be cut short).
template <class T>
void expect_layout(const char* name, Side side, const T& fields, const char* wire, int fixed) {
    // The same checks run for every layout, so the trace is what tells a reader which message
    // failed.
    SCOPED_TRACE(name);
    Bytes bytes = hex(wire);
    uint8_t buffer[1024];
    // The encoder returns the length with the id byte counted, and writes that id first.
    size_t n = packet_encode(fields, buffer, sizeof buffer);
    EXPECT_EQ(show(buffer, n), show(bytes)) << "fields to bytes";

    T decoded;
    // The decoder takes the payload without its id, hence the step of one byte and the length less
    // one. A failed decode leaves only this helper, so the layouts after it are still checked.
    ASSERT_TRUE(packet_decode(bytes.data() + 1, bytes.size() - 1, &decoded));
    // Encoding the decoded fields again compares the two structs without an equality operator, and
    // shows a field that was dropped or misplaced on the way in.
    n = packet_encode(decoded, buffer, sizeof buffer);
    EXPECT_EQ(show(buffer, n), show(bytes)) << "bytes to fields and back";

    // A message sent by one side is held against that side's table only; what the other table says
    // of its id is not checked here.
    for (Side s : {FROM_SERVER, FROM_CLIENT}) {
        if (side == BOTH || side == s) {
            EXPECT_EQ(min_payload(s, bytes[0]), fixed) << "size table, side " << s;
        }
    }
    // A message with no fixed part has no shorter payload, and 0 - 1 cast to size_t would become a
    // huge length. For a position of 12 bytes this hands over 11.
    if (fixed > 0) {
        EXPECT_FALSE(packet_decode(bytes.data() + 1, static_cast<size_t>(fixed - 1), &decoded))
            << "short payload";
    }
    // The room given is one byte less than the message needs. A position takes 13 bytes with its
    // id, so 12 must give 0 and not a cut message.
    EXPECT_EQ(packet_encode(fields, buffer, bytes.size() - 1), 0u) << "encoding into a buffer too small";
}

// In each wire text the first pair is the id, which the last argument leaves out, as it does any
// text at the end. Numbers of several bytes travel lowest byte first: 1.0f is 0x3F800000 and so
// reads 0000803f.
TEST(Protocol, FixedLayoutsMatchTheirBytes) {
    expect_layout("position", BOTH, PacketPositionData{1.0f, 2.0f, 0.5f}, "00 0000803f 00000040 0000003f",
                  12);
    expect_layout("orientation", BOTH, PacketOrientationData{1.0f, -1.0f, 0.0f},
                  "01 0000803f 000080bf 00000000", 12);
    expect_layout("input", BOTH, PacketInputData{3, 0x91}, "03 03 91", 2);
    expect_layout("weapon input", BOTH, PacketWeaponInput{7, 3}, "04 07 03", 2);
    expect_layout("hit", FROM_CLIENT, PacketHit{9, HIT_HEAD}, "05 09 01", 2);
    // The fixed part is the hit points, the kind of damage and three floats: 1 + 1 + 12 = 14.
    expect_layout("set hp", FROM_SERVER, PacketSetHP{80, DAMAGE_HIT, {1.0f, 2.0f, 3.0f}},
                  "05 50 01 0000803f 00000040 00004040", 14);
    // One id byte, a float, then two vectors of three floats: 1 + 4 + 12 + 12 = 29.
    expect_layout("grenade", BOTH, PacketGrenade{2, 3.0f, {1.0f, 2.0f, 3.0f}, {0.5f, -1.0f, 0.0f}},
                  "06 02 00004040 0000803f 00000040 00004040 0000003f 000080bf 00000000", 29);
    expect_layout("set tool", BOTH, PacketSetTool{4, TOOL_GUN}, "07 04 02", 2);
    // The three channels differ, so a swapped order cannot pass: red 0x11, green 0x22 and blue
    // 0x33 travel as 33 22 11.
    expect_layout("set colour (blue, green, red)", BOTH, PacketSetColor{5, protocol_colour(0x11, 0x22, 0x33)},
                  "08 05 33 22 11", 4);
    // The fixed part is four single bytes, a 32-bit number and three colour bytes: 4 + 4 + 3 = 11.
    // The number 0x01020304 travels as 04030201, and the name with its zero follows outside the
    // count.
    expect_layout(
        "existing player", BOTH,
        PacketExistingPlayer{1, TEAM_SPECTATOR, 2, 3, 0x01020304, protocol_colour(0x11, 0x22, 0x33), "Bob"},
        "09 01 ff 02 03 04030201 33 22 11 426f6200", 11);
    expect_layout("move object", FROM_SERVER, PacketMoveObject{3, 1, {256.0f, 10.0f, 1.0f}},
                  "0b 03 01 00008043 00002041 0000803f", 14);
    expect_layout("create player", FROM_SERVER, PacketCreatePlayer{6, 1, 0, {1.0f, 2.0f, 3.0f}, "Al"},
                  "0c 06 01 00 0000803f 00000040 00004040 416c00", 15);
    // Cells travel as 32-bit integers, not as floats: 511 is 0x1FF and reads ff010000.
    expect_layout("block action", BOTH, PacketBlockAction{2, BLOCK_ACTION_DESTROY, 10, 511, 63},
                  "0d 02 01 0a000000 ff010000 3f000000", 14);
    // Coordinates are signed, so -1 travels as ffffffff and must come back negative.
    expect_layout("block line", BOTH, PacketBlockLine{2, {1, 2, 3}, {-1, 0, 63}},
                  "0e 02 01000000 02000000 03000000 ffffffff 00000000 3f000000", 25);
    expect_layout("kill action", FROM_SERVER, PacketKillAction{1, 2, KILL_HEADSHOT, 5}, "10 01 02 01 05", 4);
    // Only the player and the kind of chat are fixed; an empty text would still leave a payload of
    // 2 bytes.
    expect_layout("chat", BOTH, PacketChatMessage{3, CHAT_TEAM, "hi"}, "11 03 01 686900", 2);
    expect_layout("player left", FROM_SERVER, PacketPlayerLeft{9}, "14 09", 1);
    expect_layout("territory capture", FROM_SERVER, PacketTerritoryCapture{2, 1, 0}, "15 02 01 00", 3);
    // The third byte is signed: -2 travels as fe. With the float behind it the payload is 3 + 4 =
    // 7 bytes.
    expect_layout("progress bar", FROM_SERVER, PacketProgressBar{1, 0, -2, 0.5f}, "16 01 00 fe 0000003f", 7);
    expect_layout("intel capture", FROM_SERVER, PacketIntelCapture{4, 1}, "17 04 01", 2);
    expect_layout("intel pickup", FROM_SERVER, PacketIntelPickup{4}, "18 04", 1);
    expect_layout("intel drop", FROM_SERVER, PacketIntelDrop{4, {1.0f, 2.0f, 3.0f}},
                  "19 04 0000803f 00000040 00004040", 13);
    // The colour fills four bytes here, a zero one ahead of blue, green and red, where the other
    // colour messages use three.
    expect_layout("fog colour", FROM_SERVER, PacketFogColor{protocol_colour(0x80, 0xE8, 0xFF)},
                  "1b 00 ff e8 80", 4);
    expect_layout("weapon reload", BOTH, PacketWeaponReload{1, 10, 50}, "1c 01 0a 32", 3);
    expect_layout("change team", FROM_CLIENT, PacketChangeTeam{1, TEAM_2}, "1d 01 01", 2);
    expect_layout("change weapon", BOTH, PacketChangeWeapon{1, WEAPON_SHOTGUN}, "1e 01 02", 2);
    expect_layout("map cached", FROM_CLIENT, PacketMapCached{1}, "1f 01", 1);
    // This text goes out without a closing zero, unlike names and chat: the wire ends at the last
    // letter of "Linux".
    expect_layout("version send", FROM_CLIENT, PacketVersionSend{'C', 0, 1, 4, "Linux"},
                  "22 43 00 01 04 4c696e7578", 4);
}

// A text's length on the wire is whatever remains of the payload, so the decoder has to cut it to
// the field, stop at a zero and add the terminator itself.
TEST(Protocol, TextsAreCutToTheirFieldsAndNeedNoTerminator) {
    struct Case {
        const char* name;
        Bytes payload;
        size_t expected_length;
    };
    // These eleven bytes are the whole fixed part of the message; what is appended to them is the
    // name.
    Bytes long_name = hex("01 00 00 02 00000000 000000");
    long_name.insert(long_name.end(), 30, 'n');             // no terminator, longer than the field
    Bytes empty_name = hex("01 00 00 02 00000000 000000");  // name missing entirely
    // One character of the field is kept for the terminator, so the longest name is one shorter
    // than the field. A missing name is a valid empty one and not a short payload.
    Case cases[] = {{"30-byte name", long_name, PROTOCOL_NAME_SIZE - 1}, {"no name", empty_name, 0}};
    for (const Case& c : cases) {
        PacketExistingPlayer p;
        ASSERT_TRUE(packet_decode(c.payload.data(), c.payload.size(), &p)) << c.name;
        EXPECT_EQ(strlen(p.name), c.expected_length) << c.name;
    }

    Bytes chat = hex("07 00");
    chat.insert(chat.end(), 300, 'a');
    PacketChatMessage message;
    ASSERT_TRUE(packet_decode(chat.data(), chat.size(), &message));
    // Of the 300 letters sent 255 are kept, and strlen ending there shows that the decoder
    // terminated the cut text.
    EXPECT_EQ(strlen(message.text), 255u);
    EXPECT_EQ(message.player_id, 7);

    // The two bytes after the zero are still part of the payload, yet they must not show up in the
    // text.
    Bytes embedded = hex("07 00 6869 00 6a6a");  // the text ends at its first zero
    ASSERT_TRUE(packet_decode(embedded.data(), embedded.size(), &message));
    EXPECT_STREQ(message.text, "hi");
}

// Nothing in the message names its form, so the decoder has to tell the two apart by the payload's
// length.
TEST(Protocol, MapStartShortAndLongForms) {
    PacketMapStart p;
    // Lowest byte first, 40 e2 01 00 is 0x0001E240, which is 123456.
    Bytes short_form = hex("40e20100");
    ASSERT_TRUE(packet_decode(short_form.data(), short_form.size(), &p));
    EXPECT_FALSE(p.long_form);
    EXPECT_EQ(p.size, 123456u);

    // The CRC travels most significant byte first, so "%08X" of it is its bytes in wire order.
    Bytes long_form = hex("40e20100 1a2b3c4d 6d6170 00");
    ASSERT_TRUE(packet_decode(long_form.data(), long_form.size(), &p));
    EXPECT_TRUE(p.long_form);
    EXPECT_EQ(p.crc, 0x1A2B3C4Du);
    EXPECT_STREQ(p.name, "map");

    // The struct still holds the long form decoded above, so this encodes a CRC and a name that
    // came off the wire.
    uint8_t buffer[128];
    size_t n = packet_encode(p, buffer, sizeof buffer);
    EXPECT_EQ(show(buffer, n), "12" + show(long_form));
    // Only the flag changes; the CRC and the name stay in the struct, and the encoder must leave
    // them out because of the flag alone.
    p.long_form = false;
    n = packet_encode(p, buffer, sizeof buffer);
    EXPECT_EQ(show(buffer, n), "1240e20100");

    // Any length but 4 is the long form, which needs the CRC: 5 to 7 bytes are dropped, 8 is a
    // long form with an empty name.
    for (size_t length : {0, 3, 5, 7})
        EXPECT_FALSE(packet_decode(long_form.data(), length, &p)) << length;
    // Four bytes of size and four of CRC leave nothing for the name. The struct last decoded
    // "map", so an empty name also shows that the old text does not linger.
    ASSERT_TRUE(packet_decode(long_form.data(), 8, &p));
    EXPECT_TRUE(p.long_form);
    EXPECT_STREQ(p.name, "");
}

// Builds what every game mode shares: 1 + 3 + 3 + 3 bytes of id and colours, two names of 10 and
// the mode, 31 bytes in all. The caller appends the mode's own data.
Bytes state_header(uint8_t mode) {
    // id 2; fog (blue, green, red); team colours; names padded to 10 bytes; mode
    Bytes b = hex("02 ffe880 0000ff ff0000 426c756500000000000000 477265656e4c6f6e6747");
    // The names begin at index 10 and the hex text spells eleven bytes for the first, so index 20
    // is the surplus zero before the second name.
    b.erase(b.begin() + 20);  // the first name is exactly 10 bytes
    b.push_back(mode);
    return b;
}

// The mode's part is four single bytes and four entries of 12, so the payload is 31 + 4 + 48 = 83
// bytes. An intel's entry keeps its 12 bytes either way: a position when it lies on the ground,
// the holder's id and 11 unused bytes when it is carried.
TEST(Protocol, StateDataCaptureTheFlag) {
    Bytes payload = state_header(GAMEMODE_CTF);
    Bytes mode =
        hex("03 01 0a 02"                   // scores, limit, second intel carried
            "0000803f 00000040 00004040"    // first intel at (1, 2, 3)
            "05 0000000000000000000000"     // second intel held by player 5
            "00002041 00002041 00004040"    // first base
            "0000c842 0000c842 00004040");  // second base
    payload.insert(payload.end(), mode.begin(), mode.end());
    ASSERT_EQ(payload.size(), STATE_DATA_CTF_SIZE);

    PacketStateData s;
    ASSERT_TRUE(packet_decode(payload.data(), payload.size(), &s));
    EXPECT_EQ(s.player_id, 2);
    EXPECT_EQ(s.fog_colour, protocol_colour(0x80, 0xE8, 0xFF));
    // The wire has 0000ff for the first team, blue first, so the full channel is red whatever the
    // team is called.
    EXPECT_EQ(s.team_colour[0], protocol_colour(0xFF, 0, 0));
    EXPECT_EQ(s.team_colour[1], protocol_colour(0, 0, 0xFF));
    EXPECT_STREQ(s.team_name[0], "Blue");
    EXPECT_STREQ(s.team_name[1], "GreenLongG");  // 10 bytes, no terminator on the wire
    EXPECT_EQ(s.ctf.score[0], 3);
    EXPECT_EQ(s.ctf.capture_limit, 10);
    EXPECT_EQ(s.ctf.intel_pos[0][2], 3.0f);
    EXPECT_EQ(s.ctf.intel_holder[1], 5);
    EXPECT_EQ(s.ctf.base[1][0], 100.0f);

    uint8_t buffer[300];
    // The payload carries no id, so 0f is put in front for the comparison. It also demands that
    // the names' padding and the unused bytes after a holder come out as zeros.
    EXPECT_EQ(show(buffer, packet_encode(s, buffer, sizeof buffer)), "0f" + show(payload));
    EXPECT_FALSE(packet_decode(payload.data(), STATE_DATA_CTF_SIZE - 1, &s));
}

// A territory takes three floats and a team byte, 13 bytes. With 16 of them the payload is 31 + 1
// + 16 * 13 = 240, whatever its count byte claims.
TEST(Protocol, StateDataTerritoriesAndUnknownMode) {
    Bytes payload = state_header(GAMEMODE_TC);
    // Taken at its word, 17 would lead a reader of the struct one entry past the end of the array.
    payload.push_back(17);  // more territories than there are entries
    for (int i = 0; i < PROTOCOL_TERRITORIES; i++) {
        Bytes entry = hex("0000803f 00000040 00004040");
        entry.push_back(static_cast<uint8_t>(i % 3));
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    ASSERT_EQ(payload.size(), STATE_DATA_TC_SIZE);
    PacketStateData s;
    ASSERT_TRUE(packet_decode(payload.data(), payload.size(), &s));
    EXPECT_EQ(s.tc.count, PROTOCOL_TERRITORIES) << "count cut to the stored entries";
    // The teams run 0, 1, 2 over and over, so the last entry, 15, has 15 % 3 = 0.
    EXPECT_EQ(s.tc.territory[15].team, 0);
    EXPECT_EQ(s.tc.territory[14].pos[1], 2.0f);
    EXPECT_FALSE(packet_decode(payload.data(), STATE_DATA_TC_SIZE - 1, &s));

    // A mode that is not known needs no data of its own: the 31 shared bytes are enough and the
    // mode is kept as sent. One byte less loses the mode itself, and the message is dropped.
    Bytes unknown = state_header(7);
    ASSERT_TRUE(packet_decode(unknown.data(), unknown.size(), &s));
    EXPECT_EQ(s.gamemode, 7);
    EXPECT_FALSE(packet_decode(unknown.data(), unknown.size() - 1, &s));
}

TEST(Protocol, WorldUpdateForms) {
    // Only the first float is set, to the entry's index, so each decoded entry shows which one it
    // was.
    auto entry24 = [](int i) {
        Bytes b(24, 0);
        float x = static_cast<float>(i);
        memcpy(b.data(), &x, 4);
        return b;
    };
    struct Case {
        const char* name;
        int entries;
        int width;
        int expected;  // entries decoded
        bool ids_are_slots;
    };
    // The length alone picks the form, and the 24-byte one is preferred: 600 is both 25 * 24 and
    // 24 * 25 and reads as 25 entries. Without ids on the wire an entry's index is its player, and
    // as ids are one byte the entries past 256 are not taken.
    const Case cases[] = {
        {"one 24-byte entry", 1, 24, 1, true},
        {"600 bytes are 25 entries of 24", 25, 24, 25, true},
        {"two 25-byte entries", 2, 25, 2, false},
        {"300 24-byte entries stop at slot 255", 300, 24, 256, true},
        {"length of neither form", 1, 23, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload;
        for (int i = 0; i < c.entries; i++) {
            // The wider form puts the id before the entry. Ids start at 200 so that they cannot be
            // mistaken for the index.
            if (c.width == 25)
                payload.push_back(static_cast<uint8_t>(200 + i));
            Bytes e = entry24(i);
            payload.insert(payload.end(), e.begin(), e.begin() + (c.width == 23 ? 23 : 24));
        }
        // There is room for more than 300 entries, so the stop at 256 comes from the range of ids
        // and not from the output.
        std::vector<WorldUpdateEntry> out(512);
        int n = packet_world_update_decode(payload.data(), payload.size(), out.data(), 512);
        ASSERT_EQ(n, c.expected);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].player_id, c.ids_are_slots ? i : 200 + i);
            EXPECT_EQ(out[i].pos[0], static_cast<float>(i));
        }
    }
    // An empty update is a valid one with no entries, and neither pointer is needed for it.
    EXPECT_EQ(packet_world_update_decode(nullptr, 0, nullptr, 0), 0);
}

// Entries of 25 bytes add up to a multiple of 24 whenever their count is one: 24 * 25 = 600. The
// encoder then repeats the last entry, which makes 625 bytes, and 625 % 24 is 1.
TEST(Protocol, WorldUpdateEncodersKeepTheirFormUnambiguous) {
    std::vector<WorldUpdateEntry> entries(48);
    for (int i = 0; i < 48; i++)
        entries[i] =
            WorldUpdateEntry{static_cast<uint8_t>(i + 1), {1.0f * i, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f}};
    uint8_t buffer[4096];
    // 1 and 23 need no padding; 24 and 48 are the counts that would be misread.
    for (int count : {1, 23, 24, 48}) {
        SCOPED_TRACE(count);
        size_t n = packet_world_update_encode_25(entries.data(), count, buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        EXPECT_NE((n - 1) % 24, 0u) << "would read as the 24-byte form";
        std::vector<WorldUpdateEntry> out(64);
        int got = packet_world_update_decode(buffer + 1, n - 1, out.data(), 64);
        // More entries than were given may come back because of the padding. Fewer would make the
        // index below read entries that were never written, so the test stops here.
        ASSERT_GE(got, count);
        EXPECT_EQ(out[count - 1].player_id, count);
        EXPECT_EQ(out[got - 1].player_id, count) << "padding repeats the last entry";
    }
    // This form needs no padding: the id and 3 * 24 bytes make 73, and room for 72 gives 0.
    size_t n = packet_world_update_encode_24(entries.data(), 3, buffer, sizeof buffer);
    EXPECT_EQ(n, 1u + 72u);
    EXPECT_EQ(buffer[0], PACKET_WORLD_UPDATE);
    EXPECT_EQ(packet_world_update_encode_24(entries.data(), 3, buffer, 72), 0u);
}

// The list is a count and that many pairs. A count larger than the pairs that follow refuses the
// whole message instead of keeping the pairs that did arrive.
TEST(Protocol, ExtInfoNeedsTheWholeList) {
    Bytes client_list = hex("3c 03 c001 c101 c201");
    PacketExtInfo info{3, {{0xC0, 1}, {0xC1, 1}, {0xC2, 1}}};
    uint8_t buffer[16];
    ASSERT_EQ(packet_encode(info, buffer, sizeof buffer), 8u);
    EXPECT_EQ(show(buffer, 8), show(client_list));

    PacketExtInfo decoded;
    Bytes short_list = hex("02 c001");  // count 2 but one pair
    EXPECT_FALSE(packet_decode(short_list.data(), short_list.size(), &decoded));
    // With no bytes even the count is missing, which is refused; a count of zero is a complete,
    // empty list.
    EXPECT_FALSE(packet_decode(short_list.data(), 0, &decoded));
    Bytes empty = hex("00");
    ASSERT_TRUE(packet_decode(empty.data(), empty.size(), &decoded));
    EXPECT_EQ(decoded.count, 0);
    ASSERT_TRUE(packet_decode(client_list.data() + 1, client_list.size() - 1, &decoded));
    EXPECT_EQ(decoded.entries[2].id, 0xC2);
}

TEST(Protocol, RawMessagesFitTheClientSendBuffer) {
    uint8_t send_buffer[PROTOCOL_CLIENT_SEND_MAX + 1];
    std::vector<uint8_t> payload(PROTOCOL_CLIENT_SEND_MAX + 1, 0xAB);
    // Without a payload the message is its id alone, and the null pointer is not read.
    EXPECT_EQ(packet_encode_raw(PACKET_ECHO_REPLY, nullptr, 0, send_buffer, sizeof send_buffer), 1u);
    EXPECT_EQ(send_buffer[0], PACKET_ECHO_REPLY);
    // The id counts towards the limit: 511 bytes of payload make a message of 512, while 512 would
    // make 513 and are refused whole.
    EXPECT_EQ(packet_encode_raw(PACKET_ECHO_REPLY, payload.data(), 511, send_buffer, sizeof send_buffer),
              512u);
    EXPECT_EQ(send_buffer[511], 0xAB);
    EXPECT_EQ(packet_encode_raw(PACKET_ECHO_REPLY, payload.data(), 512, send_buffer, sizeof send_buffer), 0u);
}

TEST(Protocol, SizeTablesCoverExactlyTheHandledIds) {
    // Ids the client handles: 0 to 28, 30, 31, 33 and 60.
    for (int id = 0; id < 256; id++) {
        bool client_handles = (id <= 28) || id == 30 || id == 31 || id == 33 || id == 60;
        // A table answers below zero for an id it does not know. Zero is a real answer, a message
        // that needs no payload, and so counts as handled.
        EXPECT_EQ(protocol_min_payload_from_server(static_cast<uint8_t>(id)) >= 0, client_handles) << id;
    }
    // A sample of ids that have no place in the client's table, not the complete list of them.
    for (int id : {2, 10, 11, 12, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 33, 61})
        EXPECT_EQ(protocol_min_payload_from_client(static_cast<uint8_t>(id)), -1) << id;
}

TEST(Protocol, FrameAndColourConversions) {
    // On the wire the third number is the height, counted downwards; in the client the second is,
    // counted upwards. Height 3 becomes 60, the two adding up to 63, and 20 moves to the third
    // place.
    float wire[3] = {10.0f, 20.0f, 3.0f}, client[3], back[3];
    protocol_pos_from_wire(wire, client);
    EXPECT_EQ(client[0], 10.0f);
    EXPECT_EQ(client[1], 60.0f);
    EXPECT_EQ(client[2], 20.0f);
    protocol_pos_to_wire(client, back);
    EXPECT_EQ(memcmp(wire, back, sizeof wire), 0);

    // A direction is turned like a position but not shifted: -1 along the wire's third axis
    // becomes +1 along the client's second.
    float dir[3] = {0.5f, 0.25f, -1.0f};
    protocol_dir_from_wire(dir, client);
    EXPECT_EQ(client[1], 1.0f);
    EXPECT_EQ(client[2], 0.25f);
    protocol_dir_to_wire(client, back);
    EXPECT_EQ(memcmp(dir, back, sizeof dir), 0);

    // Block cells take the same path as positions, at both ends of the height range.
    const int32_t cells[][3] = {{10, 20, 3}, {0, 0, 0}, {511, 511, 63}, {7, 300, 62}};
    for (const auto& cell : cells) {
        int in_client[3];
        int32_t cell_back[3];
        protocol_cell_from_wire(cell, in_client);
        // The cell conversion is held against the position conversion on the same numbers, so
        // blocks and players cannot drift apart by one cell.
        float as_float[3] = {float(cell[0]), float(cell[1]), float(cell[2])}, expected[3];
        protocol_pos_from_wire(as_float, expected);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(float(in_client[k]), expected[k])
                << cell[0] << "," << cell[1] << "," << cell[2] << " axis " << k;
        protocol_cell_to_wire(in_client, cell_back);
        EXPECT_EQ(memcmp(cell, cell_back, sizeof cell_back), 0)
            << cell[0] << "," << cell[1] << "," << cell[2];
    }

    // Red is the lowest byte and blue the third. The three values differ, so a swapped channel
    // shows.
    uint32_t c = protocol_colour(255, 128, 1);
    EXPECT_EQ(c, 255u + 256u * 128u + 65536u * 1u);
    EXPECT_EQ(protocol_red(c), 255);
    EXPECT_EQ(protocol_green(c), 128);
    EXPECT_EQ(protocol_blue(c), 1);
}

TEST(Protocol, DisconnectReasonTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    // Codes beside the known ones and the largest possible one are asked as well, since a code
    // comes off the wire and need not be one with a text.
    const Case cases[] = {{0, "Unknown"},        {1, "Banned"},      {2, "Connection limit"},
                          {3, "Wrong protocol"}, {4, "Server full"}, {5, "Server shutdown"},
                          {6, "Unknown"},        {10, "Kicked"},     {11, "Unknown"},
                          {20, "Invalid name"},  {21, "Unknown"},    {0xFFFFFFFF, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(protocol_disconnect_text(c.code), c.text) << c.code;
}

TEST(Protocol, KillFeedTexts) {
    struct Case {
        uint8_t type, weapon;
        const char* text;
    };
    // The weapon matters only for KILL_WEAPON, where an unknown one becomes "Gun". A fall or a
    // change of team or weapon names the victim alone.
    const Case cases[] = {
        {KILL_WEAPON, WEAPON_RIFLE, "Ann killed Ben (Rifle)"},
        {KILL_WEAPON, WEAPON_SMG, "Ann killed Ben (SMG)"},
        {KILL_WEAPON, WEAPON_SHOTGUN, "Ann killed Ben (Shotgun)"},
        {KILL_WEAPON, 9, "Ann killed Ben (Gun)"},
        {KILL_HEADSHOT, 0, "Ann killed Ben (Headshot)"},
        {KILL_MELEE, 0, "Ann killed Ben (Spade)"},
        {KILL_GRENADE, 0, "Ann killed Ben (Grenade)"},
        {KILL_FALL, 0, "Ben fell too far"},
        {KILL_TEAM_CHANGE, 0, "Ben changed teams"},
        {KILL_WEAPON_CHANGE, 0, "Ben changed weapons"},
    };
    char text[64];
    for (const Case& c : cases) {
        EXPECT_TRUE(protocol_kill_text(text, sizeof text, c.type, "Ann", "Ben", c.weapon));
        EXPECT_STREQ(text, c.text);
    }
    // A kind without a text gives false and also empties the buffer, which still held the last
    // sentence from the loop.
    EXPECT_FALSE(protocol_kill_text(text, sizeof text, 7, "Ann", "Ben", 0));
    EXPECT_STREQ(text, "");
    // Eight bytes hold seven letters and the terminator. A cut text still counts as success.
    EXPECT_TRUE(protocol_kill_text(text, 8, KILL_FALL, "Ann", "Ben", 0));
    EXPECT_STREQ(text, "Ben fel") << "cut to the buffer";
}

TEST(Protocol, KillFeedColours) {
    // Red is the lowest byte in these colours, so 0xFF0000 is blue and the 255 expected below is
    // pure red.
    const uint32_t blue = 0xFF0000, green = 0x00FF00;
    struct Case {
        const char* name;
        uint8_t local, killer, victim, killer_team;
        int colour;
    };
    // The local player is looked for first: as killer or victim the line is red whatever the
    // killer's team. Otherwise the killer's team gives the colour, and -1 means that no line is
    // shown.
    const Case cases[] = {
        {"local killer", 1, 1, 2, TEAM_1, 255},
        {"local victim", 2, 1, 2, TEAM_2, 255},
        {"first team killer", 9, 1, 2, TEAM_1, static_cast<int>(blue)},
        {"second team killer", 9, 1, 2, TEAM_2, static_cast<int>(green)},
        {"spectator killer, not shown", 9, 1, 2, TEAM_SPECTATOR, -1},
        {"spectator killer of the local player", 2, 1, 2, TEAM_SPECTATOR, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocol_kill_colour(c.local, c.killer, c.victim, c.killer_team, blue, green), c.colour)
            << c.name;
}

TEST(Protocol, BlockLineCells) {
    struct Case {
        const char* name;
        int32_t start[3], end[3];
        std::vector<std::vector<int32_t>> cells;  // expected, or only first and last when long
        int count;
    };
    // Both ends belong to the line and each step moves along one axis, so the count is the sum of
    // the distances plus one: from (5,5,5) to (6,6,5) it is 1 + 1 + 1 = 3. A distance of 100 would
    // need 101 cells and stops at 64.
    const Case cases[] = {
        {"to itself", {5, 5, 5}, {5, 5, 5}, {{5, 5, 5}}, 1},
        {"tie steps y before x", {5, 5, 5}, {6, 6, 5}, {{5, 5, 5}, {5, 6, 5}, {6, 6, 5}}, 3},
        {"longer than 64 cells stops at 64", {0, 0, 0}, {100, 0, 0}, {{0, 0, 0}, {63, 0, 0}}, 64},
        {"straight down", {3, 3, 10}, {3, 3, 13}, {{3, 3, 10}, {3, 3, 11}, {3, 3, 12}, {3, 3, 13}}, 4},
        {"backwards along x", {10, 0, 0}, {8, 0, 0}, {{10, 0, 0}, {9, 0, 0}, {8, 0, 0}}, 3},
    };
    for (const Case& c : cases) {
        int32_t out[PROTOCOL_BLOCK_LINE_MAX][3];
        int n = protocol_block_line(c.start, c.end, out);
        ASSERT_EQ(n, c.count) << c.name;
        // Without an output array the function only counts, and that count must obey the same
        // limit.
        EXPECT_EQ(protocol_block_line(c.start, c.end, nullptr), n) << c.name << ", counting only";
        // All cells are compared when the case lists as many as were returned; otherwise only the
        // first and the last, as for the line of 64 that lists two.
        std::vector<std::vector<int32_t>> got;
        for (int i = 0; i < n; i++)
            if (static_cast<int>(c.cells.size()) == n || i == 0 || i == n - 1)
                got.push_back({out[i][0], out[i][1], out[i][2]});
        EXPECT_EQ(got, c.cells) << c.name;
    }
}

}  // namespace
