// Activations and the links that make them: the record handed from the
// command line, links and notifications to the running instance, the
// deep-link grammar, the rule for links opened outside the application, and
// the text and identifier checks they share.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/json.h"
#include "base/url.h"
#include "base/fail.h"

namespace orvel::desktop {
struct UiEvent;
}

namespace orvel::boundary {

inline constexpr std::size_t max_link_bytes = 32768;
inline constexpr std::size_t max_text_bytes = 16384;

// The origin of the local development server, and of the web app (set when
// the program is built).
inline constexpr std::string_view local_origin = "http://127.0.0.1:8787";
std::string_view web_app_origin();

struct Focus {
  bool operator==(const Focus&) const = default;
};
struct QuickAdd {
  bool operator==(const QuickAdd&) const = default;
};
struct Account {
  bool operator==(const Account&) const = default;
};
struct Authorise {
  std::string code;
  bool operator==(const Authorise&) const = default;
};
struct Add {
  std::string text;
  bool operator==(const Add&) const = default;
};
struct Entry {
  std::string text;
  std::optional<std::string> list_id;
  bool operator==(const Entry&) const = default;
};
struct Join {
  std::string uri;
  bool operator==(const Join&) const = default;
};
struct OpenTask {
  std::string list_id;
  std::string task_id;
  bool operator==(const OpenTask&) const = default;
};
// The running instance is asked to close its windows and end.
struct Quit {
  bool operator==(const Quit&) const = default;
};

// One request from outside the running page, tagged by "kind" in JSON.
struct Activation {
  using Value = std::variant<Focus, QuickAdd, Account, Authorise, Add, Entry, Join, OpenTask, Quit>;
  Value value;

  // "focus", "quick_add", "account", "authorise", "add", "entry", "join",
  // "open_task", "quit".
  std::string_view kind() const;
  // Nothing, or the sentence of the first check that fails.
  Result<void> validate() const;
  // Compact JSON: "kind" first, then the fields in order; an entry always
  // writes "list_id", null when there is none.
  void write(json::Writer& out) const;
  std::string to_json() const;

  bool operator==(const Activation&) const = default;
};

// Reads the JSON form. The error text names what was wrong; it is not meant
// for the person.
Result<Activation> read_activation(const json::Value& value);

// The activation a deep link stands for, or "Open the link from Orvel, or ask
// the sender to send it again." (an add link whose entry fails its check
// answers that check's sentence).
Result<Activation> deep_link(std::string_view link);

// The link parsed, when it may be opened in the person's browser: https, or
// plain http to the local development server.
Result<url::Url> external_url(std::string_view link);

// A task text: at most 16,384 bytes, not blank, no control characters other
// than tab, line feed and carriage return. Kept untrimmed by callers.
Result<void> validate_text(std::string_view text);

// Exactly 36 characters, no upper-case letters, a hyphenated UUID.
bool canonical_list_id(std::string_view text);

// A task id, or an occurrence id ending in "_r" and 1 to 4095.
bool valid_task_id(std::string_view text);

// Sorts a link followed in a page: a deep link is posted as an activation, an
// outside link as a request to open it, anything else is dropped silently.
// `post` answers false once the event loop has gone; that is ignored.
using Post = std::function<bool(desktop::UiEvent&&)>;
void route_link(const Post& post, std::string_view link);

}  // namespace orvel::boundary
