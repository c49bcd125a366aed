#!/usr/bin/env bash
# The Debian package looked into: its fields, its dependencies (what the
# binaries link against, found by dpkg-shlibdeps), its maintainer scripts
# and its files; then unpacked into a temporary folder and run from there.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
deb=$(ls "$build"/kelvor_*_amd64.deb)
fail() { echo "package_test: $*" >&2; exit 1; }

info=$(dpkg-deb --info "$deb")
echo "$info"
grep -q '^ Package: kelvor$' <<<"$info" || fail "no Package: kelvor"
grep -q '^ Architecture: amd64$' <<<"$info" || fail "not amd64"
version=$(sed -n 's/^ Version: //p' <<<"$info")
[ "$(basename "$deb")" = "kelvor_${version}_amd64.deb" ] || fail "file name $(basename "$deb") for version $version"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# The libraries the binaries link against, by the packages that hold them.
for lib in libc6 'libstdc\+\+6' libgcc-s1 libsqlite3-0 libpng16-16 'libavcodec[0-9]+' 'libswscale[0-9]+' 'libavutil[0-9]+'; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -q 'kelvor' <<<"$depends" && fail "Depends names our own libraries: $depends"
grep -q '^ Recommends: fonts-dejavu-core$' <<<"$info" || fail "no Recommends: fonts-dejavu-core"
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\\* +$script" <<<"$info" || fail "no executable $script"
done

contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for path in ./usr/lib/kelvor/kelvor ./usr/lib/kelvor/Kelvor.ocx ./usr/lib/kelvor/kelvoENU.so \
            ./usr/lib/kelvor/kelvoDEU.so ./usr/lib/kelvor/libkelvor_ole.so ./usr/lib/kelvor/libkelvor_avifile_lavc.so ./usr/include/kelvor/mediaft.h \
            ./usr/include/kelvor/ole/automation.h ./usr/lib/pkgconfig/kelvor.pc ./usr/share/man/man1/kelvor.1 \
            ./usr/share/bash-completion/completions/kelvor ./usr/share/thumbnailers/kelvor.thumbnailer; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
grep -q ' ./usr/bin/kelvor -> ../lib/kelvor/kelvor$' <<<"$contents" || fail "no link usr/bin/kelvor"
grep -q 'test\|fwb_\|kelvor-midl\|kelvor-rc\|bench_\|fuzz_' <<<"$contents" && fail "the package holds build tools or tests"

# Unpacked anywhere, the program runs and makes a thumbnail of the sample.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
HOME="$tmp" KELVOR_REGISTRY_DIR="$tmp/registry" "$tmp/root/usr/bin/kelvor" thumb \
  "$(dirname "$0")/../../samples/sample.avi" "$tmp/sample.png" -s 128 -t auto
[ -s "$tmp/sample.png" ] || fail "no thumbnail from the unpacked package"

# The maintainer scripts as dpkg runs them, on the unpacked tree and a
# machine-wide hive of the test's own: then another user, who never
# registered anything, creates the control by its ProgID.
dpkg-deb -e "$deb" "$tmp/control"
system="$tmp/system"
for script in postinst prerm postrm; do
  sed "s|/usr/|$tmp/root/usr/|g; s|@KELVOR_SYSTEM_REGISTRY_DIR@|$system|g" "$tmp/control/$script" >"$tmp/$script"
done
grep -q '/var/lib/kelvor' "$tmp/control/postrm" || fail "postrm does not name the machine-wide hive"
KELVOR_SYSTEM_REGISTRY_DIR="$system" sh -e "$tmp/postinst" configure || fail "postinst failed"
[ -s "$system/machine.db" ] || fail "postinst registered nothing in $system"
mkdir -p "$tmp/other-user"
identity=$(printf '!identity\nIsValidBitsPerPixel 8 ?\n' | env -u KELVOR_REGISTRY_DIR HOME="$tmp/other-user" \
  XDG_DATA_HOME= XDG_CONFIG_HOME= KELVOR_SYSTEM_REGISTRY_DIR="$system" \
  "$tmp/root/usr/bin/kelvor" run --progid Kelvor.MediaFileTypeCtrl.1) || fail "another user cannot create by ProgID"
grep -q '  progid = "Kelvor.MediaFileTypeCtrl.1"' <<<"$identity" || fail "no ProgID in: $identity"
grep -q '  pIsValid = 1' <<<"$identity" || fail "the control did not answer: $identity"
KELVOR_SYSTEM_REGISTRY_DIR="$system" sh -e "$tmp/prerm" remove || fail "prerm failed"
printf '!identity\n' | env -u KELVOR_REGISTRY_DIR HOME="$tmp/other-user" KELVOR_SYSTEM_REGISTRY_DIR="$system" \
  "$tmp/root/usr/bin/kelvor" run --progid Kelvor.MediaFileTypeCtrl.1 >/dev/null 2>&1 &&
  fail "still created by ProgID after prerm"
sed -i "s|/var/lib/kelvor|$system|g" "$tmp/postrm"
sh -e "$tmp/postrm" purge || fail "postrm failed"
[ ! -e "$system" ] || fail "postrm purge left $system"

# apt resolves the package's dependencies on this machine (a simulation:
# nothing is installed).
apt-get install --simulate --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get cannot install $(basename "$deb")"; }
echo "package_test: $(basename "$deb") is whole"
