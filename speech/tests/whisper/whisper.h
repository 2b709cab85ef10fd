// Stand-in for the part of whisper.cpp's interface that transcription calls,
// written from what transcription needs of it. It records every call and
// plays back the segment texts a test sets (standin.h).
#ifndef ORVEL_STANDIN_WHISPER_H_
#define ORVEL_STANDIN_WHISPER_H_

#include <stdbool.h>

#include "ggml.h"

struct whisper_context;
struct whisper_state;

struct whisper_context_params {
  bool use_gpu;
  bool flash_attn;
  int gpu_device;
  bool dtw_token_timestamps;
};

enum whisper_sampling_strategy { WHISPER_SAMPLING_GREEDY, WHISPER_SAMPLING_BEAM_SEARCH };

typedef bool (*whisper_abort_callback)(void* user_data);

struct whisper_full_params {
  enum whisper_sampling_strategy strategy;
  int n_threads;
  bool translate;
  bool no_context;
  bool no_timestamps;
  bool print_special;
  bool print_progress;
  bool print_realtime;
  bool print_timestamps;
  bool suppress_nst;
  float temperature;
  float temperature_inc;
  const char* language;
  struct {
    int best_of;
  } greedy;
  whisper_abort_callback abort_callback;
  void* abort_callback_user_data;
};

struct whisper_context_params whisper_context_default_params(void);
struct whisper_context* whisper_init_from_file_with_params_no_state(const char* path,
                                                                     struct whisper_context_params params);
struct whisper_state* whisper_init_state(struct whisper_context* context);
void whisper_free(struct whisper_context* context);
void whisper_free_state(struct whisper_state* state);
struct whisper_full_params whisper_full_default_params(enum whisper_sampling_strategy strategy);
int whisper_full_with_state(struct whisper_context* context, struct whisper_state* state,
                            struct whisper_full_params params, const float* samples, int n_samples);
int whisper_full_n_segments_from_state(struct whisper_state* state);
const char* whisper_full_get_segment_text_from_state(struct whisper_state* state, int segment);
void whisper_log_set(ggml_log_callback callback, void* user_data);

#endif  // ORVEL_STANDIN_WHISPER_H_
