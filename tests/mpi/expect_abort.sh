#!/usr/bin/env bash
# Runs one MPI test script on 3 ranks, as launch.sh does, where the job must
# end in an abort of the communicator: it passes when the job fails and its
# output holds exactly one line that starts with "EGO: rank " and that line
# matches PATTERN (an extended regular expression).
#   expect_abort.sh PACKAGE_DIR MPIEXEC PYTHON SCRIPT PATTERN [ARGUMENT...]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package_dir="$1" mpiexec="$2" python="$3" script="$4" pattern="$5"
shift 5
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
started=$SECONDS
bash "$here/launch.sh" "$package_dir" "$mpiexec" "$python" "$script" "$@" >"$output" 2>&1
status=$?
cat "$output"
said="$(grep -E '^EGO: rank ' "$output")"
if [ "$status" -eq 0 ]; then
  echo "FAILED: the job ended with status 0; an abort was expected"
elif [ "$(grep -c '' <<<"$said")" -ne 1 ] || [ -z "$said" ]; then
  echo "FAILED: expected exactly one line starting with 'EGO: rank ', found: ${said:-none}"
elif ! grep -Eq -- "$pattern" <<<"$said"; then
  echo "FAILED: the abort message does not match: $pattern"
else
  echo "ok: the job aborted with status $status after $((SECONDS - started)) s"
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
