// Swipes by touch and the layout motion, on the real runtime.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { hostProgram } from "./native-host.mjs";
import { settled, titleRow, withList } from "./list-host.mjs";

describe("swipes and motion", { skip: hostProgram ? false : "the native test host is not built" }, () => {
  test("on a touch screen a right swipe completes a task and a left swipe deletes one", async () => {
    await withList(["Swipe right", "Swipe left", "Stays"], async ({ page, requests }) => {
      const touch = await page.context().newCDPSession(page);
      const swipe = async (title, distance) => {
        await settled(page);
        const box = await titleRow(page, title).boundingBox();
        const y = box.y + box.height / 2;
        const x = distance > 0 ? box.x + 40 : box.x + box.width - 40;
        await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
        for (let step = 1; step <= 10; step += 1) await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x: x + (distance * step) / 10, y }] });
        await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      };
      await swipe("Swipe right", 320);
      await page.waitForFunction(() => tasks.find((task) => task.title === "Swipe right")?.completedAt != null);
      await swipe("Swipe left", -320);
      await page.waitForFunction(() => !tasks.some((task) => task.title === "Swipe left"));
      const changes = requests.filter((request) => ["set_task_status", "delete_tasks"].includes(request.op));
      assert.deepEqual(changes.map((request) => [request.op, request.status ?? null, request.targets.length]), [
        ["set_task_status", "completed", 1],
        ["delete_tasks", null, 1],
      ]);
      // A short swipe does nothing and the row comes back to rest.
      await swipe("Stays", 60);
      await page.waitForFunction(() => {
        const surface = taskRow(tasks.find((task) => task.title === "Stays").id).querySelector(".task-swipe");
        return !surface.hasAttribute("data-interacting") && Math.abs(surface.scrollLeft - surface.children[1].offsetLeft) <= 1;
      });
      assert.equal(requests.filter((request) => ["set_task_status", "delete_tasks"].includes(request.op)).length, 2);
    }, { hasTouch: true });
  });
  test("a sideways wheel gesture past the threshold deletes or completes the row under the pointer", async () => {
    await withList(["Wheel away", "Wheel done", "Wheel short"], async ({ page, requests }) => {
      const wheel = async (title, deltaX) => {
        await settled(page);
        const box = await titleRow(page, title).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        for (let step = 0; step < 6; step += 1) await page.mouse.wheel(deltaX / 6, 0);
      };
      await wheel("Wheel away", 300);
      await page.waitForFunction(() => !tasks.some((task) => task.title === "Wheel away"));
      await wheel("Wheel done", -300);
      await page.waitForFunction(() => tasks.find((task) => task.title === "Wheel done")?.completedAt != null);
      await wheel("Wheel short", 60);
      await page.waitForFunction(() => {
        const surface = taskRow(tasks.find((task) => task.title === "Wheel short").id).querySelector(".task-swipe");
        return !surface.hasAttribute("data-wheeling") && Math.abs(surface.scrollLeft - surface.children[1].offsetLeft) <= 1;
      });
      assert.deepEqual(
        requests.filter((request) => ["set_task_status", "delete_tasks"].includes(request.op)).map((request) => request.op),
        ["delete_tasks", "set_task_status"],
      );
    });
  });

  test("a task published from the composer flies in from the composer title above the other rows", async () => {
    await withList(["Already here"], async ({ page }) => {
      await page.evaluate(() => {
        window.__flights = [];
        new MutationObserver((records) => {
          for (const record of records) {
            const row = record.target;
            if (row.matches?.("li.task") && row.style.zIndex === "4") {
              const [flight] = row.getAnimations().filter((animation) => animation.id === "task-layout");
              window.__flights.push({ title: titleOf(row), from: flight?.effect.getKeyframes()[0].transform ?? null });
            }
          }
        }).observe(document.getElementById("task-scroll"), { subtree: true, attributes: true, attributeFilter: ["style"] });
      });
      await page.click("#open-entry");
      await page.keyboard.type("Fly in");
      await page.keyboard.press("Enter");
      await titleRow(page, "Fly in").waitFor();
      await page.waitForFunction(() => window.__flights.length > 0);
      const [flight] = await page.evaluate(() => window.__flights);
      assert.equal(flight.title, "Fly in");
      assert.match(flight.from, /^translate\(/, "it starts where the title was typed");
      await settled(page);
      assert.equal(await titleRow(page, "Fly in").evaluate((row) => row.style.zIndex), "");
    });
  });

  for (const [reducedMotion, moves] of [
    ["reduce", false],
    ["no-preference", true],
  ]) {
    test(`with ${reducedMotion} motion, completing and deleting rows ${moves ? "moves rows and leaves departing copies" : "leaves no moving, morphing or departing copies"}`, async () => {
      await withList(["Finish me", "Delete me", "Slide up", "Stay put"], async ({ page }) => {
        await page.evaluate(() => {
          window.__motion = [];
          const note = (node) => {
            if (!(node instanceof Element)) return;
            if (node.matches(".is-moving, .is-morphing, [data-departing-task], .task-departures, .swipe-exit")) window.__motion.push(node.hasAttribute("data-departing-task") ? "departing" : node.className);
          };
          new MutationObserver((records) => {
            for (const record of records) {
              if (record.type === "attributes") note(record.target);
              else for (const node of record.addedNodes) note(node);
            }
          }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "data-departing-task"] });
        });
        await titleRow(page, "Delete me").locator(".task-title").click();
        await page.keyboard.press("Delete");
        await page.waitForFunction(() => !tasks.some((task) => task.title === "Delete me"));
        await titleRow(page, "Finish me").locator(".completion").click();
        await page.waitForFunction(() => tasks.find((task) => task.title === "Finish me")?.completedAt != null && finishing.size === 0);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const seen = await page.evaluate(() => window.__motion);
        const copies = ".is-moving, .is-morphing, [data-departing-task], .task-departures, .swipe-exit";
        if (moves) {
          assert.ok(seen.includes("departing"), "the deleted row departed in place");
          await page.waitForFunction((selector) => document.querySelector(selector) === null, copies);
        } else {
          assert.deepEqual(seen, []);
          assert.equal(await page.locator(copies).count(), 0);
        }
      }, { reducedMotion });
    });
  }
});
