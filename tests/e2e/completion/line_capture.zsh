# zsh -f line_capture.zsh SHELL SETUP LINE...: starts SHELL (the path of a bash, or "zsh" for
# this same zsh program) interactively on a pseudo-terminal and sources SETUP in it, which binds
# ^X to print the command line between "\x01LINE" and "\x01". For each LINE it types the line
# and a tab, then ^X, and prints the line the completion left, one per LINE.
zmodload zsh/zpty || exit 3
local shell=$1 setup=$2 self=${${:-/proc/$$/exe}:A}
shift 2
if [[ $shell == zsh ]]; then
  zpty s "${(q)self} -f -i" || exit 4
else
  zpty s "${(q)shell} --norc --noprofile -i" || exit 4
fi
zpty -w s "source ${(q)setup}"
local line out
for line in "$@"; do
  zpty -n -w s "$line"$'\t'$'\x18'
  local -i done=0
  while (( ! done )) && zpty -r s out; do
    if [[ $out == *$'\x01LINE'*$'\x01'* ]]; then
      out=${out#*$'\x01LINE'}
      print -r -- "${out%%$'\x01'*}"
      done=1
    fi
  done
  (( done )) || exit 5
done
zpty -d s
