#!/usr/bin/env bash
# opla's completions for bash, zsh and fish, each loaded by a real
# interactive shell in a tmux terminal: the test types "opla /w", presses Tab
# and reads the line back from the screen.
#
#   bash shells_test.sh CONTRIB_DIR
#
# CONTRIB_DIR holds bash-completion/opla, zsh/_opla and fish/opla.fish. Each
# shell starts from an empty environment and a temporary home, without its
# user's or the system's start-up files.

contrib=${1:?usage: shells_test.sh CONTRIB_DIR}
[[ $contrib == /* ]] || contrib=$PWD/$contrib

for tool in tmux bash zsh fish; do
    command -v "$tool" >/dev/null || { echo "shells_test: no $tool (tools/install-deps.sh --tests)" >&2; exit 1; }
done

tmp=$(mktemp -d) || exit 1
socket=
trap '[[ -z $socket ]] || tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT

mkdir -p "$tmp/home" "$tmp/cwd"
printf 'PS1="$ "\n. %q\n' "$contrib/bash-completion/opla" >"$tmp/bashrc"
printf 'fpath=(%q $fpath)\nautoload -Uz compinit && compinit -u -d %q\nPS1="$ "\n' \
    "$contrib/zsh" "$tmp/zcompdump" >"$tmp/home/.zshrc"

failures=0
cases=0

# check SHELL TYPED EXPECTED COMMAND...: starts COMMAND in a fresh terminal,
# types TYPED and a Tab, and waits (at most ten seconds, which only a shell
# that never completes reaches) for a screen line that ends in EXPECTED.
check() {
    local shell=$1 typed=$2 expected=$3 screen= i
    shift 3
    cases=$((cases + 1))
    # A server of its own for each case: nothing of the last shell is left.
    [[ -z $socket ]] || tmux -L "$socket" kill-server 2>/dev/null
    socket=opla-completion-$$-$cases
    tmux -L "$socket" new-session -d -x 120 -y 20 -c "$tmp/cwd" \
        env -i HOME="$tmp/home" ZDOTDIR="$tmp/home" TERM=xterm PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$@"
    # The prompt first, so that the keys reach the line editor.
    for ((i = 0; i < 100; i++)); do
        # tmux drops the spaces at a line's end: the prompt is a line "$" or ">".
        screen=$(tmux -L "$socket" capture-pane -p 2>/dev/null)
        grep -q -x -e '\$ *' -e '> *' <<<"$screen" && break
        sleep 0.1
    done
    tmux -L "$socket" send-keys -l "$typed"
    tmux -L "$socket" send-keys Tab
    for ((i = 0; i < 100; i++)); do
        screen=$(tmux -L "$socket" capture-pane -p 2>/dev/null)
        grep -q -F -x -e "\$ $expected" -e "> $expected" <<<"$(sed 's/ *$//' <<<"$screen")" && return 0
        sleep 0.1
    done
    failures=$((failures + 1))
    printf 'FAIL %s: "%s<TAB>" should give "%s"; the screen:\n%s\n' "$shell" "$typed" "$expected" "$screen"
}

check bash 'opla /w' 'opla /wait' bash --noprofile --rcfile "$tmp/bashrc" -i
check bash 'opla /mach' 'opla /machine' bash --noprofile --rcfile "$tmp/bashrc" -i
check zsh 'opla /w' 'opla /wait' zsh -i
check zsh 'opla /mach' 'opla /machine' zsh -i
check fish 'opla /w' 'opla /wait' fish --no-config -i -C "function fish_prompt; echo -n '> '; end; source '$contrib/fish/opla.fish'"
check fish 'opla /mach' 'opla /machine' fish --no-config -i -C "function fish_prompt; echo -n '> '; end; source '$contrib/fish/opla.fish'"

if ((failures)); then
    printf '%d of %d completion cases failed\n' "$failures" "$cases"
    exit 1
fi
printf 'all %d completion cases passed\n' "$cases"
