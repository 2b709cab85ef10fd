// Import cycles are harmless while every module in them only declares things
// at load; one that runs code reading an import at load can see it before the
// module that declares it has run. The build refuses such a cycle, and any
// cycle of more modules than it allows.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { parse } from "acorn";

// Descends into everything but the bodies of functions, which run later.
function loadTimeNodes(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  if (node.type === "FunctionDeclaration" || node.type === "FunctionExpression" || node.type === "ArrowFunctionExpression") return;
  for (const [key, value] of Object.entries(node)) {
    if (key === "type" || key === "start" || key === "end") continue;
    // Names after a dot and property keys are not bindings.
    if (key === "property" && node.type === "MemberExpression" && !node.computed) continue;
    if (key === "key" && !node.computed && !node.shorthand) continue;
    if (Array.isArray(value)) for (const child of value) loadTimeNodes(child, visit);
    else if (value && typeof value.type === "string") loadTimeNodes(value, visit);
  }
}

// The first thing the module does at load that may reach another module: it
// reads an imported binding or calls one of its own functions.
export function loadTimeReach(source) {
  const program = parse(source, { ecmaVersion: "latest", sourceType: "module" });
  const imported = new Set();
  const functions = new Set();
  for (const statement of program.body) {
    if (statement.type === "ImportDeclaration") for (const specifier of statement.specifiers) imported.add(specifier.local.name);
    const declaration = statement.type === "ExportNamedDeclaration" ? statement.declaration : statement;
    if (declaration?.type === "FunctionDeclaration") functions.add(declaration.id.name);
  }
  let found = null;
  for (const statement of program.body) {
    if (statement.type === "ImportDeclaration" || (statement.type === "ExportNamedDeclaration" && !statement.declaration)) continue;
    loadTimeNodes(statement, (node) => {
      if (found) return;
      if (node.type === "Identifier" && imported.has(node.name)) found = `reads ${node.name}`;
      else if (node.type === "CallExpression" && node.callee.type === "Identifier" && functions.has(node.callee.name)) found = `calls ${node.callee.name}()`;
    });
  }
  return found;
}

// Strongly connected components of the import graph (Tarjan).
function cycles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const target of graph.get(node) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(node, Math.min(low.get(node), low.get(target)));
      } else if (onStack.has(target)) low.set(node, Math.min(low.get(node), index.get(target)));
    }
    if (low.get(node) !== index.get(node)) return;
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || graph.get(node)?.includes(node)) found.push(component.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

function importGraph(metafile) {
  const graph = new Map();
  for (const [path, entry] of Object.entries(metafile.inputs)) {
    if (path.includes(":")) continue;
    graph.set(path, entry.imports.filter((edge) => !edge.external && !edge.path.includes(":")).map((edge) => edge.path));
  }
  return graph;
}

// Throws when a cycle of the bundle's import graph holds a module that runs
// code reaching other modules at load.
export function checkInitialisationOrder(root, metafile) {
  for (const component of cycles(importGraph(metafile))) {
    for (const path of component) {
      const reach = loadTimeReach(readFileSync(join(root, path), "utf8"));
      if (reach) throw new Error(`${path} ${reach} while it loads, inside the import cycle ${component.join(", ")}.`);
    }
  }
}

// Throws when a cycle of the bundle's import graph holds more than `limit`
// modules: a call up the graph goes through a hook instead.
export function checkCycleSize(metafile, limit) {
  for (const component of cycles(importGraph(metafile))) {
    if (component.length <= limit) continue;
    if (limit === 0) throw new Error(`The modules ${component.join(", ")} import one another; a module imports only downward.`);
    throw new Error(`The import cycle ${component.join(", ")} holds ${component.length} modules; at most ${limit} may import one another.`);
  }
}
