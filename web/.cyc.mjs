import * as esbuild from "esbuild";
import { checkCycleSize } from "./tools/import-cycles.mjs";
const r = await esbuild.build({ entryPoints: ["src/ui/main.js"], bundle: true, write: false, metafile: true, logLevel: "silent", external: ["*/rules/index.js"] });
try { checkCycleSize(r.metafile, 1); console.log("no cycles of 2+"); } catch (e) { console.log(e.message); }
