// The outbox between the tools and the connection: nothing reaches a sink before one is set,
// and a message reaches it encoded as the protocol writes it.
#include <gtest/gtest.h>

#include <vector>

#include "outbox.h"

namespace {

std::vector<uint8_t> sent;
int dispatched = 0;

void record_send(uint8_t id, const void* data, size_t length) {
    sent.assign(1, id);
    sent.insert(sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

}  // namespace

TEST(Outbox, DropsEverythingUntilSinksAreSetThenSendsTheEncodedMessage) {
    outbox_set_handlers(OutboxHandlers{});
    uint8_t packet[2] = {PACKET_SET_TOOL, 0};
    EXPECT_TRUE(outbox_send_message(PacketSetTool{3, 1})) << "it encodes even when nothing takes it";
    outbox_dispatch(packet, sizeof packet);
    EXPECT_FALSE(outbox_send_weapon_input(WEAPON_INPUT_PRIMARY));
    EXPECT_TRUE(sent.empty());

    outbox_set_handlers(OutboxHandlers{record_send, [](const uint8_t*, size_t) { dispatched++; },
                                       [](uint8_t buttons) { return buttons != 0; }});
    ASSERT_TRUE(outbox_send_message(PacketSetTool{3, 1}));
    uint8_t expected[PROTOCOL_CLIENT_SEND_MAX + 1];
    size_t n = packet_encode(PacketSetTool{3, 1}, expected, sizeof expected);
    EXPECT_EQ(sent, std::vector<uint8_t>(expected, expected + n));
    outbox_dispatch(packet, sizeof packet);
    EXPECT_EQ(dispatched, 1);
    EXPECT_TRUE(outbox_send_weapon_input(WEAPON_INPUT_PRIMARY)) << "the sink's answer is passed on";
    outbox_set_handlers(OutboxHandlers{});
}
