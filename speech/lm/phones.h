// espeak-ng's phoneme mnemonics (its -x output for US English) in the
// phone set of the acoustic model's dictionary, for words the dictionary
// lacks.
#ifndef ORVEL_SPEECH_LM_PHONES_H_
#define ORVEL_SPEECH_LM_PHONES_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvel::lm {

// "d'EntIst" → "D EH N T IH S T"; none when a symbol has no phone here.
std::optional<std::string> dictionary_phones(std::string_view mnemonics);

}  // namespace orvel::lm

#endif  // ORVEL_SPEECH_LM_PHONES_H_
