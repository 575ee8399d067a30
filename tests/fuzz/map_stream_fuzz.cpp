// The map stream reader on arbitrary bytes fed in arbitrary chunks: it never reads outside
// them, stays within its room, and whatever it reads in pieces is what one pass over the same
// bytes reads: the same bytes and a good checksum.
// Input: one byte choosing the chunk size, then the stream.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log.h"
#include "map_stream.h"

static void require(bool ok) {
    if (!ok)
        abort();
}

// Eight pieces of room: a megabyte, so that every input stays small.
constexpr size_t FUZZ_LIMIT = 8 * MAP_STREAM_PIECE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static libdeflate_decompressor* one_pass = libdeflate_alloc_decompressor();
    static std::vector<uint8_t> expected(FUZZ_LIMIT);
    log_set_quiet(true);
    if (size < 1)
        return 0;
    size_t chunk = 1 + data[0] * 37u;
    // A copy of exactly the stream, so that reading past it is seen.
    std::vector<uint8_t> stream(data + 1, data + size);
    MapStreamReader reader;
    require(map_stream_reader_start(&reader, FUZZ_LIMIT));
    for (size_t at = 0; at < stream.size(); at += chunk)
        map_stream_reader_feed(&reader, stream.data(), std::min(stream.size(), at + chunk));
    require(reader.pieces * MAP_STREAM_PIECE <= FUZZ_LIMIT);
    size_t length = 0, mapped = 0;
    uint8_t* bytes = map_stream_reader_finish(&reader, stream.data(), stream.size(), &length, &mapped);
    if (bytes) {
        size_t got = 0;
        require(length <= FUZZ_LIMIT);
        require(libdeflate_zlib_decompress(one_pass, stream.data(), stream.size(), expected.data(), expected.size(),
                                           &got) == LIBDEFLATE_SUCCESS);
        require(got == length && memcmp(bytes, expected.data(), length) == 0);
    }
    map_stream_bytes_free(bytes, mapped);
    return 0;
}
