// The default input device over ALSA. ALSA offers no callback stream, so a
// capture thread of our own waits for the device, reads whole periods and
// hands them to the data callback; dropping the stream stops and joins it.
#include "speech/internal/microphone.h"

#include "records/text.h"
#include "base/fail.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace orvel::capture {
namespace {

// How long the capture thread waits for device data before it reports the
// device as silent.
constexpr int kDataTimeoutMs = 5000;
// Bounds one wait for data, and with it how long the capture thread takes to notice that it should
// stop. It is also the step in which silence is counted: 100 steps make up kDataTimeoutMs.
constexpr int kWaitStepMs = 50;
// Requested sizes in microseconds. At 48 kHz the buffer is 24000 frames and a period 2400, so the
// reader may fall about ten periods behind before the device overruns.
constexpr unsigned kBufferUs = 500000;
constexpr unsigned kPeriodUs = 50000;

std::string alsa_text(int err) { return snd_strerror(err); }

// The sample types the sink can be given. build_stream turns the run-time tag into a C++ type, so
// a new entry needs a row in kFormats and a case there.
enum class Format { kI8, kI16, kI24, kI32, kU8, kU16, kU24, kU32, kF32, kF64 };

struct DeviceFormat {
  snd_pcm_format_t alsa;
  Format format;
};

// Tried in this order when the device offers several.
constexpr std::array kFormats = {
    DeviceFormat{SND_PCM_FORMAT_S16, Format::kI16},     DeviceFormat{SND_PCM_FORMAT_S32, Format::kI32},
    DeviceFormat{SND_PCM_FORMAT_FLOAT, Format::kF32},   DeviceFormat{SND_PCM_FORMAT_S24, Format::kI24},
    DeviceFormat{SND_PCM_FORMAT_U8, Format::kU8},       DeviceFormat{SND_PCM_FORMAT_S8, Format::kI8},
    DeviceFormat{SND_PCM_FORMAT_U16, Format::kU16},     DeviceFormat{SND_PCM_FORMAT_U24, Format::kU24},
    DeviceFormat{SND_PCM_FORMAT_U32, Format::kU32},     DeviceFormat{SND_PCM_FORMAT_FLOAT64, Format::kF64},
};

struct DeviceConfig {
  unsigned rate;
  unsigned channels;
  // Empty when the device offers none of kFormats; has to be checked before build_stream, which
  // dereferences it.
  std::optional<DeviceFormat> format;
};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct ParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using Params = std::unique_ptr<snd_pcm_hw_params_t, ParamsFree>;

// A fresh set holding everything the device can do. Setting a value narrows such a set, so the
// query in default_config and the setup in input_stream each start from their own.
Result<Params> any_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) return fail(microphone_error(alsa_text(err)));
  // Owned before the next call, so a failure there still frees it.
  Params params(raw);
  if (int err = snd_pcm_hw_params_any(pcm, raw); err < 0) return fail(microphone_error(alsa_text(err)));
  return params;
}

// The device's default configuration: 48 kHz (else 44.1 kHz, else its
// highest rate), two channels where it can, the first format of kFormats.
Result<DeviceConfig> default_config(snd_pcm_t* pcm) {
  auto params = any_params(pcm);
  if (!params) return pass(std::move(params));
  snd_pcm_hw_params_t* p = params->get();
  DeviceConfig config{};
  unsigned rate_min = 0, rate_max = 0, channels_min = 0, channels_max = 0;
  int dir = 0;
  if (int err = snd_pcm_hw_params_get_rate_min(p, &rate_min, &dir); err < 0) {
    return fail(microphone_error(alsa_text(err)));
  }
  if (dir > 0) ++rate_min;  // the bounds may be open
  if (int err = snd_pcm_hw_params_get_rate_max(p, &rate_max, &dir); err < 0) {
    return fail(microphone_error(alsa_text(err)));
  }
  // An open upper bound is not itself reachable: 48000 with a negative direction means that 47999
  // is the highest whole rate.
  if (dir < 0) --rate_max;
  if (int err = snd_pcm_hw_params_get_channels_min(p, &channels_min); err < 0) {
    return fail(microphone_error(alsa_text(err)));
  }
  if (int err = snd_pcm_hw_params_get_channels_max(p, &channels_max); err < 0) {
    return fail(microphone_error(alsa_text(err)));
  }
  // Kept only when neither preferred rate is in range: 8000 to 192000 gives 48000, 8000 to 44100
  // gives 44100, and 8000 to 16000 gives 16000.
  config.rate = rate_max;
  for (unsigned preferred : {48000u, 44100u}) {
    if (rate_min <= preferred && preferred <= rate_max) {
      config.rate = preferred;
      break;
    }
  }
  // A mono device gives 1, and one that offers 4 to 8 channels gives 4.
  config.channels = std::clamp(2u, channels_min, channels_max);
  for (const DeviceFormat& format : kFormats) {
    // Zero means supported. The test does not narrow the set, so the order of kFormats alone
    // decides.
    if (snd_pcm_hw_params_test_format(pcm, p, format.alsa) == 0) {
      config.format = format;
      break;
    }
  }
  return config;
}

using ChunkHandler = std::function<void(std::byte* data, std::size_t samples)>;

}  // namespace

std::string microphone_error(std::string_view library_text) {
  return str_cat(msg::kMicrophoneAccessBefore, library_text, msg::kMicrophoneAccessAfter);
}

// The running input stream: the device and the capture thread.
class InputStream {
 public:
  // Takes a device whose hardware parameters are already installed. Nothing runs until start();
  // sample_bytes is the size of one sample of one channel.
  InputStream(Pcm pcm, unsigned channels, std::size_t sample_bytes, ChunkHandler on_data, Sender<std::string> errors)
      : pcm_(std::move(pcm)),
        channels_(channels),
        sample_bytes_(sample_bytes),
        on_data_(std::move(on_data)),
        errors_(std::move(errors)) {}

  // The thread uses the device, buffer and handler, so it has to end before they are destroyed.
  // The handler must not destroy the stream itself, since the capture thread would then join
  // itself.
  ~InputStream() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  Result<> start() {
    if (thread_.joinable()) return {};  // already running
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_t* raw = nullptr;
    snd_pcm_hw_params_alloca(&raw);
    // The period was only asked for as near a value, so the one the device settled on is read
    // back.
    if (int err = snd_pcm_hw_params_current(pcm_.get(), raw); err < 0) return fail(microphone_error(alsa_text(err)));
    int dir = 0;
    if (snd_pcm_hw_params_get_period_size(raw, &period, &dir) < 0 || period == 0) period = 1024;
    period_ = period;
    // One period of whole frames: 2400 frames of two 16-bit channels take 9600 bytes. It is sized
    // before the thread exists and not resized afterwards, so the thread uses it without a lock.
    buffer_.resize(period_ * channels_ * sample_bytes_);
    if (int err = snd_pcm_start(pcm_.get()); err < 0) return fail(microphone_error(alsa_text(err)));
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // The device is opened non-blocking, so a read returns at once and the waiting happens in
  // snd_pcm_wait, in short steps between looks at stopping_.
  void run() {
    int waited = 0;
    while (!stopping_) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), buffer_.data(), period_);
      if (got > 0) {
        waited = 0;
        // ALSA counts frames and the handler counts samples: 2400 stereo frames are 4800 samples.
        on_data_(buffer_.data(), static_cast<std::size_t>(got) * channels_);
        continue;
      }
      if (got == -EAGAIN || got == 0) {
        // Counts wait steps, not measured time. Reporting does not end capture: the count starts
        // over, and continued silence is reported again after another 100 steps.
        if (waited >= kDataTimeoutMs) {
          report(errors_, microphone_error("the device sent no audio for 5 seconds"));
          waited = 0;
        }
        snd_pcm_wait(pcm_.get(), kWaitStepMs);
        waited += kWaitStepMs;
        continue;
      }
      // An overrun or a suspend is recovered; anything else ends capture.
      if (int err = snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1); err < 0) {
        report(errors_, microphone_error(alsa_text(err)));
        return;
      }
      // Recovering from an overrun leaves the device prepared but not running, so capture has to
      // be started again.
      snd_pcm_start(pcm_.get());
    }
  }

  Pcm pcm_;
  unsigned channels_;
  std::size_t sample_bytes_;
  ChunkHandler on_data_;
  Sender<std::string> errors_;  // the error callback's own sending end
  snd_pcm_uframes_t period_ = 0;
  std::vector<std::byte> buffer_;
  // Set by the thread that destroys the stream and read by the capture thread.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

namespace {

// The stream for one sample type: configures the device and wraps the sink
// in a handler of raw chunks of that type.
template <typename T>
Result<std::unique_ptr<InputStream>> input_stream(Pcm pcm, const DeviceConfig& config, SampleSink sink) {
  auto params = any_params(pcm.get());
  if (!params) return pass(std::move(params));
  snd_pcm_hw_params_t* p = params->get();
  // The first negative result is kept and the later steps are skipped, so the message names the
  // step that failed first.
  int err = snd_pcm_hw_params_set_access(pcm.get(), p, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm.get(), p, config.format->alsa);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm.get(), p, config.channels);
  // Asks for the exact rate, because Microphone::open sizes its buffer by config.rate and passes
  // it on as the sample rate.
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm.get(), p, config.rate, 0);
  // ALSA picks no workable buffer for some converting devices by itself.
  unsigned buffer_us = kBufferUs, period_us = kPeriodUs;
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm.get(), p, &buffer_us, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_set_period_time_near(pcm.get(), p, &period_us, nullptr);
  // Installs the choices and leaves the device prepared, as snd_pcm_start needs it.
  if (err >= 0) err = snd_pcm_hw_params(pcm.get(), p);
  if (err < 0) return fail(microphone_error(alsa_text(err)));
  // Copied before the sink moves into the handler, because the stream reports device errors
  // itself.
  Sender<std::string> errors = sink.errors;
  ChunkHandler handler = [sink = std::move(sink)](std::byte* data, std::size_t count) mutable {
    if constexpr (std::is_same_v<T, Int24> || std::is_same_v<T, Uint24>) {
      // ALSA leaves the top byte of a 24-bit container unspecified.
      auto* words = reinterpret_cast<std::uint32_t*>(data);
      for (std::size_t i = 0; i < count; ++i) {
        // For example 0x12FFFFFE is masked to 0x00FFFFFE; as Int24 its bit 23 is set, so it
        // becomes 0xFFFFFFFE, which is -2. As Uint24 it stays masked.
        words[i] &= 0xFFFFFFu;
        if (std::is_same_v<T, Int24> && (words[i] & 0x800000u)) words[i] |= 0xFF000000u;
      }
    }
    // The span points into the stream's own buffer, which the next read overwrites, so the sink
    // has to use the samples during the call.
    sink(std::span<const T>(reinterpret_cast<const T*>(data), count));
  };
  // sizeof(T) has to match ALSA's container, four bytes for the 24-bit formats too, as the buffer
  // size is computed from it.
  return std::make_unique<InputStream>(std::move(pcm), config.channels, sizeof(T), std::move(handler),
                                       std::move(errors));
}

Result<std::unique_ptr<InputStream>> build_stream(Pcm pcm, const DeviceConfig& config, SampleSink sink) {
  switch (config.format->format) {
    case Format::kI8: return input_stream<std::int8_t>(std::move(pcm), config, std::move(sink));
    case Format::kI16: return input_stream<std::int16_t>(std::move(pcm), config, std::move(sink));
    case Format::kI24: return input_stream<Int24>(std::move(pcm), config, std::move(sink));
    case Format::kI32: return input_stream<std::int32_t>(std::move(pcm), config, std::move(sink));
    case Format::kU8: return input_stream<std::uint8_t>(std::move(pcm), config, std::move(sink));
    case Format::kU16: return input_stream<std::uint16_t>(std::move(pcm), config, std::move(sink));
    case Format::kU24: return input_stream<Uint24>(std::move(pcm), config, std::move(sink));
    case Format::kU32: return input_stream<std::uint32_t>(std::move(pcm), config, std::move(sink));
    case Format::kF32: return input_stream<float>(std::move(pcm), config, std::move(sink));
    case Format::kF64: return input_stream<double>(std::move(pcm), config, std::move(sink));
  }
  return fail(msg::kFormatUnsupported);
}

}  // namespace

namespace {

// ALSA prints its own diagnostics on standard error; the person reads our
// sentences instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Opens non-blocking in every mode, which the capture loop relies on. The error handler is global
// to the library, so it is set once.
Result<Pcm> open_default(int mode) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
  snd_pcm_t* raw = nullptr;
  if (int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK | mode); err < 0) {
    // These codes mean that there is no device; other failures keep ALSA's own text.
    if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return fail(msg::kNoMicrophone);
    return fail(microphone_error(alsa_text(err)));
  }
  return Pcm(raw);
}

}  // namespace

// Opens and configures the device but does not start it. Format, rate and channel count are
// settled first, since the sample buffer and the sink are built from them.
Result<Microphone> Microphone::open(std::uint64_t buffer_seconds, bool listening) {
  // The device's own rate, channels and format: conversion is ours, on the
  // capture thread and the session thread, not ALSA's. Only a device whose
  // own formats are none of ours (packed 24-bit, say) gets ALSA's format
  // conversion.
  constexpr int kNative = SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
  auto pcm = open_default(kNative);
  if (!pcm) return pass(std::move(pcm));
  auto config = default_config(pcm->get());
  if (config && !config->format) {
    // Closes the first handle before the second open, as a device that allows one user at a time
    // would otherwise be busy.
    pcm->reset();
    pcm = open_default(SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS);
    if (!pcm) return pass(std::move(pcm));
    config = default_config(pcm->get());
  }
  if (!config) return pass(std::move(config));
  if (config->rate < 1 || config->rate > 384000) return fail(msg::kRateUnsupported);
  if (config->channels < 1 || config->channels > 64) return fail(msg::kChannelsUnsupported);
  // One value per frame, whatever the channel count: 60 seconds at 48 kHz are 2880000.
  const std::uint64_t capacity = buffer_seconds * config->rate;
  auto samples = std::make_shared<SharedSamples>();
  // Reserved up front so that appending up to the capacity does not allocate during capture.
  samples->value.reserve(capacity);
  auto [sender, receiver] = make_channel<std::string>(1);
  // Still empty only if format conversion did not help either.
  if (!config->format) return fail(msg::kFormatUnsupported);
  auto stream = build_stream(std::move(*pcm), *config,
                             SampleSink{std::move(sender), samples, capacity, config->channels, listening});
  if (!stream) return pass(std::move(stream));
  return Microphone(std::move(receiver), std::move(*stream), std::move(samples), config->rate);
}

Microphone::Microphone(Receiver<std::string> errors, std::unique_ptr<InputStream> stream,
                       std::shared_ptr<SharedSamples> samples, std::uint32_t rate)
    : errors_(std::move(errors)), stream_(std::move(stream)), samples_(std::move(samples)), sample_rate_(rate) {}

// Defined here because destroying the unique_ptr needs the complete InputStream, which this file
// defines.
Microphone::Microphone(Microphone&&) noexcept = default;
Microphone& Microphone::operator=(Microphone&&) noexcept = default;
Microphone::~Microphone() = default;

// Fails after stop(), which gives the device up for good; a new Microphone has to be opened.
Result<> Microphone::start() {
  if (!stream_) return fail(microphone_error("the stream has already stopped"));
  return stream_->start();
}

// Destroying the stream joins the capture thread, so no chunk arrives after this returns. The
// collected samples stay, and a second call does nothing.
void Microphone::stop() { stream_.reset(); }

}  // namespace orvel::capture
