#!/usr/bin/env python3
"""Finds sentences shown to a person that stand outside their layer's table.

A sentence is a C++ string literal (adjacent literals joined, as the compiler
joins them) that starts with a capital letter, holds a space and ends with
'.', '?' or '!'. Every such literal belongs in its folder's messages.h. Test,
fuzz and benchmark folders are not the app's code and are not read; nor are
comments, character literals and preprocessor lines.

In the tables themselves, a sentence over 40 characters that ends in a letter
and a space has lost its end (the second of two joined literals dropped),
unless it is declared as the start of a longer text: a template holding "{",
a constant named as a prefix, or one whose comment says what follows.

    sentences.py ROOT    prints each stray or cut sentence as FILE:LINE: TEXT
                         and exits 1 if there is any; 0 otherwise.
"""
import os
import re
import sys

SOURCE = re.compile(r"\.(cpp|h|cpp\.in)$")
SKIPPED_FOLDERS = {"tests", "fuzz", "bench", "build", "node_modules", ".git"}
TABLE = "messages.h"
# SQL statements end in a "?" parameter but are no sentence.
SENTENCE = re.compile(r"(?!(?:SELECT|INSERT|UPDATE|DELETE|CREATE) )[A-Z].* .*[.?!]", re.S)
PREFIX = re.compile(r'(?:u8|u|U|L)?(R"([^()\\\s]{0,16})\(|")')
# A table entry: the comment lines above it, its name and its literals.
DECLARATION = re.compile(
    r'((?:^[ \t]*//[^\n]*\n)*)[^\n;{}=]*?\b(\w+)\s*=\s*((?:(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"\s*)+);', re.M)
CUT = re.compile(r".*[^\W\d_] ", re.S)
CUT_LENGTH = 40


def literals(text):
    """Yields (line, text) for each run of adjacent string literals."""
    i, n, line = 0, len(text), 1
    run = None  # [line, text] of the run being joined
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if line_start and c == "#":
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    line += 1
                    i += 1
                i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        word_before = i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")
        m = None if word_before else PREFIX.match(text, i)
        if m:
            start_line = line
            if m.group(1).startswith("R"):
                close = ")" + m.group(2) + '"'
                end = text.find(close, m.end())
                end = n if end < 0 else end
                value = text[m.end():end]
                line += text.count("\n", i, end)
                i = end + len(close)
            else:
                j, parts = m.end(), []
                while j < n and text[j] not in '"\n':
                    step = 2 if text[j] == "\\" else 1
                    parts.append(text[j:j + step])
                    j += step
                value = "".join(parts)
                i = j + 1
            if run is None:
                run = [start_line, value]
            else:
                run[1] += value
            continue
        if run is not None:
            yield tuple(run)
            run = None
        if c == "'" and not word_before:  # a character literal, not a digit separator
            j = i + 1
            while j < n and text[j] not in "'\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        m = re.compile(r"\w+").match(text, i)
        i = m.end() if m else i + 1
    if run is not None:
        yield tuple(run)


def stray_sentences(root):
    """(path, line, text) of every sentence outside a messages.h under root."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if not SOURCE.search(name) or name == TABLE:
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for line, value in literals(text):
                if SENTENCE.fullmatch(value):
                    found.append((os.path.relpath(path, root), line, value))
    return found


def cut_sentences(text):
    """Yields (line, text) for each entry of a table whose sentence was cut."""
    for m in DECLARATION.finditer(text):
        comment, name, body = m.groups()
        value = "".join(part for _, part in literals(body))
        if len(value) <= CUT_LENGTH or not CUT.fullmatch(value):
            continue
        if "{" in value or "prefix" in name.lower() or "follow" in comment.lower():
            continue
        yield text.count("\n", 0, m.start(2)) + 1, value


def cut_table_sentences(root):
    """(path, line, text) of every cut sentence in a messages.h under root."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        if TABLE in files:
            path = os.path.join(folder, TABLE)
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            found += [(os.path.relpath(path, root), line, value) for line, value in cut_sentences(text)]
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: sentences.py ROOT", file=sys.stderr)
        return 2
    found = stray_sentences(argv[1])
    for path, line, value in found:
        print(f"{path}:{line}: {value}")
    cut = cut_table_sentences(argv[1])
    for path, line, value in cut:
        print(f"{path}:{line}: {value}")
    if found:
        print(f"{len(found)} sentence(s) outside a messages.h: each belongs, as a named "
              "constant, in the messages.h of its folder.")
    if cut:
        print(f"{len(cut)} sentence(s) in a messages.h end in a letter and a space: the rest "
              "of each was lost. A prefix says so in its name or its comment.")
    return 1 if found or cut else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
