#!/usr/bin/env bash
# Usage: bash_complete.sh COMPLETION_FILE LINE
# Prints, one a line, the candidates that bash with bash-completion offers
# for LINE with the cursor at its end, as readline would ask for them: the
# line is cut into words at blanks, and "=" stands as a word of its own.
set -u
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2

words=()
read -ra blank_separated <<<"$line"
for word in "${blank_separated[@]}"; do
  while [[ $word == *=* ]]; do
    [[ -n ${word%%=*} ]] && words+=("${word%%=*}")
    words+=("=")
    word=${word#*=}
  done
  [[ -n $word ]] && words+=("$word")
done
[[ $line == *' ' || ${#words[@]} -eq 0 ]] && words+=("")

# The function that `complete` registered for the command.
registration=$(complete -p "${words[0]}") || exit 1
function=${registration#*-F }
function=${function%% *}

COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=("${words[@]}")
COMP_CWORD=$((${#words[@]} - 1))
COMPREPLY=()
previous=""
((COMP_CWORD > 0)) && previous=${words[COMP_CWORD - 1]}
"$function" "${words[0]}" "${words[COMP_CWORD]}" "$previous"
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
exit 0
