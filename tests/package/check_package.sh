#!/usr/bin/env bash
# Builds the Debian package, unpacks it and runs the unpacked sumc on a source.
# Usage: check_package.sh BUILD_DIR SOURCE EXPECTED_TAIL EXPECTED_VALUES
set -euo pipefail
build_dir=$1 source=$2 expected_tail=$3 expected_values=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$build_dir"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/sumc_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single sumc_*_amd64.deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

fields=$(dpkg-deb -f "$deb" Package Architecture Description Recommends)
echo "$fields"
grep -qx 'Package: sumc' <<<"$fields"
grep -qx 'Architecture: amd64' <<<"$fields"
grep -q '^Description: .' <<<"$fields"

dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/sumc usr/share/man/man1/sumc.1 usr/share/doc/sumc/copyright; do
  [ -e "$work/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
grep -q 'MIT License' "$work/root/usr/share/doc/sumc/copyright"
if [ -e "$work/root/usr/bin/sumc-run" ]; then
  [ -e "$work/root/usr/share/man/man1/sumc-run.1" ] || { echo "sumc-run without its manual"; exit 1; }
  grep -qx 'Recommends: nasm, binutils' <<<"$fields"
fi

status=0
"$work/root/usr/bin/sumc" "$source" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || { echo "unpacked sumc: status $status"; exit 1; }
[ ! -s "$work/err.txt" ] || { echo "unpacked sumc wrote to stderr"; exit 1; }
tail -n "$(wc -l <"$expected_tail")" "$work/out.txt" | cmp - "$expected_tail"

# The unpacked sumc-run runs the unpacked sumc beside it.
if [ -e "$work/root/usr/bin/sumc-run" ]; then
  "$work/root/usr/bin/sumc-run" "$source" | cmp - "$expected_values"
fi
echo "package ok: $(basename "$deb")"
