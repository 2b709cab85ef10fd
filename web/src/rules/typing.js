// Typing helpers of the editors: typographic arrows and ellipses where the
// Markdown does not make the text literal, and list continuation on Enter.

export const PUNCTUATION = [
  ["-->", "→"],
  ["->", "→"],
  ["<-", "←"],
  ["...", "…"],
];
export const ADDRESS_BEING_TYPED = /(?:^|[\s<(])(?:[A-Za-z][A-Za-z0-9+.-]*:\/\/|mailto:|www\.)\S*$/;

// What typing `typed` after the remembered `prefix` does: {swallow}, a
// {sequence, replacement} to put over the last sequence.length characters,
// or nothing.
export function typedPunctuation(prefix, typed) {
  if (prefix === "←" && typed === "-") return { swallow: true };
  const text = prefix + typed;
  for (const [sequence, replacement] of PUNCTUATION) if (text.endsWith(sequence)) return { sequence, replacement };
  return null;
}

// The last one or two characters of the trailing run of ".", "<" and "-".
export function punctuationMemory(text) {
  const run = /[.<-]*$/.exec(text)[0];
  return run.slice(-2);
}

// Whether text typed at the end of `before` (the block's text up to the
// caret) is literal Markdown: code, a link destination, after a backslash,
// in a reference definition, or in a web address being typed.
export function punctuationIsLiteral(before, inCodeBlock = false) {
  if (inCodeBlock) return true;
  if (/(?:^|[^\\])(?:\\\\)*\\$/.test(before)) return true;
  let code = 0;
  let depth = 0;
  let literalEnd = 0;
  for (let i = 0; i < before.length; i += 1) {
    const c = before[i];
    if (code === 0 && c === "\\") {
      i += 1;
      continue;
    }
    if (c === "`") {
      let n = 1;
      while (before[i + n] === "`") n += 1;
      if (code === 0) code = n;
      else if (code === n) {
        code = 0;
        literalEnd = i + n;
      }
      i += n - 1;
      continue;
    }
    if (code > 0) continue;
    if (depth === 0 && c === "]" && before[i + 1] === "(") {
      depth = 1;
      i += 1;
    } else if (depth > 0 && c === "(") depth += 1;
    else if (depth > 0 && c === ")") {
      depth -= 1;
      if (depth === 0) literalEnd = i + 1;
    }
  }
  if (code > 0 || depth > 0) return true;
  const lineStart = before.lastIndexOf("\n") + 1;
  if (/^ {0,3}\[[^\]]*\]:/.test(before.slice(lineStart))) return true;
  return ADDRESS_BEING_TYPED.test(before.slice(literalEnd));
}

// Enter in the description: {text, start, end} to paste over the line's
// characters, or null for a plain newline. `line` is the caret's line and
// `column` the caret's column in it; `first` whether it is the text's first line.
export function descriptionBreak(line, column, first) {
  const bullet =
    /^((?:>[ \t]?)*)([ \t]*)(?:(\d{1,9})([.)])|([-*+]))([ \t]+|$)/.exec(line) ?? /^((?:>[ \t]?)*)([ \t]*)()()()()(?=\[[ xX-]?\])/.exec(line);
  if (!bullet) return null;
  const [prefix, quote, indent, number, delimiter, , spacing] = bullet;
  const rest = line.slice(prefix.length);
  const marker = /^\[[ xX-]?\]/.exec(rest);
  const markerEnd = prefix.length + (marker ? marker[0].length : 0);
  if (column < (marker ? markerEnd : prefix.length)) return null;
  if (line.slice(markerEnd).trim() === "") {
    const quotePrefix = quote.replace(/[ \t]+$/, "");
    const text = first && !quote ? "" : `${quotePrefix}\n${quote}`;
    return { text, start: 0, end: line.length };
  }
  if (!number && !bullet[5]) return { text: `\n${prefix}[ ] `, start: column, end: column };
  const lead = number ? `${quote}${indent}${Number(number) + 1}${delimiter}` : prefix.slice(0, prefix.length - spacing.length);
  const text = `\n${lead}${spacing || " "}${marker ? "[ ] " : ""}`;
  return { text, start: column, end: column };
}
