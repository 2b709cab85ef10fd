#!/bin/sh
# run_script.sh TOOL SCRIPT WORKDIR: runs SCRIPT against a fresh workspace and
# compares the output with SCRIPT's ".expected" file beside it.
set -eu
tool=$1 script=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
"$tool" "$work/workspace.json" "$script" > "$work/actual.txt"
diff -u "${script%.script}.expected" "$work/actual.txt"
