// The documents the build made with the reference and our hostile files,
// through `amdoc` and through the reference.
import { checkFixtures } from "./fixture_checks.mjs";
import { environment } from "./lib.mjs";

checkFixtures([environment().generated, new URL("../../crdt/tests/data", import.meta.url).pathname]);
