#pragma once
// BlockingQueue: a growable ring buffer of equal-sized records, the one container shared
// between threads. Records are copied by value, so no ownership crosses threads.
#include <condition_variable>
#include <mutex>

struct BlockingQueue {
    int element_size = 0;
    int capacity = 0;
    int count = 0;
    int write_index = 0;
    int read_index = 0;
    char* data = nullptr;
    std::mutex lock;
    std::condition_variable changed;  // signalled after every push: waiters wait for a record
};

// 1 on success, 0 when the storage could not be allocated.
int queue_init(BlockingQueue* queue, int element_size, int capacity);
// Copies the record in; grows instead of blocking when full.
void queue_push(BlockingQueue* queue, const void* record);
// Copies `count` records in, in order, under one lock, then wakes every waiter.
void queue_push_many(BlockingQueue* queue, const void* records, int count);
// Blocks until a record is waiting, then copies it out.
void queue_pop(BlockingQueue* queue, void* out);
// Copies a waiting record out without blocking; false when none is waiting.
bool queue_try_pop(BlockingQueue* queue, void* out);
int queue_count(BlockingQueue* queue);
// Drops every waiting record; returns how many.
int queue_clear(BlockingQueue* queue);
// Frees the storage; no thread may use the queue afterwards.
void queue_free(BlockingQueue* queue);
