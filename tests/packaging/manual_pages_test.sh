#!/usr/bin/env bash
# The manual pages as man shows them: no groff warnings, a NAME line that lexgrog (mandb's
# parser) reads, the sections a reader looks for, and every option the program's own --help
# names.
#   manual_pages_test.sh MAN_DIR BIN_DIR
set -uo pipefail
man_dir=$1 bin_dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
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
    # Options as the program lists them; the page writes each as \-\-name.
    help=$("$bin_dir/$program" --help) || fail "$program --help exits $?"
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "$program.1 does not describe $option"
    done
done

# wirepost(1): the program directory and its files, the port entries, the network modem's
# security note.
for text in WIREPOST.INI MODEM.DAT DIAL.DAT PORTS.DAT NETBOOK.DAT WIREPOST.HLP \
    '~/.local/share/wirepost/' 'net:' '.SS Security' '/dev/ttyUSB0'; do
    grep -qF -- "$text" "$man_dir/wirepost.1" || fail "wirepost.1 does not mention $text"
done
grep -qF 'rz \-y' "$man_dir/wirepost-zmodem.1" || fail "wirepost-zmodem.1: no example with rz"

[ "$failures" -eq 0 ] && echo "manual pages: all checks passed"
exit $((failures > 0))
