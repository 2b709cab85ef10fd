// Runs the built page in Debian's Chromium at https://orvel-app.localhost/,
// served from the asset folder with the asset server's headers, behind a
// test bridge and a stub host that answers its requests.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { assets } from "../support.mjs";

export const ORIGIN = "https://orvel-app.localhost";
export const PAGE = `${ORIGIN}/index.html`;
export const artifacts = process.env.ORVEL_WEB_ARTIFACTS ?? join(assets, "..", "artifacts");

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".webmanifest": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};
const POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; connect-src 'none'; worker-src 'none'; frame-src 'none'; child-src 'none'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The asset server's answer for one request; `files` overrides or removes
// (null) served paths.
function respond(request, files) {
  const url = new URL(request.url());
  const path = url.pathname;
  let body = null;
  if (url.origin === ORIGIN && !url.search && !/[\\%]/.test(path)) {
    if (Object.hasOwn(files, path)) body = files[path] === null ? null : Buffer.from(files[path]);
    else if (/^\/[A-Za-z0-9._/-]+$/.test(path) && !path.includes("..") && !path.endsWith("/")) {
      try {
        body = readFileSync(join(assets, path));
      } catch {
        body = null;
      }
    }
  }
  const method = request.method();
  let status = 200;
  let type = CONTENT_TYPES[extname(path)] ?? "application/octet-stream";
  if (method !== "GET" && method !== "HEAD") [status, body, type] = [405, Buffer.from("Method not allowed"), "text/plain; charset=utf-8"];
  else if (body === null) [status, body, type] = [404, Buffer.from("Not found"), "text/plain; charset=utf-8"];
  return {
    status,
    body,
    headers: {
      "Content-Type": type,
      "Content-Length": String(body.length),
      "X-Content-Type-Options": "nosniff",
      "Cache-Control": "no-store",
      "Referrer-Policy": "no-referrer",
      "Content-Security-Policy": POLICY,
      "Permissions-Policy": "camera=(), microphone=(), geolocation=(), payment=(), usb=()",
    },
  };
}

// The page's side of the bridge, as the shell injects it: one request method,
// the reply and dispatch entry points, and the host_info motion flag. It
// installs itself only in the application page's top frame.
const BRIDGE = `(() => {
  if (window !== window.top) return;
  const { protocol, host, pathname, search } = location;
  const known = (protocol === "orvel-app:" && host === "localhost") || (protocol === "https:" && host === "orvel-app.localhost");
  if (!known || pathname !== "/index.html" || search) return;
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  const pending = new Map();
  const motion = matchMedia("(prefers-reduced-motion: reduce)");
  let sequence = 0;
  let activation = 0;
  const request = (command) => {
    if (!command || typeof command !== "object" || Array.isArray(command)) return Promise.reject(new Error("Orvel requires a command object."));
    if (["hide_window", "host_close", "host_close_failed"].includes(command.op)) command = { ...command, activation };
    const id = ++sequence;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, info: command.op === "host_info" });
      window.__orvelTestPost(JSON.stringify({ id, page, token: "test-token", command }));
    });
  };
  const define = (name, value) => Object.defineProperty(window, name, { value, writable: false, configurable: false });
  define("orvelHost", Object.freeze({ request }));
  define("__orvelReply", (reply) => {
    if (reply.page !== page || !pending.has(reply.id)) return;
    const entry = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(entry.info ? { ...reply.data, reducedMotion: motion.matches } : reply.data);
    else entry.reject(new Error(reply.error || "The operation could not be completed."));
  });
  define("__orvelDispatch", (name, detail) => {
    if (name === "orvel:activated" && Number.isSafeInteger(detail?.activation)) activation = detail.activation;
    window.dispatchEvent(new CustomEvent(name, { detail }));
  });
})();`;

// Records, in the page, the start-up as the host and the interface see it.
const TIMELINE = `(() => {
  const timeline = (window.__timeline = []);
  let ready;
  Object.defineProperty(window, "orvelUIReady", {
    configurable: true,
    get: () => ready,
    set: (value) => { ready = value; timeline.push("ui.js"); },
  });
  for (const name of ["orvel:snapshot", "orvel:sync", "orvel:accessibility", "orvel:error", "orvel:voice", "orvel:update", "orvel:ready"]) {
    addEventListener(name, (event) => { if (ready) timeline.push(name + " " + JSON.stringify(event.detail)); });
  }
  addEventListener("orvel:locale", (event) => timeline.push("locale " + event.detail.locale));
})();`;

export const WHOLE_SNAPSHOT = { revision: 3, timezone: "UTC", cursor: { revision: 3, heads: {} }, tasks: [], lists: [] };

export function defaultHandlers() {
  return {
    host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }),
    snapshot: () => WHOLE_SNAPSHOT,
    timezone: (command) => ({ ...WHOLE_SNAPSHOT, revision: 4, timezone: command.timezone }),
    host_ready: () => ({}),
    // This desktop's shortcut controller, which has no backend here.
    quick_add_shortcut: () => ({ shortcut: null, available: false, registered: false, backend: "unavailable", physicalKeys: true }),
  };
}

// Opens the page in a fresh browser profile. `handlers` answer host requests
// by op (a thrown error becomes a refusal); `files` change what is served.
// `fixedTime` (milliseconds) holds the page's clock while its timers run.
// `native` (from native-host.mjs) answers the ops it accepts before any handler.
export async function openPage({ native = null, handlers = {}, files = {}, init = [], locale = "en-GB", timezoneId = "UTC", reducedMotion = "no-preference", viewport = { width: 900, height: 640 }, fixedTime = null, hasTouch = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "orvel-page-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: FLAGS,
    locale,
    timezoneId,
    reducedMotion,
    viewport,
    hasTouch,
    serviceWorkers: "block",
  });
  // Every wait below ends on its event; the ceiling is generous, since the
  // suite runs in parallel on loaded machines where a page can be many
  // times slower than alone.
  context.setDefaultTimeout(90_000);
  const answers = { ...defaultHandlers(), ...handlers };
  const requests = [];
  const served = [];
  const errors = [];
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    served.push(url.pathname);
    return route.fulfill(respond(route.request(), files));
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => errors.push(error.message));
  const host = { page, context, requests, served, errors };
  host.dispatch = (name, detail) => page.evaluate(([n, d]) => window.__orvelDispatch(n, d), [name, detail]);
  await page.exposeBinding("__orvelTestPost", async (_, body) => {
    const { id, page: pageId, command } = JSON.parse(body);
    requests.push(command);
    let reply;
    try {
      const handler = native?.accepts(command.op) ? native.request : answers[command.op];
      if (!handler) throw new Error(`The stub host does not know ${command.op}.`);
      reply = { id, page: pageId, ok: true, data: await handler(command, host) };
    } catch (error) {
      reply = { id, page: pageId, ok: false, error: error.message };
    }
    await page.evaluate((r) => window.__orvelReply(r), reply).catch(() => {});
  });
  await page.addInitScript(BRIDGE);
  await page.addInitScript(TIMELINE);
  for (const script of init) await page.addInitScript(script);
  if (fixedTime !== null) await context.clock.setFixedTime(fixedTime);
  host.close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  await page.goto(PAGE);
  return host;
}

// Waits until start-up has finished one way or the other.
export async function started(host) {
  await host.page.waitForFunction(() => document.getElementById("startup-error") || window.__timeline.some((entry) => entry.startsWith("orvel:ready")));
}

// Opens the page, runs `body` once it started, and checks that the page threw
// nothing meanwhile.
export async function withStartedPage(options, body) {
  const host = await openPage(options);
  try {
    await started(host);
    assert.equal(await host.page.locator("#startup-error").count(), 0, "the page started");
    await body(host);
    assert.deepEqual(host.errors, []);
  } finally {
    await host.close();
  }
}

export async function screenshot(host, name) {
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, name);
  await host.page.screenshot({ path });
  return path;
}

// Stops the page's timers and frames at `fixedTime`, the time `openPage` held
// its clock at: from here the story moves time with `page.clock.runFor` and
// gives it back with `page.clock.resume()`, the date still held.
export async function holdClock(page, fixedTime) {
  await page.clock.pauseAt(fixedTime);
  await page.clock.setFixedTime(fixedTime);
}

// Counts, in the page, the requests it sends by op. The count is current as
// soon as the page's clock has moved: no reply is waited for.
export async function countSent(page) {
  await page.evaluate(() => {
    const sent = (window.__sent = {});
    const post = window.__orvelTestPost;
    window.__orvelTestPost = (body) => {
      const { op } = JSON.parse(body).command;
      sent[op] = (sent[op] ?? 0) + 1;
      return post(body);
    };
  });
  return (op) => page.evaluate((name) => window.__sent[name] ?? 0, op);
}
