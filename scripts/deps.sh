#!/usr/bin/env bash
# Installs the Debian packages that are missing for building (build) or for the tests (test).
set -euo pipefail

build_packages=(cmake ninja-build g++)
test_packages=("${build_packages[@]}" libgtest-dev python3 nasm binutils clang clang-format afl++ lintian
  chromium chromium-driver python3-selenium neovim mount)

case "${1:-test}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1 || ! sudo -v 2>/dev/null; then
    echo "deps.sh: missing packages: ${missing[*]}; as root, run:" \
      "apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
unknown=()
for pkg in "${missing[@]}"; do
  candidate=$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/ { print $2 }')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || unknown+=("$pkg")
done
if [ ${#unknown[@]} -ne 0 ]; then
  echo "deps.sh: apt cannot find: ${unknown[*]} (this release may not package them;" \
    "see README.md, Prerequisites)" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
