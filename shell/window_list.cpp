/*
 * Keeps the windows in one vector, looked up by kind or by GTK widget, with the main window at the
 * front. Opening looks for an existing window first and creates one only when there is none.
 * Hiding and closing also reach the panels bound to a window through their binding's owner kind.
 * create_main has to succeed before main() or is_main() is used, since both read the front
 * element.
 */
#include "shell/window_list.h"
#include "base/fail.h"

#include <gtk/gtk.h>

namespace orvel::desktop {

// Popping from the back destroys the windows in reverse order of the vector, so the main window at
// the front goes last.
WindowList::~WindowList() {
  while (!windows_.empty()) windows_.pop_back();
}

Result<void> WindowList::create_main() {
  auto made = SurfaceWindow::create(Surface::main, nullptr, nullptr, proxy_, events_, workspace_);
  if (!made) return pass(made);
  windows_.insert(windows_.begin(), std::move(*made));
  return {};
}

// On failure nothing is added, so a later open tries again.
Result<SurfaceWindow*> WindowList::add(Surface kind, GtkWidget* owner) {
  // Settings and quick entry are hidden, not destroyed, when they close, so
  // each would keep a web process of its own for the rest of the run; in the
  // first window's process they cost a page.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->webview();
  auto made = SurfaceWindow::create(kind, owner, related, proxy_, events_, workspace_);
  if (!made) return pass(made);
  windows_.push_back(std::move(*made));
  return windows_.back().get();
}

Result<SurfaceWindow*> WindowList::open(Surface kind) {
  if (auto* w = find(kind)) return w;
  return add(kind, nullptr);
}

Result<SurfaceWindow*> WindowList::open_panel(const SurfaceWindow& owner) {
  // An existing panel is returned as it is and `owner` is ignored; the owner's widget matters only
  // at creation.
  if (auto* w = find(Surface::panel)) return w;
  return add(Surface::panel, owner.window());
}

SurfaceWindow* WindowList::find(Surface kind) const {
  for (auto& w : windows_)
    if (w->kind() == kind) return w.get();
  return nullptr;
}

SurfaceWindow* WindowList::find(GtkWidget* window) const {
  for (auto& w : windows_)
    if (w->window() == window) return w.get();
  return nullptr;
}

void WindowList::hide(SurfaceWindow& w, bool return_focus) {
  w.hide();
  // The binding is taken off first and kept here, because it still names the owner that has to be
  // told.
  auto binding = w.unbind();
  if (binding) {
    if (SurfaceWindow* owner = find(binding->owner())) {
      bool returned = false;
      if (return_focus && owner->usable()) {
        owner->focus();
        returned = true;
      }
      // The owner hears of the closing even when it got no focus; `returnFocus` is true only if
      // focus() was called above.
      owner->dispatch("orvel:panel-closed", json::Value{{"returnFocus", returned}});
    }
  }
  for (auto& other : windows_)
    if (other->binding() && other->binding()->owner() == w.kind()) other->hide();
}

void WindowList::close_kind(Surface kind) {
  // This only asks: each window's own closing steps decide when it is hidden.
  for (auto& other : windows_)
    if (other->kind() == kind || (other->binding() && other->binding()->owner() == kind)) other->request_close();
}

void WindowList::close_all() {
  for (auto& w : windows_) w->request_close();
}

}  // namespace orvel::desktop
