# Sourced by the scripts: names the step that runs, so that a failure says
# which step failed instead of ending silently, and removes temporary folders
# at exit.
#
#   step "Building"            # prints "== Building" and remembers it
#   remove_at_exit "$workdir"  # removed however the script ends

script_name="$(basename "$0")"
current_step="start"
exit_removals=()

step() {
  current_step="$1"
  echo "== $1"
}

remove_at_exit() {
  exit_removals+=("$@")
}

finish_script() {
  local status=$?
  if ((${#exit_removals[@]})); then rm -rf "${exit_removals[@]}"; fi
  if [ "$status" -ne 0 ]; then
    echo "$script_name: step \"$current_step\" failed (exit status $status)" >&2
  fi
  exit "$status"
}
trap finish_script EXIT
