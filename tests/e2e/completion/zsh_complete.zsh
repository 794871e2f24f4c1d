# Usage: zsh -f zsh_complete.zsh COMPLETIONS_DIR LINE
# Prints, one a line, the candidates that zsh's completion system offers for
# LINE with the cursor at its end. An interactive zsh on a pseudo-terminal
# loads the completions from COMPLETIONS_DIR, LINE is typed with a tab, and
# every candidate added is printed as it is added.
zmodload zsh/zpty || exit 1
zpty session zsh -f -i
zpty -w session "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w session 'PROMPT= RPROMPT=; zstyle ":completion:*" insert-tab false'
zpty -w session 'comppostfuncs=(completion_done); completion_done() { print -r -- "<<END>>"; exit }'
zpty -w session 'compadd() { local -a hits; builtin compadd -A hits "$@"; print -rl -- "<<HIT>>"${^hits}; builtin compadd "$@" }'
zpty -w session 'print -r -- "<<""READY>>"'
zpty -r session ignored '*<<READY>>*' || exit 1
zpty -w -n session "$2"$'\t'
output=
while [[ $output != *'<<END>>'* ]] && zpty -r session chunk; do
  output+=$chunk
done
for line in ${(f)output}; do
  line=${line%$'\r'}
  [[ $line == *'<<HIT>>'* ]] && print -r -- ${line##*<<HIT>>}
done
zpty -d session
