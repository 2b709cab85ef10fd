/*
 * Reads, checks and writes the listening settings, and finds the trigger phrase at the start of
 * transcripts. The phrase and the transcript are cut into words by the same separators and
 * compared in lower case, so "Remind me, to" and "remind me to" are alike. Reading settings does
 * not check their ranges; that is left to a separate validate call. A trigger object keeps its
 * progress between accept calls, so transcripts have to be fed in the order they were spoken, with
 * times from one clock.
 */
#include "records/voice.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "records/json.h"
#include "records/messages.h"
#include "records/object_reader.h"
#include "records/records.h"
#include "records/unicode.h"
#include "base/fail.h"

namespace orvel {
namespace {

constexpr std::size_t kTriggerLimit = 128;
constexpr std::size_t kTranscriptLimit = 16384;

bool is_punctuation(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

// `pos` moves only after a character has proved to be a separator, so the one that ends the loop
// stays at the front of the result.
std::string_view skip_separators(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = pos;
    if (!voice::separator(unicode::next(text, after))) break;
    pos = after;
  }
  return text.substr(pos);
}

// Length in bytes of the leading run of non-separator characters.
std::size_t word_length(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = pos;
    if (voice::separator(unicode::next(text, after))) break;
    pos = after;
  }
  return pos;
}

// The words are views into `text` and are valid only as long as its storage. Separators are
// skipped before the first word and after each one, so no empty word comes out: "Remind, me!"
// gives "Remind" and "me".
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (text = skip_separators(text); !text.empty(); text = skip_separators(text)) {
    const auto n = word_length(text);
    words.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return words;
}

// The shortest decimal that reads back to the same float; "null" for the
// values JSON cannot hold.
std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

constexpr std::array<std::string_view, 4> kKeys{"enabled", "trigger", "pause_ms",
                                                "voice_threshold"};
constexpr std::string_view kExpected = "struct VoiceSettings";

constexpr json::Shape kShape{kExpected, kKeys, kKeys.size()};
// Keys of another version are skipped.
constexpr json::ObjectRules kRules = json::record_rules(kExpected, kKeys, json::UnknownKeys::skip);

Result<float> read_f32(const json::Value& value) {
  if (!value.is_number()) return std::unexpected(json::invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

Result<VoiceSettings> read_settings(const json::Context& ctx, const json::Value& value) {
  VoiceSettings out;
  if (value.is_array()) {
    std::vector<bool> present;
    // The array form goes by position: `i` is the place in kKeys, so the cases here and the order
    // of that table have to change together.
    auto read = json::read_fields(ctx, value, kShape, present, [&](std::size_t i, const json::Value& v) -> json::FieldResult {
      switch (i) {
        case 0: return json::assign(out.enabled, json::read_bool(v));
        case 1: return json::assign(out.trigger, json::read_string(v));
        case 2: return json::assign(out.pause_ms, json::read_u32(v));
        default: return json::assign(out.voice_threshold, read_f32(v));
      }
    });
    if (!read) return pass(std::move(read));
    return out;
  }
  // An in-memory object cannot repeat a key; a text that does is refused by
  // the JSON reader before it gets here.
  json::ObjectReader r(value, kRules, ctx);
  r.required("enabled", out.enabled, json::read_bool);
  r.required("trigger", out.trigger, json::read_string);
  r.required("pause_ms", out.pause_ms, json::read_u32);
  r.required("voice_threshold", out.voice_threshold, read_f32);
  if (auto ok = r.finish(); !ok) return pass(std::move(ok));
  return out;
}

}  // namespace

// Reports only the first failure, in the order trigger, interval, threshold. The threshold needs
// its own finite test because NaN compares false with both bounds.
Result<void> VoiceSettings::validate() const {
  if (auto checked = voice::validate_trigger(trigger); !checked) return checked;
  if (pause_ms < 500 || pause_ms > 5000) {
    return fail(messages::kQuietIntervalRange);
  }
  // Bounds compared as floats, so 0.001 and 0.2 themselves pass.
  if (!std::isfinite(voice_threshold) || voice_threshold < 0.001f || voice_threshold > 0.2f) {
    return fail(messages::kVoiceThresholdRange);
  }
  return {};
}

std::string VoiceSettings::to_json_text() const {
  json::Writer out;
  out.begin_object()
      .key("enabled")
      .boolean(enabled)
      .key("trigger")
      .string(trigger)
      .key("pause_ms")
      .unsigned_integer(pause_ms)
      .key("voice_threshold")
      .raw(float_text(voice_threshold))
      .end_object();
  return std::move(out).take();
}

json::Value VoiceSettings::to_json() const {
  json::Value out = json::Value::object();
  out["enabled"] = enabled;
  out["trigger"] = trigger;
  out["pause_ms"] = pause_ms;
  // Through the shortest text, so that the value renders as 0.01 and not as
  // the float's exact binary value.
  if (std::isfinite(voice_threshold)) {
    out["voice_threshold"] = std::strtod(float_text(voice_threshold).c_str(), nullptr);
  } else {
    // Matches the "null" of to_json_text. Such a value does not read back, since read_f32 takes
    // numbers only.
    out["voice_threshold"] = nullptr;
  }
  return out;
}

Result<VoiceSettings> VoiceSettings::from_json(const json::Value& value) {
  return read_settings(json::Context(), value);
}

Result<VoiceSettings> VoiceSettings::from_json_text(std::string_view text) {
  return json::read_text(text, read_settings);
}

namespace voice {

// The range test comes before the cast: U+012C cut down to one byte would be 0x2C, a comma.
bool separator(char32_t c) {
  return (c < 0x80 && is_punctuation(static_cast<char>(c))) || unicode::is_white_space(c);
}

Result<void> validate_trigger(std::string_view text) {
  if (auto checked = validate_text(text, kTriggerLimit, false); !checked) return checked;
  // Both are Unicode line breaks that also count as white space, so the word split below would not
  // object to them.
  if (text.find("\u2028") != std::string_view::npos ||
      text.find("\u2029") != std::string_view::npos) {
    return fail(messages::kSingleLine);
  }
  const auto words = split_words(text);
  if (words.empty()) return fail(messages::kSingleLine);
  // A hyphen is no separator, so "Remind - me" has "-" as a word of its own and is refused.
  for (const auto word : words) {
    if (!unicode::has_alphanumeric(word)) return fail(messages::kSingleLine);
  }
  return {};
}

}  // namespace voice

Result<VoiceTrigger> VoiceTrigger::create(std::string_view trigger) {
  if (auto checked = voice::validate_trigger(trigger); !checked) {
    return pass(std::move(checked));
  }
  std::vector<std::string> words;
  for (const auto word : split_words(trigger)) words.push_back(unicode::to_lower(word));
  return VoiceTrigger(std::move(words));
}

// With the words remind, me, to: "Remind me" from 0 runs out of text at k = 2 and gives 2 with an
// empty rest; "to buy milk" from 2 then gives 3 and "buy milk". Whole words are compared, so
// "tomorrow" does not match "to".
std::optional<std::pair<std::size_t, std::string_view>> VoiceTrigger::match_prefix(
    const std::vector<std::string>& words, std::string_view text, std::size_t matched) {
  // The whole phrase was heard earlier, so all of the text is content.
  if (matched >= words.size()) return std::pair{words.size(), text};
  for (std::size_t k = matched; k < words.size(); ++k) {
    text = skip_separators(text);
    if (text.empty()) {
      if (k > 0) return std::pair{k, std::string_view{}};
      return std::nullopt;
    }
    const auto n = word_length(text);
    if (unicode::to_lower(text.substr(0, n)) != words[k]) return std::nullopt;
    text.remove_prefix(n);
  }
  // Drops the punctuation directly behind the last trigger word, then white space: "to: buy milk"
  // leaves "buy milk".
  std::size_t punct = 0;
  while (punct < text.size() && is_punctuation(text[punct])) ++punct;
  return std::pair{words.size(), unicode::trim_start(text.substr(punct))};
}

Result<std::optional<std::string>> VoiceTrigger::accept(
    std::string_view transcript, uint64_t now_ms) {
  if (auto checked = validate_text(transcript, kTranscriptLimit, true); !checked) {
    clear();
    return pass(std::move(checked));
  }
  // The first comparison keeps the unsigned subtraction from wrapping when the clock went back. A
  // sequence begun at 5000 still holds at 14999 and has lapsed at 15000.
  if (pending_since_ && (now_ms < *pending_since_ || now_ms - *pending_since_ >= kWindowMs)) {
    clear();
  }
  const bool continues = pending_since_.has_value();

  const auto text = unicode::trim(transcript);
  // A blank transcript leaves a pending match as it is.
  if (text.empty()) return std::nullopt;

  // A fresh start of the phrase wins over a continuation, so a speaker who begins again is not
  // taken to be dictating content.
  auto match = match_prefix(words_, text, 0);
  if (!match && matched_ > 0) match = match_prefix(words_, text, matched_);
  if (!match) {
    clear();
    return std::nullopt;
  }
  const auto [count, rest] = *match;
  if (unicode::has_alphanumeric(rest)) {
    clear();
    return std::string(rest);
  }
  // Reached with part of the phrase, or all of it and no letter or digit behind it. The window
  // keeps its first start, so further pieces do not extend it.
  matched_ = count;
  if (!continues) pending_since_ = now_ms;
  return std::nullopt;
}

}  // namespace orvel
