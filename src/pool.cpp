#include "pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "log.h"

namespace {

// Immortal: helpers may still be parked on it while the process exits.
struct Pool {
    std::atomic<bool> busy{false};  // one job at a time
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void()>* job = nullptr;
    unsigned long generation = 0;  // counts jobs, so a helper takes each at most once
    int wanted = 0;                // helpers the job may still take
    int running = 0;               // helpers in the job
    int helpers = 0;
};
Pool& pool = *new Pool;

void pool_helper() {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> guard(pool.lock);
    for (;;) {
        pool.wake.wait(guard, [&] { return pool.generation != seen && pool.wanted > 0; });
        seen = pool.generation;
        pool.wanted--;
        pool.running++;
        const std::function<void()>* job = pool.job;
        guard.unlock();
        (*job)();
        guard.lock();
        if (--pool.running == 0)
            pool.done.notify_all();
    }
}

// Under pool.lock.
void pool_grow(int count) {
    count = std::min(count, POOL_THREADS_MAX);
    try {
        for (; pool.helpers < count; pool.helpers++)
            std::thread(pool_helper).detach();
    } catch (const std::system_error&) {
        LOG_WARN("Work pool: %i helper threads, no more could be started", pool.helpers);
    }
}

}  // namespace

void pool_start(int threads) {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool_grow(threads - 1);
}

void pool_run(int threads, const std::function<void()>& work) {
    if (threads <= 1 || pool.busy.exchange(true, std::memory_order_acquire)) {
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool_grow(threads - 1);
        pool.job = &work;
        pool.wanted = std::min(threads - 1, pool.helpers);
        pool.generation++;
    }
    pool.wake.notify_all();
    work();
    std::unique_lock<std::mutex> guard(pool.lock);
    // Helpers that have not woken yet are not waited for: the work is done.
    pool.wanted = 0;
    pool.done.wait(guard, [] { return pool.running == 0; });
    pool.job = nullptr;
    pool.busy.store(false, std::memory_order_release);
}
