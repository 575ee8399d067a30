/*
 * Checks that a map cut into pieces of MAP_STREAM_PIECE stays an ordinary zlib stream and can also
 * be inflated piece by piece while it is still arriving. Test data is made by noise, mixed or
 * mapgen_generate, encoded by map_stream_encode, zlib or libdeflate, and then read along separate
 * paths: in chunks through a MapStreamReader, in one go through map_download_inflate, and for the
 * encoder's own streams through plain zlib as well. The reader may decline a valid stream, which
 * the one-go path must still read, but damage has to be refused by both. The last test covers
 * joining the checksums of two parts.
 */
#include "map_stream.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "map_download.h"
#include "mapgen.h"

namespace {

// Repeatable bytes that hardly compress: the same seed gives the same data. The byte is taken from
// the top of the state because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// A map-like mix: runs that compress and noise that does not.
std::vector<uint8_t> mixed(size_t size) {
    // Blocks of 3000 bytes take turns: 0 to 2999 stay noise, 3000 to 5999 are all 1, the next
    // block is noise again, and the one after is all 3. The block number is cut to a byte, so it
    // wraps past 255.
    std::vector<uint8_t> out = noise(size, 7);
    for (size_t i = 0; i < size; i++)
        if ((i / 3000) % 2)
            out[i] = static_cast<uint8_t>(i / 3000);
    return out;
}

// Reads a stream as the download does: fed in chunks, then finished. `left` receives how
// many pieces were still to inflate when the last byte was in.
std::vector<uint8_t> read_in_chunks(const std::vector<uint8_t>& stream, bool* read, size_t* left = nullptr,
                                    size_t limit = MAP_DOWNLOAD_LIMIT, size_t chunk = 8192) {
    MapStreamReader reader;
    EXPECT_TRUE(map_stream_reader_start(&reader, limit));
    // The reader is given the start of the stream and the count of bytes present so far, not the
    // new chunk alone: 20000 bytes in chunks of 8192 are fed as 8192, 16384 and 20000.
    for (size_t at = 0; at < stream.size(); at += chunk)
        map_stream_reader_feed(&reader, stream.data(), std::min(stream.size(), at + chunk));
    // Counted before finish, which inflates whatever is left and would hide how much was done
    // during the feeding.
    size_t pieces_before = reader.pieces, length = 0, mapped = 0;
    uint8_t* bytes = map_stream_reader_finish(&reader, stream.data(), stream.size(), &length, &mapped);
    *read = bytes != nullptr;
    // All pieces, rounded up, less those already done: one byte more than a piece makes two. This
    // has a meaning only after a successful finish; callers that expect a refusal pass no `left`.
    if (left)
        *left = (length + MAP_STREAM_PIECE - 1) / MAP_STREAM_PIECE - pieces_before;
    // Copied out before the buffer is freed. On failure the pointer is null and the range is
    // empty, so the result is an empty vector and `read` tells it from an empty map.
    std::vector<uint8_t> out(bytes, bytes + (bytes ? length : 0));
    map_stream_bytes_free(bytes, mapped);
    return out;
}

// The one-pass reading every client has.
bool zlib_reads(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    // The spare byte reveals a stream that holds too much: one byte extra gives a different
    // length, and more than that does not fit and makes uncompress fail.
    std::vector<uint8_t> out(expected.size() + 1);
    uLongf length = out.size();
    return uncompress(out.data(), &length, stream.data(), stream.size()) == Z_OK && length == expected.size() &&
           std::equal(expected.begin(), expected.end(), out.begin());
}

// What map_download_inflate gives, or nothing.
std::vector<uint8_t> download_inflate(const std::vector<uint8_t>& stream, bool* ok) {
    size_t length = 0, mapped = 0;
    uint8_t* bytes = map_download_inflate(stream.data(), stream.size(), &length, &mapped);
    *ok = bytes != nullptr;
    std::vector<uint8_t> out(bytes, bytes + (bytes ? length : 0));
    map_download_bytes_free(bytes, mapped);
    return out;
}

// zlib's own stream, flushed every `every` bytes; `reset` starts each flush without the bytes
// before (a full flush), else later bytes may refer back across it.
std::vector<uint8_t> zlib_flushed(const std::vector<uint8_t>& data, size_t every, bool reset) {
    z_stream z{};
    deflateInit(&z, 6);
    // deflateBound does not count the flushes, and each of them adds a few bytes of its own, so 16
    // more are set aside for every one. With this much room each deflate call below takes all its
    // input at once and needs no loop.
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + data.size() / every * 16 + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (size_t at = 0; at < data.size(); at += every) {
        size_t n = std::min(every, data.size() - at);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        // The chunk that reaches the end finishes the stream and writes its checksum; the ones
        // before it end in a flush, which leaves the mark 00 00 FF FF.
        deflate(&z, at + n == data.size() ? Z_FINISH : reset ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// Every size around the piece's, incompressible or not: any zlib reader reads the stream, and
// ours has inflated all but the last piece by the time the last byte is in.
TEST(MapStream, CutStreamsReadTheSameByZlibAndPieceByPiece) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"a byte", {42}},
        {"a piece less a byte", mixed(MAP_STREAM_PIECE - 1)},
        {"a piece", mixed(MAP_STREAM_PIECE)},
        {"a piece and a byte", mixed(MAP_STREAM_PIECE + 1)},
        {"noise of three pieces and some", noise(3 * MAP_STREAM_PIECE + 17, 3)},
        {"zeros of five pieces", std::vector<uint8_t>(5 * MAP_STREAM_PIECE, 0)},
        {"a generated map", mapgen_generate(1)},
    };
    for (const Case& k : cases) {
        // The number of threads may change how the work is shared out, but the stream must read
        // back the same.
        for (int threads : {1, 4}) {
            std::vector<uint8_t> stream = map_stream_encode(k.data.data(), k.data.size(), 6, threads);
            ASSERT_FALSE(stream.empty()) << k.what;
            EXPECT_TRUE(zlib_reads(stream, k.data)) << k.what;
            bool read = false;
            size_t left = 0;
            EXPECT_EQ(read_in_chunks(stream, &read, &left), k.data) << k.what;
            EXPECT_TRUE(read) << k.what << ": read in pieces";
            // The last piece may have to wait for finish; everything before it must be done by the
            // time the bytes are in.
            EXPECT_LE(left, 1u) << k.what << ": pieces left for the end";
            // Marks split between chunks are found too.
            EXPECT_EQ(read_in_chunks(stream, &read, &left, MAP_DOWNLOAD_LIMIT, 3), k.data) << k.what;
            EXPECT_LE(left, 1u) << k.what << ": fed in three-byte chunks";
            bool ok = false;
            EXPECT_EQ(download_inflate(stream, &ok), k.data) << k.what;
        }
    }
}

// Streams cut otherwise or not at all are left to the one pass, which still reads them; marks
// inside the data (stored blocks of noise that holds them) are passed over.
TEST(MapStream, OtherStreamsAreLeftToOnePassAndFalseMarksPassedOver) {
    std::vector<uint8_t> map = mapgen_generate(2);
    std::vector<uint8_t> marked = noise(3 * MAP_STREAM_PIECE, 5);
    for (size_t at = 1000; at + 4 < marked.size(); at += 50000)
        memcpy(marked.data() + at, "\x00\x00\xFF\xFF", 4);
    std::vector<uint8_t> crowded = noise(2 * MAP_STREAM_PIECE, 9);
    // Only the first piece is filled, with a false mark every 4096 bytes. The reader gives up on
    // such a stream, and the one pass has to read it.
    for (size_t at = 0; at + 4 < MAP_STREAM_PIECE; at += 4096)  // more than the reader tries
        memcpy(crowded.data() + at, "\x00\x00\xFF\xFF", 4);

    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> libdeflate_stream(libdeflate_zlib_compress_bound(c, map.size()));
    // The compressor runs first, into the full bound, and returns the size it used; the resize
    // then cuts the buffer to that.
    libdeflate_stream.resize(
        libdeflate_zlib_compress(c, map.data(), map.size(), libdeflate_stream.data(), libdeflate_stream.size()));
    libdeflate_free_compressor(c);

    struct Case {
        const char* what;
        std::vector<uint8_t> data, stream;
        // Whether the reader must manage the stream by itself. map_download_inflate has to read it
        // in either case.
        bool in_pieces;
    };
    // A sync flush leaves the marks in the right places, but a piece may refer to bytes before it
    // and cannot be inflated alone. Full flushes at three quarters of a piece stand alone but have
    // the wrong length. Full flushes at exactly a piece meet both needs, so zlib's own stream is
    // then read in pieces too.
    const Case cases[] = {
        {"one deflate stream", map, libdeflate_stream, false},
        {"flushed at pieces, looking back across", map, zlib_flushed(map, MAP_STREAM_PIECE, false), false},
        {"flushed at other sizes", map, zlib_flushed(map, MAP_STREAM_PIECE * 3 / 4, true), false},
        {"full flushes at pieces", map, zlib_flushed(map, MAP_STREAM_PIECE, true), true},
        {"marks in the data", marked, map_stream_encode(marked.data(), marked.size(), 6, 2), true},
        {"too many marks in the data", crowded, map_stream_encode(crowded.data(), crowded.size(), 6, 2), false},
    };
    for (const Case& k : cases) {
        bool read = false;
        std::vector<uint8_t> pieces = read_in_chunks(k.stream, &read);
        EXPECT_EQ(read, k.in_pieces) << k.what;
        if (read) {
            EXPECT_EQ(pieces, k.data) << k.what;
        }
        bool ok = false;
        EXPECT_EQ(download_inflate(k.stream, &ok), k.data) << k.what;
        EXPECT_TRUE(ok) << k.what;
    }
}

// Damage anywhere is refused, by the pieces and by the one pass after them; a map past the
// reader's room is not read in pieces.
TEST(MapStream, DamagedStreamsAreRefused) {
    std::vector<uint8_t> map = mapgen_generate(3);
    std::vector<uint8_t> good = map_stream_encode(map.data(), map.size(), 6, 4);
    size_t first_mark = 0;
    // The search starts behind the two bytes of the zlib header, and first_mark ends up just past
    // the mark, where the second piece begins.
    for (size_t i = 2; i + 4 <= good.size() && !first_mark; i++)
        if (memcmp(good.data() + i, "\x00\x00\xFF\xFF", 4) == 0)
            first_mark = i + 4;
    ASSERT_GT(first_mark, 0u);
    // A copy of the good stream with the bits of `flip` inverted in one byte; any flip but 0 is
    // sure to change it.
    auto changed = [&](size_t at, uint8_t flip) {
        std::vector<uint8_t> s = good;
        s[at] ^= flip;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
    };
    // A zlib stream ends in a four-byte Adler-32, which is what the third case cuts off and the
    // seventh alters. In the last case 0x20 is the bit of the second header byte that announces a
    // preset dictionary.
    const Case cases[] = {
        {"cut after the first piece", std::vector<uint8_t>(good.begin(), good.begin() + first_mark)},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"without its checksum", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"a byte changed in the first piece", changed(first_mark / 2, 0x55)},
        {"a byte changed in the middle", changed(good.size() / 2, 0x10)},
        {"a byte changed in the last piece", changed(good.size() - 40, 0x01)},
        {"a wrong checksum", changed(good.size() - 1, 0x01)},
        {"a preset dictionary asked for", changed(1, 0x20)},
    };
    for (const Case& k : cases) {
        bool read = true, ok = true;
        read_in_chunks(k.stream, &read);
        EXPECT_FALSE(read) << k.what;
        download_inflate(k.stream, &ok);
        EXPECT_FALSE(ok) << k.what;
    }
    bool read = false;
    // The limit is tried in whole pieces, rounded up, because the reader needs room for a full
    // last piece even if the map ends inside it.
    size_t pieces = (map.size() + MAP_STREAM_PIECE - 1) / MAP_STREAM_PIECE;
    EXPECT_EQ(read_in_chunks(good, &read, nullptr, pieces * MAP_STREAM_PIECE), map);
    EXPECT_TRUE(read) << "room for exactly its pieces";
    read_in_chunks(good, &read, nullptr, (pieces - 1) * MAP_STREAM_PIECE);
    EXPECT_FALSE(read) << "room for a piece less";
}

// Both parts are summed from the start value 1, so the combining has to take the second 1 out
// again and weigh the first sum by the length of the second part. The splits lie around 65521, the
// modulus of Adler-32, where a slip in the reduction would show; 0 and data.size() leave one part
// empty, with a checksum of 1.
TEST(MapStream, ChecksumsCombineAsTheWholeOnes) {
    std::vector<uint8_t> data = noise((1 << 20) + 3, 11);
    for (size_t split : {size_t{0}, size_t{1}, size_t{5552}, size_t{65520}, size_t{65521}, size_t{65522},
                         size_t{1} << 19, data.size()}) {
        uint32_t a = static_cast<uint32_t>(libdeflate_adler32(1, data.data(), split));
        uint32_t b = static_cast<uint32_t>(libdeflate_adler32(1, data.data() + split, data.size() - split));
        EXPECT_EQ(map_stream_adler32_combine(a, b, data.size() - split),
                  static_cast<uint32_t>(libdeflate_adler32(1, data.data(), data.size())))
            << "split at " << split;
    }
}
