// What the checks in real windows share: a scripted worker, waiting while
// the GTK main loop runs, reading values back from a page, and screenshots.
// Include after gtest and before the X headers' None and Bool can clash.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_loop.h"
#include "shell/shell.h"
#include "shell/worker_seam.h"
#include "base/fail.h"

namespace orvel::desktop::testing {

using namespace std::chrono_literals;

// A worker that records what it was given and answers page requests from
// `answers` by op; an op without an answer is echoed back.
struct ScriptedWorker {
  using Answer = std::function<Result<json::Value>(const json::Value& command)>;

  std::mutex mutex;
  std::map<std::string, Answer, std::less<>> answers;
  std::vector<json::Value> requests;  // {"page", "id", "surface", "command"}
  std::vector<std::string> other;     // "shutdown", "shutdown restart", "view_reset"
  std::string refusal;                // when set, shutdowns are refused with it
  worker::ScriptedWorker worker;

  ScriptedWorker() {
    answers["host_info"] = [](const json::Value&) {
      return json::Value{{"platform", "linux"}, {"capabilities", json::Value::object()}};
    };
  }

  // False when the worker thread could not start.
  bool start(Proxy proxy) {
    auto spawned = worker::spawn(proxy, [this](worker::Message&& m, const Proxy& p) {
      std::lock_guard lock(mutex);
      if (auto* r = std::get_if<worker::PageRequest>(&m)) {
        requests.push_back({{"page", r->source.page}, {"id", r->source.id},
                            {"surface", std::string(surface_name(r->source.surface))}, {"command", r->command}});
        if (r->source.id == 0) return true;
        auto answer = answers.find(r->command.value("op", ""));
        auto result = answer != answers.end() ? answer->second(r->command)
                                              : Result<json::Value>(json::Value{{"echo", r->command}});
        p.post(UiEvent{UiEvent::Reply{r->source, std::move(result)}});
      } else if (auto* shutdown = std::get_if<worker::Shutdown>(&m)) {
        other.push_back(shutdown->restart ? "shutdown restart" : "shutdown");
        if (refusal.empty()) return false;
        p.post(UiEvent{UiEvent::QuitRefused{refusal}});
      } else if (std::holds_alternative<worker::ViewReset>(m)) {
        other.push_back("view_reset");
      }
      return true;
    });
    if (!spawned) return false;
    worker = std::move(*spawned);
    return true;
  }
  void stop() {
    worker::Message m = worker::Shutdown{};
    worker.sender.try_send(m);
    if (worker.thread.joinable()) worker.thread.join();
  }
  std::vector<json::Value> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
  bool saw(std::string_view op) {
    for (const auto& r : seen())
      if (r["command"].value("op", "") == op) return true;
    return false;
  }
  bool saw_other(std::string_view what) {
    std::lock_guard lock(mutex);
    return std::ranges::find(other, what) != other.end();
  }
  void refuse_shutdowns(std::string sentence) {
    std::lock_guard lock(mutex);
    refusal = std::move(sentence);
    other.clear();
  }
};

// Runs the main loop until `done` or the limit; answers `done` at the end.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    g_usleep(5000);
  }
  return done();
}

// The JSON text of a script's value in a web view's page; empty when the
// script could not run.
inline std::string eval(WebKitWebView* view, const std::string& script) {
  struct Out {
    bool done = false;
    std::string json;
  } out;
  std::string wrapped =
      "JSON.stringify((function(){ try { return " + script + "; } catch (e) { return 'threw ' + e; } })())";
  webkit_web_view_evaluate_javascript(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v && jsc_value_is_string(v)) {
          g_autofree char* s = jsc_value_to_string(v);
          o->json = s;
        }
        if (v) g_object_unref(v);
        o->done = true;
      },
      &out);
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!out.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return out.json;
}

// Saves the whole screen as ARTEFACTS/NAME.png once the compositor painted;
// answers the command's exit status.
inline int screenshot(const std::string& name) {
  wait_for([] { return false; }, 700ms);
  std::filesystem::path dir = ORVEL_CHECK_ARTEFACTS;
  std::filesystem::create_directories(dir);
  std::string cmd = "import -window root '" + (dir / (name + ".png")).string() + "'";
  return std::system(cmd.c_str());
}

// A real shortcut controller with key grabs on this check's own X display,
// whatever session the machine runs, so no check reaches a desktop portal.
inline shortcuts::Controller x11_shortcut(const EventLoop& loop, const std::filesystem::path& workspace) {
  shortcuts::Options options = shortcut_options();
  options.session = {false, std::nullopt, "x11"};
  auto made = shortcuts::Controller::create(workspace, shortcut_proxy(loop.proxy()), std::move(options));
  if (!made) {
    std::fprintf(stderr, "shortcut controller: %s\n", made.error().c_str());
    std::abort();
  }
  return std::move(*made);
}

}  // namespace orvel::desktop::testing
