# Sourced by zsh_capture.zsh inside the interactive zsh: loads the completion system and the
# script under test ($1), and makes every candidate visible on the terminal.
PS1= PROMPT= RPROMPT=
unsetopt zle_bracketed_paste 2>/dev/null
autoload -Uz compinit && compinit -u -D
source $1
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
# Every candidate passes through compadd: this one lets the real one fill an array and prints
# what it holds instead of inserting anything.
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __hits __dscr
  if (( $@[(I)-d] )); then
    local __d=${@[$[${@[(i)-d]}+1]]}
    if [[ $__d == \(* ]]; then eval "__dscr=$__d"; else __dscr=( "${(@P)__d}" ); fi
  fi
  builtin compadd -A __hits -D __dscr "$@"
  local i d
  for i in {1..$#__hits}; do
    # _describe shows "value -- description" (padded); the value alone when there is none.
    d=${${__dscr[i]#$__hits[i]}##[[:space:]]#}
    d=${${d#--}##[[:space:]]#}
    if [[ -n $d ]]; then
      print -r -- $'\x01C'"$__hits[i] -- $d"
    else
      print -r -- $'\x01C'"$__hits[i]"
    fi
  done
}
__capture_end() {
  print -r -- $'\x01END'
  BUFFER=
}
zle -N __capture_end
bindkey '^X' __capture_end
