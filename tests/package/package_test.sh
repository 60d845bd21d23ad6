#!/bin/sh
# Builds the Debian package, checks what it holds and what it depends on,
# installs it into a scratch root, runs the installed program there, and
# removes it again, leaving nothing behind.
set -eu
# dpkg looks for ldconfig and start-stop-daemon, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/tamrik_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "no dependency on libc6"; exit 1; }
for file in ./usr/bin/tamrik ./usr/share/man/man1/tamrik.1 ./usr/share/doc/tamrik/copyright; do
  dpkg-deb -c "$deb" | grep -q " $file\$" || { echo "missing $file"; exit 1; }
done

root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --admindir=$root/var/lib/dpkg --force-not-root --force-depends --force-script-chrootless"
$dpkg -i "$deb" >/dev/null
"$root/usr/bin/tamrik" --version </dev/null | grep -q 'Tamrik v1' || { echo "installed program does not run"; exit 1; }
$dpkg -r tamrik >/dev/null
left=$(find "$root/usr" -type f 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || { echo "$left files left after removal"; exit 1; }
echo "package: built, installed, ran and removed cleanly"
