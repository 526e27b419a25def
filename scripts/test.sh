#!/usr/bin/env bash
# What CI runs. First every fuzz target runs for a short while (TARNWICK_FUZZ_SECONDS per
# target, default 15; 0 skips them). Then the static preset (the optimised build, with the
# tool linked statically as it ships) and the asan preset (address + undefined-behaviour
# sanitizers) are built and run the whole test suite, unit and end-to-end, with the checks of
# the manual page, the install tree and the static binary. Last come the checks that need
# the operators' tools: the systemd units (systemd-analyze), the RPM (rpmbuild, from a
# git-archive tarball) and the fleet playbooks (ansible-playbook over SSH, against test hosts
# that the check starts on this machine and removes).
set -euo pipefail
cd "$(dirname "$0")/.."

TARNWICK_FUZZ=1 scripts/deps.sh
jobs=$(nproc)
step() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name" >&2
    "$@"
    echo "== $name: $((SECONDS - start)) s" >&2
}

# Every C++ file of the tree is kept in the one .clang-format style; a file that would change
# fails the run before anything is built.
check_format() { git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; }
step "format" check_format

# Every shell script of the tree is shellcheck-clean (warnings and errors; sourced files are
# followed), and the fleet's playbooks and role pass ansible-lint.
check_shell() { git ls-files -z '*.sh' contrib/new-document .ci/run | xargs -0 shellcheck -x -S warning; }
step "shellcheck" check_shell
check_playbooks() { (cd contrib/ansible && ansible-lint --offline -q --nocolor); }
step "ansible-lint" check_playbooks

seconds=${TARNWICK_FUZZ_SECONDS:-15}
if [ "$seconds" -gt 0 ]; then
    step "fuzz: $seconds seconds per target" fuzz/run.sh "$seconds"
fi

for preset in static asan; do
    cmake --preset "$preset" >/dev/null
    step "$preset: build" cmake --build --preset "$preset" -j "$jobs"
    step "$preset: test" ctest --preset "$preset" -j "$jobs"
done

step "systemd units" packaging/check-units.sh build/static
# The tests ran above, so the package's own %check is left out.
step "rpm" packaging/check-rpm.sh --without check
step "fleet playbooks over SSH" contrib/ansible/check.sh build/static/tarnwick
