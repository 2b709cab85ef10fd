// PocketSphinx as the speech engine. The model file is the generic language
// model; the acoustic model ("en-us") and the pronouncing dictionary
// ("cmudict-en-us.dict") sit beside it. Where the task-language model
// ("task.lm", with its dictionary "task.dict") sits there too, the task
// model decodes, interpolated with the generic one at `kTaskWeight`
// below 1 (with "interpolated.dict", the words of both). A model file that starts with a JSGF header is used as a
// grammar instead.
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "speech/internal/engine.h"

namespace orvel::capture::engine {

namespace {

// Samples go in as 16-bit in chunks of this many, with the cancel flag
// checked between chunks.
constexpr std::size_t kChunk = 4096;
// How sure the spotter must be of the trigger: a three-word phrase is
// heard at about this likelihood in ordinary speech.
constexpr const char* kSpotThreshold = "1e-30";
// Half a second of silence at 16 kHz.
constexpr std::size_t kSpotterTail = 8000;


bool is_grammar(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 5> head{};
  in.read(head.data(), head.size());
  return in.gcount() == 5 && std::string_view(head.data(), 5) == "#JSGF";
}

// The trigger as the dictionary spells it: lower case, words split at
// spaces and punctuation.
std::string dictionary_words(std::string_view phrase) {
  std::string out;
  bool gap = false;
  for (char c : phrase) {
    if (c == ' ' || c == '\t' || c == '\n' || c == ',' || c == '.' || c == '!' || c == '?' || c == ':' || c == ';') {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

struct Files {
  std::string acoustic;
  std::string dictionary;
  std::string all_words;  // the whole pronouncing dictionary, for the spotter
};

// `option` and `setting` may be null; a null option ends the list there.
ps_decoder_t* make_decoder(const std::string& acoustic, const std::string& dictionary, const char* search,
                           const char* value, const char* option = nullptr, const char* setting = nullptr) {
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-dict", dictionary.c_str(),
                                 "-logfn", "/dev/null", search, value, option, setting, nullptr);
  if (config == nullptr) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  return decoder;
}

// One decoder and the cepstral mean it had when it was loaded: live mean
// normalisation adapts to what the decoder hears, so each utterance starts
// again from the model's own mean instead of the last speaker's room.
class Decoder {
 public:
  explicit Decoder(ps_decoder_t* decoder) : decoder_(decoder) {
    feat_t* feat = ps_get_feat(decoder_);
    if (feat != nullptr && feat->cmn_struct != nullptr) {
      initial_mean_.resize(static_cast<std::size_t>(feat->cmn_struct->veclen));
      cmn_live_get(feat->cmn_struct, initial_mean_.data());
    }
  }
  ~Decoder() { ps_free(decoder_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ps_decoder_t* get() { return decoder_; }

  bool start() {
    if (open_) ps_end_utt(decoder_);
    open_ = false;
    feat_t* feat = ps_get_feat(decoder_);
    if (!initial_mean_.empty()) cmn_live_set(feat->cmn_struct, initial_mean_.data());
    if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) return false;
    open_ = true;
    return true;
  }

  bool feed(std::span<const std::int16_t> pcm) {
    return open_ && ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, FALSE) >= 0;
  }

  // The hypothesis, or null.
  const char* finish(bool& ok) {
    ok = open_ && ps_end_utt(decoder_) >= 0;
    open_ = false;
    if (!ok) return nullptr;
    std::int32_t score = 0;
    return ps_get_hyp(decoder_, &score);
  }

 private:
  ps_decoder_t* decoder_;
  std::vector<mfcc_t> initial_mean_;
  bool open_ = false;
};

class SphinxModel final : public Model {
 public:
  SphinxModel(ps_decoder_t* decoder, Files files) : decoder_(decoder), files_(std::move(files)) {}

  bool start() override {
    hypothesis_.clear();
    has_hypothesis_ = false;
    spotted_ = false;
    if (spotter_ && !spotter_->start()) return false;
    return decoder_.start();
  }

  bool feed(std::span<const float> samples, const std::atomic<bool>* cancel) override {
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
      if (cancel != nullptr && cancel->load()) return false;
      const std::size_t n = std::min(kChunk, samples.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        pcm_[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[at + i], -1.0f, 1.0f) * 32767.0f));
      }
      const std::span<const std::int16_t> chunk(pcm_.data(), n);
      if (!decoder_.feed(chunk)) return false;
      if (spotter_ && !spotter_->feed(chunk)) return false;
    }
    return true;
  }

  bool finish(const std::atomic<bool>* cancel) override {
    if (cancel != nullptr && cancel->load()) return false;
    bool ok = false;
    if (spotter_) {
      // The spotter reports a phrase only some frames after it ends; an
      // utterance cut soon after its last word needs that time added.
      const std::vector<std::int16_t> quiet(kSpotterTail, 0);
      if (!spotter_->feed(quiet)) return false;
      const char* heard = spotter_->finish(ok);
      if (!ok) return false;
      spotted_ = heard != nullptr && *heard != '\0';
    }
    const char* hyp = decoder_.finish(ok);
    if (!ok) return false;
    if (hyp != nullptr) {
      hypothesis_ = hyp;
      has_hypothesis_ = true;
    }
    return true;
  }

  // One hypothesis is one segment.
  std::size_t segment_count() override { return has_hypothesis_ ? 1 : 0; }
  const char* segment_text(std::size_t index) override { return index == 0 ? hypothesis_.c_str() : nullptr; }

  // The spotter is a decoder of its own over the acoustic model, in
  // keyword mode, fed the same audio as the language model's.
  bool spot(std::string_view phrase) override {
    const std::string wanted = dictionary_words(phrase);
    if (wanted == phrase_ && (spotter_ || wanted.empty())) return true;
    spotter_.reset();
    phrase_.clear();
    if (wanted.empty()) return true;
    ps_decoder_t* raw = make_spotter(wanted);
    if (raw == nullptr) return false;
    spotter_ = std::make_unique<Decoder>(raw);
    // A trigger word the language model lacks could never be transcribed,
    // and the transcript is still matched against the trigger.
    for (std::size_t at = 0; at < wanted.size();) {
      const std::size_t end = std::min(wanted.find(' ', at), wanted.size());
      const std::string word = wanted.substr(at, end - at);
      at = end + 1;
      char* known = ps_lookup_word(decoder_.get(), word.c_str());
      if (known != nullptr) {
        ckd_free(known);
        continue;
      }
      char* phones = ps_lookup_word(raw, word.c_str());
      if (phones == nullptr) continue;
      ps_add_word(decoder_.get(), word.c_str(), phones, TRUE);
      ckd_free(phones);
    }
    phrase_ = wanted;
    return true;
  }
  bool spotted() override { return !spotter_ || spotted_; }

 private:
  // The trigger may be said across two utterances ("remind me", a pause,
  // "to buy milk"), so its leading words (two at least) are spotted too; the
  // worker's matcher still wants the whole trigger before a task.
  ps_decoder_t* make_spotter(const std::string& trigger) {
    std::string list;
    for (std::size_t end = trigger.find(' '); end != std::string::npos; end = trigger.find(' ', end + 1)) {
      if (end > trigger.find(' ')) list += trigger.substr(0, end) + " /" + kSpotThreshold + "/\n";
    }
    list += trigger + " /" + kSpotThreshold + "/\n";
    std::string path = (std::filesystem::temp_directory_path() / "orvel-trigger-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    const bool written = write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    close(fd);
    // The spotter reads its list while it is made.
    ps_decoder_t* made = written ? make_decoder(files_.acoustic, files_.all_words, "-kws", path.c_str()) : nullptr;
    unlink(path.c_str());
    return made;
  }

  Decoder decoder_;
  Files files_;
  std::unique_ptr<Decoder> spotter_;
  std::string phrase_;
  std::array<std::int16_t, kChunk> pcm_{};
  std::string hypothesis_;
  bool has_hypothesis_ = false;
  bool spotted_ = false;
};

void silence_logging() { err_set_logfp(nullptr); }

// Interpolates the generic model with the task model and decodes with that.
// Both are read with the decoder's language weight applied, as the search
// wants them, so the set mixes probabilities raised to that weight: a share
// w is given as w to that power, or the generic model would get far more
// than its share. (The decoder's own copy of the generic model carries no
// weight; mixed with a weighted task model, the task model counted for
// almost nothing.)
bool interpolate(ps_decoder_t* decoder, const std::string& generic, const std::string& task, float task_weight) {
  std::array<ngram_model_t*, 2> models{};
  for (std::size_t i = 0; i < models.size(); ++i) {
    models[i] = ngram_model_read(ps_get_config(decoder), (i == 0 ? task : generic).c_str(), NGRAM_AUTO,
                                 ps_get_logmath(decoder));
  }
  if (models[0] == nullptr || models[1] == nullptr) {
    for (ngram_model_t* m : models) {
      if (m != nullptr) ngram_model_free(m);
    }
    return false;
  }
  // The set owns what it is given.
  std::array<char*, 2> names{const_cast<char*>("task"), const_cast<char*>("generic")};
  const float power = cmd_ln_float32_r(ps_get_config(decoder), "-lw");
  const float task_share = std::pow(task_weight, power);
  const float generic_share = std::pow(1.0f - task_weight, power);
  const std::array<float32, 2> weights{task_share / (task_share + generic_share),
                                       generic_share / (task_share + generic_share)};
  ngram_model_t* set = ngram_model_set_init(ps_get_config(decoder), models.data(), names.data(), weights.data(), 2);
  if (set == nullptr) {
    for (ngram_model_t* m : models) ngram_model_free(m);
    return false;
  }
  const bool used = ps_set_lm(decoder, "task", set) >= 0 && ps_set_search(decoder, "task") >= 0;
  ngram_model_free(set);
  return used;
}

std::expected<std::unique_ptr<Model>, LoadFailure> make_model(const std::filesystem::path& model, float task_weight) {
  const std::filesystem::path folder = model.parent_path();
  const std::filesystem::path task = folder / "task.lm";
  const std::filesystem::path task_dictionary = folder / "task.dict";
  // The words of both models: the whole pronouncing dictionary has half
  // again as many, and every one of them costs load time.
  const std::filesystem::path both_dictionary = folder / "interpolated.dict";
  std::error_code error;
  const bool grammar = is_grammar(model);
  const bool with_task = !grammar && std::filesystem::is_regular_file(task, error) &&
                         std::filesystem::is_regular_file(task_dictionary, error);
  const bool task_alone = with_task && task_weight >= 1.0f;
  const bool interpolated = with_task && !task_alone;
  const std::string all_words = (folder / "cmudict-en-us.dict").string();
  const std::string open_words =
      std::filesystem::is_regular_file(both_dictionary, error) ? both_dictionary.string() : all_words;
  Files files{(folder / "en-us").string(),
              task_alone ? task_dictionary.string() : interpolated ? open_words : all_words, all_words};
  ps_decoder_t* decoder = nullptr;
  if (interpolated) {
    // No language model at first: the set below is the only search.
    decoder = make_decoder(files.acoustic, files.dictionary, nullptr, nullptr);
  } else {
    decoder = make_decoder(files.acoustic, files.dictionary, grammar ? "-jsgf" : "-lm",
                           (task_alone ? task : model).string().c_str());
  }
  if (decoder == nullptr) return std::unexpected(LoadFailure::kUnloadable);
  if (interpolated && !interpolate(decoder, model.string(), task.string(), task_weight)) {
    ps_free(decoder);
    return std::unexpected(LoadFailure::kUnloadable);
  }
  return std::make_unique<SphinxModel>(decoder, std::move(files));
}

}  // namespace
}  // namespace orvel::capture::engine

// The module's one exported symbol (see speech/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) const orvel::capture::engine::Module* orvel_speech_engine() {
  using namespace orvel::capture::engine;
  static const Module module{kModuleAbi, sizeof(Module), silence_logging, make_model};
  return &module;
}
