#pragma once
// Sound effects through OpenAL: 40 WAV files in mono 16-bit buffers, played on a fixed pool of
// source slots, positioned in the world or relative to the listener. Without a usable device
// every call does nothing. Main thread only.
#include <cstdint>
#include <vector>

#include "data_files.h"

// One loaded effect.
struct Sound {
    uint32_t buffer = 0;  // OpenAL buffer name
    float min = 0;        // reference distance in blocks
    float max = 0;        // maximum distance in blocks
};

// One slot of the pool.
struct SoundSource {
    uint32_t source = 0;  // OpenAL source name
    uint8_t active = 0;   // set while the slot plays
    uint8_t local = 0;    // 1 for a sound at the listener
    int32_t player = -1;  // player the sound follows, -1 for none
};

enum SoundKind : int {
    SOUND_WORLD = 0,
    SOUND_LOCAL = 1,
};

constexpr int SOUND_SOURCE_COUNT = 256;
// Metres per block, applied to everything handed to OpenAL.
constexpr float SOUND_METRES_PER_BLOCK = 0.6f;
// World sounds farther than this horizontally (squared blocks) are never started.
constexpr float SOUND_MAX_START_DISTANCE2 = 16384.0f;

extern Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
extern Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
extern Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
extern Sound sound_explode, sound_explode_water, sound_grenade_bounce, sound_grenade_pin;
extern Sound sound_hurt_fall, sound_pickup, sound_horn;
extern Sound sound_semi_shoot, sound_semi_reload, sound_smg_shoot, sound_smg_reload;
extern Sound sound_shotgun_shoot, sound_shotgun_reload, sound_shotgun_cock;
extern Sound sound_hitground, sound_hitplayer, sound_build, sound_spade_woosh, sound_spade_whack;
extern Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
extern Sound sound_debris, sound_bounce, sound_impact;

// One entry of the table sound_init loads, in order.
struct SoundFile {
    Sound* sound;
    const char* path;
    float max;
};
constexpr int SOUND_FILE_COUNT = DATA_WAV_COUNT;
extern const SoundFile sound_files[SOUND_FILE_COUNT];

// Opens the default device and context ("Could not open sound device!" / "Could not enter sound
// device context!" as warnings, then sound stays off), sets the clamped linear distance model and
// the gain volume / 10, loads the 40 sounds and frees every slot. The device is closed at exit,
// which completes an output that is written as it plays (OpenAL Soft's wave-file device).
void sound_init();
// True when sound_init found a device; never changes afterwards.
bool sound_enabled();
// Decodes a WAV file (mono or stereo, mixed down to mono) into `sound`'s buffer. Does nothing
// while sound is off. A file that cannot be read or decoded is fatal: "Could not load sound %s".
void sound_load(Sound* sound, const char* path, float min, float max);
// Decodes a whole WAV file to mono 16-bit samples: each frame is the mean of its channels,
// truncated towards zero (for stereo exactly (left + right) / 2). False when the file cannot be
// read or decoded.
bool sound_decode_mono(const char* path, std::vector<int16_t>* mono, int* rate);
// Plays `sound` in a free slot and returns the slot; `copy`, when given, receives a copy of it.
// Returns the spare slot (nothing plays) while sound is off, for a null sound, or for a world
// sound more than 128 blocks from the camera horizontally. With every slot in use it logs
// "Could not find free sound channel!" and takes slot 0 over.
SoundSource* sound_create(SoundSource* copy, int kind, const Sound* sound, float x, float y, float z);
// As sound_create, with an initial velocity for a world sound.
SoundSource* sound_create_moving(SoundSource* copy, int kind, const Sound* sound, float x, float y, float z,
                                 float vx, float vy, float vz);
// Move a playing world sound; ignored for local sounds, the spare slot and while sound is off.
void sound_position(SoundSource* slot, float x, float y, float z);
void sound_velocity(SoundSource* slot, float vx, float vy, float vz);
// Sets the master gain (callers pass volume / 10).
void sound_volume(float gain);
// Once per frame: moves the listener with the camera, lets sounds follow their players, and frees
// the slots whose sound ended or whose player left.
void sound_update();
// Where player `id` is and how fast it moves, for the sounds that follow it; false when no such
// player is connected (its sounds end). The client's start-up points it at player_motion; while
// it is unset, a sound that follows a player stays where it started.
extern bool (*sound_player_motion)(int id, float pos[3], float velocity[3]);

// Stops every sound of the pool and frees its slots, as at start. Nothing before sound_init.
void sound_reset();

// Pool inspection, for the HUD's statistics and tests: slots in use, and slot `index`.
int sound_slots_used();
const SoundSource* sound_slot(int index);
// The slot record returned when nothing is played.
const SoundSource* sound_spare_slot();
