// The composer's tool row in Chromium: its sideways scroll and edge hints,
// the "Other" menu with the date and time fields and its open state told to
// assistive technology, and closed menus and dialogs kept out of reach.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { withStartedPage } from "./harness.mjs";
import { stubWorkspace } from "./workspace-stub.mjs";

// Saturday 19 December 2026, 10:00 in London.
const NOW = Date.parse("2026-12-19T10:00:00Z");

function withComposer(body, { viewport } = {}) {
  const workspace = stubWorkspace({ now: NOW });
  return withStartedPage(
    {
      locale: "en-GB",
      viewport,
      timezoneId: "Europe/London",
      fixedTime: NOW,
      handlers: { ...workspace.handlers, host_info: () => ({ platform: "linux", locale: "en-GB", presentation: "main", capabilities: {} }) },
    },
    async (host) => {
      await host.page.click("#open-entry");
      await host.page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
      await body(host);
    },
  );
}

const menuState = (page) =>
  page.evaluate(() => ({
    open: document.getElementById("schedule-menu").open,
    shown: document.getElementById("schedule-popover").matches(":popover-open"),
    inert: document.getElementById("schedule-popover").inert,
    // What a screen reader is told of the menu.
    expanded: document.getElementById("schedule-other").getAttribute("aria-expanded"),
  }));

async function openOther(page) {
  await page.click("#schedule-other");
  await page.waitForFunction(() => document.getElementById("schedule-popover").matches(":popover-open"));
}

describe("the tool row", () => {
  test("a narrow row scrolls instead of wrapping and marks the edges with tools past them", async () => {
    await withComposer(
      async ({ page }) => {
        const row = await page.evaluate(() => {
          const options = document.getElementById("reminder-options");
          const tops = [...options.children].filter((child) => child.getClientRects().length).map((child) => Math.round(child.getBoundingClientRect().top));
          return { overflow: options.scrollWidth - options.clientWidth, lines: new Set(tops).size };
        });
        assert.ok(row.overflow > 40, `the row should overflow, by ${row.overflow} px`);
        assert.equal(row.lines, 1);
        // Scroll offsets count towards the end: negative in right-to-left pages.
        for (const dir of ["ltr", "rtl"]) {
          const sign = dir === "rtl" ? -1 : 1;
          for (const [where, offset, expected] of [
            ["start", 0, [false, true]],
            ["middle", 0.5, [true, true]],
            ["end", 1, [true, false]],
          ]) {
            const classes = await page.evaluate(
              async ({ dir, offset, sign }) => {
                document.documentElement.dir = dir;
                const options = document.getElementById("reminder-options");
                const range = options.scrollWidth - options.clientWidth;
                // Come from the far side: a scroll to where the row already is fires no event.
                options.scrollLeft = sign * (offset > 0.5 ? 0 : range);
                await new Promise(requestAnimationFrame);
                const scrolled = new Promise((done) => options.addEventListener("scroll", done, { once: true }));
                options.scrollLeft = sign * Math.round(offset * range);
                await scrolled;
                await new Promise(requestAnimationFrame);
                await new Promise(requestAnimationFrame);
                return ["has-overflow-start", "has-overflow-end"].map((name) => options.classList.contains(name));
              },
              { dir, offset, sign },
            );
            assert.deepEqual(classes, expected, `${dir} at the ${where}`);
          }
        }
      },
      { viewport: { width: 360, height: 640 } },
    );
  });

  test("widening the window past the tools clears both hints", async () => {
    await withComposer(
      async ({ page }) => {
        await page.waitForFunction(() => document.getElementById("reminder-options").classList.contains("has-overflow-end"));
        await page.setViewportSize({ width: 1400, height: 700 });
        await page.waitForFunction(() => {
          const options = document.getElementById("reminder-options");
          return options.scrollWidth <= options.clientWidth && !options.matches(".has-overflow-start, .has-overflow-end");
        });
      },
      { viewport: { width: 360, height: 640 } },
    );
  });
});

describe("every tool in a narrow row", () => {
  // Quick entry's window and a narrow main window, where the row overflows.
  for (const [presentation, width] of [
    ["quick-add", 520],
    ["main", 380],
  ]) {
    test(`comes wholly into view when focused, and a mouse wheel scrolls the row (${presentation}, ${width} px)`, async () => {
      const workspace = stubWorkspace({ now: NOW });
      const handlers = { ...workspace.handlers, host_info: () => ({ platform: "linux", locale: "en-GB", presentation, capabilities: {} }) };
      await withStartedPage({ locale: "en-GB", viewport: { width, height: 640 }, timezoneId: "Europe/London", fixedTime: NOW, handlers }, async ({ page }) => {
        if (presentation === "main") await page.click("#open-entry");
        await page.waitForFunction(() => document.getElementById("entry-dock").classList.contains("open"));
        const tools = await page.evaluate(() => [...document.querySelectorAll("#reminder-options :is(button, summary)")].filter((tool) => tool.getClientRects().length && !tool.closest("[popover]")).map((tool) => tool.id));
        assert.ok(tools.length >= 5, `the row's tools: ${tools}`);
        for (const id of tools) {
          await page.focus(`#${id}`);
          const seen = await page.evaluate(async (id) => {
            // The scroll's event, then the frame that marks the edges.
            for (let frame = 0; frame < 3; frame += 1) await new Promise(requestAnimationFrame);
            const row = document.getElementById("reminder-options");
            const view = row.getBoundingClientRect();
            const box = document.getElementById(id).getBoundingClientRect();
            // The fade covers 28 px at an edge with tools past it.
            const start = row.classList.contains("has-overflow-start") ? 28 : 0;
            const end = row.classList.contains("has-overflow-end") ? 28 : 0;
            return { inside: box.left >= view.left + start - 1 && box.right <= view.right - end + 1, box: [box.left, box.right], view: [view.left + start, view.right - end] };
          }, id);
          assert.ok(seen.inside, `#${id} at ${seen.box} shows clear of the edges ${seen.view}`);
        }
        await page.focus(`#${tools[0]}`);
        const row = await page.evaluate(() => {
          const row = document.getElementById("reminder-options");
          const box = row.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2, range: row.scrollWidth - row.clientWidth, at: row.scrollLeft };
        });
        assert.ok(row.range > 20, `the row overflows, by ${row.range} px`);
        assert.equal(row.at, 0);
        await page.mouse.move(row.x, row.y);
        await page.mouse.wheel(0, 400);
        await page.waitForFunction((range) => Math.abs(document.getElementById("reminder-options").scrollLeft - range) <= 1, row.range);
      });
    });
  }
});

describe("the Other menu", () => {
  test("opens with the date and time fields inside the window and closes on Escape or a press outside", async () => {
    for (const viewport of [
      { width: 900, height: 640 },
      { width: 360, height: 640 },
    ]) {
      await withComposer(
        async ({ page }) => {
          await openOther(page);
          assert.deepEqual(await menuState(page), { open: true, shown: true, inert: false, expanded: "true" });
          const place = await page.evaluate(() => {
            const popup = document.getElementById("schedule-popover").getBoundingClientRect();
            const summary = document.getElementById("schedule-other").getBoundingClientRect();
            return { popup: popup.toJSON(), summary: summary.toJSON(), width: innerWidth, height: innerHeight };
          });
          const { popup, summary, width, height } = place;
          assert.ok(popup.left >= 12 && popup.right <= width - 12, `inside the window: ${JSON.stringify(place)}`);
          assert.ok(popup.top >= 12 && popup.bottom <= height, `inside the window: ${JSON.stringify(place)}`);
          // Above the menu when there is room, 9 px from it.
          const gap = popup.bottom <= summary.top ? summary.top - popup.bottom : popup.top - summary.bottom;
          assert.ok(Math.abs(gap - 9) < 1, `9 px from the menu, not ${gap}`);
          for (const id of ["due", "due-time"]) assert.ok(await page.isVisible(`#${id}`), id);

          await page.keyboard.press("Escape");
          assert.deepEqual(await menuState(page), { open: false, shown: false, inert: true, expanded: "false" });
          assert.equal(await page.evaluate(() => document.activeElement?.id), "schedule-other");
          assert.ok(await page.evaluate(() => document.getElementById("entry-dock").classList.contains("open")), "Escape closes only the menu");

          await openOther(page);
          await page.mouse.click(5, height - 5);
          assert.deepEqual(await menuState(page), { open: false, shown: false, inert: true, expanded: "false" });
        },
        { viewport },
      );
    }
  });

  test("presets and the repeat rule close it, and a date of its own names the menu", async () => {
    await withComposer(async ({ page }) => {
      // Clicks without a pointer press, so that only the choice itself closes the menu.
      for (const [what, choose] of [
        ["a preset", () => document.getElementById("schedule-tomorrow").click()],
        ["a repeat rule", () => {
          const input = document.getElementById("repeat");
          input.value = "weekly";
          input.dispatchEvent(new Event("change"));
        }],
      ]) {
        await openOther(page);
        await page.evaluate(choose);
        assert.deepEqual(await menuState(page), { open: false, shown: false, inert: true, expanded: "false" }, what);
      }
      const summary = () => page.evaluate(() => [document.getElementById("schedule-other").textContent, document.getElementById("schedule-tools").classList.contains("is-set")]);
      assert.deepEqual(await summary(), ["Other", false]);
      await openOther(page);
      await page.fill("#due", "2027-01-05");
      assert.deepEqual(await summary(), ["5 Jan", true]);
      await page.evaluate(() => document.getElementById("schedule-today").click());
      assert.deepEqual(await summary(), ["Other", false]);
    });
  });

  test("a save that finds no valid date opens the menu on the field at fault", async () => {
    await withComposer(async ({ page, requests }) => {
      await page.keyboard.type("Post the cards");
      await openOther(page);
      await page.fill("#due", "");
      await page.keyboard.press("Escape");
      assert.equal((await menuState(page)).open, false);
      await page.evaluate(() => orvelTest.focusTitle());
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("notice").textContent === "Choose a valid date and time.");
      assert.deepEqual(await menuState(page), { open: true, shown: true, inert: false, expanded: "true" });
      assert.deepEqual(await page.evaluate(() => [document.activeElement?.id, document.activeElement?.getAttribute("aria-invalid")]), ["due", "true"]);
      assert.ok(!requests.some((request) => request.op === "publish_draft"));
    });
  });
});

// Where the time field draws its hour, minute and day-period marker. They
// live in the browser's own shadow tree, which only the protocol reaches.
async function timeFieldParts(page) {
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#due-time" });
  const { node } = await cdp.send("DOM.describeNode", { nodeId, depth: -1, pierce: true });
  const parts = {};
  const walk = async (at) => {
    const attributes = at.attributes ?? [];
    const pseudo = attributes[attributes.indexOf("pseudo") + 1];
    const part = /^-webkit-datetime-edit-(hour|minute|ampm)-field$/.exec(attributes.includes("pseudo") ? pseudo : "")?.[1];
    if (part) {
      const { model } = await cdp.send("DOM.getBoxModel", { backendNodeId: at.backendNodeId });
      parts[part] = { left: model.border[0], right: model.border[2] };
    }
    for (const child of [...(at.children ?? []), ...(at.shadowRoots ?? [])]) await walk(child);
  };
  await walk(node);
  await cdp.detach();
  return parts;
}

describe("the time field", () => {
  // The marker follows the clock in the page's reading order; the clock
  // itself reads hours then minutes, left to right, in every direction.
  for (const [locale, markerSide] of [
    ["en-US", "right"],
    ["ar", "left"],
  ]) {
    test(`puts the AM/PM marker on the ${markerSide} of the clock (${locale})`, async () => {
      const workspace = stubWorkspace({ now: NOW });
      const handlers = { ...workspace.handlers, host_info: () => ({ platform: "linux", locale, presentation: "main", capabilities: {} }) };
      await withStartedPage({ locale, timezoneId: "Europe/London", fixedTime: NOW, handlers }, async ({ page }) => {
        await page.click("#open-entry");
        await openOther(page);
        await page.evaluate(() => (document.getElementById("due-time").value = "17:30"));
        const { hour, minute, ampm } = await timeFieldParts(page);
        assert.ok(ampm, "the field shows a day-period marker");
        assert.ok(hour.right <= minute.left, `hours (${hour.left}) before minutes (${minute.left})`);
        if (markerSide === "right") assert.ok(ampm.left >= minute.right, `the marker (${ampm.left}) right of the minutes (${minute.right})`);
        else assert.ok(ampm.right <= hour.left, `the marker (${ampm.right}) left of the hours (${hour.left})`);
      });
    });
  }
});

describe("closed menus and dialogs", () => {
  test("keep their content inert exactly while closed", async () => {
    await withComposer(async ({ page }) => {
      const inert = () =>
        page.evaluate(() => ({
          popup: document.getElementById("schedule-popover").inert,
          summary: document.getElementById("schedule-other").inert,
          dialog: document.getElementById("undo-confirm").inert,
        }));
      assert.deepEqual(await inert(), { popup: true, summary: false, dialog: true });
      await openOther(page);
      assert.equal((await inert()).popup, false);
      // Closed by its own code, the menu still takes its pop-up away.
      await page.evaluate(() => {
        document.getElementById("schedule-menu").open = false;
      });
      await page.waitForFunction(() => !document.getElementById("schedule-popover").matches(":popover-open"));
      assert.equal((await inert()).popup, true);

      await page.evaluate(() => document.getElementById("undo-confirm").showModal());
      assert.equal((await inert()).dialog, false);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.getElementById("undo-confirm").open);
      assert.equal((await inert()).dialog, true);
    });
  });
});
