// Values that tell whoever read them. An effect runs at once and again
// whenever a value it read has changed: outside a batch at the write, as a
// call would; inside one once, at its end, so a snapshot taken in field by
// field draws the views once.

let running = null;
let depth = 0;
const queued = new Set();

export function signal(initial) {
  let current = initial;
  const readers = new Set();
  return {
    get value() {
      if (running) {
        readers.add(running);
        running.sources.add(readers);
      }
      return current;
    },
    set value(next) {
      if (Object.is(next, current)) return;
      current = next;
      for (const reader of readers) queued.add(reader);
      if (depth === 0) flush();
    },
    peek: () => current,
  };
}

export function effect(work) {
  const run = () => {
    for (const source of run.sources) source.delete(run);
    run.sources.clear();
    const outer = running;
    running = run;
    try {
      work();
    } finally {
      running = outer;
    }
  };
  run.sources = new Set();
  run();
}

export function batch(work) {
  depth += 1;
  try {
    return work();
  } finally {
    depth -= 1;
    if (depth === 0) flush();
  }
}

// What an effect calls without making it depend on the values read there.
export function untracked(work) {
  const outer = running;
  running = null;
  try {
    return work();
  } finally {
    running = outer;
  }
}

function flush() {
  while (queued.size > 0) {
    const [next] = queued;
    queued.delete(next);
    next();
  }
}

// A view asked to draw again with what it is told: `answer` wires the view
// once as an effect, which every `ask` runs.
export function request() {
  const asks = signal(null);
  return {
    ask: (...details) => {
      asks.value = details;
    },
    answer: (view) =>
      effect(() => {
        const details = asks.value;
        if (details) untracked(() => view(...details));
      }),
  };
}
