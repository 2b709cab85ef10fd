import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { load, pageContext, productionOrigin, run } from "../support.mjs";

// Small catalogues stand in for the translations, so these tests do not
// depend on their wording.
const TEST_CATALOGUES = `
  OrvelMessages.de = { selectedTasks: { one: "{count} Aufgabe ausgewählt.", other: "{count} Aufgaben ausgewählt." } };
  OrvelMessages.zh = { selectedTasks: { other: "已选择 {count} 项任务。" } };
  OrvelMessages.ar = {
    "Help with {0}": "مساعدة بشأن {0}",
    selectedTasks: { zero: "لا مهام ({count})", one: "مهمة واحدة", two: "مهمتان", few: "{count} مهام", many: "{count} مهمة", other: "{count} مهمة" },
  };
`;

function runtime(options = {}) {
  const context = pageContext(options);
  load(context, "app-locales.js");
  run(context, TEST_CATALOGUES);
  load(context, "app-i18n.js");
  return context;
}

describe("choosing the language", () => {
  test("normalise keeps the first subtag of a supported language", () => {
    const context = runtime();
    const cases = [
      ["en_US", "en"],
      ["NO", "nb"],
      ["nb-NO", "nb"],
      ["zh-Hans-CN", "zh"],
      ["AR", "ar"],
      ["pt-BR", null],
      ["", null],
      [null, null],
    ];
    for (const [value, expected] of cases) assert.equal(run(context, "OrvelI18n.normalise")(value), expected, String(value));
  });

  test("the stored choice wins over the browser's languages, which win over English", () => {
    assert.equal(run(runtime({ stored: "fr", languages: ["de-DE"] }), "OrvelI18n.language"), "fr");
    assert.equal(run(runtime({ stored: "pt", languages: ["pt-BR", "nl-BE"] }), "OrvelI18n.language"), "nl");
    assert.equal(run(runtime({ languages: ["pt-BR"] }), "OrvelI18n.language"), "en");
    assert.equal(run(runtime({ storage: false, languages: ["es"] }), "OrvelI18n.language"), "es");
  });

  test("a language in the first path segment wins over the stored choice", () => {
    assert.equal(run(runtime({ stored: "fr", pathname: "/de/index.html" }), "OrvelI18n.language"), "de");
  });

  test("setLocale sets the tag and direction, stores the choice and announces it", () => {
    const context = runtime();
    assert.deepEqual({ ...run(context, 'OrvelI18n.setLocale("zh")') }, { persisted: true });
    assert.equal(context.document.documentElement.lang, "zh-Hans");
    assert.equal(context.document.documentElement.dir, "ltr");
    assert.equal(context.stored.get("orvel.locale"), "zh-Hans");
    run(context, 'OrvelI18n.setLocale("ar_EG", false)');
    assert.equal(context.document.documentElement.lang, "ar");
    assert.equal(context.document.documentElement.dir, "rtl");
    assert.equal(context.stored.get("orvel.locale"), "zh-Hans");
    assert.deepEqual(
      context.events.filter((event) => event.type === "orvel:locale").map((event) => ({ ...event.detail })),
      [
        { locale: "zh-Hans", language: "zh", direction: "ltr" },
        { locale: "ar", language: "ar", direction: "rtl" },
      ],
    );
  });

  test("setLocale still switches when the choice cannot be stored, and refuses unknown languages", () => {
    const context = runtime({ storage: false });
    assert.equal(run(context, 'OrvelI18n.setLocale("nl").persisted'), false);
    assert.equal(run(context, "OrvelI18n.locale"), "nl");
    assert.throws(() => run(context, 'OrvelI18n.setLocale("pt")'), { message: "Unsupported interface language" });
  });

  test("another window's choice arrives as a storage event", () => {
    const context = runtime({ languages: ["es"] });
    const change = (key, newValue) => run(context, "(key, newValue) => dispatchEvent(Object.assign(new Event('storage'), { key, newValue }))")(key, newValue);
    change("orvel.locale", "de");
    assert.equal(run(context, "OrvelI18n.language"), "de");
    change("other", "fr");
    assert.equal(run(context, "OrvelI18n.language"), "de");
    change("orvel.locale", null);
    assert.equal(run(context, "OrvelI18n.language"), "es");
    assert.equal(context.stored.has("orvel.locale"), false, "a choice from elsewhere is not stored again");
  });
});

describe("translating", () => {
  test("plural families follow each language's rules", () => {
    const context = runtime();
    const selected = (language, count) => {
      run(context, `OrvelI18n.setLocale(${JSON.stringify(language)}, false)`);
      return run(context, `OrvelI18n.t("selectedTasks", { count: ${count} })`);
    };
    assert.equal(selected("en", 1), "1 task selected.");
    assert.equal(selected("en", 2), "2 tasks selected.");
    assert.equal(selected("de", 1), "1 Aufgabe ausgewählt.");
    assert.equal(selected("zh", 1), "已选择 1 项任务。");
    assert.equal(selected("ar", 0), `لا مهام (\u2068${new Intl.NumberFormat("ar").format(0)}\u2069)`);
    assert.equal(selected("ar", 2), "مهمتان");
    // A category the catalogue lacks falls back to "other".
    assert.equal(selected("zh", 1234), "已选择 1,234 项任务。");
  });

  test("Arabic isolates every inserted value; English adds no marks", () => {
    const context = runtime();
    assert.equal(run(context, 'OrvelI18n.t("Help with {0}", ["Sync"])'), "Help with Sync");
    run(context, 'OrvelI18n.setLocale("ar", false)');
    assert.equal(run(context, 'OrvelI18n.t("Help with {0}", ["Sync"])'), "مساعدة بشأن \u2068Sync\u2069");
    // A key the catalogue lacks shows the English text, still isolated.
    assert.equal(run(context, 'OrvelI18n.t("Edit {0}", ["a@b.example"])'), "Edit \u2068a@b.example\u2069");
  });

  test("numbers are formatted for the language, text is inserted as it is", () => {
    const context = runtime();
    assert.equal(run(context, 'OrvelI18n.t("Edit {0}", [1234.5])'), "Edit 1,234.5");
    assert.equal(run(context, 'OrvelI18n.t("Edit {0}", ["1234.5"])'), "Edit 1234.5");
    assert.equal(run(context, 'OrvelI18n.t("Edit {0}", [null])'), "Edit ");
    run(context, 'OrvelI18n.setLocale("de", false)');
    assert.equal(run(context, 'OrvelI18n.t("Edit {0}", [1234.5])'), "Edit 1.234,5");
    assert.equal(run(context, "OrvelI18n.number(0.5)"), "0,5");
  });

  test("a template call forms the key from its literal parts", () => {
    const context = runtime();
    assert.equal(run(context, 'OrvelI18n.t`Last access: ${"today"}${" · Access stopped"}`'), "Last access: today · Access stopped");
    assert.equal(run(context, "OrvelI18n.t`Help`"), "Help");
  });

  test("unknown keys and missing placeholders stop the caller", () => {
    const context = runtime();
    assert.throws(() => run(context, 'OrvelI18n.t("No such text")'), { message: "Unknown interface translation key: No such text" });
    assert.throws(() => run(context, 'OrvelI18n.t("Move {0} up")'), { message: "Missing interface placeholder: Move {0} up / 0" });
    assert.throws(() => run(context, 'OrvelI18n.t("selectedTasks", {})'), { message: "Missing interface placeholder: selectedTasks / count" });
  });

  test("help pages live on the production origin under the current language", () => {
    const context = runtime({ stored: "nb" });
    assert.equal(run(context, 'OrvelI18n.help("sync")'), `${productionOrigin}/nb/help#sync`);
  });

  test("the runtime object cannot be replaced or changed", () => {
    const context = runtime();
    assert.equal(run(context, "Object.isFrozen(OrvelI18n) && Object.isFrozen(OrvelI18n.languages)"), true);
    run(context, "OrvelI18n = null");
    assert.equal(run(context, "typeof OrvelI18n.t"), "function");
    assert.deepEqual([...run(context, "OrvelI18n.languages.zh")], ["zh-Hans", "简体中文"]);
  });
});
