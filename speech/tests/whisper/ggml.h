// Stand-in for the part of ggml's interface that transcription calls,
// written from what transcription needs of it.
#ifndef ORVEL_STANDIN_GGML_H_
#define ORVEL_STANDIN_GGML_H_

enum ggml_log_level { GGML_LOG_LEVEL_NONE = 0, GGML_LOG_LEVEL_INFO = 2, GGML_LOG_LEVEL_ERROR = 4 };
typedef void (*ggml_log_callback)(enum ggml_log_level level, const char* text, void* user_data);

void ggml_log_set(ggml_log_callback callback, void* user_data);

#endif  // ORVEL_STANDIN_GGML_H_
