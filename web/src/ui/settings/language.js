// The interface language selector: every language under its own name, the
// current one chosen. A choice switches every view and is stored for the
// next start; a choice that could not be stored says so.

import { notice } from "../host/notice.js";

const LANGUAGE_NOT_STORED = "Your language could not be saved on this device. It will reset next time you open Orvel.";

function renderLanguageChoices() {
  const select = document.getElementById("app-language");
  if (!select) return;
  const languages = Object.entries(OrvelI18n.languages);
  if (select.options.length !== languages.length) {
    select.replaceChildren(
      ...languages.map(([code, [tag, name]]) => {
        const option = new Option(name, code);
        option.lang = tag;
        return option;
      }),
    );
  }
  select.value = OrvelI18n.language;
}

function chooseLanguage(event) {
  const { persisted } = OrvelI18n.setLocale(event.target.value);
  if (!persisted) notice(LANGUAGE_NOT_STORED);
}

export function installLanguageChoices() {
  const select = document.getElementById("app-language");
  if (!select) return;
  renderLanguageChoices();
  select.addEventListener("change", chooseLanguage);
  addEventListener("orvel:locale", renderLanguageChoices);
}
