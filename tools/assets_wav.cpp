// The client's sounds, synthesised from noise, filters and oscillators, written as 16-bit PCM.
// A few are stereo (the client mixes those down to mono).
#include "assets.h"

#include <algorithm>
#include <cmath>

namespace {

// Times in this file are in seconds and become sample indices by multiplying with this rate, so
// 0.22 s is 9702 samples. wav_encode gets the same value through NamedSound, so pitch and duration
// stay right on playback.
constexpr int RATE = 44100;
constexpr float PI = 3.14159265f;

// Deterministic white noise in -1..1.
struct Noise {
    // The seed is simply the starting state, so a given seed repeats the same noise on every run
    // and the generated sounds are reproducible.
    uint32_t state;
    float next() {
        // The unsigned multiply wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped because they are the least random in this kind of generator.
        // The remaining 24 bits fit a float exactly: 0 maps to -1 and 16777215 to just under 1.
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Zero-delay-feedback state-variable filter (stable at any cutoff); cutoff may change per
// sample. run() returns the low-pass output and keeps the band-pass one.
struct Svf {
    // ic1 and ic2 are the filter's memory between samples, so one Svf must serve one continuous
    // signal. Starting at zero means starting from silence.
    float ic1 = 0, ic2 = 0, band = 0;
    // Damping, the inverse of q. A q of 4 gives 0.25, a narrow peak; the band-pass output is also
    // about q times louder at the cutoff, so changing q changes level as well as tone.
    float k;
    explicit Svf(float q = 0.7f) : k(1.0f / q) {}
    float run(float in, float cutoff) {
        // tan() runs off to infinity at half the sample rate, so the cutoff is held to at most
        // 0.45 of the rate, 19845 Hz. Sweeps may therefore ask for more without breaking the
        // filter.
        float g = std::tan(PI * std::clamp(cutoff, 10.0f, RATE * 0.45f) / RATE);
        // The feedback loop is solved algebraically here instead of using the previous output.
        // With g and k positive the divisor is above 1, so it cannot reach zero.
        float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
        float v3 = in - ic2;
        // v1 and v2 must both be computed from the old ic1 and ic2, before the two updates below
        // overwrite them.
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        band = v1;
        return v2;
    }
};

using Track = std::vector<float>;

Track track(float seconds) {
    // The track starts as silence because the add_ functions mix into it with +=. The fraction of
    // a sample is cut off.
    return Track(static_cast<size_t>(seconds * RATE), 0.0f);
}

// Rises linearly to 1 at `attack`, then falls by a factor of e every `decay` seconds. With attack
// 0.002 and decay 0.025 the level at 0.027 s is about 0.37.
float env_exp(float t, float attack, float decay) {
    if (t < 0)
        return 0;
    // The strict comparison also means an attack of 0 skips the division.
    if (t < attack)
        return t / attack;
    return std::exp(-(t - attack) / decay);
}

// Brings a part to zero over its last 8 ms, so that cutting it off makes no click.
float tail_fade(float t, float length) {
    // With length 0.1, the factor is 1 until 0.092 s, 0.5 at 0.096 s and 0 at 0.1 s.
    return std::clamp((length - t) / 0.008f, 0.0f, 1.0f);
}

// Band-passed noise burst starting at `start` with cutoff sweeping from f0 to f1.
void add_noise(Track& out, float start, float length, float f0, float f1, float q, float attack, float decay,
               float gain, uint32_t seed, bool lowpass = false) {
    // The generator and filter are local, so each burst depends only on its arguments and not on
    // what was added before.
    Noise noise{seed};
    Svf filter(q);
    size_t s0 = static_cast<size_t>(start * RATE);
    size_t n = static_cast<size_t>(length * RATE);
    // The second condition cuts a part that runs past the end of the track. The ring in pin(), for
    // instance, lasts from 0.06 to 0.36 s in a 0.35 s track; finish() then fades the cut edge.
    for (size_t i = 0; i < n && s0 + i < out.size(); i++) {
        float t = static_cast<float>(i) / RATE;
        // The sweep is even in octaves rather than in hertz: from 2600 to 900 it passes about 1530
        // at the halfway point. Both frequencies must be above zero.
        float cutoff = f0 * std::pow(f1 / f0, t / length);
        // run() has to be called even when only the band-pass is wanted, since filter.band is set
        // as its side effect.
        float low = filter.run(noise.next(), cutoff);
        float v = lowpass ? low : filter.band;
        out[s0 + i] += v * gain * env_exp(t, attack, decay) * tail_fade(t, length);
    }
}

// Sine partial with an exponential pitch glide from f0 to f1.
void add_tone(Track& out, float start, float length, float f0, float f1, float attack, float decay,
              float gain) {
    size_t s0 = static_cast<size_t>(start * RATE);
    size_t n = static_cast<size_t>(length * RATE);
    float phase = 0;
    for (size_t i = 0; i < n && s0 + i < out.size(); i++) {
        float t = static_cast<float>(i) / RATE;
        float f = f0 * std::pow(f1 / f0, t / length);
        // The phase is accumulated step by step because the frequency moves. Computing sin(2 * PI
        // * f * t) with a changing f would bend the pitch away from the intended glide.
        phase += 2 * PI * f / RATE;
        out[s0 + i] += std::sin(phase) * gain * env_exp(t, attack, decay) * tail_fade(t, length);
    }
}

// Inharmonic metallic ring: a few partials with shorter decays for the higher ones.
void add_metal(Track& out, float start, float base, float decay, float gain,
               std::initializer_list<float> ratios = {1.0f, 2.76f, 5.40f, 8.93f}) {
    // The position in the list, not the ratio itself, sets how far a partial is weakened, so
    // ratios should be listed from low to high.
    int k = 0;
    for (float r : ratios) {
        // The length is five decays, where the first partial is down to under 1 percent. The
        // second partial gets decay / 1.7 and gain / 1.8, and the pitch sags by 0.2 percent over
        // the ring.
        add_tone(out, start, decay * 5, base * r, base * r * 0.998f, 0.0005f, decay / (1 + k * 0.7f),
                 gain / (1 + k * 0.8f));
        k++;
    }
}

// A mechanical click: a very short bright noise burst with a small resonance.
void add_click(Track& out, float start, float pitch, float gain, uint32_t seed) {
    // The sweep starts an octave above `pitch` and lands on it, where the ring added next has its
    // first partial.
    add_noise(out, start, 0.03f, pitch * 2, pitch, 1.5f, 0.0003f, 0.004f, gain, seed);
    add_metal(out, start, pitch, 0.012f, gain * 0.5f, {1.0f, 2.3f});
}

// Vowel-like voice: a sawtooth through two formant band-passes, pitch gliding f0 to f1.
void add_voice(Track& out, float start, float length, float f0, float f1, float formant1, float formant2,
               float gain) {
    // Only the band-pass side of these two is used below; their q values make the formant peaks
    // narrow enough to colour the sawtooth like a vowel.
    Svf a(4.0f), b(5.0f);
    size_t s0 = static_cast<size_t>(start * RATE);
    size_t n = static_cast<size_t>(length * RATE);
    float phase = 0;
    for (size_t i = 0; i < n && s0 + i < out.size(); i++) {
        float t = static_cast<float>(i) / RATE;
        float u = t / length;
        // The glide carries a vibrato of 1.5 percent either way at 5.5 Hz, which keeps the voice
        // from sounding like a plain oscillator.
        float f = f0 * std::pow(f1 / f0, u) * (1 + 0.015f * std::sin(2 * PI * 5.5f * t));
        phase += f / RATE;
        // The phase counts cycles and is wrapped to 0..1, so the sawtooth on the next line stays
        // within -1..1.
        phase -= std::floor(phase);
        float saw = 2 * phase - 1;
        // Both formants drift down during the sound, the first by 20 percent and the second by 15.
        // A first formant of 650 ends near 520.
        a.run(saw, formant1 * (1 - 0.2f * u));
        b.run(saw, formant2 * (1 - 0.15f * u));
        // The 0.03 s rise and 0.15 s fall are multiplied, so they overlap in short sounds. The
        // 0.14 s voice in jump() never reaches full level: at 0.03 s it is at 0.11 / 0.15, about
        // 0.73.
        float envelope = std::min(1.0f, t / 0.03f) * std::min(1.0f, (length - t) / 0.15f);
        out[s0 + i] += (a.band * 0.8f + b.band * 0.5f) * gain * envelope;
    }
}

// Square-ish tone with soft edges (for beeps, the horn and the jingle).
void add_pulse(Track& out, float start, float length, float f, float gain, float brightness,
               float release = 0.05f) {
    size_t s0 = static_cast<size_t>(start * RATE);
    size_t n = static_cast<size_t>(length * RATE);
    Svf smooth(0.7f);
    for (size_t i = 0; i < n && s0 + i < out.size(); i++) {
        float t = static_cast<float>(i) / RATE;
        // The pitch is constant here, so the phase can come straight from t without an
        // accumulator.
        float raw = std::sin(2 * PI * f * t) > 0 ? 1.0f : -1.0f;
        // The cutoff follows the note, so the timbre is the same at any pitch. A brightness of 3
        // puts it at the third harmonic; higher values leave the edges harder.
        float v = smooth.run(raw, f * brightness);
        float envelope = std::min(1.0f, t / 0.005f) * std::min(1.0f, (length - t) / release);
        out[s0 + i] += v * gain * std::max(0.0f, envelope);
    }
}

// A short feedback echo, for shots heard outdoors.
void add_echo(Track& t, float delay, float feedback, float damp) {
    // Works in place on what the track already holds, so call it after the layers that should
    // echo. A track shorter than the delay is left unchanged.
    size_t d = static_cast<size_t>(delay * RATE);
    float lp = 0;
    for (size_t i = d; i < t.size(); i++) {
        // t[i - d] already includes earlier echoes, which is what makes the echo repeat. With
        // feedback 0.3 the repeats come at no more than 0.3, then 0.09 of the original, each
        // duller because of this low-pass; a smaller `damp` removes more treble.
        lp += (t[i - d] - lp) * damp;
        t[i] += lp * feedback;
    }
}

// Granular splash: many tiny resonant droplets over a hiss.
void add_splash(Track& out, float start, float length, float size, uint32_t seed) {
    add_noise(out, start, length, 3000 * size, 700 * size, 0.6f, 0.01f, length * 0.3f, 0.5f, seed);
    add_noise(out, start, length * 0.5f, 500, 180, 0.8f, 0.005f, 0.06f, 0.6f * size, seed + 7, true);
    // The droplets have their own generator, so their times and pitches do not depend on how much
    // noise the two bursts drew.
    Noise r{seed * 31 + 5};
    // About 30 droplets per second of length: a 0.4 s splash gets 12, and anything under 1/30 s
    // gets none.
    int drops = static_cast<int>(30 * length);
    for (int i = 0; i < drops; i++) {
        // Multiplying two values in 0..1 crowds the droplets towards the start, where a splash is
        // densest. On average they fall at a quarter of the 0.7 * length window.
        float when = start + length * 0.7f * (r.next() * 0.5f + 0.5f) * (r.next() * 0.5f + 0.5f);
        float f = 600 + 1400 * (r.next() * 0.5f + 0.5f);
        // The pitch rises by 1.8 times within 0.05 s, the upward blip of a bubble.
        add_tone(out, when, 0.05f, f, f * 1.8f, 0.001f, 0.012f, 0.12f);
    }
}

// Scales to the peak, converts to 16 bits; `peak` is the loudest sample as a fraction of full.
std::vector<int16_t> finish(const std::vector<Track>& channels, float peak) {
    // The tiny starting value keeps a silent track from dividing by zero below.
    float loudest = 1e-9f;
    // One peak is taken over the channels together, so a stereo pair keeps its left-right balance.
    for (const Track& c : channels)
        for (float v : c)
            loudest = std::max(loudest, std::fabs(v));
    // The first channel sets the length, so there must be at least one channel and the others must
    // not be shorter.
    size_t frames = channels[0].size();
    std::vector<int16_t> out(frames * channels.size());
    for (size_t i = 0; i < frames; i++)
        for (size_t c = 0; c < channels.size(); c++) {
            // The fade covers the last 176 frames or so. The subtraction is unsigned but cannot
            // wrap, as i stays below frames.
            float fade = std::min(1.0f, (frames - i) / (0.004f * RATE));  // no click at the end
            float v = channels[c][i] / loudest * peak * fade;
            // Channels are interleaved frame by frame: left 0, right 0, left 1, right 1. Scaling
            // by 32767 keeps both signs symmetrical and within int16_t.
            out[i * channels.size() + c] =
                static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
    return out;
}

// Because finish() normalises, the gains inside a recipe only balance its layers against each
// other; loudness between sounds is set by `peak`.
NamedSound mono(const char* path, const Track& t, float peak = 0.8f) {
    return NamedSound{path, 1, RATE, finish({t}, peak)};
}

// Both tracks should have the same length, since finish() reads the right one up to the length of
// the left.
NamedSound stereo(const char* path, const Track& left, const Track& right, float peak = 0.8f) {
    return NamedSound{path, 2, RATE, finish({left, right}, peak)};
}

// ------------------------------------------------------------------------- the sounds

Track footstep(int n) {
    Track t = track(0.22f);
    // For n from 0 to 3 the factor runs 0.88, 0.96, 1.04, 1.12, centred on 1, so repeated steps
    // differ slightly without drifting in pitch.
    float pitch = 1.0f + 0.08f * (n - 1.5f);
    add_tone(t, 0, 0.1f, 110 * pitch, 60 * pitch, 0.002f, 0.025f, 0.7f);
    add_noise(t, 0.004f, 0.15f, 2600 * pitch, 900 * pitch, 0.9f, 0.002f, 0.03f, 0.9f, 11 + n);
    add_noise(t, 0.05f + 0.01f * n, 0.1f, 4000, 1500, 1.2f, 0.01f, 0.02f, 0.25f, 31 + n);  // grit
    return t;
}

// Variants differ in size, 0.8 to 1.1, which moves the hiss sweep, and in seed, which rearranges
// the droplets.
Track wade(int n) {
    Track t = track(0.45f);
    add_splash(t, 0, 0.4f, 0.8f + 0.1f * n, 100 + n);
    return t;
}

Track jump() {
    Track t = track(0.3f);
    add_noise(t, 0, 0.25f, 400, 2200, 0.9f, 0.03f, 0.08f, 0.8f, 201);  // cloth and air
    add_tone(t, 0, 0.08f, 90, 60, 0.002f, 0.02f, 0.5f);
    add_voice(t, 0.01f, 0.14f, 170, 210, 650, 1150, 0.45f);  // a short "hup"
    return t;
}

Track land() {
    Track t = track(0.35f);
    add_tone(t, 0, 0.2f, 85, 45, 0.002f, 0.05f, 1.0f);
    add_noise(t, 0, 0.25f, 1800, 500, 0.8f, 0.002f, 0.05f, 0.9f, 211);
    add_noise(t, 0.03f, 0.2f, 3500, 1800, 1.0f, 0.005f, 0.04f, 0.3f, 212);
    return t;
}

Track waterjump() {
    Track t = track(0.5f);
    // A size above 1 brightens the hiss and strengthens the low-passed layer: 1.1 sweeps the hiss
    // from 3300 to 770.
    add_splash(t, 0, 0.45f, 1.1f, 221);
    add_noise(t, 0, 0.2f, 500, 1800, 0.9f, 0.02f, 0.06f, 0.4f, 222);
    return t;
}

Track waterland() {
    Track t = track(0.8f);
    add_tone(t, 0, 0.25f, 120, 50, 0.003f, 0.06f, 0.8f);
    add_splash(t, 0, 0.75f, 1.3f, 231);
    return t;
}

// Mixes into the caller's track, so that channels and extra layers can be combined. `muffle`
// scales the crack and the start of the body only: at 0.4 the body starts at 360 instead of 900,
// while rumble and thump stay as they are. It uses three seeds from `seed` up.
void explosion(Track& t, uint32_t seed, float muffle) {
    add_noise(t, 0, 0.04f, 6000 * muffle, 3000 * muffle, 0.7f, 0.0005f, 0.012f, 1.0f, seed);  // crack
    add_noise(t, 0, 2.0f, 900 * muffle, 60, 0.7f, 0.004f, 0.45f, 2.2f, seed + 1, true);       // body
    add_noise(t, 0.05f, 2.0f, 240, 40, 0.9f, 0.08f, 0.7f, 1.6f, seed + 2, true);              // rumble
    add_tone(t, 0, 0.6f, 58, 28, 0.003f, 0.18f, 0.9f);                                        // thump
}

Track grenade_bounce() {
    Track t = track(0.3f);
    add_metal(t, 0, 1150, 0.05f, 0.6f);
    add_noise(t, 0, 0.05f, 3000, 1500, 0.8f, 0.0005f, 0.008f, 0.5f, 301);
    add_tone(t, 0, 0.06f, 160, 90, 0.001f, 0.015f, 0.4f);
    return t;
}

Track pin() {
    Track t = track(0.35f);
    // The scrape overlaps the ting, which enters at 0.06 s just before the scrape ends at 0.07 s.
    add_noise(t, 0, 0.07f, 5000, 2500, 2.0f, 0.01f, 0.03f, 0.4f, 311);  // scrape
    add_metal(t, 0.06f, 3100, 0.06f, 0.6f, {1.0f, 1.51f, 2.77f});       // ting
    add_click(t, 0.0f, 2500, 0.4f, 312);
    return t;
}

Track fallhurt() {
    Track t = track(0.6f);
    add_tone(t, 0, 0.25f, 75, 40, 0.002f, 0.06f, 1.0f);
    add_noise(t, 0, 0.3f, 1500, 400, 0.8f, 0.002f, 0.06f, 0.9f, 321);
    // The cry starts 0.04 s after the thump and drops from 150 to 95, so the impact is heard
    // first.
    add_voice(t, 0.04f, 0.42f, 150, 95, 600, 1050, 0.8f);
    return t;
}

void chime(Track& t, float detune) {
    const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
    for (int i = 0; i < 4; i++) {
        float start = i * 0.09f;
        add_tone(t, start, 0.7f, notes[i] * detune, notes[i] * detune, 0.004f, 0.22f, 0.5f);
        // The octave partial decays almost three times faster than the note, giving a bright
        // strike that mellows.
        add_tone(t, start, 0.5f, notes[i] * 2.0f * detune, notes[i] * 2.0f * detune, 0.004f, 0.08f, 0.15f);
    }
}

// A B flat major chord held for 1.4 s. Calling it with a slightly different `detune` per channel
// makes the two sides beat against each other and sound wide.
void horn(Track& t, float detune) {
    for (float f : {233.08f, 293.66f, 349.23f})
        add_pulse(t, 0.0f, 1.4f, f * detune, 0.3f, 4.0f, 0.3f);
}

Track semishoot() {
    Track t = track(0.9f);
    add_noise(t, 0, 0.02f, 9000, 5000, 0.7f, 0.0002f, 0.004f, 1.0f, 401);
    add_noise(t, 0, 0.4f, 2200, 300, 0.7f, 0.0005f, 0.06f, 1.4f, 402, true);
    add_tone(t, 0, 0.15f, 95, 45, 0.0005f, 0.04f, 0.8f);
    add_noise(t, 0.08f, 0.8f, 900, 200, 0.8f, 0.02f, 0.2f, 0.25f, 403, true);  // valley tail
    // The echo comes last so that crack, body, thump and tail are all repeated.
    add_echo(t, 0.19f, 0.3f, 0.2f);
    return t;
}

Track smgshoot() {
    Track t = track(0.35f);
    add_noise(t, 0, 0.015f, 10000, 6000, 0.7f, 0.0002f, 0.003f, 0.9f, 411);
    add_noise(t, 0, 0.2f, 3200, 700, 0.8f, 0.0005f, 0.03f, 1.1f, 412, true);
    add_tone(t, 0, 0.08f, 140, 70, 0.0005f, 0.02f, 0.5f);
    add_echo(t, 0.09f, 0.2f, 0.3f);
    return t;
}

// Compared with semishoot(), the body is louder and decays more slowly and the thump sits lower,
// 70 to 32 against 95 to 45, which makes the weapon sound heavier.
Track shotgunshoot() {
    Track t = track(1.1f);
    add_noise(t, 0, 0.03f, 7000, 3000, 0.7f, 0.0003f, 0.006f, 1.0f, 421);
    add_noise(t, 0, 0.6f, 1500, 120, 0.7f, 0.0008f, 0.11f, 2.2f, 422, true);
    add_tone(t, 0, 0.3f, 70, 32, 0.001f, 0.08f, 1.2f);
    add_noise(t, 0.1f, 1.0f, 600, 120, 0.8f, 0.03f, 0.3f, 0.35f, 423, true);
    add_echo(t, 0.23f, 0.3f, 0.15f);
    return t;
}

// The layers follow a timeline of absolute start times. A click and the metal ring that belongs to
// it share the same start, so move them together.
Track semireload() {
    Track t = track(1.4f);
    add_click(t, 0.05f, 1800, 0.6f, 431);                                  // release
    add_noise(t, 0.08f, 0.15f, 900, 2500, 1.0f, 0.02f, 0.04f, 0.3f, 432);  // mag slides out
    add_noise(t, 0.55f, 0.12f, 2500, 900, 1.0f, 0.02f, 0.03f, 0.3f, 433);  // new mag in
    add_click(t, 0.68f, 1300, 0.9f, 434);
    add_metal(t, 0.68f, 700, 0.03f, 0.3f);
    add_noise(t, 1.0f, 0.1f, 1200, 3500, 1.2f, 0.01f, 0.03f, 0.35f, 435);  // bolt back
    add_click(t, 1.12f, 2100, 1.0f, 436);                                  // bolt home
    add_metal(t, 1.12f, 950, 0.04f, 0.35f);
    return t;
}

Track smgreload() {
    Track t = track(1.1f);
    add_click(t, 0.04f, 2200, 0.6f, 441);
    add_noise(t, 0.06f, 0.12f, 1100, 3000, 1.0f, 0.015f, 0.03f, 0.3f, 442);
    add_noise(t, 0.45f, 0.1f, 3000, 1100, 1.0f, 0.015f, 0.025f, 0.3f, 443);
    add_click(t, 0.56f, 1600, 0.9f, 444);
    add_click(t, 0.85f, 2600, 0.8f, 445);  // charging handle
    add_click(t, 0.93f, 2000, 0.9f, 446);
    return t;
}

Track shotgunreload() {
    Track t = track(0.5f);
    add_noise(t, 0.02f, 0.14f, 1500, 4500, 1.4f, 0.03f, 0.04f, 0.5f, 451);  // shell slides in
    add_click(t, 0.17f, 1400, 0.9f, 452);
    add_metal(t, 0.17f, 520, 0.03f, 0.25f);
    return t;
}

// The two strokes mirror each other, sweeping 900 to 2800 and then back. Each click lands 0.01 s
// before its slide ends, so the slide seems to stop against it.
Track cock() {
    Track t = track(0.65f);
    add_noise(t, 0.0f, 0.14f, 900, 2800, 1.0f, 0.01f, 0.05f, 0.6f, 461);  // pump back
    add_click(t, 0.13f, 1100, 1.0f, 462);
    add_metal(t, 0.13f, 430, 0.05f, 0.35f);
    add_noise(t, 0.28f, 0.12f, 2800, 900, 1.0f, 0.01f, 0.04f, 0.6f, 463);  // pump forward
    add_click(t, 0.39f, 1500, 1.0f, 464);
    add_metal(t, 0.39f, 560, 0.05f, 0.35f);
    return t;
}

Track hitground() {
    Track t = track(0.35f);
    add_tone(t, 0, 0.12f, 160, 80, 0.001f, 0.03f, 0.6f);
    add_noise(t, 0, 0.3f, 2400, 600, 0.8f, 0.001f, 0.05f, 1.0f, 471);
    Noise r{472};
    // The jitter is at most 0.01 s around steps of 0.03 s, so the earliest start is about 0.02 s.
    // It must not go negative, because the start is converted to an unsigned index.
    for (int i = 0; i < 6; i++)  // crumbs
        add_noise(t, 0.03f + 0.03f * i + 0.01f * r.next(), 0.03f, 3500, 2500, 1.5f, 0.001f, 0.006f, 0.25f,
                  473 + i);
    return t;
}

Track hitplayer() {
    Track t = track(0.3f);
    add_tone(t, 0, 0.15f, 130, 60, 0.001f, 0.04f, 0.9f);
    add_noise(t, 0, 0.2f, 700, 250, 1.5f, 0.002f, 0.04f, 1.0f, 481);
    add_noise(t, 0.01f, 0.15f, 1600, 900, 2.5f, 0.005f, 0.03f, 0.3f, 482);  // wet
    return t;
}

Track build() {
    Track t = track(0.3f);
    add_metal(t, 0, 480, 0.035f, 0.7f, {1.0f, 2.6f, 4.1f});  // a woody knock
    add_noise(t, 0, 0.04f, 2500, 1200, 0.9f, 0.0005f, 0.006f, 0.5f, 491);
    add_tone(t, 0, 0.08f, 200, 120, 0.001f, 0.02f, 0.5f);
    return t;
}

// Shapes its own loop instead of calling add_noise, because the cutoff has to rise and fall again,
// which a one-way sweep cannot do.
Track woosh() {
    Track t = track(0.4f);
    Noise noise{501};
    Svf f(1.8f);
    for (size_t i = 0; i < t.size(); i++) {
        float u = static_cast<float>(i) / t.size();
        float bell = std::sin(PI * u);
        // The cutoff goes from 350 up to 2050 in the middle and back, in step with the loudness.
        f.run(noise.next(), 350 + 1700 * bell);
        // This assigns rather than adds, so any further layer has to be mixed in after the loop.
        // The squared bell starts and ends at zero, so no extra fade is needed.
        t[i] = f.band * bell * bell;
    }
    return t;
}

Track whack() {
    Track t = track(0.6f);
    add_metal(t, 0, 610, 0.09f, 0.8f);
    add_tone(t, 0, 0.12f, 140, 70, 0.001f, 0.03f, 0.8f);
    add_noise(t, 0, 0.05f, 4000, 2000, 0.8f, 0.0005f, 0.01f, 0.6f, 511);
    return t;
}

Track death() {
    Track t = track(1.0f);
    add_voice(t, 0, 0.9f, 190, 75, 720, 1100, 1.0f);
    add_noise(t, 0, 0.9f, 900, 300, 1.0f, 0.05f, 0.3f, 0.12f, 521);  // breath
    return t;
}

// The extra 0.02 s leaves a little silence after the tone.
Track beep(float f, float length) {
    Track t = track(length + 0.02f);
    add_pulse(t, 0, length, f, 0.5f, 3.0f, 0.02f);
    // The 10 s decay is far longer than the beep, so this sine stays almost level, at about 0.97
    // after 0.35 s, and is ended by the tail fade.
    add_tone(t, 0, length, f, f, 0.003f, 10.0f, 0.3f);
    return t;
}

Track switch_tool() {
    Track t = track(0.18f);
    add_click(t, 0.0f, 1900, 0.8f, 531);
    add_click(t, 0.07f, 1300, 1.0f, 532);
    add_noise(t, 0.0f, 0.08f, 800, 1600, 1.0f, 0.01f, 0.03f, 0.2f, 533);
    return t;
}

Track empty() {
    Track t = track(0.12f);
    add_click(t, 0.0f, 2600, 1.0f, 541);
    add_metal(t, 0.0f, 1700, 0.01f, 0.3f, {1.0f, 1.9f});
    return t;
}

// A short fanfare: a rising motif over a sustained chord; left and right voiced differently.
void intro(Track& t, bool left) {
    const float lead[] = {392.0f, 523.25f, 659.25f, 783.99f, 659.25f, 783.99f, 1046.5f};
    const float when[] = {0.0f, 0.18f, 0.36f, 0.54f, 0.9f, 1.08f, 1.26f};
    for (int i = 0; i < 7; i++) {
        // The first six notes are short; the seventh is held with a longer release, together with
        // the chord.
        float len = i == 6 ? 1.1f : 0.2f;
        add_pulse(t, when[i], len, lead[i] * (left ? 1.0f : 1.003f), left ? 0.35f : 0.25f, 5.0f,
                  i == 6 ? 0.6f : 0.04f);
    }
    // The chord enters exactly with the final lead note. Left and right are detuned in opposite
    // directions, and the chord is louder on the right while the lead is louder on the left.
    for (float f : {130.81f, 196.0f, 261.63f})
        add_pulse(t, 1.26f, 1.1f, f * (left ? 0.998f : 1.002f), left ? 0.15f : 0.22f, 3.0f, 0.6f);
    // The bass is the same in both channels, so it stays in the centre, and it stops where the
    // chord takes over.
    add_tone(t, 0, 1.26f, 65.4f, 65.4f, 0.05f, 5.0f, 0.3f);
    add_noise(t, 1.26f, 0.6f, 9000, 5000, 0.8f, 0.002f, 0.2f, left ? 0.15f : 0.1f,
              left ? 551 : 552);  // cymbal
}

Track debris() {
    Track t = track(1.6f);
    add_noise(t, 0, 1.6f, 700, 120, 0.8f, 0.1f, 0.5f, 1.0f, 561, true);
    Noise r{562};
    for (int i = 0; i < 40; i++) {
        // Grains start within the first 1.3 s and last 0.05 s, so they end by 1.35 s and only the
        // low rumble fills the rest of the 1.6 s.
        float when = 1.3f * (r.next() * 0.5f + 0.5f);
        float f = 900 + 2200 * (r.next() * 0.5f + 0.5f);
        add_noise(t, when, 0.05f, f, f * 0.6f, 1.2f, 0.001f, 0.01f, 0.35f, 563 + i);
    }
    return t;
}

Track bounce() {
    Track t = track(0.22f);
    add_tone(t, 0, 0.12f, 170, 110, 0.001f, 0.03f, 0.8f);
    add_noise(t, 0, 0.1f, 1500, 700, 1.0f, 0.001f, 0.02f, 0.6f, 571);
    return t;
}

Track impact() {
    Track t = track(0.3f);
    add_noise(t, 0, 0.05f, 7000, 3000, 0.9f, 0.0003f, 0.008f, 1.0f, 581);
    add_noise(t, 0.005f, 0.2f, 2000, 800, 1.0f, 0.002f, 0.04f, 0.5f, 582);
    // The falling tone is faint, 0.12 against 1.0 for the first burst, but its longer decay lets
    // it be heard after the noise has gone.
    add_tone(t, 0.004f, 0.2f, 2900, 1900, 0.001f, 0.05f, 0.12f);  // ricochet whine
    return t;
}

}  // namespace

// Builds each sound from fixed seeds and pairs it with its path from DATA_WAV_FILES. The footstep
// and wade loops add i to the first index, so the four entries of each group must be consecutive
// and in order.
std::vector<NamedSound> sounds_build_all() {
    std::vector<NamedSound> out;
    for (int i = 0; i < 4; i++)
        out.push_back(mono(DATA_WAV_FILES[DATA_WAV_FOOTSTEP1 + i].path, footstep(i), 0.6f));
    for (int i = 0; i < 4; i++)
        out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WADE1 + i].path, wade(i), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_JUMP].path, jump(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_LAND].path, land(), 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WATERJUMP].path, waterjump(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WATERLAND].path, waterland(), 0.7f));
    // The two channels get separate seeds, 601 and 611, so their noise differs and the blast
    // spreads across the stereo field.
    Track boom_l = track(2.2f), boom_r = track(2.2f);
    explosion(boom_l, 601, 1.0f);
    explosion(boom_r, 611, 1.0f);
    out.push_back(stereo(DATA_WAV_FILES[DATA_WAV_EXPLODE].path, boom_l, boom_r, 0.95f));
    Track wet = track(2.2f);
    explosion(wet, 621, 0.4f);
    // The splash starts 0.05 s into the blast and is mixed into the same track before mono()
    // normalises the sum.
    add_splash(wet, 0.05f, 1.8f, 1.6f, 622);
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WATEREXPLODE].path, wet, 0.9f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_GRENADEBOUNCE].path, grenade_bounce(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_PIN].path, pin(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_FALLHURT].path, fallhurt(), 0.8f));
    Track chime_l = track(1.0f), chime_r = track(1.0f);
    chime(chime_l, 1.0f);
    chime(chime_r, 1.004f);
    out.push_back(stereo(DATA_WAV_FILES[DATA_WAV_PICKUP].path, chime_l, chime_r, 0.7f));
    Track horn_l = track(1.5f), horn_r = track(1.5f);
    horn(horn_l, 1.0f);
    horn(horn_r, 1.006f);
    out.push_back(stereo(DATA_WAV_FILES[DATA_WAV_HORN].path, horn_l, horn_r, 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SEMISHOOT].path, semishoot(), 0.95f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SEMIRELOAD].path, semireload(), 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SMGSHOOT].path, smgshoot(), 0.85f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SMGRELOAD].path, smgreload(), 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SHOTGUNSHOOT].path, shotgunshoot(), 0.95f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SHOTGUNRELOAD].path, shotgunreload(), 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_COCK].path, cock(), 0.75f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_HITGROUND].path, hitground(), 0.75f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_HITPLAYER].path, hitplayer(), 0.8f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_BUILD].path, build(), 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WOOSH].path, woosh(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_WHACK].path, whack(), 0.8f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_DEATH].path, death(), 0.75f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_BEEP1].path, beep(1318.5f, 0.35f), 0.4f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_BEEP2].path, beep(880.0f, 0.15f), 0.4f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_SWITCH].path, switch_tool(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_EMPTY].path, empty(), 0.6f));
    Track intro_l = track(2.5f), intro_r = track(2.5f);
    intro(intro_l, true);
    intro(intro_r, false);
    out.push_back(stereo(DATA_WAV_FILES[DATA_WAV_INTRO].path, intro_l, intro_r, 0.7f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_DEBRIS].path, debris(), 0.8f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_BOUNCE].path, bounce(), 0.6f));
    out.push_back(mono(DATA_WAV_FILES[DATA_WAV_IMPACT].path, impact(), 0.7f));
    return out;
}

// Writes a 44-byte header followed by the interleaved samples. The fields must keep this order, as
// readers find them by position.
std::vector<uint8_t> wav_encode(const NamedSound& sound) {
    std::vector<uint8_t> out;
    // Bytes are pushed lowest first, as WAV requires, whatever the byte order of the machine
    // running this.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Reads exactly four characters, so shorter names must be padded, as in "fmt " with its
    // trailing space.
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(t[i]));
    };
    uint32_t data_bytes = static_cast<uint32_t>(sound.samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes minus 8 gives 36, plus
    // the samples.
    u32(36 + data_bytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(static_cast<uint16_t>(sound.channels));
    u32(static_cast<uint32_t>(sound.rate));
    // Bytes per second: 44100 * 2 * 2 = 176400 for stereo, half that for mono.
    u32(static_cast<uint32_t>(sound.rate * sound.channels * 2));
    u16(static_cast<uint16_t>(sound.channels * 2));
    u16(16);
    tag("data");
    u32(data_bytes);
    // The cast keeps the two's complement bits, so -1 is written as FF FF.
    for (int16_t s : sound.samples)
        u16(static_cast<uint16_t>(s));
    return out;
}
