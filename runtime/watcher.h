// Watches one folder (not recursively) with inotify and calls back for
// every event that names one file in it or the folder itself. The callback
// runs on the watcher's own thread.
#ifndef ORVEL_RUNTIME_WATCHER_H_
#define ORVEL_RUNTIME_WATCHER_H_

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include "base/fail.h"

namespace orvel::runtime {

class Watcher {
 public:
  // Fails with the hub's sentences: the watcher cannot be made, or the
  // folder cannot be watched.
  static Result<std::unique_ptr<Watcher>> watch(const std::filesystem::path& folder,
                                                                     std::string file_name,
                                                                     std::function<void()> on_event);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

 private:
  Watcher(int inotify, int stop, std::string file_name, std::function<void()> on_event);
  void run();

  int inotify_;
  int stop_;  // an eventfd that ends the thread
  std::string file_name_;
  std::function<void()> on_event_;
  std::thread thread_;
};

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_WATCHER_H_
