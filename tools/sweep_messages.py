#!/usr/bin/env python3
"""Writes every sentence table (each folder's messages.h) in one form:
`inline constexpr std::string_view kName = "...";`.

    tools/sweep_messages.py [ROOT]     rewrites the tables in place
    tools/sweep_messages.py --check    lists the tables left to rewrite, exits 1 if any

`const char*`, `char[]`, non-inline and `auto` constants become string
views. A caller that needs a C string or builds with `+` then reads
`std::string(kName)`; the compiler names each such place. Running it again
changes nothing.
"""
import os
import re
import subprocess
import sys

FORMS = [
    (re.compile(r'^(\s*)(?:inline\s+)?(?:static\s+)?constexpr\s+const\s+char\s*\*\s*(?:const\s+)?(\w+)\s*=', re.M),
     r'\1inline constexpr std::string_view \2 ='),
    (re.compile(r'^(\s*)(?:inline\s+)?(?:static\s+)?constexpr\s+char\s+(\w+)\s*\[\s*\]\s*=', re.M),
     r'\1inline constexpr std::string_view \2 ='),
    (re.compile(r'^(\s*)(?:static\s+)?constexpr\s+std::string_view\s+(\w+)\s*=', re.M),
     r'\1inline constexpr std::string_view \2 ='),
    (re.compile(r'^(\s*)(?:inline\s+)?constexpr\s+auto\s+(\w+)\s*=(\s*")', re.M),
     r'\1inline constexpr std::string_view \2 =\3'),
]


def rewrite(text):
    new = text
    for pattern, replacement in FORMS:
        new = pattern.sub(replacement, new)
    if new != text and '#include <string_view>' not in new:
        new = re.sub(r'(#define \w+_H_\n)', r'\1\n#include <string_view>\n', new, count=1)
    return new


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    check = '--check' in sys.argv
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    listed = subprocess.run(['git', '-C', root, 'ls-files', '*messages.h'], capture_output=True, text=True,
                            check=True).stdout.split()
    changed = []
    for path in listed:
        full = os.path.join(root, path)
        text = open(full, encoding='utf-8').read()
        new = rewrite(text)
        if new != text:
            changed.append(path)
            if not check:
                open(full, 'w', encoding='utf-8').write(new)
    for path in changed:
        print(path)
    print(f'{len(changed)} tables {"to rewrite" if check else "rewritten"}', file=sys.stderr)
    return 1 if check and changed else 0


if __name__ == '__main__':
    sys.exit(main())
