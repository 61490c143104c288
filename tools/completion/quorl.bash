# Bash completion of quorl and its companion programs. The options of a
# program are those its own usage text names at the start of a line (quorl
# prints it when run without arguments, the others with --help), read the
# first time they are needed and kept for the session, so the completion
# follows the programs as they change. A word that does not start with "-"
# completes as a file name.
#
# Installed as share/bash-completion/completions/quorl and under the name
# of each companion program, where bash-completion looks for it on demand;
# sourcing it also works on its own (no bash-completion functions needed).

# Options of each program seen in this session, by its path: one line of
# words separated by spaces.
declare -gA _quorl_options_seen=()

# Prints the options that the program at path names in its usage text.
_quorl_read_options() {
  local path=$1 text line options=""
  if [ "${path##*/}" = quorl ]; then
    text=$("$path" </dev/null 2>/dev/null)
  else
    text=$("$path" --help </dev/null 2>/dev/null)
  fi
  local pattern='^[[:space:]]+(-[[:alnum:]]|--[[:alnum:]][[:alnum:]-]*)(,[[:space:]]+(--[[:alnum:]][[:alnum:]-]*))?'
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] || continue
    case " $options " in
      *" ${BASH_REMATCH[1]} "*) ;;
      *) options+="${options:+ }${BASH_REMATCH[1]}" ;;
    esac
    [ -n "${BASH_REMATCH[3]}" ] && options+=" ${BASH_REMATCH[3]}"
  done <<<"$text"
  printf '%s' "$options"
}

# The completion function: $1 the program as typed, $2 the word to
# complete.
_quorl_complete() {
  local cur=$2 path
  COMPREPLY=()
  [[ $cur == -* ]] || return 0
  if [[ $1 == */* ]]; then
    path=$1
  else
    path=$(type -P -- "$1") || return 0
  fi
  [ -x "$path" ] || return 0
  if [ -z "${_quorl_options_seen[$path]+set}" ]; then
    _quorl_options_seen[$path]=$(_quorl_read_options "$path")
  fi
  local IFS=$' \t\n'
  # shellcheck disable=SC2207  # option words hold no spaces or globs
  COMPREPLY=($(compgen -W "${_quorl_options_seen[$path]}" -- "$cur"))
}

complete -o default -F _quorl_complete quorl quorl-sim quorl-dump \
  quorl-export quorl-plot quorl-waves quorl-batch quorl-batch-page \
  quorl-serve
