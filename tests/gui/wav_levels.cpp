// wav_levels FILE [FROM_BYTE [TO_BYTE]]: the loudest sample (0..1, all channels) of a WAV file
// between two byte offsets of the file (default: its whole data). Offsets are what a test saw
// of the file's size while it was being written, so they map onto the frames written by then.
// Prints "peak frames"; exit status 1 when the file cannot be read.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: wav_levels FILE [FROM_BYTE [TO_BYTE]]\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file) {
        fprintf(stderr, "wav_levels: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    struct stat st {};
    stat(argv[1], &st);
    long width = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 4 : 2;
    long frame_bytes = width * info.channels;
    long data_start = static_cast<long>(st.st_size) - static_cast<long>(info.frames) * frame_bytes;
    auto frame_of = [&](const char* bytes) {
        long f = (atol(bytes) - data_start) / frame_bytes;
        return f < 0 ? 0L : f > got ? static_cast<long>(got) : f;
    };
    long from = argc > 2 ? frame_of(argv[2]) : 0;
    long to = argc > 3 ? frame_of(argv[3]) : static_cast<long>(got);
    float peak = 0;
    for (long i = from * info.channels; i < to * info.channels; i++)
        peak = std::fmax(peak, std::fabs(samples[static_cast<size_t>(i)]));
    printf("%.6f %ld\n", peak, to - from);
    return 0;
}
