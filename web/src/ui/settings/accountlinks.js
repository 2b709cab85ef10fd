// Links of the account website: the one check every account view makes
// before it shows or opens such a link, and the QR code drawn from a link
// that passed it.
import qrcode from "qrcode-generator";
import { localisedError } from "../host/requests.js";
import { development, serviceEnvironment } from "../state/account.js";

// The build's production origin, and the local development server's, which
// is trusted only while a workspace in development uses it.
const PRODUCTION_ORIGIN = ORVEL_PRODUCTION_ORIGIN;
export const LOCAL_ORIGIN = "http://127.0.0.1:8787";

// The origins whose account links this workspace trusts now.
export function trustedOrigin(origin) {
  return origin === PRODUCTION_ORIGIN || (origin === LOCAL_ORIGIN && development && serviceEnvironment === "local");
}
export const ACCOUNT_LINK_UNSUPPORTED = "This account link is not supported. Request a new link, or open Help.";
const CODE = /^[A-Za-z0-9_-]{43}$/;
const KINDS = new Set(["connect", "share", "mcp"]);

// The link in normalised form, or throws the unsupported-link sentence.
// `kind` names the fragment the link must carry ("connect", "share" or
// "mcp"); without one the link is the account page itself. Text that is not
// a URL at all fails with the parser's own error.
export function accountURL(text, kind = "") {
  const url = new URL(text);
  const refuse = () => {
    throw localisedError(ACCOUNT_LINK_UNSUPPORTED);
  };
  if (!trustedOrigin(url.origin) || url.pathname !== "/account" || url.search || url.username || url.password) refuse();
  if (kind) {
    if (!KINDS.has(kind) || !url.hash.startsWith(`#${kind}=`) || !CODE.test(url.hash.slice(kind.length + 2))) refuse();
  } else if (url.hash || String(text).includes("#")) refuse();
  return url.href;
}

// An image of the QR code of `link`, `size` pixels square, as a data: URL of
// its SVG text.
export function qrImage(link, size, alt) {
  const code = qrcode(0, "M");
  code.addData(link, "Byte");
  code.make();
  const image = document.createElement("img");
  image.width = size;
  image.height = size;
  image.alt = alt;
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(code.createSvgTag({ cellSize: 4, margin: 4, scalable: true }))}`;
  return image;
}
