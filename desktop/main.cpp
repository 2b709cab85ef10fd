// orvel-desktop: the running instance's event loop, worker and windows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "desktop/event_loop.h"
#include "desktop/shell.h"
#include "desktop/worker_seam.h"

namespace {

std::filesystem::path workspace_path() {
  if (const char* file = std::getenv("ORVEL_CLIENT_FILE"); file && *file) return file;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::filesystem::path(data) / "orvel" / "workspace.json";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local" / "share" / "orvel" / "workspace.json";
}

int fail(const std::string& sentence) {
  std::fprintf(stderr, "Orvel: %s\n", sentence.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("io.orvel");
  if (!gtk_init_check(&argc, &argv)) return fail("The window system is unavailable.");
  bool focus = argc <= 1;

  orvel::EventLoop loop;
  auto worker = orvel::worker::spawn(loop.proxy(), orvel::worker::default_responder);
  if (!worker) return fail(worker.error());
  worker->thread.detach();  // it ends with its shutdown message or the process

  orvel::Shell shell(loop, worker->sender, workspace_path());
  loop.set_handler([&](orvel::UiEvent&& e) { shell.handle(std::move(e)); });
  loop.set_after_pass([&] { shell.after_pass(); });
  loop.set_on_wake([&] { shell.on_wake(); });
  if (auto made = shell.create_main(); !made) return fail(made.error());
  if (focus) shell.show(orvel::Surface::main);
  return loop.run();
}
