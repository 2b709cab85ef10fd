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
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Swipe right")?.completedAt != null);
      await swipe("Swipe left", -320);
      await page.waitForFunction(() => !orvelTest.probe().tasks.some((task) => task.title === "Swipe left"));
      const changes = requests.filter((request) => ["set_task_status", "delete_tasks"].includes(request.op));
      assert.deepEqual(changes.map((request) => [request.op, request.status ?? null, request.targets.length]), [
        ["set_task_status", "completed", 1],
        ["delete_tasks", null, 1],
      ]);
      // A short swipe does nothing and the row comes back to rest.
      await swipe("Stays", 60);
      await page.waitForFunction(() => {
        const surface = rowOf(orvelTest.probe().tasks.find((task) => task.title === "Stays").id).querySelector(".task-swipe");
        return !surface.hasAttribute("data-interacting") && Math.abs(surface.scrollLeft - surface.children[1].offsetLeft) <= 1;
      });
      assert.equal(requests.filter((request) => ["set_task_status", "delete_tasks"].includes(request.op)).length, 2);
    }, { hasTouch: true });
  });
  test("a sideways wheel gesture past the threshold deletes or completes the row under the pointer", async () => {
    await withList(["Wheel away", "Wheel done", "Wheel short"], async ({ page, requests }) => {
      // One gesture of six steps. The page ends a wheel gesture after 150 ms
      // without a step, so the steps reach it together, as a trackpad sends
      // them: sent one by one from here, a loaded machine spaces them wider
      // than that and splits the gesture into short ones.
      const wheel = async (title, deltaX) => {
        await settled(page);
        const box = await titleRow(page, title).boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.move(x, y);
        await page.evaluate(([x, y, deltaX]) => {
          const target = document.elementFromPoint(x, y);
          for (let step = 0; step < 6; step += 1) {
            target.dispatchEvent(new WheelEvent("wheel", { deltaX: deltaX / 6, clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true }));
          }
        }, [x, y, deltaX]);
      };
      await wheel("Wheel away", 300);
      await page.waitForFunction(() => !orvelTest.probe().tasks.some((task) => task.title === "Wheel away"));
      await wheel("Wheel done", -300);
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Wheel done")?.completedAt != null);
      await wheel("Wheel short", 60);
      await page.waitForFunction(() => {
        const surface = rowOf(orvelTest.probe().tasks.find((task) => task.title === "Wheel short").id).querySelector(".task-swipe");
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
        await page.waitForFunction(() => !orvelTest.probe().tasks.some((task) => task.title === "Delete me"));
        await titleRow(page, "Finish me").locator(".completion").click();
        await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Finish me")?.completedAt != null && orvelTest.probe().finishing === 0);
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
  test("\"Show all\" grows the cut-short completed list over 260 ms and \"Show less\" cuts it again", async () => {
    const titles = ["Still open", "Done 1", "Done 2", "Done 3", "Done 4"];
    await withList(titles, async ({ page, workspace, dispatch }) => {
      // One task stays due today, so the day is not cleared and no artwork covers the list.
      const rows = (await workspace.request({ op: "snapshot" })).tasks;
      const target = (title) => {
        const task = rows.find((row) => row.title === title);
        return { list_id: task.listId, task_id: task.id };
      };
      await workspace.request({ op: "set_reminder", targets: [target("Still open")], due: Date.parse("2026-12-18T16:00:00Z") });
      const { revision } = await workspace.request({ op: "set_task_status", targets: titles.slice(1).map(target), status: "completed" });
      await dispatch("orvel:snapshot", { revision });
      const list = page.locator("#completed-today-tasks");
      const button = page.locator("#show-all-completed");
      await page.waitForFunction(() => document.getElementById("completed-today-tasks").hasAttribute("data-truncated"));
      await settled(page);
      const state = () =>
        page.evaluate(() => {
          const element = document.getElementById("completed-today-tasks");
          const third = element.querySelector(":scope > li.task:nth-child(3)");
          return {
            rows: element.querySelectorAll(":scope > li.task[data-task]").length,
            truncated: element.hasAttribute("data-truncated"),
            label: document.getElementById("show-all-completed").textContent,
            expanded: document.getElementById("show-all-completed").getAttribute("aria-expanded"),
            thirdClipped: third.getBoundingClientRect().height < third.scrollHeight,
          };
        });
      // Cut short: three rows, the third clipped under the button.
      assert.deepEqual(await state(), { rows: 3, truncated: true, label: "Show all", expanded: "false", thirdClipped: true });
      assert.ok(await button.isVisible());
      await page.evaluate(() => {
        window.__heights = [];
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (frames, options) {
          if (this.id === "completed-today-tasks" && options?.id === "task-layout") window.__heights.push({ frames: frames.map((frame) => Number.parseFloat(frame.height)), duration: options.duration });
          return animate.call(this, frames, options);
        };
      });
      const disclose = async (label) => {
        await settled(page);
        await page.evaluate(() => (window.__heights.length = 0));
        await page.getByRole("button", { name: label, exact: true }).click();
        await page.waitForFunction(() => window.__heights.length > 0);
        const [{ frames, duration }] = await page.evaluate(() => window.__heights);
        assert.equal(duration, 260);
        await settled(page);
        assert.equal(await list.evaluate((element) => element.getAnimations().length), 0);
        return frames;
      };
      const [from, to] = await disclose("Show all");
      assert.ok(to > from, `the list grows from ${from} to ${to} px`);
      assert.deepEqual(await state(), { rows: 4, truncated: false, label: "Show less", expanded: "true", thirdClipped: false });
      const [back, cut] = await disclose("Show less");
      assert.ok(cut < back, `the list shrinks from ${back} to ${cut} px`);
      assert.deepEqual(await state(), { rows: 3, truncated: true, label: "Show all", expanded: "false", thirdClipped: true });
      // Focus reaching the clipped row uncovers it while the list stays cut short.
      await list.locator(":scope > li.task:nth-child(3) .task-title").focus();
      assert.deepEqual(await state(), { rows: 3, truncated: true, label: "Show all", expanded: "false", thirdClipped: false });
    });
  });

  test("each row's swipe buttons are named after its task and keep their visible words", async () => {
    await withList(["Post the letter", "Call Ana"], async ({ page }) => {
      await page.evaluate(() => orvelTest.changeTasks([orvelTest.probe().tasks.find((task) => task.title === "Call Ana").id], "completed"));
      await page.waitForFunction(() => orvelTest.probe().tasks.find((task) => task.title === "Call Ana")?.completedAt != null);
      for (const [name, visible, side] of [
        ["Complete Post the letter", "Complete", "swipe-complete"],
        ["Delete Post the letter", "Delete", "swipe-delete"],
        ["Reopen Call Ana", "Reopen", "swipe-complete"],
        ["Delete Call Ana", "Delete", "swipe-delete"],
      ]) {
        const buttons = page.locator(`.${side}`).and(page.getByRole("button", { name, exact: true }));
        assert.equal(await buttons.count(), 1, name);
        assert.equal(await buttons.textContent(), visible, name);
      }
    });
  });

  test("a deleted task brought back while its row still fades out takes that row back", async () => {
    // Due Monday and Tuesday: one group, which stays shown without the row.
    await withList(["Walk the dog", "Come back", "Stay"], async ({ page }) => {
      await page.evaluate(() => {
        const row = rowOf(orvelTest.probe().tasks.find((task) => task.title === "Come back").id);
        row.__original = true;
        // Hold the fading copy where it is until the task returns.
        new MutationObserver(() => {
          for (const copy of document.querySelectorAll("[data-departing-task]")) for (const animation of copy.getAnimations()) animation.pause();
        }).observe(document.getElementById("task-scroll"), { subtree: true, childList: true, attributes: true, attributeFilter: ["data-departing-task"] });
      });
      await titleRow(page, "Come back").locator(".task-title").click();
      await page.keyboard.press("Delete");
      await page.waitForSelector("[data-departing-task]", { state: "attached" });
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+z");
      await page.waitForFunction(() => orvelTest.probe().tasks.some((task) => task.title === "Come back"));
      await page.waitForFunction(() => document.querySelector("[data-departing-task], .task-departures") === null);
      const row = await page.evaluate(() => {
        const element = rowOf(orvelTest.probe().tasks.find((task) => task.title === "Come back").id);
        return { same: element.__original === true, inert: element.inert, hidden: element.getAttribute("aria-hidden"), position: element.style.position };
      });
      assert.deepEqual(row, { same: true, inert: false, hidden: null, position: "" });
      await settled(page);
      assert.equal(await titleRow(page, "Come back").evaluate((element) => getComputedStyle(element).opacity), "1");
    });
  });
});
