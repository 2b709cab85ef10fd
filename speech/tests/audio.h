// Spoken test audio and the ALSA file device that plays it as the default
// microphone.
#ifndef ORVEL_SPEECH_TESTS_AUDIO_H_
#define ORVEL_SPEECH_TESTS_AUDIO_H_

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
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

// A named pipe that ALSA's file device reads as its input, fed with a raw
// file at the pace a real microphone would deliver it (the file device
// alone delivers everything at once). After the file the feeder either
// goes on with silence until it is dropped, or stalls: it keeps the pipe
// open without writing for `stall`, so the device sends nothing.
class PacedInput {
 public:
  enum class After { kSilence, kStall };

  PacedInput(const std::filesystem::path& dir, const std::filesystem::path& raw, std::size_t bytes_per_second,
             std::size_t frame_bytes, After after, std::chrono::milliseconds stall = {})
      : path_(dir / "microphone.fifo") {
    // A reader that closes early makes writes fail instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    mkfifo(path_.c_str(), 0600);
    feeder_ = std::thread([this, raw, bytes_per_second, frame_bytes, after, stall] {
      feed(read_raw<char>(raw), bytes_per_second, frame_bytes, after, stall);
    });
  }
  ~PacedInput() {
    done_ = true;
    feeder_.join();
  }
  const std::filesystem::path& path() const { return path_; }
  // The whole file has been written.
  bool played() const { return played_; }

 private:
  void feed(const std::vector<char>& bytes, std::size_t bytes_per_second, std::size_t frame_bytes, After after,
            std::chrono::milliseconds stall) {
    using namespace std::chrono_literals;
    int fd = -1;
    while (!done_ && (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) std::this_thread::sleep_for(5ms);
    if (fd < 0) return;
    // Steps of 100 ms, whole multiples of the device's 50 ms period: a read
    // that found only part of a period would be padded with silence.
    const std::size_t step = std::max<std::size_t>(frame_bytes, bytes_per_second / 10 / frame_bytes * frame_bytes);
    const std::vector<char> silence(step, 0);
    auto due = std::chrono::steady_clock::now();
    const auto write_all = [&](const char* data, std::size_t size) {
      while (size > 0 && !done_) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote > 0) {
          data += wrote;
          size -= static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
          done_ = true;  // the device has closed its input
          return;
        } else {
          std::this_thread::sleep_for(2ms);
        }
      }
    };
    for (std::size_t at = 0; at < bytes.size() && !done_; at += step) {
      write_all(bytes.data() + at, std::min(step, bytes.size() - at));
      due += 100ms;
      std::this_thread::sleep_until(due);
    }
    played_ = true;
    if (after == After::kStall) {
      const auto until = std::chrono::steady_clock::now() + stall;
      while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    } else {
      while (!done_) {
        write_all(silence.data(), silence.size());
        due += 100ms;
        std::this_thread::sleep_until(due);
      }
    }
    close(fd);
  }

  std::filesystem::path path_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> played_ = false;
  std::thread feeder_;
};

}  // namespace orvel::capture::testing

#endif  // ORVEL_SPEECH_TESTS_AUDIO_H_
