# bash completion for vantrel                              -*- shell-script -*-
#
# Completes the option names, the values of --protocol, the type letters of
# --type (after each comma too) and the topics after the command word help.
# An option may be written with one dash or two, and its value attached with
# "=" or given as the next word, which is taken as the value whatever it is.

_vantrel_value_options='host|port|protocol|address|arg|type'

# Reads the words before the cursor as vantrel does and prints what the word
# under the cursor can be: "value NAME" after an option NAME that takes the
# next word, "options" while options are read, "topic" right after the
# command word help (or h), "nothing" once none of these applies.
_vantrel_state()
{
    local i=1 word positionals=0 after_help=0 options_end=0
    while ((i < cword)); do
        word=${words[i]}
        if ((!options_end)) && [[ $word == -- ]]; then
            options_end=1
        elif ((!options_end)) && [[ $word == -?(-)@($_vantrel_value_options) ]]; then
            # The next word is this option's value, whatever it looks like.
            if ((i + 1 == cword)); then
                echo "value ${word##*-}"
                return
            fi
            ((i++))
        elif ((options_end)) || [[ $word != -* ]]; then
            ((positionals++))
            if ((positionals == 1)) && [[ $word == @(help|h) ]]; then
                after_help=1
            fi
            # help and h end the reading of options, wherever they stand.
            [[ $word == @(help|h) ]] && options_end=1
        fi
        ((i++))
    done
    if ((after_help && positionals == 1)); then
        echo topic
    elif ((options_end)); then
        echo nothing
    else
        echo options
    fi
}

# The type letters as completions of a comma-separated list: whatever stands
# up to the last comma is kept, and each letter is offered after it.
_vantrel_type_letters()
{
    local list=$1 prefix=""
    [[ $list == *,* ]] && prefix=${list%,*},
    local letter
    for letter in s i h f d b T F N; do
        COMPREPLY+=("$prefix$letter")
    done
}

_vantrel_values()
{
    local option=$1 value=$2
    case $option in
        protocol) COMPREPLY=($(compgen -W 'udp tcp' -- "$value")) ;;
        type)
            _vantrel_type_letters "$value"
            COMPREPLY=($(compgen -W '"${COMPREPLY[@]}"' -- "$value"))
            ;;
        host) _known_hosts_real -- "$value" ;;
    esac
}

_vantrel()
{
    local cur prev words cword
    # Words are not split at "=", so that --type=s,i is one word here.
    _init_completion -n = || return

    local state
    state=$(_vantrel_state)
    case $state in
        value\ *)
            _vantrel_values "${state#value }" "$cur"
            return
            ;;
        topic)
            COMPREPLY=($(compgen -W 'help h' -- "$cur"))
            return
            ;;
        nothing) return ;;
    esac

    # A value attached with "=": bash completes only the part after it.
    if [[ $cur == -?(-)@($_vantrel_value_options)=* ]]; then
        local option=${cur%%=*}
        _vantrel_values "${option##*-}" "${cur#*=}"
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--host --port --protocol --address --arg --type --slip --help -h' -- "$cur"))
    else
        # Any word that is not an option is ignored, except the command word.
        COMPREPLY=($(compgen -W 'help' -- "$cur"))
    fi
} &&
    complete -F _vantrel vantrel

# ex: filetype=sh
