// Orders by hand: a visible move spread over the rank slots of the whole
// custom order, block moves, the drag gap and its auto-scroll.

// Moves `moved` before `before` (last when null) among the visible `ids`,
// then writes the visible order back into the slots the visible tasks hold
// in `full`; every other task keeps its slot. Null for an impossible move.
export function reorderVisible(full, ids, moved, before = null) {
  if (!ids.includes(moved) || moved === before || (before !== null && !ids.includes(before))) return null;
  const visible = ids.filter((id) => id !== moved);
  visible.splice(before === null ? visible.length : visible.indexOf(before), 0, moved);
  const members = new Set(visible);
  if (visible.some((id) => !full.includes(id))) return null;
  let next = 0;
  return full.map((id) => (members.has(id) ? visible[next++] : id));
}

// Each block of `moving` among `candidates` steps one row up (-1) or down
// (+1); a block at the edge stays. Null when nothing moves.
export function blockMove(candidates, moving, direction) {
  const order = [...candidates];
  const members = new Set(moving);
  let changed = false;
  const positions = order.map((_, index) => index);
  if (direction > 0) positions.reverse();
  for (const index of positions) {
    const neighbour = index + direction;
    if (!members.has(order[index]) || neighbour < 0 || neighbour >= order.length || members.has(order[neighbour])) continue;
    [order[index], order[neighbour]] = [order[neighbour], order[index]];
    changed = true;
  }
  return changed ? order : null;
}

// Where the shaded gap goes while a row is dragged: before the first row
// whose middle lies below the pointer, else last (null).
export function gapBefore(rows, y) {
  return rows.find((row) => row.middle > y)?.id ?? null;
}

// Auto-scroll speed near the window's edges, in px per frame (negative up).
export function dragScrollStep(y, height, edge = 64) {
  if (y < edge) return -Math.min(16, (edge - y) / 4);
  if (y > height - edge) return Math.min(16, (y - (height - edge)) / 4);
  return 0;
}
