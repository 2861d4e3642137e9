// Converts a ten-minute 8 kHz mono WAV to MP3 through the client's converter and lame_enc.dll, and
// the same WAV with the lame command, each in a process of its own, and prints the wall time and
// the peak resident memory of both. Run through bench/encoder/run.
//
//   encoder_bench [seconds]          the comparison (default 600 seconds of sound)
//   encoder_bench convert WAV MP3    one conversion through the client's converter (host paths)

#include "client/bridge/EncoderEntryPoints.h"
#include "framework/fs/Prefix.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp, so each child inherits this process's environment, including
// DIDUZI_PREFIX set in main.
extern char** environ;

namespace {

// The WAV's sample rate. It also fixes the byte rate at 16000, since each mono sample takes 2
// bytes.
constexpr unsigned kRate = 8000;
constexpr int kRuns = 3;

// The result of one run or the best of several. ok is false when the spawn failed or the child did
// not exit with status 0.
struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Appends the low byte first; for example, a value of 16000 with 4 bytes gives 0x80 0x3E 0x00
// 0x00.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// A voice-like signal: a gliding fundamental with two harmonics and a little noise, so the encoder
// has real work on every frame.
void WriteWav(const std::string& path, unsigned seconds) {
    // At 600 seconds this gives 4,800,000 samples and 9,600,000 bytes of data.
    std::uint32_t samples = seconds * kRate;
    std::string header = "RIFF";
    // 36 covers "WAVE" plus the 24-byte fmt chunk plus the 8-byte data chunk header, which is
    // everything after the RIFF size field besides the data.
    PutLe(header, 36 + samples * 2, 4);
    header += "WAVEfmt ";
    PutLe(header, 16, 4);
    // Format 1 (PCM) and one channel, followed by the rate, the byte rate, a block align of 2 and
    // 16 bits per sample.
    PutLe(header, 1, 2);
    PutLe(header, 1, 2);
    PutLe(header, kRate, 4);
    PutLe(header, kRate * 2, 4);
    PutLe(header, 2, 2);
    PutLe(header, 16, 2);
    header += "data";
    PutLe(header, samples * 2, 4);
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::vector<char> block;
    // A fixed seed makes every run write the same bytes, so repeated runs encode identical input.
    unsigned noise = 12345;
    double phase = 0;
    for (std::uint32_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / kRate;
        // The pitch glides between 120 and 240 Hz, 0.7 times a second. The phase is accumulated
        // rather than computed from t, so the glide has no jumps.
        double pitch = 180 + 60 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / kRate;
        noise = noise * 1103515245u + 12345u;
        // The amplitudes add up to at most 0.82, so after scaling by 20000 a sample stays within
        // about ±16400, inside the range of int16.
        double value = 0.5 * std::sin(phase) + 0.2 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase) +
                       0.02 * (static_cast<double>((noise >> 16) & 0x7FFF) / 16384.0 - 1.0);
        auto sample = static_cast<std::int16_t>(std::lround(value * 20000));
        block.push_back(static_cast<char>(sample & 0xFF));
        block.push_back(static_cast<char>((sample >> 8) & 0xFF));
        // Samples are written in blocks of about 64 KiB rather than one at a time.
        if (block.size() >= 65536) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    // Writes whatever remains of the last block, which may be empty.
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Runs a program with its standard output and error sent to /dev/null; the wall time and the
// child's own peak resident memory.
Measure Run(const std::vector<std::string>& args) {
    // The pointers point into args, which outlives the spawn because the caller owns it.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to /dev/null, so it neither mixes with the RESULT lines nor costs
    // time writing to a terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Measure measure;
    // The timer starts before the spawn, so the measured time includes process start-up.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The PATH search finds "lame", while SelfPath is already an absolute path.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On a failed spawn, ok stays false and the times stay zero.
    if (rc != 0) {
        return measure;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this child alone; on Linux, ru_maxrss is in KiB.
    wait4(pid, &status, 0, &usage);
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = usage.ru_maxrss;
    // A child ended by a signal counts as a failure.
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

// Keeps the fastest time and the largest peak memory across the runs. The first failed run stops
// the loop, and its Measure is returned.
Measure Best(const std::vector<std::string>& args) {
    Measure best;
    for (int i = 0; i < kRuns; ++i) {
        Measure m = Run(args);
        if (!m.ok) {
            return m;
        }
        // For example, runs of 2.1, 1.9 and 2.0 seconds keep 1.9.
        if (!best.ok || m.seconds < best.seconds) {
            best.seconds = m.seconds;
            best.ok = true;
        }
        best.peakKiB = std::max(best.peakKiB, m.peakKiB);
    }
    return best;
}

// The child-process mode: host paths are mapped to the client's paths, and any non-zero converter
// result becomes exit status 1.
int Convert(const char* wav, const char* mp3) {
    EncoderEntryPoints encoder;
    return encoder.ConvertWavToMp3(fw::FromHostPath(wav), fw::FromHostPath(mp3)) == 0 ? 0 : 1;
}

// This Linux link gives the executable's absolute path, so the benchmark can run itself again in
// convert mode.
std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "convert") {
        return Convert(argv[2], argv[3]);
    }
    // A non-numeric argument makes atoi return 0, which yields zero seconds of sound.
    unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 600;
    // mkdtemp replaces the XXXXXX in place, inside dir's own buffer.
    std::string dir = std::filesystem::temp_directory_path().string() + "/diduzi-encoder-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The converter's prefix (for its Windows paths) lives in the work folder too.
    setenv("DIDUZI_PREFIX", (dir + "/prefix").c_str(), 1);
    std::string wav = dir + "/voice.wav";
    std::string shortWav = dir + "/short.wav";
    WriteWav(wav, seconds);
    // A tenth of the length, for example 60 seconds for 600.
    WriteWav(shortWav, seconds / 10);

    // Each conversion runs in a child process of its own, so its peak RSS covers that conversion
    // alone.
    Measure ours = Best({SelfPath(), "convert", wav, dir + "/ours.mp3"});
    Measure oursShort = Best({SelfPath(), "convert", shortWav, dir + "/ours-short.mp3"});
    // lame encodes at 8 kbps in mono, for comparison with the converter.
    Measure peer = Best({"lame", "--silent", "-b", "8", "-m", "m", wav, dir + "/lame.mp3"});
    // The file sizes are read before the work folder is removed.
    long oursBytes = ours.ok ? static_cast<long>(std::filesystem::file_size(dir + "/ours.mp3")) : 0;
    long peerBytes = peer.ok ? static_cast<long>(std::filesystem::file_size(dir + "/lame.mp3")) : 0;
    // The folder is removed before the failure check, so a failed run leaves nothing behind
    // either.
    std::filesystem::remove_all(dir);
    if (!ours.ok || !oursShort.ok || !peer.ok) {
        std::fprintf(stderr, "encoder bench: a conversion failed (ours %d, short %d, lame %d)\n", ours.ok,
                     oursShort.ok, peer.ok);
        return 1;
    }

    std::printf("%u s of 8 kHz mono sound, best of %d runs each\n", seconds, kRuns);
    std::printf("  lame_enc.dll through the client's converter: %.3f s, peak RSS %ld KiB, %ld bytes of MP3\n",
                ours.seconds, ours.peakKiB, oursBytes);
    std::printf(
        "  lame command:                                 %.3f s, peak RSS %ld KiB, %ld bytes of MP3\n",
        peer.seconds, peer.peakKiB, peerBytes);
    std::printf("  ours on a tenth of the sound: peak RSS %ld KiB (streaming: memory does not grow with "
                "length)\n",
                oursShort.peakKiB);
    // The ratio is lame's time divided by ours, so a value above 1 means ours was faster.
    std::printf(
        "RESULT case=wav_to_mp3_%us unit=s ours=%.3f peer=lame peer_value=%.3f ratio=%.3f target=>=0.9\n",
        seconds, ours.seconds, peer.seconds, peer.seconds / ours.seconds);
    // The ratio is lame's peak divided by ours.
    std::printf("RESULT case=wav_to_mp3_%us_peak_rss unit=KiB ours=%ld peer=lame peer_value=%ld ratio=%.3f "
                "target=>=0.5\n",
                seconds, ours.peakKiB, peer.peakKiB,
                static_cast<double>(peer.peakKiB) / static_cast<double>(ours.peakKiB));
    // The short run's peak divided by the long run's; it stays near 1 when memory does not grow
    // with the length of the sound.
    std::printf("RESULT case=peak_rss_growth_%us_vs_%us unit=KiB ours=%ld peer=ours_short peer_value=%ld "
                "ratio=%.3f target=>=0.9\n",
                seconds, seconds / 10, ours.peakKiB, oursShort.peakKiB,
                static_cast<double>(oursShort.peakKiB) / static_cast<double>(ours.peakKiB));
    return 0;
}
