/*
 * Gives the recorder tests a synthetic microphone and tools to examine their output. Tones are
 * generated as 16-bit samples, turned into little-endian bytes for a raw file, and that file is
 * served as ALSA's capture device through a configuration written into the prefix, with
 * $ALSA_CONFIG_PATH pointing at it. On the output side, mpg123 decodes an MP3 to a WAV file in the
 * prefix, and DominantFrequency scans it with a Goertzel filter; md5sum hashes files. External
 * commands run through popen with single-quoted paths.
 */
#include "tests/support/SoundFixtures.h"

#include "tests/support/TestEnvironment.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace testenv {
namespace {

// Each configuration gets a file of its own: ALSA reloads its configuration only when the list of
// files (or their times, to the second) changes.
std::string AlsaConfigPath() {
    // The counter is shared by every call in the process and never reused, giving asound-1.conf,
    // asound-2.conf and so on.
    static int written = 0;
    return PrefixDir() + "/asound-" + std::to_string(++written) + ".conf";
}

std::string FileDevice(const std::string& name, const std::string& rawPath) {
    // A file-plugin PCM that reads capture data from rawPath and discards playback into /dev/null
    // over a null slave.
    return "pcm." + name + " {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \"" +
           rawPath + "\"\n  format \"raw\"\n}\n";
}

std::string RunCommand(const std::string& command) {
    // pclose is the deleter, so the child is reaped on every return; a failed popen gives empty
    // output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    if (!pipe) {
        return out;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, n);
    }
    return out;
}

std::uint32_t Le32(const std::string& bytes, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Little-endian, built from the last byte down: bytes 40 1F 00 00 give 0x1F40 = 8000.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

} // namespace

std::vector<std::int16_t> ToneSamples(double frequency, double seconds, double amplitude) {
    // The count truncates: 0.5 s gives 4000 samples; amplitude 0.5 gives peaks of lround(16383.5)
    // = 16384.
    auto count = static_cast<size_t>(seconds * kToneRate);
    std::vector<std::int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(std::lround(
            amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kToneRate)));
    }
    return samples;
}

std::string SampleBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        // The cast keeps the two's-complement bits, so -1 becomes the bytes FF FF.
        auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

void UseFileCaptureDevice(const std::string& rawPath,
                          const std::vector<std::pair<std::string, std::string>>& namedDevices) {
    std::string config = FileDevice("!default", rawPath);
    for (const auto& [name, path] : namedDevices) {
        config += FileDevice(name, path);
    }
    std::string path = AlsaConfigPath();
    WriteHostFile(path, config);
    // Overwrites the variable for the whole process; ALSA opens made after this use the new file.
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

void UseNoCaptureDevice() {
    // A configuration that defines no device at all: "default" is unknown.
    std::string path = AlsaConfigPath();
    WriteHostFile(path, "# no sound devices\n");
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

std::vector<std::int16_t> DecodeMp3(const std::string& mp3Path, unsigned& rate) {
    rate = 0;
    std::string wav = PrefixDir() + "/decoded.wav";
    // Removing the old output first means a failed decode yields an empty result instead of stale
    // samples.
    std::remove(wav.c_str());
    RunCommand("mpg123 -q -m -e s16 -w '" + wav + "' '" + mp3Path + "' 2>/dev/null");
    std::string bytes = ReadHostFile(wav);
    std::vector<std::int16_t> samples;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) {
        return samples;
    }
    // The sample rate sits at byte 24 of the WAV header.
    rate = Le32(bytes, 24);
    // mpg123 writes a plain 44-byte header; its data size may be left open when it streams.
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

double DominantFrequency(const std::vector<std::int16_t>& samples, unsigned rate) {
    double best = 0;
    double bestPower = -1;
    // Probes 50, 55, 60 Hz and so on, below rate / 2 (up to 3995 Hz at 8000); with a rate of 0
    // nothing is probed and 0 is answered.
    for (double frequency = 50; frequency < rate / 2.0; frequency += 5) {
        double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
        double s1 = 0;
        double s2 = 0;
        for (std::int16_t sample : samples) {
            double s0 = sample + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // The strict comparison keeps the lower frequency when two probes tie.
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

std::string FileMd5(const std::string& hostPath) {
    std::string out = RunCommand("md5sum '" + hostPath + "'");
    // md5sum prints the hash followed by a space and the name; the text before the first space is
    // the hash, or empty when the command printed nothing.
    return out.substr(0, out.find(' '));
}

} // namespace testenv
