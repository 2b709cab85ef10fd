#!/usr/bin/env bash
# Installs what the build needs: Debian packages from deps/packages.txt and the
# npm packages of the oracle and the page. Usage: deps/install.sh run|test
set -euo pipefail
mode=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

wanted=()
while read -r name tag; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ "$tag" = test ] && [ "$mode" != test ]; then continue; fi
  wanted+=("$name")
done < "$here/packages.txt"

missing=()
for p in "${wanted[@]}"; do
  if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
# Debian's nodejs ships npm separately.
if ! command -v npm >/dev/null; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

npm_ci() {
  local dir=$1; shift
  local stamp="$dir/node_modules/.orvel-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error "$@")
    touch "$stamp"
  fi
}

if [ "$mode" = test ]; then
  npm_ci "$root/tests/oracle"
  # The page's packages need none of their install scripts.
  npm_ci "$root/web" --ignore-scripts
  # The scripted assistant of the server tests.
  npm_ci "$root/server/tests/assistant" --ignore-scripts
fi
