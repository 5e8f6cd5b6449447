#!/usr/bin/env bash
# A real install of the package: dpkg -i, a run of every command as root, dpkg -r, then
# nothing of the package may be left. It runs in a mount namespace of its own, on an
# overlay of the whole root: dpkg writes where it always does, but the machine and its
# other users never see the package, and every file it left is in the overlay's upper
# layer to be found.
# Usage (as root): unshare -m --propagation private installed.sh WORK DEB SOURCE TAIL VALUES
set -euo pipefail
work=$1 deb=$2 source=$3 expected_tail=$4 expected_values=$5
here=$(cd "$(dirname "$0")" && pwd)

ns=$work/ns
mkdir -p "$ns"
mount -t tmpfs -o size=1g tmpfs "$ns"
mkdir "$ns/up" "$ns/over" "$ns/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ns/up,workdir=$ns/over" "$ns/root"
for d in proc sys dev; do mount --rbind "/$d" "$ns/root/$d"; done
# The check's own files, outside what the package may touch.
mkdir "$ns/root/sumc-check"
mount -t tmpfs tmpfs "$ns/root/sumc-check"
cp "$deb" "$source" "$expected_tail" "$expected_values" "$here/inside.sh" "$here/sessions.py" \
  "$ns/root/sumc-check/"
chroot "$ns/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  bash /sumc-check/inside.sh "/sumc-check/$(basename "$deb")" "/sumc-check/$(basename "$source")" \
  "/sumc-check/$(basename "$expected_tail")" "/sumc-check/$(basename "$expected_values")"

# What the install, the runs and the removal left: dpkg's own records and logs, and
# the manual pages' index, may change; nothing else may stay. A directory that the
# machine does not have is one left behind.
cd "$ns/up"
left=$(
  find . -mindepth 1 \( -path ./sumc-check -o -path ./var/lib/dpkg -o -path ./var/log \
    -o -path ./var/cache/man \) -prune -o ! -type d -print
  find . -mindepth 1 -path ./sumc-check -prune -o -type d -print |
    while read -r d; do [ -d "/$d" ] || echo "$d"; done
  find var/lib/dpkg -name 'sumc.*' 2>/dev/null
)
[ -z "$left" ] || { echo "left after dpkg -r:"; echo "$left"; exit 1; }
