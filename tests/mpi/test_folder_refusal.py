"""A folder that cannot take the history file, on 3 ranks sharing it: every rank refuses the run with the same
PermissionError naming the folder, before any analysis, whether the folder is empty or holds an earlier run's
history file; that file is left as it was. So are a history file that is a folder and another user's history file
in a sticky folder, each named with the cause, also where the folder's name is not UTF-8."""

import os
import shutil
import sys

# Root writes into any folder and replaces any file: every rank starts again without the capabilities that let it,
# before MPI is initialised (the process stays the one that mpirun started).
if os.geteuid() == 0 and os.environ.get("EGO_TEST_WITHOUT_OVERRIDE") != "1":
    if shutil.which("setpriv") is None:
        sys.exit("setpriv is needed to refuse root a write")
    os.environ["EGO_TEST_WITHOUT_OVERRIDE"] = "1"
    os.execvp("setpriv", ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--",
                          sys.executable, *sys.argv])

from harness import COMM, RANK, assert_equal, check, everywhere, finish, in_work_dir, outcome  # noqa: E402
from problems import quadratic_problem  # noqa: E402
from tarnwick.base.ego import ego_optimizer  # noqa: E402

analyses = []


def problem():
    return quadratic_problem(on_analysis=lambda: analyses.append(1))

def contents():
    return {name: open(name, "rb").read() for name in sorted(os.listdir("."))}


for earlier in (False, True):
    folder = in_work_dir()
    if earlier:
        everywhere(outcome(ego_optimizer(problem(), n_doe=3, ego_n_iters=0).run))
    before = contents() if RANK == 0 else None
    COMM.barrier()
    if RANK == 0:
        os.chmod(folder, 0o555)
    COMM.barrier()
    del analyses[:]
    opt = ego_optimizer(problem(), n_doe=3, ego_n_iters=0)
    refused = everywhere(outcome(opt.run))
    counts = everywhere((len(analyses), opt.evaluation_count))
    COMM.barrier()
    if RANK == 0:
        os.chmod(folder, 0o755)
    kept = contents() == before if RANK == 0 else True
    message = (f"PermissionError: [Errno 13] Permission denied; the history file cannot be written in the folder: "
               f"'{folder}'")
    check(f"{'the folder of an earlier run' if earlier else 'an empty folder'} is refused on every rank before any "
          "analysis", lambda: assert_equal((refused, counts), ([("error", message)] * 3, [(0, 0)] * 3)))
    check("the folder is left as it was", lambda: assert_equal(kept, True))


def history_folder(history):
    os.mkdir(history)


def another_users_file_in_a_sticky_folder(history):
    with open(history, "w") as file:
        file.write('{"samples": []}')
    os.chown(history, 4243, 4243)
    os.chmod(os.path.dirname(history), 0o1777)
    os.chown(os.path.dirname(history), 4242, 4242)


CASES = [("a history file that is a folder", history_folder, "IsADirectoryError: [Errno 21] Is a directory; the "
          "history file cannot be written"),
         ("another user's history file in a sticky folder", another_users_file_in_a_sticky_folder,
          "PermissionError: [Errno 1] Operation not permitted; the history file belongs to another user in a folder "
          "where only the owner may replace it")]
for name, make, cause in CASES:
    for folder_name in ("plain", os.fsdecode(b"bad\xff")):
        folder = os.path.join(in_work_dir(), folder_name)
        if RANK == 0:
            os.mkdir(folder)
            make(os.path.join(folder, "ego_history.json"))
        COMM.barrier()
        os.chdir(folder)
        del analyses[:]
        opt = ego_optimizer(problem(), n_doe=3, ego_n_iters=0)
        refused = everywhere(outcome(opt.run))
        counts = everywhere((len(analyses), opt.evaluation_count))
        history = os.path.join(folder, "ego_history.json")
        check(f"{name} ({folder_name!r}) is refused on every rank before any analysis, naming the file",
              lambda: assert_equal((refused, counts), ([("error", f"{cause}: {history!r}")] * 3, [(0, 0)] * 3)))
        COMM.barrier()
        if RANK == 0:
            os.chown(folder, 0, 0)  # for the clean-up, which may not remove others' files from a sticky folder
            os.chmod(folder, 0o755)
        COMM.barrier()

finish()
