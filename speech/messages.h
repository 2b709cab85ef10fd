// Sentences of the speech layer, shown to the person as they are.
#ifndef ORVEL_SPEECH_MESSAGES_H_
#define ORVEL_SPEECH_MESSAGES_H_

#include <string_view>

namespace orvel::capture::msg {

// Microphone and capture.
inline constexpr std::string_view kNoMicrophone = "No microphone is available. Connect one and try again.";
// Around the audio library's own text.
inline constexpr std::string_view kMicrophoneAccessBefore = "Could not use the microphone: ";
// Begins with the full stop that closes the library's text, so that text should come without one.
inline constexpr std::string_view kMicrophoneAccessAfter =
    ". Check microphone access in system settings and the selected input device.";
// Given when the chosen rate lies outside 1 to 384000 Hz.
inline constexpr std::string_view kRateUnsupported =
    "This microphone's sample rate is not supported. Choose another input device.";
// Given when the chosen channel count lies outside 1 to 64.
inline constexpr std::string_view kChannelsUnsupported =
    "This microphone's channel layout is not supported. Choose another input device.";
// Given when the device offers none of kFormats, even after it was reopened with ALSA's format
// conversion allowed.
inline constexpr std::string_view kFormatUnsupported =
    "This microphone's sample format is not supported. Choose another input device.";
inline constexpr std::string_view kCaptureFailed = "Microphone capture failed. Try recording again.";
// Unlike kCaptureFailed, this tells the person that speech was lost, so it fits only where audio
// was dropped.
inline constexpr std::string_view kListeningBehind =
    "Listening could not keep up with the microphone. Some speech was not processed. Close other busy apps and "
    "enable listening again.";
inline constexpr std::string_view kInvalidAudio =
    "The microphone sent invalid audio. Choose another input device and try again.";

// Segmenter.
inline constexpr std::string_view kUtteranceTooLong =
    "A listening utterance exceeded 60 seconds. Pause between reminders and enable listening again.";

// Dictation session.
inline constexpr std::string_view kDictationCancelled = "Dictation cancelled.";
// Followed by the operating system's text.
inline constexpr std::string_view kDictationThread = "Could not start dictation: ";
// Says that no audio came at all, where kNothingRecognised says that no speech was found in it.
inline constexpr std::string_view kNoAudio =
    "The microphone sent no audio. Check its connection and microphone permission in system settings.";
inline constexpr std::string_view kNothingRecognised = "No speech was recognised. Record your task again.";

// Listening session.
inline constexpr std::string_view kListeningPause = "The listening pause must be between 500 and 5000 milliseconds.";
// The segmenter squares the threshold and compares it with a frame's mean energy, so 0.001 becomes
// 0.000001 and 0.2 becomes 0.04. A NaN threshold would make that comparison false for every frame,
// and nothing would count as voiced.
inline constexpr std::string_view kVoiceThreshold =
    "The voice threshold must be a finite number between 0.001 and 0.2.";
// Followed by the operating system's text.
inline constexpr std::string_view kListeningThread = "Could not start listening: ";
// Ends in a colon and a space like the line above, so a cause has to follow it.
inline constexpr std::string_view kInferenceThread = "Could not start speech processing: ";
// Tells of lost speech; kTranscriptsBehind leaves that sentence out, so the two are not
// interchangeable.
inline constexpr std::string_view kListeningEventsBehind =
    "The app could not keep up with listening. Some speech was not processed. Enable listening again.";
inline constexpr std::string_view kTranscriptsBehind =
    "The app could not keep up with listening. Enable listening again.";
// Names processing as the slow part, while kListeningBehind speaks of falling behind the
// microphone.
inline constexpr std::string_view kProcessingBehind =
    "Speech processing could not keep up. Some speech was not processed. Close other busy apps and enable "
    "listening again.";
// Asks for a restart of the app, where kProcessingBehind asks only to enable listening again.
inline constexpr std::string_view kProcessingStopped =
    "Speech processing stopped unexpectedly. Restart the app and try again.";
// The wording of kCaptureFailed for listening, where there is no recording to repeat.
inline constexpr std::string_view kListeningCaptureFailed = "Microphone capture failed. Enable listening again.";

// Transcription.
inline constexpr std::string_view kModelNotBundled =
    "The bundled speech model is missing. Reinstall Orvel, or run speech/setup.sh for a development build.";
inline constexpr std::string_view kRecordingEmpty = "The recording is empty. Record your task again.";
// Exactly 60 seconds is still allowed by this wording. The number is written out here and in
// kUtteranceTooLong, so a changed limit needs its text changed too.
inline constexpr std::string_view kRecordingTooLong = "Recordings must be 60 seconds or shorter.";
inline constexpr std::string_view kRecordingInvalid = "The recording contains invalid audio. Record your task again.";
// Asks for a restart, where kInferenceFailed asks only for a new recording.
inline constexpr std::string_view kModelPoisoned = "Dictation stopped unexpectedly. Restart the app and try again.";
inline constexpr std::string_view kModelMissing = "The bundled dictation model is missing. Reinstall the app.";
// For a model that is present but does not load, which kModelMissing would describe wrongly.
inline constexpr std::string_view kModelUnloadable =
    "The bundled dictation model could not be loaded. Reinstall the app.";
inline constexpr std::string_view kNoMemory =
    "There is not enough memory to start dictation. Close other apps and retry.";
inline constexpr std::string_view kInferenceFailed =
    "Dictation could not process this recording. Record your task again.";
inline constexpr std::string_view kInvalidText = "Dictation returned invalid text. Record your task again.";
inline constexpr std::string_view kTooMuchText = "Dictation returned too much text. Try a shorter recording.";

}  // namespace orvel::capture::msg

#endif  // ORVEL_SPEECH_MESSAGES_H_
