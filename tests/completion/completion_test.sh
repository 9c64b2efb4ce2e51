#!/usr/bin/env bash
# Tests of the bash completion of opla, without bash-completion installed:
# each case sets COMP_WORDS and COMP_CWORD as bash does, calls _opla and
# compares COMPREPLY, sorted, with the expected words. The programs, files
# and XDG directories come from fixtures in a temporary directory; nothing of
# the machine's own is looked at.
#
#   bash completion_test.sh PATH/TO/contrib/bash-completion/opla

completion=${1:?usage: completion_test.sh COMPLETION_FILE}
[[ $completion == /* ]] || completion=$PWD/$completion

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# PATH holds only the fixture's programs, so that the programs offered are
# known; the tools that this script and the completion run are reached
# through functions that call them by their full path.
for tool in chmod dirname find grep mkdir rm sed sort tr; do
    path=$(command -v "$tool") || { echo "completion_test: no $tool" >&2; exit 1; }
    eval "$tool() { '$path' \"\$@\"; }"
done

# The environment of every case, from nothing.
unset XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME XDG_CONFIG_DIRS CDPATH
export HOME=$tmp/home
export PATH=$tmp/bin:$tmp/bin2
export LC_ALL=C

mkdir -p "$HOME" "$tmp/bin" "$tmp/bin2" "$tmp/cwd/dir one" "$tmp/cwd/dir2"
printf '#!/bin/sh\n' >"$tmp/bin/zfoo"
printf '#!/bin/sh\n' >"$tmp/bin/zfoobar"
printf 'not a program\n' >"$tmp/bin/zfoodoc"          # not executable
mkdir "$tmp/bin/zfoodir"                               # a directory
printf '#!/bin/sh\n' >"$tmp/bin2/zfoo"                 # found twice, offered once
chmod +x "$tmp/bin/zfoo" "$tmp/bin/zfoobar" "$tmp/bin2/zfoo"
: >"$tmp/cwd/file.txt"
: >"$tmp/cwd/zfoo.txt"

entry() { # entry FILE [extra line]
    mkdir -p "$(dirname "$1")"
    printf '[Desktop Entry]\nType=Application\nName=x\nExec=true\n%s\n' "${2:-}" >"$1"
}
user=$tmp/data-home/applications
sys=$tmp/data-sys/applications
entry "$user/viewer.desktop"
entry "$user/org/editor.desktop"                       # id org-editor.desktop
entry "$user/org/gnu/calc.desktop"                     # id org-gnu-calc.desktop
entry "$user/hidden.desktop" 'Hidden=true'
entry "$sys/hidden.desktop"                            # hidden by the user's entry
entry "$sys/viewer.desktop"                            # the same id again
entry "$sys/system.desktop"
printf 'not an entry\n' >"$sys/readme.txt"
mkdir -p "$tmp/data-sys/mime"
printf 'image/png\ntext/html\ntext/plain\n' >"$tmp/data-sys/mime/types"
entry "$HOME/.local/share/applications/fromhome.desktop"

cd "$tmp/cwd" || exit 1
# shellcheck source=/dev/null
. "$completion" || exit 1

# compopt only works while bash runs a completion; record what is asked.
compopt_calls=
compopt() { compopt_calls+=" $*"; }

failures=0
cases=0

# check NAME EXPECTED WORD... : completes the last WORD of "opla WORD...";
# EXPECTED holds the words of COMPREPLY, one per line, in any order.
check() {
    local name=$1 expected=$2 got
    shift 2
    COMP_WORDS=(opla "$@")
    COMP_CWORD=$(($# ))
    COMPREPLY=()
    compopt_calls=
    _opla opla "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    expected=$(printf '%s\n' "$expected" | sed '/^$/d' | sort)
    cases=$((cases + 1))
    if [[ $got != "$expected" ]]; then
        failures=$((failures + 1))
        printf 'FAIL %s\n  words:    %s\n  expected: %s\n  got:      %s\n' "$name" "$*" \
            "$(printf '%s' "$expected" | tr '\n' '|')" "$(printf '%s' "$got" | tr '\n' '|')"
    fi
}

nl=$'\n'
all_options="/d$nl/b$nl/i$nl/min$nl/max$nl/low$nl/normal$nl/high$nl/realtime$nl/abovenormal
/belownormal$nl/node$nl/affinity$nl/machine$nl/wait$nl/unix$nl/exec$nl/progIDOpen
/separate$nl/shared$nl/?"

export XDG_DATA_HOME=$tmp/data-home XDG_DATA_DIRS=$tmp/data-sys

# Options, and the letter case of what is typed.
check 'slash alone: every option'           "$all_options"                  /
check 'canonical spelling'                  /progIDOpen                     /pro
check 'capitals go on in capitals'          /PROGIDOPEN                     /PRO
check 'mixed case keeps the typed letters'  /ProgIDOpen                     /Pro
check '/W completes to /WAIT'               /WAIT                           /W
check '/w completes to /wait'               /wait                           /w
check 'several matches'                     "/machine$nl/max$nl/min"        /m
check 'the question mark is no pattern'     '/?'                            '/?'
check 'no option matches a Unix path'       ''                              /usr/bi
check 'after an option, options again'      /wait                           /low /w
check 'an option typed whole'               /abovenormal                    /abovenormal
check '/i with more is ignored'             ''                              /install

# Architectures after /machine, in either case.
check 'architectures'                       "amd64${nl}arm${nl}arm64"       /machine a
check 'architectures in capitals'           "ARM${nl}ARM64"                 /MACHINE AR
check 'every architecture'                  "x86${nl}amd64${nl}arm${nl}arm64" /Machine ''
check 'after the architecture, options'     /wait                           /machine arm64 /w

# Directories for /d, separate and attached.
check '/d DIR: directories only'            "dir one${nl}dir2"              /d d
check '/D DIR: either case'                 "dir one${nl}dir2"              /D d
check '/d DIR: typed with a quote'          'dir one'                       /d "'dir o"
check '/dDIR attached'                      "/ddir\\ one/$nl/ddir2/"        /dd
check '/DDIR attached, absolute'            "/D$tmp/cwd/dir\\ one/$nl/D$tmp/cwd/dir2/" "/D$tmp/cwd/d"
[[ $compopt_calls == *nospace* ]] || {
    failures=$((failures + 1))
    echo 'FAIL /dDIR asks for no space after the directory'
}
check 'the /d directory is taken whatever it is' /wait                     /d /min /w
check 'attached /d takes no argument'       /wait                           /dtmp /w

# Arguments of /node and /affinity are free text, then options go on.
check '/node value'                         ''                              /node ''
check '/affinity value'                     ''                              /affinity 3
check 'after the /node value, options'      /wait                           /node /min /w

# Desktop entry ids for /progIDOpen.
check 'every id, once, hidden left out' "viewer.desktop${nl}org-editor.desktop${nl}org-gnu-calc.desktop${nl}system.desktop" /progIDOpen ''
check 'ids of a subdirectory'               "org-editor.desktop${nl}org-gnu-calc.desktop" /progIDOpen org-
check 'option in capitals'                  viewer.desktop                  /PROGIDOPEN vi
check 'MIME types once the word has a slash' "text/html${nl}text/plain"     /progIDOpen text/
check 'the document after the id: files'    "$tmp/cwd/file.txt"             /progIDOpen viewer.desktop "$tmp/cwd/fi"

XDG_DATA_HOME=relative/dir
check 'a relative XDG_DATA_HOME counts as unset' "fromhome.desktop${nl}viewer.desktop${nl}hidden.desktop${nl}system.desktop" /progIDOpen ''
XDG_DATA_HOME=$tmp/data-home

# The program: programs along PATH and files here.
check 'programs along PATH, and files'      "zfoo${nl}zfoobar${nl}zfoo.txt" zfo
check 'files here'                          file.txt                        fi
check 'program after options'               "zfoo${nl}zfoobar${nl}zfoo.txt" /wait /d /tmp zfo
check 'program after a title'               "zfoo${nl}zfoobar${nl}zfoo.txt" '\"A title' zfo
check 'a relative path: files only'         "../bin/zfoo$nl../bin/zfoobar$nl../bin/zfoodoc$nl../bin/zfoodir" ../bin/zfo
check 'an absolute path is read as an option' ''                            "$tmp/bin/zfo"
check 'the title is free text'              ''                              '\"Tit'
check '/exec: the next word is the program' "zfoo${nl}zfoobar${nl}zfoo.txt" /exec zfo
check '/unix: a file'                       "$tmp/cwd/file.txt"             /unix "$tmp/cwd/fi"

# After the program name: files only, never options.
check 'files after the program'             file.txt                        zfoo fi
check 'no options after the program'        ''                              zfoo /wai
check 'no options after /unix PATH'         ''                              /unix "$tmp/cwd/file.txt" /wai
check 'no options after /exec PROGRAM'      ''                              /exec zfoo /wai
check 'no options after /progIDOpen ID DOC' ''                              /progIDOpen x.desktop doc /wai
check 'a second quoted word is the program' file.txt                        '\"A' '\"B' fi
check 'after the program, files anywhere'   "$tmp/cwd/dir one$nl$tmp/cwd/dir2$nl$tmp/cwd/file.txt$nl$tmp/cwd/zfoo.txt" zfoo -x "$tmp/cwd/"

if ((failures)); then
    printf '%d of %d completion cases failed\n' "$failures" "$cases"
    exit 1
fi
printf 'all %d completion cases passed\n' "$cases"
