// kv6_load on arbitrary bytes: it must never read outside them, and whatever it accepts must
// hold only voxels inside the announced box. A small accepted model is meshed at every level:
// the mesher stays inside its grids, and its rectangles of one colour cut each batch into
// consecutive runs of quads without gap or overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "model.h"
#include "tesselator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_quiet(true), true);
    (void)quiet;
    // A private copy of exactly `size` bytes, so the sanitizer sees any read past the end.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(bytes, data, size);
    KV6Model model;
    int taken = kv6_load(&model, bytes, size);
    if (!taken && (model.voxel_count != 0 || !model.voxels.empty()))
        abort();
    if (model.voxel_count != static_cast<int>(model.voxels.size()))
        abort();
    for (const KV6Voxel& v : model.voxels) {
        if (v.x >= model.xsiz || v.y >= model.ysiz || v.z >= model.zsiz)
            abort();
    }
    // Small boxes only: the mesher's grids and sweeps are as large as the box, and a box with no
    // width still sweeps its other two sides.
    auto side = [](int n) { return static_cast<uint64_t>(n > 0 ? n : 1); };
    uint64_t cells = side(model.xsiz) * side(model.ysiz) * side(model.zsiz);
    if (taken && cells <= (1u << 12)) {
        kv6_normals_init();
        model.scale = 1;
        for (int level = 0; level < KV6_DETAIL_LEVELS; level++) {
            Tesselator main_t, team_t;
            tesselator_create(&main_t, VERTEX_FLOAT, 1);
            tesselator_create(&team_t, VERTEX_FLOAT, 1);
            KV6FaceRanges ranges{};
            KV6QuadGroups groups;
            if (!kv6_build_quads(&model, level, KV6_MESH_MERGED, &main_t, &team_t, &ranges, &groups))
                abort();
            for (int team = 0; team < 2; team++) {
                const std::vector<KV6QuadGroup>& list = team ? groups.team : groups.main;
                int next = 0;
                for (const KV6QuadGroup& group : list) {
                    if (group.first != next || group.count < 1)
                        abort();
                    next += group.count;
                }
                if (next != (team ? team_t.quad_count : main_t.quad_count))
                    abort();
            }
            tesselator_free(&main_t);
            tesselator_free(&team_t);
        }
    }
    free(bytes);
    return 0;
}
