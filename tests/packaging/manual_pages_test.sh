#!/usr/bin/env bash
# The manual pages as man shows them: no groff warnings, a NAME line that lexgrog (mandb's
# parser) reads, the sections a reader looks for, and the options exactly as the program's own
# --help lists them: each one in the SYNOPSIS and with an entry in OPTIONS, and no entry for an
# option the program does not have.
#   manual_pages_test.sh MAN_DIR BIN_DIR
set -uo pipefail
man_dir=$1 bin_dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The options a --help text lists, one a line, sorted: the short and long names in its option
# column ("  -h, --help         show this text").
help_options() {
    sed -nE 's/^  (-[^ ].*)$/\1/p' <<<"$1" | sed -E 's/  .*//' |
        grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | sed -E 's/^[ ,]//' | sort -u
}
# The lines of section NAME of a manual page, from its .SH line to the next one.
section() {
    awk -v name="$2" '/^\.SH / { inside = ($0 == ".SH " name || $0 == ".SH \"" name "\"") }
        inside' "$1"
}
# The options named in the tags of the entries on standard input (the line after each .TP),
# sorted, with the page's \- written as -.
tagged_options() {
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | sed 's/\\-/-/g' |
        grep -oE -- '(^|[ "])--?[a-z][a-z-]*' | sed -E 's/^[ "]//' | sort -u
}

for program in wirepost wirepost-zmodem wirepost-modem; do
    page=$man_dir/$program.1
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1: $warnings"
    name=$(lexgrog "$page" 2>&1) || fail "$program.1: lexgrog: $name"
    [[ $name == *"\"$program - "* ]] || fail "$program.1: NAME line: $name"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "$program.1: no section $section"
    done
    help=$("$bin_dir/$program" --help) || fail "$program --help exits $?"
    listed=$(help_options "$help")
    [ -n "$listed" ] || fail "$program --help lists no options: $help"
    described=$(section "$page" OPTIONS | tagged_options)
    synopsis=$(section "$page" SYNOPSIS | sed 's/\\-/-/g')
    for option in $(comm -23 <(echo "$listed") <(echo "$described")); do
        fail "$program.1 has no OPTIONS entry for $option"
    done
    for option in $(comm -13 <(echo "$listed") <(echo "$described")); do
        fail "$program.1 describes $option, which $program --help does not list"
    done
    for option in $listed; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$synopsis" ||
            fail "$program.1: $option is not in the SYNOPSIS"
    done
done

# wirepost(1): the program directory and its files, the port entries, the network modem's
# security note, and the program's words that a reader looks up.
for text in WIREPOST.INI MODEM.DAT DIAL.DAT PORTS.DAT NETBOOK.DAT WIREPOST.HLP DOWNLOAD/ \
    '~/.local/share/wirepost/' 'net:' '.SS Security' '/dev/ttyUSB0' '理由:' '詳しくは \-\-help'; do
    grep -qF -- "$text" "$man_dir/wirepost.1" || fail "wirepost.1 does not mention $text"
done
grep -qF 'rz \-y' "$man_dir/wirepost-zmodem.1" || fail "wirepost-zmodem.1: no example with rz"

[ "$failures" -eq 0 ] && echo "manual pages: all checks passed"
exit $((failures > 0))
