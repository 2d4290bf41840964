# Sourced by line_capture.zsh inside an interactive zsh: loads the completion system and velk's
# completion, and binds ^X to print the command line and clear it.
PS1= PROMPT= RPROMPT=
unsetopt zle_bracketed_paste 2>/dev/null
autoload -Uz compinit && compinit -u -D
source <(velk completion zsh)
__line_capture() {
  print -r -- $'\n\x01LINE'"$BUFFER"$'\x01'
  BUFFER=
}
zle -N __line_capture
bindkey '^X' __line_capture
