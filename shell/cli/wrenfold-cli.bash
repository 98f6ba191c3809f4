# bash completion for wrenfold-cli. Item names are not completed: listing them
# would need the vault, and so an approval, at every Tab.
_wrenfold_cli() {
  local cur prev cmd i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  cmd=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --socket|--field|--length|--words|--separator) ((i++)) ;;
      -*) ;;
      *) cmd=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    --socket) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --field) COMPREPLY=($(compgen -W "username password url notes" -- "$cur")); return ;;
    --length|--words|--separator) return ;;
  esac
  local opts
  case $cmd in
    '') COMPREPLY=($(compgen -W "status ls show copy totp generate lock unlock --socket --help --version" -- "$cur")); return ;;
    ls) opts="--json" ;;
    show) opts="--field --reveal --json" ;;
    copy) opts="--field" ;;
    totp) opts="--json" ;;
    generate) opts="--length --no-symbols --words --separator" ;;
    status) opts="--json" ;;
    *) opts="" ;;
  esac
  [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$opts" -- "$cur"))
}
complete -F _wrenfold_cli wrenfold-cli
