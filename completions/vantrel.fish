# fish completion for vantrel
#
# Completes the option names, the values of --protocol, the type letters of
# --type (after each comma too) and the topics after the command word help.

# What the tokens before the cursor leave the next one to be, read as vantrel
# reads them: "value NAME" when it is the value of the option NAME, "options"
# while options are read, "topic" right after the command word help (or h),
# "nothing" once none of these applies.
function __vantrel_state
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l positionals 0
    set -l after_help 0
    set -l options_end 0
    set -l value_of
    for token in $tokens
        if set -q value_of[1]
            # The value of an option, whatever it looks like.
            set -e value_of
        else if test $options_end -eq 0; and test "$token" = --
            set options_end 1
        else if test $options_end -eq 0; and string match -qr -- '^--?(host|port|protocol|address|arg|type)$' $token
            set value_of (string replace -r -- '^--?' '' $token)
        else if test $options_end -eq 1; or not string match -q -- '-*' $token
            set positionals (math $positionals + 1)
            if contains -- $token help h
                test $positionals -eq 1; and set after_help 1
                # help and h end the reading of options, wherever they stand.
                set options_end 1
            end
        end
    end
    if set -q value_of[1]
        echo value $value_of
    else if test $after_help -eq 1; and test $positionals -eq 1
        echo topic
    else if test $options_end -eq 1
        echo nothing
    else
        echo options
    end
end

# Whether fish may offer the option NAME here: its name where options are
# read and an option name is being typed, or its values where the token is
# that option's value. Fish alone would take an option's value (as in
# "--arg --type") for an option.
function __vantrel_offers_option -a name
    set -l state (__vantrel_state)
    test "$state" = "value $name"; and return
    test "$state" = options; and string match -q -- '-*' (commandline -ct)
end

function __vantrel_reads_positional_words
    test (__vantrel_state) = options
end

function __vantrel_after_help_word
    test (__vantrel_state) = topic
end

# The type letters as completions of a comma-separated list: whatever stands
# up to the last comma is kept, and each letter is offered after it.
function __vantrel_type_letters
    set -l list (commandline -ct | string replace -r -- '^--?type=' '')
    set -l prefix (string match -r -- '^.*,' $list)
    printf '%s\n' "$prefix"s\tstring "$prefix"i\t'32-bit integer' "$prefix"h\t'64-bit integer' \
        "$prefix"f\t'32-bit float' "$prefix"d\t'64-bit float' "$prefix"b\tblob \
        "$prefix"T\ttrue "$prefix"F\tfalse "$prefix"N\tnil
end

complete -c vantrel -f
complete -c vantrel -n '__vantrel_offers_option host' -l host -x -a '(__fish_print_hostnames)' -d 'host to send OSC message to'
complete -c vantrel -n '__vantrel_offers_option port' -l port -x -d 'port to send OSC message to'
complete -c vantrel -n '__vantrel_offers_option protocol' -l protocol -x -a 'udp tcp' -d 'protocol to use to send (tcp or udp)'
complete -c vantrel -n '__vantrel_offers_option address' -l address -x -d 'OSC address'
complete -c vantrel -n '__vantrel_offers_option arg' -l arg -x -d 'OSC args'
complete -c vantrel -n '__vantrel_offers_option type' -l type -x -a '(__vantrel_type_letters)' -d 'OSC types'
complete -c vantrel -n '__vantrel_offers_option slip' -l slip -d 'whether to slip encode the OSC Message bytes'
complete -c vantrel -n '__vantrel_offers_option help' -s h -l help -d 'show help'
complete -c vantrel -n __vantrel_reads_positional_words -a help -d 'Shows a list of commands or help for one command'
complete -c vantrel -n __vantrel_after_help_word -a 'help h' -d 'help topic'
