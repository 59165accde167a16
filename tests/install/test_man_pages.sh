#!/usr/bin/env bash
# The manual pages: they format without a warning, their NAME lines are what
# whatis shows, they carry every section a reader looks for, they name the
# project's version, and they document every option and debugger command the
# programs have. CTest sets ZORVIC_SOURCE, ZORVIC_BIN, ZORVIC_ASM (the
# assembler), ZORVIC_BUILD (the build folder) and ZORVIC_VERSION.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }

MAN="$ZORVIC_SOURCE/man"
ZORVIC_PAGE="$MAN/zorvic.6"
ASM_PAGE="$MAN/zorvic-asm48.1"

# The page as a reader sees it, wide enough that no line is broken.
render() { MANWIDTH=250 man -E UTF-8 -l "$1" 2>/dev/null | col -bx; }

# The lines of one section of a rendered page (heading excluded).
section() { render "$1" | awk -v s="$2" '/^[A-Z]/ { on = ($0 == s); next } on'; }

# The words an item list documents: each tag (a line indented by exactly
# seven spaces, up to two spaces) split at ", ", first word of each piece,
# cut at "=": "-s1=n" gives -s1, "h, ?, help" gives h ? help.
tag_words() {
    awk '/^       [^ ]/ {
        tag = substr($0, 8); sub(/  .*/, "", tag)
        n = split(tag, piece, ", ")
        for (i = 1; i <= n; i++) { split(piece[i], w, " "); sub(/=.*/, "", w[1]); print w[1] }
    }'
}

# --- formatting ------------------------------------------------------------
for page in "$ZORVIC_PAGE" "$ASM_PAGE"; do
    warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): formatting warnings:
$warnings"
    [ -n "$(render "$page")" ] || fail "$(basename "$page"): formats to nothing"
done
pass "both pages format without warnings"

while IFS='|' read -r page want; do
    got=$(lexgrog "$MAN/$page" 2>&1)
    [ "$got" = "$MAN/$page: \"$want\"" ] || fail "$page: lexgrog reads: $got"
done <<'EOF2'
zorvic.6|zorvic - emulator of a cartridge-based 8-bit home video game console
zorvic-asm48.1|zorvic-asm48 - assembler of 8048 source into ROM images for zorvic
EOF2
pass "NAME lines as whatis shows them"

# --- sections and version ----------------------------------------------------
while IFS='|' read -r page sections; do
    headings=$(render "$MAN/$page" | grep -E '^[A-Z]')
    IFS=, read -ra want <<<"$sections"
    for s in "${want[@]}"; do
        grep -qx "$s" <<<"$headings" || fail "$page: no section $s"
    done
    footer=$(render "$MAN/$page" | tail -n 1)
    [[ "$footer" == "Zorvic $ZORVIC_VERSION "* ]] || fail "$page: footer '$footer' does not name version $ZORVIC_VERSION"
done <<'EOF2'
zorvic.6|NAME,SYNOPSIS,DESCRIPTION,OPTIONS,KEYS,DEBUGGER,FILES,EXIT STATUS,EXAMPLES,SEE ALSO
zorvic-asm48.1|NAME,SYNOPSIS,DESCRIPTION,OPTIONS,FILES,EXIT STATUS,EXAMPLES,SEE ALSO
EOF2
pass "every section, and the project's version"

# --- what the programs have is documented ------------------------------------
# missing_from WORDS DOCUMENTED: prints the words not documented.
missing_from() { comm -23 <(sort -u <<<"$1") <(sort -u <<<"$2"); }

# The emulator's options: those of its usage text and those of the README's
# options table (where new options are listed as they land), and -bios.
usage=$(DISPLAY= "$ZORVIC_BIN" </dev/null 2>/dev/null | grep -oE '^-[A-Za-z0-9]+')
[ -n "$usage" ] || fail "no options in the usage text"
readme=$(awk '/^### Options/ { on = 1; next } /^#/ { on = 0 } on' "$ZORVIC_SOURCE/README.md" |
         grep -E '^\| `-' | grep -oE '`-[A-Za-z0-9]+' | tr -d '`')
[ -n "$readme" ] || fail "no options in the README's table"
options=$(printf '%s\n%s\n-bios\n' "$usage" "$readme")
missing=$(missing_from "$options" "$(section "$ZORVIC_PAGE" OPTIONS | tag_words)")
[ -z "$missing" ] || fail "zorvic.6 OPTIONS does not document: $missing"
pass "zorvic.6 documents every option ($(sort -u <<<"$options" | tr '\n' ' '))"

# The debugger's command words: the rows {"word", cmd_...} of its command
# tables, in src/debug.cpp and in any module that adds commands.
commands=$(cat "$ZORVIC_SOURCE"/src/*.cpp | grep -oE '\{"[^"]+", *cmd_' | sed -E 's/^\{"([^"]+)".*/\1/')
[ "$(wc -l <<<"$commands")" -ge 20 ] || fail "the debugger's command table was not found in src/"
missing=$(missing_from "$commands" "$(section "$ZORVIC_PAGE" DEBUGGER | tag_words)")
[ -z "$missing" ] || fail "zorvic.6 DEBUGGER does not document: $missing"
pass "zorvic.6 documents every debugger command"

# The assembler's options, from its help text.
asm_options=$("$ZORVIC_ASM" --help | grep -E '^  -' | grep -oE '(^  |, )-{1,2}[A-Za-z]+' | sed -E 's/^(  |, )//')
[ -n "$asm_options" ] || fail "no options in the assembler's help text"
missing=$(missing_from "$asm_options" "$(section "$ASM_PAGE" OPTIONS | tag_words)")
[ -z "$missing" ] || fail "zorvic-asm48.1 OPTIONS does not document: $missing"
pass "zorvic-asm48.1 documents every option ($(tr '\n' ' ' <<<"$asm_options"))"

# --- the installed copies are the pages ---------------------------------------
for page in zorvic.6 zorvic-asm48.1; do
    gz="$ZORVIC_BUILD/man/$page.gz"
    [ -f "$gz" ] || fail "the build made no $gz"
    zcat "$gz" | cmp -s - "$MAN/$page" || fail "$gz is not $page"
done
pass "the compressed pages are the sources"
