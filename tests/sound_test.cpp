// Sound system on OpenAL Soft's null backend, with WAV files written by the test.
#include <AL/al.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "log.h"
#include "player.h"
#include "sound.h"

namespace fs = std::filesystem;

namespace {

// Drives the sound system and then asks OpenAL itself what ended up in the listener, sources and
// buffers, so the checks don't depend on the sound code's own bookkeeping alone. The fixture
// writes a WAV file for every entry of sound_files, enters that directory and starts sound once
// for the whole suite. Its tests therefore share one device and one pool of slots, which is
// emptied before and after each of them. The decoder tests work on files alone, while the death
// tests start sound in a process of their own, because they need a failing load or a missing
// device.
constexpr int TEST_RATE = 8000;

// Stereo samples are passed interleaved, left and right in turn. A failed open ends only this
// helper, not the test that called it.
void write_wav(const std::string& path, int channels, int rate, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    // sf_write_short counts single samples, not frames, so the vector's size fits both layouts: 10
    // samples with 2 channels make 5 frames.
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// A working directory with the 40 files: long silent mono sounds, so every one started in a test
// is still playing when the test looks at it; one stereo file among them.
fs::path make_sound_dir(int seconds) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("cragfire_sound_" + std::to_string(getpid()));
    fs::create_directories(dir / "wav");
    std::vector<int16_t> long_mono(static_cast<size_t>(TEST_RATE) * seconds, 0);
    // Two seconds of two interleaved channels, 32000 samples, whatever length was asked for;
    // StereoFileBecomesMonoBufferOfSameRateAndLength counts on these two seconds.
    std::vector<int16_t> stereo(static_cast<size_t>(TEST_RATE) * 2 * 2, 0);
    for (const SoundFile& file : sound_files) {
        bool is_stereo = std::string(file.path) == "wav/horn.wav";
        write_wav((dir / file.path).string(), is_stereo ? 2 : 1, TEST_RATE, is_stereo ? stereo : long_mono);
    }
    return dir;
}

// The velocity differs on each axis, so a mix-up of axes would show in the values read back.
void connect_player(int id, float x, float y, float z) {
    players[id].connected = 1;
    players[id].pos[0] = x;
    players[id].pos[1] = y;
    players[id].pos[2] = z;
    players[id].velocity[0] = 1;
    players[id].velocity[1] = 2;
    players[id].velocity[2] = 3;
}

// Settings outside SetUp and TearDown, such as the listener gain and the camera's rotation, carry
// over from test to test. A test that depends on one must set it itself.
class SoundSystem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must come before sound_init, since OpenAL Soft takes its driver list from the
        // environment when it starts. The last argument replaces a value the user may have set.
        setenv("ALSOFT_DRIVERS", "null", 1);
        log_set_quiet(true);
        dir_ = make_sound_dir(8);
        original_dir_ = fs::current_path();
        // The paths in sound_files are relative, such as wav/horn.wav, so the directory has to be
        // current before sound_init loads them.
        fs::current_path(dir_);
        // Also needed before sound_init, which turns the 7 into the listener gain of 0.7 that the
        // first test expects.
        settings.volume = 7;
        sound_init();
        sound_player_motion = player_motion;  // as the client's start-up does
    }
    static void TearDownTestSuite() {
        // Leave the directory before deleting it, or the process would be left with a current
        // directory that no longer exists.
        fs::current_path(original_dir_);
        fs::remove_all(dir_);
        log_set_quiet(false);
    }
    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a device that didn't open.
        ASSERT_TRUE(sound_enabled()) << "the null backend should open";
        camera_x = 256;
        camera_y = 40;
        camera_z = 256;
        drain_pool();
    }
    void TearDown() override {
        drain_pool();
        for (Player& p : players)
            p.connected = 0;
    }
    // Stops every playing sound and lets sound_update free the slots.
    static void drain_pool() {
        sound_reset();
        ASSERT_EQ(sound_slots_used(), 0);
    }
    static fs::path dir_;
    static fs::path original_dir_;
};
fs::path SoundSystem::dir_;
fs::path SoundSystem::original_dir_;

TEST_F(SoundSystem, InitSetsClampedLinearModelAndGainFromVolume) {
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    // Starts at a value no gain can have, so a query that writes nothing fails the comparison.
    float gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.7f);
    EXPECT_FLOAT_EQ(sound_explode.min, 0.1f);
    EXPECT_FLOAT_EQ(sound_explode.max, 53.0f);
    EXPECT_FLOAT_EQ(sound_pickup.max, 1024.0f);
    for (const SoundFile& file : sound_files)
        EXPECT_TRUE(alIsBuffer(file.sound->buffer)) << file.path;
}

TEST_F(SoundSystem, VolumeChangesListenerGainAtOnce) {
    for (float gain : {0.0f, 0.3f, 1.0f}) {
        sound_volume(gain);
        float got = -1;
        alGetListenerf(AL_GAIN, &got);
        EXPECT_FLOAT_EQ(got, gain);
    }
}

// The limit is measured on x and z alone. The case {0, 60, -127} is about 140 blocks away in
// space, yet it plays because its horizontal distance is 127.
TEST_F(SoundSystem, WorldSoundsStartOnlyWithin128BlocksHorizontally) {
    struct Case {
        float dx, dy, dz;
        bool plays;
    };
    const Case cases[] = {
        {127, 0, 0, true},  {0, 60, -127, true}, {90, -40, 90, true},  // 127.3 horizontally
        {129, 0, 0, false}, {0, 0, 129, false},  {91, 0, 91, false},   // 128.7 horizontally
    };
    for (const Case& c : cases) {
        SoundSource* slot = sound_create(nullptr, SOUND_WORLD, &sound_jump, camera_x + c.dx, camera_y + c.dy,
                                         camera_z + c.dz);
        // A refused sound is reported by handing back the spare slot rather than null, so callers
        // can use the result without a check.
        EXPECT_EQ(slot != sound_spare_slot(), c.plays) << c.dx << "," << c.dy << "," << c.dz;
        EXPECT_EQ(slot->active, c.plays ? 1 : 0);
    }
    // Only the three accepted sounds count; the spare is not part of the pool.
    EXPECT_EQ(sound_slots_used(), 3);
    // Local sounds play wherever the camera is.
    camera_x = 5000;
    EXPECT_NE(sound_create(nullptr, SOUND_LOCAL, &sound_jump, 0, 0, 0), sound_spare_slot());
}

TEST_F(SoundSystem, NullSoundReturnsSpareAndCopiesIt) {
    // The copy starts with stale values, so the checks below prove that both fields were
    // overwritten and not merely left alone.
    SoundSource copy;
    copy.player = 17;
    copy.active = 1;
    EXPECT_EQ(sound_create(&copy, SOUND_LOCAL, nullptr, 0, 0, 0), sound_spare_slot());
    EXPECT_EQ(copy.active, 0);
    EXPECT_EQ(copy.player, -1);
    EXPECT_EQ(sound_slots_used(), 0);
}

TEST_F(SoundSystem, PlayerGivenToTheSpareDoesNotCarryOver) {
    // Callers attach a player to whatever slot comes back, the spare included.
    SoundSource* far = sound_create(nullptr, SOUND_WORLD, &sound_jump, camera_x + 200, camera_y, camera_z);
    ASSERT_EQ(far, sound_spare_slot());
    // Dirties the shared spare. The next call that returns it has to put player back to -1, or a
    // later caller would receive player 4.
    far->player = 4;
    SoundSource copy;
    EXPECT_EQ(sound_create(&copy, SOUND_LOCAL, nullptr, 0, 0, 0), sound_spare_slot());
    EXPECT_EQ(copy.player, -1);
    EXPECT_EQ(sound_spare_slot()->player, -1);
}

TEST_F(SoundSystem, WorldAndLocalSourcesAreSetUpInMetres) {
    SoundSource copy;
    SoundSource* world = sound_create_moving(&copy, SOUND_WORLD, &sound_explode, 250, 30, 260, 1, -2, 3);
    EXPECT_EQ(copy.source, world->source);
    EXPECT_EQ(copy.local, 0);
    EXPECT_EQ(copy.player, -1);
    float v[3];
    alGetSource3f(world->source, AL_POSITION, &v[0], &v[1], &v[2]);
    // One block is 0.6 metres: 250 * 0.6 = 150, 30 * 0.6 = 18 and 260 * 0.6 = 156. Velocities are
    // scaled in the same way.
    EXPECT_FLOAT_EQ(v[0], 150.0f);
    EXPECT_FLOAT_EQ(v[1], 18.0f);
    EXPECT_FLOAT_EQ(v[2], 156.0f);
    alGetSource3f(world->source, AL_VELOCITY, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], -1.2f);
    EXPECT_FLOAT_EQ(v[2], 1.8f);
    float ref = 0, max = 0;
    alGetSourcef(world->source, AL_REFERENCE_DISTANCE, &ref);
    alGetSourcef(world->source, AL_MAX_DISTANCE, &max);
    // The distances of a sound are given in blocks too, so its 53 blocks become 31.8 metres at the
    // source.
    EXPECT_FLOAT_EQ(ref, 0.1f * 0.6f);
    EXPECT_FLOAT_EQ(max, 53.0f * 0.6f);
    ALint relative = -1, state = 0;
    alGetSourcei(world->source, AL_SOURCE_RELATIVE, &relative);
    alGetSourcei(world->source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(relative, AL_FALSE);
    EXPECT_EQ(state, AL_PLAYING);

    // Moving a running world sound goes through the same scaling: 200 * 0.6 = 120.
    sound_position(world, 200, 10, 200);
    alGetSource3f(world->source, AL_POSITION, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[0], 120.0f);

    SoundSource* local = sound_create_moving(nullptr, SOUND_LOCAL, &sound_explode, 250, 30, 260, 1, 2, 3);
    EXPECT_EQ(local->local, 1);
    alGetSourcei(local->source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_TRUE);
    alGetSourcef(local->source, AL_MAX_DISTANCE, &max);
    // A local sound gets a fixed maximum distance in place of the 53 blocks stored in
    // sound_explode.
    EXPECT_FLOAT_EQ(max, 2048.0f);
    sound_position(local, 100, 100, 100);  // ignored for local sounds
    sound_velocity(local, 100, 100, 100);
    alGetSource3f(local->source, AL_POSITION, &v[0], &v[1], &v[2]);
    // The source is relative to the listener, so zero means at the ear. Neither the 250 passed at
    // creation nor the 100 passed afterwards may show up here.
    EXPECT_EQ(v[0], 0.0f);
    alGetSource3f(local->source, AL_VELOCITY, &v[0], &v[1], &v[2]);
    EXPECT_EQ(v[0], 0.0f);
}

TEST_F(SoundSystem, PoolTakesLowestFreeSlotAndReusesFinishedOnes) {
    SoundSource* a = sound_create(nullptr, SOUND_LOCAL, &sound_beep1, 0, 0, 0);
    SoundSource* b = sound_create(nullptr, SOUND_LOCAL, &sound_beep1, 0, 0, 0);
    SoundSource* c = sound_create(nullptr, SOUND_LOCAL, &sound_beep1, 0, 0, 0);
    EXPECT_EQ(a, sound_slot(0));
    EXPECT_EQ(b, sound_slot(1));
    EXPECT_EQ(c, sound_slot(2));
    // A slot stays taken until the update after its source stopped.
    alSourceStop(b->source);
    EXPECT_EQ(sound_slots_used(), 3);
    sound_update();
    EXPECT_EQ(sound_slots_used(), 2);
    EXPECT_EQ(b->active, 0);
    // Slots 0 and 2 are still playing, so the freed slot 1 is now the lowest one available.
    EXPECT_EQ(sound_create(nullptr, SOUND_LOCAL, &sound_beep1, 0, 0, 0), sound_slot(1));
}

TEST_F(SoundSystem, FullPoolWarnsAndTakesSlotZeroOver) {
    // Remembers the source names so slot 0's first one can be looked up after the takeover. OpenAL
    // may hand out the same number again, which the check below allows for.
    std::vector<ALuint> sources;
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
        SoundSource* slot = sound_create(nullptr, SOUND_LOCAL, &sound_intro, 0, 0, 0);
        ASSERT_EQ(slot, sound_slot(i));
        ALint playing = 0;
        alGetSourcei(slot->source, AL_SOURCE_STATE, &playing);
        ASSERT_EQ(playing, AL_PLAYING) << "slot " << i << ": the mixer has a voice for every slot";
        sources.push_back(slot->source);
    }
    FILE* log = tmpfile();
    log_set_file(log);
    SoundSource* extra = sound_create(nullptr, SOUND_LOCAL, &sound_horn, 0, 0, 0);
    // Detach the file before it is read and closed, so the logger doesn't keep a pointer to a
    // closed stream.
    log_set_file(nullptr);
    EXPECT_EQ(extra, sound_slot(0));
    // The extra sound replaces one, so the count stays at the size of the pool.
    EXPECT_EQ(sound_slots_used(), SOUND_SOURCE_COUNT);
    // The overtaken sound is stopped and its source released.
    EXPECT_FALSE(alIsSource(sources[0]) && sources[0] != extra->source);
    ALint state = 0;
    alGetSourcei(extra->source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    // The position is at the end after logging; going back is also what C requires between writing
    // and reading one stream.
    rewind(log);
    char text[512] = {0};
    size_t got = fread(text, 1, sizeof text - 1, log);
    fclose(log);
    EXPECT_NE(std::string(text, got).find("Could not find free sound channel!"), std::string::npos);
}

TEST_F(SoundSystem, AttachedSoundFollowsItsPlayerAndEndsWhenHeLeaves) {
    connect_player(9, 250, 35, 251);
    SoundSource* slot = sound_create(nullptr, SOUND_WORLD, &sound_semi_reload, 250, 35, 251);
    // Attaching is done by writing to the slot after creation, because sound_create returns it
    // with player at -1.
    slot->player = 9;
    // The player moves after the sound was placed at 250, so reading back 240 * 0.6 proves that
    // sound_update took the position from him.
    players[9].pos[0] = 240;
    sound_update();
    float v[3];
    alGetSource3f(slot->source, AL_POSITION, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[0], 240 * 0.6f);
    EXPECT_FLOAT_EQ(v[1], 35 * 0.6f);
    EXPECT_FLOAT_EQ(v[2], 251 * 0.6f);
    alGetSource3f(slot->source, AL_VELOCITY, &v[0], &v[1], &v[2]);
    // The sound was created without a velocity; this one is the player's, as set by
    // connect_player.
    EXPECT_FLOAT_EQ(v[2], 3 * 0.6f);
    EXPECT_EQ(sound_slots_used(), 1);

    // The sound lasts 8 seconds and is still running, so the slot can only be freed because the
    // player is gone.
    players[9].connected = 0;
    sound_update();
    EXPECT_EQ(sound_slots_used(), 0);
    EXPECT_EQ(slot->active, 0);
}

TEST_F(SoundSystem, ListenerFollowsCamera) {
    camera_x = 100;
    camera_y = 50;
    camera_z = 200;
    camera_velocity[0] = 1;
    camera_velocity[1] = 0;
    camera_velocity[2] = -1;
    camera_rot_x = 0.0f;        // facing +z
    camera_rot_y = 1.5707964f;  // level
    sound_update();
    float v[3];
    alGetListener3f(AL_POSITION, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[0], 60.0f);
    EXPECT_FLOAT_EQ(v[1], 30.0f);
    EXPECT_FLOAT_EQ(v[2], 120.0f);
    alGetListener3f(AL_VELOCITY, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[2], -0.6f);
    float o[6];
    alGetListenerfv(AL_ORIENTATION, o);
    // OpenAL returns the forward vector in o[0] to o[2] and the up vector in o[3] to o[5]. A
    // tolerance is needed because the cosine of a float near pi/2 isn't exactly zero.
    EXPECT_NEAR(o[0], 0.0f, 1e-5);
    EXPECT_NEAR(o[1], 0.0f, 1e-5);
    EXPECT_NEAR(o[2], 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(o[4], 1.0f);
}

TEST(SoundDecode, StereoMixesDownToMonoTruncatingTowardZero) {
    fs::path path = fs::temp_directory_path() / ("cragfire_stereo_" + std::to_string(getpid()) + ".wav");
    // Five frames: (100 + 201) / 2 = 150.5 gives 150 and (-100 - 201) / 2 gives -150, where a
    // right shift would give -151. The pair of 32767 sums to 65534, so the addition needs more
    // than 16 bits. The last pair, -0.5, becomes 0.
    write_wav(path.string(), 2, 22050, {100, 201, -100, -201, 32767, 32767, -32768, -32767, 7, -8});
    std::vector<int16_t> mono;
    int rate = 0;
    ASSERT_TRUE(sound_decode_mono(path.string().c_str(), &mono, &rate));
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(mono, (std::vector<int16_t>{150, -150, 32767, -32767, 0}));
    fs::remove(path);
}

TEST(SoundDecode, RejectsMissingAndNonWavFiles) {
    fs::path bad = fs::temp_directory_path() / ("cragfire_bad_" + std::to_string(getpid()) + ".wav");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the decoder opens it. It begins like a WAV file but has no WAVE marker after the size field.
    std::ofstream(bad) << "RIFF this is no wave";
    std::vector<int16_t> mono;
    int rate = 0;
    EXPECT_FALSE(sound_decode_mono(bad.string().c_str(), &mono, &rate));
    EXPECT_FALSE(sound_decode_mono("/nonexistent/cragfire.wav", &mono, &rate));
    fs::remove(bad);
}

TEST_F(SoundSystem, StereoFileBecomesMonoBufferOfSameRateAndLength) {
    ALint channels = 0, bits = 0, size = 0, rate = 0;
    alGetBufferi(sound_horn.buffer, AL_CHANNELS, &channels);
    alGetBufferi(sound_horn.buffer, AL_BITS, &bits);
    alGetBufferi(sound_horn.buffer, AL_SIZE, &size);
    alGetBufferi(sound_horn.buffer, AL_FREQUENCY, &rate);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, TEST_RATE);
    // Half of what the stereo file holds: 16000 frames of 2 bytes are 32000 bytes, while both
    // channels would take 64000.
    EXPECT_EQ(size, TEST_RATE * 2 * 2);  // 2 s of mono 16-bit
}

TEST(SoundLoadDeathTest, UnreadableFileIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statements run in a fresh process that opens its own null device; that process
    // inherits the directory made here (this body runs again in it).
    if (!getenv("CRAGFIRE_SOUND_TEST_DIR"))
        setenv("CRAGFIRE_SOUND_TEST_DIR", make_sound_dir(1).c_str(), 1);
    const fs::path dir = getenv("CRAGFIRE_SOUND_TEST_DIR");
    // The exit code tells the outcomes apart: 1 is the expected fatal load, 3 means that no device
    // opened, and 0 means that sound_load returned.
    auto load_in_fresh_process = [&dir](const char* path) {
        setenv("ALSOFT_DRIVERS", "null", 1);
        fs::current_path(dir);
        std::ofstream("wav/broken.wav") << "not a sound";
        sound_init();
        sound_player_motion = player_motion;  // as the client's start-up does
        if (!sound_enabled())
            exit(3);
        ::Sound s;
        sound_load(&s, path, 0.1f, 32);
        exit(0);
    };
    EXPECT_EXIT(load_in_fresh_process("wav/broken.wav"), ::testing::ExitedWithCode(1),
                "Could not load sound wav/broken.wav");
    EXPECT_EXIT(load_in_fresh_process("wav/absent.wav"), ::testing::ExitedWithCode(1),
                "Could not load sound wav/absent.wav");
    // Reached by the parent alone, since the child leaves inside its EXPECT_EXIT. The variable is
    // removed as well, so a repeated run makes a new directory instead of using the deleted one.
    fs::remove_all(dir);
    unsetenv("CRAGFIRE_SOUND_TEST_DIR");
}

// The child reports through its exit code, 0 if every check held and 2 if one failed. The message
// about the device is matched against what it wrote to stderr.
TEST(SoundOffDeathTest, WithoutDeviceEverythingIsSilentAndGameGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so OpenAL reads the driver list before anything opened a device.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "cragfire-no-such-driver", 1);
            sound_init();
            sound_player_motion = player_motion;  // as the client's start-up does
            bool ok = !sound_enabled();
            ok = ok && sound_create(nullptr, SOUND_LOCAL, &sound_jump, 0, 0, 0) == sound_spare_slot();
            sound_update();
            sound_volume(1.0f);
            ::Sound s;
            sound_load(&s, "wav/absent.wav", 0.1f, 32);  // not fatal while sound is off
            ok = ok && s.buffer == 0 && sound_slots_used() == 0;
            exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "Could not open sound device!");
}

}  // namespace
