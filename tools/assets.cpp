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

// The files built are those of the data table, in its order: the client, the build and the
// tests look for exactly these.
template <class Named, int N>
bool outputs_match(const std::vector<Named>& built, const DataFile (&table)[N], const char* kind) {
    bool ok = built.size() == static_cast<size_t>(N);
    for (size_t i = 0; ok && i < built.size(); i++)
        ok = built[i].path == table[i].path;
    if (!ok)
        fprintf(stderr, "assets: the %s built are not those of src/data_files.h\n", kind);
    return ok;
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
    images.insert(images.begin(), NamedImage{DATA_PNG_FILES[DATA_PNG_SPLASH].path, render_splash()});
    std::vector<NamedModel> models = models_build_all();
    std::vector<NamedSound> sounds = sounds_build_all();
    if (!outputs_match(images, DATA_PNG_FILES, "pictures") ||
        !outputs_match(models, DATA_KV6_FILES, "models") || !outputs_match(sounds, DATA_WAV_FILES, "sounds"))
        return 1;
    for (const NamedImage& image : images) {
        ok &= image_write_png(image.image, root + "/" + image.path);
        files++;
    }
    for (const NamedModel& model : models) {
        ok &= write_file(root + "/" + model.path, kv6_encode(model.grid));
        files++;
    }
    for (const NamedSound& sound : sounds) {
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
