#!/usr/bin/env bash
# Measures the launcher against the programs that do the same job and prints
# the ratios and the goals (docs/performance.md explains the cases and keeps
# the latest table).
#
#   bench/compare.sh [BUILD_DIR]      (default: build)
#
# Each case runs its two commands in turn, A B A B ..., PAIRS times (default
# 41, after WARMUP pairs, default 3) and takes the median of the per-pair
# ratios: the machine is shared and its speed changes within minutes, and a
# pair taken back to back sees the same machine. Only the ratios mean
# anything elsewhere.
#
# With OPLA_BEFORE naming the launcher of an earlier build, the program case
# and the waited document are also compared with it (goal: no slower).
#
# It builds and installs nothing. BUILD_DIR must hold bench/pairs (the timer),
# bench/waiter (the floor: posix_spawn and waitpid) and bench/tiny (the
# probe: a static program that returns 0), and the launcher BUILD_DIR/opla
# unless OPLA names another one. timeout and setsid (coreutils, util-linux),
# tini, gio (libglib2.0-bin) and xdg-open (xdg-utils) must be installed. The row
# of the desktop portal runs only where Xvfb, dbus-daemon and
# xdg-desktop-portal are installed: it starts them in a session of its own.
# OPLA_BASE may name another build of the launcher (one of main, say): the
# document case is then also timed against it, to show what a change costs.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
opla=${OPLA:-$build/opla}
before=${OPLA_BEFORE:-}
pairs=$build/bench/pairs
waiter=$build/bench/waiter
probe=$build/bench/tiny
n=${PAIRS:-41}
warmup=${WARMUP:-3}

die() { echo "compare.sh: $*" >&2; exit 2; }
(( n >= 30 )) || die "PAIRS must be at least 30"
for f in "$opla" "$pairs" "$waiter" "$probe" ${before:+"$before"}; do
  [[ -x $f ]] || die "$f is missing (build the launcher and the targets bench_pairs, bench_waiter, bench_probe)"
done
for tool in timeout setsid tini gio xdg-open; do
  command -v "$tool" >/dev/null || die "$tool is missing (see docs/performance.md)"
done
timeout=$(command -v timeout)
tini=$(command -v tini)
setsid=$(command -v setsid)
gio=$(command -v gio)
xdg_open=$(command -v xdg-open)
env=$(command -v env)

# The DOS name of a POSIX path on the default drive (C: is /).
dos() { local p=${1//\//\\}; printf 'C:%s' "$p"; }

# Short, under /tmp: the PATH of 400 directories must fit the launcher's
# 8192 characters, or it would not be searched at all.
tmp=$(mktemp -d /tmp/oplaXXXX)
trap 'rm -rf "$tmp"' EXIT

long_path=
for i in $(seq -w 0 399); do
  mkdir "$tmp/$i"
  long_path+=${long_path:+:}$tmp/$i
done
cp "$probe" "$tmp/399/prog"
(( ${#long_path} + 2 * 400 < 8190 )) || die "the PATH of 400 directories is too long for the launcher"

# The per-entry cost of the bare name: the program alone in a directory of
# 100, 2,000 or 20,000 entries whose names begin with every letter, the
# current directory empty. Made just now, as a freshly installed directory
# would be.
mkdir "$tmp/empty"
for e in 100 2000 20000; do
  mkdir "$tmp/e$e"
  (cd "$tmp/e$e" && awk -v n="$e" 'BEGIN { for (i = 1; i < n; i++) printf "%c%06d\n", 97 + i % 26, i }' | xargs touch)
  cp "$probe" "$tmp/e$e/prog"
done

# The documents' fixture: XDG directories of their own over Debian's
# shared-mime-info database (its mime directory linked in, when installed),
# a desktop entry whose program returns at once, and the default
# association.
x=$tmp/xdg
mkdir -p "$x/data/mime" "$x/data/applications" "$x/dirs" "$x/config" "$x/config-dirs" "$x/docs"
if [[ -d /usr/share/mime && -f /usr/share/mime/globs2 ]]; then
  ln -s /usr/share/mime "$x/dirs/mime"
else
  printf '50:text/plain:*.txt\n' >"$x/data/mime/globs2"
  printf 'text/plain:*.txt\n' >"$x/data/mime/globs"
fi
printf '[Desktop Entry]\nType=Application\nName=Fixture\nExec=/bin/true %%f\nMimeType=text/plain;\n' \
  >"$x/data/applications/fixture.desktop"
printf '[MIME Cache]\ntext/plain=fixture.desktop;\n' >"$x/data/applications/mimeinfo.cache"
printf '[Default Applications]\ntext/plain=fixture.desktop\n' >"$x/config/mimeapps.list"
echo hello >"$x/docs/notes.txt"

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r); load average $(cut -d ' ' -f 1-3 /proc/loadavg); $n pairs per case"
printf '%-28s %9s  %-24s %9s %7s  %s\n' "A" "A ms" "B" "B ms" "A/B" "goal"

# compare LABEL-A LABEL-B GOAL WHAT A-ARGV... -- B-ARGV...: one line, the
# time ratio (WHAT=time) or the peak-memory ratio (WHAT=memory).
compare() {
  local la=$1 lb=$2 goal=$3 what=$4; shift 4
  local ta tb r ka kb mr
  read -r ta tb r ka kb mr < <("$pairs" "$n" "$warmup" "$@") || die "the pairs of '$la' failed"
  if [[ $what == memory ]]; then ta=$ka tb=$kb r=$mr; fi
  local verdict=""
  if [[ -n $goal ]]; then
    # Both in thousandths, as integers: bash has no fractions.
    local ri gi
    ri=$(printf '%.3f' "$r") gi=$(printf '%.3f' "$goal")
    ri=${ri/./} gi=${gi/./}
    if (( 10#$ri <= 10#$gi )); then verdict="<= $goal met"; else verdict="<= $goal NOT met"; fi
  fi
  printf '%-28s %9s  %-24s %9s %7s  %s\n' "$la" "$ta" "$lb" "$tb" "$r" "$verdict"
}

# slope FROM TO GOAL: one line, the launcher's bare name in the directory of
# TO entries (A) against the one of FROM entries (B), both through env, and
# in the ratio column the difference of their median times per entry (µs).
slope() {
  local from=$1 to=$2 goal=$3
  local ta tb r ka kb mr us verdict
  read -r ta tb r ka kb mr < <(cd "$tmp/empty" && "$pairs" "$n" "$warmup" \
    "$env" PATH="$tmp/e$to" "$opla" /wait /b prog -- "$env" PATH="$tmp/e$from" "$opla" /wait /b prog) ||
    die "the pairs of the slope $from to $to failed"
  us=$(awk -v a="$ta" -v b="$tb" -v n=$((to - from)) 'BEGIN { printf "%.3f", (a - b) * 1000 / n }')
  if awk -v s="$us" -v g="$goal" 'BEGIN { exit !(s <= g) }'; then verdict="<= $goal us/entry met"
  else verdict="<= $goal us/entry NOT met"; fi
  printf '%-28s %9s  %-24s %9s %7s  %s\n' "opla /wait /b prog ($to)" "$ta" "opla /wait /b prog ($from)" "$tb" "$us" "$verdict"
}

p=$(dos "$probe")
compare "opla /wait /b PROBE" "timeout 1d PROBE" 0.95 time "$opla" /wait /b "$p" -- "$timeout" 1d "$probe"
compare "opla /wait /b PROBE" "waiter PROBE" 1.25 time "$opla" /wait /b "$p" -- "$waiter" "$probe"
# tini -s: a small init as a subreaper, which forks, waits and passes the
# exit code and signals on: the job of a waiting launcher, done in C.
compare "opla /wait /b PROBE" "tini -s -- PROBE" 1.0 time "$opla" /wait /b "$p" -- "$tini" -s -- "$probe"
if [[ -n $before ]]; then
  compare "opla /wait /b PROBE" "before: the same" 1.0 time "$opla" /wait /b "$p" -- "$before" /wait /b "$p"
fi
compare "opla /wait /b true" "setsid -w true" 1.75 time "$opla" /wait /b true -- "$setsid" -w true
PATH=$long_path compare "opla /wait /b prog (400)" "setsid -w prog (400)" 2.5 time \
  "$opla" /wait /b prog -- "$setsid" -w prog
slope 100 2000 0.35
slope 100 20000 0.35

(
  export XDG_DATA_HOME=$x/data XDG_DATA_DIRS=$x/dirs XDG_CONFIG_HOME=$x/config \
    XDG_CONFIG_DIRS=$x/config-dirs DISPLAY=:99
  # No session bus: gio open then neither reaches one nor waits for one, and
  # its time stops varying with the bus.
  unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
  cd "$x/docs"
  compare "opla notes.txt" "gio open notes.txt" 0.12 time "$opla" notes.txt -- "$gio" open notes.txt
  if [[ -n ${OPLA_BASE:-} ]]; then
    compare "opla notes.txt" "OPLA_BASE notes.txt" 1.02 time "$opla" notes.txt -- "$OPLA_BASE" notes.txt
  fi
  compare "opla /wait notes.txt" "xdg-open notes.txt" 0.02 time "$opla" /wait notes.txt -- "$xdg_open" notes.txt
  if [[ -n $before ]]; then
    compare "opla /wait notes.txt" "before: the same" 1.0 time "$opla" /wait notes.txt -- "$before" /wait notes.txt
  fi
  compare "opla notes.txt (peak)" "setsid -w /bin/true" 1.25 memory "$opla" notes.txt -- "$setsid" -w /bin/true
)
# The desktop portal: both open the document through the same portal of a
# session of their own (Xvfb, a bus, the portal the bus starts), which then
# runs the fixture's /bin/true. The permission store is told that the user
# always takes that application, so the portal asks no one.
portal=/usr/libexec/xdg-desktop-portal
if command -v Xvfb >/dev/null && command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null &&
   [[ -x $portal ]]; then
  (
    s=$tmp/session
    mkdir -p "$s/run" "$s/home"
    chmod 700 "$s/run"
    Xvfb -displayfd 1 -nolisten tcp >"$s/display" 2>/dev/null &
    xvfb_pid=$! bus_pid=
    trap 'kill $xvfb_pid $bus_pid 2>/dev/null || true' EXIT
    for _ in $(seq 100); do [[ -s $s/display ]] && break; sleep 0.1; done
    [[ -s $s/display ]] || die "Xvfb did not start"
    export DISPLAY=:$(<"$s/display") HOME=$s/home XDG_RUNTIME_DIR=$s/run XDG_CURRENT_DESKTOP=GNOME \
      XDG_DATA_HOME=$x/data XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME=$x/config \
      XDG_CONFIG_DIRS=$x/config-dirs GIO_USE_PORTALS=1
    { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } < <(dbus-daemon --session --fork \
      --address="unix:path=$s/run/bus" --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS
    gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
      --object-path /org/freedesktop/impl/portal/PermissionStore \
      --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
      desktop-used-apps true text/plain "" "['fixture', '3', '3']" >/dev/null
    cd "$x/docs"
    compare "opla notes.txt (portal)" "gio open (portal)" "" time "$opla" notes.txt -- "$gio" open notes.txt
  )
fi
compare "opla /wait /b PROBE (peak)" "setsid -w PROBE" 1.25 memory "$opla" /wait /b "$p" -- "$setsid" -w "$probe"
