/*
 * Maps fixed-size byte keys to fixed-size values through linked chains that hang from an array of
 * buckets. Hashing and comparing go through the table's function pointers, which ht_setup sets to
 * the byte versions; others must be put in after ht_setup and before the first insert, since
 * stored nodes sit where the old hash placed them. ht_insert doubles the buckets when there are as
 * many entries as buckets, and removals shrink the array only once the table is empty. After
 * ht_destroy the table needs ht_setup again.
 */
#include "hashtable.h"

#include <cstdlib>
#include <cstring>

// Compares raw bytes, so padding inside a struct key counts too and has to be set to the same
// value in equal keys.
static int ht_equal_bytes(const void* a, const void* b, unsigned key_size) {
    return memcmp(a, b, key_size);
}

// An empty key gives 5381. The single byte 97 gives 5381 * 33 = 177573, XOR 97 = 177604. Bytes
// from 128 up are sign-extended and so flip the high bits as well.
unsigned ht_hash_bytes(const void* bytes, unsigned length) {
    const signed char* p = static_cast<const signed char*>(bytes);
    unsigned h = 5381;
    for (unsigned i = 0; i < length; i++)
        h = (h * 33) ^ static_cast<unsigned>(static_cast<int>(p[i]));
    return h;
}

// Buckets are null before ht_setup, after ht_destroy and after a failed ht_clear. Checking this
// first also keeps ht_bucket_of from dividing by a capacity of 0.
static bool ht_usable(const HashTable* table) {
    return table && table->buckets;
}

static unsigned ht_bucket_of(const HashTable* table, const void* key) {
    return table->hash(key, table->key_size) % table->capacity;
}

static void ht_node_free(HashNode* node) {
    free(node->key);
    free(node->value);
    free(node);
}

// Rehashes into `capacity` buckets (at least 8); skipped when shrinking a table already at 8 or fewer.
static int ht_resize(HashTable* table, unsigned capacity) {
    if (capacity < HT_MIN_CAPACITY) {
        if (table->capacity <= HT_MIN_CAPACITY)
            return 0;
        capacity = HT_MIN_CAPACITY;
    }
    // The new array is allocated before the old one is touched, so a failure leaves the table as
    // it was.
    HashNode** buckets = static_cast<HashNode**>(calloc(capacity, sizeof(HashNode*)));
    if (!buckets)
        return -1;
    // Nodes are relinked, not copied, so value pointers from ht_lookup survive a resize. The order
    // within a chain may change.
    for (unsigned b = 0; b < table->capacity; b++) {
        HashNode* node = table->buckets[b];
        while (node) {
            HashNode* next = node->next;
            unsigned target = table->hash(node->key, table->key_size) % capacity;
            node->next = buckets[target];
            buckets[target] = node;
            node = next;
        }
    }
    free(table->buckets);
    table->buckets = buckets;
    table->capacity = capacity;
    return 0;
}

// Overwrites the bucket pointer without freeing anything; a table in use has to go through
// ht_destroy first.
int ht_setup(HashTable* table, unsigned key_size, unsigned value_size, unsigned capacity) {
    if (!table)
        return -1;
    if (capacity < HT_MIN_CAPACITY)
        capacity = HT_MIN_CAPACITY;
    table->buckets = static_cast<HashNode**>(calloc(capacity, sizeof(HashNode*)));
    if (!table->buckets)
        return -1;
    table->capacity = capacity;
    table->count = 0;
    table->key_size = key_size;
    table->value_size = value_size;
    table->hash = ht_hash_bytes;
    table->equal = ht_equal_bytes;
    return 0;
}

int ht_insert(HashTable* table, const void* key, const void* value) {
    if (!ht_usable(table) || !key)
        return -1;
    // With 8 entries in 8 buckets the next insert first grows the table to 16, even if its key
    // turns out to exist. The bucket is computed afterwards because it depends on the capacity.
    if (table->count == table->capacity && ht_resize(table, table->capacity * 2) != 0)
        return -1;
    unsigned bucket = ht_bucket_of(table, key);
    for (HashNode* node = table->buckets[bucket]; node; node = node->next) {
        if (table->equal(node->key, key, table->key_size) == 0) {
            memcpy(node->value, value, table->value_size);
            return 1;
        }
    }
    HashNode* node = static_cast<HashNode*>(malloc(sizeof(HashNode)));
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is requested.
    void* key_copy = malloc(table->key_size ? table->key_size : 1);
    void* value_copy = malloc(table->value_size ? table->value_size : 1);
    if (!node || !key_copy || !value_copy) {
        free(node);
        free(key_copy);
        free(value_copy);
        return -1;
    }
    memcpy(key_copy, key, table->key_size);
    memcpy(value_copy, value, table->value_size);
    node->key = key_copy;
    node->value = value_copy;
    // New entries go to the head of their chain, so ht_each meets them before the older ones in
    // that bucket.
    node->next = table->buckets[bucket];
    table->buckets[bucket] = node;
    table->count++;
    return 0;
}

int ht_contains(const HashTable* table, const void* key) {
    return ht_lookup(table, key) ? 1 : 0;
}

void* ht_lookup(const HashTable* table, const void* key) {
    if (!ht_usable(table) || !key)
        return nullptr;
    for (HashNode* node = table->buckets[ht_bucket_of(table, key)]; node; node = node->next)
        if (table->equal(node->key, key, table->key_size) == 0)
            return node->value;
    return nullptr;
}

int ht_erase(HashTable* table, const void* key) {
    if (!ht_usable(table) || !key)
        return -1;
    // link is the address of the pointer that leads to the node, either the bucket itself or the
    // previous node's next, so removing the head needs no case of its own.
    HashNode** link = &table->buckets[ht_bucket_of(table, key)];
    while (*link) {
        HashNode* node = *link;
        if (table->equal(node->key, key, table->key_size) == 0) {
            *link = node->next;
            ht_node_free(node);
            table->count--;
            // The result is ignored: if the smaller array cannot be allocated, the empty table
            // goes on with its larger one.
            if (table->count == 0)
                ht_resize(table, 0);
            return 0;
        }
        link = &node->next;
    }
    return 0;
}

// Leaves capacity unchanged; each caller then sets it to match the buckets it leaves behind.
static void ht_free_nodes(HashTable* table) {
    for (unsigned b = 0; b < table->capacity; b++) {
        HashNode* node = table->buckets[b];
        while (node) {
            HashNode* next = node->next;
            ht_node_free(node);
            node = next;
        }
    }
    free(table->buckets);
    table->buckets = nullptr;
    table->count = 0;
}

// Key size, value size and both function pointers are kept, so the table can be filled again
// without ht_setup.
int ht_clear(HashTable* table) {
    if (!ht_usable(table))
        return -1;
    ht_free_nodes(table);
    table->buckets = static_cast<HashNode**>(calloc(HT_MIN_CAPACITY, sizeof(HashNode*)));
    if (!table->buckets) {
        table->capacity = 0;
        return -1;
    }
    table->capacity = HT_MIN_CAPACITY;
    return 0;
}

int ht_destroy(HashTable* table) {
    if (!ht_usable(table))
        return -1;
    ht_free_nodes(table);
    table->capacity = 0;
    return 0;
}

bool ht_is_empty(const HashTable* table) {
    return table->count == 0;
}

// The visitor may change values but must not insert or erase, since a resize would free the array
// being walked.
bool ht_each(const HashTable* table, void* user, bool (*visit)(const void* key, void* value, void* user)) {
    if (!ht_usable(table))
        return false;
    for (unsigned b = 0; b < table->capacity; b++)
        for (HashNode* node = table->buckets[b]; node; node = node->next)
            if (!visit(node->key, node->value, user))
                return true;
    return false;
}

void ht_each_remove(HashTable* table, void* user, bool (*visit)(const void* key, void* value, void* user)) {
    if (!ht_usable(table))
        return;
    bool removed = false;
    for (unsigned b = 0; b < table->capacity; b++) {
        HashNode** link = &table->buckets[b];
        while (*link) {
            HashNode* node = *link;
            // The key and value are freed right after a true return, so the visitor must not keep
            // them. link stays in place, as it already leads to the following node.
            if (visit(node->key, node->value, user)) {
                *link = node->next;
                ht_node_free(node);
                table->count--;
                removed = true;
            } else {
                link = &node->next;
            }
        }
    }
    // Shrinking waits until the walk is over because a resize replaces the array that link points
    // into.
    if (removed && table->count == 0)
        ht_resize(table, 0);
}
