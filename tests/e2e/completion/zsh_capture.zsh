# zsh -f zsh_capture.zsh SCRIPT LINE...: loads the completion script SCRIPT into an interactive zsh
# (this same zsh program, which need not be on PATH) on a pseudo-terminal, and for each LINE types
# it and a tab. Prints every candidate the completion system was given, one per line ("value" or
# "value -- description"), and after each LINE's candidates a line "<end>". The completion
# system starts once for all lines: it takes seconds on a busy machine.
zmodload zsh/zpty || exit 3
local script=$1 setup=${0:A:h}/zsh_capture_setup.zsh
shift
zpty z "${(q)${:-/proc/$$/exe}:A} -f -i" || exit 4
zpty -w z "source ${(q)setup} ${(q)script}"
local line out l
for line in "$@"; do
  # ^X ends the line's completion: the widget bound to it prints the end mark and clears the line.
  zpty -n -w z "$line"$'\t'$'\x18'
  local -i done=0
  while (( ! done )) && zpty -r z out; do
    for l in "${(@f)out}"; do
      l=${l%$'\r'}
      [[ $l == *$'\x01END'* ]] && { done=1; break }
      [[ $l == *$'\x01C'* ]] && print -r -- "${l#*$'\x01C'}"
    done
  done
  (( done )) || exit 5
  print -r -- '<end>'
done
zpty -d z
