#!/usr/bin/env bash
# The libraries build in layers: core, then the ZMODEM engine, then the line, then the transfer
# conversation, then the windows. A file may include only from its own layer and those below;
# an include that reaches upward fails here, naming the file and the line.
#   includes_test.sh SOURCE_DIR
set -uo pipefail
src=$1/src
failures=0
# layer: the directories below it that it may include from (its own among them)
check() {
    local layer=$1
    shift
    local allowed
    allowed=$(printf '%s|' "$@")
    allowed=${allowed%|}
    while IFS= read -r hit; do
        echo "FAIL: $layer reaches upward: $hit"
        failures=$((failures + 1))
    done < <(grep -rnE '^#include "[a-z_]+/' "$src/$layer" |
        grep -vE "#include \"($allowed)/")
}
check core core
check zmodem core zmodem
check line core zmodem line
check transfer core zmodem line transfer
[ "$failures" -eq 0 ] && echo "layers: every include points down"
exit $((failures > 0))
