#include "program/startup.h"

#include <ostream>

#include "base/fail.h"
#include "base/id.h"
#include "base/system_zone.h"
#include "base/utf8.h"
#include "desktop/locale.h"
#include "desktop/messages.h"
#include "records/text.h"

namespace orvel::desktop {
namespace {

int failed(std::ostream& err, std::string_view sentence) {
  err << messages::failure_prefix << sentence << '\n';
  err.flush();
  return 1;
}

// Saves the task without any window, in this process: the system zone
// first, then the entry under a fresh request id, in one transaction, so
// that the file is written once. Nobody reads the answers, so neither asks
// for a snapshot.
Result<void> headless_add(const Roads& roads, const std::filesystem::path& workspace,
                                              const std::string& text) {
  auto request_id = orvel::workspace::new_id();
  if (!request_id) return pass(std::move(request_id));
  const json::Value requests[] = {
      {{"op", "timezone"}, {"timezone", orvel::workspace::system_zone()}, {"answer", "revision"}},
      {{"op", "entry"}, {"request_id", std::move(*request_id)}, {"text", text}, {"answer", "revision"}},
  };
  if (auto answers = roads.execute(workspace, requests); !answers) return pass(std::move(answers));
  return {};
}

}  // namespace

Result<Invocation> read_arguments(std::span<const std::string> args) {
  for (const auto& arg : args)
    if (!crdt::valid_utf8(arg)) return fail(std::string(messages::argument_encoding));
  auto link = [](std::string_view text) -> Result<Invocation> {
    auto activation = boundary::deep_link(text);
    if (!activation) return pass(std::move(activation));
    return Invocation{std::move(*activation)};
  };
  switch (args.size()) {
    case 0:
      return Invocation{boundary::Activation{boundary::Focus{}}};
    case 1:
      if (args[0] == "--help") return Invocation{PrintHelp{}};
      if (args[0] == "--version") return Invocation{PrintVersion{}};
      if (args[0] == "--quick-add") return Invocation{boundary::Activation{boundary::QuickAdd{}}};
      if (args[0] == "--background") return Invocation{Background{}};
      if (args[0] == "--quit") return Invocation{boundary::Activation{boundary::Quit{}}};
      return link(args[0]);
    case 2:
      if (args[0] == "--add") {
        if (auto checked = boundary::validate_text(args[1]); !checked) return pass(std::move(checked));
        return Invocation{boundary::Activation{boundary::Add{args[1]}}};
      }
      if (args[0] == "--url") return link(args[1]);
      if ((args[0] == "--export" || args[0] == "--import") && !args[1].empty()) {
        using Direction = FileTransfer::Direction;
        return Invocation{FileTransfer{args[0] == "--export" ? Direction::out : Direction::in, args[1]}};
      }
      break;
  }
  return fail(std::string(messages::usage));
}

int start(std::span<const std::string> args, const Roads& roads, std::ostream& out, std::ostream& err) {
  auto workspace = instance::state_path();
  locale::initialise(workspace ? std::optional<std::filesystem::path>(*workspace) : std::nullopt);

  auto invocation = read_arguments(args);
  if (!invocation) return failed(err, invocation.error());
  if (std::holds_alternative<PrintHelp>(*invocation)) {
    out << product << '\n' << usage_line << '\n' << locale::current().help_line << '\n'
        << locale::current().transfer_help_line << '\n' << locale::current().background_help_line << '\n';
    out.flush();
    return 0;
  }
  if (std::holds_alternative<PrintVersion>(*invocation)) {
    out << version_text << '\n';
    out.flush();
    return 0;
  }
  if (!workspace) return failed(err, workspace.error());
  // Like an entry, a file goes through the client runtime in this process,
  // under the workspace lock, whether the program runs or not.
  if (const auto* file = std::get_if<FileTransfer>(&*invocation)) {
    if (!roads.transfer) return failed(err, messages::no_window);
    auto done = roads.transfer(*workspace, *file);
    if (!done) return failed(err, done.error());
    out << *done;
    out.flush();
    return 0;
  }
  if (std::holds_alternative<Background>(*invocation)) {
    auto claimed = instance::claim(*workspace);
    if (!claimed) return failed(err, claimed.error());
    if (!*claimed) return 0;
    if (!roads.run) return failed(err, messages::no_window);
    return roads.run(Running{*workspace, std::move(**claimed), false});
  }
  const auto& activation = std::get<boundary::Activation>(*invocation);

  // An entry is saved by the process that was asked, running or not: the
  // workspace lock orders concurrent writers, a running instance sees the
  // change at once, and a script's burst never fills the queue.
  const auto* add = std::get_if<boundary::Add>(&activation.value);
  if (add && roads.execute) {
    if (auto saved = headless_add(roads, *workspace, add->text); !saved) return failed(err, saved.error());
    return 0;
  }

  auto claimed = instance::claim(*workspace);
  if (!claimed) return failed(err, claimed.error());
  if (!*claimed) {
    // Another process is the running instance; it reads its queue every second.
    if (auto queued = instance::enqueue(*workspace, activation); !queued) return failed(err, queued.error());
    return 0;
  }
  instance::LockFile lock = std::move(**claimed);
  // Nothing runs that could be asked to quit.
  if (std::holds_alternative<boundary::Quit>(activation.value)) return 0;

  if (add) {
    // Without the client runtime the task waits in the queue, where the
    // running instance saves it once it starts.
    if (auto queued = instance::enqueue(*workspace, activation); !queued) return failed(err, queued.error());
    return 0;
  }
  if (!args.empty()) {
    if (auto queued = instance::enqueue(*workspace, activation); !queued) return failed(err, queued.error());
  }
  if (!roads.run) return failed(err, messages::no_window);
  return roads.run(Running{*workspace, std::move(lock), args.empty()});
}

}  // namespace orvel::desktop
