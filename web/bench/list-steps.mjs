// What both list benchmarks share: the seeded tasks and the timed steps.
// Both functions are also sent to the page as source text, so they use
// nothing from their module and reach the page through the test build's
// port; a build from before the port is reached through its globals.

export function seedTasks(count, now, listId) {
  return Array.from({ length: count }, (_, i) => ({
    id: `task-${i}`,
    listId,
    title: `Task ${i} #tag${i % 7}`,
    description: i % 5 === 0 ? "- [ ] one\n- [x] two" : "",
    due: now + (i - 200) * 3600000,
    repeat: i % 9 === 0 ? "daily" : "none",
    alarm: "on",
    timezone: "UTC",
    pinned: i % 50 === 0,
    cancelled: false,
    completedAt: i % 11 === 0 ? now - i * 1000 : null,
    order: i,
    notificationSequenceBase: 0,
  }));
}

// The first render of the list from nothing, the render that makes the
// items it left, then one-task patches once the whole list is made; the
// median of each, in milliseconds, layout included.
export function listSteps({ whole, runs }) {
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  const time = (body) => {
    const start = performance.now();
    body();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  const port = globalThis.orvelTest?.probe ? globalThis.orvelTest : null;
  const receive = (snapshot) => (port ? port.snapshot(snapshot) : receiveSnapshot(snapshot));
  const first = [];
  const rest = [];
  for (let i = 0; i < runs; i += 1) {
    for (const row of document.querySelectorAll("#task-scroll li.task")) row.remove();
    if (port) port.snapshot(null, "forget");
    else if (typeof forgetWorkspace === "function") {
      renderedRows.clear();
      forgetWorkspace();
    } else {
      renderedRows.clear();
      tasks = [];
      snapshotRows = new Map();
      workspaceRevision = -1;
      workspaceCursor = null;
    }
    void document.body.offsetHeight;
    first.push(time(() => receive(structuredClone(whole))));
    // A first render may leave the far items for one more render, so that
    // the patches below meet the whole list.
    rest.push(time(() => port?.render?.("tasks")));
  }
  const patch = [];
  let cursor = port ? port.probe().cursor : workspaceCursor;
  for (let i = 0; i < runs; i += 1) {
    const changed = { ...(port ? port.probe().tasks : tasks)[100 + i], title: `Changed ${i}` };
    changed.id = changed.taskId;
    delete changed.taskId;
    const next = { ...cursor, revision: cursor.revision + 1 };
    const snapshot = { ...whole, tasks: undefined, revision: next.revision, cursor: next, baseCursor: cursor, changedTasks: [changed], removedTasks: [] };
    patch.push(time(() => receive(snapshot)));
    cursor = next;
  }
  return { first: median(first), rest: median(rest), patch: median(patch) };
}

// A large workspace's start as the host answers it: the visible list's
// tasks alone first, then every task once the page is ready (the render of
// the items left included). The median of each, in milliseconds, layout
// included; it runs after listSteps.
export function visibleFirstSteps({ whole, runs }) {
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  const time = (body) => {
    const start = performance.now();
    body();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  const port = globalThis.orvelTest;
  const visible = { ...whole, cursor: null, tasksFollow: true, tasks: whole.tasks.filter((task) => task.listId === whole.activeListId) };
  const first = [];
  const rest = [];
  for (let i = 0; i < runs; i += 1) {
    for (const row of document.querySelectorAll("#task-scroll li.task")) row.remove();
    port.snapshot(null, "forget");
    void document.body.offsetHeight;
    first.push(time(() => port.snapshot(structuredClone(visible))));
    rest.push(
      time(() => {
        port.snapshot(structuredClone(whole));
        port.render("tasks");
      }),
    );
  }
  return { visibleFirst: median(first), restAfter: median(rest) };
}

// The animation frame after each one-task patch, where the layout motion
// runs and the rows near the screen are built: from the first frame callback
// registered before the patch to one registered after it, layout included.
// The median, in milliseconds; it runs after listSteps.
export async function motionSteps({ whole, runs }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  await frame();
  await frame();
  const port = globalThis.orvelTest?.probe ? globalThis.orvelTest : null;
  const times = [];
  let cursor = port ? port.probe().cursor : workspaceCursor;
  for (let i = 0; i < runs; i += 1) {
    const changed = { ...(port ? port.probe().tasks : tasks)[200 + i], title: `Moved ${i}` };
    changed.id = changed.taskId;
    delete changed.taskId;
    const next = { ...cursor, revision: cursor.revision + 1 };
    const snapshot = { ...whole, tasks: undefined, revision: next.revision, cursor: next, baseCursor: cursor, changedTasks: [changed], removedTasks: [] };
    let start = 0;
    requestAnimationFrame(() => (start = performance.now()));
    if (port) port.snapshot(snapshot);
    else receiveSnapshot(snapshot);
    const end = new Promise((resolve) =>
      requestAnimationFrame(() => {
        void document.body.offsetHeight;
        resolve(performance.now());
      }),
    );
    times.push((await end) - start);
    cursor = next;
    await frame();
  }
  return times.sort((a, b) => a - b)[times.length >> 1];
}

// A frame after a scroll once every row of the list has been built, as after
// a person has scrolled through it all: from the scroll event to the end of
// the frame in which the rows near the screen are looked for, layout
// included. The median, in milliseconds; it runs after listSteps.
export async function scrollSteps({ runs }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const scroller = document.scrollingElement;
  for (scroller.scrollTop = 0; scroller.scrollTop + innerHeight < scroller.scrollHeight; scroller.scrollTop += innerHeight) {
    await frame();
    await frame();
  }
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const end = new Promise((resolve) => {
      addEventListener(
        "scroll",
        () => {
          const start = performance.now();
          requestAnimationFrame(() => {
            void document.body.offsetHeight;
            resolve(performance.now() - start);
          });
        },
        { capture: true, once: true },
      );
    });
    scroller.scrollTop -= 120;
    times.push(await end);
    await frame();
  }
  return times.sort((a, b) => a - b)[times.length >> 1];
}
