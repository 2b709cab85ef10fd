// The X11 key-grab service: grabs a key combination for the whole X session
// on a connection of its own and reports presses and releases of the grabbed
// combinations to one process-wide handler, from its event thread.
//
// Keys are grabbed by physical position (the keyboard map's key names), with
// every Caps Lock and Num Lock variant, so the chord works whatever the
// layout and lock state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/fail.h"

namespace orvel::shortcuts {

struct GrabRequest {
  std::uint32_t modifiers = 0;  // the chord's modifier bits
  std::uint8_t key = 0;         // the chord's key code
  std::uint32_t id = 0;
  bool operator==(const GrabRequest&) const = default;
};

class KeyGrabService {
 public:
  // Called on the service's thread with the id and whether it was a press.
  using Handler = std::function<void(std::uint32_t id, bool pressed)>;

  // Connects to `display` (empty: $DISPLAY) and starts the event thread.
  // Errors are short texts to embed in a sentence.
  static Result<std::shared_ptr<KeyGrabService>> start(std::string_view display = {});
  // Replaces the one handler of the process.
  static void set_handler(Handler handler);

  // Fails with a text when another client holds any variant of the grab.
  Result<void> grab(const GrabRequest& request);
  Result<void> release(const GrabRequest& request);

  ~KeyGrabService();
  KeyGrabService(const KeyGrabService&) = delete;
  KeyGrabService& operator=(const KeyGrabService&) = delete;

  struct State;

 private:
  explicit KeyGrabService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvel::shortcuts
