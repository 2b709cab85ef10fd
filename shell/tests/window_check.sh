#!/bin/sh
# Runs one window check: window_check.sh BINARY FILTER [SCREEN]
set -eu
here=$(dirname "$0")
exec "$here/../../desktop/tests/with_display.sh" "${3:-1920x1200x24}" "$1" --gtest_filter="$2"
