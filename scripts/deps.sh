#!/usr/bin/env bash
# Makes sure the Debian packages that build and test tarnwick are installed, with the tools
# that check what it ships: readelf, groff and man, systemd-analyze, git, rpmbuild, rpmlint,
# Ansible with ansible-lint, shellcheck, and for the fleet check's test hosts sshd, ssh, ip
# and sudo, with Chromium to look at their pages. With the argument
# `build`, only those that build the tool (what scripts/example.sh needs). As root it installs
# what is missing; otherwise it prints the one apt-get line needed.
#   scripts/deps.sh [build]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libyaml-dev libselinux1-dev libpcre2-dev libgtest-dev
          libgmock-dev nlohmann-json3-dev)
if [ "${1:-}" != build ]; then
    packages+=(libbenchmark-dev util-linux diffutils
               binutils groff-base man-db systemd git rpm rpmlint ansible-core clang-format
               openssh-server openssh-client iproute2 sudo shellcheck ansible-lint chromium)
    [ "${TARNWICK_FUZZ:-0}" = 1 ] && packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing build dependencies: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
    echo "Missing build dependencies. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
