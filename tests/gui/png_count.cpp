// png_count: counts the pixels of a PNG region near a colour, for the menu GUI tests.
//   png_count FILE X Y W H R G B TOLERANCE
// prints how many pixels of the rectangle (row 0 is the first row) have every channel within
// TOLERANCE of (R, G, B). Exit status 1 when the file cannot be decoded.
#include <cstdio>
#include <cstdlib>
#include <lodepng.h>

int main(int argc, char** argv) {
    if (argc != 10) {
        fprintf(stderr, "usage: png_count FILE X Y W H R G B TOLERANCE\n");
        return 1;
    }
    unsigned char* image = nullptr;
    unsigned width = 0, height = 0;
    if (unsigned error = lodepng_decode32_file(&image, &width, &height, argv[1])) {
        fprintf(stderr, "png_count: %s: %s\n", argv[1], lodepng_error_text(error));
        return 1;
    }
    long v[8];
    for (int i = 0; i < 8; i++)
        v[i] = strtol(argv[2 + i], nullptr, 10);
    long count = 0;
    for (long y = v[1]; y < v[1] + v[3]; y++) {
        for (long x = v[0]; x < v[0] + v[2]; x++) {
            if (x < 0 || y < 0 || x >= (long)width || y >= (long)height)
                continue;
            const unsigned char* p = image + ((size_t)y * width + x) * 4;
            if (labs(p[0] - v[4]) <= v[7] && labs(p[1] - v[5]) <= v[7] && labs(p[2] - v[6]) <= v[7])
                count++;
        }
    }
    printf("%ld\n", count);
    free(image);
    return 0;
}
