#!/usr/bin/env bash
# Installs the Debian packages that opla needs, from the one list of them.
#
#   tools/install-deps.sh [--tests] [--package] [--bench] [--ci] [--list]
#
# Without options: what building and running needs (the README's first
# command). --tests adds what every test of the suite needs, so that none
# skips for a missing program; --package what building and checking the
# Debian package needs (cpack -G DEB, .ci/package-check); --bench what
# bench/compare.sh compares with; --ci all that .ci/run needs (the tests, the
# package, the second compiler and the fuzzers). --list prints the chosen
# packages, one a line, and installs nothing.
#
# Packages already installed are left alone, and when every one is there
# apt-get does not run at all. Otherwise it runs noninteractively, directly
# when run as root and through sudo when not.
set -euo pipefail

# One array per group; a package goes into the first group that needs it, and
# is named in the README's Dependencies too (.ci/run checks that it is).
# What the build needs: the compiler and CMake, GoogleTest and Google Benchmark
# (the tests and benchmarks are built by default), the Unicode data that the
# host's case-folding table is generated from, and libdbus-1's headers (found
# with pkgconf) for the desktop portal's route.
build_packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev unicode-data
                pkgconf libdbus-1-dev)
# What the tests need beyond the build: tmux (the terminal tests), valgrind
# (memcheck), gio and the system's MIME database (the shell's parity with gio);
# for the portal's tests a session bus, a display, the desktop portal with its
# GTK backend, bubblewrap for a sandbox, and python3 with its D-Bus and GLib
# bindings for the stand-in portal.
test_packages=(tmux valgrind libglib2.0-bin shared-mime-info
               dbus-daemon xvfb xdg-desktop-portal xdg-desktop-portal-gtk bubblewrap
               python3 python3-dbus python3-gi)
# The Debian package: dpkg-shlibdeps (dpkg-dev) and file for cpack; lintian,
# groff and man-db for its check (lintian reads the manual page with both).
package_packages=(dpkg-dev file lintian groff-base man-db)
# bench/compare.sh compares with gio open (in the tests' group), xdg-open and
# tini.
bench_packages=(xdg-utils tini)
# CI alone: clang, with the runtimes of its fuzzer and sanitizers, and git for
# the fresh clone that the packager's build starts from.
ci_packages=(clang libclang-rt-14-dev git)

usage() {
  echo "usage: tools/install-deps.sh [--tests] [--package] [--bench] [--ci] [--list]" >&2
  exit 2
}

packages=("${build_packages[@]}")
list=false
for arg; do
  case $arg in
    --tests) packages+=("${test_packages[@]}") ;;
    --package) packages+=("${package_packages[@]}") ;;
    --bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
    --ci) packages+=("${test_packages[@]}" "${package_packages[@]}" "${ci_packages[@]}") ;;
    --list) list=true ;;
    *) usage ;;
  esac
done
# Each package once, in the order first given.
declare -A seen=()
wanted=()
for p in "${packages[@]}"; do
  [[ -n ${seen[$p]:-} ]] || wanted+=("$p")
  seen[$p]=1
done

if $list; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null || {
  echo "install-deps: needs a Debian system (dpkg-query and apt-get); install these packages by hand:" \
    "${wanted[*]}" >&2
  exit 1
}

# A package that dpkg does not know at all is missing too: dpkg-query prints
# nothing for it.
declare -A installed=()
while read -r name status; do
  if [[ $status == "install ok installed" ]]; then installed[${name%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps: not root and no sudo: run it as root to install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
# sudo clears the environment, so env sets the variable on its far side.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
