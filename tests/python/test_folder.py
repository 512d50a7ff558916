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


# A second optimizer in a folder made read-only, in a process without the capabilities that let root write
# anywhere; the last line says how its run ended.
READ_ONLY_RUN = """
import json, os, sys
sys.path[:0] = {path!r}
os.chdir({directory!r})
from test_folder import problem
import tarnwick.base.ego as ego
if {earlier!r}:
    ego.ego_optimizer(problem(), n_doe=3, ego_n_iters=0).run()
before = {{name: open(name, "rb").read() for name in os.listdir(".")}}
os.chmod(".", 0o555)
analyses = []
opt = ego.ego_optimizer(problem(lambda: analyses.append(1)), n_doe=3, ego_n_iters=0)
try:
    opt.run()
    ended = ["no error"]
except OSError as error:
    ended = [type(error).__name__, error.errno, error.filename, str(error)]
after = {{name: open(name, "rb").read() for name in os.listdir(".")}}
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
