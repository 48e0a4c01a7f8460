# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by scripts/run and scripts/test.

# libssl-dev: OpenSSL makes each program directory's key and certificate; the TLS of the calls
# is Qt's OpenSSL backend, a plugin of libqt6network6 (which qt6-base-dev brings, with libssl3).
WIREPOST_BUILD_PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools \
qt6-serialport-dev libgl-dev libxkbcommon-dev qt6-qpa-plugins fonts-ipafont-gothic libzstd-dev \
libssl-dev"
WIREPOST_TEST_PACKAGES="googletest libgtest-dev libgmock-dev socat lrzsz xvfb xauth openbox clang \
libclang-rt-14-dev"
# The package tests: dpkg-shlibdeps for CPack's DEB generator, lintian, man and lexgrog for the
# manual pages, appstreamcli for the metainfo.
WIREPOST_TEST_PACKAGES="$WIREPOST_TEST_PACKAGES dpkg-dev lintian man-db groff-base appstream"
# openssl: the key tests read a program directory's key with OpenSSL's own command as well.
WIREPOST_TEST_PACKAGES="$WIREPOST_TEST_PACKAGES openssl"
# The static analysis (scripts/analyse): clang-tidy-14 brings clang-tidy and run-clang-tidy-14.
WIREPOST_TEST_PACKAGES="$WIREPOST_TEST_PACKAGES clang-tidy-14 cppcheck"

# wirepost_install PACKAGE... : installs what dpkg does not list as installed.
wirepost_install() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q || return 1
        apt-get install -y --no-install-recommends "${missing[@]}" || return 1
    else
        echo "These Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        return 1
    fi
}

# wirepost_build BUILD_DIR [cmake options...] : configures (once) and builds.
wirepost_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$WIREPOST_ROOT" -B "$dir" -G Ninja "$@" || return 1
    fi
    cmake --build "$dir" --parallel "$(nproc)" || return 1
}
