// The page's colour scheme and contrast, set as the root's
// data-color-scheme and data-contrast, which alone the palettes key off:
// the host's "orvel:appearance" once it sent one (the desktop's values with
// the person's choice applied), otherwise the browser's media features,
// followed live either way. The start-up module runs it first, so the page
// is drawn in its palette from its first frame.

const DARK_QUERY = "(prefers-color-scheme: dark)";
const MORE_CONTRAST_QUERY = "(prefers-contrast: more)";
const SCHEMES = new Set(["light", "dark"]);
const CONTRASTS = new Set(["normal", "more"]);

let fromHost = null;

function apply() {
  const root = document.documentElement;
  root.dataset.colorScheme = fromHost?.colorScheme ?? (matchMedia(DARK_QUERY).matches ? "dark" : "light");
  root.dataset.contrast = fromHost?.contrast ?? (matchMedia(MORE_CONTRAST_QUERY).matches ? "more" : "normal");
  // The browser tints its own frame with this; the palette's accent keeps
  // the frame and the page one.
  const theme = document.querySelector('meta[name="theme-color"]');
  if (theme) theme.content = getComputedStyle(root).getPropertyValue("--accent").trim() || theme.content;
}

// A detail that is not exactly the two known values is ignored; the page
// keeps what it showed.
function receive(detail) {
  if (!SCHEMES.has(detail?.colorScheme) || !CONTRASTS.has(detail?.contrast)) return;
  fromHost = { colorScheme: detail.colorScheme, contrast: detail.contrast };
  apply();
}

export function followAppearance() {
  apply();
  addEventListener("orvel:appearance", (event) => receive(event.detail));
  matchMedia(DARK_QUERY).addEventListener("change", apply);
  matchMedia(MORE_CONTRAST_QUERY).addEventListener("change", apply);
}

// The host's appearance as its host_info answer carries it.
export const hostAppearance = receive;
