# fish completion for opla.
#
# Installed as share/fish/vendor_completions.d/opla.fish, where fish looks for
# the completions of packages; it can also be loaded from here with
# `source contrib/fish/opla.fish`.
#
# What is completed where is as in the bash completion: options before the
# program name ("/machine" architectures, "/d" directories), then the program
# (the commands along PATH and files), and after it files only, since every
# word there is the program's. "/w", "/separate" and "/shared" are accepted
# by opla but not offered, so that "/w" completes to "/wait".

# What the word under the cursor is: walk the words before it the way opla
# reads its command line.
function __opla_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l state option
    set -l title
    for w in $words
        switch $state
            case option
                if test -z "$title"; and string match -q -- '"*' $w
                    set title 1
                else if not string match -q -- '/*' $w
                    set state args
                else
                    switch (string lower -- $w)
                        case /d
                            set state dir
                        case /node /affinity
                            set state value
                        case /machine
                            set state arch
                        case /unix
                            set state document
                        case /exec
                            set state program
                        case /progidopen
                            set state progid
                    end
                end
            case dir value arch
                set state option
            case progid
                set state document
            case '*'
                set state args
        end
    end
    echo $state
end

# Whether the word under the cursor is in state $argv[1]; with a second
# argument "option", also whether it begins with a slash, "name" whether not.
function __opla_at
    test (__opla_state) = $argv[1]; or return 1
    set -l word (commandline -ct)
    switch "$argv[2]"
        case option
            string match -q -- '/*' $word
        case name
            not string match -q -- '/*' $word; and not string match -q -- '"*' $word
    end
end

complete -c opla -f
complete -c opla -n '__opla_at option option' -a '/d' -d 'Start in the directory'
complete -c opla -n '__opla_at option option' -a '/b' -d 'No new console'
complete -c opla -n '__opla_at option option' -a '/i' -d 'Fresh environment'
complete -c opla -n '__opla_at option option' -a '/min' -d 'Start minimised'
complete -c opla -n '__opla_at option option' -a '/max' -d 'Start maximised'
complete -c opla -n '__opla_at option option' -a '/low' -d 'Idle priority class'
complete -c opla -n '__opla_at option option' -a '/normal' -d 'Normal priority class'
complete -c opla -n '__opla_at option option' -a '/high' -d 'High priority class'
complete -c opla -n '__opla_at option option' -a '/realtime' -d 'Realtime priority class'
complete -c opla -n '__opla_at option option' -a '/abovenormal' -d 'Abovenormal priority class'
complete -c opla -n '__opla_at option option' -a '/belownormal' -d 'Belownormal priority class'
complete -c opla -n '__opla_at option option' -a '/node' -d 'Start on the NUMA node'
complete -c opla -n '__opla_at option option' -a '/affinity' -d 'Start with the affinity mask'
complete -c opla -n '__opla_at option option' -a '/machine' -d 'Force an architecture'
complete -c opla -n '__opla_at option option' -a '/wait' -d 'Wait, then exit with its code'
complete -c opla -n '__opla_at option option' -a '/unix' -d 'A Unix file name follows'
complete -c opla -n '__opla_at option option' -a '/exec' -d 'Exec the file (internal use)'
complete -c opla -n '__opla_at option option' -a '/progIDOpen' -d 'Open with the progID'
complete -c opla -n '__opla_at option option' -a '/?' -d 'Display the help'
complete -c opla -n '__opla_at option name; or __opla_at program' -a '(__fish_complete_command)'
complete -c opla -n '__opla_at option name; or __opla_at program' -F
complete -c opla -n '__opla_at dir' -a '(__fish_complete_directories)'
complete -c opla -n '__opla_at arch' -a 'x86 amd64 arm arm64'
complete -c opla -n '__opla_at document; or __opla_at args' -F
