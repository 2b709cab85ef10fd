#!/usr/bin/env python3
"""Writes every result and every failure passed on in the one form of base/fail.h.

    tools/sweep_fail.py [ROOT]     rewrites the sources in place
    tools/sweep_fail.py --check    lists what is left to rewrite, exits 1 if any

The forms:
  std::expected<T, std::string>            -> Result<T>
  std::unexpected(std::move(r.error()))    -> pass(std::move(r))
  Failure(std::move(r.error()))            -> pass(std::move(r))
  std::unexpected(r.error()), Failure(r.error())
                                           -> pass(r)  (a copy, as before)
  pass(r) of records/result.h, which moved -> pass(std::move(r))
  p->error() of the above                  -> pass(std::move(*p)) or pass(*p)
  std::unexpected(kSentence), std::unexpected(std::string(kSentence)), Failure(text)
                                           -> fail(kSentence), fail(text)
  #include "records/result.h"              -> #include "base/fail.h"

A file that declares a `Result` of its own gets `orvel::Result`; a file
outside `namespace orvel` gets `orvel::` on both names. The old pass(r) is
told apart by its include of records/result.h (or a header of its folder
with one), which the sweep replaces, so running it again changes nothing.
"""
import os
import re
import subprocess
import sys

SOURCES = ('.h', '.cpp', '.cc')
SKIP = ('build/', 'node_modules/', 'tools/')
EXPR = r'[A-Za-z_][A-Za-z_0-9]*(?:(?:\.|->)[A-Za-z_][A-Za-z_0-9]*|\[[A-Za-z_0-9]+\])*'


def expected_to_result(text, result):
    """std::expected<T, std::string> with T of any nesting -> Result<T>."""
    out = []
    i = 0
    key = 'std::expected<'
    while True:
        j = text.find(key, i)
        if j < 0:
            out.append(text[i:])
            return ''.join(out)
        depth, k, comma = 1, j + len(key), None
        while k < len(text) and depth:
            c = text[k]
            if c in '<([{':
                depth += 1
            elif c in '>)]}':
                depth -= 1
            elif c == ',' and depth == 1 and comma is None:
                comma = k
            k += 1
        inner_end = k - 1
        if comma is not None and text[comma + 1:inner_end].strip() == 'std::string':
            value = text[j + len(key):comma].strip()
            out.append(text[i:j])
            out.append(f'{result}<{value}>')
        else:
            out.append(text[i:k])
        i = k


def pass_forms(text, prefix):
    def moved(m):
        e = m.group('e')
        target = '*' + e[:-2] if e.endswith('->') else e[:-1]
        return f'{prefix}pass(std::move({target}))'

    def copied(m):
        e = m.group('e')
        target = '*' + e[:-2] if e.endswith('->') else e[:-1]
        return f'{prefix}pass({target})'

    e = rf'(?P<e>{EXPR}(?:\.|->))'
    text = re.sub(rf'std::unexpected\(std::move\({e}error\(\)\)\)', moved, text)
    text = re.sub(rf'\bFailure\(std::move\({e}error\(\)\)\)', moved, text)
    text = re.sub(rf'std::unexpected\({e}error\(\)\)', copied, text)
    text = re.sub(rf'\bFailure\({e}error\(\)\)', copied, text)
    # A failure made of a sentence constant is made by fail.
    sentence = r'((?:[a-z_]\w*::)*k[A-Z]\w*)'
    text = re.sub(rf'std::unexpected\(std::string\({sentence}\)\)', rf'{prefix}fail(\1)', text)
    text = re.sub(rf'std::unexpected\({sentence}\)', rf'{prefix}fail(\1)', text)
    # Any other failure made in place is made by fail too.
    text = re.sub(r'(?<![\w:])Failure\(', f'{prefix}fail(', text)
    return text


def old_pass(text, prefix):
    """records/result.h's pass(r) moved from r: say so."""
    return re.sub(rf'(?<![A-Za-z_0-9:.>])(?:orvel::)?pass\((?!std::move\(|\*)({EXPR})\)',
                  lambda m: f'{prefix}pass(std::move({m.group(1)}))', text)


def own_result(text):
    return re.search(r'\busing Result\s*=|\b(?:struct|class|typename) Result\b', text) is not None


def ensure_include(text):
    if '#include "base/fail.h"' in text:
        return text
    lines = text.split('\n')
    # After the last quoted include, or after the last system include.
    at = None
    for n, line in enumerate(lines):
        if line.startswith('#include "'):
            at = n
    if at is None:
        for n, line in enumerate(lines):
            if line.startswith('#include <'):
                at = n
    if at is None:
        return text
    lines.insert(at + 1, '#include "base/fail.h"')
    return '\n'.join(lines)


def rewrite(path, text, had_old_pass):
    if path in ('base/fail.h',):
        return text
    inside = re.search(r'^\s*namespace orvel(?:::\w+)*\s*\{', text, re.M) is not None
    prefix = '' if inside else 'orvel::'
    result = 'orvel::Result' if (own_result(text) or not inside) else 'Result'
    new = text
    if had_old_pass:
        new = old_pass(new, prefix)
    new = pass_forms(new, prefix)
    new = expected_to_result(new, result)
    new = new.replace('#include "records/result.h"\n', '#include "base/fail.h"\n')
    # One include of the helper.
    first = new.find('#include "base/fail.h"\n')
    if first >= 0:
        head, tail = new[:first + 1], new[first + 1:]
        new = head + tail.replace('#include "base/fail.h"\n', '')
    if new != text and ('Result<' in new or 'pass(' in new or 'fail(' in new):
        new = ensure_include(new)
    return new


def files(root):
    listed = subprocess.run(['git', '-C', root, 'ls-files'], capture_output=True, text=True, check=True).stdout
    for path in listed.split('\n'):
        if path.endswith(SOURCES) and not path.startswith(SKIP) and os.path.isfile(os.path.join(root, path)):
            yield path


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    check = '--check' in sys.argv
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = list(files(root))
    texts = {p: open(os.path.join(root, p), encoding='utf-8', errors='surrogateescape').read() for p in paths}
    # pass(r) of records/result.h moved from r. It is reached by including
    # that header, or a header of the same folder that does.
    old = {p.split('/')[0] for p, t in texts.items() if p.endswith('.h') and '"records/result.h"' in t}
    changed = []
    for path in paths:
        full = os.path.join(root, path)
        text = texts[path]
        had_old_pass = '"records/result.h"' in text or (path.split('/')[0] in old and path.split('/')[0] != 'records')
        new = rewrite(path, text, had_old_pass)
        if new != text:
            changed.append(path)
            if not check:
                open(full, 'w', encoding='utf-8', errors='surrogateescape').write(new)
    result_h = os.path.join(root, 'records/result.h')
    if os.path.exists(result_h) and not check:
        os.remove(result_h)
    for path in changed:
        print(path)
    print(f'{len(changed)} files {"to rewrite" if check else "rewritten"}', file=sys.stderr)
    return 1 if check and changed else 0


if __name__ == '__main__':
    sys.exit(main())
