// The program's windows: at most one of each kind, the main window first,
// each made when first needed and hidden rather than destroyed.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/surface_window.h"
#include "base/fail.h"

namespace orvel::desktop {

class WindowList {
 public:
  WindowList(Proxy proxy, SurfaceWindow::Events& events, std::filesystem::path workspace)
      : proxy_(std::move(proxy)), events_(events), workspace_(std::move(workspace)) {}
  // Owned windows go before their owners.
  ~WindowList();
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;

  // Makes the main window; it becomes the first.
  Result<void> create_main();
  // The window of `kind`, made now when there is none yet.
  Result<SurfaceWindow*> open(Surface kind);
  // The panel window, made transient for `owner` when there is none yet.
  Result<SurfaceWindow*> open_panel(const SurfaceWindow& owner);

  SurfaceWindow& main() const { return *windows_.front(); }
  bool is_main(const SurfaceWindow& window) const { return &window == windows_.front().get(); }
  SurfaceWindow* find(Surface kind) const;
  SurfaceWindow* find(GtkWidget* window) const;

  auto begin() const { return windows_.begin(); }
  auto end() const { return windows_.end(); }

  // Hides the window; its panel hides with it, and a panel it was gives the
  // focus back to its owner when `return_focus` and the owner is usable.
  void hide(SurfaceWindow& window, bool return_focus);
  // Asks the windows of `kind`, and the panels they own, to close.
  void close_kind(Surface kind);
  void close_all();

 private:
  Result<SurfaceWindow*> add(Surface kind, GtkWidget* owner);

  Proxy proxy_;
  SurfaceWindow::Events& events_;
  std::filesystem::path workspace_;
  std::vector<std::unique_ptr<SurfaceWindow>> windows_;
};

}  // namespace orvel::desktop
