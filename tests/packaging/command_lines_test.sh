#!/usr/bin/env bash
# The programs' command lines as a user meets them, on the programs of a build tree. --help in
# the one shape all of them share: "usage: PROGRAM ..." lines (a continuation under the first
# argument or the mode), the options two spaces in with their descriptions in one column, and
# "exit status: ..." lines; -h says the same; -v and --version say "PROGRAM VERSION". A wrong
# command line is answered on standard error with one line that says what is wrong and the
# line "詳しくは --help", nothing on standard output, and the status of wrong arguments.
#   command_lines_test.sh BIN_DIR VERSION
set -uo pipefail
bin_dir=$1 version=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# check_help PROGRAM TEXT: the shape of a --help text.
check_help() {
    local program=$1 text=$2 part=usage column=0 first=0 mode=0 n=0 line option spaces
    while IFS= read -r line; do
        n=$((n + 1))
        local where="$program --help line $n"
        if [ "$part" = usage ]; then
            if [ $n -eq 1 ] || [[ $line == "       $program "* ]] || [[ $line == "       $program" ]]; then
                [ $n -gt 1 ] || [[ $line == "usage: $program "* ]] || fail "$where: $line"
                # Where a continuation may start: under the first argument, or under the one
                # after the mode ("PROGRAM send [...").
                first=$((7 + ${#program} + 1))
                local rest=${line:$first}
                rest=${rest%% *}
                mode=$((first + ${#rest} + 1))
                continue
            fi
            if [[ $line =~ ^(\ +)[^\ ] ]] && [ ${#BASH_REMATCH[1]} -gt 7 ]; then
                spaces=${#BASH_REMATCH[1]}
                [ "$spaces" -eq "$first" ] || [ "$spaces" -eq "$mode" ] ||
                    fail "$where: a continuation $spaces in, not $first or $mode: $line"
                continue
            fi
            part=options
        fi
        if [ "$part" = options ]; then
            if [[ $line == "exit status: "* ]]; then
                part=status
            elif [[ $line =~ ^\ \ ([^\ ]+(\ [^\ ]+)*)(\ \ +)[^\ ] ]]; then
                option=${BASH_REMATCH[1]} spaces=${BASH_REMATCH[3]}
                [ "$column" -gt 0 ] || column=$((2 + ${#option} + ${#spaces}))
                [ $((2 + ${#option} + ${#spaces})) -eq "$column" ] ||
                    fail "$where: its description is not in column $column: $line"
            elif [[ $line =~ ^\ \ [^\ ] ]]; then
                : # an option too long for the column; its description follows on the next line
            elif [[ $line =~ ^(\ +)[^\ ] ]]; then
                [ "$column" -gt 0 ] || column=${#BASH_REMATCH[1]}
                [ ${#BASH_REMATCH[1]} -eq "$column" ] ||
                    fail "$where: a description line not in column $column: $line"
            else
                fail "$where: neither an option nor its description: $line"
            fi
            continue
        fi
        [[ $line =~ ^\ {13}[^\ ] ]] || fail "$where: after the exit statuses: $line"
    done <<<"$text"
    [ "$part" = status ] || fail "$program --help has no exit status line"
    for option in '-h, --help' '-v, --version'; do
        grep -qE -- "^  $option  " <<<"$text" || fail "$program --help does not list $option"
    done
}

echo "== --help, -h, --version, -v"
for program in wirepost wirepost-zmodem wirepost-modem wirepost-faultline; do
    help=$("$bin_dir/$program" --help 2>"$work/err")
    status=$?
    [ $status -eq 0 ] || fail "$program --help exits $status"
    [ -s "$work/err" ] && fail "$program --help writes to standard error: $(cat "$work/err")"
    check_help "$program" "$help"
    [ "$("$bin_dir/$program" -h 2>&1)" = "$help" ] || fail "$program -h is not its --help"
    for option in --version -v; do
        out=$("$bin_dir/$program" "$option" 2>&1)
        status=$?
        [ $status -eq 0 ] && [ "$out" = "$program $version" ] ||
            fail "$program $option exits $status and says: $out"
    done
done

echo "== wrong arguments"
# program            | status | the error names | arguments
cases="
wirepost             | 64     | --no-such-option   | --no-such-option
wirepost             | 64     | 2001               | --send 2001
wirepost             | 64     | --receive-dir      | --receive-dir $work
wirepost-zmodem      | 64     | send               |
wirepost-zmodem      | 64     | --no-such-option   | --no-such-option
wirepost-zmodem      | 64     | --line             | --line /dev/null send x
wirepost-zmodem      | 64     | bogus              | bogus x
wirepost-zmodem      | 64     | --no-such-option   | send --no-such-option x
wirepost-zmodem      | 64     | --line             | send --line
wirepost-zmodem      | 64     | file               | send
wirepost-zmodem      | 64     | directory          | receive $work/no-such-dir
wirepost-modem       | 64     | --pty              |
wirepost-modem       | 64     | --no-such-option   | --no-such-option
wirepost-modem       | 64     | extra              | --pty $work/tty --listen 0 extra
wirepost-modem       | 64     | --pty              | --pty
wirepost-modem       | 64     | --listen           | --pty $work/tty
wirepost-modem       | 64     | nowhere            | --pty $work/tty --listen nowhere
wirepost-modem       | 64     | 3                  | --pty $work/tty --listen 0 --speed 3
wirepost-faultline   | 1      | --connect          |
wirepost-faultline   | 1      | --no-such-option   | --no-such-option
wirepost-faultline   | 1      | --flip             | --flip
wirepost-faultline   | 1      | rates              | --listen 0 --connect 127.0.0.1:1 --drop 2
"
trim() { sed -E 's/^ +//; s/ +$//' <<<"$1"; }
while IFS='|' read -r program want names args; do
    program=$(trim "$program") want=$(trim "$want") names=$(trim "$names") args=$(trim "$args")
    [ -n "$program" ] || continue
    # shellcheck disable=SC2086
    out=$(timeout 10 "$bin_dir/$program" $args 2>"$work/err" </dev/null)
    status=$?
    echo "$program $args -> $status: $(head -n1 "$work/err")"
    [ "$status" -eq "$want" ] || fail "$program $args exits $status, not $want"
    [ -z "$out" ] || fail "$program $args writes to standard output: $out"
    mapfile -t lines <"$work/err"
    if [ ${#lines[@]} -ne 2 ] || [[ ${lines[0]} != "$program: "* ]] ||
        [ "${lines[1]}" != "詳しくは --help" ]; then
        fail "$program $args does not answer in one line and the pointer to --help: $(cat "$work/err")"
    fi
    [[ ${lines[0]:-} == *"$names"* ]] || fail "$program $args: the error does not name $names"
done <<<"$cases"
[ ! -e "$work/tty" ] || fail "a wrong command line of wirepost-modem made its pty link"

[ "$failures" -eq 0 ] && echo "command lines: all checks passed"
exit $((failures > 0))
