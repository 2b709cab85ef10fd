/*
 * Answers the page requests that act on windows, through a table from operation name to function.
 * find() gives the function or null, and the function receives a Call holding references to the
 * shell, the window, the request's source and its command. Most operations check the command, act,
 * and reply once; host_ready passes its request on after its own steps, and the shortcut change
 * may be answered later. The closing operations first test that the command belongs to the
 * window's current activation, so a late answer from a page can't hide a window that was opened
 * again.
 */
#include "shell/window_ops.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <utility>

#include "base/fail.h"
#include "desktop/locale.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "shell/surface_window.h"
#include "shell/window_list.h"
#include "shell/windowing.h"
#include "shortcut/messages.h"
#include "worker/worker.h"

namespace orvel::desktop::window_ops {

namespace {

// The page reported ready: its activation, the shortcut's status and the
// events kept for it go to it, and the worker learns of it.
void host_ready(const Call& c) {
  // The locale comes first, and a failure ends the request before page_ready is called, so the
  // kept events are not taken out for a page that gets an error.
  if (json::find(c.command, "locale"))
    if (auto r = c.shell.select_locale(c.command, false); !r) return c.reply(pass(r));
  // page_ready hands over the kept events; they are held here and delivered only after the
  // shortcut status, the appearance and the worker request have gone out.
  auto pending = c.window.page_ready(c.source.page);
  panel::owner_ready(c.shell.windows(), c.window.kind(), c.source.page);
  if (c.window.binding()) c.window.binding()->moved();
  c.window.dispatch("orvel:quick-add-shortcut", c.shell.shortcut().status());
  // Again here: a change between the page's host_info and now reached no one.
  c.shell.follow_appearance(c.window);
  // No reply is made here on success: the request goes on under the same source, so the answer can
  // find its way back to the page.
  c.shell.send_request(c.source, c.command);
  // While the program is quitting the kept events are dropped. Otherwise one that can't be
  // delivered shows its error in the window and the rest are still tried.
  if (!c.shell.quitting()) {
    for (auto& p : pending)
      if (auto r = c.window.deliver(std::move(p)); !r) c.window.display_error(r.error());
  }
  // A close may have begun before this page was ready to hear of it; telling it now lets it answer
  // with host_close or host_close_failed.
  if (c.window.close().waiting()) c.window.dispatch("orvel:closing", json::Value::object());
}

// Unlike host_ready, where the locale is optional, a command without one is refused. The reply
// carries the tag now in force, which is read after the selection.
void host_locale(const Call& c) {
  if (!json::find(c.command, "locale")) return c.reply(fail(sentences::invalid_command));
  if (auto r = c.shell.select_locale(c.command, true); !r) return c.reply(pass(r));
  c.reply(json::Value{{"locale", std::string(locale::current().tag)}});
}

// The page agreed to close.
void host_close(const Call& c) {
  // Two different refusals: `reactivated` means the command is from an earlier activation,
  // `cancelled` means no close is waiting for this page's consent. In both the window is left
  // alone.
  if (!c.window.close().current_activation(c.command))
    return c.reply(json::Value{{"closing", false}, {"reactivated", true}});
  if (!c.window.close().confirms(c.source.page)) return c.reply(json::Value{{"closing", false}, {"cancelled", true}});
  c.window.close().settled();
  // Focus goes back to a panel's owner only if this window is active, so a close finishing in the
  // background doesn't pull the user away from another window.
  c.shell.windows().hide(c.window, !c.shell.quitting() && c.window.active());
  c.reply(json::Value{{"closing", true}});
}

// The page could not save: the window stays, and so does the program.
void host_close_failed(const Call& c) {
  if (!c.window.close().current_activation(c.command) || !c.window.close().confirms(c.source.page))
    return c.reply(json::Value{{"keptOpen", true}, {"reactivated", true}});
  // Calling off the quit comes after the checks, so a stale failure report can't stop a quit that
  // is under way.
  c.shell.call_off_quit();
  // A hidden or minimised owner is shown before its panel, so that the panel doesn't come up
  // without the window it belongs to.
  if (c.window.binding())
    if (SurfaceWindow* owner = c.shell.windows().find(c.window.binding()->owner());
        owner && (!owner->shown() || owner->minimised()))
      owner->show();
  c.window.show();
  c.reply(json::Value{{"keptOpen", true}});
}

void host_quit(const Call& c) {
  c.shell.quit(false);
  c.reply(json::Value{{"closing", true}});
}

// The page hides its window directly, without having been asked to close. The main window is
// refused, and any waiting close is settled before hiding so that it doesn't stay open on a hidden
// window.
void hide_window(const Call& c) {
  if (c.window.kind() == Surface::main) return c.reply(fail(shell::messages::main_not_hidden));
  if (!c.window.close().current_activation(c.command))
    return c.reply(json::Value{{"hidden", false}, {"reactivated", true}});
  c.window.close().settled();
  c.shell.windows().hide(c.window, !c.shell.quitting());
  c.reply(json::Value{{"hidden", true}});
}

void open_panel(const Call& c) {
  if (c.shell.quitting()) return c.reply(fail(shell::messages::quitting_panel));
  // panel_section returns null for a missing value, a non-string and an unknown name alike, so one
  // message covers all three.
  auto section = windowing::panel_section(json::find(c.command, "panel"));
  if (!section) return c.reply(fail(shell::messages::choose_page));
  Presentation p{std::nullopt, json::Value{{"panel", std::string(*section)}}, "orvel:open-panel"};
  // A request from the panel itself changes the section in place: its binding records the new
  // section and the page gets the event, with no new owner or placement.
  if (c.window.kind() == Surface::panel) {
    if (c.window.binding()) c.window.binding()->open_on(*section);
    auto r = c.window.deliver(std::move(p));
    return r ? c.reply(json::Value{{"opened", true}}) : c.reply(pass(r));
  }
  // A missing or null anchor keeps the one set earlier. A bad anchor fails the request before
  // anything is presented.
  if (const json::Value* anchor = json::find(c.command, "anchor"); anchor && !anchor->is_null()) {
    auto rect = c.window.read_anchor(*anchor);
    if (!rect) return c.reply(pass(rect));
    c.window.set_anchor(*rect);
  }
  auto r = panel::present(c.shell.windows(), c.window.kind(), *section, true, std::move(p));
  r ? c.reply(json::Value{{"opened", *r}}) : c.reply(pass(r));
}

// Where the main page's Settings button now is.
void panel_anchor(const Call& c) {
  if (c.window.kind() != Surface::main) return c.reply(fail(shell::messages::main_only_anchor));
  const json::Value* anchor = json::find(c.command, "anchor");
  // A missing anchor is read as a null value, so it takes the same error path as a malformed one.
  auto rect = c.window.read_anchor(anchor ? *anchor : json::Value());
  if (!rect) return c.reply(pass(rect));
  c.window.set_anchor(*rect);
  // The new anchor is stored before the panel is asked to follow, since its placement depends on
  // it.
  panel::follow(c.shell.windows(), c.window.kind());
  c.reply(json::Value{{"updated", true}});
}

void dismiss_panel(const Call& c) {
  for (auto& other : c.shell.windows()) {
    // A panel already waiting to close is passed over, so a second dismissal doesn't ask again.
    // The reply is an empty object whether or not a panel was found.
    if (other->binding() && other->binding()->owner() == c.source.surface && other->shown() &&
        !other->close().waiting()) {
      other->request_close();
      break;
    }
  }
  c.reply(json::Value::object());
}

void window_action(const Call& c) {
  const json::Value* action = json::find(c.command, "action");
  if (!action || *action != "close") return c.reply(fail(shell::messages::window_action));
  c.shell.close_surface(c.window);
  c.reply(json::Value{{"closing", true}});
}

void fit_content(const Call& c) {
  if (c.window.kind() != Surface::quick_add) return c.reply(fail(shell::messages::quick_entry_only));
  const json::Value* height = json::find(c.command, "height");
  // Only the type is checked here; whole and fractional numbers both pass, and the range is left
  // to the window's fit_content.
  if (!height || !height->is_number()) return c.reply(fail(windowing::invalid_content_height));
  c.reply(c.window.fit_content(height->get<double>()));
}

void zoom(const Call& c) {
  const json::Value* direction = json::find(c.command, "direction");
  // The range is tested on the 64-bit value before it is narrowed: 4294967297 cast straight to int
  // would typically become 1 and pass as a zoom step.
  if (!direction || !direction->is_number_integer() || direction->get<std::int64_t>() < -1 ||
      direction->get<std::int64_t>() > 1)
    return c.reply(fail(shell::messages::zoom_direction));
  auto zoomed = c.window.zoom_by(static_cast<int>(direction->get<std::int64_t>()));
  if (!zoomed) return c.reply(pass(zoomed));
  // The panel's placement is in its owner's page units and its own.
  if (c.window.kind() == Surface::panel) {
    if (c.window.binding()) c.window.binding()->moved();
  } else {
    panel::follow(c.shell.windows(), c.window.kind());
  }
  c.reply(json::Value{{"zoom", *zoomed}});
}

void set_quick_add_shortcut(const Call& c) {
  if (c.shell.quitting()) return c.reply(fail(shortcuts::messages::quitting));
  // The route keeps the page, request id and surface name by value, since an answer that comes
  // later can't use this Call's references.
  auto answer = c.shell.shortcut().set(
      c.command, shortcuts::ReplyRoute{c.source.page, c.source.id, std::string(surface_name(c.source.surface))});
  // There are three outcomes: an error is replied, a value is replied at once, and an empty
  // optional means that no reply is made here.
  if (!answer) return c.reply(pass(std::move(answer)));
  if (*answer) return c.reply(std::move(**answer));
  // The controller answers with a Reply event once the desktop has.
}

void quick_add_shortcut(const Call& c) { c.reply(c.shell.shortcut().status()); }

// Each operation named once.
constexpr std::pair<std::string_view, Op> kOps[] = {
    {"host_ready", host_ready},
    {"host_locale", host_locale},
    {"host_close", host_close},
    {"host_close_failed", host_close_failed},
    {"host_quit", host_quit},
    {"hide_window", hide_window},
    {"open_panel", open_panel},
    {"panel_anchor", panel_anchor},
    {"dismiss_panel", dismiss_panel},
    {"window_action", window_action},
    {"fit_content", fit_content},
    {"zoom", zoom},
    {"set_quick_add_shortcut", set_quick_add_shortcut},
    {"quick_add_shortcut", quick_add_shortcut},
};

// Every row is a window op or steps in front of a worker op, and every
// window op has its row.
using Row = std::pair<std::string_view, Op>;
// Both checks run at compile time, so a misspelt name in either list, or a window op added without
// a function, stops the build.
static_assert(std::ranges::all_of(kOps, [](const Row& r) {
  return std::ranges::find(kWindowOps, r.first) != kWindowOps.end() ||
         std::ranges::find(worker::kWorkerOps, r.first) != worker::kWorkerOps.end();
}));
static_assert(std::ranges::all_of(kWindowOps, [](std::string_view name) {
  return std::ranges::find(kOps, name, &Row::first) != std::end(kOps);
}));

}  // namespace

void Call::reply(const Result<json::Value>& result) const { window.reply(source, result); }

// Null is an ordinary result, not an error: it tells the caller that the request isn't handled by
// this table.
Op find(std::string_view op) {
  auto row = std::ranges::find(kOps, op, &std::pair<std::string_view, Op>::first);
  return row == std::end(kOps) ? nullptr : row->second;
}

}  // namespace orvel::desktop::window_ops
