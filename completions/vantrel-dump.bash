# bash completion for vantrel-dump                         -*- shell-script -*-
#
# Completes the option names, the values of --protocol and --host, and the
# interface names of --interface. An option may be written with one dash or
# two, and its value attached with "=" or given as the next word, which is
# taken as the value whatever it is.

_vantrel_dump_value_options='port|host|protocol|count|idle|filter|group|interface|buffer'

# "value NAME" when the word under the cursor is the value of the option
# NAME given as the word before it, else "options".
_vantrel_dump_state()
{
    local i=1 word
    while ((i < cword)); do
        word=${words[i]}
        if [[ $word == -?(-)@($_vantrel_dump_value_options) ]]; then
            if ((i + 1 == cword)); then
                echo "value ${word##*-}"
                return
            fi
            ((i++))
        fi
        ((i++))
    done
    echo options
}

_vantrel_dump_values()
{
    local option=$1 value=$2
    case $option in
        protocol) COMPREPLY=($(compgen -W 'udp tcp' -- "$value")) ;;
        host) COMPREPLY=($(compgen -W '127.0.0.1 ::1' -- "$value")) ;;
        interface) COMPREPLY=($(compgen -W "$(command ls /sys/class/net 2>/dev/null)" -- "$value")) ;;
    esac
}

_vantrel_dump()
{
    local cur prev words cword
    # Words are not split at "=", so that --protocol=tcp is one word here.
    _init_completion -n = || return

    local state
    state=$(_vantrel_dump_state)
    if [[ $state == value\ * ]]; then
        _vantrel_dump_values "${state#value }" "$cur"
        return
    fi

    # A value attached with "=": bash completes only the part after it.
    if [[ $cur == -?(-)@($_vantrel_dump_value_options)=* ]]; then
        local option=${cur%%=*}
        _vantrel_dump_values "${option##*-}" "${cur#*=}"
        return
    fi

    # Every word is an option, an option's value, or the port or URL to
    # listen on, which has nothing to complete.
    COMPREPLY=($(compgen -W '--port --host --protocol --slip --size-prefix --json --hex --raw -r --count
        --idle --filter --sender --strict --group --interface --buffer -L --help -h' -- "$cur"))
} &&
    complete -F _vantrel_dump vantrel-dump

# ex: filetype=sh
