// kv6_load on arbitrary bytes: it must never read outside them, and whatever it accepts must
// hold only voxels inside the announced box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_quiet(true), true);
    (void)quiet;
    // A private copy of exactly `size` bytes, so the sanitizer sees any read past the end.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(bytes, data, size);
    KV6Model model;
    int taken = kv6_load(&model, bytes, size);
    if (!taken && (model.voxel_count != 0 || !model.voxels.empty()))
        abort();
    if (model.voxel_count != static_cast<int>(model.voxels.size()))
        abort();
    for (const KV6Voxel& v : model.voxels) {
        if (v.x >= model.xsiz || v.y >= model.ysiz || v.z >= model.zsiz)
            abort();
    }
    free(bytes);
    return 0;
}
