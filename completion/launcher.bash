# bash completion for diskutil and tapeutil: the launcher's options, their
# fixed values, files and folders where a value names one, and for tapeutil
# the macros of drive C:.  Installed once under each program's name.

# Options that take a value; the rest take none.
_dospc_launcher_valued=(--scsi-disk --bios-disk --drive --tape --dos-memory --time --start-time
    --keys --screen --screen-attrs --scsi-query-fail --bad-sector --unwritable-sector
    --format-seconds --format-report --disk-write-fault --disk-power-off --adapter-port
    --printer-port --adapter-delay --tape-id --scsi-target --tape-vendor --tape-capacity
    --tape-early-warning --tape-fault --tape-power-off)
_dospc_launcher_flags=(--mono --no-scsi-adapter --scsi-init-fail --tape-readonly -h --help --version)

# Readline replaces only the text behind the last word break of the word
# (COMP_WORDBREAKS holds '=' and ':' unless the user took them out): drop
# from each candidate what of `cur` stands before that break.
_dospc_trim_to_break()
{
    local cur=$1 kept='' i c
    for ((i = ${#cur} - 1; i >= 0; i--)); do
        c=${cur:i:1}
        if [[ ($c == = || $c == :) && $COMP_WORDBREAKS == *"$c"* ]]; then
            kept=${cur:0:i+1}
            break
        fi
    done
    [[ $kept ]] || return
    local j
    for j in "${!COMPREPLY[@]}"; do
        COMPREPLY[j]=${COMPREPLY[j]#"$kept"}
    done
}

# Files (or with -d folders) for a value `prefix`VALUE, `prefix` kept.
_dospc_files()
{
    local prefix=$1 cur=$2
    shift 2
    _filedir "$@"
    local j
    for j in "${!COMPREPLY[@]}"; do
        COMPREPLY[j]=$prefix${COMPREPLY[j]}
    done
}

# Files for FILE in `prefix`FILE[:C,H,S]. A tail of numbers and commas after
# the last ':' is a geometry being typed, and gets nothing; otherwise the
# whole value is a name (names may hold a ':').
_dospc_image_file()
{
    local prefix=$1 value=$2
    [[ $value == *:* && ${value##*:} == *([0-9,]) ]] && return
    _dospc_files "$prefix" "$value"
}

# The folder that is drive C: on this command line, as the launcher takes it.
_dospc_drive_c()
{
    local i w dir=''
    for ((i = 1; i < ${#words[@]}; i++)); do
        w=${words[i]}
        [[ $w == -- ]] && break
        if [[ $w == --drive && $((i + 1)) -lt ${#words[@]} ]]; then
            w=--drive=${words[i + 1]}
        fi
        [[ $w == --drive=[cC]=?* ]] && dir=${w#--drive=?=}
    done
    if [[ -z $dir ]]; then
        local home=${DOSPC_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/dospc}
        dir=$home/drive_c
    fi
    __expand_tilde_by_ref dir
    printf '%s\n' "$dir"
}

# tapeutil's argument: a macro NAME.MAC in the root of drive C:, by its name.
_dospc_macros()
{
    local dir f names=()
    dir=$(_dospc_drive_c)
    for f in "$dir"/*.[mM][aA][cC]; do
        [[ -f $f ]] || continue
        f=${f##*/}
        names+=("${f%.*}")
    done
    COMPREPLY=($(compgen -W '"${names[@]}"' -- "$cur"))
}

_dospc_launcher()
{
    local cur prev words cword split
    _init_completion -s -n =: || return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            [[ ${words[0]##*/} == tapeutil ]] && _dospc_macros
            return
        fi
    done

    # The value of an option, given as --opt VALUE or --opt=VALUE.
    local opt=''
    if [[ $split == true ]]; then
        opt=$prev
    elif [[ $cword -gt 1 && " ${_dospc_launcher_valued[*]} " == *" $prev "* ]]; then
        opt=$prev
    fi
    case $opt in
        --scsi-disk)
            _dospc_image_file '' "$cur"
            ;;
        --bios-disk)
            if [[ $cur == *=* ]]; then
                _dospc_image_file "${cur%%=*}=" "${cur#*=}"
            else
                COMPREPLY=($(compgen -S = -W '00 01 80 81 82 83 84 85 86 87' -- "$cur"))
                compopt -o nospace
            fi
            ;;
        --drive)
            if [[ $cur == *=* ]]; then
                _dospc_files "${cur%%=*}=" "${cur#*=}" -d
            else
                COMPREPLY=($(compgen -S = -W '{A..Z}' -- "${cur^^}"))
                compopt -o nospace
            fi
            ;;
        --tape | --keys | --format-report)
            _filedir
            ;;
        --screen | --screen-attrs)
            _filedir
            [[ - == "$cur"* ]] && COMPREPLY+=(-)
            ;;
        --time)
            COMPREPLY=($(compgen -W 'real virtual' -- "$cur"))
            ;;
        --adapter-port | --printer-port)
            COMPREPLY=($(compgen -W '378 3BC 278' -- "${cur^^}"))
            ;;
        --tape-id)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 none' -- "$cur"))
            ;;
        --scsi-target)
            COMPREPLY=($(compgen -W '0=disk 1=disk 2=disk 3=disk 4=disk 5=disk 6=disk' -- "$cur"))
            ;;
        --tape-fault)
            if [[ $cur == *:* ]]; then
                COMPREPLY=($(compgen -P "${cur%%:*}:" -W 'medium hardware attention busy hang' -- "${cur#*:}"))
            fi
            ;;
        ?*)
            # A number, a date or a name: nothing to offer.
            ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "${_dospc_launcher_valued[*]} ${_dospc_launcher_flags[*]} --" -- "$cur"))
            elif [[ ${words[0]##*/} == tapeutil ]]; then
                _dospc_macros
            fi
            ;;
    esac
    _dospc_trim_to_break "$cur"
} &&
    complete -F _dospc_launcher diskutil tapeutil

# ex: filetype=sh
