/*
 * Passes fixed-size records between threads through a circular array guarded by one mutex.
 * Producers copy records in at the write index and consumers copy them out at the read index, so
 * records leave in arrival order. A full array doubles rather than making the producer wait; an
 * empty one makes a popping thread sleep until a push signals it. Storage must be set up by init
 * before the first push.
 */
#include "queue.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

int queue_init(BlockingQueue* queue, int element_size, int capacity) {
    // Growth doubles the capacity and the indices wrap by modulo, so zero would never grow and
    // would divide by zero.
    if (capacity < 1)
        capacity = 1;
    // Allocated before the old storage is released, so a failure leaves the queue as it was.
    char* data = static_cast<char*>(malloc(static_cast<size_t>(element_size) * capacity));
    if (!data)
        return 0;
    std::lock_guard<std::mutex> guard(queue->lock);
    free(queue->data);
    queue->data = data;
    queue->element_size = element_size;
    queue->capacity = capacity;
    queue->count = 0;
    queue->write_index = 0;
    queue->read_index = 0;
    return 1;
}

// Makes room for one more record, growing the storage; under the queue's lock.
static void queue_make_room(BlockingQueue* queue) {
    if (queue->count >= queue->capacity) {
        int old_capacity = queue->capacity;
        int capacity = old_capacity * 2;
        char* data =
            static_cast<char*>(realloc(queue->data, static_cast<size_t>(queue->element_size) * capacity));
        CHECK_ALLOCATION(data);
        queue->data = data;
        queue->capacity = capacity;
        // Records wrapping past the old end move to the end of the new storage.
        if (queue->read_index >= queue->write_index) {
            // When full, both indices meet. With capacity 4 and both at 1, tail is 3 and new_read
            // is 8 - 3 = 5: slots 1 to 3 move to 5 to 7, slot 0 stays, and writing continues at 1.
            int tail = old_capacity - queue->read_index;
            int new_read = capacity - tail;
            memmove(data + static_cast<size_t>(new_read) * queue->element_size,
                    data + static_cast<size_t>(queue->read_index) * queue->element_size,
                    static_cast<size_t>(tail) * queue->element_size);
            queue->read_index = new_read;
        }
    }
}

static void queue_put(BlockingQueue* queue, const void* record) {
    queue_make_room(queue);
    memcpy(queue->data + static_cast<size_t>(queue->write_index) * queue->element_size, record,
           queue->element_size);
    queue->count++;
    // Uses the capacity after any growth: slot 3 of 4 wraps to 0, but of 8 goes on to 4.
    queue->write_index = (queue->write_index + 1) % queue->capacity;
}

void queue_push(BlockingQueue* queue, const void* record) {
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue_put(queue, record);
    }
    // One record feeds one waiter: waking them all had every idle worker contend for it.
    queue->changed.notify_one();
}

void queue_push_many(BlockingQueue* queue, const void* records, int count) {
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        for (int i = 0; i < count; i++)
            queue_put(queue,
                      static_cast<const char*>(records) + static_cast<size_t>(i) * queue->element_size);
    }
    queue->changed.notify_all();
}

// The caller holds the lock and has checked that count is above zero.
static void queue_take(BlockingQueue* queue, void* out) {
    memcpy(out, queue->data + static_cast<size_t>(queue->read_index) * queue->element_size,
           queue->element_size);
    queue->count--;
    queue->read_index = (queue->read_index + 1) % queue->capacity;
}

void queue_pop(BlockingQueue* queue, void* out) {
    {
        std::unique_lock<std::mutex> guard(queue->lock);
        // The condition is tested again after each wake-up, since wake-ups can be spurious or
        // another consumer may have taken the record first.
        queue->changed.wait(guard, [queue] { return queue->count > 0; });
        queue_take(queue, out);
    }
}

bool queue_try_pop(BlockingQueue* queue, void* out) {
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->count == 0)
            return false;
        queue_take(queue, out);
    }
    return true;
}

int queue_count(BlockingQueue* queue) {
    std::lock_guard<std::mutex> guard(queue->lock);
    // Only a snapshot: other threads may change the count once the lock is released.
    return queue->count;
}

int queue_clear(BlockingQueue* queue) {
    int dropped;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        dropped = queue->count;
        // Storage and capacity are kept for later pushes.
        queue->count = 0;
        queue->read_index = 0;
        queue->write_index = 0;
    }
    return dropped;
}

void queue_free(BlockingQueue* queue) {
    std::lock_guard<std::mutex> guard(queue->lock);
    free(queue->data);
    queue->data = nullptr;
    queue->capacity = 0;
    queue->count = 0;
}
