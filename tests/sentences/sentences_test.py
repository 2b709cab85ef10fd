#!/usr/bin/env python3
"""The sentence check finds a planted sentence and nothing else."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sentences  # noqa: E402


class Literals(unittest.TestCase):
    def test_what_is_a_sentence(self):
        cases = [
            ('return fail("The list is full.");', ["The list is full."]),
            ('ask("Keep the changes?"); ask("It is saved!");', ["Keep the changes?", "It is saved!"]),
            # Joined as the compiler joins them, across lines.
            ('f("The saved workspace is "\n  "too large.");', ["The saved workspace is too large."]),
            ('f(R"(The raw "quoted" text.)");', ['The raw "quoted" text.']),
            ('f(u8"The prefixed text.");', ["The prefixed text."]),
            # Not sentences: keys, op names, log and developer strings, fragments.
            ('j["listId"] = "op"; f("tasks_move");', []),
            ('log("worker stopped.");', []),
            ('f("Could not save ", name, ".");', []),
            ('f("Done.");', []),
            ('f("The list is full");', []),
            ('db.row("SELECT id FROM lists WHERE id = ?");', []),
            # Not code: comments, character literals, preprocessor lines.
            ('// f("The list is full.");\n/* "The list is full." */', []),
            ("char q = '\"'; f(q, \"x\");", []),
            ("int n = 1'000; f(\"y\");", []),
            ('#error "The build needs a setting."\n#include "The odd name.h"', []),
        ]
        for source, want in cases:
            found = [value for _, value in sentences.literals(source)
                     if sentences.SENTENCE.fullmatch(value)]
            self.assertEqual(found, want, source)

    def test_line_of_a_literal(self):
        source = 'int a;\n// "The note."\nf("x",\n  "The list is full.");\n'
        self.assertIn((4, "The list is full."), list(sentences.literals(source)))


class CutSentences(unittest.TestCase):
    def test_a_long_sentence_ending_in_a_letter_and_a_space_was_cut(self):
        cases = [
            # The second literal was dropped: a letter and a space end it.
            ('inline constexpr std::string_view kTooLong =\n'
             '    "Cancelling the remaining subtasks would exceed the limit. Shorten the ";\n',
             [(1, "Cancelling the remaining subtasks would exceed the limit. Shorten the ")]),
            ('int a;\ninline constexpr const char* kLost = "The system view could not start. On Linux install ";\n',
             [(2, "The system view could not start. On Linux install ")]),
            # Whole: both literals joined.
            ('inline constexpr const char* kWhole = "The system view could not start. On Linux "\n'
             '    "install the web engine.";\n', []),
            # Declared as the start of a longer text.
            ('inline constexpr std::string_view grab_refused_prefix = "The shortcut is reserved or already in use by ";\n', []),
            ('// The list id and the merge\'s own sentence follow.\n'
             'inline constexpr const char* kCannotMerge = "Cannot merge the remote changes made for the list ";\n', []),
            ('inline constexpr const char* kTemplate = "The list {0} could not be merged with the copy from ";\n', []),
            # Ends otherwise, or short.
            ('inline constexpr std::string_view kFolder = "Could not create the data folder for this workspace: ";\n', []),
            ('inline constexpr std::string_view kSave = "Could not save ";\n', []),
        ]
        for source, want in cases:
            self.assertEqual(list(sentences.cut_sentences(source)), want, source)


class Tree(unittest.TestCase):
    def plant(self, files):
        root = tempfile.mkdtemp(prefix="orvel-sentences-")
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return root

    def run_check(self, root):
        return subprocess.run([sys.executable, os.path.join(HERE, "sentences.py"), root],
                              capture_output=True, text=True)

    def test_a_planted_literal_fails_the_check(self):
        clean = {
            "layer/messages.h": 'inline constexpr const char* kFull = "The list is full.";\n',
            "layer/list.cpp": 'Result add() { return fail(messages::kFull); }\n',
            "layer/tests/list_test.cpp": 'EXPECT_EQ(add().error(), "The list is full.");\n',
            "layer/fuzz/list_fuzz.cpp": 'check("The fuzzer input.");\n',
            "bench/list_bench.cpp": 'add("Check the oven in 5 minutes.");\n',
        }
        root = self.plant(clean)
        result = self.run_check(root)
        self.assertEqual(result.returncode, 0, result.stdout)

        with open(os.path.join(root, "layer/list.cpp"), "a", encoding="utf-8") as out:
            out.write('\nResult remove() { return fail("The task is gone."); }\n')
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join("layer", "list.cpp") + ":3: The task is gone.", result.stdout)
        self.assertNotIn("The list is full.", result.stdout)

    def test_a_cut_table_sentence_fails_the_check(self):
        root = self.plant({"layer/messages.h": 'inline constexpr const char* kCut =\n'
                                                '    "The notes are too long to finish this task. Shorten the ";\n'})
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join("layer", "messages.h") + ":1: The notes are too long to finish this task. Shorten the ", result.stdout)


if __name__ == "__main__":
    unittest.main()
