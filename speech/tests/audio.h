// Spoken test audio and the ALSA file device that plays it as the default
// microphone.
#ifndef ORVEL_SPEECH_TESTS_AUDIO_H_
#define ORVEL_SPEECH_TESTS_AUDIO_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvel::capture::testing {

inline std::filesystem::path audio(const std::string& name) { return std::filesystem::path(ORVEL_SPEECH_AUDIO) / name; }

template <typename T>
std::vector<T> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::copy_n(bytes.data(), out.size() * sizeof(T), reinterpret_cast<char*>(out.data()));
  return out;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-speech-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The configuration that makes the default capture device a plug over a
// file PCM over null, reading `raw` (ALSA format name, rate, channels)
// whatever the capture opens. Without a file, no default device exists.
inline std::string alsa_config(const std::filesystem::path& raw, const std::string& format, unsigned rate,
                               unsigned channels) {
  return "pcm.!default {\n  type plug\n  slave { pcm \"speechfile\" format " + format + " rate " +
         std::to_string(rate) + " channels " + std::to_string(channels) +
         " }\n}\npcm.speechfile {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \"" +
         raw.string() + "\"\n  format \"raw\"\n}\n";
}

// Points ALSA at a configuration written into `dir`.
inline std::string use_alsa_config(const std::filesystem::path& dir, const std::string& config) {
  const std::filesystem::path file = dir / "asound.conf";
  std::ofstream(file) << config;
  setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  return file.string();
}

}  // namespace orvel::capture::testing

#endif  // ORVEL_SPEECH_TESTS_AUDIO_H_
