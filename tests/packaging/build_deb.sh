#!/usr/bin/env bash
# Makes the Debian package of the build tree BUILD_DIR into OUT_DIR with CPack, as the
# `package` target does (without building first: the tests run on a built tree), and checks
# that it is named wirepost_VERSION_ARCH.deb.
#   build_deb.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build=$1 out=$2 version=$3
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out"
deb=$out/wirepost_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no $deb; CPack made: $(ls "$out")"
    exit 1
fi
echo "made $deb"
