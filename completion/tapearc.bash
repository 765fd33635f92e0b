# bash completion for tapearc: its options, the tape and folders they name,
# and for -t, -x and -d the volumes of the tape that -f names anywhere on
# the line, as `tapearc -t` lists them.

# Short options that take the next word (or the rest of their word) as value.
_tapearc_valued_letters=fCV

# The value of the option a word stands for, when `word` is an option whose
# value is the next word; empty otherwise.
_tapearc_value_option()
{
    local word=$1
    case $word in
        --file | --directory | --label | --image) printf '%s\n' "$word" ;;
        --*) ;;
        -*)
            # In a bundle, the first letter that takes a value takes the rest
            # of the word, or the next word when it ends the bundle.
            local rest=${word#-}
            local before=${rest%%[$_tapearc_valued_letters]*}
            [[ $before == "$rest" ]] && return
            rest=${rest:${#before}}
            [[ ${#rest} -eq 1 ]] && printf -- '-%s\n' "$rest"
            ;;
    esac
}

# The mode (t, x, d, c or r), the tape, DIR and the index of the first
# operand, from every word of the line but the one completed.
_tapearc_scan()
{
    mode='' tape='' dir='' first_operand=-1
    local i w opt ended=''
    for ((i = 1; i < ${#words[@]}; i++)); do
        ((i == cword)) && continue
        w=${words[i]}
        if [[ -z $ended && $w == -- ]]; then
            ended=1
            continue
        fi
        if [[ -n $ended || $w != -?* ]]; then
            ((first_operand < 0 && i < cword)) && first_operand=$i
            continue
        fi
        case $w in
            --list) mode=t ;;
            --extract | --get) mode=x ;;
            --diff | --compare) mode=d ;;
            --create) mode=c ;;
            --append) mode=r ;;
            --file=*) tape=${w#*=} ;;
            --directory=*) dir=${w#*=} ;;
            --*) ;;
            *)
                local rest=${w#-}
                local letters=${rest%%[$_tapearc_valued_letters]*}
                [[ $letters == *[txdcr]* ]] && mode=${letters//[!txdcr]/} && mode=${mode: -1}
                rest=${rest:${#letters}}
                if [[ -n $rest && ${#rest} -gt 1 ]]; then
                    [[ ${rest:0:1} == f ]] && tape=${rest:1}
                    [[ ${rest:0:1} == C ]] && dir=${rest:1}
                fi
                ;;
        esac
        opt=$(_tapearc_value_option "$w")
        if [[ -n $opt && $((i + 1)) -lt ${#words[@]} ]]; then
            ((i + 1 != cword)) || continue
            case $opt in
                --file | -f) tape=${words[i + 1]} ;;
                --directory | -C) dir=${words[i + 1]} ;;
            esac
            ((i++))
        fi
    done
    [[ -n $tape ]] && tape=$(dequote "$tape") && __expand_tilde_by_ref tape
    [[ -n $dir ]] && dir=$(dequote "$dir") && __expand_tilde_by_ref dir
}

# The names of the tape's volumes. -t reads the whole tape to find them: a
# tape that takes longer than a second (a long one, a slow file system)
# gets none rather than a Tab that hangs.
_tapearc_volumes()
{
    local program=$1 tape=$2
    [[ -f $tape ]] || return
    __expand_tilde_by_ref program
    COMPREPLY=($(compgen -W "$(timeout 1 "$program" -t -f "$tape" 2>/dev/null |
        awk 'NR > 1 { print $2 }')" -- "${cur^^}"))
}

_tapearc()
{
    local cur prev words cword split
    _init_completion -s -n : || return
    # With the cursor in the blanks before a word, that word is not the one
    # completed: an empty one is.
    if [[ -z $cur && -n ${words[cword]} ]]; then
        words=("${words[@]:0:cword}" "" "${words[@]:cword}")
    fi

    local mode tape dir first_operand
    _tapearc_scan

    local opt=''
    if [[ $split == true ]]; then
        opt=$prev
    elif ((cword > 1)); then
        opt=$(_tapearc_value_option "$prev")
    fi
    case $opt in
        --file | -f)
            _filedir
            ;;
        --directory | -C)
            _filedir -d
            ;;
        --image)
            # FILE[:C,H,S]: a tail of numbers and commas is a geometry.
            if [[ ! ($cur == *:* && ${cur##*:} == *([0-9,])) ]]; then
                _filedir
                __ltrim_colon_completions "$cur"
            fi
            ;;
        --label | -V) ;;
        --*)
            ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '-t -x -d -c -r -f -C -V -v -h --list --extract --get
                    --diff --compare --create --append --file --directory --label --verbose
                    --image --help --version' -- "$cur"))
            elif [[ $mode == [txd] ]] && ((first_operand < 0 || first_operand == cword)); then
                _tapearc_volumes "${words[0]}" "$tape"
            elif [[ $mode == [cr] ]]; then
                # PATHs below DIR.
                if [[ -n $dir && $dir != . ]]; then
                    local IFS=$'\n' f
                    COMPREPLY=($(cd -- "$dir" 2>/dev/null && compgen -f -- "$cur"))
                    for f in "${!COMPREPLY[@]}"; do
                        [[ -d $dir/${COMPREPLY[f]} ]] && COMPREPLY[f]+=/
                    done
                    compopt -o nospace
                else
                    _filedir
                fi
            fi
            ;;
    esac
} &&
    complete -F _tapearc tapearc

# ex: filetype=sh
