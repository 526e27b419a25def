#!/bin/sh
# Builds the RPM and the source RPM as a packager would, from a `git archive
# --prefix=tarnwick-VERSION/` tarball, and inspects them: rpmlint finds no error in either
# (packaging/tarnwick.rpmlintrc silences the checks that are false here, each with its
# reason); the RPM holds the binary, the manual page, the units, the example and the
# starter-document script; it requires no shared library; it installs into an empty root
# with rpm, and the installed binary backs up a file. Both packages and the build's log are
# left in build/rpm/.
#
#   packaging/check-rpm.sh [rpmbuild option...]     (CI passes --without check)
#
# The tarball holds the working tree as it stands, committed or not (untracked files that
# git does not ignore included), so that a check run before a commit sees the change; in a
# fresh clone that is HEAD.
set -u
cd "$(dirname "$0")/.." || exit 1
failed=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failed=1
}

version=$(sed -n 's/^project(tarnwick VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
spec_version=$(sed -n 's/^Version: *//p' packaging/tarnwick.spec)
[ -n "$version" ] && [ "$version" = "$spec_version" ] ||
    fail "the package's Version: ($spec_version) is not the project's ($version)"

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/SOURCES" "$top/root" "$top/work"
tree=$(GIT_INDEX_FILE=$top/index sh -c 'git read-tree HEAD && git add -A && git write-tree') ||
    exit 1
git archive --prefix="tarnwick-$version/" -o "$top/SOURCES/tarnwick-$version.tar.gz" "$tree" ||
    exit 1

# --nodeps: this machine's rpm database knows none of the packages that build it. The
# packages that this check builds name the project as their packager.
mkdir -p build/rpm
rm -f build/rpm/*.rpm
if ! rpmbuild -ba --nodeps --define "_topdir $top" \
    --define 'packager tarnwick maintainers <maintainers@users.noreply.c-seed-135cea0d.example>' \
    "$@" packaging/tarnwick.spec >build/rpm/rpmbuild.log 2>&1; then
    tail -n 40 build/rpm/rpmbuild.log
    echo "FAILED: rpmbuild"
    exit 1
fi
rpm=$(ls "$top"/RPMS/*/tarnwick-"$version"-*.rpm)
srpm=$(ls "$top"/SRPMS/tarnwick-"$version"-*.src.rpm)
cp "$rpm" "$srpm" build/rpm/
echo "built build/rpm/$(basename "$rpm"), $(du -k "$rpm" | cut -f1) KiB, and its source RPM"

if ! command -v rpmlint >/dev/null; then
    fail "rpmlint is not installed (Debian's package rpmlint)"
elif ! rpmlint -r packaging/tarnwick.rpmlintrc "$rpm" "$srpm" >"$top/rpmlint.log" 2>&1; then
    cat "$top/rpmlint.log"
    fail "rpmlint found errors"
else
    grep -E ': W: |packages and .* checked' "$top/rpmlint.log"
fi

files=$(rpm -qlp "$rpm")
for pattern in /usr/bin/tarnwick /usr/share/man/man1/tarnwick\\.1.* \
    /usr/lib/systemd/system/tarnwick-backup\\.service /usr/lib/systemd/system/tarnwick-backup\\.timer \
    /usr/share/doc/tarnwick/examples/etc-basics\\.yaml /usr/share/tarnwick/new-document \
    '/usr/share/.*/LICENSE'; do
    printf '%s\n' "$files" | grep -qx "$pattern" || fail "the package holds no $pattern"
done

requires=$(rpm -qp --requires "$rpm")
if printf '%s\n' "$requires" | grep -q '\.so'; then
    fail "the package requires shared libraries:
$(printf '%s\n' "$requires" | grep '\.so')"
fi

for scriptlet in POSTIN PREUN POSTUN; do
    rpm -qp --qf "%{$scriptlet}" "$rpm" | sh -n || fail "the $scriptlet scriptlet is no valid shell"
done

# --noscripts: the empty root has no shell for the scriptlets to run in.
rpm -i --root="$top/root" --nodeps --noscripts "$rpm" 2>"$top/rpm.log" ||
    fail "rpm -i into an empty root: $(cat "$top/rpm.log")"
binary=$top/root/usr/bin/tarnwick
[ "$(stat -c %a "$binary" 2>/dev/null)" = 755 ] || fail "the installed binary's mode is not 755"
printf 'kept\n' >"$top/work/file"
printf 'storage:\n    files:\n        - path: %s\n' "$top/work/file" >"$top/work/source.yaml"
(cd "$top/work" && env -i "$binary" -config source.yaml -backup) >"$top/backup.log" 2>&1 ||
    fail "the installed binary's backup failed: $(cat "$top/backup.log")"
grep -qx '                kept' "$top/work/"*-*.yaml 2>/dev/null ||
    fail "the installed binary's backup does not hold the file: $(cat "$top/backup.log")"
exit $failed
