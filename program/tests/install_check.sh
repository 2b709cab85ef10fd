#!/bin/sh
# Installs the build tree into a temporary prefix, checks what a desktop's
# menu needs (a valid entry under the application id, its icon, the program
# it starts), then uninstalls and expects the prefix to be empty again.
# install_check.sh BUILD_DIR DESKTOP_ENTRY METAINFO
set -eu
build=$1 entry=$2 metainfo=$3
prefix=$(mktemp -d)
manifest=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$manifest" "$home"' EXIT

fail() { echo "$*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "the source entry is invalid"
# The one exception: the application id has two parts, "io.orvel", which is
# fixed, so the reverse-DNS rule for desktop applications is only reported.
appstream_check() { appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$1"; }
appstream_check "$metainfo" || fail "the metainfo is invalid"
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
# Without these the installed program hears general English, not tasks.
for model in task.lm task.dict interpolated.dict; do
  [ -s "$models/$model" ] || fail "no task-language $model beside the program in $models"
done
# Speech opens its engine from the module beside the program.
[ -s "$(dirname "$models")/orvel-speech-engine.so" ] || fail "no speech engine module beside the program"
# The windows come from the module beside the program: without a display the
# installed program loads it and says so.
[ -s "$(dirname "$models")/orvel-window.so" ] || fail "no window module beside the program"
said=$(env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 ORVEL_CLIENT_FILE="$home/ws.json" XDG_CONFIG_HOME="$home/config" "$prefix/bin/orvel-desktop" 2>&1 || true)
[ "$said" = "Orvel: The window system is unavailable." ] || fail "the installed program said: $said"
icon=$(sed -n 's/^Icon=//p' "$installed")
program=$(sed -n '0,/^Exec=/s/^Exec=\([^ ]*\).*/\1/p' "$installed")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$installed")
[ "$icon" = io.orvel ] && [ "$wm_class" = io.orvel ] || fail "Icon=$icon StartupWMClass=$wm_class, not the application id"
[ -x "$prefix/bin/$program" ] || fail "Exec names $program, which is not installed"
grep -qx 'X-GNOME-UsesNotifications=true' "$installed" || fail "the entry does not say it notifies"
installed_metainfo="$prefix/share/metainfo/io.orvel.metainfo.xml"
[ -f "$installed_metainfo" ] || fail "no metainfo at $installed_metainfo"
appstream_check "$installed_metainfo" || fail "the installed metainfo is invalid"
grep -q '<launchable type="desktop-id">io.orvel.desktop</launchable>' "$installed_metainfo" ||
  fail "the metainfo does not launch the installed entry"
[ -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
[ -s "$prefix/share/icons/hicolor/symbolic/apps/$icon-symbolic.svg" ] || fail "no symbolic icon"
for size in 16 32 48 64 128 192 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -s "$png" ] || fail "no icon at $size px"
  identify "$png" | grep -q " ${size}x${size} " || fail "the $size px icon is not $size x $size"
  # The scalable icon's rounded square: a clear corner, a solid middle.
  shape=$(convert "$png" -format "%[fx:p{0,0}.a < 0.1 && p{$((size / 2)),$((size / 4))}.a > 0.99]" info:)
  [ "$shape" = 1 ] || fail "the $size px icon is not the rounded square of the scalable one"
done

cmake -DMANIFEST="$manifest" -P "$(dirname "$0")/../../cmake/uninstall.cmake" >/dev/null
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "uninstall left: $left"
echo "installed and uninstalled $(wc -l <"$manifest") files"
