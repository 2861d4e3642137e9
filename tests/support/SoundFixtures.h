#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sound for the recorder's tests: a capture device made of a prepared file, and a real decoder to
// listen to what came out.
//
// ALSA reads its configuration from $ALSA_CONFIG_PATH; the functions below write one into the
// test's prefix and point the variable at it, so the host's own devices never take part.
namespace testenv {

constexpr unsigned kToneRate = 8000;

// Samples of a sine tone, 16-bit mono at kToneRate.
std::vector<std::int16_t> ToneSamples(double frequency, double seconds, double amplitude = 0.5);

// The samples as little-endian bytes.
std::string SampleBytes(const std::vector<std::int16_t>& samples);

// Makes ALSA's "default" capture device play the raw file (16-bit little-endian mono) through the
// file plugin, then silence. Further devices, by name, may play other files.
void UseFileCaptureDevice(const std::string& rawPath,
                          const std::vector<std::pair<std::string, std::string>>& namedDevices = {});

// Makes every ALSA device unopenable, as on a machine without a microphone.
void UseNoCaptureDevice();

// Decodes an MP3 file with mpg123 into 16-bit mono samples; rate receives the sample rate. Empty
// when the file does not decode.
std::vector<std::int16_t> DecodeMp3(const std::string& mp3Path, unsigned& rate);

// The frequency between 50 Hz and rate / 2 with the most power (Goertzel, 5 Hz steps).
double DominantFrequency(const std::vector<std::int16_t>& samples, unsigned rate);

// MD5 of a host file's bytes, lower-case hex (md5sum).
std::string FileMd5(const std::string& hostPath);

} // namespace testenv
