// cragfire-assets: writes every picture, model and sound the client reads into a run directory.
//   cragfire-assets RUN_DIR                  generate the data files
//   cragfire-assets RUN_DIR --preview DIR    also render model previews and a contact sheet
//   cragfire-assets --icons DIR              write the application icon as DIR/hicolor/NxN/apps
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "assets.h"
#include "file.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (file_write_atomic(path.c_str(), bytes.data(), bytes.size()) == 1)
        return true;
    fprintf(stderr, "assets: cannot write %s\n", path.c_str());
    return false;
}

void make_dirs(const std::string& root) {
    for (const char* sub : {"", "/png", "/png/ui", "/kv6", "/wav", "/fonts"})
        dir_make((root + sub).c_str());
}

int write_icons(const std::string& root) {
    bool ok = true;
    for (int size : ICON_SIZES) {
        std::string dir = root + "/hicolor/" + std::to_string(size) + "x" + std::to_string(size);
        for (const std::string& sub : {root, root + "/hicolor", dir, dir + "/apps"})
            dir_make(sub.c_str());
        ok &= image_write_png(icon_build(size), dir + "/apps/cragfire.png");
    }
    if (!ok)
        return 1;
    printf("assets: wrote the icon at %zu sizes into %s\n", std::size(ICON_SIZES), root.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--icons") == 0)
        return write_icons(argv[2]);
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--preview") == 0)) {
        fprintf(stderr, "usage: %s RUN_DIR [--preview DIR]\n       %s --icons DIR\n", argv[0], argv[0]);
        return 2;
    }
    std::string root = argv[1];
    make_dirs(root);
    bool ok = true;
    int files = 0;

    std::vector<NamedImage> images = png_build_all();
    images.insert(images.begin(), NamedImage{"png/splash.png", render_splash()});
    for (const NamedImage& image : images) {
        ok &= image_write_png(image.image, root + "/" + image.path);
        files++;
    }
    std::vector<NamedModel> models = models_build_all();
    for (const NamedModel& model : models) {
        ok &= write_file(root + "/" + model.path, kv6_encode(model.grid));
        files++;
    }
    for (const NamedSound& sound : sounds_build_all()) {
        ok &= write_file(root + "/" + sound.path, wav_encode(sound));
        files++;
    }
    if (argc == 4)
        ok &= render_previews(models, images, argv[3]);
    if (!ok)
        return 1;
    printf("assets: wrote %d files into %s\n", files, root.c_str());
    return 0;
}
