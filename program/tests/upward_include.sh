#!/bin/sh
# Compiles one-line sources with a library's own include directories and
# checks which headers it can reach: upward_include.sh COMPILER CASE...
# where CASE is INCLUDE_DIRS|HEADER|ok or INCLUDE_DIRS|HEADER|unreachable
# (INCLUDE_DIRS separated by ':'). A header below the library must compile;
# a header above it must not be found at all.
set -u
compiler=$1
shift
status=0
for case in "$@"; do
  dirs=${case%%|*}
  rest=${case#*|}
  header=${rest%%|*}
  expect=${rest#*|}
  flags=$(printf '%s' "$dirs" | tr ':' '\n' | sed '/^$/d; s/^/-I/' | tr '\n' ' ')
  # shellcheck disable=SC2086
  output=$(printf '#include "%s"\n' "$header" | "$compiler" -std=c++23 -fsyntax-only -x c++ $flags - 2>&1)
  result=$?
  if [ "$expect" = ok ] && [ $result -ne 0 ]; then
    echo "FAIL: $header should compile:"; echo "$output" | head -5; status=1
  elif [ "$expect" = unreachable ] && ! printf '%s' "$output" | grep -q "$header: No such file"; then
    echo "FAIL: $header should be out of reach:"; echo "$output" | head -5; status=1
  else
    echo "ok: $header ($expect)"
  fi
done
exit $status
