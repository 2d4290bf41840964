# Sourced by line_capture.zsh inside an interactive bash: loads velk's completion and binds ^X to
# print the command line and clear it.
PS1=
bind 'set bell-style none'
source <(velk completion bash) || exit 9
bind -x '"\C-x": printf "\x01LINE%s\x01\n" "$READLINE_LINE"; READLINE_LINE='
