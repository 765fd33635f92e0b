#!/usr/bin/env bash
# Runs a completion function as bash does at a Tab and prints what it offers,
# one candidate a line.
#
#   complete.bash SCRIPT LINE [POINT]
#
# SCRIPT is the completion script to source, or "-" to load the command's
# completion as bash-completion does at the first Tab (by the command's name,
# from its completions folders and those beside each folder of PATH).
# LINE is the command line (its first word the command), POINT the cursor's
# place in it (default: its end). LINE is split into COMP_WORDS as readline
# splits it: at blanks outside quotes, and around each run of the word breaks
# '=' and ':' (a word of its own). COMP_CWORD is the word the cursor is in:
# the one starting at the cursor, else the one it ends or stands inside,
# else (in blanks) the next one, or an empty word added at the end.
set -u
script=$1 COMP_LINE=$2 COMP_POINT=${3:-${#2}}

source /usr/share/bash-completion/bash_completion || exit 1
# Outside a real completion compopt refuses; the options it sets only change
# how readline shows the candidates.
compopt() { :; }

COMP_WORDS=() COMP_CWORD=-1
starts=() ends=()
line=$COMP_LINE i=0 n=${#line}
while ((i < n)); do
    c=${line:i:1}
    if [[ $c == [[:space:]] ]]; then
        ((i++))
        continue
    fi
    start=$i word='' quote=''
    if [[ $c == [=:] ]]; then
        while ((i < n)) && [[ ${line:i:1} == [=:] ]]; do
            word+=${line:i:1}
            ((i++))
        done
    else
        while ((i < n)); do
            c=${line:i:1}
            if [[ -n $quote ]]; then
                [[ $c == "$quote" ]] && quote=''
            elif [[ $c == \\ ]]; then
                word+=$c
                ((i++))
                c=${line:i:1}
            elif [[ $c == [\"\'] ]]; then
                quote=$c
            elif [[ $c == [[:space:]=:] ]]; then
                break
            fi
            word+=$c
            ((i++))
        done
    fi
    COMP_WORDS+=("$word")
    starts+=("$start")
    ends+=("$i")
done
for j in "${!COMP_WORDS[@]}"; do
    if ((starts[j] == COMP_POINT)); then
        COMP_CWORD=$j
        break
    fi
    if ((starts[j] < COMP_POINT && COMP_POINT <= ends[j])); then
        COMP_CWORD=$j
        # A word starting where this one ends holds the cursor instead.
        if ((j + 1 < ${#COMP_WORDS[@]} && starts[j + 1] == COMP_POINT)); then
            COMP_CWORD=$((j + 1))
        fi
        break
    fi
done
if ((COMP_CWORD < 0)); then
    # The cursor stands in blanks: bash names the next word, or an empty one
    # it adds at the end (bash-completion then finds the cursor between).
    COMP_CWORD=0
    while ((COMP_CWORD < ${#COMP_WORDS[@]})) && ((starts[COMP_CWORD] < COMP_POINT)); do
        ((COMP_CWORD++))
    done
    ((COMP_CWORD == ${#COMP_WORDS[@]})) && COMP_WORDS+=("")
fi

cmd=${COMP_WORDS[0]}
if [[ $script == - ]]; then
    __load_completion "${cmd##*/}" || { echo "no completion found for ${cmd##*/}" >&2; exit 1; }
else
    source "$script" || exit 1
fi
spec=$(complete -p "${cmd##*/}" 2>/dev/null) || { echo "no completion for ${cmd##*/}" >&2; exit 1; }
func=${spec#*-F }
func=${func%% *}
COMPREPLY=()
"$func" "$cmd" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
exit 0
