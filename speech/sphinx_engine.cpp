// PocketSphinx as the speech engine. The model file is the language model;
// the acoustic model ("en-us") and the pronouncing dictionary
// ("cmudict-en-us.dict") sit beside it. A model file that starts with a
// JSGF header is used as a grammar instead of a language model.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "speech/engine.h"

namespace orvel::capture::engine {

const std::string_view kModelFile = "en-us.lm.bin";

namespace {

// Samples go in as 16-bit in chunks of this many, with the cancel flag
// checked between chunks.
constexpr std::size_t kChunk = 4096;

bool is_grammar(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 5> head{};
  in.read(head.data(), head.size());
  return in.gcount() == 5 && std::string_view(head.data(), 5) == "#JSGF";
}

class SphinxModel final : public Model {
 public:
  explicit SphinxModel(ps_decoder_t* decoder) : decoder_(decoder) {}
  ~SphinxModel() override { ps_free(decoder_); }

  bool run(std::span<const float> samples, const std::atomic<bool>* cancel) override {
    hypothesis_.clear();
    has_hypothesis_ = false;
    if (ps_start_utt(decoder_) < 0) return false;
    std::array<std::int16_t, kChunk> pcm{};
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
      if (cancel != nullptr && cancel->load()) {
        ps_end_utt(decoder_);
        return false;
      }
      const std::size_t n = std::min(kChunk, samples.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[at + i], -1.0f, 1.0f) * 32767.0f));
      }
      if (ps_process_raw(decoder_, pcm.data(), n, FALSE, FALSE) < 0) {
        ps_end_utt(decoder_);
        return false;
      }
    }
    if (ps_end_utt(decoder_) < 0) return false;
    std::int32_t score = 0;
    if (const char* hyp = ps_get_hyp(decoder_, &score)) {
      hypothesis_ = hyp;
      has_hypothesis_ = true;
    }
    return true;
  }

  // One hypothesis is one segment.
  std::size_t segment_count() override { return has_hypothesis_ ? 1 : 0; }
  const char* segment_text(std::size_t index) override { return index == 0 ? hypothesis_.c_str() : nullptr; }

 private:
  ps_decoder_t* decoder_;
  std::string hypothesis_;
  bool has_hypothesis_ = false;
};

}  // namespace

void silence_logging() { err_set_logfp(nullptr); }

std::expected<std::unique_ptr<Model>, LoadFailure> load(const std::filesystem::path& model) {
  const std::filesystem::path folder = model.parent_path();
  const std::string acoustic = (folder / "en-us").string();
  const std::string dictionary = (folder / "cmudict-en-us.dict").string();
  const std::string language = model.string();
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(),
                                 is_grammar(model) ? "-jsgf" : "-lm", language.c_str(), "-dict",
                                 dictionary.c_str(), "-logfn", "/dev/null", nullptr);
  if (config == nullptr) return std::unexpected(LoadFailure::kUnloadable);
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (decoder == nullptr) return std::unexpected(LoadFailure::kUnloadable);
  return std::make_unique<SphinxModel>(decoder);
}

}  // namespace orvel::capture::engine
