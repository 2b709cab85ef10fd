#include "update/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/fail.h"
#include "base/utf8.h"
#include "update/messages.h"

namespace orvel::updates {
namespace {

std::optional<bool> boolean_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

Result<Command> Command::parse(const json::Value& command) {
  if (!command.is_object()) return fail(messages::command_invalid);
  auto op = command.find("op");
  if (op == command.end() || !op->is_string()) return fail(messages::command_invalid);
  const std::string& name = op->get_ref<const std::string&>();
  Command parsed;
  if (name == "updates_configure") {
    auto checks = boolean_member(command, "automatic_checks");
    auto downloads = boolean_member(command, "automatic_downloads");
    if (!checks || !downloads || command.size() != 3) return fail(messages::command_invalid);
    parsed.op = Op::configure;
    parsed.automatic_checks = *checks;
    parsed.automatic_downloads = *downloads;
    return parsed;
  }
  if (command.size() != 1) return fail(messages::command_invalid);
  if (name == "updates_get") parsed.op = Op::get;
  else if (name == "updates_check") parsed.op = Op::check;
  else if (name == "updates_download") parsed.op = Op::download;
  else if (name == "updates_restart") parsed.op = Op::restart;
  else return fail(messages::command_invalid);
  return parsed;
}

Updater::Updater(std::filesystem::path folder, Sender sender, const Preferences& preferences)
    : folder_(std::move(folder)),
      sender_(std::move(sender)),
      current_version_(kCurrentVersion),
      automatic_checks_(preferences.automatic_checks),
      automatic_downloads_(preferences.automatic_downloads),
      highest_verified_(preferences.highest_verified),
      monotonic_([] { return std::chrono::steady_clock::now(); }),
      unix_now_([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}

void Updater::set_clocks(std::function<std::chrono::steady_clock::time_point()> monotonic, SystemClock unix_now) {
  monotonic_ = std::move(monotonic);
  unix_now_ = std::move(unix_now);
}

json::Value Updater::snapshot() const {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  return json::Value{{"enabled", enabled_},
                     {"currentVersion", current_version_},
                     {"latestVersion", text_or_null(latest_version_)},
                     {"state", state_},
                     {"downloadedBytes", downloaded_bytes_},
                     {"totalBytes", total_bytes_},
                     {"automaticChecks", automatic_checks_},
                     {"automaticDownloads", automatic_downloads_},
                     {"error", text_or_null(error_)}};
}

void Updater::start(Job job) {
  if (operation_) return;
  std::uint64_t id = ++operation_counter_;
  Job::Kind kind = job.kind;
  if (kind == Job::Kind::restore) job.verified = highest_verified_;
  auto thread = launch(std::move(job), folder_, sender_, id);
  if (!thread) {
    fail(messages::worker_start);
    return;
  }
  operation_.emplace(Operation{id, std::move(*thread)});
  state_ = kind == Job::Kind::download ? "downloading" : "checking";
  error_.reset();
  downloaded_bytes_ = 0;
}

void Updater::fail(std::string_view sentence) {
  state_ = "error";
  error_ = std::string(sentence);
}

bool Updater::receive(const Message& message, Preferences& preferences, const SaveSettings& save) {
  if (!operation_ || operation_->id != message.operation) return false;
  if (const auto* progress = std::get_if<Progress>(&message.body)) {
    if (state_ != "downloading" || progress->bytes <= downloaded_bytes_ || progress->bytes > total_bytes_) return false;
    downloaded_bytes_ = progress->bytes;
    return true;
  }
  // The job has ended: dropping its operation joins its thread.
  operation_.reset();
  const auto& result = std::get<JobResult>(message.body);
  if (!result) {
    fail(result.error());
  } else if (std::holds_alternative<Restored>(*result)) {
    state_ = "idle";
  } else {
    const Selection& selection = std::get<Checked>(*result).selection;
    if (const auto* newer = std::get_if<Newer>(&selection)) {
      const Candidate& found = newer->candidate;
      const bool below_verified = highest_verified_ && found.version < *highest_verified_;
      if (below_verified || (checked_ && found.version < checked_->version)) {
        fail(messages::older_release);
      } else if (checked_ && found.version == checked_->version && !found.same_archive(*checked_)) {
        fail(messages::archive_changed);
      } else {
        state_ = "available";
        latest_version_ = found.version.text();
        total_bytes_ = found.bytes;
        downloaded_bytes_ = 0;
        checked_ = found;
        if (!highest_verified_ || *highest_verified_ < found.version) {
          auto previous = preferences.highest_verified;
          preferences.highest_verified = found.version;
          if (auto saved = save(); !saved) {
            preferences.highest_verified = std::move(previous);
            fail(saved.error());
          } else {
            highest_verified_ = found.version;
          }
        }
      }
    } else if (std::holds_alternative<Current>(selection)) {
      if (checked_ || (highest_verified_ && *Version::parse(current_version_) < *highest_verified_)) {
        fail(messages::older_release);
      } else {
        state_ = "current";
        latest_version_ = current_version_;
        total_bytes_ = 0;
      }
    } else {
      state_ = "unavailable";
      latest_version_.reset();
      total_bytes_ = 0;
      checked_.reset();
    }
  }
  download_automatically();
  return true;
}

void Updater::download() {
  if (operation_) return;
  if (!checked_) {
    fail(messages::check_first);
    return;
  }
  start(Job::download(*checked_));
}

void Updater::download_automatically() {
  if (kInstallsItself && automatic_downloads_ && state_ == "available") download();
}

Result<void> Updater::restart() const {
  // Qualified: the member `fail` puts the updater in its error state.
  if (operation_) return orvel::fail(messages::wait_for_job);
  return orvel::fail(messages::nothing_staged);
}

std::optional<std::string> Updater::take_installation_error() {
  auto folder = managed_directory(folder_);
  if (!folder) return std::nullopt;
  const std::filesystem::path path = *folder / kInstallError;
  std::string text;
  {
    auto file = open_regular(path);
    if (!file) return std::nullopt;
    text.resize(kMaxInstallError);
    std::size_t filled = 0;
    while (filled < text.size()) {
      ssize_t n = ::read(file->fd(), text.data() + filled, text.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
  }
  if (!crdt::valid_utf8(text) || ::unlink(path.c_str()) != 0) return std::nullopt;
  return text;
}

void Updater::check(Preferences& preferences, const SaveSettings& save) {
  if (operation_) return;
  last_check_ = monotonic_();
  auto previous = preferences.last_attempt;
  preferences.last_attempt = unix_now_();
  if (auto saved = save(); !saved) {
    preferences.last_attempt = previous;
    fail(saved.error());
    return;
  }
  start(Job::check());
}

bool Updater::tick(Preferences& preferences, const SaveSettings& save) {
  if (!preferences.automatic_checks || operation_) return false;
  if (last_check_ && monotonic_() - *last_check_ < kCheckEvery) return false;
  check(preferences, save);
  return true;
}

Result<json::Value> Updater::serve(const Command& command, Preferences& preferences,
                                                       const SaveSettings& save) {
  switch (command.op) {
    case Command::Op::get:
      break;
    case Command::Op::check:
      check(preferences, save);
      break;
    case Command::Op::download:
      download();
      break;
    case Command::Op::configure: {
      Preferences previous = preferences;
      preferences.automatic_checks = command.automatic_checks;
      preferences.automatic_downloads = command.automatic_downloads;
      if (auto saved = save(); !saved) {
        preferences = previous;
        fail(saved.error());
        break;
      }
      automatic_checks_ = preferences.automatic_checks;
      automatic_downloads_ = preferences.automatic_downloads;
      download_automatically();
      break;
    }
    case Command::Op::restart:
      if (auto allowed = restart(); !allowed) return pass(std::move(allowed));
      break;
  }
  return snapshot();
}

}  // namespace orvel::updates
