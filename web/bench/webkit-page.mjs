// The page in WebKitGTK, the engine the app runs in: webkit_page.cpp, built
// here with the system's WebKitGTK, opens the built page on a display of its
// own with a user script standing in for the shell's bridge. Shared by
// tasks.webkit.mjs and the page's checks in WebKitGTK (tests/webkit).
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const root = join(import.meta.dirname, "../..");

// The browser suite's stub workspace as the page's host, in the page:
// `handlers` is the source of an object of answers by op. Defines
// `stubWorkspace`, `LIST` and `post` (the one message the runner prints).
export function stubHostSource(handlers) {
  const stub = readFileSync(join(import.meta.dirname, "../tests/browser/workspace-stub.mjs"), "utf8").replace(/^export /gm, "");
  return `${stub}
const hostAnswers = () => (${handlers});
let answers = null;
const request = (command) => new Promise((resolve, reject) => setTimeout(() => {
  try {
    answers ??= hostAnswers();
    if (!answers[command.op]) throw new Error(\`The stub host does not know \${command.op}.\`);
    resolve(structuredClone(answers[command.op](command)));
  } catch (error) {
    reject(error);
  }
}, 0));
Object.defineProperty(window, "orvelHost", { value: Object.freeze({ request }) });
const post = (value) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(value));`;
}

// Builds the runner in `work`, opens `assets` with `script` and returns the
// value the script posted; with `snapshot`, what the view showed then is
// saved there as a PNG.
export function runInWebKit(work, assets, script, { snapshot = null } = {}) {
  const harness = join(work, "webkit_page");
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("c++", ["-std=c++23", "-O2", "-Wall", "-Wextra", "-o", harness, join(import.meta.dirname, "webkit_page.cpp"), ...flags], { stdio: "inherit" });
  writeFileSync(join(work, "user.js"), script);
  const output = execFileSync(join(root, "desktop/tests/with_display.sh"), ["1280x1024x24", harness, assets, join(work, "user.js")], {
    encoding: "utf8",
    env: snapshot ? { ...process.env, ORVEL_WEBKIT_SNAPSHOT: snapshot } : process.env,
    stdio: ["ignore", "pipe", "ignore"],
    timeout: 300000,
  });
  const result = JSON.parse(output.trim().split("\n").at(-1));
  if (result.error) throw new Error(result.error);
  return result;
}
