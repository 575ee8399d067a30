// Writes the generated world of a seed as a VXL file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"
#include "mapgen.h"

static int usage(const char* program) {
    fprintf(stderr, "usage: %s <seed> <output.vxl>\n       %s --version\n", program, program);
    // Exit status 2 marks a bad command line; a failed write returns 1.
    return 2;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("cragfire-mapgen %s\n", CRAGFIRE_VERSION);
        return 0;
    }
    if (argc != 3)
        return usage(argv[0]);
    char* end = nullptr;
    // strtoul sets errno on overflow but never clears it, so a stale value would reject a good
    // seed.
    errno = 0;
    // Base 0 lets the prefix pick the radix: 0x10 gives 16, 010 gives 8.
    unsigned long seed = strtoul(argv[1], &end, 0);
    // Where long has 64 bits, 0x100000000 parses without error and the cast below would turn it
    // into seed 0.
    if (errno || !end || *end || argv[1][0] == '-' || seed > 0xFFFFFFFFul)
        return usage(argv[0]);
    std::vector<uint8_t> bytes = mapgen_generate(static_cast<uint32_t>(seed));
    if (!file_write_atomic(argv[2], bytes.data(), bytes.size())) {
        fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[2]);
        return 1;
    }
    printf("seed %lu: %zu bytes written to %s\n", seed, bytes.size(), argv[2]);
    return 0;
}
