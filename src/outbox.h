#pragma once
// Where the local player's tools send their messages: to the server, and the thrown grenade
// also to the client's own handlers. The connection fills the sinks when it is set up
// (network_init); until then every message is dropped. Main thread only.
#include <cstddef>
#include <cstdint>

#include "protocol.h"

struct OutboxHandlers {
    // Sends one message: the id byte and `length` payload bytes.
    void (*send)(uint8_t id, const void* data, size_t length);
    // Hands one packet (id byte and payload) to the client's own handlers, as if received.
    void (*dispatch)(const uint8_t* packet, size_t length);
    // Sends the weapon-input bits when they differ from the bits last sent; true when it sent.
    bool (*weapon_input)(uint8_t buttons);
};
// Sets the sinks the later calls use; a null entry drops what reaches it.
void outbox_set_handlers(const OutboxHandlers& handlers);

void outbox_send(uint8_t id, const void* data, size_t length);
void outbox_dispatch(const uint8_t* packet, size_t length);
bool outbox_send_weapon_input(uint8_t buttons);
// Encodes a message with the protocol's encoder and sends it as outbox_send does. False when it
// does not encode; nothing is sent then.
template <class T> bool outbox_send_message(const T& message) {
    return packet_encode_send(message, outbox_send);
}
