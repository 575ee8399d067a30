#pragma once
// The voxel store behind map.h and its lock, for the map's own files and the tests that look at
// the store directly. Everything else goes through map.h's functions.
#include <pthread.h>

#include "map.h"
#include "voxel.h"

// A reader-writer lock that lets a waiting writer in before new readers: the meshing workers
// copy the map back to back during a full rebuild, and with readers first the main thread's
// block changes could wait for all of them. Usable with std::shared_lock and std::unique_lock.
class MapLock {
  public:
    MapLock();
    // Never destroys the lock: the collapse worker may still use it while the process exits.
    ~MapLock() = default;
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

  private:
    pthread_rwlock_t rwlock_;
};

// The lock guards `world`.
extern VoxelMap world;
extern MapLock map_lock;
