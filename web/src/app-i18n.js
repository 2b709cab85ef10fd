// Translation runtime: chooses the interface language, formats catalogue texts
// and keeps the document's annotated elements in that language.

const PRODUCTION_ORIGIN = ORVEL_PRODUCTION_ORIGIN;
const STORAGE_KEY = "orvel.locale";
const LANGUAGES = Object.freeze({
  en: Object.freeze(["en-GB", "English"]),
  fr: Object.freeze(["fr", "Français"]),
  es: Object.freeze(["es", "Español"]),
  ar: Object.freeze(["ar", "العربية"]),
  nb: Object.freeze(["nb", "Norsk bokmål"]),
  de: Object.freeze(["de", "Deutsch"]),
  nl: Object.freeze(["nl", "Nederlands"]),
  zh: Object.freeze(["zh-Hans", "简体中文"]),
});
const ATTRIBUTES = ["aria-label", "title", "placeholder", "alt"];
const ANNOTATED = ["[data-i18n]", ...ATTRIBUTES.map((name) => `[data-i18n-${name}]`)].join(",");
// User content and text being edited keep whatever the person wrote.
const UNTRANSLATED = '[contenteditable="true"], textarea, .task-title, .title-editor, .subtask-text';
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

const catalogues = globalThis.OrvelMessages ?? {};
const english = catalogues.en ?? {};
let language = "en";
let numbers = null;
let plurals = null;

function normalise(value) {
  const code = String(value).toLowerCase().replaceAll("_", "-").split("-")[0];
  if (code === "no") return "nb";
  return Object.hasOwn(LANGUAGES, code) ? code : null;
}

function storedChoice() {
  try {
    return normalise(globalThis.localStorage.getItem(STORAGE_KEY));
  } catch {
    return null;
  }
}

function preferredLanguage() {
  for (const value of globalThis.navigator?.languages ?? []) {
    const code = normalise(value);
    if (code) return code;
  }
  return null;
}

function pathLanguage() {
  const segment = globalThis.location?.pathname.split("/")[1] ?? "";
  return segment ? normalise(segment) : null;
}

function configure(code) {
  language = code;
  const tag = LANGUAGES[code][0];
  numbers = new Intl.NumberFormat(tag);
  plurals = new Intl.PluralRules(tag);
  const root = globalThis.document?.documentElement;
  if (root) {
    root.lang = tag;
    root.dir = direction();
  }
}

function direction() {
  return language === "ar" ? "rtl" : "ltr";
}

function insert(key, values, name) {
  if (values == null || !Object.hasOwn(Object(values), name)) {
    throw new Error(`Missing interface placeholder: ${key} / ${name}`);
  }
  const value = values[name];
  const text = typeof value === "number" ? numbers.format(value) : value == null ? "" : String(value);
  // Isolated, an inserted name or address keeps its own direction in Arabic.
  return language === "ar" ? `\u2068${text}\u2069` : text;
}

function t(key, ...rest) {
  let values = rest[0] ?? {};
  if (Array.isArray(key) && Array.isArray(key.raw)) {
    values = rest;
    key = key.reduce((joined, part, index) => `${joined}{${index - 1}}${part}`);
  }
  if (!Object.hasOwn(english, key)) throw new Error(`Unknown interface translation key: ${key}`);
  const catalogue = catalogues[language] ?? english;
  let text = Object.hasOwn(catalogue, key) ? catalogue[key] : english[key];
  if (typeof text === "object") {
    const category = plurals.select(Number(values.count));
    text = text[category] ?? text.other;
  }
  return text.replace(PLACEHOLDER, (_, name) => insert(key, values, name));
}

function apply(root = document) {
  const elements = [...root.querySelectorAll(ANNOTATED)];
  if (root.matches?.(ANNOTATED)) elements.unshift(root);
  for (const element of elements) {
    if (element.closest(UNTRANSLATED)) continue;
    const key = element.dataset.i18n;
    if (key !== undefined) element.textContent = t(key);
    for (const name of ATTRIBUTES) {
      const attributeKey = element.getAttribute(`data-i18n-${name}`);
      if (attributeKey !== null) element.setAttribute(name, t(attributeKey));
    }
  }
}

function announce() {
  globalThis.dispatchEvent?.(
    new CustomEvent("orvel:locale", { detail: { locale: LANGUAGES[language][0], language, direction: direction() } }),
  );
}

function switchTo(code) {
  configure(code);
  if (globalThis.document) apply();
  announce();
}

function setLocale(value, persist = true) {
  const code = normalise(value);
  if (!code) throw new Error("Unsupported interface language");
  let persisted = false;
  if (persist) {
    try {
      globalThis.localStorage.setItem(STORAGE_KEY, LANGUAGES[code][0]);
      persisted = true;
    } catch {
      persisted = false;
    }
  }
  switchTo(code);
  return { persisted };
}

function help(topic) {
  return `${PRODUCTION_ORIGIN}/${language}/help#${topic}`;
}

// Every window shares the origin, so a choice made in one reaches the others.
globalThis.addEventListener?.("storage", (event) => {
  if (event.key !== STORAGE_KEY) return;
  const code = (event.newValue === null ? null : normalise(event.newValue)) ?? preferredLanguage() ?? "en";
  if (code !== language) switchTo(code);
});

configure(pathLanguage() ?? storedChoice() ?? preferredLanguage() ?? "en");

// The page's scripts read it as a global that nothing can replace.
export const OrvelI18n = Object.freeze({
  get locale() {
    return LANGUAGES[language][0];
  },
  get language() {
    return language;
  },
  get direction() {
    return direction();
  },
  languages: LANGUAGES,
  t,
  apply,
  setLocale,
  normalise,
  ready: Promise.resolve(),
  number: (value) => numbers.format(value),
  help,
});
Object.defineProperty(globalThis, "OrvelI18n", { enumerable: true, value: OrvelI18n });
