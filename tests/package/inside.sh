#!/usr/bin/env bash
# Inside the overlay (see installed.sh), as root: the package installed with dpkg, each
# command run from PATH, the package removed.
# Usage: inside.sh DEB SOURCE TAIL VALUES
set -euo pipefail
deb=$1 source=$2 expected_tail=$3 expected_values=$4
here=$(dirname "$0")
out=$(mktemp -d /sumc-check/out.XXXXXX)

dpkg -i "$deb" >"$out/install.log" 2>&1 || { cat "$out/install.log"; exit 1; }
for cmd in sumc sumc-run sumc-explore sumc-lsp; do
  [ "$(command -v "$cmd")" = "/usr/bin/$cmd" ] || { echo "$cmd is not installed on PATH"; exit 1; }
done
status=0
sumc "$source" >"$out/out.txt" 2>"$out/err.txt" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$out/err.txt" ] || { echo "installed sumc: status $status"; exit 1; }
tail -n "$(wc -l <"$expected_tail")" "$out/out.txt" | cmp - "$expected_tail"
sumc-run "$source" | cmp - "$expected_values"
sumc-run --listing "$source" >/dev/null
sumc-run --explain "$source" >/dev/null
sumc-run --notes --asm "$source" >/dev/null
python3 "$here/sessions.py" "$source"

# Root's runs wrote the bytecode that a user's cannot: the removal must take it.
find /usr/share/sumc -name '*.pyc' | grep -q . || { echo "no bytecode was written: nothing to check"; exit 1; }
dpkg -r sumc >"$out/remove.log" 2>&1 || { cat "$out/remove.log"; exit 1; }
state=$(dpkg-query -W -f '${db:Status-Status}' sumc 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] || { echo "after dpkg -r the package is $state"; exit 1; }
