// The completion artwork: today's completed titles fold into a small paper
// scene drawn from a random seed; the same factory decorates an empty list.

const WIDTH = 400;
const HEIGHT = 300;
const INK = "var(--brand-ink, #2c203c)";
const PAPER = "var(--brand-paper, #fcf8ef)";
const LEAF_PAPER = { autumn: "var(--brand-peach, #ffa88e)", winter: "var(--brand-lilac, #e3dafa)" };
const FALLBACK_TINT = "#526f63";
const BOTANICAL = ["wildflowers", "fern", "flowering-branch", "seed-heads"];
const ANIMALS = ["birds", "deer", "hare", "fox"];
const VESSELS = ["sailing-boat", "ferry", "fishing-boat", "rowing-boat", "airplane"];
const LEANS = { plant: 1.5, water: 0.1, "wing-left": -1.2, "wing-right": 1.2 };
const EASE = "cubic-bezier(.22,.65,.3,1)";
const TITLE_EASE = "cubic-bezier(.22,.7,.25,1)";
const STYLE = `
.reward-scene, .reward-piece, .reward-source { position: absolute; pointer-events: none; }
.reward-scene { inset: 0; }
.reward-piece svg { display: block; width: 100%; height: 100%; overflow: visible; }
.reward-source { white-space: nowrap; transform-origin: 0 50%; }
.orvel-completion-art-restore { position: absolute; inset: 0; width: 100%; height: 100%; margin: 0; padding: 0; border: 0; background: transparent; opacity: 1; cursor: pointer; }
.orvel-completion-art-restore:focus-visible { outline: 2px solid currentColor; outline-offset: -2px; }
@media (forced-colors: active) { .orvel-completion-art-restore:focus-visible { outline-color: Highlight; } }
.orvel-completion-art-motion, .orvel-completion-art-motion-status { position: absolute; inset: auto 8px 8px; z-index: 1; display: flex; gap: 8px; align-items: center; justify-content: center; min-height: 44px; margin: 0; }
.orvel-completion-art-motion button, .orvel-completion-art-motion-status button { min-height: 44px; }`;
// Tilt: samples at most every 32 ms, 18 px of offset per unit of change up
// to 6 px, and an easing of 140 ms (scaled) towards that offset.
const TILT_INTERVAL = 32;
const TILT_GAIN = 18;
const TILT_LIMIT = 6;
const TILT_DEAD = 0.18;
const TILT_EASE = 140;
const TILT_SETTLED = 0.03;
const TILT_UNAVAILABLE = "Artwork tilt is unavailable. You can still move the artwork by touch.";

function generator(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
}

function season(month) {
  if (month === 11 || month <= 1) return "winter";
  if (month <= 4) return "spring";
  if (month <= 7) return "summer";
  return "autumn";
}

function validColour(colour) {
  return /^#[0-9a-fA-F]{6}$/.test(colour ?? "") ? colour : FALLBACK_TINT;
}

// Path helpers in design units: one cubic segment is [x0, y0, x1, y1, x2, y2, x3, y3].
const curve = (x0, y0, x1, y1, x2, y2, x3, y3) => [x0, y0, x1, y1, x2, y2, x3, y3];
function stem(x0, y0, x1, y1, bend) {
  const mx = (x0 + x1) / 2;
  return curve(x0, y0, mx + bend, y0 + (y1 - y0) / 3, mx - bend / 2, y0 + (2 * (y1 - y0)) / 3, x1, y1);
}
// A closed leaf or petal of two segments from (x, y) along the angle.
function lobe(x, y, angle, length, width) {
  const dx = Math.cos(angle);
  const dy = Math.sin(angle);
  const tx = x + dx * length;
  const ty = y + dy * length;
  const nx = -dy * width;
  const ny = dx * width;
  return [
    curve(x, y, x + dx * length * 0.3 + nx, y + dy * length * 0.3 + ny, x + dx * length * 0.75 + nx, y + dy * length * 0.75 + ny, tx, ty),
    curve(tx, ty, x + dx * length * 0.75 - nx, y + dy * length * 0.75 - ny, x + dx * length * 0.3 - nx, y + dy * length * 0.3 - ny, x, y),
  ];
}
function blob(cx, cy, rx, ry) {
  const k = 0.5523;
  return [
    curve(cx - rx, cy, cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry),
    curve(cx, cy - ry, cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy),
    curve(cx + rx, cy, cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry),
    curve(cx, cy + ry, cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy),
  ];
}
const line = (x0, y0, x1, y1) => curve(x0, y0, x0 + (x1 - x0) / 3, y0 + (y1 - y0) / 3, x0 + (2 * (x1 - x0)) / 3, y0 + (2 * (y1 - y0)) / 3, x1, y1);

// Botanical motifs around (0, 0) at the base, growing upwards.
function drawBotanical(kind, time, random) {
  const branches = [];
  const phase = random() * Math.PI * 2;
  const add = (end, paths) => branches.push({ end, motion: "plant", phase, paths });
  const tips = kind === "flowering-branch" ? [[65, -177]] : kind === "fern" ? [[-60, -140], [5, -180], [70, -150]] : [[-76, -129], [3, -173], [76, -148]];
  tips.forEach(([tx, ty], index) => {
    const x = tx + (random() - 0.5) * 12;
    const y = ty + (random() - 0.5) * 12;
    const paths = [{ part: "stem", seg: stem(0, 0, x, y, (random() - 0.5) * 40) }];
    const leaves = kind === "fern" ? [3, 5, 4][index] : time === "winter" && kind === "seed-heads" ? 0 : kind === "flowering-branch" ? 3 : 1 + (index % 2);
    for (let leaf = 0; leaf < leaves; leaf += 1) {
      const t = (leaf + 1) / (leaves + 1);
      const lx = x * t;
      const ly = y * t;
      const size = kind === "fern" ? 22 - leaf * 2 : 26;
      if (!(kind === "fern" && time === "winter")) {
        for (const side of kind === "fern" ? [-1, 1] : [leaf % 2 ? 1 : -1]) {
          for (const seg of lobe(lx, ly, -Math.PI / 2 + side * (0.9 + random() * 0.3), size, size * 0.32)) paths.push({ part: "leaf", seg });
        }
      }
    }
    if (kind === "wildflowers" || kind === "flowering-branch") {
      const radius = 20 + random() * 6;
      const count = time === "winter" ? 3 : 5;
      for (let petal = 0; petal < count; petal += 1) {
        const angle = time === "winter" ? Math.PI / 2 + (petal - 1) * 0.5 : (petal / count) * Math.PI * 2 + random() * 0.2;
        for (const seg of lobe(x, y, angle, radius, radius * 0.42)) paths.push({ part: "petal", seg });
      }
      if (time === "autumn" || (kind === "flowering-branch" && time === "winter")) for (const seg of blob(x + 10, y + 12, 5, 5)) paths.push({ part: "detail", seg });
    } else if (kind === "seed-heads") {
      const fan = time === "spring" ? 3 : 5;
      for (let seed = 0; seed < fan; seed += 1) {
        const angle = -Math.PI / 2 + (seed - (fan - 1) / 2) * 0.35;
        paths.push({ part: "detail", seg: line(x, y, x + Math.cos(angle) * 24, y + Math.sin(angle) * 24) });
      }
    } else if (kind === "fern" && time === "spring") {
      paths.push({ part: "detail", seg: curve(x, y, x + 10, y - 10, x + 14, y + 4, x + 4, y + 2) });
    }
    add([x, y], paths);
  });
  return branches;
}

// Other motifs in a 360 by 280 design box; branches hang from a root.
function drawFigure(kind, time, random) {
  const branches = [];
  const phase = random() * Math.PI * 2;
  const add = (motion, end, paths, offset = 0) => branches.push({ end, motion, phase: phase + offset, paths });
  const hull = (x, y, w, h) => [curve(x - w, y, x - w * 0.6, y + h, x + w * 0.6, y + h, x + w, y), line(x + w, y, x - w, y)];
  const waves = (y, count) => Array.from({ length: count }, (_, i) => ({ part: "water", seg: curve(60 + i * 50, y + i * 4, 75 + i * 50, y - 6 + i * 4, 90 + i * 50, y + 6 + i * 4, 105 + i * 50, y + i * 4) }));
  if (kind === "birds") {
    [[180, 120, 1], [90, 80, 0.6], [270, 70, 0.55]].forEach(([x, y, s], index) => {
      const body = blob(x, y, 16 * s, 7 * s).map((seg) => ({ part: "body", seg }));
      add("body", [x, y], body, index);
      add("wing-left", [x, y], [{ part: "wing", seg: curve(x, y, x - 20 * s, y - 40 * s, x - 50 * s, y - 30 * s, x - 70 * s, y - 10 * s) }], index);
      add("wing-right", [x, y], [{ part: "wing", seg: curve(x, y, x + 20 * s, y - 40 * s, x + 50 * s, y - 30 * s, x + 70 * s, y - 10 * s) }], index);
    });
  } else if (ANIMALS.includes(kind)) {
    const length = kind === "hare" ? 60 : kind === "fox" ? 80 : 90;
    const height = kind === "deer" ? 100 : 60;
    const body = blob(180, 208 - height, length, 26).map((seg) => ({ part: "body", seg }));
    body.push({ part: "body", seg: curve(180 + length, 208 - height, 200 + length, 190 - height, 215 + length, 170 - height, 210 + length, 150 - height) });
    const tail = kind === "fox" ? lobe(180 - length, 208 - height, Math.PI + 0.3, 50, 12) : blob(180 - length - 6, 200 - height, 8, 8);
    for (const seg of tail) body.push({ part: "body", seg });
    if (kind === "deer" && time !== "winter") body.push({ part: "detail", seg: curve(220 + length, 150 - height, 230 + length, 120 - height, 240 + length, 110 - height, 250 + length, 100 - height) });
    add("body", [180, 208 - height], body);
    [-0.7, -0.45, 0.5, 0.75].forEach((at, index) => {
      const x = 180 + at * length;
      add("leg", [x, 208], [{ part: "leg", seg: line(x, 220 - height, x + (random() - 0.5) * 10, 208) }], index === 0 || index === 3 ? Math.PI : 0);
    });
  } else if (kind === "lake") {
    const mountains = [curve(40, 150, 90, 90, 110, 60, 150, 60), curve(150, 60, 190, 60, 240, 120, 320, 150)];
    if (time === "winter") mountains.push(line(130, 75, 170, 75));
    add("still", [180, 150], mountains.map((seg) => ({ part: "detail", seg })));
    add("water", [180, 208], waves(200, 5));
    const reeds = [[70, 208], [86, 210], [300, 206]].map(([x, y]) => ({ part: "stem", seg: stem(x, y, x + 4, y - 60, 6) }));
    if (time === "spring") for (const seg of lobe(74, 148, -Math.PI / 2, 14, 5)) reeds.push({ part: "petal", seg });
    if (time === "summer") for (const seg of lobe(74, 160, -Math.PI / 2, 20, 5)) reeds.push({ part: "leaf", seg });
    add("plant", [80, 208], reeds);
  } else if (kind === "airplane") {
    const body = blob(180, 140, 90, 14).map((seg) => ({ part: "body", seg }));
    for (const seg of lobe(180, 140, Math.PI / 2 + 0.5, 70, 14)) body.push({ part: "wing", seg });
    for (const seg of lobe(100, 132, -Math.PI / 2 - 0.3, 30, 8)) body.push({ part: "wing", seg });
    add("body", [180, 140], body);
  } else {
    const width = kind === "ferry" ? 110 : kind === "rowing-boat" ? 60 : 80;
    const paths = hull(180, 200, width, 28).map((seg) => ({ part: "body", seg }));
    if (kind === "sailing-boat") for (const seg of [line(180, 200, 180, 70), line(180, 70, 250, 190), line(250, 190, 180, 190)]) paths.push({ part: "detail", seg });
    if (kind === "ferry") for (const seg of [line(120, 200, 120, 160), line(120, 160, 240, 160), line(240, 160, 240, 200)]) paths.push({ part: "detail", seg });
    if (kind === "fishing-boat") for (const seg of [line(150, 200, 150, 150), line(150, 150, 190, 150), line(200, 200, 240, 110)]) paths.push({ part: "detail", seg });
    if (kind === "rowing-boat") for (const seg of [line(140, 190, 100, 230), line(220, 190, 260, 230)]) paths.push({ part: "detail", seg });
    add("boat", [180, 208], paths);
    add("water", [180, 208], waves(226, 4));
  }
  return branches;
}

// Design units to scene units: offsets from the design's reference point
// (bx, by) are scaled, mirrored when asked, and placed at (ox, oy).
function transformPoint([x, y], t) {
  const dx = x - t.bx;
  return [t.ox + (t.mirror ? -dx : dx) * t.sx, t.oy + (y - t.by) * t.sy];
}

const near = (a, b, c, d) => Math.abs(a - c) <= 0.01 && Math.abs(b - d) <= 0.01;
const fixed = (n) => n.toFixed(2);

// Turns branches into pieces: consecutive segments of one part chain into
// one path, closed and filled when the chain returns to its start.
function piecesOf(branches, t, tints, leafPaper) {
  let tintIndex = 0;
  return branches.map((branch) => {
    const chains = [];
    for (const { part, seg } of branch.paths) {
      const points = [];
      for (let i = 0; i < 8; i += 2) points.push(...transformPoint([seg[i], seg[i + 1]], t));
      const last = chains.at(-1);
      if (last && last.part === part && near(last.points.at(-2), last.points.at(-1), points[0], points[1])) last.segments.push(points);
      else chains.push({ part, points, segments: [points] });
      chains.at(-1).points = chains.at(-1).segments.at(-1);
    }
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    const svg = chains.map((chain) => {
      const tint = tints[tintIndex++ % tints.length];
      const first = chain.segments[0];
      const end = chain.segments.at(-1);
      let d = `M${fixed(first[0])} ${fixed(first[1])}`;
      for (const s of chain.segments) {
        d += `C${s.slice(2).map(fixed).join(" ")}`;
        for (let i = 0; i < 8; i += 2) {
          minX = Math.min(minX, s[i]);
          maxX = Math.max(maxX, s[i]);
          minY = Math.min(minY, s[i + 1]);
          maxY = Math.max(maxY, s[i + 1]);
        }
      }
      const closed = chain.segments.length > 1 && near(end[6], end[7], first[0], first[1]);
      if (closed) {
        const paper = chain.part === "leaf" ? leafPaper : PAPER;
        return `<path d="${d}Z" fill="color-mix(in srgb, ${tint} 25%, ${paper})" stroke="${INK}" stroke-width="2.2" stroke-linejoin="round" stroke-linecap="round"/>`;
      }
      const width = chain.part === "water" ? 1.7 : 2.5;
      return `<path d="${d}" fill="none" stroke="${tint}" stroke-width="${width}" stroke-linejoin="round" stroke-linecap="round"/>`;
    });
    const anchor = branch.motion === "plant" || branch.kind === "airplane" ? [t.cx, t.cy] : transformPoint(branch.end, t);
    return {
      content: svg.join(""),
      phase: ((branch.phase / (Math.PI * 2)) % 1 + 1) % 1,
      motion: branch.motion,
      bounds: [minX - 5, minY - 5, maxX - minX + 10, maxY - minY + 10],
      anchor,
    };
  });
}

function groundPiece() {
  return {
    content: `<ellipse cx="200" cy="280" rx="123" ry="8" fill="${INK}" opacity="0.07"/><path d="M52 79l-7-5m307 39 6-4M77 236l-5 2" fill="none" stroke="${INK}" stroke-width="2" stroke-linecap="round"/>`,
    phase: 0,
    motion: "still",
    bounds: [0, 0, WIDTH, HEIGHT],
    anchor: [200, 150],
  };
}

function makeScene(snapshot, seed, date = new Date()) {
  const random = generator(seed);
  const roll = random();
  const pick = (group) => group[Math.min(group.length - 1, Math.floor(random() * group.length))];
  const kind = roll < 0.58 ? pick(BOTANICAL) : roll < 0.9 ? pick(ANIMALS) : roll < 0.95 ? "lake" : pick(VESSELS);
  const time = season(date.getMonth());
  const botanical = BOTANICAL.includes(kind);
  let transform;
  let branches;
  if (botanical) {
    const scale = Math.min((WIDTH - 48) / 250, (HEIGHT - 50) / 215);
    transform = { ox: WIDTH / 2, oy: HEIGHT - 25, bx: 0, by: 0, sx: scale, sy: scale, mirror: random() < 0.5 };
    branches = drawBotanical(kind, time, random);
  } else {
    const scale = Math.min((WIDTH - 44) / 360, (HEIGHT - 44) / 280) * (0.91 + random() * 0.09);
    const stretch = 0.92 + random() * 0.08;
    transform = { ox: WIDTH / 2, oy: HEIGHT / 2, bx: 180, by: 140, sx: scale * stretch, sy: scale, mirror: random() < 0.5 };
    branches = drawFigure(kind, time, random);
  }
  for (const branch of branches) branch.kind = kind;
  const centre = botanical ? transformPoint([0, -100], transform) : transformPoint([180, 146], transform);
  transform.cx = centre[0];
  transform.cy = centre[1];
  const tints = snapshot.records.length ? snapshot.records.map((record) => validColour(record.colour)) : [FALLBACK_TINT];
  const pieces = [groundPiece(), ...piecesOf(branches, transform, tints, LEAF_PAPER[time] ?? "var(--brand-green, #d7e6bf)")];
  if (kind === "wildflowers" && time === "summer") {
    for (const branch of branches) {
      const [x, y] = transformPoint(branch.end, transform);
      pieces.push({
        content: `<ellipse cx="${fixed(x - 5)}" cy="${fixed(y - 3)}" rx="1.5" ry="2.3" fill="${INK}"/><ellipse cx="${fixed(x + 5)}" cy="${fixed(y - 3)}" rx="1.5" ry="2.3" fill="${INK}"/><path d="M${fixed(x - 5)} ${fixed(y + 3)}Q${fixed(x)} ${fixed(y + 9)} ${fixed(x + 5)} ${fixed(y + 3)}" fill="none" stroke="${INK}" stroke-width="1.8" stroke-linecap="round"/>`,
        phase: pieces.at(-1).phase,
        motion: "plant",
        bounds: [x - 12, y - 12, 24, 24],
        anchor: [transform.cx, transform.cy],
      });
    }
  }
  return { kind, season: time, pieces, cx: transform.cx, cy: transform.cy };
}

function sourceOf(element) {
  if (!(element instanceof Element) || !element.isConnected || element.closest("[hidden]")) return null;
  const box = element.getBoundingClientRect();
  if (!box.width || !box.height) return null;
  const style = getComputedStyle(element);
  return { x: box.left + scrollX, y: box.top + scrollY, width: box.width, height: box.height, font: style.font, color: style.color, letterSpacing: style.letterSpacing };
}

function sameRecords(a, b) {
  return a.length === b.length && a.every((record, i) => record.key === b[i].key && record.text === b[i].text && record.colour === b[i].colour);
}

// One sensor subscription serves every artwork that tilts: the host's
// motion events where the host offers a source, else the web view's device
// orientation; it is released when the last artwork stops listening.
const tiltListeners = new Set();
let tiltSource = null;

function orientationSample(event) {
  if (event.beta == null || event.gamma == null) return null;
  const beta = (event.beta * Math.PI) / 180;
  const gamma = (event.gamma * Math.PI) / 180;
  return { x: -Math.cos(beta) * Math.sin(gamma), y: Math.sin(beta), angle: Number(screen.orientation?.angle ?? 0) || 0 };
}

function hostSample(event) {
  const { x, y, angle = 0 } = event.detail ?? {};
  return { x: Number(x), y: Number(y), angle: Number(angle) || 0 };
}

function subscribeTilt(listener, host) {
  tiltListeners.add(listener);
  if (tiltSource) return;
  const [type, read] = host ? ["orvel:artwork-motion", hostSample] : ["deviceorientation", orientationSample];
  const handler = (event) => {
    const sample = read(event);
    if (sample) for (const each of [...tiltListeners]) each(sample);
  };
  addEventListener(type, handler);
  tiltSource = { type, handler, host };
  if (host) host(true);
}

function unsubscribeTilt(listener) {
  if (!tiltListeners.delete(listener) || tiltListeners.size || !tiltSource) return;
  removeEventListener(tiltSource.type, tiltSource.handler);
  tiltSource.host?.(false);
  tiltSource = null;
}

// A sample as a screen offset: x and y turned by the screen's angle.
function screenTilt({ x, y, angle }) {
  const turn = (angle * Math.PI) / 180;
  return { x: x * Math.cos(turn) + y * Math.sin(turn), y: -x * Math.sin(turn) + y * Math.cos(turn) };
}

// One artwork on its stage: the scene it shows, its motion, and the gestures
// and keys that fold it back into the list. The page sees capture, show,
// restore, hide, destroy and inspect.
export class CompletionArt {
  #stage;
  #options;
  #state;
  #generation;
  #seed;
  #cycle;
  #unfoldedCycle;
  #snapshot;
  #scene;
  #layer;
  #pending;
  #destroyed;
  #drag;
  #lastTap;
  #cached;
  #hostActive;
  #inViewport;
  #size;
  #tilt;
  #tiltPermission;
  #tiltStatusDismissed;
  #animations;
  #viewport;
  #motionQuery;
  #resize;
  #windowListeners;

  constructor(stage, options = {}) {
    this.#stage = stage;
    this.#options = options;
    if (!(this.#stage instanceof Element)) throw new Error("An artwork stage is required.");
    if (!document.getElementById("orvel-completion-art-style")) {
      const style = document.createElement("style");
      style.id = "orvel-completion-art-style";
      style.textContent = STYLE;
      document.head.append(style);
    }
    this.#state = "hidden";
    this.#generation = 0;
    this.#seed = 0;
    this.#cycle = null;
    this.#unfoldedCycle = null;
    this.#snapshot = null;
    this.#scene = null;
    this.#layer = null;
    this.#pending = null;
    this.#destroyed = false;
    this.#drag = null;
    this.#lastTap = null;
    // What besides the document's own state hides the artwork: the page
    // kept in the back-forward cache, the host's report, and the viewport.
    this.#cached = false;
    this.#hostActive = true;
    this.#inViewport = true;
    this.#size = null;
    // Tilt: the running follower, and whether the web view must ask first
    // ("ask"), may listen ("granted") or was refused ("refused").
    this.#tilt = null;
    this.#tiltPermission = !this.#options.motionHost && typeof globalThis.DeviceOrientationEvent?.requestPermission === "function" ? "ask" : "granted";
    this.#tiltStatusDismissed = false;
    this.#animations = new Set();
    this.#viewport = new IntersectionObserver((entries) => {
      const entry = entries.at(-1);
      // A hidden stage never intersects; its report says nothing.
      if (!entry || this.#stage.hidden) return;
      this.#inViewport = entry.isIntersecting;
      this.#onVisibility();
    });
    this.#viewport.observe(this.#stage);
    this.#motionQuery = matchMedia("(prefers-reduced-motion: reduce), (update: slow)");
    this.#resize = new ResizeObserver(() => {
      const next = [this.#stage.clientWidth, this.#stage.clientHeight];
      const moved = this.#size && (Math.abs(next[0] - this.#size[0]) >= 0.5 || Math.abs(next[1] - this.#size[1]) >= 0.5);
      this.#size = next;
      if (moved && this.#state === "entering") this.#settleEntering();
      else if (moved && this.#state === "returning") {
        this.#finishRestore("resize");
        return;
      }
      this.#place();
    });
    this.#resize.observe(this.#stage);
    this.#windowListeners = [
      ["blur", this.#onBlur],
      ["pagehide", this.#onPageHide],
      ["pageshow", this.#onPageShow],
      ["orvel:artwork-visibility", this.#onHostVisibility],
      ["orvel:accessibility", this.#onMotionPreference],
    ];
    this.#stage.addEventListener("pointerdown", this.#onPointerDown);
    this.#stage.addEventListener("pointermove", this.#onPointerMove);
    this.#stage.addEventListener("pointerup", this.#onPointerUp);
    this.#stage.addEventListener("pointercancel", this.#springBack);
    this.#stage.addEventListener("lostpointercapture", () => this.#drag && this.#springBack());
    this.#stage.addEventListener("dblclick", this.#onDoubleClick);
    this.#stage.addEventListener("keydown", this.#onKey);
    for (const [type, listener] of this.#windowListeners) addEventListener(type, listener);
    document.addEventListener("visibilitychange", this.#onVisibility);
    this.#motionQuery.addEventListener("change", this.#onMotionPreference);
  }

  #reduced = () => (typeof this.#options.reducedMotion === "function" ? this.#options.reducedMotion() : this.#options.reducedMotion === true) || matchMedia("(prefers-reduced-motion: reduce), (update: slow)").matches;

  #translate = (text) => (typeof this.#options.translate === "function" ? this.#options.translate(text) : text);

  #setState = (next) => {
    this.#state = next;
    this.#stage.dataset.artState = next;
  };

  #scale = (ms) => ms * Math.min(10, Math.max(0.1, Number(art.timeScale) || 1));

  #visible = () => document.visibilityState === "visible" && !this.#cached && this.#hostActive && this.#inViewport && this.#stage.isConnected && !this.#stage.hidden;

  #track = (animation) => {
    this.#animations.add(animation);
    animation.finished.then(() => this.#animations.delete(animation), () => this.#animations.delete(animation));
    return animation;
  };

  #clearDrawing = () => {
    for (const animation of this.#animations) animation.cancel();
    this.#animations.clear();
    this.#layer?.remove();
    this.#layer = null;
    for (const element of this.#stage.querySelectorAll(".reward-source, .orvel-completion-art-restore")) element.remove();
    this.#stopTilt();
    this.#tiltControls()?.remove();
  };

  #tiltControls = () => this.#stage.querySelector(".orvel-completion-art-motion, .orvel-completion-art-motion-status");

  #tiltWanted = () => this.#state === "resting" && this.#snapshot?.records.length > 0 && !this.#drag && this.#visible() && !this.#reduced();

  #tiltOffered = () => Boolean(this.#options.motionHost) || (globalThis.isSecureContext === true && "DeviceOrientationEvent" in globalThis);

  // The button that asks for orientation from inside its own click, or,
// once that was refused, the status line until it is dismissed.
  #renderTiltControls = () => {
    this.#tiltControls()?.remove();
    if (!this.#layer || !this.#snapshot?.records.length) return;
    const box = document.createElement("div");
    const button = document.createElement("button");
    button.type = "button";
    if (this.#tiltPermission === "ask" && this.#tiltWanted()) {
      box.className = "orvel-completion-art-motion";
      button.textContent = this.#translate("Enable artwork tilt");
      button.addEventListener("click", async () => {
        let answer = "denied";
        try {
          answer = await globalThis.DeviceOrientationEvent.requestPermission();
        } catch {
          answer = "denied";
        }
        this.#tiltPermission = answer === "granted" ? "granted" : "refused";
        this.#renderTiltControls();
        this.#startTilt();
      });
      box.append(button);
    } else if (this.#tiltPermission === "refused" && !this.#tiltStatusDismissed) {
      box.className = "orvel-completion-art-motion-status";
      box.setAttribute("role", "status");
      const line = document.createElement("span");
      line.textContent = this.#translate(TILT_UNAVAILABLE);
      button.textContent = this.#translate("Dismiss");
      button.addEventListener("click", () => {
        this.#tiltStatusDismissed = true;
        box.remove();
      });
      box.append(line, button);
    } else return;
    this.#stage.append(box);
  };

  #startTilt = () => {
    if (this.#tilt || !this.#tiltWanted() || !this.#tiltOffered()) return;
    if (this.#tiltPermission !== "granted") {
      this.#renderTiltControls();
      return;
    }
    this.#tilt = { rest: null, target: { x: 0, y: 0 }, x: 0, y: 0, sampledAt: -Infinity, steppedAt: null, frame: 0 };
    const answer = subscribeTilt(this.#followTilt, this.#options.motionHost ?? null);
    // A host source that reports itself unavailable switches tilt off.
    Promise.resolve(answer).then((available) => {
      if (available !== false || !this.#options.motionHost) return;
      this.#stopTilt();
      this.#tiltPermission = "refused";
      this.#renderTiltControls();
    });
  };

  #stopTilt = () => {
    if (!this.#tilt) return;
    cancelAnimationFrame(this.#tilt.frame);
    this.#tilt = null;
    unsubscribeTilt(this.#followTilt);
    if (this.#layer) this.#layer.style.translate = "";
  };

  // The first sample, and each change of screen angle, is the rest
// position; later samples set the offset the layer eases towards.
  #followTilt = (sample) => {
    if (!this.#tilt || !this.#layer) return;
    const now = performance.now();
    if (now - this.#tilt.sampledAt < TILT_INTERVAL) return;
    if (![sample.x, sample.y].every((value) => Number.isFinite(value) && Math.abs(value) <= 4)) return;
    this.#tilt.sampledAt = now;
    const point = screenTilt(sample);
    if (!this.#tilt.rest || this.#tilt.rest.angle !== sample.angle) {
      this.#tilt.rest = { ...point, angle: sample.angle };
      return;
    }
    let x = (point.x - this.#tilt.rest.x) * TILT_GAIN;
    let y = (point.y - this.#tilt.rest.y) * TILT_GAIN;
    const length = Math.hypot(x, y);
    if (length > TILT_LIMIT) [x, y] = [(x * TILT_LIMIT) / length, (y * TILT_LIMIT) / length];
    if (Math.hypot(x - this.#tilt.target.x, y - this.#tilt.target.y) < TILT_DEAD) return;
    this.#tilt.target = { x, y };
    this.#stepTilt();
  };

  #stepTilt = () => {
    if (!this.#tilt || this.#tilt.frame) return;
    this.#tilt.frame = requestAnimationFrame((time) => {
      if (!this.#tilt || !this.#layer) return;
      this.#tilt.frame = 0;
      const elapsed = Math.min(64, this.#tilt.steppedAt === null ? TILT_INTERVAL : time - this.#tilt.steppedAt);
      if (elapsed < TILT_INTERVAL) {
        this.#stepTilt();
        return;
      }
      this.#tilt.steppedAt = time;
      const blend = 1 - Math.exp(-elapsed / this.#scale(TILT_EASE));
      this.#tilt.x += (this.#tilt.target.x - this.#tilt.x) * blend;
      this.#tilt.y += (this.#tilt.target.y - this.#tilt.y) * blend;
      if (Math.hypot(this.#tilt.target.x - this.#tilt.x, this.#tilt.target.y - this.#tilt.y) < TILT_SETTLED) [this.#tilt.x, this.#tilt.y] = [this.#tilt.target.x, this.#tilt.target.y];
      else this.#stepTilt();
      this.#layer.style.translate = `${this.#tilt.x}px ${this.#tilt.y}px`;
    });
  };

  #settle = (value) => {
    const resolve = this.#pending?.resolve;
    this.#pending = null;
    resolve?.(value);
  };

  #place = () => {
    if (!this.#layer || !this.#scene) return;
    const width = this.#stage.clientWidth;
    const height = this.#stage.clientHeight;
    const factor = Math.min(width / WIDTH, height / HEIGHT);
    const left = (width - WIDTH * factor) / 2;
    const top = (height - HEIGHT * factor) / 2;
    this.#scene.pieces.forEach((piece, index) => {
      const element = this.#layer.children[index];
      const [x, y, w, h] = piece.bounds;
      Object.assign(element.style, { left: `${left + x * factor}px`, top: `${top + y * factor}px`, width: `${w * factor}px`, height: `${h * factor}px` });
      const [ax, ay] = this.#state === "resting" ? piece.anchor : [this.#scene.cx, this.#scene.cy];
      element.style.transformOrigin = `${(ax - x) * factor}px ${(ay - y) * factor}px`;
    });
  };

  #breeze = () => {
    if (!this.#layer || this.#reduced() || !this.#visible()) return;
    this.#scene.pieces.forEach((piece, index) => {
      if (piece.motion === "still") return;
      const lean = LEANS[piece.motion] ?? 0.65;
      this.#track(
        this.#layer.children[index].animate(
          [
            { offset: 0, transform: "none" },
            { offset: 0.38, transform: "none" },
            { offset: 0.55, transform: `translateY(-1px) rotate(${lean}deg)` },
            { offset: 0.7, transform: `translateY(-0.5px) rotate(${-0.6 * lean}deg)` },
            { offset: 0.86, transform: "none" },
            { offset: 1, transform: "none" },
          ],
          { duration: 6500 + 3500 * piece.phase, delay: 900 * piece.phase, iterations: Infinity, easing: "ease-in-out" },
        ),
      );
    });
  };

  #rest = () => {
    this.#setState("resting");
    this.#place();
    this.#breeze();
    this.#startTilt();
  };

  #titleCopies = (shot, folded) => {
    const box = this.#stage.getBoundingClientRect();
    const factor = Math.min(box.width / WIDTH, box.height / HEIGHT);
    const centreX = box.left + scrollX + (box.width - WIDTH * factor) / 2 + this.#scene.cx * factor;
    const centreY = box.top + scrollY + (box.height - HEIGHT * factor) / 2 + this.#scene.cy * factor;
    return shot.records
      .filter((record) => record.source)
      .slice(0, 8)
      .map((record) => {
        const { x, y, width, height, font, color, letterSpacing } = record.source;
        const copy = document.createElement("div");
        copy.className = "reward-source";
        copy.setAttribute("aria-hidden", "true");
        copy.textContent = record.text;
        Object.assign(copy.style, { left: `${x - box.left - scrollX}px`, top: `${y - box.top - scrollY}px`, width: `${width}px`, height: `${height}px`, font, color, letterSpacing });
        this.#stage.append(copy);
        const foldedTransform = `translate(${centreX - x}px, ${centreY - y - height / 2}px) scale(0.04) rotate(-12deg)`;
        const frames = [{ transform: "none", opacity: 1 }, { transform: foldedTransform, opacity: 0 }];
        return { copy, frames: folded ? frames : frames.reverse() };
      });
  };

  #finishRestore = (reason) => {
    this.#unfoldedCycle = this.#cycle;
    this.#setState("restored");
    this.#clearDrawing();
    this.#stage.hidden = true;
    this.#settle(true);
    this.#options.onRestore?.({ reason, cycle: this.#cycle });
  };

  #active = () => ["entering", "resting"].includes(this.#state) && this.#snapshot?.records.length > 0;

  #onTiltControls = (event) => Boolean(event.target.closest?.(".orvel-completion-art-motion, .orvel-completion-art-motion-status"));

  #onPointerDown = (event) => {
    if (!this.#active() || event.button !== 0 || this.#onTiltControls(event)) return;
    this.#stopTilt();
    this.#drag = { id: event.pointerId, x: event.clientX, y: event.clientY, moved: 0, type: event.pointerType };
    this.#stage.setPointerCapture?.(event.pointerId);
  };

  #springBack = () => {
    if (this.#layer && !this.#reduced()) this.#track(this.#layer.animate([{ transform: this.#layer.style.transform || "none" }, { transform: "none" }], { duration: 340, easing: "cubic-bezier(.18,.85,.3,1.2)" }));
    if (this.#layer) this.#layer.style.transform = "";
    this.#drag = null;
    this.#startTilt();
  };

  #onPointerMove = (event) => {
    if (!this.#drag || event.pointerId !== this.#drag.id || !this.#layer) return;
    const dx = event.clientX - this.#drag.x;
    const dy = event.clientY - this.#drag.y;
    this.#drag.moved = Math.max(this.#drag.moved, Math.hypot(dx, dy));
    if (this.#drag.moved >= 56) {
      this.#drag = null;
      this.#layer.style.transform = "";
      this.restore("drag");
      return;
    }
    if (this.#reduced()) return;
    const limit = 18 / Math.max(18, Math.hypot(dx, dy));
    const ox = dx * Math.min(1, limit);
    const oy = dy * Math.min(1, limit);
    this.#layer.style.transform = `translate(${ox}px, ${oy}px) rotate(${ox / 18}deg)`;
  };

  #onPointerUp = (event) => {
    if (!this.#drag || event.pointerId !== this.#drag.id) return;
    const tap = this.#drag.moved < 4 && this.#drag.type !== "mouse";
    this.#springBack();
    if (!tap) return;
    const now = performance.now();
    if (this.#lastTap && now - this.#lastTap.time <= 420 && Math.hypot(event.clientX - this.#lastTap.x, event.clientY - this.#lastTap.y) <= 28) {
      this.#lastTap = null;
      this.restore("double-tap");
    } else this.#lastTap = { time: now, x: event.clientX, y: event.clientY };
  };

  #onDoubleClick = (event) => {
    if (this.#active() && !this.#onTiltControls(event)) this.restore("double-click");
  };

  #onKey = (event) => {
    if (event.key !== "Escape" || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey || !this.#active()) return;
    event.preventDefault();
    event.stopPropagation();
    this.restore("keyboard");
  };

  // A scene still entering comes to rest at once.
  #settleEntering = () => {
    this.#generation += 1;
    for (const animation of this.#animations) animation.cancel();
    this.#animations.clear();
    for (const element of this.#stage.querySelectorAll(".reward-source")) element.remove();
    this.#setState("resting");
    this.#place();
  };

  // Run on every change of what may hide the artwork.
  #onVisibility = () => {
    if (this.#visible()) {
      for (const animation of this.#animations) if (animation.playState === "paused") animation.play();
      if (this.#state === "resting" && !this.#animations.size) this.#breeze();
      this.#startTilt();
      return;
    }
    this.#stopTilt();
    if (this.#state === "entering") this.#settleEntering();
    else if (this.#state === "returning") this.#finishRestore("visibility");
    else for (const animation of this.#animations) animation.pause();
  };

  // Reduced motion switched on settles everything; off lets the scene sway.
  #onMotionPreference = () =>
    setTimeout(() => {
      if (!this.#reduced()) {
        this.#onVisibility();
        return;
      }
      this.#stopTilt();
      if (this.#state === "entering") this.#settleEntering();
      else if (this.#state === "returning") this.#finishRestore("preference");
      else {
        for (const animation of this.#animations) animation.cancel();
        this.#animations.clear();
      }
    }, 0);

  #onPageHide = (event) => {
    this.#cached = event.persisted === true;
    this.#onVisibility();
  };

  #onPageShow = () => {
    this.#cached = false;
    this.#onVisibility();
  };

  #onHostVisibility = (event) => {
    this.#hostActive = event.detail?.active !== false;
    this.#onVisibility();
  };

  #onBlur = () => this.#drag && this.#springBack();

  show(shot, { cycle: wanted } = {}) {
    if (this.#destroyed) return false;
    const nextCycle = wanted ?? shot.records.map((record) => record.key).join("\u0000");
    if (nextCycle === this.#unfoldedCycle) return false;
    if (["entering", "resting", "returning"].includes(this.#state) && nextCycle === this.#cycle && this.#snapshot && sameRecords(this.#snapshot.records, shot.records)) return true;
    this.#generation += 1;
    this.#clearDrawing();
    this.#settle(false);
    this.#cycle = nextCycle;
    this.#snapshot = shot;
    this.#seed = crypto.getRandomValues(new Uint32Array(1))[0];
    this.#scene = makeScene(shot, this.#seed);
    this.#layer = document.createElement("div");
    this.#layer.className = "reward-scene";
    this.#layer.setAttribute("aria-hidden", "true");
    for (const piece of this.#scene.pieces) {
      const element = document.createElement("div");
      element.className = "reward-piece";
      element.innerHTML = `<svg viewBox="${piece.bounds.map(fixed).join(" ")}" xmlns="http://www.w3.org/2000/svg">${piece.content}</svg>`;
      this.#layer.append(element);
    }
    this.#stage.append(this.#layer);
    if (shot.records.length) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "orvel-completion-art-restore";
      button.dataset.artRestore = "";
      button.setAttribute("aria-label", "Show completed tasks");
      button.addEventListener("click", (event) => {
        if (event.detail === 0) this.restore("activation");
      });
      this.#stage.append(button);
    }
    this.#stage.hidden = false;
    // The viewport report for the hidden stage is stale; a fresh one follows.
    this.#inViewport = true;
    if (!shot.records.length || this.#reduced() || !this.#visible()) {
      this.#rest();
      return true;
    }
    this.#setState("entering");
    this.#place();
    const duration = this.#scale(1100);
    const current = this.#generation;
    const runs = this.#titleCopies(shot, true).map(({ copy, frames }) => {
      const run = this.#track(copy.animate(frames, { duration: 0.43 * duration, easing: TITLE_EASE, fill: "forwards" }));
      run.finished.then(() => copy.remove(), () => {});
      return run;
    });
    this.#scene.pieces.forEach((piece, index) => {
      runs.push(
        this.#track(
          this.#layer.children[index].animate(
            [
              { offset: 0, transform: "scale(0.04) rotate(-6deg)", opacity: 0 },
              { offset: 0.32, transform: "scale(0.35) rotate(-2deg)", opacity: 0.9 },
              { offset: 0.82, transform: "scale(1.025) rotate(0.2deg)", opacity: 1 },
              { offset: 1, transform: "none", opacity: 1 },
            ],
            { duration: 0.8 * duration, delay: duration * (0.06 + (piece.motion === "plant" ? 0.012 * index : 0)), easing: EASE, fill: "backwards" },
          ),
        ),
      );
    });
    Promise.all(runs.map((run) => run.finished)).then(
      () => {
        if (current === this.#generation && this.#state === "entering") this.#rest();
      },
      () => {},
    );
    return true;
  }

  restore(reason = "activation", { immediate = false } = {}) {
    if (this.#state === "returning" && this.#pending) return this.#pending.promise;
    if (this.#destroyed || !["entering", "resting"].includes(this.#state) || !this.#snapshot?.records.length) return Promise.resolve(false);
    this.#generation += 1;
    const current = this.#generation;
    let resolve;
    const promise = new Promise((done) => (resolve = done));
    this.#pending = { promise, resolve };
    const transforms = this.#layer ? [...this.#layer.children].map((element) => getComputedStyle(element).transform) : [];
    for (const animation of this.#animations) animation.cancel();
    this.#animations.clear();
    for (const element of this.#stage.querySelectorAll(".reward-source")) element.remove();
    this.#stopTilt();
    this.#tiltControls()?.remove();
    this.#setState("returning");
    if (immediate || this.#reduced() || !this.#visible()) {
      this.#finishRestore(reason);
      return promise;
    }
    const runs = [...this.#layer.children].map((element, index) =>
      this.#track(
        element.animate(
          [
            { transform: transforms[index] === "none" ? "none" : transforms[index], opacity: 1 },
            { transform: "scale(0.04) rotate(4deg)", opacity: 0 },
          ],
          { duration: 180, easing: "ease-in", fill: "forwards" },
        ),
      ),
    );
    const fresh = this.#options.getRestoreSnapshot?.() ?? this.#snapshot;
    for (const { copy, frames } of this.#titleCopies(fresh, false)) runs.push(this.#track(copy.animate(frames, { duration: 180, easing: TITLE_EASE, fill: "forwards" })));
    Promise.all(runs.map((run) => run.finished)).then(
      () => {
        if (current === this.#generation) this.#finishRestore(reason);
      },
      () => {},
    );
    return promise;
  }

  hide() {
    this.#generation += 1;
    this.#clearDrawing();
    this.#setState("hidden");
    this.#stage.hidden = true;
    this.#snapshot = this.#scene = this.#cycle = this.#unfoldedCycle = null;
    this.#settle(false);
  }

  capture(records) {
    return { records: records.map((record) => ({ key: String(record.key), text: String(record.text ?? ""), colour: record.colour, source: sourceOf(record.element) })) };
  }

  destroy() {
    this.hide();
    this.#destroyed = true;
    this.#resize.disconnect();
    this.#viewport.disconnect();
    for (const [type, listener] of this.#windowListeners) removeEventListener(type, listener);
    document.removeEventListener("visibilitychange", this.#onVisibility);
    this.#motionQuery.removeEventListener("change", this.#onMotionPreference);
  }

  inspect() {
    return {
      state: this.#state,
      renderer: "svg",
      seed: this.#seed,
      cycle: this.#cycle,
      kind: this.#scene?.kind ?? null,
      season: this.#scene?.season ?? null,
      reducedMotion: this.#reduced(),
      size: [this.#stage.clientWidth, this.#stage.clientHeight],
      tilt: this.#tilt ? { x: this.#tilt.x, y: this.#tilt.y } : false,
      records: this.#snapshot?.records.length ?? 0,
      animations: [...this.#animations].map((animation) => animation.playState),
    };
  }
}

// The page reaches the artwork through its global; tests slow it down or
// speed it up through timeScale.
export const art = { create: (stage, options) => new CompletionArt(stage, options), makeScene, timeScale: 1 };
globalThis.OrvelCompletionArt = art;
