// What the game plays, as heard: each case runs its scene in a fresh process (the test binary run
// again as a death-test child) whose OpenAL Soft writes its output to a WAV file as the mixer
// runs, and the parent reads the recording back. A fresh process per recording is needed because
// OpenAL Soft reads its configuration once per process.
//
// The recording runs in real time. The child marks moments by the recording's size on disk: the
// file only holds what was mixed before, so everything before a mark precedes the event that
// follows it; what the event plays lands shortly after the mark.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "combat_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* RECORDING_ENV = "CRAGFIRE_SOUND_RECORDING";
constexpr int FIXTURE_RATE = 11025;
constexpr float TONE_HZ = 441.0f;
// Below this a stretch of the recording is silent; the mixer writes exact zeros when nothing plays.
constexpr float SILENCE = 1e-4f;
// How long after a mark the event's sound may start: the file's write buffer, one mixer update
// and a busy machine's scheduler.
constexpr float ONSET_SECONDS = 0.25f;

void write_wav(const std::string& path, int channels, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = FIXTURE_RATE;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// `seconds` of a tone at `amplitude` (0 gives silence) in `channels` channels; with
// `left_only` the second channel stays silent.
std::vector<int16_t> tone(float seconds, float amplitude, int channels, bool left_only) {
    size_t frames = static_cast<size_t>(seconds * FIXTURE_RATE);
    std::vector<int16_t> out(frames * channels, 0);
    for (size_t i = 0; i < frames; i++) {
        float v = amplitude * 32767.0f * std::sin(2.0f * 3.14159265f * TONE_HZ * i / FIXTURE_RATE);
        for (int c = 0; c < channels; c++)
            out[i * channels + c] = c > 0 && left_only ? 0 : static_cast<int16_t>(v);
    }
    return out;
}

// A recording read back: float samples, interleaved, and the marks the scene set (in frames).
struct Recording {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    std::vector<size_t> marks;

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    size_t frame_at(float seconds) const { return static_cast<size_t>(seconds * rate); }
    // Root mean square of `channel` over frames [from, to).
    float rms(int channel, size_t from, size_t to) const {
        to = std::min(to, frames());
        double sum = 0;
        for (size_t i = from; i < to; i++)
            sum += samples[i * channels + channel] * samples[i * channels + channel];
        return to > from ? static_cast<float>(std::sqrt(sum / (to - from))) : 0.0f;
    }
    float peak(size_t from, size_t to) const {
        to = std::min(to, frames());
        float p = 0;
        for (size_t i = from * channels; i < to * channels; i++)
            p = std::max(p, std::fabs(samples[i]));
        return p;
    }
    // First frame at or after `from` louder than `level`; frames() when there is none.
    size_t onset(size_t from, float level) const {
        for (size_t i = from; i < frames(); i++) {
            for (int c = 0; c < channels; c++) {
                if (std::fabs(samples[i * channels + c]) > level)
                    return i;
            }
        }
        return frames();
    }
};

class SoundRecording : public combat::CombatTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        CombatTest::SetUp();
        const char* recording = getenv(RECORDING_ENV);
        child_ = recording != nullptr;
        if (child_) {
            // The child's own test directory is left behind by exit(): work in the parent's.
            own_dir_ = fs::current_path();
            base_ = fs::path(recording).parent_path();
            fs::current_path(base_);
            return;
        }
        base_ = fs::current_path();
        std::ofstream conf(base_ / "alsoft.conf");
        conf << "[general]\ndrivers = wave\nchannels = stereo\nsample-type = float32\nfrequency = 44100\n"
                "hrtf = false\ndither = false\n[wave]\nfile = "
             << (base_ / "recording.wav").string() << "\n";
        conf.close();
        setenv("ALSOFT_CONF", (base_ / "alsoft.conf").c_str(), 1);
        setenv(RECORDING_ENV, (base_ / "recording.wav").c_str(), 1);
        write_wav("tone.wav", 1, tone(3.0f, 0.5f, 1, false));
        write_wav("quiet.wav", 1, tone(3.0f, 0.0f, 1, false));
        write_wav("stereo.wav", 2, tone(0.4f, 0.8f, 2, true));
    }
    void TearDown() override {
        if (!child_) {
            unsetenv(RECORDING_ENV);
            unsetenv("ALSOFT_CONF");
        }
        CombatTest::TearDown();
    }

    // --- In the child.

    // Opens the recording device with the game's sounds at `volume` and the camera at the local
    // player's eye, facing +z; exit status 3 when the device did not open.
    void start(int volume) {
        unsetenv("ALSOFT_DRIVERS");
        settings.volume = volume;
        sound_init();
        sound_player_motion = player_motion;  // as the client's start-up does
        if (!sound_enabled() || !fs::exists(recording_path()))
            exit(3);
        turn_camera(0.0f);
    }
    void turn_camera(float rot_x) {
        const Player* p = &players[0];
        camera_x = p->eye[0];
        camera_y = p->eye[1];
        camera_z = p->eye[2];
        camera_rot_x = rot_x;
        camera_rot_y = 1.5707964f;
        sound_update();
    }
    // Runs the frame loop's sound update for `seconds` of real time.
    static void frames(float seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            sound_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    void mark() {
        struct stat st {};
        stat(recording_path().c_str(), &st);
        std::ofstream(base_ / "marks.txt", std::ios::app) << st.st_size << "\n";
    }
    // Ends the child: the device is closed at exit, which completes the file.
    [[noreturn]] void finish(int status = 0) {
        std::error_code ignored;
        fs::remove_all(own_dir_, ignored);
        exit(status);
    }

    // --- In the parent.

    std::string recording_path() const { return (base_ / "recording.wav").string(); }

    Recording read_recording() {
        Recording r;
        SF_INFO info{};
        SNDFILE* file = sf_open(recording_path().c_str(), SFM_READ, &info);
        if (!file) {
            ADD_FAILURE() << "no readable recording: " << sf_strerror(nullptr);
            return r;
        }
        r.channels = info.channels;
        r.rate = info.samplerate;
        r.samples.resize(static_cast<size_t>(info.frames) * info.channels);
        sf_readf_float(file, r.samples.data(), info.frames);
        sf_close(file);
        // The marks are file sizes: the data starts where the file minus its samples begins.
        size_t width = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 4 : 2;
        size_t frame_bytes = width * info.channels;
        size_t data_start = fs::file_size(recording_path()) - static_cast<size_t>(info.frames) * frame_bytes;
        std::ifstream marks(base_ / "marks.txt");
        for (size_t size; marks >> size;)
            r.marks.push_back(size > data_start ? (size - data_start) / frame_bytes : 0);
        EXPECT_EQ(r.channels, 2);
        EXPECT_GT(r.rate, 0);
        return r;
    }

    // Runs `scene` in the child, then reads what it recorded.
    template <class Scene> Recording record(Scene scene) {
        EXPECT_EXIT(
            {
                scene();
                finish();
            },
            ::testing::ExitedWithCode(0), "");
        return read_recording();
    }

    bool child_ = false;
    fs::path base_;
    fs::path own_dir_;
};

TEST_F(SoundRecording, FirstPersonGunshotIsHeardRightAfterTheShotAndNotBefore) {
    Recording r = record([this] {
        start(10);
        frames(0.3f);
        mark();
        weapon_shoot();
        frames(0.5f);
    });
    ASSERT_EQ(r.marks.size(), 1u);
    size_t shot = r.marks[0];
    ASSERT_GT(shot, r.frame_at(0.1f));
    EXPECT_LT(r.peak(0, shot), SILENCE);
    size_t onset = r.onset(shot, 0.01f);
    EXPECT_LT(onset, shot + r.frame_at(ONSET_SECONDS));
    size_t window = r.frame_at(0.2f);
    float left = r.rms(0, onset, onset + window), right = r.rms(1, onset, onset + window);
    EXPECT_GT(left, 0.05f);
    EXPECT_GT(right, 0.05f);
    // The first-person shot sounds at the listener: both ears alike.
    EXPECT_NEAR(left / right, 1.0f, 0.1f);
}

TEST_F(SoundRecording, WorldSoundStartsWithin128BlocksHorizontallyWhateverTheHeight) {
    Recording r = record([this] {
        start(10);
        frames(0.2f);
        mark();
        sound_create(nullptr, SOUND_WORLD, &sound_pickup, camera_x + 129, camera_y, camera_z);
        frames(0.4f);
        mark();
        // 140 blocks away in space, 127 of them horizontally.
        sound_create(nullptr, SOUND_WORLD, &sound_pickup, camera_x, camera_y - 60, camera_z + 127);
        frames(0.4f);
    });
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_LT(r.peak(0, r.marks[1]), SILENCE) << "the sound 129 blocks away was heard";
    size_t onset = r.onset(r.marks[1], 0.005f);
    EXPECT_LT(onset, r.marks[1] + r.frame_at(ONSET_SECONDS));
    EXPECT_GT(r.rms(0, onset, onset + r.frame_at(0.2f)), 0.02f);
}

TEST_F(SoundRecording, SoundTwoBlocksToTheLeftIsLouderInTheLeftChannel) {
    struct Case {
        float rot_x;    // camera yaw
        float left[3];  // the listener's left for that yaw
    };
    const Case cases[] = {
        {0.0f, {1, 0, 0}},         // facing +z
        {1.5707964f, {0, 0, -1}},  // facing +x
        {3.1415927f, {-1, 0, 0}},  // facing -z
    };
    Recording r = record([&] {
        start(10);
        for (const Case& c : cases) {
            turn_camera(c.rot_x);
            frames(0.05f);
            mark();
            sound_create(nullptr, SOUND_WORLD, &sound_build, camera_x + 2 * c.left[0], camera_y,
                         camera_z + 2 * c.left[2]);
            frames(0.45f);
        }
    });
    ASSERT_EQ(r.marks.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        size_t from = r.marks[i];
        size_t to = i + 1 < r.marks.size() ? r.marks[i + 1] : r.frames();
        float left = r.rms(0, from, to), right = r.rms(1, from, to);
        EXPECT_GT(left, 0.02f) << "yaw " << cases[i].rot_x;
        EXPECT_GT(left, 2 * right) << "yaw " << cases[i].rot_x << ": left " << left << ", right " << right;
    }
}

TEST_F(SoundRecording, VolumeZeroIsSilentAndRaisingItAppliesToThePlayingSound) {
    Recording r = record([this] {
        start(0);
        frames(0.1f);
        sound_create(nullptr, SOUND_LOCAL, &sound_intro, 0, 0, 0);
        frames(0.4f);
        mark();
        sound_volume(0.5f);  // what the volume key does
        frames(0.4f);
    });
    ASSERT_EQ(r.marks.size(), 1u);
    size_t raised = r.marks[0];
    EXPECT_GT(raised, r.frame_at(0.1f));
    EXPECT_LT(r.peak(0, raised), SILENCE);
    size_t onset = r.onset(raised, 0.005f);
    EXPECT_LT(onset, raised + r.frame_at(ONSET_SECONDS));
    EXPECT_GT(r.rms(0, onset, onset + r.frame_at(0.2f)), 0.02f);
}

TEST_F(SoundRecording, StereoFilePlaysAsMonoAtItsOwnRateAndLength) {
    Recording r = record([this] {
        start(10);
        Sound stereo;
        sound_load(&stereo, "stereo.wav", 0.1f, 1024);
        frames(0.1f);
        mark();
        sound_create(nullptr, SOUND_LOCAL, &stereo, 0, 0, 0);
        frames(0.7f);
    });
    ASSERT_EQ(r.marks.size(), 1u);
    size_t begin = r.onset(r.marks[0], 0.01f);
    ASSERT_LT(begin, r.frames());
    size_t end = begin;
    for (size_t i = begin; i < r.frames(); i++) {
        if (std::fabs(r.samples[i * 2]) > 0.01f || std::fabs(r.samples[i * 2 + 1]) > 0.01f)
            end = i + 1;
    }
    // 0.4 s long, as in the file.
    EXPECT_NEAR(static_cast<float>(end - begin) / r.rate, 0.4f, 0.01f);
    // Its pitch is the file's: 441 Hz counted by rising zero crossings.
    int rises = 0;
    for (size_t i = begin + 1; i < end; i++)
        rises += r.samples[(i - 1) * 2] < 0 && r.samples[i * 2] >= 0;
    EXPECT_NEAR(rises / 0.4f, TONE_HZ, 0.03f * TONE_HZ);
    // Mixed down: the file's silent right channel is heard as loud as its left.
    float left = r.rms(0, begin, end), right = r.rms(1, begin, end);
    EXPECT_GT(left, 0.05f);
    EXPECT_NEAR(right / left, 1.0f, 0.1f);
}

TEST_F(SoundRecording, TheSoundBeyondAFullPoolWarnsAndStillPlays) {
    Recording r = record([this] {
        start(10);
        FILE* log = fopen("log.txt", "w");
        log_set_file(log);
        Sound quiet, loud;
        sound_load(&quiet, "quiet.wav", 0.1f, 1024);
        sound_load(&loud, "tone.wav", 0.1f, 1024);
        for (int i = 0; i < SOUND_SOURCE_COUNT; i++)
            sound_create(nullptr, SOUND_LOCAL, &quiet, 0, 0, 0);
        frames(0.2f);
        mark();
        sound_create(nullptr, SOUND_LOCAL, &loud, 0, 0, 0);
        frames(0.3f);
        log_set_file(nullptr);
        fclose(log);
        if (sound_slots_used() != SOUND_SOURCE_COUNT)
            finish(4);
    });
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_LT(r.peak(0, r.marks[0]), SILENCE);
    size_t onset = r.onset(r.marks[0], 0.01f);
    EXPECT_LT(onset, r.marks[0] + r.frame_at(ONSET_SECONDS));
    EXPECT_GT(r.rms(0, onset, onset + r.frame_at(0.2f)), 0.05f);
    std::ifstream in(base_ / "log.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Could not find free sound channel!"), std::string::npos);
}

TEST_F(SoundRecording, SoundAttachedToAPlayerStopsTheFrameAfterHeLeaves) {
    Recording r = record([this] {
        start(10);
        Sound loud;
        sound_load(&loud, "tone.wav", 0.1f, 1024);
        Player* p = spawn(5, TEAM_2, camera_x + 3, 1.0f, camera_z);
        SoundSource* slot = sound_create(nullptr, SOUND_WORLD, &loud, p->pos[0], p->pos[1], p->pos[2]);
        slot->player = 5;
        frames(0.3f);
        mark();
        p->connected = 0;
        sound_update();
        mark();
        if (sound_slots_used() != 0)
            finish(4);
        frames(0.6f);
    });
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_GT(r.peak(0, r.marks[0]), 0.1f);
    EXPECT_LT(r.peak(r.marks[1] + r.frame_at(ONSET_SECONDS), r.frames()), SILENCE);
    EXPECT_GT(r.frames(), r.marks[1] + r.frame_at(ONSET_SECONDS + 0.2f));
}

}  // namespace
