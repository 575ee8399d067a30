#pragma once
// List: a growable array of equal-sized plain records. Storage grows in steps of 64 elements.
// Not synchronised: one thread at a time, or under its owner's lock.
#include <cstddef>

struct List {
    void* data = nullptr;
    int count = 0;
    int element_size = 0;  // 0: never initialised
    int capacity_bytes = 0;
};

constexpr int LIST_GROWTH = 64;

// Empties the list and sets its element size; does not free earlier storage (use list_free).
void list_init(List* list, int element_size);
// True once list_init ran.
bool list_is_ready(const List* list);
// Appends a copy of `element`, or a zero-filled element when it is nullptr; returns the new element.
// Allocation failure is fatal.
void* list_add(List* list, const void* element);
// Element `index`; no bounds check, callers keep 0 <= index < count.
void* list_at(const List* list, int index);
int list_count(const List* list);
// In-place quicksort (not stable).
void list_sort(List* list, int (*compare)(const void* a, const void* b));
// Count 0 and storage back to 64 elements (the old storage stays if that resize fails).
void list_reset(List* list);
// Frees the storage; the list keeps its element size and is empty.
void list_free(List* list);

// Typed access for callers that know the element type.
template <typename T> T* list_get(const List* list, int index) {
    return static_cast<T*>(list_at(list, index));
}

// IntHeap: a binary min-heap of 32-bit entries ordered by their lowest byte (unsigned);
// the upper 24 bits are payload carried untouched.
struct IntHeap {
    int count = 0;
    int capacity = 0;
    unsigned* items = nullptr;
};

constexpr int HEAP_INITIAL_CAPACITY = 256;

void heap_init(IntHeap* heap);
void heap_push(IntHeap* heap, unsigned entry);
// The entry with the smallest low byte; callers check heap_is_empty first.
unsigned heap_pop(IntHeap* heap);
bool heap_is_empty(const IntHeap* heap);
void heap_free(IntHeap* heap);
