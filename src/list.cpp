/*
 * Keeps a growable record array and a binary heap in malloc-family storage, which each holds until
 * its free function runs. Appending may move the array's block, so pointers from list_add or
 * list_at are good only until the next add, reset or free. Array capacity counts bytes, heap
 * capacity counts entries. Each heap push lifts one entry and each pop sinks one, which keeps the
 * smallest key at index 0.
 */
#include "list.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

void list_init(List* list, int element_size) {
    list->data = nullptr;
    list->count = 0;
    list->capacity_bytes = 0;
    list->element_size = element_size;
}

bool list_is_ready(const List* list) {
    return list->element_size != 0;
}

void* list_add(List* list, const void* element) {
    int size = list->element_size;
    // With 12-byte elements, 768 bytes hold 64, so the 65th needs 780 and grows the block to 1536.
    if (list->capacity_bytes < size * (list->count + 1)) {
        int grown = list->capacity_bytes + size * LIST_GROWTH;
        void* data = realloc(list->data, grown);
        CHECK_ALLOCATION(data);
        list->data = data;
        list->capacity_bytes = grown;
    }
    char* slot = static_cast<char*>(list->data) + size * list->count;
    if (element)
        memcpy(slot, element, size);
    else
        memset(slot, 0, size);
    list->count++;
    return slot;
}

void* list_at(const List* list, int index) {
    return static_cast<char*>(list->data) + list->element_size * index;
}

int list_count(const List* list) {
    return list->count;
}

// Skipping lists of 0 or 1 elements also keeps a null data pointer away from qsort.
void list_sort(List* list, int (*compare)(const void* a, const void* b)) {
    if (list->count > 1)
        qsort(list->data, list->count, list->element_size, compare);
}

void list_reset(List* list) {
    list->count = 0;
    int bytes = list->element_size * LIST_GROWTH;
    void* data = realloc(list->data, bytes);
    if (data) {
        list->data = data;
        list->capacity_bytes = bytes;
    }
}

void list_free(List* list) {
    free(list->data);
    list->data = nullptr;
    list->count = 0;
    list->capacity_bytes = 0;
}

void heap_init(IntHeap* heap) {
    heap->count = 0;
    heap->capacity = HEAP_INITIAL_CAPACITY;
    heap->items = static_cast<unsigned*>(malloc(sizeof(unsigned) * HEAP_INITIAL_CAPACITY));
    CHECK_ALLOCATION(heap->items);
}

// Payload bits don't affect the order: 0x1203 (key 3) pops before 0x0104 (key 4), and equal keys
// pop in no promised order.
static unsigned heap_key(unsigned entry) {
    return entry & 0xFF;
}

void heap_push(IntHeap* heap, unsigned entry) {
    if (heap->count >= heap->capacity) {
        // After heap_free the capacity is 0, which doubling would leave at 0, so growth restarts
        // at 256.
        int capacity = heap->capacity > 0 ? heap->capacity * 2 : HEAP_INITIAL_CAPACITY;
        unsigned* items = static_cast<unsigned*>(realloc(heap->items, sizeof(unsigned) * capacity));
        CHECK_ALLOCATION(items);
        heap->items = items;
        heap->capacity = capacity;
    }
    int index = heap->count++;
    heap->items[index] = entry;
    // Lifts the new entry until its parent's key is no larger; ties stay where they are.
    while (index > 0) {
        int parent = (index - 1) / 2;
        if (heap_key(heap->items[index]) >= heap_key(heap->items[parent]))
            break;
        unsigned tmp = heap->items[parent];
        heap->items[parent] = heap->items[index];
        heap->items[index] = tmp;
        index = parent;
    }
}

unsigned heap_pop(IntHeap* heap) {
    unsigned top = heap->items[0];
    // The last entry fills the root, then sinks below smaller children: keys 1, 3, 2 become 2, 3
    // with no swap.
    heap->items[0] = heap->items[--heap->count];
    int index = 0;
    for (;;) {
        int best = index;
        int left = 2 * index + 1;
        int right = left + 1;
        if (left < heap->count && heap_key(heap->items[left]) < heap_key(heap->items[best]))
            best = left;
        if (right < heap->count && heap_key(heap->items[right]) < heap_key(heap->items[best]))
            best = right;
        if (best == index)
            break;
        unsigned tmp = heap->items[best];
        heap->items[best] = heap->items[index];
        heap->items[index] = tmp;
        index = best;
    }
    return top;
}

bool heap_is_empty(const IntHeap* heap) {
    return heap->count <= 0;
}

void heap_free(IntHeap* heap) {
    free(heap->items);
    heap->items = nullptr;
    heap->count = 0;
    heap->capacity = 0;
}
