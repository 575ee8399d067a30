// noisy_map OUTPUT LAYERS: writes a 512 x 512 x 64 VXL map of LAYERS layers in random colours with
// a layer of air between each two (so that every one is stored), from the floor up. Its zlib
// stream is large (about 1 MiB per layer), so a download from the dedicated server takes long
// enough to be seen.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file.h"
#include "voxel.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <output.vxl> <layers>\n", argv[0]);
        return 2;
    }
    int layers = atoi(argv[2]);
    if (layers < 1 || layers > 32) {
        fprintf(stderr, "layers must be 1..32\n");
        return 2;
    }
    VoxelMap map;
    if (!voxel_create(&map, 512, 512, 64, nullptr, 0))
        return 1;
    uint32_t state = 1;
    for (int z = 63; z > 63 - 2 * layers; z -= 2)
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                state = state * 1664525u + 1013904223u;
                voxel_put(&map, x, y, z, state >> 8);
            }
    std::vector<uint8_t> vxl = voxel_write(&map);
    voxel_free(&map);
    return file_write_atomic(argv[1], vxl.data(), vxl.size()) == 1 ? 0 : 1;
}
