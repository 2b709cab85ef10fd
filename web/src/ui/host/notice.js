// The page's notice line: what the last save or request left to say.

import { dismissedTexts, messageText } from "./requests.js";

// Why the last save failed, shown until a save succeeds.
export let storageMessage = "";
// The text shown now and the message it came from.
export let noticeMessage = "";
export let noticeSource = null;

export function setStorageMessage(value) {
  return (storageMessage = value);
}

export function messageOf(message) {
  if (!message) return "";
  if (typeof message === "string") return OrvelI18n.t(message);
  if (message.translationKey) return OrvelI18n.t(message.translationKey, message.translationValues);
  return message.message ?? String(message);
}

// `only` names the one line that shows it, the other cleared, where the
// same sentence on both would be read twice.
export function notice(message = "", repeat = Boolean(message), only = null) {
  const topic = message?.helpTopic ?? "saving";
  const text = [storageMessage ? OrvelI18n.t(storageMessage) : "", messageOf(message)].filter(Boolean).join(" ");
  for (const id of ["notice", "entry-notice"]) {
    const element = document.getElementById(id);
    if (!element) continue;
    if (only && id !== only) {
      messageText(element, "");
      continue;
    }
    if (repeat) dismissedTexts.delete(element);
    else if (dismissedTexts.get(element) === noticeMessage && noticeMessage) dismissedTexts.set(element, text);
    messageText(element, text);
    const help = element.nextElementSibling?.querySelector?.(".message-help");
    if (help) {
      help.href = OrvelI18n.help(topic);
      help.dataset.helpTopic = topic;
    }
  }
  noticeMessage = text;
  noticeSource = message;
}
