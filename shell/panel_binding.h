// The settings panel's tie to the window that opened it, and what the shell
// does with the panel as its owner moves, reloads, loses the focus or hides.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/events.h"
#include "base/fail.h"

namespace orvel::desktop {

class WindowList;

// Held by the panel window while it is bound to an owner.
class PanelBinding {
 public:
  PanelBinding(Surface owner, std::string owner_page, std::string_view section)
      : owner_(owner), owner_page_(std::move(owner_page)), section_(section) {}

  Surface owner() const { return owner_; }
  // Whether opening `section` from this owner's page again closes the panel.
  bool same(Surface owner, std::string_view owner_page, std::string_view section) const {
    return owner_ == owner && owner_page_ == owner_page && section_ == section;
  }
  void open_on(std::string_view section) { section_ = section; }
  // The owner's page reported ready; false when that page is not the one
  // the panel was opened from, so the panel no longer belongs to it.
  bool owner_ready(const std::string& page);

  // The owner moved, resized or zoomed: place the panel again.
  void moved() { reposition_ = true; }
  bool needs_placing() const { return reposition_; }
  void placed() { reposition_ = false; }

  // Until the panel has had the focus since it was bound, focus still on
  // its way to it has not left it.
  void focus_seen() { focused_ = true; }
  bool had_focus() const { return focused_; }

 private:
  Surface owner_;
  std::string owner_page_;  // empty until the owner's page is known
  std::string_view section_;
  bool reposition_ = true;
  bool focused_ = false;
};

namespace panel {

// Opens the panel beside the window of `owner` on `section` and delivers
// `presentation` to it. With `toggle`, a panel already open there from the
// same page closes instead. Answers whether the panel is open.
Result<bool> present(WindowList& windows, Surface owner, std::string_view section, bool toggle,
                                         Presentation presentation);
// The panels owned by `owner` go where it now is at the next pass.
void follow(WindowList& windows, Surface owner);
// The page of `owner` reported ready: a panel opened from another page hides.
void owner_ready(WindowList& windows, Surface owner, const std::string& page);
// After each pass: a panel follows its owner's place, and shows or hides
// with it.
Result<void> sync(WindowList& windows);
// A panel whose focus went elsewhere than to its owner closes.
void focus_changed(WindowList& windows);

}  // namespace panel

}  // namespace orvel::desktop
