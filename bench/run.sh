#!/usr/bin/env bash
# Runs the CRDT benchmarks on our library and on the reference, and prints
# one table: time per step on each side, their ratio, and each side's peak RSS.
# Usage: bench/run.sh BUILD_DIR   (a Release build with ORVEL_BENCH=ON)
# BENCH_FILTER=REGEX limits the steps (e.g. 'tasks/').
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
filter=${BENCH_FILTER:-.}
bench="$build/bench/crdt_bench"
[ -x "$bench" ] || { echo "bench/run.sh: $bench is not built" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "Running our library ($bench)..." >&2
"$bench" --benchmark_filter="$filter" --benchmark_out="$tmp/ours.json" \
  --benchmark_out_format=json >/dev/null 2>"$tmp/ours.err" || { cat "$tmp/ours.err" >&2; exit 1; }
echo "Running the reference (node bench/oracle_bench.mjs)..." >&2
node "$here/oracle_bench.mjs" --filter "$filter" >"$tmp/oracle.json"

node - "$tmp/ours.json" "$tmp/ours.err" "$tmp/oracle.json" <<'JS'
const fs = require("node:fs");
const [oursFile, oursErr, oracleFile] = process.argv.slice(2);
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
const ours = {};
for (const b of JSON.parse(fs.readFileSync(oursFile, "utf8")).benchmarks) {
  if (b.run_type === "aggregate") continue;
  ours[b.name.replace(/\/iterations:\d+$/, "")] = b.error_occurred ? NaN : b.real_time * toMs[b.time_unit];
}
const oracle = JSON.parse(fs.readFileSync(oracleFile, "utf8"));
const rss = /peak RSS: (\d+) KiB/.exec(fs.readFileSync(oursErr, "utf8"));
const names = [...new Set([...Object.keys(ours), ...Object.keys(oracle.steps)])];
const ms = (v) => (v === undefined ? "-" : Number.isNaN(v) ? "error" : v.toFixed(2));
const rows = [["step", "ours ms", "reference ms", "ours/reference"]];
for (const n of names) {
  const a = ours[n];
  const b = oracle.steps[n];
  rows.push([n, ms(a), ms(b), a > 0 && b > 0 ? `${(a / b).toFixed(2)}x` : "-"]);
}
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
rows.push(["peak RSS", rss ? mib(Number(rss[1])) : "-", mib(oracle.peakRssKiB), rss ? `${(Number(rss[1]) / oracle.peakRssKiB).toFixed(2)}x` : "-"]);
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
for (const [k, r] of rows.entries()) {
  console.log(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("  "));
  if (k === 0) console.log(widths.map((w) => "-".repeat(w)).join("  "));
}
console.log("ours/reference below 1 means ours is faster (or smaller).");
console.log("load/*: the reference's faster of A.load and its raw load (both listed).");
console.log("resave-kept/*: not the same work; ours returns the bytes kept from the last save.");
JS
