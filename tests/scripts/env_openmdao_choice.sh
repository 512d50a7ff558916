#!/usr/bin/env bash
# The scripts' environment must put the OpenMDAO stand-in on PYTHONPATH only
# where the Python that runs the module imports no other OpenMDAO (on PYTHONPATH
# it would shadow one installed into a virtual environment), and
# describe_openmdao must name the OpenMDAO that Python then imports. A virtual
# environment without Debian's packages and a fake `openmdao` package make the
# check mean the same on every machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

venv="$tmp/venv"
/usr/bin/python3 -m venv --without-pip "$venv"
site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
fake_package() {  # a folder holding a fake openmdao package
  mkdir -p "$1/openmdao"
  echo '__version__ = "9.9.9+fake"' >"$1/openmdao/__init__.py"
}

# Sources env.sh as the scripts do, with only the variables given (PYTHONPATH,
# VIRTUAL_ENV, EGO_PYTHON; empty for unset); prints whether the stand-in is on
# PYTHONPATH and what describe_openmdao says.
load='set -euo pipefail
source "$1/scripts/env.sh"
case ":$PYTHONPATH:" in *":$1/stand_in:"*) on_path=yes ;; *) on_path=no ;; esac
echo "stand-in on PYTHONPATH: $on_path; OpenMDAO: $(describe_openmdao)"'
# $1: what is set up, $2: the current folder, $3 $4 $5: PYTHONPATH, VIRTUAL_ENV,
# EGO_PYTHON, $6: the expected line.
check() {
  local vars=(env -u PYTHONPATH -u VIRTUAL_ENV -u EGO_PYTHON)
  [ -z "$3" ] || vars+=("PYTHONPATH=$3")
  [ -z "$4" ] || vars+=("VIRTUAL_ENV=$4")
  [ -z "$5" ] || vars+=("EGO_PYTHON=$5")
  local output
  output="$(cd "$2" && "${vars[@]}" bash -c "$load" _ "$root" 2>&1)" || {
    echo "FAIL ($1): the scripts' environment did not load:"
    echo "$output"
    exit 1
  }
  if [ "$output" != "$6" ]; then
    echo "FAIL ($1): expected"
    echo "  $6"
    echo "got"
    echo "  $output"
    exit 1
  fi
}

check "no OpenMDAO anywhere" "$tmp" "" "" "$venv/bin/python" \
  "stand-in on PYTHONPATH: yes; OpenMDAO: stand-in"
fake_package "$tmp/user"
# A script run later does not search the current folder.
check "an openmdao folder in the current folder only" "$tmp/user" "" "" "$venv/bin/python" \
  "stand-in on PYTHONPATH: yes; OpenMDAO: stand-in"
check "an OpenMDAO on the user's PYTHONPATH" "$tmp" "$tmp/user" "" "$venv/bin/python" \
  "stand-in on PYTHONPATH: no; OpenMDAO: 9.9.9+fake from $tmp/user"
fake_package "$site"
check "an OpenMDAO installed into the active virtual environment" "$tmp" "" "$venv" "" \
  "stand-in on PYTHONPATH: no; OpenMDAO: 9.9.9+fake from $site"
check "an OpenMDAO installed into the virtual environment EGO_PYTHON names" "$tmp" "" "" "$venv/bin/python" \
  "stand-in on PYTHONPATH: no; OpenMDAO: 9.9.9+fake from $site"
echo "ok: the scripts' environment adds the stand-in only where no other OpenMDAO is importable"
