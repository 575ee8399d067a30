#include "map_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <libdeflate.h>
#include <sys/mman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <zlib.h>

#include "log.h"
#include "pool.h"

namespace {

constexpr uint8_t MAP_STREAM_SYNC[4] = {0x00, 0x00, 0xFF, 0xFF};
// A final stored block of no bytes: what a piece that ends in a sync flush is given to end it.
constexpr uint8_t MAP_STREAM_END[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
constexpr uint32_t MAP_STREAM_ADLER_BASE = 65521;

// One piece as raw deflate: ended by a sync flush, or finishing the stream when `last`.
bool map_stream_deflate_piece(const uint8_t* data, size_t size, int level, bool last, std::vector<uint8_t>* out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // The bound covers a finished stream; a sync flush adds at most its empty block.
    out->resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = (last ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
    out->resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

// The first mark in [from, end), or nullptr. memmem takes a fifth of an inflate's time over a
// stream; the two 0xFF bytes are looked for sixteen at a time instead.
const uint8_t* map_stream_find_mark(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
#ifdef __SSE2__
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    // A mark's 0xFF pair is at offset 2 of it: look at 17-byte windows so pairs across two
    // loads are seen.
    while (end - p >= 2 + 17) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        unsigned pairs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, ff), _mm_cmpeq_epi8(after, ff))));
        while (pairs) {
            const uint8_t* at = p + __builtin_ctz(pairs);
            if (at[0] == 0 && at[1] == 0)
                return at;
            pairs &= pairs - 1;
        }
        p += 16;
    }
#endif
    return static_cast<const uint8_t*>(
        end - p >= 4 ? memmem(p, static_cast<size_t>(end - p), MAP_STREAM_SYNC, sizeof MAP_STREAM_SYNC) : nullptr);
}

}  // namespace

std::vector<uint8_t> map_stream_encode(const uint8_t* data, size_t size, int level, int threads) {
    const size_t pieces = std::max<size_t>(1, (size + MAP_STREAM_PIECE - 1) / MAP_STREAM_PIECE);
    std::vector<std::vector<uint8_t>> parts(pieces);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i = next++; i < pieces && !failed.load(std::memory_order_relaxed); i = next++) {
            size_t start = i * MAP_STREAM_PIECE, end = std::min(size, start + MAP_STREAM_PIECE);
            if (!map_stream_deflate_piece(data + start, end - start, level, i + 1 == pieces, &parts[i]))
                failed = true;
        }
    };
    pool_run(static_cast<int>(std::min<size_t>(pieces, static_cast<size_t>(std::max(threads, 1)))), work);
    std::vector<uint8_t> stream;
    if (failed)
        return stream;
    size_t total = 6;
    for (const std::vector<uint8_t>& p : parts)
        total += p.size();
    stream.reserve(total);
    // Deflate with a 32 KiB window, no preset dictionary; the level's hint as zlib writes it.
    uint8_t flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint16_t header = static_cast<uint16_t>(0x7800 | flevel << 6);
    header = static_cast<uint16_t>(header + 31 - header % 31);
    stream.push_back(static_cast<uint8_t>(header >> 8));
    stream.push_back(static_cast<uint8_t>(header));
    for (const std::vector<uint8_t>& p : parts)
        stream.insert(stream.end(), p.begin(), p.end());
    uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(adler >> shift));
    return stream;
}

uint32_t map_stream_adler32_combine(uint32_t a, uint32_t b, size_t b_length) {
    // The low halves are 1 + the bytes' sum, the high halves the sum of the low half after each
    // byte: appending B adds B's sums, less B's start of 1, and A's low half once per byte of B.
    const uint64_t base = MAP_STREAM_ADLER_BASE, n = b_length % base;
    uint64_t a_low = a & 0xFFFF, a_high = a >> 16, b_low = b & 0xFFFF, b_high = b >> 16;
    uint64_t low = (a_low + b_low + base - 1) % base;
    uint64_t high = (a_high + b_high + n * a_low + base - n) % base;
    return static_cast<uint32_t>(low | high << 16);
}

void map_stream_bytes_free(uint8_t* bytes, size_t mapped) {
    if (bytes)
        munmap(bytes, mapped);
}

void map_stream_reader_free(MapStreamReader* reader) {
    map_stream_bytes_free(reader->out, reader->limit);
    if (reader->inflater)
        libdeflate_free_decompressor(reader->inflater);
    *reader = MapStreamReader{};
}

bool map_stream_reader_start(MapStreamReader* reader, size_t limit) {
    map_stream_reader_free(reader);
    limit = limit / MAP_STREAM_PIECE * MAP_STREAM_PIECE;
    void* block = limit ? mmap(nullptr, limit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                        : MAP_FAILED;
    if (block == MAP_FAILED)
        return false;
    // A fault per 4 KiB page would cost a third of the inflate.
#ifdef MADV_HUGEPAGE
    madvise(block, limit, MADV_HUGEPAGE);
#endif
    reader->inflater = libdeflate_alloc_decompressor();
    if (!reader->inflater) {
        munmap(block, limit);
        return false;
    }
    reader->out = static_cast<uint8_t*>(block);
    reader->limit = limit;
    reader->next_start = 2;
    return true;
}

namespace {

// Gives up on the pieces: the stream is left to one pass.
void map_stream_reader_abandon(MapStreamReader* reader) {
    map_stream_bytes_free(reader->out, reader->limit);
    reader->out = nullptr;
}

enum MapStreamPiece { MAP_STREAM_PIECE_READ, MAP_STREAM_PIECE_NOT_HERE, MAP_STREAM_PIECE_NEVER };

// Inflates stream bytes [next_start, end) as the next piece, ended by a sync flush unless
// `last`. Read when they hold one whole piece (all of the map's piece but for the last),
// without a match reaching before it (libdeflate refuses those: its output starts at the
// piece), using exactly those bytes; never when they give more than a piece, or the limit is
// reached, so that no later end can do.
MapStreamPiece map_stream_reader_piece(MapStreamReader* reader, const uint8_t* stream, size_t end, bool last,
                                       size_t* got) {
    if ((reader->pieces + 1) * MAP_STREAM_PIECE > reader->limit)
        return MAP_STREAM_PIECE_NEVER;
    const uint8_t* in = stream + reader->next_start;
    size_t in_size = end - reader->next_start, used = 0;
    if (!last) {
        reader->piece.resize(in_size + sizeof MAP_STREAM_END);
        memcpy(reader->piece.data(), in, in_size);
        memcpy(reader->piece.data() + in_size, MAP_STREAM_END, sizeof MAP_STREAM_END);
        in = reader->piece.data();
        in_size = reader->piece.size();
    }
    uint8_t* to = reader->out + reader->pieces * MAP_STREAM_PIECE;
    libdeflate_result r =
        libdeflate_deflate_decompress_ex(reader->inflater, in, in_size, to, MAP_STREAM_PIECE, &used, got);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return MAP_STREAM_PIECE_NEVER;
    if (r != LIBDEFLATE_SUCCESS || used != in_size || (!last && *got != MAP_STREAM_PIECE))
        return MAP_STREAM_PIECE_NOT_HERE;
    reader->adler = map_stream_adler32_combine(reader->adler, static_cast<uint32_t>(libdeflate_adler32(1, to, *got)), *got);
    reader->pieces++;
    reader->next_start = end;
    return MAP_STREAM_PIECE_READ;
}

// A zlib header of deflate without a preset dictionary.
bool map_stream_header_fits(const uint8_t* stream) {
    return (stream[0] & 0x0F) == 8 && (stream[0] >> 4) <= 7 && !(stream[1] & 0x20) && (stream[0] << 8 | stream[1]) % 31 == 0;
}

}  // namespace

void map_stream_reader_feed(MapStreamReader* reader, const uint8_t* stream, size_t length) {
    if (length <= reader->scanned)
        return;
    // A mark that began in the bytes scanned before but was not whole then is found now.
    size_t from = reader->scanned >= 3 ? reader->scanned - 3 : 0;
    reader->scanned = length;
    if (!reader->out)
        return;
    if (length >= 2 && !map_stream_header_fits(stream)) {
        map_stream_reader_abandon(reader);
        return;
    }
    const uint8_t* p = stream + std::max<size_t>(from, 2);
    const uint8_t* end = stream + length;
    while (reader->out && end - p >= 4) {
        const uint8_t* found = map_stream_find_mark(p, end);
        if (!found)
            break;
        p = found + 4;
        size_t got = 0;
        MapStreamPiece read = map_stream_reader_piece(reader, stream, static_cast<size_t>(p - stream), false, &got);
        if (read == MAP_STREAM_PIECE_READ)
            reader->false_marks = 0;
        else if (read == MAP_STREAM_PIECE_NEVER || ++reader->false_marks > MAP_STREAM_FALSE_MARKS_MAX)
            map_stream_reader_abandon(reader);
    }
}

uint8_t* map_stream_reader_finish(MapStreamReader* reader, const uint8_t* stream, size_t length,
                                  size_t* out_length, size_t* mapped) {
    map_stream_reader_feed(reader, stream, length);
    uint8_t* bytes = nullptr;
    size_t got = 0;
    if (reader->out && length >= reader->next_start + 4 &&
        map_stream_reader_piece(reader, stream, length - 4, true, &got) == MAP_STREAM_PIECE_READ) {
        const uint8_t* trailer = stream + length - 4;
        uint32_t expected = static_cast<uint32_t>(trailer[0]) << 24 | trailer[1] << 16 | trailer[2] << 8 | trailer[3];
        if (reader->adler == expected) {
            bytes = reader->out;
            *mapped = reader->limit;
            *out_length = (reader->pieces - 1) * MAP_STREAM_PIECE + got;
            reader->out = nullptr;
        }
    }
    map_stream_reader_free(reader);
    return bytes;
}
