#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A job of `items` items taken from a shared counter, each counted where it was done.
struct Job {
    explicit Job(int items) : done(static_cast<size_t>(items)), items(items) {}
    std::vector<std::atomic<int>> done;
    std::atomic<int> next{0};
    int items;
    void operator()() {
        for (int i = next++; i < items; i = next++) {
            volatile int spin = 0;
            for (int k = 0; k < 2000; k++)
                spin = spin + k;
            done[static_cast<size_t>(i)]++;
        }
    }
    bool each_once() const {
        for (const std::atomic<int>& d : done)
            if (d.load() != 1)
                return false;
        return true;
    }
};

}  // namespace

// Every item is done once and before the call returns, whether the helpers are parked, busy
// with another caller's job (the call then runs alone) or asked from inside a job.
TEST(PoolConcurrency, EveryItemIsDoneOnceBeforeTheCallReturns) {
    for (int threads : {1, 2, 8, 40}) {
        Job job(500);
        pool_run(threads, [&] { job(); });
        EXPECT_TRUE(job.each_once()) << threads << " threads";
    }

    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int c = 0; c < 4; c++)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; round++) {
                Job job(200);
                pool_run(4, [&] { job(); });
                good += job.each_once();
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(good.load(), 80) << "callers at once";

    Job outer(50);
    std::atomic<int> inner_good{0}, inner_calls{0};
    pool_run(4, [&] {
        inner_calls++;
        Job inner(30);
        pool_run(4, [&] { inner(); });
        inner_good += inner.each_once();
        outer();
    });
    EXPECT_TRUE(outer.each_once());
    EXPECT_GE(inner_good.load(), 1) << "a job that runs another";
    EXPECT_EQ(inner_good.load(), inner_calls.load()) << "each inner job done whole";
}
