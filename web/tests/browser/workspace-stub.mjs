// A small stand-in for the workspace behind the stub host: it keeps tasks
// and drafts and answers every change with a whole snapshot, enough to
// drive the page's own behaviour. It checks no original and merges nothing.
export const LIST = "list-1";

// Open tasks of LIST due an hour apart from the hour after `now`, titled
// "Task 0" onwards, ids padded to `digits`; `description` gives each one's.
export function hourlyTasks(count, now, { digits = 3, description = () => "" } = {}) {
  return Array.from({ length: count }, (_, i) => ({
    id: `t${String(i).padStart(digits, "0")}`,
    listId: LIST,
    title: `Task ${i}`,
    description: description(i),
    due: now + (i + 1) * 3600000,
    repeat: "none",
    alarm: "on",
    timezone: "UTC",
    pinned: false,
    cancelled: false,
    completedAt: null,
    order: 0,
    notificationSequenceBase: 0,
  }));
}

export function stubWorkspace({ now = Date.now(), tasks = [], drafts = [], conflicts = [], lists = [{ id: LIST, name: "Tasks", colour: "#0f936a", visible: true }] } = {}) {
  const state = { revision: 10, tasks: structuredClone(tasks), drafts: structuredClone(drafts), conflicts, lists, history: [] };
  const snapshot = () => ({
    revision: state.revision,
    timezone: "Europe/London",
    cursor: { revision: state.revision, environment: "production", account: null, device: null, heads: {} },
    lists: state.lists,
    activeListId: state.lists[0].id,
    entryDefaults: { listId: state.lists[0].id, alarm: "on", repeat: "none" },
    tasks: state.tasks,
    drafts: state.drafts,
    draft: state.drafts[0] ?? null,
    draftConflicts: state.conflicts,
    canUndo: state.history.length > 0,
    taskSort: "due",
    customTaskOrder: [],
    archivedTasks: [],
  });
  const change = (body) => {
    state.history.push(structuredClone({ tasks: state.tasks, drafts: state.drafts }));
    body();
    state.revision += 1;
    return snapshot();
  };
  const at = (targets) => targets.map((t) => state.tasks.find((task) => task.listId === t.list_id && task.id === t.task_id));
  const handlers = {
    snapshot,
    timezone: snapshot,
    save_draft: ({ draft }) =>
      change(() => {
        state.drafts = [...state.drafts.filter((d) => d.id !== draft.id), draft];
        state.conflicts = [];
      }),
    discard_draft: ({ original }) => change(() => (state.drafts = state.drafts.filter((d) => d.id !== original.id))),
    publish_draft: ({ draft }) =>
      change(() => {
        state.drafts = state.drafts.filter((d) => d.id !== draft.id);
        const [date, time] = draft.due.split("T");
        const due = new Date(`${date}T${time}:00`).getTime();
        state.tasks.push({ id: draft.id, listId: draft.listId, title: draft.title.trim(), description: draft.description, due, repeat: draft.repeat, alarm: draft.alarm, timezone: "Europe/London", pinned: false, cancelled: false, completedAt: null, order: 0, notificationSequenceBase: 0 });
      }),
    update_task: ({ list_id, task_id, draft }) =>
      change(() => {
        state.tasks = state.tasks.map((t) => (t.listId === list_id && t.id === task_id ? { ...t, title: draft.title, description: draft.description } : t));
      }),
    set_task_status: ({ targets, status }) =>
      change(() => {
        const wanted = new Set(at(targets));
        state.tasks = state.tasks.map((t) => (wanted.has(t) ? { ...t, completedAt: status === "open" ? null : now, cancelled: status === "cancelled", order: status === "open" ? t.order : t.order + 1 } : t));
      }),
    set_pinned: ({ targets, pinned }) =>
      change(() => {
        const wanted = new Set(at(targets));
        state.tasks = state.tasks.map((t) => (wanted.has(t) ? { ...t, pinned } : t));
      }),
    undo: () => {
      const previous = state.history.pop();
      if (!previous) throw new Error("There is nothing to undo.");
      Object.assign(state, previous);
      state.revision += 1;
      return snapshot();
    },
    ack_activation: () => ({}),
    host_ready: () => ({}),
  };
  return { state, snapshot, handlers };
}
