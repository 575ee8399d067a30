#pragma once
// Builds KV6 file images field by field, so tests can write valid files and break single fields.
#include <cstdint>
#include <cstddef>
#include <vector>

struct FileVoxel {
    uint32_t color;  // as stored: blue low, top byte ignored
    uint16_t z;      // 0 = top
    uint8_t visfaces;
    uint8_t normal;
};

// A KV6 file image built field by field; tests change fields to break it.
struct Kv6Bytes {
    char magic[5] = "Kvxl";
    uint32_t xsiz = 2, ysiz = 2, zsiz = 4;
    float xpiv = 1.0f, ypiv = 0.5f, zpiv = 3.0f;
    std::vector<FileVoxel> voxels;
    std::vector<uint16_t> columns;  // xsiz * ysiz counts, x outer
    int64_t numvoxs = -1;           // -1: the list's length
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out;
        auto put = [&out](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + n);
        };
        put(magic, 4);
        put(&xsiz, 4);
        put(&ysiz, 4);
        put(&zsiz, 4);
        put(&xpiv, 4);
        put(&ypiv, 4);
        put(&zpiv, 4);
        uint32_t count = numvoxs < 0 ? static_cast<uint32_t>(voxels.size()) : static_cast<uint32_t>(numvoxs);
        put(&count, 4);
        for (const FileVoxel& v : voxels) {
            put(&v.color, 4);
            put(&v.z, 2);
            put(&v.visfaces, 1);
            put(&v.normal, 1);
        }
        for (uint32_t x = 0; x < xsiz && x < 64; x++) {
            uint32_t slice = 0;
            put(&slice, 4);
        }
        for (uint16_t c : columns)
            put(&c, 2);
        return out;
    }
};
