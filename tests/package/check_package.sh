#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, unpacks it and runs the unpacked
# sumc and sumc-run on a source; then installs it for real, runs every command and
# removes it (installed.sh).
# Usage: check_package.sh BUILD_DIR SOURCE EXPECTED_TAIL EXPECTED_VALUES
set -euo pipefail
build_dir=$1 source=$2 expected_tail=$3 expected_values=$4
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$build_dir"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/sumc_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single sumc_*_amd64.deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

fields=$(dpkg-deb -f "$deb" Package Architecture Description Depends Recommends)
echo "$fields"
grep -qx 'Package: sumc' <<<"$fields"
grep -qx 'Architecture: amd64' <<<"$fields"
grep -q '^Description: .' <<<"$fields"
grep -qx 'Depends: python3' <<<"$fields"

# Debian's own checks: no error and no warning (lintian warns when run as root).
lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { echo "lintian found faults"; exit 1; }

dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/sumc usr/bin/sumc-run usr/bin/sumc-lsp usr/share/doc/sumc/copyright usr/share/doc/sumc/changelog.gz \
  usr/share/vim/vimfiles/ftdetect/sumc.vim usr/share/vim/vimfiles/syntax/sumc.vim \
  usr/share/nvim/site/ftdetect/sumc.vim usr/share/nvim/site/syntax/sumc.vim; do
  [ -e "$work/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
grep -q 'MIT License' "$work/root/usr/share/doc/sumc/copyright"
grep -qx 'Recommends: nasm, binutils' <<<"$fields"
# Every command has its page, compressed.
for cmd in "$work"/root/usr/bin/*; do
  page=$work/root/usr/share/man/man1/$(basename "$cmd").1.gz
  gzip -t "$page" 2>/dev/null || { echo "$(basename "$cmd") without its compressed manual page"; exit 1; }
done

status=0
"$work/root/usr/bin/sumc" "$source" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || { echo "unpacked sumc: status $status"; exit 1; }
[ ! -s "$work/err.txt" ] || { echo "unpacked sumc wrote to stderr"; exit 1; }
tail -n "$(wc -l <"$expected_tail")" "$work/out.txt" | cmp - "$expected_tail"

# The unpacked sumc-run runs the unpacked sumc beside it, with its package from
# share/sumc and the version the build stamped in.
"$work/root/usr/bin/sumc-run" "$source" | cmp - "$expected_values"
"$work/root/usr/bin/sumc-run" --steps "$source" | cmp - <(sed = "$expected_values" | paste -d ' ' - - | sed 's/ /: /')
version=$(dpkg-deb -f "$deb" Version)
[ "$("$work/root/usr/bin/sumc-run" --version)" = "sumc-run $version" ] || { echo "unpacked sumc-run: wrong --version"; exit 1; }
[ "$("$work/root/usr/bin/sumc-lsp" --version)" = "sumc-lsp $version" ] || { echo "unpacked sumc-lsp: wrong --version"; exit 1; }

# A real install: dpkg -i, each command run as root, dpkg -r, and nothing left. It needs
# root for dpkg and for the private mounts that keep it off the machine's own PATH.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing and removing the package needs root"
  exit 77
fi
if ! unshare --mount --propagation private mount -t tmpfs tmpfs "$work" 2>"$work/unshare.log"; then
  echo "skipped: no private mount namespace here: $(cat "$work/unshare.log")"
  exit 77
fi
unshare --mount --propagation private \
  bash "$here/installed.sh" "$work" "$deb" "$source" "$expected_tail" "$expected_values"
echo "package ok: $(basename "$deb")"
