#pragma once
// A few threads kept parked for work split over many threads that comes now and then (the
// map's inflate and read during a join): starting a thread costs about a tenth of a
// millisecond, which is most of such a job's share on a small map. Helpers are started on
// first need and never stop.
#include <functional>

// At most this many helpers are kept.
constexpr int POOL_THREADS_MAX = 15;

// Runs `work` on the calling thread and on up to `threads - 1` helpers at once, and returns
// once every call has returned. `work` takes its items from a shared counter until none is
// left, so any number of calls finishes the job: while another caller's job runs (or from
// inside a job) it runs on the calling thread alone.
void pool_run(int threads, const std::function<void()>& work);
// Starts helpers until `threads - 1` are parked, so that a job soon to come finds them.
void pool_start(int threads);
