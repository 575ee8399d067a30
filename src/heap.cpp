#include "heap.h"

#include <malloc.h>

#include "log.h"

bool heap_configure() {
    // Setting either threshold by hand switches off glibc's moving threshold for both.
    bool ok = mallopt(M_MMAP_THRESHOLD, static_cast<int>(HEAP_MMAP_THRESHOLD)) == 1 &&
              mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_MMAP_THRESHOLD)) == 1;
    if (!ok)
        LOG_WARN("The allocator refused its thresholds: large freed blocks may stay resident");
    return ok;
}

bool heap_release_free() {
    return malloc_trim(0) == 1;
}
