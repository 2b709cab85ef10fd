// The data callback's conversion into the shared buffer, and the default
// microphone over ALSA's file device playing spoken audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "audio.h"
#include "speech/internal/convert.h"
#include "speech/messages.h"
#include "speech/internal/microphone.h"
#include "speech/internal/segmenter.h"

namespace orvel::capture {
namespace {

// Bundles a SampleSink with the buffer it fills and the receiving end of its error channel, so a
// test can call the sink directly, with no device, and then look at both results.
struct Sink {
  explicit Sink(std::uint64_t capacity, std::uint32_t channels, bool listening) {
    // Room for one message: a second one sent before the first is read finds the slot full, which
    // the poisoned-buffer test relies on.
    auto [sender, receiver] = make_channel<std::string>(1);
    // After this the vector can grow to capacity samples without reallocating.
    shared->value.reserve(capacity);
    sink.emplace(SampleSink{std::move(sender), shared, capacity, channels, listening});
    errors.emplace(std::move(receiver));
  }
  // Takes the message out of the slot without waiting, so each call frees the slot, and a call
  // with nothing waiting gives nullopt.
  std::optional<std::string> message() { return errors->try_recv().value; }

  std::shared_ptr<SharedSamples> shared = std::make_shared<SharedSamples>();
  // Optional because the sink needs the sender, which exists only once the constructor body has
  // made the channel.
  std::optional<SampleSink> sink;
  std::optional<Receiver<std::string>> errors;
};

TEST(SampleSink, DownMixesWholeFramesAndStopsAtCapacity) {
  {
    SCOPED_TRACE("stereo 16-bit: each frame is the mean of its scaled channels");
    Sink s(100, 2, false);
    const std::int16_t chunk[] = {16384, 0, -32768, -16384, 8192};  // a partial fifth sample
    (*s.sink)(std::span<const std::int16_t>(chunk));
    // Scaled by 32768, the frames are (0.5, 0) and (-1, -0.5), with means 0.25 and -0.75. The
    // leftover 8192 has no partner and adds nothing.
    EXPECT_EQ(s.shared->value, (std::vector<float>{0.25f, -0.75f}));
    EXPECT_EQ(s.message(), std::nullopt);
  }
  {
    SCOPED_TRACE("dictation drops what passes capacity silently");
    Sink s(10, 1, false);
    // Two chunks of 7 make 14 samples for a buffer of 10: the second call keeps its first 3 and
    // loses 4.
    std::vector<float> chunk(7, 0.5f);
    (*s.sink)(std::span<const float>(chunk));
    (*s.sink)(std::span<const float>(chunk));
    EXPECT_EQ(s.shared->value.size(), 10u);
    EXPECT_EQ(s.message(), std::nullopt);
  }
  {
    SCOPED_TRACE("listening drops a chunk larger than the free room whole");
    Sink s(10, 2, true);
    // 22 bytes are 11 stereo frames, one more than the 10 that fit, so not even the first 10 are
    // kept.
    std::vector<std::uint8_t> chunk(22, 200);
    (*s.sink)(std::span<const std::uint8_t>(chunk));
    EXPECT_TRUE(s.shared->value.empty());
    EXPECT_EQ(s.message(), std::string(msg::kListeningBehind));
    // 20 bytes are exactly 10 frames, so a chunk that just fills the room is still accepted. Each
    // byte gives (192 - 128) / 128 = 0.5.
    std::vector<std::uint8_t> fits(20, 192);
    (*s.sink)(std::span<const std::uint8_t>(fits));
    EXPECT_EQ(s.shared->value, std::vector<float>(10, 0.5f));
  }
}

TEST(SampleSink, ClampsFiniteValuesAndRefusesNonFiniteOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> chunk;  // two channels
    // Frames ahead of a non-finite one stay and those after it are lost: the infinity case keeps
    // 0.2 but not the valid 0.1 behind it. Opposite infinities are refused too, as their sum is
    // NaN.
    std::vector<float> kept;
    bool invalid;
  } cases[] = {
      {"above one is clamped", {1.5f, 1.0f, -3.0f, -1.0f}, {1.0f, -1.0f}, false},
      {"infinity in one channel", {0.2f, 0.2f, inf, 0.0f, 0.1f, 0.1f}, {0.2f}, true},
      {"NaN", {std::nanf(""), 0.0f}, {}, true},
      {"opposite infinities", {inf, -inf}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink s(100, 2, false);
    (*s.sink)(std::span<const float>(c.chunk));
    EXPECT_EQ(s.shared->value, c.kept);
    EXPECT_EQ(s.message(), c.invalid ? std::optional<std::string>(msg::kInvalidAudio) : std::nullopt);
  }
}

TEST(SampleSink, APoisonedBufferAndAFullErrorSlot) {
  Sink s(100, 1, false);
  // The two samples are finite and would fit, so only this flag keeps them out. The message it
  // causes is left unread on purpose, to keep the slot occupied for the next call.
  s.shared->poisoned = true;
  const double chunk[] = {0.5, 0.5};
  (*s.sink)(std::span<const double>(chunk));
  EXPECT_TRUE(s.shared->value.empty());
  // The first message waiting wins; later ones are lost.
  s.shared->poisoned = false;
  // With the slot free, a NaN would report kInvalidAudio; here that message must neither replace
  // the waiting one nor queue behind it.
  const double bad[] = {std::nan("")};
  (*s.sink)(std::span<const double>(bad));
  EXPECT_EQ(s.message(), std::string(msg::kCaptureFailed));
  EXPECT_EQ(s.message(), std::nullopt);
}

TEST(MicrophoneError, WrapsTheLibraryText) {
  EXPECT_EQ(microphone_error("Device or resource busy"),
            "Could not use the microphone: Device or resource busy. Check microphone access in system settings and "
            "the selected input device.");
}

// Records from the default device until `frames` samples arrived.
std::vector<float> record(Microphone& microphone, std::size_t samples) {
  EXPECT_TRUE(microphone.start().has_value());
  // Polls for at least ten seconds (2000 times 5 ms), then returns whatever has arrived. Running
  // out of time is no failure here, so callers must check the length or content themselves.
  for (int i = 0; i < 2000; ++i) {
    {
      // The inner scope ends the lock before the sleep, so the buffer is not held while the device
      // is filling it.
      SamplesLock lock(microphone.samples());
      if (lock->size() >= samples) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stops before copying. The result may be longer than asked for, because the loop only tests for
  // at least that many samples.
  microphone.stop();
  SamplesLock lock(microphone.samples());
  return *lock;
}

TEST(FileMicrophone, HearsTheSpeechWhateverTheFileFormat) {
  // The dictation phrase, half a second of silence either side, in four
  // formats; the capture opens the device at its own default and ALSA's
  // plug converts. The segmenter finds one utterance of the phrase's length.
  const std::size_t phrase = 16000 * 5 / 2;  // espeak says it in about 2.5 s
  struct Case {
    const char* file;
    const char* format;
    unsigned rate;
    unsigned channels;
  } cases[] = {
      {"dentist-s16-48000-2.raw", "S16_LE", 48000, 2},
      {"dentist-s24-44100-1.raw", "S24_LE", 44100, 1},
      {"dentist-u8-8000-1.raw", "U8", 8000, 1},
      {"dentist-f32-22050-1.raw", "FLOAT_LE", 22050, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    // Has to come before the open, which finds its default device through this configuration.
    testing::use_alsa_config(dir.path(), testing::alsa_config(testing::audio(c.file), c.format, c.rate, c.channels));
    auto microphone = Microphone::open(60, false);
    ASSERT_TRUE(microphone.has_value()) << microphone.error();
    const std::uint32_t rate = microphone->sample_rate();
    // Five seconds at the device's own rate, more than the phrase and its two half seconds of
    // silence, then brought to 16 kHz for the segmenter.
    const std::vector<float> heard = speech_samples(record(*microphone, rate * 5), rate);
    EXPECT_EQ(microphone->errors().try_recv().value, std::nullopt);
    Segmenter segmenter(std::chrono::milliseconds(700), 0.02f);
    std::vector<std::size_t> utterances;
    for (float x : heard) {
      // A true value marks a finished utterance, which stays in the segmenter until the caller has
      // read and cleared it.
      if (segmenter.feed(x).value()) {
        utterances.push_back(segmenter.utterance().size());
        segmenter.utterance().clear();
      }
    }
    ASSERT_EQ(utterances.size(), 1u);
    // The phrase is 40000 samples; 12800 either way accepts about 1.7 to 3.3 seconds.
    EXPECT_NEAR(static_cast<double>(utterances[0]), phrase, 16000 * 0.8);
  }
}

TEST(FileMicrophone, ToneAt16kHzMatchesSox) {
  testing::TempDir dir;
  testing::use_alsa_config(dir.path(), testing::alsa_config(testing::audio("tone-s16-48000-2.raw"), "S16_LE", 48000, 2));
  auto microphone = Microphone::open(60, false);
  ASSERT_TRUE(microphone.has_value()) << microphone.error();
  // The sample count and the conversion below are written for 48000, so another rate must end the
  // test here.
  ASSERT_EQ(microphone->sample_rate(), 48000u);
  const std::vector<float> ours = speech_samples(record(*microphone, 48000), 48000);
  const std::vector<float> theirs = testing::read_raw<float>(testing::audio("tone-sox-16000.raw"));
  // Also keeps ours[i] in range in the loop, which runs over the length of theirs.
  ASSERT_GE(ours.size(), theirs.size());
  float worst = 0;
  for (std::size_t i = 200; i + 200 < theirs.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  EXPECT_LT(worst, 0.01f);
}

TEST(FileMicrophone, ADictationBufferHoldsExactly60Seconds) {
  testing::TempDir dir;
  testing::use_alsa_config(dir.path(), testing::alsa_config(testing::audio("long-s16-48000-2.raw"), "S16_LE", 48000, 2));
  auto microphone = Microphone::open(60, false);
  ASSERT_TRUE(microphone.has_value()) << microphone.error();
  const std::vector<float> heard = record(*microphone, 60 * 48000);
  // The wait ends at 2,880,000 samples or more, so a buffer that grew past its limit would show up
  // here.
  EXPECT_EQ(heard.size(), 60u * 48000);
  EXPECT_EQ(microphone->errors().try_recv().value, std::nullopt);
}

TEST(FileMicrophone, NoDefaultDevice) {
  testing::TempDir dir;
  // Defines a PCM under another name only, so looking up the default one finds nothing.
  testing::use_alsa_config(dir.path(), "pcm.other { type null }\n");
  auto microphone = Microphone::open(60, false);
  ASSERT_FALSE(microphone.has_value());
  EXPECT_EQ(microphone.error(), msg::kNoMicrophone);
}

}  // namespace
}  // namespace orvel::capture
