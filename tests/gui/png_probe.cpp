// png_probe: reads pixels of a PNG for the GUI tests.
//   png_probe FILE          prints "width height"
//   png_probe FILE X Y...   prints "r g b a" of the pixel at column X, row Y (row 0 is the first
//                           row), one line for each X Y pair: one decode for many pixels
//   png_probe FILE opaque   prints the number of pixels whose alpha is not 255
// Exit status 0, or 1 when the file cannot be decoded or the pixel lies outside the image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>

int main(int argc, char** argv) {
    if (argc < 2 || (argc > 3 && argc % 2 != 0)) {
        fprintf(stderr, "usage: png_probe FILE [X Y... | opaque]\n");
        return 1;
    }
    unsigned char* image = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = lodepng_decode32_file(&image, &width, &height, argv[1]);
    if (error) {
        fprintf(stderr, "png_probe: %s: %s\n", argv[1], lodepng_error_text(error));
        return 1;
    }
    int status = 0;
    if (argc == 2) {
        printf("%u %u\n", width, height);
    } else if (argc == 3 && strcmp(argv[2], "opaque") == 0) {
        size_t translucent = 0;
        for (size_t i = 3; i < static_cast<size_t>(width) * height * 4; i += 4)
            translucent += image[i] != 255;
        printf("%zu\n", translucent);
    } else if (argc >= 4 && argc % 2 == 0) {
        for (int i = 2; i + 1 < argc && status == 0; i += 2) {
            long x = strtol(argv[i], nullptr, 10), y = strtol(argv[i + 1], nullptr, 10);
            if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) {
                fprintf(stderr, "png_probe: pixel %ld %ld outside %ux%u\n", x, y, width, height);
                status = 1;
            } else {
                const unsigned char* p = image + (static_cast<size_t>(y) * width + x) * 4;
                printf("%u %u %u %u\n", p[0], p[1], p[2], p[3]);
            }
        }
    } else {
        fprintf(stderr, "usage: png_probe FILE [X Y... | opaque]\n");
        status = 1;
    }
    free(image);
    return status;
}
