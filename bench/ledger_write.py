#!/usr/bin/python3
"""Recording one sample into a ledger of 1,000 records, side by side.

C++: build the record and rewrite the whole history file atomically
(temporary file, fsync, rename, directory fsync), by the bench binary
ledger_write. Python: json.dump(payload, f, indent=2, sort_keys=True) of the
same 1,000 records to a file opened for writing, as a plain in-place rewrite
(no fsync). Both run in the same invocation, in a temporary directory under
the current one.

    /usr/bin/python3 bench/ledger_write.py [--binary build/bench/ledger_write] [--repeats 50]
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time


def time_python_dump(payload, path, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        with open(path, "w", encoding="utf-8") as f:
            json.dump(payload, f, indent=2, sort_keys=True)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "bench", "ledger_write"))
    parser.add_argument("--repeats", type=int, default=50)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=os.getcwd()) as directory:
        line = subprocess.run([args.binary, directory, str(args.repeats)], check=True, capture_output=True,
                              text=True).stdout
        cpp = json.loads(line)
        history = os.path.join(directory, "ego_history.json")
        with open(history, encoding="utf-8") as f:
            payload = json.load(f)
        assert len(payload["samples"]) == 1000
        python_path = os.path.join(directory, "python_history.json")
        python_ms = time_python_dump(payload, python_path, args.repeats)
        with open(history, "rb") as a, open(python_path, "rb") as b:
            identical = a.read() == b.read()

    print(f"ledger of {len(payload['samples'])} records, medians of {args.repeats} runs")
    print(f"  C++    record one sample (build + atomic rewrite): {cpp['record_one_sample_ms']:9.3f} ms")
    print(f"           of which serialize:                      {cpp['serialize_ms']:9.3f} ms")
    print(f"           of which atomic replace (fsync, rename): {cpp['atomic_replace_ms']:9.3f} ms")
    print(f"  Python json.dump(indent=2, sort_keys=True):       {python_ms:9.3f} ms")
    print(f"  ratio Python / C++ (record one sample):           {python_ms / cpp['record_one_sample_ms']:9.2f}")
    print(f"  ratio Python / C++ (serialize only):              {python_ms / cpp['serialize_ms']:9.2f}")
    print(f"  same bytes as Python's dump:                      {'yes' if identical else 'NO'}")


if __name__ == "__main__":
    main()
