/*
 * Decodes sound effects to mono 16-bit samples, stores them in OpenAL buffers and plays them on a
 * fixed pool of sources. sound_init comes first: it opens the device, sets sound_on, which the
 * playing and loading functions test, and then loads the table. sound_create takes a slot, gives
 * it a fresh OpenAL source and starts it; from then on sound_update moves the slot with its player
 * and frees it when the sound ends. sound_free tells which slots own a source. A request that
 * plays nothing gets the shared spare record, so callers can use the returned pointer without a
 * null test.
 */
#include "sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>  // ALC_MAX_AUXILIARY_SENDS
#include <sndfile.h>

#include <cmath>
#include <cstdlib>

#include "camera_state.h"
#include "config.h"
#include "log.h"

Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
Sound sound_explode, sound_explode_water, sound_grenade_bounce, sound_grenade_pin;
Sound sound_hurt_fall, sound_pickup, sound_horn;
Sound sound_semi_shoot, sound_semi_reload, sound_smg_shoot, sound_smg_reload;
Sound sound_shotgun_shoot, sound_shotgun_reload, sound_shotgun_cock;
Sound sound_hitground, sound_hitplayer, sound_build, sound_spade_woosh, sound_spade_whack;
Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
Sound sound_debris, sound_bounce, sound_impact;

// The last value is the maximum distance in blocks. Under the linear model a sound with 32 here
// has about half its gain at 16 blocks and is silent from 32 on. A missing row would still compile
// and would leave null pointers at the end for sound_load.
const SoundFile sound_files[SOUND_FILE_COUNT] = {
    {&sound_footstep1, DATA_WAV_FILES[DATA_WAV_FOOTSTEP1].path, 32},
    {&sound_footstep2, DATA_WAV_FILES[DATA_WAV_FOOTSTEP2].path, 32},
    {&sound_footstep3, DATA_WAV_FILES[DATA_WAV_FOOTSTEP3].path, 32},
    {&sound_footstep4, DATA_WAV_FILES[DATA_WAV_FOOTSTEP4].path, 32},
    {&sound_wade1, DATA_WAV_FILES[DATA_WAV_WADE1].path, 32},
    {&sound_wade2, DATA_WAV_FILES[DATA_WAV_WADE2].path, 32},
    {&sound_wade3, DATA_WAV_FILES[DATA_WAV_WADE3].path, 32},
    {&sound_wade4, DATA_WAV_FILES[DATA_WAV_WADE4].path, 32},
    {&sound_jump, DATA_WAV_FILES[DATA_WAV_JUMP].path, 32},
    {&sound_land, DATA_WAV_FILES[DATA_WAV_LAND].path, 32},
    {&sound_waterjump, DATA_WAV_FILES[DATA_WAV_WATERJUMP].path, 32},
    {&sound_waterland, DATA_WAV_FILES[DATA_WAV_WATERLAND].path, 32},
    {&sound_explode, DATA_WAV_FILES[DATA_WAV_EXPLODE].path, 53},
    {&sound_explode_water, DATA_WAV_FILES[DATA_WAV_WATEREXPLODE].path, 53},
    {&sound_grenade_bounce, DATA_WAV_FILES[DATA_WAV_GRENADEBOUNCE].path, 48},
    {&sound_grenade_pin, DATA_WAV_FILES[DATA_WAV_PIN].path, 48},
    {&sound_hurt_fall, DATA_WAV_FILES[DATA_WAV_FALLHURT].path, 32},
    {&sound_pickup, DATA_WAV_FILES[DATA_WAV_PICKUP].path, 1024},
    {&sound_horn, DATA_WAV_FILES[DATA_WAV_HORN].path, 1024},
    {&sound_semi_shoot, DATA_WAV_FILES[DATA_WAV_SEMISHOOT].path, 96},
    {&sound_semi_reload, DATA_WAV_FILES[DATA_WAV_SEMIRELOAD].path, 16},
    {&sound_smg_shoot, DATA_WAV_FILES[DATA_WAV_SMGSHOOT].path, 96},
    {&sound_smg_reload, DATA_WAV_FILES[DATA_WAV_SMGRELOAD].path, 16},
    {&sound_shotgun_shoot, DATA_WAV_FILES[DATA_WAV_SHOTGUNSHOOT].path, 96},
    {&sound_shotgun_reload, DATA_WAV_FILES[DATA_WAV_SHOTGUNRELOAD].path, 16},
    {&sound_shotgun_cock, DATA_WAV_FILES[DATA_WAV_COCK].path, 16},
    {&sound_hitground, DATA_WAV_FILES[DATA_WAV_HITGROUND].path, 32},
    {&sound_hitplayer, DATA_WAV_FILES[DATA_WAV_HITPLAYER].path, 32},
    {&sound_build, DATA_WAV_FILES[DATA_WAV_BUILD].path, 32},
    {&sound_spade_woosh, DATA_WAV_FILES[DATA_WAV_WOOSH].path, 32},
    {&sound_spade_whack, DATA_WAV_FILES[DATA_WAV_WHACK].path, 32},
    {&sound_death, DATA_WAV_FILES[DATA_WAV_DEATH].path, 24},
    {&sound_beep1, DATA_WAV_FILES[DATA_WAV_BEEP1].path, 1024},
    {&sound_beep2, DATA_WAV_FILES[DATA_WAV_BEEP2].path, 1024},
    {&sound_switch, DATA_WAV_FILES[DATA_WAV_SWITCH].path, 1024},
    {&sound_empty, DATA_WAV_FILES[DATA_WAV_EMPTY].path, 1024},
    {&sound_intro, DATA_WAV_FILES[DATA_WAV_INTRO].path, 1024},
    {&sound_debris, DATA_WAV_FILES[DATA_WAV_DEBRIS].path, 53},
    {&sound_bounce, DATA_WAV_FILES[DATA_WAV_BOUNCE].path, 32},
    {&sound_impact, DATA_WAV_FILES[DATA_WAV_IMPACT].path, 53},
};

static SoundSource sound_sources[SOUND_SOURCE_COUNT];
// 1 for a slot that owns no OpenAL source. It changes together with the slot's active field, which
// callers holding a pointer to the slot depend on.
static uint8_t sound_free[SOUND_SOURCE_COUNT];
static SoundSource sound_spare;
static bool sound_on = false;
static ALCdevice* sound_device = nullptr;
static ALCcontext* sound_context = nullptr;

// Within this many blocks of the listener a world sound plays at full gain.
constexpr float SOUND_MIN_DISTANCE = 0.1f;

// Releases the device at exit, so that an output that is written as the mixer runs (a file) is
// finished and complete.
static void sound_close() {
    if (!sound_device)
        return;
    // Cleared before the teardown, so that a later sound call during exit returns early instead of
    // using a context that is gone.
    sound_on = false;
    // OpenAL wants this order: a context may not be current when it is destroyed, and a device
    // closes only after its contexts are gone.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(sound_context);
    alcCloseDevice(sound_device);
    sound_context = nullptr;
    sound_device = nullptr;
}

void sound_init() {
    sound_on = false;
    // The pool is cleared before the device is tried, so the slot count reads 0 even when sound
    // stays off.
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
        sound_free[i] = 1;
        sound_sources[i] = SoundSource{};
    }
    sound_device = alcOpenDevice(nullptr);
    if (!sound_device) {
        LOG_WARN("Could not open sound device!");
        return;
    }
    // No effect slots are ever used: without sends each of the mixer's voices is smaller (0.75 MiB
    // less for the context's 256 voices), and nothing heard changes.
    const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, 0, 0};
    sound_context = alcCreateContext(sound_device, attributes);
    // Either step may fail. A context that was created but could not be made current still has to
    // be destroyed before its device is closed.
    if (!sound_context || !alcMakeContextCurrent(sound_context)) {
        LOG_WARN("Could not enter sound device context!");
        if (sound_context)
            alcDestroyContext(sound_context);
        sound_context = nullptr;
        alcCloseDevice(sound_device);
        sound_device = nullptr;
        return;
    }
    // Set before the volume and the loading below, since both do nothing while sound is off.
    sound_on = true;
    // The static initialiser runs once, so a second sound_init does not register the exit handler
    // again.
    static bool close_at_exit = atexit(sound_close) == 0;
    (void)close_at_exit;
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_volume(settings.volume / 10.0f);
    for (const SoundFile& file : sound_files)
        sound_load(file.sound, file.path, SOUND_MIN_DISTANCE, file.max);
}

bool sound_enabled() {
    return sound_on;
}

// Takes the whole file or fails: a short read counts as an error. The outputs mean something only
// when it returns true, because the mono path may have written to them before failing.
bool sound_decode_mono(const char* path, std::vector<int16_t>* mono, int* rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file)
        return false;
    // Rejects headers that would break the resizing or the division by the channel count below.
    bool ok = info.channels >= 1 && info.frames >= 0 && info.samplerate > 0;
    if (ok && info.channels == 1) {  // already mono: read straight into the result, no second copy
        mono->resize(static_cast<size_t>(info.frames));
        // sf_readf_short counts frames, not single samples, and converts other sample formats to
        // 16 bits.
        ok = sf_readf_short(file, mono->data(), info.frames) == info.frames;
        sf_close(file);
        *rate = info.samplerate;
        return ok;
    }
    std::vector<int16_t> samples;
    if (ok) {
        // Samples arrive interleaved, so 1000 stereo frames need room for 2000 values.
        samples.resize(static_cast<size_t>(info.frames) * info.channels);
        sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
        ok = got == info.frames;
    }
    sf_close(file);
    if (!ok)
        return false;
    mono->resize(static_cast<size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; i++) {
        // Summed in an int because two 16-bit samples can exceed their own range: 30000 + 30000 is
        // 60000, and the mean is 30000 again.
        int sum = 0;
        for (int c = 0; c < info.channels; c++)
            sum += samples[static_cast<size_t>(i) * info.channels + c];
        (*mono)[static_cast<size_t>(i)] = static_cast<int16_t>(sum / info.channels);
    }
    *rate = info.samplerate;
    return true;
}

void sound_load(Sound* sound, const char* path, float min, float max) {
    if (!sound_on)
        return;
    std::vector<int16_t> mono;
    int rate = 0;
    if (!sound_decode_mono(path, &mono, &rate)) {
        LOG_FATAL("Could not load sound %s", path);
        log_exit_fatal();
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, two per sample. OpenAL copies the data, so the vector may go when the
    // function returns.
    alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), static_cast<ALsizei>(mono.size() * 2), rate);
    sound->buffer = buffer;
    sound->min = min;
    sound->max = max;
}

// The spare slot, cleared: callers attach a player to whatever slot they get back, and that must
// not carry over to the next sound that plays nothing.
static SoundSource* sound_spare_for(SoundSource* copy) {
    sound_spare = SoundSource{};
    if (copy)
        *copy = sound_spare;
    return &sound_spare;
}

// First free slot, or slot 0 taken over (its sound stopped) when every slot is in use.
static int sound_take_slot() {
    // Only finds the slot. It stays marked free until the caller has a source for it.
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
        if (sound_free[i])
            return i;
    }
    LOG_WARN("Could not find free sound channel!");
    // Slot 0 is taken whatever it plays, without looking for the oldest or quietest sound.
    SoundSource* old = &sound_sources[0];
    alSourceStop(old->source);
    alDeleteSources(1, &old->source);
    *old = SoundSource{};
    // Left free so that the pool stays consistent if the caller then fails to create a source.
    sound_free[0] = 1;
    return 0;
}

SoundSource* sound_create_moving(SoundSource* copy, int kind, const Sound* sound, float x, float y, float z,
                                 float vx, float vy, float vz) {
    bool too_far = false;
    if (kind == SOUND_WORLD) {
        // Height is ignored and squares are compared, which spares the root. With dx 100 and dz 80
        // the sum is 16400, above 16384, so the sound is not started; with dx 96 and dz 80 it is
        // 15616 and plays.
        float dx = x - camera_x, dz = z - camera_z;
        too_far = dx * dx + dz * dz > SOUND_MAX_START_DISTANCE2;
    }
    // Tested before a slot is taken, so a sound that would not play cannot push out the one in
    // slot 0.
    if (!sound_on || !sound || too_far)
        return sound_spare_for(copy);
    int index = sound_take_slot();
    SoundSource* slot = &sound_sources[index];
    // Clears an error left by an earlier call, which would otherwise be blamed on alGenSources.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        // The device ran out of voices; the slot stays free and nothing plays.
        LOG_WARN("Could not create a sound source");
        return sound_spare_for(copy);
    }
    // From here the slot owns a source, and sound_update or sound_reset must delete it.
    sound_free[index] = 0;
    slot->source = source;
    slot->local = kind == SOUND_LOCAL;
    // Follows nobody at first; a caller that wants the sound to follow a player sets this on the
    // returned slot.
    slot->player = -1;
    slot->active = 1;
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    const float m = SOUND_METRES_PER_BLOCK;
    // A local sound sits at the origin relative to the listener. Its distance is then always 0, so
    // it is not attenuated however the camera moves.
    if (slot->local) {
        alSourcef(source, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(source, AL_MAX_DISTANCE, 2048.0f);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    } else {
        // Distances, position and velocity share the metre scale. Scaling only some of them would
        // change the attenuation.
        alSourcef(source, AL_REFERENCE_DISTANCE, sound->min * m);
        alSourcef(source, AL_MAX_DISTANCE, sound->max * m);
        alSource3f(source, AL_POSITION, x * m, y * m, z * m);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        alSource3f(source, AL_VELOCITY, vx * m, vy * m, vz * m);
    }
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound->buffer));
    alSourcePlay(source);
    // A snapshot: it does not change when the pool's slot is freed later.
    if (copy)
        *copy = *slot;
    return slot;
}

SoundSource* sound_create(SoundSource* copy, int kind, const Sound* sound, float x, float y, float z) {
    return sound_create_moving(copy, kind, sound, x, y, z, 0.0f, 0.0f, 0.0f);
}

// True for a slot whose source may be moved. The active test rejects a slot whose sound has ended,
// as its source name is already deleted; local sounds must stay at the listener.
static bool sound_is_world_slot(const SoundSource* slot) {
    return sound_on && slot && slot != &sound_spare && slot->active && !slot->local;
}

void sound_position(SoundSource* slot, float x, float y, float z) {
    if (!sound_is_world_slot(slot))
        return;
    const float m = SOUND_METRES_PER_BLOCK;
    alSource3f(slot->source, AL_POSITION, x * m, y * m, z * m);
}

void sound_velocity(SoundSource* slot, float vx, float vy, float vz) {
    if (!sound_is_world_slot(slot))
        return;
    const float m = SOUND_METRES_PER_BLOCK;
    alSource3f(slot->source, AL_VELOCITY, vx * m, vy * m, vz * m);
}

void sound_volume(float gain) {
    if (!sound_on)
        return;
    alListenerf(AL_GAIN, gain);
}

static void sound_update_listener() {
    const float m = SOUND_METRES_PER_BLOCK;
    alListener3f(AL_POSITION, camera_x * m, camera_y * m, camera_z * m);
    alListener3f(AL_VELOCITY, camera_velocity[0] * m, camera_velocity[1] * m, camera_velocity[2] * m);
    // Turns the two camera angles into a direction: a turns around the vertical axis and b is
    // measured from straight up. With a = 0 and b = 90 degrees the result is (0, 0, 1), level
    // along z. The last three values are the up vector.
    float a = camera_rot_x, b = camera_rot_y;
    const float orientation[6] = {
        std::sin(a) * std::sin(b), std::cos(b), std::cos(a) * std::sin(b), 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
}

bool (*sound_player_motion)(int id, float pos[3], float velocity[3]) = nullptr;

// Keeps a playing slot going (moving it with its player); false when the slot should be freed.
static bool sound_slot_keeps_playing(SoundSource* slot) {
    // Starts as stopped, so a query that fails to write a state frees the slot.
    ALint state = AL_STOPPED;
    alGetSourcei(slot->source, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED)
        return false;
    if (slot->player == -1 || !sound_player_motion)
        return true;
    float pos[3], velocity[3];
    // Asked before the local test, so a player's local sound also ends when the player is gone,
    // although it is never moved.
    if (!sound_player_motion(slot->player, pos, velocity))
        return false;
    if (!slot->local) {
        const float m = SOUND_METRES_PER_BLOCK;
        alSource3f(slot->source, AL_POSITION, pos[0] * m, pos[1] * m, pos[2] * m);
        alSource3f(slot->source, AL_VELOCITY, velocity[0] * m, velocity[1] * m, velocity[2] * m);
    }
    return true;
}

void sound_update() {
    if (!sound_on)
        return;
    // The listener moves first, so the sources are placed against this frame's camera.
    sound_update_listener();
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
        if (sound_free[i])
            continue;
        SoundSource* slot = &sound_sources[i];
        if (sound_slot_keeps_playing(slot))
            continue;
        // Cleared along with the source name, so a caller that kept the pointer can no longer move
        // this sound.
        slot->active = 0;
        alDeleteSources(1, &slot->source);
        slot->source = 0;
        sound_free[i] = 1;
    }
}

// Frees slots as sound_update does but stops them first. Device and loaded buffers stay, so sounds
// can start again at once.
void sound_reset() {
    if (!sound_on)
        return;
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++) {
        if (sound_free[i])
            continue;
        SoundSource* slot = &sound_sources[i];
        alSourceStop(slot->source);
        alDeleteSources(1, &slot->source);
        slot->active = 0;
        slot->source = 0;
        sound_free[i] = 1;
    }
}

int sound_slots_used() {
    int used = 0;
    for (int i = 0; i < SOUND_SOURCE_COUNT; i++)
        used += sound_free[i] ? 0 : 1;
    return used;
}

// Null for an index outside the pool. A slot inside it may be idle, which its active field shows.
const SoundSource* sound_slot(int index) {
    return index >= 0 && index < SOUND_SOURCE_COUNT ? &sound_sources[index] : nullptr;
}

const SoundSource* sound_spare_slot() {
    return &sound_spare;
}
