// The task sentences the task-language model is built from: what people
// say to a reminder app, with the date, time and repeat phrases of the
// quick-entry language as the parser reads them.
#ifndef ORVEL_SPEECH_LM_CORPUS_H_
#define ORVEL_SPEECH_LM_CORPUS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace orvel::lm {

// The spoken time and repeat phrases ("tomorrow at five thirty", "every
// monday", "in twenty minutes"): each is one the quick-entry parser takes
// whole as a due time or a repeat.
std::vector<std::string> time_phrases();

// `count` task sentences, lower case, words separated by single spaces,
// the same on every run.
std::vector<std::string> task_sentences(std::size_t count);

}  // namespace orvel::lm

#endif  // ORVEL_SPEECH_LM_CORPUS_H_
