#pragma once
// The map's zlib stream as our server writes it, and the client's reading of it while it
// arrives. The stream is one ordinary zlib stream, read by any inflater, but its deflate data is
// cut into pieces that each hold MAP_STREAM_PIECE bytes of the map (the last one at most that):
// each piece is compressed on its own, without looking back into the one before, and ends with
// a sync flush (an empty stored block: the bytes 00 00 FF FF), but the last, which ends the
// stream. A reader inflates each piece straight into its place in the map's bytes as soon as
// the mark after it has arrived, so that once the last byte is in only the last piece is left.
// A stream cut otherwise, or not at all (any other server's), is left to one pass over it.
#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_decompressor;

// Map bytes per piece: small enough that little is left for the end (a third of a millisecond
// of inflate), large enough that the dictionary started afresh costs little: generated maps
// stream 1.3 % longer than in one piece.
constexpr size_t MAP_STREAM_PIECE = 256 * 1024;
// A reader gives up on the pieces after this many marks in a row that end none: marks that
// are not piece ends (the bytes can occur in compressed data) cost an inflate each.
constexpr int MAP_STREAM_FALSE_MARKS_MAX = 16;

// Compresses `size` bytes into the cut zlib stream at zlib's `level`, the pieces on up to
// `threads` threads. Empty on failure (out of memory).
std::vector<uint8_t> map_stream_encode(const uint8_t* data, size_t size, int level, int threads);

// One stream being read. Its map bytes live in a block of address space for `limit` bytes of
// which only the pages written take memory.
struct MapStreamReader {
    uint8_t* out = nullptr;     // the map bytes so far; nullptr when the stream is not cut
    size_t limit = 0;           // bytes of address space at `out`
    size_t scanned = 0;         // stream bytes looked at for marks
    size_t next_start = 0;      // stream offset where the next piece starts
    size_t pieces = 0;          // pieces inflated
    uint32_t adler = 1;         // their checksum
    int false_marks = 0;        // marks in a row that ended no piece
    libdeflate_decompressor* inflater = nullptr;
    std::vector<uint8_t> piece;  // a piece's bytes with the end of a stream put after them
};

// Starts reading a stream of at most `limit` map bytes (a whole number of pieces); false
// (nothing reserved) when no address space could be had.
bool map_stream_reader_start(MapStreamReader* reader, size_t limit);
// Looks at stream bytes [scanned, length) for marks and inflates every piece that ends at one;
// `stream` holds all `length` bytes received so far.
void map_stream_reader_feed(MapStreamReader* reader, const uint8_t* stream, size_t length);
// The whole stream is in: inflates the last piece and checks the checksum of all. Returns the
// map bytes (their block is the caller's, freed with map_stream_bytes_free and `mapped`) and
// their count, or nullptr when the stream is not cut as described or is bad anywhere: a pass
// over the whole stream decides then. The reader is released either way.
uint8_t* map_stream_reader_finish(MapStreamReader* reader, const uint8_t* stream, size_t length,
                                  size_t* out_length, size_t* mapped);
// Drops the reader and its bytes.
void map_stream_reader_free(MapStreamReader* reader);
void map_stream_bytes_free(uint8_t* bytes, size_t mapped);

// The Adler-32 of A followed by B from the two checksums and B's length.
uint32_t map_stream_adler32_combine(uint32_t a, uint32_t b, size_t b_length);
