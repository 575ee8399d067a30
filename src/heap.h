#pragma once
// The allocator's settings for the client's process.
#include <cstddef>

// Blocks of this size and up get their own mapping, which goes back to the system when freed.
constexpr size_t HEAP_MMAP_THRESHOLD = 128 * 1024;

// Fixes glibc's mapping threshold at HEAP_MMAP_THRESHOLD (and with it the top-of-heap trim
// threshold at twice that). Left to itself the threshold follows the largest block freed so far,
// up to 32 MiB: after the first large free, every transient buffer of a join (the download, the
// pictures before upload, the meshes waiting for upload) lands in the heap or a worker's arena,
// and the pages stay resident after the free. Returns false when the allocator refused a setting
// (logged); the process runs on with the defaults.
bool heap_configure();

// Hands the free pages of every arena back to the system (glibc's malloc_trim): the meshes of a
// whole map go through the workers' arenas, and what they leave free there stays resident until
// the next rebuild otherwise. Takes each arena's lock in turn; for after a large burst of work,
// not for every frame. Returns true when some memory was released.
bool heap_release_free();
