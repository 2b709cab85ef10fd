// Every value of the interface's shared state has one module that writes it.
// A state module changes its values through operations named for what they
// do; a one-line setter that stores what its caller passes, or a collection
// changed in place, makes each caller a writer, and more than one is refused.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { parse } from "acorn";

const MUTATORS = new Set(["add", "set", "delete", "clear", "push", "pop", "shift", "unshift", "splice", "sort", "reverse"]);

function program(source) {
  return parse(source, { ecmaVersion: "latest", sourceType: "module" });
}

function walk(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  for (const [key, value] of Object.entries(node)) {
    if (key === "type" || key === "start" || key === "end") continue;
    if (Array.isArray(value)) for (const child of value) walk(child, visit);
    else if (value && typeof value.type === "string") walk(value, visit);
  }
}

// The exported values of a state module, and its one-line setters by the
// value each stores.
export function stateShape(source) {
  const values = new Set();
  const setters = new Map();
  for (const statement of program(source).body) {
    const declaration = statement.type === "ExportNamedDeclaration" ? statement.declaration : null;
    if (declaration?.type === "VariableDeclaration") for (const item of declaration.declarations) values.add(item.id.name);
  }
  for (const statement of program(source).body) {
    const declaration = statement.type === "ExportNamedDeclaration" ? statement.declaration : null;
    if (declaration?.type !== "FunctionDeclaration" || declaration.body.body.length !== 1) continue;
    const params = new Set(declaration.params.filter((param) => param.type === "Identifier").map((param) => param.name));
    const only = declaration.body.body[0];
    const expression = only.type === "ReturnStatement" ? only.argument : only.type === "ExpressionStatement" ? only.expression : null;
    if (expression?.type === "AssignmentExpression" && expression.operator === "=" && values.has(expression.left.name) && params.has(expression.right.name)) {
      setters.set(declaration.id.name, expression.left.name);
    }
  }
  return { values, setters };
}

// What a module writes of the state it imports: `imports` maps a local name
// to {module, name}; `shapes` holds each state module's shape.
export function writesOf(source, imports, shapes) {
  const written = new Set();
  walk(program(source), (node) => {
    if (node.type !== "CallExpression") return;
    const callee = node.callee;
    if (callee.type === "Identifier" && imports.has(callee.name)) {
      const { module, name } = imports.get(callee.name);
      const value = shapes.get(module)?.setters.get(name);
      if (value) written.add(`${module}:${value}`);
    } else if (callee.type === "MemberExpression" && !callee.computed && MUTATORS.has(callee.property.name) && callee.object.type === "Identifier" && imports.has(callee.object.name)) {
      const { module, name } = imports.get(callee.object.name);
      if (shapes.get(module)?.values.has(name)) written.add(`${module}:${name}`);
    }
  });
  return written;
}

function importsOf(source, path, stateFolder) {
  const imports = new Map();
  for (const statement of program(source).body) {
    if (statement.type !== "ImportDeclaration" || !statement.source.value.startsWith(".")) continue;
    const target = resolve(dirname(path), statement.source.value);
    if (dirname(target) !== stateFolder) continue;
    for (const specifier of statement.specifiers) {
      if (specifier.type === "ImportSpecifier") imports.set(specifier.local.name, { module: target, name: specifier.imported.name });
    }
  }
  return imports;
}

function modules(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".js"))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

// Throws when a value of `ui/state/` is written from more than one module;
// the test build's port counts as one of them.
export function checkStateWriters(folder) {
  const uiFolder = resolve(folder);
  const stateFolder = join(uiFolder, "state");
  const shapes = new Map();
  for (const path of modules(stateFolder)) shapes.set(path, stateShape(readFileSync(path, "utf8")));
  const writers = new Map();
  for (const path of modules(uiFolder)) {
    if (dirname(path) === stateFolder) continue;
    const source = readFileSync(path, "utf8");
    for (const value of writesOf(source, importsOf(source, path, stateFolder), shapes)) {
      if (!writers.has(value)) writers.set(value, []);
      writers.get(value).push(relative(uiFolder, path));
    }
  }
  const shared = [...writers].filter(([, paths]) => paths.length > 1);
  if (shared.length === 0) return;
  const lines = shared.map(([value, paths]) => {
    const [module, name] = value.split(":");
    return `${name} of ${relative(uiFolder, module)} is written from ${paths.join(", ")}`;
  });
  throw new Error(`${lines.join("; ")}. One module may write each value.`);
}
