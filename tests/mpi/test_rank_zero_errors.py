"""Rank 0's console failing during a run on 3 ranks: every rank raises the
error that rank 0's sys.stdout raised, as the same kind with the same errno
and text (a kind of the problem's own as a RuntimeError naming it), and only
after the analysis under way is recorded in the history file."""

import io
import json
import sys

from harness import RANK, assert_equal, check, everywhere, finish, in_work_dir
from problems import make_problem
from tarnwick.base.ego import ego_optimizer


class ConsoleGone(Exception):
    """An error class of the user's own, which the other ranks cannot look up."""


class BrokenConsole(io.StringIO):
    """A sys.stdout that raises `error` at the n-th line starting with `line`, and at every write after it."""

    def __init__(self, line, n, error):
        super().__init__()
        self.line, self.left, self.error = "EGO:INFO " + line, n, error

    def write(self, text):
        self.left -= text.startswith(self.line)
        if self.left <= 0:
            raise self.error
        return super().write(text)


def compute(v):
    x = v["x"]
    return {"f": (x[0] - 1) ** 2 + (x[1] - 2) ** 2, "g": x[0] + x[1], "h": x[0] - x[1]}


def make():
    return make_problem(inputs={"x": [3.0, 3.0]}, outputs={"f": 0.0, "g": 0.0, "h": 0.0}, compute=compute,
                        design_vars=[("x", dict(lower=0.0, upper=4.0))],
                        constraints=[("g", dict(upper=5.0, linear=True)), ("h", dict(lower=-3.0))])


def described(error):
    return (type(error).__name__, getattr(error, "errno", None), getattr(error, "strerror", None),
            getattr(error, "filename", None), str(error))


def run_with_broken_console(line, n, error):
    """Every rank's described error (None after a return); on rank 0, the history
    records' sources and the number of analyses made."""
    in_work_dir()
    opt = ego_optimizer(make(), n_doe=3, ego_n_iters=2, seed=4, n_multi_start=2)
    saved = sys.stdout
    if RANK == 0:
        sys.stdout = BrokenConsole(line, n, error)
    try:
        opt.run()
        raised = None
    except Exception as caught:  # noqa: BLE001 - the kind is what the test looks at
        raised = described(caught)
    finally:
        sys.stdout = saved
    if RANK != 0:
        return everywhere(raised), None, None
    with open("ego_history.json", encoding="utf-8") as file:
        sources = [record["source"] for record in json.load(file)["samples"]]
    return everywhere(raised), sources, opt.evaluation_count


# Raised by rank 0's console while the second DOE candidate is analysed.
KINDS = [
    ("BrokenPipeError", BrokenPipeError(32, "Broken pipe"), None),
    ("PermissionError with a file name", PermissionError(13, "Permission denied", "run.log"), None),
    ("OSError without errno", OSError("console lost"), None),
    ("ZeroDivisionError", ZeroDivisionError("division by zero"), None),
    ("AttributeError", AttributeError("'NoneType' object has no attribute 'write'"), None),
    ("KeyError", KeyError("k"), None),
    ("KeyError without key", KeyError(), None),
    ("a class of the user's own", ConsoleGone("console gone"),
     ("RuntimeError", None, None, None, "ConsoleGone: console gone")),
]
seen = [(name, error, elsewhere) + run_with_broken_console("DOE candidate 2/3: analysis", 1, error)
        for name, error, elsewhere in KINDS]


def same_error_on_every_rank():
    assert_equal([(name, raised) for name, _, _, raised, _, _ in seen],
                 [(name, [described(error)] + [elsewhere or described(error)] * 2)
                  for name, error, elsewhere, _, _, _ in seen])
    if RANK == 0:
        # the analysis under way when the console failed is recorded before the error is raised
        assert_equal([(name, sources, analyses) for name, _, _, _, sources, analyses in seen],
                     [(name, ["baseline", "doe", "doe"], 3) for name, _, _, _, _, _ in seen])


check("rank 0's errors reach every rank with their kind, errno and text", same_error_on_every_rank)

# A broken pipe while an analysis is under way: the second DOE candidate's
# results, the first infill's header or its results.
LINES = [("  objective f = ", 3, ["baseline", "doe", "doe"]),
         ("EGO iteration 1/2: analysis", 1, ["baseline", "doe", "doe", "doe", "infill"]),
         ("  feasible = ", 5, ["baseline", "doe", "doe", "doe", "infill"])]
broken = [(line, sources) + run_with_broken_console(line, n, BrokenPipeError(32, "Broken pipe"))
          for line, n, sources in LINES]


def every_completed_analysis_is_recorded():
    if RANK == 0:
        assert_equal([(line, sources, analyses) for line, _, _, sources, analyses in broken],
                     [(line, sources, len(sources)) for line, sources, _, _, _ in broken])
    expected = ("BrokenPipeError", 32, "Broken pipe", None, "[Errno 32] Broken pipe")
    assert_equal([(line, raised) for line, _, raised, _, _ in broken], [(line, [expected] * 3) for line, *_ in broken])


check("a broken console records every completed analysis, then raises on every rank",
      every_completed_analysis_is_recorded)

finish()
