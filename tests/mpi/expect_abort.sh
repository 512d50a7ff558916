#!/usr/bin/env bash
# Runs one MPI test script on 3 ranks, as launch.sh does, where the job must
# end in an abort of the communicator: it passes when the job fails and the
# ranks' output holds exactly one line that starts with "EGO: rank " and that
# line matches PATTERN (an extended regular expression). The lines are read
# from the file that mpirun keeps for each rank's stdout and stderr, where no
# other rank's output can cut them.
#   expect_abort.sh PACKAGE_DIR MPIEXEC PYTHON SCRIPT PATTERN [ARGUMENT...]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package_dir="$1" mpiexec="$2" python="$3" script="$4" pattern="$5"
shift 5
output="$(mktemp -d)"
trap 'rm -rf "$output"' EXIT
started=$SECONDS
EGO_MPI_OUTPUT="$output/ranks" bash "$here/launch.sh" "$package_dir" "$mpiexec" "$python" "$script" "$@" \
  >"$output/console" 2>&1
status=$?
cat "$output/console"
ranks=("$output"/ranks/*/rank.*)
if [ ! -d "${ranks[0]}" ]; then
  echo "FAILED: mpirun kept no output of the ranks in $output/ranks"
  echo "0 passed, 1 failed"
  exit 1
fi
said="$(grep -h -E '^EGO: rank ' "$output"/ranks/*/rank.*/stdout "$output"/ranks/*/rank.*/stderr)"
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
