# fish completion for vantrel-dump
#
# Completes the option names, the values of --protocol and --host, and the
# interface names of --interface.

# "value NAME" when the token under the cursor is the value of the option
# NAME given as the token before it, else "options".
function __vantrel_dump_state
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l value_of
    for token in $tokens
        if set -q value_of[1]
            # The value of an option, whatever it looks like.
            set -e value_of
        else if string match -qr -- '^--?(port|host|protocol|count|idle|filter|group|interface|buffer)$' $token
            set value_of (string replace -r -- '^--?' '' $token)
        end
    end
    if set -q value_of[1]
        echo value $value_of
    else
        echo options
    end
end

# Whether fish may offer the option NAME here: its name where an option name
# is being typed, or its values where the token is that option's value. Fish
# alone would take an option's value (as in "--filter --json") for an option.
function __vantrel_dump_offers_option -a name
    set -l state (__vantrel_dump_state)
    test "$state" = "value $name"; and return
    test "$state" = options; and string match -q -- '-*' (commandline -ct)
end

complete -c vantrel-dump -f
complete -c vantrel-dump -n '__vantrel_dump_offers_option port' -l port -x -d 'port to listen on'
complete -c vantrel-dump -n '__vantrel_dump_offers_option host' -l host -x -a '127.0.0.1 ::1' -d 'address to listen on'
complete -c vantrel-dump -n '__vantrel_dump_offers_option protocol' -l protocol -x -a 'udp tcp' -d 'protocol to listen with'
complete -c vantrel-dump -n '__vantrel_dump_offers_option slip' -l slip -d 'packets are SLIP frames'
complete -c vantrel-dump -n '__vantrel_dump_offers_option size-prefix' -l size-prefix -d 'tcp packets are size-prefixed'
complete -c vantrel-dump -n '__vantrel_dump_offers_option json' -l json -d 'print JSON Lines'
complete -c vantrel-dump -n '__vantrel_dump_offers_option hex' -l hex -d 'print each packet in hex'
complete -c vantrel-dump -n '__vantrel_dump_offers_option raw' -s r -l raw -d "write each message's bytes as they arrived"
complete -c vantrel-dump -n '__vantrel_dump_offers_option count' -l count -x -d 'stop after this many messages'
complete -c vantrel-dump -n '__vantrel_dump_offers_option idle' -l idle -x -d 'stop after this long without a packet'
complete -c vantrel-dump -n '__vantrel_dump_offers_option filter' -l filter -x -d 'OSC address pattern to print'
complete -c vantrel-dump -n '__vantrel_dump_offers_option sender' -l sender -d "show the sender's address"
complete -c vantrel-dump -n '__vantrel_dump_offers_option strict' -l strict -d 'refuse addresses without a leading /'
complete -c vantrel-dump -n '__vantrel_dump_offers_option group' -l group -x -d 'multicast group to join'
complete -c vantrel-dump -n '__vantrel_dump_offers_option interface' -l interface -x -a '(command ls /sys/class/net 2>/dev/null)' -d "the group's interface"
complete -c vantrel-dump -n '__vantrel_dump_offers_option buffer' -l buffer -x -d 'receive buffer in bytes'
complete -c vantrel-dump -n '__vantrel_dump_offers_option L' -s L -d 'line-buffered output, as oscdump -L'
complete -c vantrel-dump -n '__vantrel_dump_offers_option help' -s h -l help -d 'show help'
