// png_diff: counts the pixels of a region that differ between two PNG files of the same size,
// for the combat GUI tests.
//   png_diff FILE1 FILE2 X Y W H TOLERANCE
// prints how many pixels of the rectangle (row 0 is the first row) differ by more than TOLERANCE
// in some channel. Exit status 1 when a file cannot be decoded or the sizes differ.
#include <cstdio>
#include <cstdlib>
#include <lodepng.h>

namespace {

unsigned char* decode(const char* path, unsigned* width, unsigned* height) {
    unsigned char* image = nullptr;
    if (unsigned error = lodepng_decode32_file(&image, width, height, path)) {
        fprintf(stderr, "png_diff: %s: %s\n", path, lodepng_error_text(error));
        return nullptr;
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: png_diff FILE1 FILE2 X Y W H TOLERANCE\n");
        return 1;
    }
    unsigned w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    unsigned char* a = decode(argv[1], &w1, &h1);
    unsigned char* b = decode(argv[2], &w2, &h2);
    if (!a || !b || w1 != w2 || h1 != h2) {
        if (a && b)
            fprintf(stderr, "png_diff: the sizes differ\n");
        free(a);
        free(b);
        return 1;
    }
    long v[5];
    for (int i = 0; i < 5; i++)
        v[i] = strtol(argv[3 + i], nullptr, 10);
    long count = 0;
    for (long y = v[1]; y < v[1] + v[3]; y++) {
        for (long x = v[0]; x < v[0] + v[2]; x++) {
            if (x < 0 || y < 0 || x >= (long)w1 || y >= (long)h1)
                continue;
            const unsigned char* p = a + ((size_t)y * w1 + x) * 4;
            const unsigned char* q = b + ((size_t)y * w1 + x) * 4;
            if (labs(p[0] - q[0]) > v[4] || labs(p[1] - q[1]) > v[4] || labs(p[2] - q[2]) > v[4])
                count++;
        }
    }
    printf("%ld\n", count);
    free(a);
    free(b);
    return 0;
}
