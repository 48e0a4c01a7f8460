#!/usr/bin/env bash
# The Debian package: its files (dpkg-deb -c), its control fields (dpkg-deb -I), the manual
# pages, the README and the metainfo as installed, and lintian's verdict (warnings are
# reported, errors fail the test).
#   deb_contents_test.sh DEB_DIR VERSION README
set -uo pipefail
deb_dir=$1 version=$2 readme=$3
arch=$(dpkg --print-architecture)
deb=$deb_dir/wirepost_${version}_$arch.deb
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -f "$deb" ] || { echo "FAIL: no package $deb"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$work/contents"
# Paths without the leading "./", with the owner, for the checks below.
awk '{ sub(/^\.\//, "", $6); print $2, $6 }' "$work/contents" >"$work/files"

# path  mode
expected="
usr/bin/wirepost                                            -rwxr-xr-x
usr/bin/wirepost-zmodem                                     -rwxr-xr-x
usr/bin/wirepost-modem                                      -rwxr-xr-x
usr/share/wirepost/WIREPOST.HLP                             -rw-r--r--
usr/share/applications/wirepost.desktop                     -rw-r--r--
usr/share/icons/hicolor/scalable/apps/wirepost.svg          -rw-r--r--
usr/share/metainfo/example.wirepost.WirePost.metainfo.xml   -rw-r--r--
usr/share/man/man1/wirepost.1.gz                            -rw-r--r--
usr/share/man/man1/wirepost-zmodem.1.gz                     -rw-r--r--
usr/share/man/man1/wirepost-modem.1.gz                      -rw-r--r--
usr/share/doc/wirepost/copyright                            -rw-r--r--
usr/share/doc/wirepost/changelog.Debian.gz                  -rw-r--r--
usr/share/doc/wirepost/README                               -rw-r--r--
"
while read -r path mode; do
    [ -n "$path" ] || continue
    line=$(awk -v p="./$path" '$6 == p' "$work/contents")
    if [ -z "$line" ]; then
        fail "missing $path"
    elif [[ $line != "$mode "* ]]; then
        fail "$path has mode ${line%% *}, not $mode"
    fi
done <<<"$expected"
# Test tools stay out, every entry belongs to root, nothing lies outside /usr.
grep -E 'faultline|screenshots|_test|\.a$' "$work/files" && fail "test tools in the package"
awk '$1 != "root/root"' "$work/files" | grep . && fail "files not owned by root/root"
awk '$2 != "" && $2 !~ /^usr\//' "$work/files" | grep . && fail "files outside /usr"

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = wirepost ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# From dpkg-shlibdeps: the Qt libraries the programs link, with versions.
for lib in libqt6core6 libqt6network6 libqt6serialport6 libqt6widgets6 libc6; do
    [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends == *qt6-qpa-plugins* ]] || fail "Depends lacks the Qt platform plugins: $depends"
[[ $depends != *lrzsz* ]] || fail "lrzsz is required, not suggested: $depends"
[[ $(field Suggests) == *lrzsz* ]] || fail "Suggests: $(field Suggests)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

echo "== installed files"
dpkg-deb -x "$deb" "$work/root"
changelog_head=$(zcat "$work/root/usr/share/doc/wirepost/changelog.Debian.gz" | head -n1)
[[ $changelog_head == "wirepost ($version) "* ]] ||
    fail "changelog's last entry is not $version: $changelog_head"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    lexgrog "$page" || fail "lexgrog cannot read $(basename "$page")"
done
cmp "$readme" "$work/root/usr/share/doc/wirepost/README" ||
    fail "usr/share/doc/wirepost/README is not the repository's README"
# Strict: any error, warning or info fails. The one info left is the validator's guess that
# the id may not be a reversed domain: it is wirepost.example reversed, and the validator does
# not know the reserved top-level domain "example".
appstreamcli validate --no-net --strict --override=cid-maybe-not-rdns=pedantic \
    "$work/root/usr/share/metainfo/example.wirepost.WirePost.metainfo.xml" ||
    fail "appstreamcli has remarks on the metainfo"

echo "== lintian"
lintian --no-cfg --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"

[ "$failures" -eq 0 ] && echo "package: all checks passed"
exit $((failures > 0))
