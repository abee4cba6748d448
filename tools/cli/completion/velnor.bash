# bash completion for velnor and velnor-sim. The words come from the
# programs themselves (their --help, and the running simulator's control
# help), so they cannot drift from them.
_velnor_words() {
  # $1: the program; prints the commands and options its --help lists.
  "$1" --help 2>/dev/null | sed -n -e '/^  velnor/d' \
    -e 's/^  -[a-z], \(--[a-z-]*\).*/\1/p' -e 's/^  \(--[a-z-]*\).*/\1/p' -e 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p'
}

_velnor() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
  case $previous in
    --port | --readers)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return
      ;;
    help)
      mapfile -t COMPREPLY < <(compgen -W "$(_velnor_words "${COMP_WORDS[0]}" | grep -v '^-')" -- "$current")
      return
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$(_velnor_words "${COMP_WORDS[0]}") +" -- "$current")
}

_velnor_sim() {
  local current=${COMP_WORDS[COMP_CWORD]}
  if [ "${COMP_WORDS[1]:-}" = ctl ] && [ "$COMP_CWORD" -eq 2 ]; then
    # The control commands, as the simulator of VELNOR_SIM_CONTROL lists them.
    local commands
    commands=$("${COMP_WORDS[0]}" ctl help 2>/dev/null | sed 's/^ok commands: //; s/ | /\n/g' | cut -d' ' -f1 | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$current")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "ctl $(_velnor_words "${COMP_WORDS[0]}")" -- "$current")
}

complete -F _velnor velnor
complete -F _velnor_sim velnor-sim
