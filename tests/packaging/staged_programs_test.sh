#!/usr/bin/env bash
# The programs as the package installs them, unpacked into a staging tree (dpkg-deb -x):
# --version, --help and wrong arguments on each, then a headless call between two staged
# copies, each with HOME in a temporary directory of its own. The receiver's line is the
# staged wirepost-modem on a pseudo-terminal, listening on a port the system chooses; the
# sender dials it with its own network modem. The staged tree is writable, yet an installed
# copy keeps its files in ~/.local/share/wirepost/ and writes nothing beside itself.
#   staged_programs_test.sh DEB_DIR VERSION
set -uo pipefail
deb_dir=$1 version=$2
debs=("$deb_dir"/wirepost_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single package in $deb_dir"; exit 1; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
export LC_ALL=C.UTF-8

stage=$work/stage
dpkg-deb -x "${debs[0]}" "$stage" || { echo "FAIL: dpkg-deb -x"; exit 1; }
bin=$stage/usr/bin
find "$stage" -printf '%P\n' | sort >"$work/stage-before"

echo "== arguments"
# program         | status | first words of standard output ("-": none) | arguments
cases="
wirepost          | 0      | wirepost $version        | --version
wirepost-zmodem   | 0      | wirepost-zmodem $version | --version
wirepost-modem    | 0      | wirepost-modem $version  | --version
wirepost          | 0      | usage: wirepost          | --help
wirepost-zmodem   | 0      | usage: wirepost-zmodem   | --help
wirepost-modem    | 0      | usage: wirepost-modem    | --help
wirepost          | 64     | -                        | --no-such-option
wirepost-zmodem   | 64     | -                        | --no-such-option
wirepost-modem    | 64     | -                        | --no-such-option
wirepost          | 64     | -                        | --send 2001
wirepost-zmodem   | 64     | -                        | send
wirepost-zmodem   | 64     | -                        | receive $work/no-such-dir
wirepost-modem    | 64     | -                        | --pty $work/tty
wirepost-modem    | 64     | -                        | --pty $work/tty --listen nowhere
"
trim() { sed -E 's/^ +//; s/ +$//' <<<"$1"; }
while IFS='|' read -r program want expect args; do
    program=$(trim "$program") want=$(trim "$want") expect=$(trim "$expect") args=$(trim "$args")
    [ -n "$program" ] || continue
    # shellcheck disable=SC2086
    out=$(HOME=$work/home-args "$bin/$program" $args 2>"$work/args.err" </dev/null)
    status=$?
    echo "$program $args -> $status"
    [ "$status" -eq "$want" ] || fail "$program $args exits $status, not $want: $(cat "$work/args.err")"
    if [ "$expect" = - ]; then
        [ -z "$out" ] || fail "$program $args writes to standard output: $out"
        [ -s "$work/args.err" ] || fail "$program $args says nothing on standard error"
    else
        first=$(head -n1 <<<"$out")
        [[ $first == "$expect" || $first == "$expect "* ]] || fail "$program $args prints: $out"
    fi
done <<<"$cases"

# wait_for TEXT FILE PID: until FILE holds TEXT; fails when PID ends first or after 60 s.
wait_for() {
    local text=$1 file=$2 pid=$3 deadline=$((SECONDS + 60))
    until grep -qF -- "$text" "$file" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || return 1
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

echo "== a call between two staged copies"
home_r=$work/home-receiver home_s=$work/home-sender
mkdir -p "$home_r" "$home_s"
head -c 300000 /dev/urandom >"$work/PHOTO.JPG"
printf 'report\r\n' >"$work/REPORT.TXT"

# The receiver's modem takes calls on a port the system chooses and names it on its first
# line of output.
mkfifo "$work/modem.out"
HOME=$home_r "$bin/wirepost-modem" --pty "$work/ttyR" --listen 127.0.0.1:0 \
    >"$work/modem.out" 2>"$work/modem.err" &
pids+=($!)
exec 3<"$work/modem.out"
if ! read -r -t 30 listening <&3 || [[ $listening != "listening 127.0.0.1:"* ]]; then
    fail "wirepost-modem did not start: ${listening:-} $(cat "$work/modem.err")"
    exit 1
fi
port=${listening##*:}

HOME=$home_r timeout 120 "$bin/wirepost" --port "$work/ttyR" --receive \
    2>"$work/receiver.err" &
receiver=$!
pids+=($receiver)
wait_for "送信側からのダイヤルを待っています" "$work/receiver.err" "$receiver" ||
    fail "the receiver does not wait for a call: $(cat "$work/receiver.err")"

HOME=$home_s timeout 120 "$bin/wirepost" --port net:127.0.0.1:0 \
    --send "127.0.0.1:$port" "$work/REPORT.TXT" "$work/PHOTO.JPG" 2>"$work/sender.err"
sender_status=$?
wait "$receiver"
receiver_status=$?
echo "-- sender (exit $sender_status)"
cat "$work/sender.err"
echo "-- receiver (exit $receiver_status)"
cat "$work/receiver.err"
[ "$sender_status" -eq 0 ] || fail "the sender exits $sender_status"
[ "$receiver_status" -eq 0 ] || fail "the receiver exits $receiver_status"

for home in "$home_r" "$home_s"; do
    dir=$home/.local/share/wirepost
    for file in WIREPOST.INI MODEM.DAT DOWNLOAD; do
        [ -e "$dir/$file" ] || fail "no $dir/$file"
    done
    # Nothing else in HOME.
    others=$(cd "$home" && find . -mindepth 1 | grep -vE '^\./\.local(/share(/wirepost(/.*)?)?)?$')
    [ -z "$others" ] || fail "files outside ~/.local/share/wirepost: $others"
done
for file in REPORT.TXT PHOTO.JPG; do
    cmp "$work/$file" "$home_r/.local/share/wirepost/DOWNLOAD/$file" ||
        fail "$file did not arrive intact"
done
find "$stage" -printf '%P\n' | sort | diff "$work/stage-before" - ||
    fail "the programs wrote into their installed tree"

[ "$failures" -eq 0 ] && echo "staged programs: all checks passed"
exit $((failures > 0))
