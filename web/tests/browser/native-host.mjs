// The browser suite's bridge to the native test host: workspace requests go
// to the real runtime on a temporary workspace file, one JSON line each way;
// window operations stay with the stub host.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const hostProgram = process.env.ORVEL_WEB_TEST_HOST ?? "";

// Ops the shell or the worker answers; everything else is the runtime's.
const WINDOW_OPS = new Set(["open_url", "share", "host_info", "host_ready", "hide_window", "host_close", "host_close_failed", "host_quit", "fit_content", "host_locale", "ack_activation", "ack_transcript", "dictate", "stop_dictation", "cancel_dictation", "usage_event", "open_panel", "window_action", "notifications", "start_listening", "stop_listening", "updates_get", "quick_add_shortcut", "set_quick_add_shortcut", "transfer_export"]);

// `development` runs the workspace as in development, whose snapshots let the
// page trust the local development server.
export function nativeWorkspace({ now = null, development = false } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "orvel-page-host-"));
  const file = join(folder, "workspace.json");
  const args = [...(development ? ["--development"] : []), file, ...(now === null ? [] : [String(Math.floor(now / 1000))])];
  const child = spawn(hostProgram, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  let queue = Promise.resolve();
  // One request at a time, as the worker sends them.
  const request = (command) => {
    const step = queue.then(
      () =>
        new Promise((resolve, reject) => {
          waiting.push((reply) => (reply.ok ? resolve(reply.data) : reject(new Error(reply.error))));
          child.stdin.write(`${JSON.stringify(command)}\n`);
        }),
    );
    queue = step.catch(() => {});
    return step;
  };
  return {
    file,
    request,
    accepts: (op) => !WINDOW_OPS.has(op),
    saved: () => JSON.parse(readFileSync(file, "utf8")),
    close() {
      child.stdin.end();
      child.kill();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
