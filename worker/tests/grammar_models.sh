#!/bin/sh
# The models folder of a voice check: Debian's acoustic model and dictionary
# with a grammar of task phrases in place of the language model, so that the
# spoken test phrases come back word for word.
# grammar_models.sh DIR GRAMMAR
set -eu
"$(dirname "$0")/../../speech/setup.sh" "$1"
# The language model is a link into the system's model folder: replace the
# link, never write through it.
rm -f "$1/models/en-us.lm.bin"
cp "$2" "$1/models/en-us.lm.bin"
