#!/usr/bin/env bash
# The Debian package, built by cpack from this build into a folder of the
# test's own: its name and version, its file list (programs, data, manual
# pages, the documents at their places), the documents themselves, its
# Depends field (the package of every library the programs link), packaged
# programs that run, and lintian's verdict. CTest sets ZORVIC_SOURCE,
# ZORVIC_BUILD, ZORVIC_VERSION and INSTALL_WORK (a scratch folder), and
# ZORVIC_CORE (the built libretro core) once the build has one.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }

rm -rf "$INSTALL_WORK"
mkdir -p "$INSTALL_WORK"
cd "$INSTALL_WORK" || fail "no work folder"

cpack --config "$ZORVIC_BUILD/CPackConfig.cmake" -B "$INSTALL_WORK/out" >cpack.log 2>&1 ||
    fail "cpack failed: $(tail -n 20 cpack.log)"
arch=$(dpkg --print-architecture)
deb="$INSTALL_WORK/out/zorvic_${ZORVIC_VERSION}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$INSTALL_WORK/out")"
pass "cpack made $(basename "$deb")"

# --- control fields ----------------------------------------------------------
while IFS='|' read -r field want; do
    got=$(dpkg-deb -f "$deb" "$field")
    [ "$got" = "$want" ] || fail "$field is '$got', want '$want'"
done <<EOF2
Package|zorvic
Version|$ZORVIC_VERSION
Architecture|$arch
Section|otherosfs
EOF2
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
pass "name, version, architecture, section, description"

# --- file list -----------------------------------------------------------------
# path | mode
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 "|" $1 }')
want_files="./usr/bin/zorvic|-rwxr-xr-x
./usr/bin/zorvic-asm48|-rwxr-xr-x
./usr/share/zorvic/zorvicrom.bin|-rw-r--r--
./usr/share/zorvic/demo.bin|-rw-r--r--
./usr/share/zorvic/bios.inc|-rw-r--r--
./usr/share/man/man6/zorvic.6.gz|-rw-r--r--
./usr/share/man/man1/zorvic-asm48.1.gz|-rw-r--r--
./usr/share/doc/zorvic/copyright|-rw-r--r--
./usr/share/doc/zorvic/changelog.gz|-rw-r--r--
./usr/share/doc/zorvic/README.md|-rw-r--r--
./usr/share/doc/zorvic/docs/programming.md|-rw-r--r--
./usr/share/doc/zorvic/docs/glyphs.png|-rw-r--r--
./usr/share/doc/zorvic/docs/demo.png|-rw-r--r--
./usr/share/doc/zorvic/roms/README.md|-rw-r--r--
./usr/share/doc/zorvic/roms/bios.inc|lrwxrwxrwx
./usr/share/doc/zorvic/roms/demo/demo.asm|-rw-r--r--"
for src in "$ZORVIC_SOURCE"/roms/tests/*.asm; do
    want_files="$want_files
./usr/share/doc/zorvic/roms/tests/$(basename "$src")|-rw-r--r--"
done
if [ -n "${ZORVIC_CORE:-}" ]; then
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    want_files="$want_files
./usr/lib/$multiarch/libretro/$(basename "$ZORVIC_CORE")|-rw-r--r--
./usr/share/libretro/info/zorvic_libretro.info|-rw-r--r--
./usr/share/lintian/overrides/zorvic|-rw-r--r--"
fi
while read -r entry; do
    grep -qxF "$entry" <<<"$listing" || fail "the package lacks $entry; it holds:
$listing"
done <<<"$want_files"
# Nothing else but the folders above them: no tests, benchmarks or tools.
extra=$(grep -v '^.*/|d' <<<"$listing" | grep -vxF "$want_files")
[ -z "$extra" ] || fail "the package holds files it should not: $extra"
pass "the file list: programs, data, manual pages and documents at their places, nothing else"

dpkg-deb -x "$deb" root || fail "cannot unpack"
for f in zorvicrom.bin demo.bin; do
    cmp -s "root/usr/share/zorvic/$f" "$ZORVIC_BUILD/roms/$f" || fail "packaged $f is not the build's"
done
cmp -s root/usr/share/zorvic/bios.inc "$ZORVIC_SOURCE/roms/bios.inc" || fail "packaged bios.inc is not the source's"
zcat root/usr/share/man/man6/zorvic.6.gz | cmp -s - "$ZORVIC_SOURCE/man/zorvic.6" || fail "packaged zorvic.6 differs"
pass "the packaged data are the build's"

# --- the documents -------------------------------------------------------------
doc=root/usr/share/doc/zorvic
# packaged file | the file it must equal
while IFS='|' read -r packaged original; do
    cmp -s "$doc/$packaged" "$original" || fail "packaged doc $packaged is not $original"
done <<EOF2
copyright|$ZORVIC_SOURCE/packaging/copyright
README.md|$ZORVIC_SOURCE/README.md
docs/programming.md|$ZORVIC_SOURCE/docs/programming.md
docs/glyphs.png|$ZORVIC_BUILD/docs/glyphs.png
docs/demo.png|$ZORVIC_SOURCE/docs/demo.png
roms/README.md|$ZORVIC_SOURCE/roms/README.md
roms/demo/demo.asm|$ZORVIC_SOURCE/roms/demo/demo.asm
roms/bios.inc|$ZORVIC_SOURCE/roms/bios.inc
EOF2
zcat "$doc/changelog.gz" | cmp -s - "$ZORVIC_SOURCE/packaging/changelog" || fail "packaged changelog differs"
top=$(zcat "$doc/changelog.gz" | head -n 1)
[ "$top" = "zorvic ($ZORVIC_VERSION) unstable; urgency=medium" ] ||
    fail "the changelog's newest entry is '$top', not the project's version $ZORVIC_VERSION"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
    fail "the copyright file is not in the machine-readable format"
# What the installed documents show or link is installed beside them, as in
# the tree; the reference's `roms/...` names are files under the doc folder.
for md in README.md docs/programming.md roms/README.md; do
    grep -oE '\]\([^)#]+\)' "$doc/$md" | sed -E 's/^\]\(//; s/\)$//' | grep -v '://' |
        sed "s|^|$doc/$(dirname "$md")/|"
done >refs.txt
grep -oE '`(roms|docs)/[A-Za-z0-9_./*-]+`' "$doc/docs/programming.md" | tr -d '`' | sed "s|^|$doc/|" >>refs.txt
grep -q 'glyphs.png$' refs.txt && grep -q 'roms/demo/demo.asm$' refs.txt ||
    fail "the reference no longer shows glyphs.png or names roms/demo/demo.asm; the check below needs new cases"
while read -r ref; do
    # A name with a * (roms/tests/*.asm) must match at least one file.
    compgen -G "$ref" >/dev/null || fail "an installed document names ${ref#"$doc/"}, which is not installed"
done <refs.txt
if [ -n "${ZORVIC_CORE:-}" ]; then
    info=root/usr/share/libretro/info/zorvic_libretro.info
    cmp -s "$info" "$ZORVIC_BUILD/zorvic_libretro.info" || fail "the packaged core description is not the build's"
    grep -qxF "display_version = \"$ZORVIC_VERSION\"" "$info" || fail "the core description does not give version $ZORVIC_VERSION"
fi
pass "the documents: copyright, changelog of $ZORVIC_VERSION, README, the reference and what they name"

# --- dependencies ----------------------------------------------------------------
# The package that owns a library, found from the path the loader resolves,
# with and without the /usr prefix (merged /usr: dpkg knows only one of them).
owner() {
    local p pkg candidates=("$1" "$(readlink -f "$1")")
    for p in "${candidates[@]}"; do
        candidates+=("${p#/usr}" "/usr$p")
    done
    for p in "${candidates[@]}"; do
        pkg=$(dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$pkg" ] && echo "$pkg" && return 0
    done
    return 1
}
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends field"
dep_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//')
grep -qx 'liballegro4.4' <<<"$dep_names" || fail "Depends lacks the library's runtime package: $depends"
for bin in zorvic zorvic-asm48; do
    needed=$(objdump -p "root/usr/bin/$bin" | awk '$1 == "NEEDED" { print $2 }')
    [ -n "$needed" ] || fail "$bin links no libraries?"
    for lib in $needed; do
        path=$(ldd "root/usr/bin/$bin" | awk -v l="$lib" '$1 == l { print $3 }')
        [ -n "$path" ] || fail "$bin: $lib does not resolve"
        pkg=$(owner "$path") || fail "$bin: no package owns $path"
        grep -qx "$pkg" <<<"$dep_names" || fail "$bin links $lib ($pkg), not in Depends: $depends"
    done
done
pass "Depends names the package of every library linked: $depends"

# --- the packaged programs run ------------------------------------------------------
usage=$(DISPLAY= root/usr/bin/zorvic </dev/null)
grep -q '^Use: Zorvic \[file\] \[options\]$' <<<"$usage" || fail "packaged zorvic: no usage text:
$usage"
printf 'include "bios.inc"\n org cart_entry\n jmp cart_entry\n' >loop.asm
root/usr/bin/zorvic-asm48 -I root/usr/share/zorvic --base 0x400 -o loop.bin loop.asm ||
    fail "packaged zorvic-asm48 cannot assemble with the packaged bios.inc"
[ "$(od -An -tx1 loop.bin | tr -d ' ')" = "8400" ] || fail "packaged zorvic-asm48 made $(od -An -tx1 loop.bin)"
pass "the packaged programs run"

# --- lintian ----------------------------------------------------------------------
if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed (scripts/setup.sh installs it); the package was not checked by it"
    exit 0
fi
lintian --no-tag-display-limit "$deb" >lintian.log 2>lintian.err
rc=$?
bad=$(grep -E '^[EW]: ' lintian.log)
[ -z "$bad" ] || fail "lintian reports errors or warnings:
$bad"
[ "$rc" -eq 0 ] || fail "lintian ended with status $rc: $(cat lintian.err)"
pass "lintian: no errors, no warnings"
