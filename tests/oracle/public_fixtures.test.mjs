// The public format vectors through `amdoc` and through the reference, when
// their folder sits beside the repository.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { checkFixtures } from "./fixture_checks.mjs";
import { SKIP, environment } from "./lib.mjs";

const root = join(environment().fixtures, "automerge");
if (!existsSync(root)) {
  console.log(`no public format vectors at ${root}; skipping`);
  process.exit(SKIP);
}
checkFixtures([root]);
