#pragma once
// HashTable: separate chaining with byte-string keys and values of fixed sizes.
// The table owns copies of every key and value. Not synchronised.

struct HashNode {
    HashNode* next;
    void* key;
    void* value;
};

struct HashTable {
    unsigned count = 0;
    unsigned capacity = 0;  // buckets, at least 8
    unsigned key_size = 0;
    unsigned value_size = 0;
    unsigned (*hash)(const void* key, unsigned key_size) = nullptr;
    int (*equal)(const void* a, const void* b, unsigned key_size) = nullptr;  // 0 when equal
    HashNode** buckets = nullptr;
};

constexpr unsigned HT_MIN_CAPACITY = 8;

// Unless stated, these return 0 on success and -1 on a null table, a table without buckets,
// a null key or an allocation failure.
int ht_setup(HashTable* table, unsigned key_size, unsigned value_size, unsigned capacity);
// 0 when added, 1 when the key existed and its value was overwritten, -1 on failure.
int ht_insert(HashTable* table, const void* key, const void* value);
// 1 when present, 0 otherwise.
int ht_contains(const HashTable* table, const void* key);
// The stored value (changeable in place), or nullptr.
void* ht_lookup(const HashTable* table, const void* key);
// 0, also when the key is absent.
int ht_erase(HashTable* table, const void* key);
// Frees every node, then starts again with 8 empty buckets.
int ht_clear(HashTable* table);
// Frees every node and the bucket array.
int ht_destroy(HashTable* table);
bool ht_is_empty(const HashTable* table);
// Visits every entry in bucket order, head first; stops at the first visit that returns false.
// Returns true when it stopped early.
bool ht_each(const HashTable* table, void* user, bool (*visit)(const void* key, void* value, void* user));
// Visits every entry; an entry whose visit returns true is removed at once. The table shrinks
// to its minimum when this leaves it empty.
void ht_each_remove(HashTable* table, void* user, bool (*visit)(const void* key, void* value, void* user));
// djb2 with XOR over bytes taken as signed 8-bit values.
unsigned ht_hash_bytes(const void* bytes, unsigned length);
