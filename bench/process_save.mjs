// The reference doing what `amdoc save IN OUT` does: load a file, save it
// uncompressed to another. With no arguments it only starts, so that its
// start-up time can be taken off.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const require = createRequire(join(here, "../tests/oracle/package.json"));
const A = require("@automerge/automerge");

const [input, output] = process.argv.slice(2);
if (input) {
  const h = A.getBackend(A.init());
  h.loadIncremental(readFileSync(input));
  writeFileSync(output, h.saveNoCompress());
}
