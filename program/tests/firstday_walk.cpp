// A new user's first day with the whole program, in its real windows: the
// program starts as `orvel-desktop` starts it, and a walk run from its own
// event loop drives it with real X input (xdotool) and reads each window's
// page back. firstday_check.sh runs it on a display with a window manager
// and a notification daemon, first for the day in English, then after a
// restart in Arabic and in Chinese.
//   FIRSTDAY_PHASE=day firstday_walk ORVEL_DESKTOP
//       adding, editing, completing, undo, search, lists, `--add` while
//       running, quick entry, Settings, a reminder and its action, quitting
//   FIRSTDAY_PHASE=again firstday_walk ORVEL_DESKTOP
//       the restart: the day's tasks in the language ORVEL_LOCALE names
//   FIRSTDAY_PHASE=keyboard firstday_walk ORVEL_DESKTOP
//       a day from the keyboard alone: adding, editing, completing, undo,
//       search, Settings and snoozing a reminded task, with no pointer
//       event from the first key to the last
//   FIRSTDAY_PHASE=soak SOAK_TASKS=N firstday_walk ORVEL_DESKTOP
//       N tasks added, edited, completed and deleted, Settings and quick
//       entry opened and closed N / 20 times each; prints "soak PSS MIB";
//       SOAK_STEPS (default "edit,complete,windows") leaves steps out
//   FIRSTDAY_PHASE=fresh firstday_walk ORVEL_DESKTOP
//       a start on the same data; prints "fresh PSS MIB" once it is drawn
// gtest first: the X headers define None and Bool.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../bench/tree_memory.h"
#include "program/run.h"
#include "program/startup.h"
#include "runtime/runtime.h"
#include "shell/tests/window_support.h"
#include "worker/tests/notification_daemon.h"
#include "worker/worker.h"

// Last: the X headers define names such as Status and None.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace orvel::desktop {
namespace {

using namespace std::chrono_literals;
using notifications::testing::Daemon;
using testing::wait_for;

std::string desktop_binary;  // the program itself, for the second starts

// The shown top-level window whose title starts with `title`.
GtkWindow* window_titled(std::string_view title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* name = gtk_window_get_title(window);
    if (name && std::string_view(name).starts_with(title) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

WebKitWebView* view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = view_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// One window of the program and the page in it.
struct Page {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  std::string eval(const std::string& script) const { return testing::eval(view, script); }
  bool is(const std::string& script) const { return eval(script) == "true"; }
  std::string xid() const { return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)))); }
  void focus() const {
    std::string command = "xdotool windowactivate --sync " + xid() + " 2>/dev/null || xdotool windowfocus --sync " + xid();
    EXPECT_EQ(std::system(command.c_str()), 0);
    wait_for([] { return false; }, 200ms);
  }
  // The screen position of the middle of the element the script `element`
  // names.
  bool centre(const std::string& element, int& x, int& y) const {
    std::string rect = eval("(() => { const r = (" + element + ")?.getBoundingClientRect(); return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)].join(' ') : ''; })()");
    int left = 0, top = 0;
    if (std::sscanf(rect.c_str(), "\"%d %d\"", &left, &top) != 2) return false;
    origin(x, y);
    x += left;
    y += top;
    return true;
  }
  // The screen position of the page's top left corner.
  void origin(int& x, int& y) const {
    int dx = 0, dy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), 0, 0, &dx, &dy);
    x += dx;
    y += dy;
  }
  // A real click of the pointer, `count` times, on the element.
  void click(const std::string& element, int count = 1) const {
    eval("(" + element + ")?.scrollIntoView({ block: 'center', behavior: 'instant' })");
    wait_for([] { return false; }, 300ms);
    int x = 0, y = 0;
    ASSERT_TRUE(centre(element, x, y)) << element << " is not in the page";
    std::string command = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                          std::to_string(count) + " --delay 80 1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
};

Page page_titled(std::string_view title, std::chrono::milliseconds limit = 30s) {
  Page page;
  wait_for(
      [&] {
        page.window = window_titled(title);
        page.view = page.window ? view_in(GTK_WIDGET(page.window)) : nullptr;
        return page.view != nullptr;
      },
      limit);
  return page;
}

void keys(const std::string& keys) { EXPECT_EQ(std::system(("xdotool key --clearmodifiers " + keys).c_str()), 0); }
void type(const std::string& text) { EXPECT_EQ(std::system(("xdotool type --delay 25 " + json::quote(text)).c_str()), 0); }
void settle(std::chrono::milliseconds time = 500ms) { wait_for([] { return false; }, time); }

// Settings in its panel, opened with its key from the main window; no view
// when it did not open.
Page open_settings(const Page& main) {
  main.focus();
  keys("ctrl+comma");
  Page panel;
  if (!wait_for([&] {
        panel = page_titled("Settings and lists", 100ms);
        return panel.view && panel.is("document.getElementById('settings-menu')?.open === true");
      }, 30s))
    panel.view = nullptr;
  return panel;
}

std::string css(const std::string& selector) { return "document.querySelector(" + json::quote(selector) + ")"; }

std::string row(const std::string& title) {
  return "[...document.querySelectorAll('#task-scroll li.task')].find((row) => row.querySelector('.task-title')?.textContent === " +
         json::quote(title) + ")";
}
std::string has_row(const std::string& title) { return "Boolean(" + row(title) + ")"; }
std::string titles(const Page& page) {
  return page.eval("[...document.querySelectorAll('#task-scroll li.task .task-title')].map((t) => t.textContent).join(' | ')");
}

// Whether the row of `title` shows its contents on screen: inside its border
// and rounded corners, a card drawn as an empty outline is its fill alone,
// a few colours; its title's anti-aliased text has hundreds. (The whole card
// with its border's edges had 85 colours when drawn empty.)
void expect_row_drawn(const Page& page, const std::string& title, const std::string& shot) {
  std::string rect = page.eval("(() => { const r = " + row(title) +
                               "?.getBoundingClientRect(); return r ? [r.left + 6, r.top + 6, r.width - 12, r.height - 12].map(Math.round).join(' ') : ''; })()");
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(rect.c_str(), "\"%d %d %d %d\"", &left, &top, &width, &height), 4) << title << ": " << rect;
  int x = 0, y = 0;
  page.origin(x, y);
  ASSERT_EQ(testing::screenshot(shot), 0);
  std::string file = std::string(ORVEL_CHECK_ARTEFACTS) + "/" + shot + ".png";
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x + left) + "+" + std::to_string(y + top);
  std::string command = "convert '" + file + "' -crop " + crop + " +repage -format %k info:";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  int colours = 0;
  EXPECT_EQ(std::fscanf(out, "%d", &colours), 1);
  pclose(out);
  EXPECT_GT(colours, 60) << "the row of " << title << " is drawn blank (" << colours << " colours in " << crop << ")";
}

// The list filter row of a list: its name and its count apart, on one line.
void expect_list_filter_apart(const Page& page) {
  EXPECT_TRUE(page.is(
      "(() => { const name = document.querySelector('#list-filter-options .sidebar-list-name')?.getBoundingClientRect();"
      " const count = document.querySelector('#list-filter-options .filter-count')?.getBoundingClientRect();"
      " return Boolean(name && count) && count.left - name.right >= 6 && Math.abs(count.top - name.top) < 12; })()"))
      << page.eval("document.querySelector('#list-filter-options li')?.textContent");
}

// The first section is headed "Now" in the page's language, and the date
// and time fields and the page's own formats follow that language.
void expect_language(const Page& page, const std::string& tag, const std::string& dir) {
  EXPECT_EQ(page.eval("document.documentElement.lang"), json::quote(tag));
  EXPECT_EQ(page.eval("document.documentElement.dir"), json::quote(dir));
  EXPECT_TRUE(page.is("document.getElementById('today-heading').textContent === OrvelI18n.t('Now')"))
      << page.eval("document.getElementById('today-heading').textContent");
  EXPECT_EQ(page.eval("new Intl.DateTimeFormat().resolvedOptions().locale"), json::quote(tag));
  for (const char* field : {"due", "due-time"})
    EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('" + std::string(field) + "')).direction"), "\"ltr\"") << field;
}

// Where on screen the field `id` changes when its value goes from `base` to
// `changed`: the left and right edges of the pixels that differ.
struct Span {
  int left = 0, right = 0;
};
Span changed_span(const Page& page, const std::string& id, const std::string& base, const std::string& changed) {
  std::string field = "document.getElementById('" + id + "')";
  std::string rect = page.eval("(() => { const r = " + field + ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(' '); })()");
  int left = 0, top = 0, width = 0, height = 0;
  if (std::sscanf(rect.c_str(), "\"%d %d %d %d\"", &left, &top, &width, &height) != 4) return {};
  int x = 0, y = 0;
  page.origin(x, y);
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x + left) + "+" + std::to_string(y + top);
  std::string dir = std::string(ORVEL_CHECK_ARTEFACTS);
  auto shoot = [&](const std::string& value, const std::string& name) {
    page.eval(field + ".value = " + json::quote(value));
    settle(400ms);
    std::string command = "import -window root -crop " + crop + " +repage '" + dir + "/" + name + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  };
  shoot(base, "field-a.png");
  shoot(changed, "field-b.png");
  page.eval(field + ".value = " + json::quote(base));
  std::string command = "convert '" + dir + "/field-a.png' '" + dir + "/field-b.png' -compose difference -composite -colorspace gray -threshold 10% -format %@ info:";
  FILE* out = popen(command.c_str(), "r");
  Span span;
  int w = 0, h = 0, dx = 0, dy = 0;
  if (out && std::fscanf(out, "%dx%d+%d+%d", &w, &h, &dx, &dy) == 4) span = {dx, dx + w};
  if (out) pclose(out);
  return span;
}

// The parts of the date and time fields lie side by side with one separator
// between neighbours, whatever the language orders first; the hour is left of
// the minutes. A right-to-left mark in a separator would pull a part across
// it, leaving two separators together.
void expect_fields_in_order(const Page& page) {
  Span day = changed_span(page, "due", "2026-12-20", "2026-12-13");
  Span month = changed_span(page, "due", "2026-12-20", "2026-05-20");
  Span year = changed_span(page, "due", "2026-12-20", "1999-12-20");
  std::vector<Span> parts{day, month, year};
  std::ranges::sort(parts, {}, &Span::left);
  int first = parts[1].left - parts[0].right, second = parts[2].left - parts[1].right;
  EXPECT_TRUE(first > 2 && second > 2 && std::abs(first - second) <= 3)
      << "date parts at " << day.left << ".." << day.right << " (day), " << month.left << ".." << month.right << " (month), "
      << year.left << ".." << year.right << " (year)";
  Span hour = changed_span(page, "due-time", "09:00", "10:00");
  Span minute = changed_span(page, "due-time", "09:00", "09:35");
  EXPECT_LT(hour.right, minute.left) << "hour at " << hour.left << ".." << hour.right << ", minutes at " << minute.left << ".." << minute.right;
}

// Editing a task: the dock's pill leaves the editor free and the form is on screen.
void expect_editor_clear(const Page& page) {
  EXPECT_FALSE(page.is("document.getElementById('entry-actions').checkVisibility({ visibilityProperty: true, opacityProperty: true })"))
      << "the dock's pill covers the editor";
  EXPECT_TRUE(page.is("(() => { const r = document.getElementById('task-form').getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; })()"))
      << page.eval("JSON.stringify(document.getElementById('task-form').getBoundingClientRect())");
}

// Control+Z, confirmed when the page asks.
void undo(const Page& page) {
  keys("ctrl+z");
  if (wait_for([&] { return page.is("document.getElementById('undo-confirm').open"); }, 1s)) keys("Return");
}

// "/" opens the search, `words` find the task `title` alone, Escape closes it.
void search_finds_alone(const Page& page, const std::string& words, const std::string& title) {
  keys("slash");
  ASSERT_TRUE(wait_for([&] { return page.is("document.activeElement?.id === 'task-search'"); }, 10s));
  type(words);
  EXPECT_TRUE(wait_for([&] { return page.eval("[...document.querySelectorAll('#search-results li.task .task-title')].map((t) => t.textContent).join('|')") == json::quote(title); }, 10s))
      << page.eval("document.getElementById('search-results').textContent");
  keys("Escape");
  EXPECT_TRUE(wait_for([&] { return page.is("document.getElementById('search-section').hidden"); }, 10s));
}

void add_in_dock(const Page& page, const std::string& text, const std::string& title) {
  keys("ctrl+n");
  ASSERT_TRUE(wait_for([&] { return page.is("document.activeElement?.closest('#task-title') !== null"); }, 10s));
  type(text);
  keys("Return");
  EXPECT_TRUE(wait_for([&] { return page.is(has_row(title)); }, 15s)) << title << " never showed: " << titles(page);
}

// Each row's title and the group it is in, but for the titles `except`: a
// letter that reached the list's shortcuts completes, reschedules or pins a
// row and moves it.
std::string row_places(const Page& page, const std::vector<std::string>& except = {}) {
  std::string skip = "[";
  for (const auto& title : except) skip += json::quote(title) + ",";
  skip += "]";
  return page.eval("(() => { const skip = new Set(" + skip + "); return [...document.querySelectorAll('#task-scroll li.task')]"
                   ".map((r) => [r.querySelector('.task-title')?.textContent, r.closest('[data-task-group]')?.dataset.taskGroup])"
                   ".filter(([title]) => !skip.has(title)).map((p) => p.join(' @ ')).sort().join(' | '); })()");
}

// Entries typed at a person's pace while the program runs on: the steps of
// `script` (a shell list of xdotool calls and pauses) in the background, so
// the window keeps taking the keys as they come.
void type_in_background(const std::string& script) {
  EXPECT_EQ(std::system(("(" + script + ") >/dev/null 2>&1 &").c_str()), 0);
}

// "Save and start another task" leaves the next title ready for typing; Ctrl+N
// a moment after Enter and a burst of entries lose no word.
void walk_entry_chains(const Page& page) {
  page.focus();
  std::string before = row_places(page);
  const std::string key = "xdotool key --clearmodifiers ", text = "xdotool type --delay 25 ";
  // As a person types it; then with the next keys coming 1 ms apart, while
  // the save that Ctrl+Enter or Enter started is still running.
  const std::string quick = "xdotool key --clearmodifiers --delay 1 ";
  type_in_background(key + "ctrl+n; sleep 0.5; " + text + "Golf; " + key + "ctrl+Return; sleep 1; " + text +
                     "'India juliet'; " + key + "Return; sleep 0.5; " + key + "ctrl+n; sleep 0.5; " + text + "Kilo; " +
                     quick + "ctrl+Return l i m a space m i k e Return; sleep 0.5; " + key + "ctrl+n; sleep 0.5; " +
                     text + "Alpha; " + key + "Return; sleep 0.1; " + key + "ctrl+n; " + text + "'Bravo gap'; " + key +
                     "Return; sleep 0.5; " + key + "ctrl+n; sleep 0.5; " + text + "Oscar; " + quick +
                     "Return ctrl+n p a p a space q u e b e c Return");
  std::vector<std::string> wanted{"Golf", "India juliet", "Kilo", "lima mike", "Alpha", "Bravo gap", "Oscar", "papa quebec"};
  std::string script;
  for (int i = 1; i <= 50; ++i) {
    std::string title = "Burst " + std::to_string(100 + i).substr(1) + " entry";
    wanted.push_back(title);
    // One every 0.35 s. Due in three weeks, they wait below the day's tasks,
    // which the restart draws first.
    script += key + "ctrl+n; xdotool type --delay 5 '" + title + " in 3 weeks'; " + key + "Return; sleep 0.2; ";
  }
  EXPECT_TRUE(wait_for([&] { return page.is(has_row("Oscar") + " && !document.getElementById('entry-dock').classList.contains('open')"); }, 30s))
      << titles(page);
  settle(1s);
  type_in_background(script + "true");
  EXPECT_TRUE(wait_for([&] { return page.is(has_row("Burst 50 entry") + " && !document.getElementById('entry-dock').classList.contains('open')"); }, 120s))
      << titles(page);
  settle(1s);
  for (const auto& title : wanted) EXPECT_TRUE(page.is(has_row(title))) << title << " was not saved whole: " << titles(page);
  std::string after = row_places(page, wanted);
  EXPECT_EQ(after, before) << "typing the entries changed other tasks";
  ASSERT_EQ(testing::screenshot("firstday-8-entry-chains"), 0);
}

void walk_day(Daemon& daemon) {
  Page main = page_titled("Orvel");
  ASSERT_NE(main.view, nullptr) << "no main window";
  ASSERT_TRUE(wait_for([&] { return main.is("window.orvelUIReady === true && document.querySelectorAll('#task-scroll li.task').length >= 4"); }, 60s));
  settle();
  expect_language(main, "en-GB", "ltr");
  EXPECT_EQ(main.eval("new Date(2026, 11, 19, 9, 5).toLocaleString()"), "\"19/12/2026, 09:05:00\"");
  ASSERT_EQ(testing::screenshot("firstday-1-start"), 0);
  main.focus();

  // The composer keeps its width while text is typed.
  keys("ctrl+n");
  ASSERT_TRUE(wait_for([&] { return main.is("document.getElementById('entry-dock').classList.contains('open')"); }));
  settle();
  std::string open_width = main.eval("document.getElementById('entry-dock').getBoundingClientRect().width");
  type("Buy milk tomorrow at 9am");
  settle();
  EXPECT_EQ(main.eval("document.getElementById('entry-dock').getBoundingClientRect().width"), open_width);
  keys("Return");
  ASSERT_TRUE(wait_for([&] { return main.is(has_row("Buy milk")); }, 15s)) << titles(main);
  add_in_dock(main, "Call mum every sunday", "Call mum");
  add_in_dock(main, "Pay rent on the 1st", "Pay rent on the 1st");
  keys("Escape");
  settle();

  // Edit: the title replaced, then Escape saves it.
  main.click(row("Buy milk") + "?.querySelector('.task-title')", 2);
  ASSERT_TRUE(wait_for([&] { return main.is("document.querySelector('li.task.is-editing #task-form') !== null"); }, 10s));
  settle();
  expect_editor_clear(main);
  EXPECT_TRUE(main.is("document.getElementById('pin-task').checkVisibility()"));
  ASSERT_EQ(testing::screenshot("firstday-2-editing"), 0);
  keys("ctrl+a");
  type("Buy oat milk");
  keys("Escape");
  ASSERT_TRUE(wait_for([&] { return main.is(has_row("Buy oat milk") + " && !document.querySelector('li.task.is-editing')"); }, 15s));

  // Completing the first sample task moves it to "Completed today"; the
  // edited row stays drawn.
  const std::string sample = "Click the circle to complete a task";
  main.click(row(sample) + "?.querySelector('.completion')");
  ASSERT_TRUE(wait_for([&] { return main.is("Boolean(document.querySelector('#completed-today-tasks') && [...document.querySelectorAll('#completed-today-tasks li.task')].some((r) => r.textContent.includes(" + json::quote(sample) + ")))"); }, 10s));
  settle(1s);
  expect_row_drawn(main, "Buy oat milk", "firstday-3-completed");

  // Undo reopens it.
  undo(main);
  EXPECT_TRUE(wait_for([&] { return main.is(row(sample) + "?.closest('#today-tasks') != null"); }, 10s)) << "undo did not reopen the task";

  // Search finds the edited task alone.
  search_finds_alone(main, "oat", "Buy oat milk");

  // A task whose notes hold subtasks, edited and left with Escape, then
  // found by a word of its notes: its row stays drawn when the filter panel
  // opens.
  const std::string subtasks = "Try a task with subtasks";
  main.click(row(subtasks) + "?.querySelector('.task-title')", 2);
  ASSERT_TRUE(wait_for([&] { return main.is("document.querySelector('li.task.is-editing #task-form') !== null"); }, 10s));
  settle();
  keys("Escape");
  ASSERT_TRUE(wait_for([&] { return main.is("!document.querySelector('li.task.is-editing')"); }, 10s));
  keys("slash");
  ASSERT_TRUE(wait_for([&] { return main.is("document.activeElement?.id === 'task-search'"); }, 10s));
  type("microphone");
  EXPECT_TRUE(wait_for([&] { return main.is("Boolean(document.querySelector('#search-results li.task'))"); }, 10s));
  keys("Escape");
  EXPECT_TRUE(wait_for([&] { return main.is("document.getElementById('search-section').hidden"); }, 10s));

  // The lists in the filter panel.
  main.click(css("#open-filters"));
  ASSERT_TRUE(wait_for([&] { return main.is("document.getElementById('workspace-navigation').matches(':popover-open')"); }, 10s));
  settle();
  expect_row_drawn(main, subtasks, "firstday-4-subtasks-row");
  expect_list_filter_apart(main);
  ASSERT_EQ(testing::screenshot("firstday-4-filters"), 0);
  keys("Escape");
  settle();

  // A second start with --add while the program runs.
  EXPECT_EQ(std::system((desktop_binary + " --add 'Buy bread'").c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return main.is(has_row("Buy bread")); }, 20s)) << "the added task never reached the window";

  // Quick entry opens whole on the work area of the pointer's monitor.
  EXPECT_EQ(std::system(("xdotool mousemove 640 400; " + desktop_binary + " --quick-add").c_str()), 0);
  Page quick = page_titled("Quick entry");
  ASSERT_NE(quick.view, nullptr) << "no quick-entry window";
  ASSERT_TRUE(wait_for([&] { return quick.is("window.orvelUIReady === true && document.activeElement?.closest('#task-title') !== null"); }, 30s));
  settle();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(quick.window)), &frame);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(gdk_display_get_default(), 640, 400), &area);
  EXPECT_TRUE(frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
              frame.y + frame.height <= area.y + area.height)
      << "quick entry at " << frame.width << "x" << frame.height << "+" << frame.x << "+" << frame.y << ", work area "
      << area.width << "x" << area.height << "+" << area.x << "+" << area.y;
  ASSERT_EQ(testing::screenshot("firstday-5-quick-entry"), 0);
  quick.focus();
  type("Water the plants");
  keys("Return");
  EXPECT_TRUE(wait_for([&] { return main.is(has_row("Water the plants")); }, 20s));
  EXPECT_TRUE(wait_for([] { return window_titled("Quick entry") == nullptr; }, 10s)) << "quick entry stayed open";

  // Settings in its panel: reminders switched on, confirmed by a notification.
  Page panel = open_settings(main);
  ASSERT_NE(panel.view, nullptr) << "Settings did not open";
  settle();
  panel.click(css("[data-settings-target='reminders']"));
  ASSERT_TRUE(wait_for([&] { return panel.is("document.getElementById('notifications').checkVisibility()"); }, 10s))
      << panel.eval("document.getElementById('notifications').outerHTML");
  ASSERT_EQ(testing::screenshot("firstday-6-settings"), 0);
  std::size_t before = daemon.notify_calls().size();
  panel.click(css("#notifications"));
  EXPECT_TRUE(wait_for([&] { return daemon.notify_calls().size() > before; }, 15s)) << "switching reminders on showed nothing";
  panel.focus();
  keys("Escape");
  settle();

  // The tasks already due are reminded of now, one a minute: the first
  // reminder's Complete action completes its task.
  main.focus();
  std::string reminded;
  std::uint32_t reminder = 0;
  EXPECT_TRUE(wait_for([&] {
    auto calls = daemon.notify_calls();
    for (std::size_t i = before; i < calls.size() && !reminder; ++i)
      if (!calls[i].actions.empty()) {
        reminder = static_cast<std::uint32_t>(i + 1);
        reminded = calls[i].summary;
      }
    return reminder != 0;
  }, 90s)) << "no reminder was shown";
  if (reminder) {
    EXPECT_EQ(daemon.notify_calls()[reminder - 1].actions,
              (std::vector<std::string>{"default", "Open", "complete", "Complete", "later", "Later"}));
    daemon.emit_action(reminder, "complete");
    EXPECT_TRUE(wait_for([&] { return main.is(row(reminded) + "?.closest('#completed-today-tasks') != null"); }, 20s))
        << "the reminder's Complete left " << reminded << " open";
  }
  ASSERT_EQ(testing::screenshot("firstday-7-end-of-day"), 0);

  walk_entry_chains(main);
}

void walk_again() {
  const char* tag = std::getenv("ORVEL_LOCALE");
  ASSERT_NE(tag, nullptr);
  std::string language = tag;
  std::string dir = language == "ar" ? "rtl" : "ltr";
  Page main = page_titled("Orvel");
  ASSERT_NE(main.view, nullptr) << "no main window";
  ASSERT_TRUE(wait_for([&] { return main.is("window.orvelUIReady === true && " + has_row("Buy oat milk")); }, 60s))
      << "the day's tasks did not come back: " << titles(main) << " / " << main.eval("document.body.innerText.slice(0, 400)");
  settle();
  for (const char* title : {"Buy bread", "Water the plants", "Call mum", "Pay rent on the 1st"})
    EXPECT_TRUE(main.is(has_row(title))) << title;
  expect_language(main, language, dir);
  main.focus();
  main.click(row("Buy oat milk") + "?.querySelector('.task-title')", 2);
  ASSERT_TRUE(wait_for([&] { return main.is("document.querySelector('li.task.is-editing #task-form') !== null"); }, 10s));
  settle();
  expect_editor_clear(main);
  ASSERT_EQ(testing::screenshot("firstday-9-again-" + language), 0);
  // The date and time fields wait in the "Other" menu.
  main.eval("document.getElementById('schedule-other').click()");
  ASSERT_TRUE(wait_for([&] { return main.is("document.getElementById('schedule-popover').matches(':popover-open')"); }, 5s));
  settle();
  expect_fields_in_order(main);
  keys("Escape");
  settle();
  EXPECT_FALSE(main.is("document.getElementById('schedule-menu').open")) << "Escape leaves the menu open";
  keys("Escape");
  settle();
}

// The pointer as the X server knows it, on a connection of its own: the raw
// button and motion events of every device, which the server reports
// whichever window is under the pointer or holds a grab, and where the
// pointer is, since a move to a place (as xdotool makes) has no raw event.
class PointerWatch {
 public:
  PointerWatch() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 2, minor = 2;  // 2.1 and later report raw events to every client
    if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success)
      return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}) XISetMask(bits, type);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    watching_ = true;
  }
  ~PointerWatch() {
    if (display_) XCloseDisplay(display_);
  }
  PointerWatch(const PointerWatch&) = delete;
  PointerWatch& operator=(const PointerWatch&) = delete;

  bool watching() const { return watching_; }
  std::string position() const {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &buttons);
    return std::to_string(x) + "," + std::to_string(y);
  }
  // The pointer events that arrived since the last call.
  int events() {
    XSync(display_, False);
    int count = 0;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_) ++count;
    }
    return count;
  }

 private:
  Display* display_;
  int opcode_ = 0;
  bool watching_ = false;
};

std::string focused_title(const Page& page) {
  return page.eval("document.activeElement?.closest('#task-scroll li.task')?.querySelector('.task-title')?.textContent ?? ''");
}

// The keyboard moved onto the row of `title` with the list's own keys: Down
// from wherever the focus is, then along the rows.
bool reach_row(const Page& page, const std::string& title) {
  for (int press = 0; press < 40; ++press) {
    if (focused_title(page) == json::quote(title)) return true;
    keys(press < 20 ? "Down" : "Up");
    settle(150ms);
  }
  return focused_title(page) == json::quote(title);
}

// Tab through the page until the element `selector` has the focus.
bool tab_to(const Page& page, const std::string& selector, int limit = 40) {
  for (int press = 0; press < limit; ++press) {
    if (page.is("document.activeElement?.matches(" + json::quote(selector) + ") === true")) return true;
    keys("Tab");
    settle(100ms);
  }
  return false;
}

// The due time, in Unix milliseconds, of the open task `title` in the
// workspace file; 0 when there is none.
std::int64_t due_of(const std::string& title) {
  auto snapshot = runtime::execute(std::getenv("ORVEL_CLIENT_FILE"), R"({"op":"snapshot"})", std::time(nullptr));
  if (!snapshot) return 0;
  for (const auto& task : (*snapshot)["tasks"])
    if (task.value("title", "") == title && task.value("due", json::Value()).is_number_integer()) return task["due"].get<std::int64_t>();
  return 0;
}

std::int64_t tomorrow_at_nine() {
  std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  day.tm_mday += 1;
  day.tm_hour = 9;
  day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&day)) * 1000;
}

std::string row_group(const std::string& title) { return row(title) + "?.closest('[data-task-group]')?.dataset.taskGroup"; }

// Before any window is shown: a click on the bare root window, so that the
// watch's silence later means something.
void calibrate(PointerWatch& pointer) {
  ASSERT_TRUE(pointer.watching()) << "the X server reports no raw pointer events";
  ASSERT_EQ(std::system("xdotool mousemove --sync 3 3 click 1"), 0);
  EXPECT_EQ(pointer.position(), "3,3");
  EXPECT_TRUE(wait_for([&] { return pointer.events() > 0; }, 5s)) << "a click went unseen";
}

void walk_keyboard(Daemon& daemon, PointerWatch& pointer) {
  const std::string start = pointer.position();
  auto untouched = [&](const char* step) {
    EXPECT_EQ(pointer.events(), 0) << "a pointer event came during " << step;
    EXPECT_EQ(pointer.position(), start) << "the pointer moved during " << step;
  };

  Page main = page_titled("Orvel");
  ASSERT_NE(main.view, nullptr) << "no main window";
  ASSERT_TRUE(wait_for([&] { return main.is("window.orvelUIReady === true && document.querySelectorAll('#task-scroll li.task').length >= 4"); }, 60s));
  settle();
  main.focus();

  keys("ctrl+n");
  ASSERT_TRUE(wait_for([&] { return main.is("document.activeElement?.closest('#task-title') !== null"); }, 10s));
  type("Buy milk");
  keys("Return");
  ASSERT_TRUE(wait_for([&] { return main.is(has_row("Buy milk")); }, 15s)) << titles(main);
  keys("Escape");
  settle();
  untouched("adding");

  // Enter on the row opens its editor; Escape saves the edit.
  ASSERT_TRUE(reach_row(main, "Buy milk")) << "the keyboard never reached the new row: " << focused_title(main);
  keys("Return");
  ASSERT_TRUE(wait_for([&] { return main.is("document.querySelector('li.task.is-editing #task-title')?.contains(document.activeElement) === true"); }, 10s))
      << "Enter did not open the editor with the caret in the title";
  keys("ctrl+a");
  type("Buy oat milk");
  keys("Escape");
  ASSERT_TRUE(wait_for([&] { return main.is(has_row("Buy oat milk") + " && !document.querySelector('li.task.is-editing')"); }, 15s)) << titles(main);
  untouched("editing");

  // Space on the row completes it; Control+Z reopens it.
  ASSERT_TRUE(reach_row(main, "Buy oat milk")) << focused_title(main);
  keys("space");
  ASSERT_TRUE(wait_for([&] { return main.is(row("Buy oat milk") + "?.closest('#completed-today-tasks') != null"); }, 10s))
      << "Space did not complete the task";
  settle();
  undo(main);
  EXPECT_TRUE(wait_for([&] { return main.is(row("Buy oat milk") + "?.closest('#completed-today-tasks') == null"); }, 10s))
      << "undo did not reopen the task";
  untouched("completing and undo");

  search_finds_alone(main, "oat", "Buy oat milk");
  untouched("search");

  // Settings: its Reminders page reached with Tab, its switch turned with Space.
  Page panel = open_settings(main);
  ASSERT_NE(panel.view, nullptr) << "Settings did not open";
  settle();
  ASSERT_TRUE(tab_to(panel, "[data-settings-target='reminders']")) << "Tab never reached Reminders";
  keys("Return");
  ASSERT_TRUE(wait_for([&] { return panel.is("document.getElementById('notifications').checkVisibility()"); }, 10s));
  ASSERT_TRUE(tab_to(panel, "#notifications")) << "Tab never reached the reminders switch";
  std::size_t before = daemon.notify_calls().size();
  keys("space");
  EXPECT_TRUE(wait_for([&] { return daemon.notify_calls().size() > before; }, 15s)) << "switching reminders on showed nothing";
  ASSERT_EQ(testing::screenshot("keyboard-1-settings"), 0);
  keys("Escape");
  EXPECT_TRUE(wait_for([] { return window_titled("Settings and lists") == nullptr; }, 10s)) << "Escape left Settings open";
  untouched("Settings");

  // The sample tasks are due already: the first reminder comes at once, and
  // its task is snoozed to tomorrow with "s" on its row.
  std::string reminded;
  ASSERT_TRUE(wait_for([&] {
    auto calls = daemon.notify_calls();
    for (std::size_t i = before; i < calls.size() && reminded.empty(); ++i)
      if (!calls[i].actions.empty()) reminded = calls[i].summary;
    return !reminded.empty();
  }, 90s)) << "no reminder was shown";
  main.focus();
  std::string was = main.eval(row_group(reminded));
  ASSERT_TRUE(reach_row(main, reminded)) << "the keyboard never reached " << reminded << ": " << focused_title(main);
  keys("s");
  ASSERT_TRUE(wait_for([&] { return main.is("document.getElementById('snooze-options').contains(document.activeElement)"); }, 10s))
      << "s did not open the snooze choices";
  const std::string on_tomorrow = "document.activeElement?.dataset.value === 'tomorrow'";
  for (int press = 0; press < 4 && !main.is(on_tomorrow); ++press) {
    keys("Down");
    wait_for([&] { return main.is(on_tomorrow); }, 1s);
  }
  keys("Return");
  EXPECT_TRUE(wait_for([&] { return main.eval(row_group(reminded)) != was; }, 10s))
      << reminded << " stayed in " << was;
  EXPECT_EQ(due_of(reminded), tomorrow_at_nine()) << reminded << " was not snoozed to tomorrow at 09:00";
  ASSERT_EQ(testing::screenshot("keyboard-2-snoozed"), 0);
  untouched("snoozing");
}

// Each task through the composer, its editor, its circle and the Delete
// key, as the page's own controls take them; the page reports progress in
// `soakDone` or `soakError`.
constexpr const char* kSoakTasks = R"JS((async (count, editing, completing) => {
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (ready, what) => {
    for (let waited = 0; !ready(); waited += 10) {
      if (waited > 10000) throw new Error(`stuck at ${what}`);
      await wait(10);
    }
  };
  const row = (text) => [...document.querySelectorAll("#task-scroll li.task")].find((li) => li.querySelector(".task-title")?.textContent === text);
  const key = (target, key) => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  for (let i = 0; i < count; i += 1) {
    const title = `Soak task ${i}`;
    document.getElementById("open-entry").click();
    await until(() => document.activeElement?.closest("#task-title"), "the composer");
    document.execCommand("insertText", false, title);
    key(document.activeElement, "Enter");
    await until(() => row(title) && !document.getElementById("entry-dock").classList.contains("open"), "the new row");
    let shown = title;
    if (editing) {
      row(title).querySelector(".task-title").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
      await until(() => document.querySelector("li.task.is-editing #task-title")?.contains(document.activeElement), "the editor");
      document.execCommand("insertText", false, " edited");
      key(document.activeElement, "Escape");
      shown = `${title} edited`;
      await until(() => row(shown) && !document.querySelector("li.task.is-editing"), "the edited row");
    }
    if (completing) {
      row(shown).querySelector(".completion input").click();
      await until(() => row(shown)?.closest("#completed-today-tasks"), "the completion");
      await wait(50);
    }
    const done = row(shown);
    done.focus();
    key(done, "Delete");
    await until(() => !row(shown), "the deletion");
  }
})(%d, %d, %d).then(() => { window.soakDone = true; }, (error) => { window.soakError = String(error); }))JS";

// Escape as a person presses it again when the first press came before the
// window had the keyboard.
bool closed_by_escape(const Page& page, std::string_view title) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    page.focus();
    keys("Escape");
    if (wait_for([&] { return window_titled(title) == nullptr; }, 5s)) return true;
  }
  return false;
}

void soak() {
  const int count = std::atoi(std::getenv("SOAK_TASKS") ? std::getenv("SOAK_TASKS") : "100");
  Page main = page_titled("Orvel");
  ASSERT_NE(main.view, nullptr) << "no main window";
  ASSERT_TRUE(wait_for([&] { return main.is("window.orvelUIReady === true"); }, 60s));
  settle();
  main.focus();
  // SOAK_STEPS narrows the work down when looking for what holds memory.
  const std::string steps = std::getenv("SOAK_STEPS") ? std::getenv("SOAK_STEPS") : "edit,complete,windows";
  const int edit = steps.find("edit") != std::string::npos, complete = steps.find("complete") != std::string::npos;
  std::string script(std::snprintf(nullptr, 0, kSoakTasks, count, edit, complete) + 1, '\0');
  std::snprintf(script.data(), script.size(), kSoakTasks, count, edit, complete);
  script.pop_back();
  // What the page holds: its elements and its animations.
  const std::string held = "[document.getElementsByTagName('*').length, document.getAnimations().length].join(' ')";
  const std::string before = main.eval(held);
  main.eval(script);
  ASSERT_TRUE(wait_for([&] { return main.is("window.soakDone === true || typeof window.soakError === 'string'"); },
                       std::chrono::seconds(30 + count)));
  ASSERT_TRUE(main.is("window.soakDone === true")) << main.eval("window.soakError");
  const int windows = steps.find("windows") != std::string::npos ? std::max(1, count / 20) : 0;
  for (int i = 0; i < windows; ++i) {
    Page panel = open_settings(main);
    ASSERT_NE(panel.view, nullptr) << "Settings did not open";
    ASSERT_TRUE(closed_by_escape(panel, "Settings and lists")) << "Settings stayed open";
    EXPECT_EQ(std::system((desktop_binary + " --quick-add").c_str()), 0);
    Page quick = page_titled("Quick entry");
    ASSERT_NE(quick.view, nullptr) << "no quick-entry window";
    ASSERT_TRUE(wait_for([&] { return quick.is("window.orvelUIReady === true && document.activeElement?.closest('#task-title') !== null"); }, 30s));
    ASSERT_TRUE(closed_by_escape(quick, "Quick entry")) << "quick entry stayed open";
  }
  // What the engine frees lazily is let go of before the figure is taken.
  settle(3000ms);
  // Every task is gone again: nothing of theirs stays in the page.
  const std::string after = main.eval(held);
  std::printf("soak page elements and animations %s before, %s after\n", before.c_str(), after.c_str());
  EXPECT_EQ(after, before) << "the page kept elements or animations of the deleted tasks";
  std::printf("soak PSS %.1f\n", bench::tree_pss_mib());
  for (const auto& [name, mib] : bench::tree_pss_each()) std::printf("soak process %s %.1f\n", name.c_str(), mib);
}

void fresh() {
  Page main = page_titled("Orvel");
  ASSERT_NE(main.view, nullptr) << "no main window";
  ASSERT_TRUE(wait_for([&] { return main.is("window.orvelUIReady === true"); }, 60s));
  settle(3000ms);
  std::printf("fresh PSS %.1f\n", bench::tree_pss_mib());
  for (const auto& [name, mib] : bench::tree_pss_each()) std::printf("fresh process %s %.1f\n", name.c_str(), mib);
}

struct Walk {
  bool day;
  PointerWatch* keyboard;  // the keyboard-only day's
  Daemon* daemon;
  void (*other)();  // a phase beside the day and the restart
  bool done = false;
};

TEST(FirstDay, Walk) {
  const char* phase = std::getenv("FIRSTDAY_PHASE");
  ASSERT_NE(phase, nullptr);
  const std::string_view name = phase;
  std::optional<PointerWatch> pointer;
  if (name == "keyboard") {
    calibrate(pointer.emplace());
    if (::testing::Test::HasFailure()) return;
  }
  Walk walk{name == "day", pointer ? &*pointer : nullptr, nullptr, name == "soak" ? &soak : name == "fresh" ? &fresh : nullptr};
  Daemon daemon;
  ASSERT_TRUE(daemon.up()) << "the notification daemon did not start";
  walk.daemon = &daemon;
  Roads roads;
  roads.execute = [](const std::filesystem::path& workspace, std::span<const json::Value> requests) {
    std::vector<std::string> texts;
    for (const auto& request : requests) texts.push_back(json::dump(request));
    return runtime::execute_together(workspace, texts, worker::now_seconds());
  };
  roads.run = [&walk](Running&& running) {
    g_timeout_add(
        200,
        [](gpointer data) {
          auto* w = static_cast<Walk*>(data);
          if (w->other) w->other();
          else if (w->day) walk_day(*w->daemon);
          else if (w->keyboard) walk_keyboard(*w->daemon, *w->keyboard);
          else walk_again();
          w->done = true;
          // Quit as a person does, from the main window.
          Page main = page_titled("Orvel", 1s);
          if (main.view) main.focus();
          keys("ctrl+q");
          return G_SOURCE_REMOVE;
        },
        &walk);
    return run_instance(std::move(running));
  };
  EXPECT_EQ(start({}, roads, std::cout, std::cerr), 0);
  EXPECT_TRUE(walk.done);
}

}  // namespace
}  // namespace orvel::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: FIRSTDAY_PHASE=day|again|keyboard|soak|fresh firstday_walk ORVEL_DESKTOP\n");
    return 2;
  }
  orvel::desktop::desktop_binary = argv[1];
  return RUN_ALL_TESTS();
}
