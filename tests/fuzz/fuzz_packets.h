#pragma once
// The input format of the packet fuzzers: packets one after another, each a 16-bit little-endian
// length and that many bytes (the last one cut short where the input ends).
#include <cstddef>
#include <cstdint>
#include <vector>

// Calls handle(bytes, length) for each packet of the input, in order, with a private copy of
// exactly the packet so the sanitizer sees any read past its end; an empty packet comes as
// (nullptr, 0).
template <class Handle> void fuzz_each_packet(const uint8_t* data, size_t size, Handle handle) {
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> packet(data + at, data + at + length);
        handle(packet.empty() ? nullptr : packet.data(), packet.size());
        at += length;
    }
}
