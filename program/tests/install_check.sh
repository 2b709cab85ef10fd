#!/bin/sh
# Installs the build tree into a temporary prefix, checks what a desktop's
# menu needs (a valid entry under the application id, its icon, the program
# it starts), then uninstalls and expects the prefix to be empty again.
# install_check.sh BUILD_DIR DESKTOP_ENTRY
set -eu
build=$1 entry=$2
prefix=$(mktemp -d)
manifest=$(mktemp)
trap 'rm -rf "$prefix" "$manifest"' EXIT

fail() { echo "$*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "the source entry is invalid"
# A private copy of the build tree's manifest, so that a person's own
# install from this tree keeps its record.
cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$build/install_manifest.txt" "$manifest"

installed="$prefix/share/applications/io.orvel.desktop"
[ -f "$installed" ] || fail "no desktop entry at $installed"
desktop-file-validate "$installed" || fail "the installed entry is invalid"
[ -x "$prefix/bin/orvel-desktop" ] || fail "no program at $prefix/bin/orvel-desktop"
# Speech finds its models beside the program the link leads to.
models="$(dirname "$(realpath "$prefix/bin/orvel-desktop")")/models"
[ -s "$models/en-us.lm.bin" ] && [ -s "$models/cmudict-en-us.dict" ] && [ -d "$models/en-us" ] ||
  fail "no speech models beside the program in $models"
icon=$(sed -n 's/^Icon=//p' "$installed")
program=$(sed -n '0,/^Exec=/s/^Exec=\([^ ]*\).*/\1/p' "$installed")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$installed")
[ "$icon" = io.orvel ] && [ "$wm_class" = io.orvel ] || fail "Icon=$icon StartupWMClass=$wm_class, not the application id"
[ -x "$prefix/bin/$program" ] || fail "Exec names $program, which is not installed"
for theme_icon in scalable/apps/$icon.svg 192x192/apps/$icon.png 512x512/apps/$icon.png; do
  [ -s "$prefix/share/icons/hicolor/$theme_icon" ] || fail "no icon $theme_icon"
done
identify "$prefix/share/icons/hicolor/512x512/apps/$icon.png" | grep -q ' 512x512 ' || fail "the 512 icon is not 512 x 512"

cmake -DMANIFEST="$manifest" -P "$(dirname "$0")/../../cmake/uninstall.cmake" >/dev/null
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "uninstall left: $left"
echo "installed and uninstalled $(wc -l <"$manifest") files"
