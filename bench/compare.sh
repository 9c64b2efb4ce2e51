#!/usr/bin/env bash
# Measures the launcher against the programs that do the same job, side by
# side in one run on this machine, and prints the ratios (docs/performance.md
# has the targets and a table of one run).
#
#   bench/compare.sh [BUILD_DIR]      (default: build)
#
# It builds nothing and installs nothing: the build directory must hold the
# launcher (opla) and the probe (bench/tiny), and these must be installed:
# hyperfine, time (GNU time), libglib2.0-bin (gio), xdg-utils (xdg-open),
# libfile-mimeinfo-perl (mimeopen); perl reads hyperfine's results.
#
# Environment: RUNS (runs per command and round, default 20), ROUNDS (rounds,
# default 3; the commands of a case are measured round after round, so that
# a change of the machine's load falls on all of them alike; the times of
# all rounds are pooled), WARMUP (warm-up runs per command and round,
# default 3), MEMORY_RUNS (runs per command for the peak memory, default 41).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
opla=$build/opla
probe=$build/bench/tiny
runs=${RUNS:-20}
rounds=${ROUNDS:-3}
warmup=${WARMUP:-3}
memory_runs=${MEMORY_RUNS:-41}

die() { echo "compare.sh: $*" >&2; exit 2; }
[[ -x $opla ]] || die "no launcher at $opla (build it first)"
[[ -x $probe ]] || die "no probe at $probe (build the target bench_probe)"
for tool in hyperfine setsid timeout env gio xdg-open mimeopen perl; do
  command -v "$tool" >/dev/null || die "$tool is missing (see docs/performance.md)"
done
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is missing (package time)"
hyperfine=$(command -v hyperfine)
setsid=$(command -v setsid)
perl=$(command -v perl)
[[ $probe != *"'"* && $probe != *' '* ]] || die "the build directory's path must not hold blanks or quotes"

# The DOS name of a POSIX path on the default drive (C: is /).
dos() { local p=${1//\//\\}; printf 'C:%s' "$p"; }

# Short, under /tmp: the PATH of 400 directories below must fit the
# launcher's 8192 characters, or it would not be searched at all.
tmp=$(mktemp -d /tmp/oplaXXXX)
trap 'rm -rf "$tmp"' EXIT

# Case 3: 400 directories, the program in the last.
long_path=
for i in $(seq -w 0 399); do
  mkdir "$tmp/$i"
  long_path+=${long_path:+:}$tmp/$i
done
cp "$probe" "$tmp/399/prog"
(( ${#long_path} + 2 * 400 < 8190 )) || die "the PATH of case 3 is too long for the launcher"

# Case 4: fixture XDG directories, a document and its association.
x=$tmp/xdg
mkdir -p "$x/data/mime" "$x/data/applications" "$x/dirs" "$x/config" "$x/config-dirs" "$x/docs"
printf '50:text/plain:*.txt\n' >"$x/data/mime/globs2"
printf 'text/plain:*.txt\n' >"$x/data/mime/globs"          # what mimeopen reads
printf '[Desktop Entry]\nType=Application\nName=Fixture\nExec=/bin/true %%f\nMimeType=text/plain;\n' \
  >"$x/data/applications/fixture.desktop"
printf '[MIME Cache]\ntext/plain=fixture.desktop;\n' >"$x/data/applications/mimeinfo.cache"
printf '[Default Applications]\ntext/plain=fixture.desktop\n' >"$x/config/mimeapps.list"
echo hello >"$x/docs/notes.txt"

results=$tmp/results
mkdir "$results"

# measure NAME CMD... : RUNS x ROUNDS runs of each command, the order turned
# round by round, each round after its warm-up; the pooled times per command
# go to $results/NAME.times (one line per command: the command, then seconds).
measure() {
  local name=$1; shift
  local -a cmds=("$@")
  : >"$results/$name.times"
  for ((r = 0; r < rounds; r++)); do
    local -a order=()
    for ((k = 0; k < ${#cmds[@]}; k++)); do order+=("${cmds[(k + r) % ${#cmds[@]}]}"); done
    # Its warnings about outliers say what the pooled rounds are for.
    "$hyperfine" -N --style none --warmup "$warmup" --runs "$runs" \
      --export-json "$results/$name.$r.json" "${order[@]}" >/dev/null 2>"$results/hyperfine.err" ||
      { cat "$results/hyperfine.err" >&2; die "hyperfine failed"; }
  done
  "$perl" -MJSON::PP -e '
    my %t; my @order;
    for my $f (@ARGV) {
      open my $h, "<", $f or die; local $/; my $j = decode_json(<$h>);
      for my $r (@{$j->{results}}) {
        push @order, $r->{command} unless exists $t{$r->{command}};
        push @{$t{$r->{command}}}, @{$r->{times}};
      }
    }
    print join("\t", $_, @{$t{$_}}), "\n" for @order;' "$results/$name".*.json >"$results/$name.times"
}

# times_of NAME CMD: "mean median runs" of a measured command, in milliseconds.
times_of() {
  "$perl" -e '
    my ($file, $cmd) = @ARGV; open my $h, "<", $file or die;
    while (<$h>) { chomp; my ($c, @t) = split /\t/; next unless $c eq $cmd;
      @t = sort { $a <=> $b } @t; my $s = 0; $s += $_ for @t;
      my $m = @t % 2 ? $t[$#t / 2] : ($t[@t / 2 - 1] + $t[@t / 2]) / 2;
      printf "%.3f %.3f %d\n", 1000 * $s / @t, 1000 * $m, scalar @t; exit }
    die "no times for $cmd\n";' "$results/$1.times" "$2"
}

# The commands as printed: the build directory shown as BUILD.
short() {
  local c=${1//"$(dos "$build")"/BUILD}
  c=${c//"$build"/BUILD}
  c=${c//"$setsid"/setsid}
  c=${c//"$timeout"/timeout}
  printf '%s' "$c"
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r); load average $(cut -d ' ' -f 1-3 /proc/loadavg);" \
  "$("$hyperfine" --version), runs per command: $((runs * rounds))"
printf '%-5s %-34s %9s %9s %5s  %-26s %8s %8s  %s\n' case command mean_ms median_ms runs \
  "against" "ratio" "(median)" target
line() {  # case, name, command, against-name, against-command, target ("" for none)
  read -r m md n < <(times_of "$2" "$3")
  read -r am amd _ < <(times_of "$2" "$5")
  local ratio mratio verdict=""
  ratio=$("$perl" -e 'printf "%.3f", $ARGV[0] / $ARGV[1]' "$m" "$am")
  mratio=$("$perl" -e 'printf "%.3f", $ARGV[0] / $ARGV[1]' "$md" "$amd")
  if [[ -n $6 ]]; then
    verdict=$("$perl" -e 'print $ARGV[0] <= $ARGV[1] ? "<= $ARGV[1] met" : "<= $ARGV[1] NOT met"' "$ratio" "$6")
  fi
  printf '%-5s %-34s %9.3f %9.3f %5d  %-26s %8s %8s  %s\n' "$1" "$(short "$3")" "$m" "$md" "$n" "$4" "$ratio" \
    "$mratio" "$verdict"
}

# Case 1: a DOS path to the probe.
c1="$opla /wait /b '$(dos "$probe")'"
timeout=$(command -v timeout)
measure case1 "$c1" "$probe" "$setsid -w $probe" "env $probe" "$timeout 1d $probe"
line 1 case1 "$c1" "timeout 1d PROBE" "$timeout 1d $probe" 1.0
line 1 case1 "$c1" "setsid -w PROBE" "$setsid -w $probe" 1.0
line 1 case1 "$c1" "PROBE" "$probe" ""
line 1 case1 "$c1" "env PROBE" "env $probe" ""

# Case 2: true, found along the real PATH.
c2="$opla /wait /b true"
measure case2 "$c2" "$setsid -w true"
line 2 case2 "$c2" "setsid -w true" "$setsid -w true" 1.1

# Case 3: PATH of 400 directories, prog in the last.
c3="$opla /wait /b prog"
PATH=$long_path measure case3 "$c3" "$setsid -w prog"
line 3 case3 "$c3" "setsid -w prog" "$setsid -w prog" 1.5

# Case 4: a document through the fixture association.
export XDG_DATA_HOME=$x/data XDG_DATA_DIRS=$x/dirs XDG_CONFIG_HOME=$x/config \
  XDG_CONFIG_DIRS=$x/config-dirs DISPLAY=:99
unset XDG_CURRENT_DESKTOP
cd "$x/docs"
c4a="$opla notes.txt"
c4b="$opla /wait notes.txt"
measure case4 "$c4a" "$c4b" "gio open notes.txt" "xdg-open notes.txt" "mimeopen -n notes.txt"
line 4 case4 "$c4a" "gio open" "gio open notes.txt" 0.15
line 4 case4 "$c4b" "xdg-open (DISPLAY=:99)" "xdg-open notes.txt" 0.03
line 4 case4 "$c4b" "mimeopen -n" "mimeopen -n notes.txt" 0.06
line 4 case4 "$c4a" "xdg-open (DISPLAY=:99)" "xdg-open notes.txt" ""
line 4 case4 "$c4b" "gio open" "gio open notes.txt" ""

# Case 5: peak resident memory (GNU time %M, KiB), median of MEMORY_RUNS runs
# taken in turn.
peak() {  # the %M values of one run of each command, one line each
  for c in "$@"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f '%M' -o "$results/peak" $c >/dev/null 2>&1 </dev/null || true
    tail -n 1 "$results/peak"
  done
}
memory() {  # label, comparator label, command, comparator
  local -a a=() b=()
  for ((i = 0; i < memory_runs; i++)); do
    mapfile -t v < <(peak "$3" "$4")
    a+=("${v[0]}"); b+=("${v[1]}")
  done
  "$perl" -e '
    my ($label, $against, $n, @v) = @ARGV; my @a = sort { $a <=> $b } @v[0 .. $n - 1];
    my @b = sort { $a <=> $b } @v[$n .. 2 * $n - 1]; my ($ma, $mb) = ($a[$n / 2], $b[$n / 2]);
    printf "%-5s %-34s %9d %9s %5d  %-26s %8.3f %8s  %s\n", 5, $label, $ma, "KiB", $n, "$against $mb KiB",
      $ma / $mb, "", $ma <= $mb ? "<= 1.0 met" : "<= 1.0 NOT met";' "$1" "$2" "${#a[@]}" "${a[@]}" "${b[@]}"
}
cd "$tmp"
memory "$(short "$opla") /wait /b PROBE" "setsid -w PROBE" "$opla /wait /b $(dos "$probe")" "$setsid -w $probe"
cd "$x/docs"
memory "$(short "$opla") notes.txt" "setsid -w /bin/true" "$opla notes.txt" "$setsid -w /bin/true"
memory "$(short "$opla") /wait notes.txt" "setsid -w /bin/true" "$opla /wait notes.txt" "$setsid -w /bin/true"
