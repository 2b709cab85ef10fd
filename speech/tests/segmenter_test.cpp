// The energy segmenter at each of its boundaries.
#include "speech/internal/segmenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio.h"
#include "speech/messages.h"

namespace orvel::capture {
namespace {

using namespace std::chrono_literals;

// A frame is 320 samples, 20 ms at 16 kHz; the literal sample counts in the cases below are
// multiples of it.
constexpr std::size_t kFrame = Segmenter::frame_samples;

// Feeds `frames` frames of constant amplitude; counts completed utterances.
int feed(Segmenter& s, std::size_t frames, float amplitude, std::vector<std::size_t>* lengths = nullptr) {
  // The length is read before the clear, which empties the buffer so that the next length counts
  // one utterance alone. A feed error fails the test but does not stop the loop, because value_or
  // turns it into "not completed".
  int completed = 0;
  for (std::size_t i = 0; i < frames * kFrame; ++i) {
    auto done = s.feed(amplitude);
    EXPECT_TRUE(done.has_value());
    if (done.value_or(false)) {
      ++completed;
      if (lengths) lengths->push_back(s.utterance().size());
      s.utterance().clear();
    }
  }
  return completed;
}

// At 16000 samples a second, 500 ms is 8000 samples. A further 100 ns adds 0.0016 of a sample,
// which has to become a whole one: 8001.
TEST(Segmenter, PauseRoundsUpToWholeSamples) {
  EXPECT_EQ(Segmenter(500ms, 0.05f).pause_samples(), 8000u);
  EXPECT_EQ(Segmenter(1300ms, 0.05f).pause_samples(), 20800u);
  EXPECT_EQ(Segmenter(5s, 0.05f).pause_samples(), 80000u);
  EXPECT_EQ(Segmenter(500000100ns, 0.05f).pause_samples(), 8001u);
}

TEST(Segmenter, FramesAtEachBoundary) {
  // Lengths are in samples. Two silent frames give 640, eight voiced ones 2560 and the kept
  // silence 3200, so 6400 in all. Forty silent frames would be 12800, but just the last 4800 are
  // kept as pre-roll. Loudness is compared as a mean square: 0.06 gives 0.0036, above 0.05 squared
  // (0.0025), and 0.04 gives 0.0016, below it.
  struct Case {
    const char* name;
    std::size_t silent_before;
    std::size_t voiced;
    float amplitude;
    int utterances;
    std::size_t length;  // of the one kept utterance
  } cases[] = {
      // pre-roll of the two silent frames, 8 voiced, 200 ms kept silence
      {"eight voiced frames are kept", 2, 8, 0.06f, 1, 640 + 2560 + 3200},
      {"seven voiced frames are dropped", 2, 7, 0.06f, 0, 0},
      {"below the threshold is silent", 2, 20, 0.04f, 0, 0},
      {"long lead-in keeps 300 ms of pre-roll", 40, 8, 0.06f, 1, 4800 + 2560 + 3200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pause of 1 s is 16000 samples, so 50 silent frames are just enough to end an utterance.
    Segmenter s(1s, 0.05f);
    std::vector<std::size_t> lengths;
    int got = feed(s, c.silent_before, 0.0f) + feed(s, c.voiced, c.amplitude) + feed(s, 50, 0.0f, &lengths);
    EXPECT_EQ(got, c.utterances);
    if (c.utterances == 1) {
      EXPECT_EQ(lengths.at(0), c.length);
    }
    EXPECT_FALSE(s.in_speech());
  }
}

TEST(Segmenter, MeanSquareEqualToTheThresholdIsVoiced) {
  // 0.5 and 0.25 are exact in binary, so the mean square equals 0.25 exactly.
  Segmenter s(500ms, 0.5f);
  feed(s, 1, 0.5f);
  EXPECT_TRUE(s.in_speech());
  EXPECT_EQ(s.voiced_samples(), kFrame);
  // Comparisons with NaN are false, so such a frame counts as silence, and feed still returns a
  // value for it.
  Segmenter nan(500ms, 0.05f);
  feed(nan, 1, std::nanf(""));
  EXPECT_FALSE(nan.in_speech());
}

// The 500 ms pause is 8000 samples, exactly 25 frames; 24 silent frames are 7680 and must leave
// the utterance open.
TEST(Segmenter, PauseEndsAtTheFrameThatReachesIt) {
  Segmenter s(500ms, 0.05f);  // 25 frames
  EXPECT_EQ(feed(s, 10, 0.1f) + feed(s, 24, 0.0f), 0);
  EXPECT_EQ(feed(s, 1, 0.1f) + feed(s, 24, 0.0f), 0);  // a voiced frame resets the count
  EXPECT_EQ(feed(s, 1, 0.0f), 1);
}

TEST(Segmenter, UtterancesStopAt60Seconds) {
  Segmenter s(1s, 0.05f);
  // The limit is 960000 samples, or 3000 frames. Speech starts at the first sample, so no pre-roll
  // takes up part of it.
  ASSERT_EQ(feed(s, Segmenter::max_samples / kFrame, 0.1f), 0);
  EXPECT_EQ(s.utterance().size(), Segmenter::max_samples);  // exactly 60 s is accepted
  Result<bool> over = false;
  // The condition on "over" asks whether it holds a value, not whether that value is true, so the
  // initial false lets the loop run. It stops at the first error, which may come anywhere within
  // the next frame.
  for (std::size_t i = 0; i < kFrame && over; ++i) over = s.feed(0.1f);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), msg::kUtteranceTooLong);
  EXPECT_EQ(s.utterance().size(), Segmenter::max_samples);
}

TEST(Segmenter, ClosingAtStop) {
  {
    SCOPED_TRACE("mid-sentence: all trailing silence kept");
    Segmenter s(1s, 0.05f);
    feed(s, 10, 0.1f);  // 200 ms voiced
    s.begin_close();
    feed(s, 5, 0.0f);  // 100 ms silence
    auto final = s.close();
    ASSERT_TRUE(final.value());
    EXPECT_EQ(s.utterance().size(), 10 * kFrame + 5 * kFrame);
  }
  {
    SCOPED_TRACE("a partial frame is judged on its own samples");
    Segmenter s(1s, 0.05f);
    feed(s, 7, 0.1f);  // 2240 voiced: one frame short
    s.begin_close();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.feed(0.1f).has_value());
    ASSERT_FALSE(s.close().value());  // 2340 < 2560
    // Eight whole frames already reach the 2560 minimum, and the 100 loud samples of the
    // unfinished frame are still added to the voiced count.
    Segmenter t(1s, 0.05f);
    feed(t, 8, 0.1f);
    t.begin_close();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.feed(0.1f).has_value());
    ASSERT_TRUE(t.close().value());
    EXPECT_EQ(t.voiced_samples(), 2560u + 100u);
  }
  {
    SCOPED_TRACE("a completed utterance not yet taken survives");
    Segmenter u(500ms, 0.05f);
    int done = 0;
    // Fed by hand because the helper above would clear the completed utterance, which this case
    // has to leave in place. The 25 silent frames are the whole 500 ms pause.
    for (std::size_t i = 0; i < 10 * kFrame; ++i) done += u.feed(0.1f).value();
    for (std::size_t i = 0; i < 25 * kFrame; ++i) done += u.feed(0.0f).value();
    ASSERT_EQ(done, 1);
    const std::size_t pending = u.utterance().size();
    u.begin_close();
    // Nothing was fed after the pause, so the true result stands for the utterance still waiting,
    // and its length must not change.
    ASSERT_TRUE(u.close().value());
    EXPECT_EQ(u.utterance().size(), pending);
  }
  {
    SCOPED_TRACE("nothing said: no final utterance");
    Segmenter s(1s, 0.05f);
    feed(s, 20, 0.0f);
    s.begin_close();
    EXPECT_FALSE(s.close().value());
    EXPECT_TRUE(s.utterance().empty());
  }
}

TEST(Segmenter, ThreeSpokenPhrasesWithGapsAreThreeUtterances) {
  const std::vector<float> speech = testing::read_raw<float>(testing::audio("three-f32-16000-1.raw"));
  ASSERT_GT(speech.size(), 16000u * 5);
  Segmenter s(1s, 0.02f);
  std::vector<std::size_t> lengths;
  for (float x : speech) {
    auto done = s.feed(x);
    ASSERT_TRUE(done.has_value());
    if (*done) {
      lengths.push_back(s.utterance().size());
      s.utterance().clear();
    }
  }
  s.begin_close();
  // The recording may end before a full second of silence follows the last phrase; close then
  // delivers it, and the total is three either way.
  if (s.close().value()) lengths.push_back(s.utterance().size());
  ASSERT_EQ(lengths.size(), 3u);
  for (std::size_t length : lengths) {
    EXPECT_GT(length, 16000u);       // each phrase is longer than a second
    EXPECT_LT(length, 16000u * 4);   // and none swallowed another
  }
}

}  // namespace
}  // namespace orvel::capture
