import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sharedRules } from "../support.mjs";

const rules = sharedRules;

const at = (text) => new Date(text).getTime();

describe("local dates", () => {
  test("local input and its instants, on the spring-forward day in London", () => {
    const run = rules("Europe/London");
    const cases = [
      ["2026-03-29T00:30", at("2026-03-29T00:30:00Z")],
      ["2026-03-29T01:30", null], // skipped: the clocks go from 01:00 to 02:00
      ["2026-03-29T02:30", at("2026-03-29T01:30:00Z")],
      ["2026-02-30T09:00", null],
      ["1969-12-31T23:00", null],
      ["2200-01-01T00:00", null],
      ["2026-3-29T02:30", null],
    ];
    for (const [text, expected] of cases) assert.equal(run(`localInstant(${JSON.stringify(text)})`), expected, text);
    assert.equal(run(`localInput(${at("2026-03-29T01:30:45Z")})`), "2026-03-29T02:30");
    // Unchanged text keeps the original's seconds; changed text is read afresh.
    const original = at("2026-03-29T01:30:45Z");
    assert.equal(run(`editorTimestamp("2026-03-29T02:30", ${original})`), original);
    assert.equal(run(`editorTimestamp("2026-03-29T02:31", ${original})`), at("2026-03-29T01:31:00Z"));
  });

  test("due presets by week start", () => {
    const run = rules("UTC");
    const monday = at("2026-12-14T15:42:31.250Z");
    const sunday = at("2026-12-20T10:00:00Z");
    const cases = [
      ["today", monday, 1, "2026-12-14T15:42:00.000Z"],
      ["tomorrow", monday, 1, "2026-12-15T09:00:00.000Z"],
      ["week", monday, 1, "2026-12-21T09:00:00.000Z"], // on the week's first day: a week ahead
      ["week", sunday, 1, "2026-12-21T09:00:00.000Z"], // the day before: the same as tomorrow
      ["week", monday, 0, "2026-12-20T09:00:00.000Z"],
    ];
    for (const [preset, now, weekStart, expected] of cases) {
      assert.equal(new Date(run(`duePreset(${JSON.stringify(preset)}, ${now}, ${weekStart})`)).toISOString(), expected, `${preset} ${weekStart}`);
    }
    assert.equal(run(`localDay(${at("2026-12-14T23:59:59Z")})`), run(`localDay(${at("2026-12-14T00:00:00Z")})`));
  });
});

describe("sections", () => {
  const now = at("2026-12-16T12:00:00Z"); // a Wednesday
  const task = (id, fields) => ({ id, taskId: id, listId: "l", due: now, completedAt: null, pinned: false, cancelled: false, order: 0, ...fields });
  const tasks = [
    task("l:overdue", { due: at("2026-12-01T08:00:00Z") }),
    task("l:tonight", { due: at("2026-12-16T23:59:00Z") }),
    task("l:tomorrow", { due: at("2026-12-17T09:00:00Z") }),
    task("l:sunday", { due: at("2026-12-20T09:00:00Z") }),
    task("l:monday", { due: at("2026-12-21T09:00:00Z") }),
    task("l:pinned", { due: at("2027-01-01T09:00:00Z"), pinned: true }),
    task("l:done-pinned", { pinned: true, completedAt: now - 1000, order: 4 }),
    task("l:done-today-1", { completedAt: now - 5000, order: 2 }),
    task("l:done-today-2", { completedAt: now - 5000, order: 3 }),
    task("l:done-yesterday", { completedAt: at("2026-12-15T23:00:00Z"), order: 1 }),
  ];
  const names = (groups) => Object.fromEntries(Object.entries(groups).map(([name, rows]) => [name, rows.map((row) => row.id.slice(2))]));

  test("due order puts each task in its group", () => {
    const run = rules("UTC");
    const groups = run(`taskSections(${JSON.stringify(tasks)}, ${now})`);
    assert.deepEqual(names(groups), {
      pinned: ["pinned"],
      today: ["overdue", "tonight"],
      week: ["tomorrow", "sunday"],
      later: ["monday"],
      custom: [],
      completedToday: ["done-pinned", "done-today-2", "done-today-1"],
      previous: ["done-yesterday"],
      archived: [],
    });
  });

  test("a finishing task keeps its group and due; custom order keeps every task in place", () => {
    const run = rules("UTC");
    const finished = tasks.map((t) => (t.id === "l:tomorrow" ? { ...t, completedAt: now, due: at("2027-02-01T00:00:00Z") } : t));
    const groups = run(`taskSections(${JSON.stringify(finished)}, ${now}, new Map([["l:tomorrow", { group: "week", due: ${tasks[2].due} }]]))`);
    assert.deepEqual(names(groups).week, ["tomorrow", "sunday"]);
    const custom = run(`taskSections(${JSON.stringify(tasks)}, ${now}, new Map(), 1, "custom", ["l:monday", "l:done-today-1", "l:overdue"])`);
    assert.deepEqual(names(custom).custom, ["monday", "done-today-1", "overdue", "done-today-2", "done-yesterday", "tonight", "tomorrow", "sunday"]);
    assert.deepEqual(names(custom).pinned, ["done-pinned", "pinned"]);
    assert.deepEqual(names(custom).completedToday, []);
  });

  test("row placement keeps the longest rising run, and always the editor's row", () => {
    const run = rules();
    const cases = [
      [[0, 1, 2, 3], -1, [0, 1, 2, 3]],
      [[3, 0, 1, 2], -1, [1, 2, 3]],
      [[-1, 0, -1, 1], -1, [1, 3]],
      [[2, 0, 1], -1, [1, 2]],
      [[2, 0, 1], 0, [0]], // the editor's row is the pivot: rows after it ranked below it move
      [[1, 3, 0, 2, 4], 3, [2, 3, 4]], // index 1 ranks above the pivot before it
      [[], -1, []],
    ];
    for (const [ranks, pivot, kept] of cases) assert.deepEqual([...run(`keptRows(${JSON.stringify(ranks)}, ${pivot})`)].sort(), kept, JSON.stringify(ranks));
  });

  test("completion sound direction and celebration", () => {
    const run = rules("UTC");
    const open = task("l:a", {});
    const week = task("l:b", { due: at("2026-12-20T09:00:00Z") });
    const cases = [
      [[open], [{ ...open, completedAt: now }], { direction: 1, celebrate: true }],
      [[open, week], [open, { ...week, completedAt: now }], { direction: 1, celebrate: false }],
      [[{ ...open, completedAt: now }], [open], { direction: -1, celebrate: false }],
      [[open], [{ ...open, completedAt: now, cancelled: true }], null],
      [[{ ...open, description: "- [ ] x" }], [{ ...open, description: "- [x] x" }], null],
    ];
    for (const [before, after, expected] of cases) assert.deepEqual(run(`completionTransition(${JSON.stringify(before)}, ${JSON.stringify(after)}, ${now})`), expected);
    assert.deepEqual(run(`completionTransition(${JSON.stringify([{ ...open, description: "- [ ] x" }])}, ${JSON.stringify([{ ...open, description: "- [x] x" }])}, ${now}, true)`), {
      direction: 1,
      celebrate: false,
    });
  });
});

describe("Markdown rules", () => {
  const run = rules();
  const json = (code) => JSON.parse(run(`JSON.stringify(${code})`));

  test("links: only http and https, none in titles; images are never loaded", () => {
    const cases = [
      ["[run](javascript:alert(1))", "<p>[run](javascript:alert(1))</p>\n"],
      ["[mail](mailto:a@b.c) ftp://x.org/a", "<p>[mail](mailto:a@b.c) ftp://x.org/a</p>\n"],
      ["[ok](https://a.example/p)", '<p><a href="https://a.example/p" target="_blank" rel="noopener noreferrer">ok</a></p>\n'],
      ["see https://a.example/c", '<p>see <a href="https://a.example/c" target="_blank" rel="noopener noreferrer">https://a.example/c</a></p>\n'],
      ["<b>bold</b>", "<p>&lt;b&gt;bold&lt;/b&gt;</p>\n"],
      ["![a <cat>](https://x.example/c.png)", '<p><span class="blocked-image"><svg class="icon" aria-hidden="true"><use href="#ban-icon"></use></svg><span>Image not loaded: a &#60;cat&#62;</span></span></p>\n'],
      ["![](https://x.example/c.png)", '<p><span class="blocked-image"><svg class="icon" aria-hidden="true"><use href="#ban-icon"></use></svg><span>Image not loaded</span></span></p>\n'],
    ];
    for (const [source, html] of cases) assert.equal(run(`md.render(${JSON.stringify(source)}, { source: ${JSON.stringify(source)} })`), html, source);
    assert.equal(run(`titleHTML("Read [the guide](https://a.example) now")`), "Read the guide now");
    assert.equal(run(`singleLineTitle("a\\r\\nb\\rc\\nd\\u2028e\\u2029f")`), "a b c d e f");
  });

  test("subtask items: bullets, lines of their own, nesting and progress", () => {
    const source = "Notes\n- [x] Buy milk\n  - [ ] oat\n[] \n[-] cancelled\r\n* [X] caps\n- not a task\n    [ ] code";
    const items = json(`descriptionItems(${JSON.stringify(source)})`);
    assert.deepEqual(
      items.map(({ offset, markerLength, checked, cancelled, label, depth }) => [offset, markerLength, checked, cancelled, label, depth]),
      [
        [8, 3, true, false, "Buy milk", 0],
        [25, 3, false, false, "oat", 1],
        [33, 2, false, false, "Untitled subtask", 0],
        [37, 3, false, true, "cancelled", 0],
        [54, 3, true, false, "caps", 0],
      ],
    );
    for (const item of items) assert.match(source.slice(item.offset, item.offset + item.markerLength), /^\[[ xX-]?\]$/);
    assert.deepEqual(json(`checklistProgress(descriptionItems(${JSON.stringify(source)}))`), { completed: 2, total: 5, fraction: 0.4 });
    assert.deepEqual(json(`checklistProgress([])`), { completed: 0, total: 0, fraction: 1 });
    assert.deepEqual(json(`descriptionItems("no markers here")`), []);
  });

  test("setting a subtask state refuses a moved text", () => {
    const source = "- [ ] one\n- [x] two";
    const cases = [
      [source, 2, "completed", "- [x] one\n- [x] two"],
      [source, 12, "open", "- [ ] one\n- [ ] two"],
      [source, 12, "cancelled", "- [ ] one\n- [-] two"],
      [`${source}!`, 2, "completed", null], // the description changed since it was drawn
      [source, 3, "completed", null],
      [source, -1, "completed", null],
      [source, 2, "done", null],
    ];
    for (const [rendered, offset, state, expected] of cases) {
      assert.equal(run(`setSubtaskState(${JSON.stringify(source)}, ${JSON.stringify(rendered)}, ${offset}, ${JSON.stringify(state)})`), expected, `${offset} ${state}`);
    }
    const next = [
      [{ checked: false, cancelled: false }, false, "completed"],
      [{ checked: true, cancelled: false }, false, "open"],
      [{ checked: false, cancelled: true }, false, "open"],
      [{ checked: true, cancelled: false }, true, "cancelled"],
      [{ checked: false, cancelled: true }, true, "open"],
    ];
    for (const [item, cancel, expected] of next) assert.equal(run(`nextSubtaskState(${JSON.stringify(item)}, ${cancel})`), expected);
  });

  test("tags: where they start, what they hold, one key per spelling", () => {
    const cases = [
      ["#home", ["home"]],
      ["a#b c/#d e##f \\#g", []],
      ["www.example.com/#anchor and https://x.example/#b", []],
      ["#-x #_ok #Straße #été-2 #dé\u0301j", ["_ok", "straße", "été-2", "dé\u0301j".normalize("NFC")]],
      ["#Work and #WORK", ["work"]],
    ];
    for (const [title, keys] of cases) assert.deepEqual(json(`[...taskTags({ title: ${JSON.stringify(title)}, description: "" }).keys()]`), keys, title);
    assert.deepEqual(json(`[...taskTags({ title: "#Work", description: "- [ ] call #work-phone\\n\\n#WORK" })]`), [
      ["work", "#WORK"],
      ["work-phone", "#work-phone"],
    ]);
    assert.equal(run(`tagTone(tagKey("#Zeta")) === tagTone(tagKey("#ZETA"))`), true);
  });
});

describe("draft and list rules", () => {
  const run = rules();
  const json = run;

  test("list names by bytes after trimming, without control characters", () => {
    const cases = [
      [`"  ${"a".repeat(128)}  "`, true],
      [`"${"a".repeat(129)}"`, false],
      [`"${"é".repeat(64)}"`, true],
      [`"${"é".repeat(64)}a"`, false],
      ['"a\\tb"', false],
      ['"a\\u007fb"', false],
      ['"   "', false],
    ];
    for (const [name, valid] of cases) assert.equal(run(`validListName(${name})`), valid, name);
  });

  test("cursors compare by every part and by heads in order", () => {
    const base = { revision: 4, environment: "production", account: null, device: null, heads: { a: ["h1", "h2"] } };
    const cases = [
      [base, true],
      [{ ...base, revision: 5 }, false],
      [{ ...base, account: "x" }, false],
      [{ ...base, heads: { a: ["h2", "h1"] } }, false],
      [{ ...base, heads: { a: ["h1", "h2"], b: [] } }, false],
      [null, false],
    ];
    for (const [other, same] of cases) assert.equal(run(`sameCursor(${JSON.stringify(base)}, ${JSON.stringify(other)})`), same, JSON.stringify(other));
  });

  test("an acknowledged save keeps edits made while it ran", () => {
    const result = json(`(() => {
      const working = { title: "ab", description: "x", due: "2026-12-16T10:00" };
      const captured = { title: "a", description: "x", due: "2026-12-16T10:00" };
      const canonical = { title: "a", description: "x (tidied)", due: "2026-12-16T10:00" };
      return { ...mergeAcknowledged(working, captured, canonical), working };
    })()`);
    assert.deepEqual(result.working, { title: "ab", description: "x (tidied)", due: "2026-12-16T10:00" });
    assert.deepEqual(result.original, { title: "a", description: "x (tidied)", due: "2026-12-16T10:00" });
    assert.equal(result.changed, true);
  });

  test("rows keep their identity while every value is the same", () => {
    const same = run(`(() => {
      const view = { id: "t1", listId: "l1", title: "a", due: 5 };
      const row = uiTask(view);
      return [row.id, row.taskId, reusedRow(row, { ...view }) === row, reusedRow(row, { ...view, title: "b" }) === row, reusedRow(row, { ...view, extra: 1 }) === row];
    })()`);
    assert.deepEqual([...same], ["l1:t1", "t1", true, false, false]);
  });

  test("archive entries and the custom order", () => {
    const entries = [
      { list_id: "l", task_id: "a", completed_at: 5, order: 1 },
      { list_id: "l", task_id: "b", completed_at: 5, order: 1.5 },
      { task_id: "c", completed_at: 5, order: 1 },
      { list_id: "l", task_id: "d", completed_at: Infinity, order: 1 },
    ];
    assert.deepEqual(json(`validArchive(${JSON.stringify(entries)}).map((e) => e.task_id)`), ["a"]);
    assert.deepEqual(json(`validArchive({})`), []);
    const rows = [
      { id: "l:x", due: 3 },
      { id: "l:y", due: 1 },
      { id: "l:z", due: 1 },
      { id: "l:w", due: 9 },
    ];
    assert.deepEqual(json(`normaliseTaskOrder(["l:w", "l:gone", "l:w"], ${JSON.stringify(rows)})`), ["l:w", "l:y", "l:z", "l:x"]);
  });
});

describe("typing", () => {
  const run = rules();
  const json = (code) => JSON.parse(run(`JSON.stringify(${code}) ?? "null"`));

  test("arrows and ellipses from typed punctuation", () => {
    const cases = [
      ["-", ">", { sequence: "->", replacement: "→" }],
      ["--", ">", { sequence: "-->", replacement: "→" }],
      ["", "-", null],
      ["<", "-", { sequence: "<-", replacement: "←" }],
      ["←", "-", { swallow: true }],
      ["..", ".", { sequence: "...", replacement: "…" }],
      [".", ".", null],
    ];
    for (const [prefix, typed, expected] of cases) assert.deepEqual(json(`typedPunctuation(${JSON.stringify(prefix)}, ${JSON.stringify(typed)})`), expected, prefix + typed);
    assert.equal(run(`punctuationMemory("wait..")`), "..");
    assert.equal(run(`punctuationMemory("a -")`), "-");
  });

  test("literal places keep the characters as typed", () => {
    const cases = [
      ["plain text -", false],
      ["`code -", true],
      ["`code` then -", false],
      ["``a ` b -", true],
      ["[link](https://x.example/a-", true],
      ["[link](https://x.example/(a)) then -", false],
      ["escaped \\", true],
      ["two \\\\", false],
      ["see https://x.example/a-", true],
      ["see www.example-", true],
      ["[ref]: https://x-", true],
    ];
    for (const [before, literal] of cases) assert.equal(run(`punctuationIsLiteral(${JSON.stringify(before)})`), literal, before);
    assert.equal(run(`punctuationIsLiteral("x -", true)`), true);
  });

  test("Enter continues lists and ends empty items", () => {
    const cases = [
      ["- [ ] milk", 10, false, { text: "\n- [ ] ", start: 10, end: 10 }],
      ["- [x] milk", 10, false, { text: "\n- [ ] ", start: 10, end: 10 }],
      ["  * eggs", 8, false, { text: "\n  * ", start: 8, end: 8 }],
      ["9. step", 7, false, { text: "\n10. ", start: 7, end: 7 }],
      ["> - quote", 9, false, { text: "\n> - ", start: 9, end: 9 }],
      ["[ ] alone", 9, false, { text: "\n[ ] ", start: 9, end: 9 }],
      ["- [ ] ", 6, true, { text: "", start: 0, end: 6 }],
      ["- [ ] ", 6, false, { text: "\n", start: 0, end: 6 }],
      ["- [ ] milk", 3, false, null],
      ["plain", 5, false, null],
    ];
    for (const [line, column, first, expected] of cases) assert.deepEqual(json(`descriptionBreak(${JSON.stringify(line)}, ${column}, ${first})`), expected, line);
  });
});
