import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { installPageGlobals, loadHere, productionOrigin } from "../support.mjs";

const UNSUPPORTED = "This account link is not supported. Request a new link, or open Help.";
const CODE = "A".repeat(42) + "w";

// The link rules run in this process, over the catalogues and the translator
// that the document's classic scripts leave as globals, and the production
// origin that the build writes in.
installPageGlobals();
globalThis.ORVEL_PRODUCTION_ORIGIN = productionOrigin;
loadHere("app-locales.js", "app-i18n.js");
const { accountURL } = await import("../../src/ui/settings/accountlinks.js");

describe("account links", () => {
  const check = (link, kind) => accountURL(link, kind);

  test("the account page and its three fragment forms pass, normalised", () => {
    assert.equal(check(`${productionOrigin}/account`, ""), `${productionOrigin}/account`);
    for (const kind of ["connect", "share", "mcp"]) assert.equal(check(`${productionOrigin}/account#${kind}=${CODE}`, kind), `${productionOrigin}/account#${kind}=${CODE}`);
    assert.equal(check(`${productionOrigin.toUpperCase()}/account#share=${CODE}`, "share"), `${productionOrigin}/account#share=${CODE}`);
  });

  test("anything else is refused with one sentence", () => {
    const refused = [
      [`${productionOrigin}/account?x=1#share=${CODE}`, "share", "a query"],
      [`${productionOrigin}/account#share=${CODE.slice(1)}`, "share", "a 42-character code"],
      [`${productionOrigin}/account#share=${CODE}A`, "share", "a 44-character code"],
      [`${productionOrigin}/account#share=${CODE.slice(1)}+`, "share", "a character outside the alphabet"],
      [`${productionOrigin}/account#connect=${CODE}`, "share", "a fragment of another kind"],
      [`${productionOrigin}/account/#share=${CODE}`, "share", "another path"],
      [`${productionOrigin.replace("https://", "https://me:secret@")}/account#share=${CODE}`, "share", "credentials"],
      [`https://elsewhere.example/account#share=${CODE}`, "share", "another origin"],
      [`http://127.0.0.1:8787/account#share=${CODE}`, "share", "the development origin"],
      [`${productionOrigin}/account#share=${CODE}`, "", "a fragment on the account page"],
      [`${productionOrigin}/account#`, "", "an empty fragment on the account page"],
      [`${productionOrigin}/account`, "share", "no code at all"],
    ];
    for (const [link, kind, what] of refused) assert.throws(() => check(link, kind), { message: UNSUPPORTED }, what);
  });

  test("text that is not a URL fails before any account rule", () => {
    assert.throws(() => check("not a link", "share"), (error) => error.message !== UNSUPPORTED);
  });
});
