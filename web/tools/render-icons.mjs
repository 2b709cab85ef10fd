// Renders the PNG icons from src/icons/icon.svg with Debian's Chromium,
// the desktop's sizes too (program/data/icons).
// Run by hand after changing the mark: node tools/render-icons.mjs
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const icons = new URL("../src/icons/", import.meta.url);
const mark = readFileSync(new URL("icon.svg", icons), "utf8");
// The badge is the mark's tick alone, white on transparent, as notification areas expect.
const badge = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><circle cx="512" cy="512" r="360" fill="none" stroke="#fff" stroke-width="96"/><path d="M360 524l110 110 200-228" fill="none" stroke="#fff" stroke-width="104" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
// Square icons fill the square; the platform applies its own mask.
const square = mark.replace('rx="232"', 'rx="0"');

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--headless"] });
const page = await browser.newPage();
async function render(name, svg, size, transparent = false, folder = icons) {
  await page.setViewportSize({ width: size, height: size });
  const source = `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
  await page.setContent(`<style>html,body{margin:0;background:${transparent ? "transparent" : "#fff"}}</style><img src="${source}" width="${size}" height="${size}">`);
  await page.screenshot({ path: new URL(name, folder).pathname, omitBackground: transparent });
}
await render("icon-192.png", square, 192);
await render("icon-512.png", square, 512);
await render("icon-1024.png", square, 1024);
await render("apple-touch-icon.png", square, 180);
await render("badge.png", badge, 96, true);
// The desktop draws no mask of its own: its icons keep the mark's rounded
// corners at every size, as its scalable icon does.
const desktop = new URL("../../program/data/icons/", import.meta.url);
for (const size of [16, 32, 48, 64, 128, 192, 256, 512]) await render(`io.orvel-${size}.png`, mark, size, true, desktop);
await browser.close();
