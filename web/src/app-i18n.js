// Translation runtime: chooses the interface language, formats catalogue texts
// and keeps the document's annotated elements in that language.
(() => {
  "use strict";

  const PRODUCTION_ORIGIN = "__ORVEL_PRODUCTION_ORIGIN__";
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
  // The document loads English, the list of keys; another language's file is
  // loaded when that language is first chosen, beside this script.
  const home = globalThis.document?.currentScript?.src ?? null;
  const loading = new Map();
  let language = "en";
  let wanted = language;
  let settled = Promise.resolve();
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

  // The catalogue's file, once; null when there is nothing to load. A file
  // that fails leaves the language with its English texts and is tried again
  // at the next choice.
  function loadCatalogue(code) {
    if (Object.hasOwn(catalogues, code) || !home) return null;
    if (!loading.has(code)) {
      const file = code === "en" ? "app-locales.js" : `app-locales-${code}.js`;
      const done = new Promise((resolve) => {
        const script = document.createElement("script");
        script.src = new URL(file, home).href;
        script.addEventListener("load", resolve, { once: true });
        script.addEventListener("error", () => {
          loading.delete(code);
          script.remove();
          globalThis.console?.warn("Interface catalogue unavailable", file);
          resolve();
        });
        document.head.append(script);
      });
      loading.set(code, done);
    }
    return loading.get(code);
  }

  // A choice takes effect once its catalogue is there, so a view never shows
  // a mix of two languages; the newest choice wins over one still loading.
  function choose(code) {
    wanted = code;
    const pending = loadCatalogue(code);
    if (!pending) {
      switchTo(code);
      settled = Promise.resolve();
      return;
    }
    settled = pending.then(() => {
      if (wanted === code) switchTo(code);
    });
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
    choose(code);
    return { persisted };
  }

  function help(topic) {
    return `${PRODUCTION_ORIGIN}/${language}/help#${topic}`;
  }

  // Every window shares the origin, so a choice made in one reaches the others.
  globalThis.addEventListener?.("storage", (event) => {
    if (event.key !== STORAGE_KEY) return;
    const code = (event.newValue === null ? null : normalise(event.newValue)) ?? preferredLanguage() ?? "en";
    if (code !== wanted) choose(code);
  });

  // The first language sets the document's direction at once; its texts are
  // used once `ready` settles.
  configure(pathLanguage() ?? storedChoice() ?? preferredLanguage() ?? "en");
  wanted = language;
  settled = loadCatalogue(language) ?? settled;

  Object.defineProperty(globalThis, "OrvelI18n", {
    enumerable: true,
    value: Object.freeze({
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
      // Settles once the chosen language's catalogue is loaded (or failed).
      get ready() {
        return settled;
      },
      number: (value) => numbers.format(value),
      help,
    }),
  });
})();
