"""One optimizer at a time in a folder: a second one, in another process or in the same script, fails
before any analysis while the first may still rewrite the history file; used one after another they keep
every record. Folders whose history files are links to one file count as one folder; a folder that cannot
be written is refused before any analysis."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tarnwick.base.ego as ego

from children import Job, child_env
from problems import make_problem

HERE = Path(__file__).resolve().parent


def problem(on_analysis=lambda: None):
    """f = |x|^2 + y^2 under a linear and a nonlinear constraint; on_analysis() runs first in every analysis."""

    def compute(v):
        on_analysis()
        x, y = v["x"], v["y"][0]
        return {"f": x @ x + y * y, "g": x[0] + x[1] + y, "h": x[0] * y}

    return make_problem(
        inputs={"x": [0.5, 0.25], "y": 0.0}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
        design_vars=[("x", dict(lower=-1.0, upper=1.0)), ("y", dict(lower=-2.0, upper=2.0))],
        constraints=[("g", dict(upper=1.0, linear=True)), ("h", dict(lower=-2.0))],
    )


def refusal(folder):
    return (f"Another optimizer is working in the folder {folder} and may still rewrite its history file there; "
            "a second one would drop its records. Start this one in another folder or once that one has ended.")


def records():
    with open("ego_history.json", encoding="utf-8") as file:
        samples = json.load(file)["samples"]
    assert [record["sample_id"] for record in samples] == list(range(len(samples)))
    return samples


# The first analysis waits until the file "go" appears in the working directory.
HOLDING_RUN = """
import os, sys, time
sys.path[:0] = {path!r}
from test_folder import problem
import tarnwick.base.ego as ego

def hold():
    if not os.path.exists("go"):
        print("HOLDING", flush=True)
        deadline = time.monotonic() + 60
        while not os.path.exists("go") and time.monotonic() < deadline:
            time.sleep(0.02)

ego.ego_optimizer(problem(hold), n_doe=4, ego_n_iters=1, seed=1).run()
"""


def test_a_second_process_in_the_folder_fails_before_any_analysis(in_tmp_dir):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]))
    child = subprocess.Popen([sys.executable, "-c", HOLDING_RUN.format(path=[str(HERE), *sys.path])], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in child.stdout:
            if line.startswith("HOLDING"):
                break
        analyses = []
        opt = ego.ego_optimizer(problem(lambda: analyses.append(1)), n_doe=4, ego_n_iters=0)
        with pytest.raises(RuntimeError) as refused:
            opt.run()
        assert str(refused.value) == refusal(os.getcwd())
        assert analyses == [] and opt.evaluation_count == 0
    finally:
        Path("go").touch()
        _, errors = child.communicate(timeout=120)
    assert child.returncode == 0, errors[-3000:]
    first = records()
    assert len(first) >= 1 + 4

    # Once the other has ended, the same optimizer runs and keeps every record the other wrote.
    opt.run()
    assert records()[:len(first)] == first and len(records()) > len(first)


# A second run, of three analyses, on every rank of an MPI launch in a folder that the test prepared; rank 0
# prints how it ended on each rank and how many analyses each made.
SECOND_RUN = """
import json, os, sys
sys.path[:0] = {path!r}
from mpi4py import MPI
from test_folder import problem
import tarnwick.base.ego as ego

analyses = []
try:
    ego.ego_optimizer(problem(lambda: analyses.append(1)), n_doe=3, ego_n_iters=0).run()
    ended = "no error"
except Exception as error:
    ended = f"{{type(error).__name__}}: {{error}}"
ended = MPI.COMM_WORLD.gather([ended, len(analyses)], root=0)
if MPI.COMM_WORLD.rank == 0:
    print(json.dumps(ended))
"""


def lock_removed(lock):
    lock.unlink()


def lock_renamed(lock):
    lock.rename(lock.with_name(lock.name + ".old"))


def lock_replaced(lock):
    lock.with_name("new").write_text("")
    lock.with_name("new").rename(lock)


def room_taken(lock):
    """Leaves 16 KiB free: room for the holder's next records, not for the 64 KiB more that a run asks for."""
    status = os.statvfs(lock.parent)
    lock.with_name("filler").write_bytes(b"x" * (status.f_bavail * status.f_frsize - (16 << 10)))


def free_bytes(folder):
    status = os.statvfs(folder)
    return status.f_bavail * status.f_frsize


@pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed")
@pytest.mark.parametrize("processes", [1, 3])
@pytest.mark.parametrize("change", [lock_removed, lock_renamed, lock_replaced, room_taken],
                         ids=["lock file removed", "lock file renamed", "lock file replaced", "no room left"])
def test_a_held_folder_refuses_a_second_run_however_its_lock_file_or_room_changes(tmp_path, change, processes):
    """While one run works, its lock file is removed, renamed or replaced, or the file system filled: a second
    run, on one process or three, is still refused by the lock before any analysis, and makes nothing and takes
    no room in the folder; the first keeps every record."""
    folder = tmp_path / "work"
    folder.mkdir()
    if change is room_taken and (os.geteuid() != 0 or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(folder)], capture_output=True).returncode):
        pytest.skip("a small file system cannot be mounted here")
    holder = None
    try:
        holder = subprocess.Popen([sys.executable, "-c", HOLDING_RUN.format(path=[str(HERE), *sys.path])],
                                  cwd=folder, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        for line in holder.stdout:
            if line.startswith("HOLDING"):
                break
        change(folder / "ego_history.json.lock")
        room = free_bytes if change is room_taken else lambda folder: None  # the folder's own file system only
        before = sorted(os.listdir(folder)), room(folder)
        job = Job(processes, [sys.executable, "-c", SECOND_RUN.format(path=[str(HERE), *sys.path])], folder,
                  outputs=tmp_path).wait(timeout=300)  # its outputs outside the folder, which must stay as it was
        assert job.returncode == 0, job.shown()
        assert json.loads(job.out(0).splitlines()[-1]) == [[f"RuntimeError: {refusal(folder)}", 0]] * processes
        assert (sorted(os.listdir(folder)), room(folder)) == before
        (folder / "filler").unlink(missing_ok=True)
    finally:
        if holder is not None:
            (folder / "go").touch()
            _, errors = holder.communicate(timeout=120)
            history = (folder / "ego_history.json").read_bytes() if holder.returncode == 0 else b""
        if folder.is_mount():
            subprocess.run(["umount", str(folder)], check=True)
    assert holder.returncode == 0, errors[-3000:]
    samples = json.loads(history)["samples"]
    assert [record["sample_id"] for record in samples] == list(range(len(samples)))
    assert [record["source"] for record in samples] in (["baseline"] + ["doe"] * 4 + ["infill"] * n for n in (0, 1))


def run_once(inner, refused):
    """Runs inner from inside another run, the first time only; refused gets its error's text."""
    if not refused:
        try:
            inner.run()
            refused.append("no error")
        except RuntimeError as error:
            refused.append(str(error))


def test_a_second_optimizer_of_the_same_script_fails_before_any_analysis(in_tmp_dir):
    inner_analyses, refused = [], []
    outer = ego.ego_optimizer(problem(lambda: run_once(inner, refused)), n_doe=4, ego_n_iters=1)
    inner = ego.ego_optimizer(problem(lambda: inner_analyses.append(1)), n_doe=4, ego_n_iters=1)
    outer.run()
    assert refused == [refusal(os.getcwd())]
    assert inner_analyses == [] and inner.evaluation_count == 0
    assert len(records()) == outer.evaluation_count - 1  # all but the verification


def test_optimizers_used_one_after_another_keep_every_record(in_tmp_dir):
    first = ego.ego_optimizer(problem(), n_doe=4, ego_n_iters=1, seed=1)
    second = ego.ego_optimizer(problem(), n_doe=5, ego_n_iters=1, seed=2)  # built before the first runs
    kept = []
    for opt in (first, second, first):  # the first again, after the second rewrote the file
        opt.run()
        now = records()
        assert now[:len(kept)] == kept and len(now) > len(kept)
        kept = now

    opt = ego.ego_optimizer(problem(), n_doe=3, ego_n_iters=0)
    opt.run()
    opt = ego.ego_optimizer(problem(), n_doe=3, ego_n_iters=0)  # the old one is still alive while this is built
    opt.run()
    now = records()
    assert now[:len(kept)] == kept and len(now) == len(kept) + (1 + 3) + 1  # the second reuses the first's DOE


def test_folders_linked_to_one_history_file_count_as_one(tmp_path, monkeypatch):
    """a/ego_history.json and b/ego_history.json are links to store/shared.json, not made yet."""
    for folder in ("a", "b", "store"):
        (tmp_path / folder).mkdir()
    (tmp_path / "a" / "ego_history.json").symlink_to("../store/shared.json")
    (tmp_path / "b" / "ego_history.json").symlink_to(tmp_path / "store" / "shared.json")
    shared = tmp_path / "store" / "shared.json"

    def shared_records():
        return json.loads(shared.read_text(encoding="utf-8"))["samples"]

    monkeypatch.chdir(tmp_path / "b")
    inner_analyses, refused = [], []
    inner = ego.ego_optimizer(problem(lambda: inner_analyses.append(1)), n_doe=4, ego_n_iters=1)
    monkeypatch.chdir(tmp_path / "a")
    outer = ego.ego_optimizer(problem(lambda: run_once(inner, refused)), n_doe=4, ego_n_iters=1)
    outer.run()
    assert refused == [refusal(tmp_path / "store").replace(
        " there;", f" there ({tmp_path / 'b' / 'ego_history.json'} is a link to {shared});")]
    assert inner_analyses == [] and inner.evaluation_count == 0
    first = shared_records()
    assert len(first) == outer.evaluation_count - 1  # all but the verification

    # One after the other, through either link, every record is kept in the one file.
    inner.run()
    assert shared_records()[:len(first)] == first
    assert len(shared_records()) == len(first) + inner.evaluation_count - 1
    assert all((tmp_path / folder / "ego_history.json").is_symlink() for folder in ("a", "b"))
    assert sorted(os.listdir(tmp_path / "store")) == ["shared.json", "shared.json.lock"]


# The start of a child script run in a folder the test prepared, and its run of three analyses, ended by an
# OSError or by nothing.
CHILD_START = """
import json, os, sys
sys.path[:0] = {path!r}
os.chdir({directory!r})
from test_folder import problem
import tarnwick.base.ego as ego
"""
CHILD_RUN = """analyses = []
opt = ego.ego_optimizer(problem(lambda: analyses.append(1)), n_doe=3, ego_n_iters=0)
try:
    opt.run()
    ended = ["no error"]
except OSError as error:
    ended = [type(error).__name__, error.errno, error.filename, str(error)]
"""

# A second optimizer in a folder made read-only, in a process without the capabilities that let root write
# anywhere; the last line says how its run ended.
READ_ONLY_RUN = CHILD_START + """if {earlier!r}:
    ego.ego_optimizer(problem(), n_doe=3, ego_n_iters=0).run()
before = {{name: open(name, "rb").read() for name in os.listdir(".")}}
os.chmod(".", 0o555)
""" + CHILD_RUN + """after = {{name: open(name, "rb").read() for name in os.listdir(".")}}
print(json.dumps(ended + [len(analyses), opt.evaluation_count, after == before, sorted(after)]))
"""


@pytest.mark.parametrize("earlier", [False, True], ids=["empty folder", "folder of an earlier run"])
def test_a_folder_that_cannot_be_written_is_refused_before_any_analysis(tmp_path, earlier):
    command = [sys.executable, "-c",
               READ_ONLY_RUN.format(path=[str(HERE), *sys.path], directory=str(tmp_path), earlier=earlier)]
    if os.geteuid() == 0:  # root writes anywhere: run without the capabilities that let it
        if shutil.which("setpriv") is None:
            pytest.skip("root without setpriv cannot be refused a write")
        command = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--", *command]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]))
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    finally:
        os.chmod(tmp_path, 0o755)
    assert done.returncode == 0, done.stderr[-3000:]
    ended = json.loads(done.stdout.splitlines()[-1])
    names = ["ego_history.json", "ego_history.json.lock"] if earlier else []
    assert ended == ["PermissionError", 13, str(tmp_path),
                     f"[Errno 13] Permission denied; the history file cannot be written in the folder: "
                     f"'{tmp_path}'", 0, 0, True, names]


@pytest.mark.skipif(shutil.which("mpirun") is None, reason="mpirun is not installed")
@pytest.mark.parametrize("processes", [1, 3])
def test_a_run_keeps_its_file_whatever_happens_to_the_names_and_takes_any_folder_name(tmp_path, processes):
    """folder_child.py: a link re-pointed and the working folder renamed during a run, then runs in a folder whose
    name is not UTF-8."""
    job = Job(processes, [sys.executable, HERE / "folder_child.py"], tmp_path).wait(timeout=300)
    assert job.returncode == 0, job.shown()
    (result,) = [json.loads(line) for line in job.lines(0, "RESULT ")]
    # Every record of the run in the file it started with, its own DOE analysed (not the other file's reused); the
    # other folder's file and the new folder untouched.
    assert result["names"] == {"relink": [True, 4, True, "../other/ego_history.json"], "rename": [True, []]}
    folder = os.fsdecode(bytes(tmp_path) + b"/bad\xff")
    assert result["not_utf8"] == {
        "folder": folder, "history_file": folder + "/ego_history.json",
        "records": (1 + 3 + 1) + (1 + 1), "counts": [6, 3],  # the restart reuses the DOE
        "refused": [[refusal(folder)]] * processes}
    shown = folder.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    assert f"EGO:INFO Loaded 3 saved DOE samples from {shown}/ego_history.json.\n" in job.out(0)


def test_a_model_that_forks_leaves_the_folder_free(in_tmp_dir):
    """Workers of a process pool made inside compute outlive the run; the next run in the folder is not refused."""
    import multiprocessing

    pools = []

    def start_pool():
        if not pools:
            pools.append(multiprocessing.get_context("fork").Pool(2))

    try:
        ego.ego_optimizer(problem(start_pool), n_doe=3, ego_n_iters=0).run()
        assert all(worker.is_alive() for worker in pools[0]._pool)
        ego.ego_optimizer(problem(), n_doe=3, ego_n_iters=0).run()
    finally:
        for pool in pools:
            pool.terminate()
            pool.join()
    assert len(records()) == (1 + 3) + 1  # the second run reuses the DOE


def test_a_folder_near_the_path_length_limit_takes_every_record(tmp_path, monkeypatch):
    """The temporary file's name is made beside the history file, its length fixed: a path that leaves no room
    for a full temporary file path records every analysis."""
    limit = os.pathconf("/", "PC_PATH_MAX")
    folder = str(tmp_path)
    while len(folder) + len("/ego_history.json") < limit - 12:
        folder += "/" + "d" * min(200, limit - 13 - len("/ego_history.json") - len(folder) - 1)
    os.makedirs(folder)
    monkeypatch.chdir(folder)
    opt = ego.ego_optimizer(problem(), n_doe=11, ego_n_iters=1)
    opt.run()
    assert len(records()) == opt.evaluation_count - 1 >= 1 + 11


# A run in a folder prepared by the test, in a process without the capabilities that let root write anywhere or
# replace other users' files; the last line says how it ended.
REFUSED_RUN = CHILD_START + CHILD_RUN + """print(json.dumps(ended + [len(analyses), opt.evaluation_count]))
"""


def without_override(command):
    if os.geteuid() != 0:
        return command
    if shutil.which("setpriv") is None:
        pytest.skip("root without setpriv cannot be refused a write")
    return ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--", *command]


def full_file_system(folder):
    """A file system of 64 KiB at folder, its history file taking half of it; skips where nothing can be mounted."""
    folder.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                                           capture_output=True).returncode != 0:
        pytest.skip("a small file system cannot be mounted here")
    (folder / "ego_history.json").write_text('{"samples": []}' + " " * 32000)
    return folder / "ego_history.json"


def sticky_folder_of_others(folder):
    """A folder anyone may write, as /tmp, holding another user's history file."""
    folder.mkdir()
    (folder / "ego_history.json").write_text('{"samples": []}')
    os.chown(folder / "ego_history.json", 4243, 4243)
    os.chmod(folder, 0o1777)
    os.chown(folder, 4242, 4242)
    return folder / "ego_history.json"


def link_through_a_missing_folder(folder):
    folder.mkdir()
    (folder / "h.json").write_text('{"samples": [{"sample_id": 0}]}')
    (folder / "ego_history.json").symlink_to("missing/../h.json")
    return folder / "ego_history.json"


def history_folder(folder):
    (folder / "ego_history.json").mkdir(parents=True)
    return folder / "ego_history.json"


@pytest.mark.parametrize("make, kind, errno_value, cause", [
    (history_folder, "IsADirectoryError", 21, "Is a directory; the history file cannot be written"),
    (link_through_a_missing_folder, "FileNotFoundError", 2,
     "No such file or directory; the history file is a symbolic link that the system cannot follow"),
    (sticky_folder_of_others, "PermissionError", 1, "Operation not permitted; the history file belongs to another "
                                                    "user in a folder where only the owner may replace it"),
    (full_file_system, "OSError", 28, "No space left on device; the history file cannot be written"),
], ids=["a folder", "a link through a missing folder", "another user's file in a sticky folder",
        "a full file system"])
def test_a_history_file_that_cannot_be_replaced_is_refused_before_any_analysis(tmp_path, make, kind, errno_value,
                                                                              cause):
    if make is sticky_folder_of_others and os.geteuid() != 0:
        pytest.skip("needs root to give the files to other users")
    folder = tmp_path / "work"
    try:
        history = make(folder)
        before = {name: (folder / name).read_bytes() if (folder / name).is_file() else None
                  for name in os.listdir(folder)}
        command = [sys.executable, "-c", REFUSED_RUN.format(path=[str(HERE), *sys.path], directory=str(folder))]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]))
        done = subprocess.run(without_override(command), env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr[-3000:]
        ended = json.loads(done.stdout.splitlines()[-1])
        assert ended == [kind, errno_value, str(history), f"[Errno {errno_value}] {cause}: '{history}'", 0, 0]
        assert {name: (folder / name).read_bytes() if (folder / name).is_file() else None
                for name in os.listdir(folder)} == before
    finally:
        if folder.is_mount():
            subprocess.run(["umount", str(folder)], check=True)
        if folder.exists():
            os.chown(folder, os.geteuid(), os.getegid())


# A run whose history file is a link into a folder whose mode the test set, in a process without the capabilities
# that let root read any folder; the last line says how it ended.
LINKED_RUN = CHILD_START + CHILD_RUN + """with open("ego_history.json", encoding="utf-8") as file:
    recorded = len(json.load(file)["samples"])
print(json.dumps(ended + [opt.evaluation_count, recorded]))
"""


@pytest.mark.parametrize("mode", [0o311, 0o755], ids=["written and searched, not read", "read too"])
def test_a_folder_that_cannot_be_locked_itself_is_named_on_the_console(tmp_path, mode):
    """Where only the lock file keeps a second run out, one console line says so, and the run records every
    analysis but the verification. (OpenMDAO lists the working folder: the history file leads elsewhere.)"""
    for folder in ("work", "store"):
        (tmp_path / folder).mkdir()
    (tmp_path / "work" / "ego_history.json").symlink_to("../store/ego_history.json")
    command = [sys.executable, "-c", LINKED_RUN.format(path=[str(HERE), *sys.path], directory=str(tmp_path / "work"))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]))
    os.chmod(tmp_path / "store", mode)
    try:
        done = subprocess.run(without_override(command), env=env, capture_output=True, text=True, timeout=120)
    finally:
        os.chmod(tmp_path / "store", 0o755)
    assert done.returncode == 0, done.stderr[-3000:]
    ended = json.loads(done.stdout.splitlines()[-1])
    assert ended[0] == "no error" and ended[2] == ended[1] - 1 >= 1 + 3
    said = (f"EGO:INFO The folder {tmp_path / 'store'} itself cannot be locked (Permission denied): only the lock "
            "file ego_history.json.lock keeps another optimizer out, so removing, renaming or replacing that file "
            "during this run lets one in to overwrite the history file.")
    assert [line for line in done.stdout.splitlines() if "cannot be locked" in line] == ([said] if mode == 0o311
                                                                                          else [])
