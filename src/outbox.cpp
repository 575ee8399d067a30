/*
 * Forwards each outgoing message to a handler stored as a function pointer in one file-wide
 * struct. Every call tests its pointer first, so a missing handler means no action.
 */
#include "outbox.h"

static OutboxHandlers outbox_handlers{};

void outbox_set_handlers(const OutboxHandlers& handlers) {
    outbox_handlers = handlers;
}

void outbox_send(uint8_t id, const void* data, size_t length) {
    if (outbox_handlers.send)
        outbox_handlers.send(id, data, length);
}

void outbox_dispatch(const uint8_t* packet, size_t length) {
    if (outbox_handlers.dispatch)
        outbox_handlers.dispatch(packet, length);
}

bool outbox_send_weapon_input(uint8_t buttons) {
    // With no handler set the result is false, the same as when nothing was sent.
    return outbox_handlers.weapon_input && outbox_handlers.weapon_input(buttons);
}
