// Arbitrary bytes as typed or pasted text: what comes out is printable ASCII, at most two
// characters for each byte that went in, and plain printable ASCII goes through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    in = in.c_str();  // up to the first zero, as the callers hand it
    std::string out = text_ascii_from_utf8(in.c_str());
    if (out.size() > TEXT_SPELLING_MAX * in.size())
        abort();
    bool plain = true;
    for (char c : in)
        plain = plain && text_is_printable(c);
    for (char c : out)
        if (!text_is_printable(c))
            abort();
    if (plain && out != in)
        abort();
    return 0;
}
