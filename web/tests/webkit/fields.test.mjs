// The composer's date and time fields in WebKitGTK, whose own field parts
// differ from Chromium's: where a part is drawn is read back as pixels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { runInWebKit, stubHostSource } from "../../bench/webkit-page.mjs";
import { assets } from "../support.mjs";

// A twelve-hour clock, whatever the machine's own language.
process.env.LANG = process.env.LC_ALL = "en_US.UTF-8";

// The horizontal extent of the ink inside a rectangle of the snapshot.
function inkColumns(snapshot, { left, top, width, height }) {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(left)}+${Math.round(top)}`;
  const trimmed = execFileSync("convert", [snapshot, "-crop", crop, "+repage", "-colorspace", "Gray", "-threshold", "60%", "-negate", "-format", "%@", "info:"], { encoding: "utf8" });
  const [, inkWidth, inkLeft] = /^(\d+)x\d+\+(\d+)\+\d+$/.exec(trimmed.trim()).map(Number);
  return { left: inkLeft, right: inkLeft + inkWidth, width };
}

test("in an Arabic page the time field draws its AM/PM marker at the clock's left", () => {
  const work = mkdtempSync(join(tmpdir(), "orvel-webkit-fields-"));
  try {
    // Only the marker keeps its ink, so that where the ink lies is where the marker is.
    const script = `(() => {
if (location.protocol !== "orvel-app:") return;
${stubHostSource(`{ host_info: () => ({ platform: "linux", locale: "ar", presentation: "main", capabilities: {}, reducedMotion: false }), host_ready: () => ({}), ...workspace.handlers }`)}
const workspace = stubWorkspace({ now: Date.now() });
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const story = async () => {
  await wait(500);
  document.getElementById("open-entry").click();
  await wait(800);
  document.getElementById("schedule-other").click();
  await wait(800);
  const field = document.getElementById("due-time");
  field.value = "17:30";
  const hide = document.createElement("style");
  hide.textContent = ["hour", "minute", "text"].map((part) => "#due-time::-webkit-datetime-edit-" + part + "-field, #due-time::-webkit-datetime-edit-" + part).join(", ") + " { color: transparent; }";
  document.head.append(hide);
  await wait(300);
  const box = field.getBoundingClientRect();
  // Inside the border and its rounded corners.
  return { left: box.left + 12, top: box.top + 8, width: box.width - 24, height: box.height - 16, dir: document.documentElement.dir };
};
const started = () => (window.orvelUIReady && document.getElementById("open-entry") ? story().then(post, (error) => post({ error: String(error) })) : setTimeout(started, 50));
addEventListener("DOMContentLoaded", started);
})();`;
    const snapshot = join(work, "view.png");
    const field = runInWebKit(work, assets, script, { snapshot });
    assert.equal(field.dir, "rtl");
    const ink = inkColumns(snapshot, field);
    assert.ok(ink.right - ink.left > 8, `the marker shows (${ink.left}–${ink.right})`);
    assert.ok(ink.right < field.width / 2, `the marker (${ink.left}–${ink.right}) lies in the left half of the ${field.width} px field`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
