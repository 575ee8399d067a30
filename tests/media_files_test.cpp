// The generated data files in the run directory, read through the program's own loaders: every
// model parses with its voxels inside its box, every sound decodes with one or two channels.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "model.h"
#include "sound.h"

namespace fs = std::filesystem;

namespace {

// Built from the source directory given at compile time, so the tests do not depend on the working
// directory.
fs::path run_dir() {
    return fs::path(CRAGFIRE_SOURCE_DIR) / "run";
}

// Looks for the two directories only: if both exist but a listed file is missing, the test fails
// instead of being skipped.
bool data_generated() {
    return fs::exists(run_dir() / "kv6") && fs::exists(run_dir() / "wav");
}

TEST(GeneratedFiles, EveryModelParsesWithVoxelsInsideItsBox) {
    if (!data_generated())
        GTEST_SKIP() << "the build has not generated the data files";
    log_set_quiet(true);
    for (const KV6ModelFile& entry : kv6_model_files) {
        size_t size = 0;
        uint8_t* bytes = file_try_load((run_dir() / entry.path).c_str(), &size);
        ASSERT_NE(bytes, nullptr) << entry.path;
        KV6Model model;
        EXPECT_EQ(kv6_load(&model, bytes, size), 1) << entry.path;
        // The file bytes can go before the voxels are checked, because the model holds its voxels
        // in its own vector.
        free(bytes);
        EXPECT_GT(model.voxel_count, 0) << entry.path;
        int team_voxels = 0;
        for (const KV6Voxel& v : model.voxels) {
            // An assertion that ends the test, so one bad model does not report a failure for each
            // of its voxels.
            ASSERT_TRUE(v.x < model.xsiz && v.y < model.ysiz && v.z < model.zsiz) << entry.path;
            // Surface voxels only: each shows at least one face, and no bit beyond the six.
            EXPECT_NE(v.visfaces & 0x3F, 0) << entry.path;
            // The inverted mask keeps the bits above the six faces: 0x3F gives 0, while 0x41 would
            // give 0x40 and fail.
            EXPECT_EQ(v.visfaces & ~0x3F, 0) << entry.path;
            team_voxels += kv6_is_team_voxel(v);
        }
        // Held as a std::string so that == compares the text and not two pointers.
        const std::string path = entry.path;
        if (path == "kv6/playertorso.kv6" || path == "kv6/playertorsoc.kv6") {
            EXPECT_GT(team_voxels, 0) << entry.path << ": the uniform takes the team colour";
        }
        if (path == "kv6/block.kv6") {
            EXPECT_EQ(team_voxels, 0) << entry.path;
        }
    }
    log_set_quiet(false);
}

TEST(GeneratedFiles, EverySoundDecodesWithOneOrTwoChannels) {
    if (!data_generated())
        GTEST_SKIP() << "the build has not generated the data files";
    int stereo = 0;
    for (const SoundFile& file : sound_files) {
        const std::string path = (run_dir() / file.path).string();
        // libsndfile wants the format field to be zero when a file is opened for reading, hence
        // the empty braces.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << file.path;
        sf_close(f);
        EXPECT_TRUE(info.channels == 1 || info.channels == 2) << file.path;
        // The format packs the container and the sample encoding into separate bit fields, so each
        // is masked out and checked by itself.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV) << file.path;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << file.path;
        stereo += info.channels == 2;
        std::vector<int16_t> mono;
        int rate = 0;
        ASSERT_TRUE(sound_decode_mono(path.c_str(), &mono, &rate)) << file.path;
        // A frame is one sample per channel, so the mix-down must give one value per frame. Stereo
        // samples left interleaved would give twice as many.
        EXPECT_EQ(static_cast<sf_count_t>(mono.size()), info.frames) << file.path;
        EXPECT_GT(mono.size(), 0u) << file.path;
        EXPECT_EQ(rate, info.samplerate) << file.path;
    }
    EXPECT_GT(stereo, 0) << "some sounds are stereo, so the mix-down is used";
}

}  // namespace
