/*
 * Ties the settings panel to its owner through a `PanelBinding` kept on the panel window, looking
 * the owner up in the `WindowList` when it is needed. Opening binds the panel, places it, shows it
 * and then delivers the presentation. Later moves only set a flag in the binding; `sync`, run
 * after a loop pass, does the placing and matches the panel's visibility to its owner's. A close
 * still waiting for its page holds back showing, hiding and closing on lost focus.
 */
#include "shell/panel_binding.h"

#include <gtk/gtk.h>

#include "base/fail.h"
#include "shell/messages.h"
#include "shell/placement.h"
#include "shell/window_list.h"

namespace orvel::desktop {

bool PanelBinding::owner_ready(const std::string& page) {
  // A panel opened before its owner's page was known has an empty page here and adopts the first
  // one that reports. After that a different page, such as one from a reload, answers false.
  if (owner_page_.empty()) owner_page_ = page;
  return owner_page_ == page;
}

namespace {

Result<void> place(WindowList& windows, SurfaceWindow& panel) {
  if (!panel.binding()) return {};
  // Cleared before anything can fail, so a placement that fails is not tried again on every pass
  // but waits for the next `moved`.
  panel.binding()->placed();
  SurfaceWindow* owner = windows.find(panel.binding()->owner());
  if (!owner) return fail(shell::messages::owner_gone);
  auto origin = placement::place_panel(panel.window(), panel.zoom(), owner->window(), owner->zoom(), owner->anchor());
  if (!origin) return pass(origin);
  // The origin is empty where windows can only be sized, and then the page is told nothing.
  if (*origin && panel.ready())
    panel.dispatch("orvel:panel-placement", json::Value{{"originX", (*origin)->first}, {"originY", (*origin)->second}});
  return {};
}

// Whether the panel or a window of its own has the focus.
bool has_focus(GtkWidget* w) {
  if (gtk_window_is_active(GTK_WINDOW(w))) return true;
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWindow* top = GTK_WINDOW(l->data);
    if (!gtk_window_is_active(top)) continue;
    // Walks up the whole transient chain, so a dialog opened from a dialog of the panel still
    // counts as the panel's focus.
    for (GtkWindow* p = gtk_window_get_transient_for(top); p; p = gtk_window_get_transient_for(p))
      if (GTK_WIDGET(p) == w) found = true;
  }
  g_list_free(all);
  return found;
}

}  // namespace

Result<bool> panel::present(WindowList& windows, Surface owner_kind, std::string_view section,
                                                bool toggle, Presentation p) {
  SurfaceWindow* owner = windows.find(owner_kind);
  if (owner_kind == Surface::panel || !owner) return fail(shell::messages::needs_owner);
  std::string owner_page = owner->page().value_or("");
  auto opened = windows.open_panel(*owner);
  if (!opened) return pass(opened);
  SurfaceWindow& panel = **opened;
  if (toggle && panel.binding() && panel.binding()->same(owner_kind, owner_page, section)) {
    panel.request_close();
    return false;
  }
  if (!owner->usable()) owner->show();
  // Must come before `bind`, which replaces the old binding and with it the owner compared here.
  if (!panel.binding() || panel.binding()->owner() != owner_kind) panel.attach_to(*owner);
  // A fresh binding starts with no focus seen, so `focus_changed` cannot close the panel before
  // focus first reaches it. It keeps `section` as a view, so the text behind it must outlive the
  // binding.
  panel.bind(PanelBinding(owner_kind, owner_page, section));
  if (auto placed = place(windows, panel); !placed) {
    panel.unbind();
    return pass(placed);
  }
  panel.show();
  if (auto r = owner->deliver(Presentation{std::nullopt, json::Value::object(), "orvel:panel-opened"}); !r)
    return pass(r);
  if (p.event == "orvel:invite") {
    if (auto r = panel.deliver(Presentation{std::nullopt, json::Value{{"panel", "lists"}}, "orvel:open-panel"}); !r)
      return pass(r);
  }
  // Delivered last because `p` is moved from here, while the invite check above still reads its
  // event.
  if (auto r = panel.deliver(std::move(p)); !r) return pass(r);
  return true;
}

void panel::follow(WindowList& windows, Surface owner) {
  for (auto& w : windows)
    if (w->binding() && w->binding()->owner() == owner) w->binding()->moved();
}

void panel::owner_ready(WindowList& windows, Surface owner, const std::string& page) {
  for (auto& w : windows) {
    if (!w->binding() || w->binding()->owner() != owner) continue;
    if (!w->binding()->owner_ready(page)) {
      w->hide();
      w->unbind();
    }
  }
}

Result<void> panel::sync(WindowList& windows) {
  SurfaceWindow* panel = nullptr;
  for (auto& w : windows)
    if (!panel && w->binding()) panel = w.get();
  if (!panel) return {};
  SurfaceWindow* owner = windows.find(panel->binding()->owner());
  if (!owner) return {};
  bool waiting = panel->close().waiting();
  if (owner->usable()) {
    // Placed before it reappears, so a panel whose owner moved while it was hidden comes back at
    // the new position.
    if (panel->binding()->needs_placing())
      if (auto r = place(windows, *panel); !r) return r;
    if (panel->minimised() && !waiting) panel->deiconify();
    if (!panel->shown() && !waiting) panel->reappear();
  } else if (panel->shown() && !waiting) {
    panel->hide();
  }
  return {};
}

void panel::focus_changed(WindowList& windows) {
  for (auto& w : windows) {
    if (!w->binding() || !w->shown() || w->close().waiting()) continue;
    if (has_focus(w->window())) {
      w->binding()->focus_seen();
      continue;
    }
    if (!w->binding()->had_focus()) continue;
    // Focus that went back to the owner keeps the panel open; only focus that went elsewhere
    // closes it.
    for (auto& o : windows)
      if (o->kind() == w->binding()->owner() && o->active()) return;
    w->request_close();
    return;
  }
}

}  // namespace orvel::desktop
