#!/usr/bin/env bash
# Runs the README's "try it on one PC" commands word for word: the fenced block after
# "<!-- quick-start: receiver -->" and the one after "<!-- quick-start: sender -->", with HOME
# a fresh directory (so ~ is there) and the build directory first on PATH. The sender starts
# once the receiver says it waits for the call; then both must exit 0, the file must arrive
# whole in ~/wp-receiver/DOWNLOAD/ and the receiver's last line must name that directory.
# It waits for output lines and for the programs' ends; the limits below only end a hang.
#   quick_start_test.sh README BUILD_DIR
set -uo pipefail
readme=$1
build=$(cd "$2" && pwd) || exit 1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The commands of the fenced block right after the mark <!-- quick-start: NAME -->.
commands_of() {
    awk -v mark="<!-- quick-start: $1 -->" '
        $0 == mark { state = 1; next }
        state == 1 && /^```/ { state = 2; next }
        state == 1 && NF { exit }
        state == 2 && /^```/ { exit }
        state == 2 && NF && $1 !~ /^#/ { print }
    ' "$readme"
}
receiver_cmd=$(commands_of receiver)
sender_cmd=$(commands_of sender)
for which in receiver sender; do
    cmd=${which}_cmd
    [ -n "${!cmd}" ] || fail "README.md has no command after <!-- quick-start: $which -->"
    [ "$(printf '%s\n' "${!cmd}" | wc -l)" -eq 1 ] ||
        fail "the $which block of README.md holds more than one command: ${!cmd}"
done
echo "receiver: $receiver_cmd"
echo "sender:   $sender_cmd"

work=$(mktemp -d "${TMPDIR:-/tmp}/wirepost-readme.XXXXXX") || exit 1
rx_pid="" drain_pid=""
cleanup() {
    [ -n "$rx_pid" ] && kill "$rx_pid" 2>/dev/null
    [ -n "$rx_pid" ] && wait "$rx_pid" 2>/dev/null
    [ -n "$drain_pid" ] && wait "$drain_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A user's fresh session: an empty home, a runtime directory, the built programs found first.
export HOME=$work/home
export XDG_RUNTIME_DIR=$work/runtime
unset XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PATH="$build:$PATH"
[ "$(command -v wirepost)" = "$build/wirepost" ] || fail "wirepost is not built in $build"
cd "$HOME" || exit 1

# The file the sender's command names (its last word), made here.
file=${sender_cmd##* }
case $file in
*/* | ~* | -*) fail "the sender's command does not end with a file name: $sender_cmd" ;;
esac
for i in $(seq 1 20000); do printf 'WirePost quick start line %d: report text\n' "$i"; done >"$file"

# The receiver, its output read line by line through a pipe until it waits for the call.
mkfifo "$work/rx.pipe"
timeout -k 10 240 bash -c "$receiver_cmd" >"$work/rx.pipe" 2>&1 &
rx_pid=$!
exec 3<"$work/rx.pipe"
waiting=0
while IFS= read -r -u 3 line; do
    printf '%s\n' "$line" >>"$work/rx.log"
    if [[ $line == *送信側からのダイヤルを待っています* ]]; then
        waiting=1
        break
    fi
done
if [ "$waiting" != 1 ]; then
    wait "$rx_pid"
    echo "receiver exit status $?; its output:" >&2
    cat "$work/rx.log" >&2
    rx_pid=""
    fail "the receiver ended without waiting for a call"
fi
# The rest of its output, kept while the sender runs.
cat <&3 >>"$work/rx.log" &
drain_pid=$!
exec 3<&-

timeout -k 10 180 bash -c "$sender_cmd" >"$work/tx.log" 2>&1
tx_rc=$?
# A sender that failed leaves a receiver waiting for a call that never comes: stop it.
[ "$tx_rc" -ne 0 ] && kill "$rx_pid" 2>/dev/null
wait "$rx_pid"
rx_rc=$?
rx_pid=""
wait "$drain_pid"
drain_pid=""

echo "--- receiver (exit status $rx_rc)"
cat "$work/rx.log"
echo "--- sender (exit status $tx_rc)"
cat "$work/tx.log"
echo "---"

failures=0
check() {
    if ! eval "$2"; then
        echo "FAIL: $1" >&2
        failures=$((failures + 1))
    fi
}
check "the sender exits 0 (it exited $tx_rc)" '[ "$tx_rc" -eq 0 ]'
check "the receiver exits 0 (it exited $rx_rc)" '[ "$rx_rc" -eq 0 ]'
received=$HOME/wp-receiver/DOWNLOAD/$file
check "$file arrives intact in ~/wp-receiver/DOWNLOAD/" 'cmp -s "$file" "$received"'
last=$(tail -n 1 "$work/rx.log")
check "the receiver's last line names ~/wp-receiver/DOWNLOAD/ (it is: $last)" \
    '[ "$last" = "受信ファイルの保存先: $HOME/wp-receiver/DOWNLOAD/" ] ||
     [ "$last" = "受信ファイルの保存先: $HOME/wp-receiver/DOWNLOAD" ]'
[ "$failures" -eq 0 ] && echo "the README's quick start works as written"
exit $((failures > 0))
