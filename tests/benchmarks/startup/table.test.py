#!/usr/bin/env python3
"""One round of the start-up benchmark (scripts/bench-startup, on its own virtual display): its table must
come out whole, every line there in its order and every figure a number. The figures are not judged: one
round of a sanitised test build says nothing of speed.

Usage: table.test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys

N = r"(\d+(?:\.\d+)?)"  # a figure; nan and inf are not
LOAD = r"\d+\.\d+"


def row(label, unit, goal):
    """The two lines of a row: medians, ratio and goal; then the two ranges."""
    return [
        rf"{re.escape(label)} +{N} {unit} +{N} {unit} +{N}x +(?:{goal})",
        rf" +{N}-{N} +{N}-{N}",
    ]


JUDGED = r"<=1\.[23]x (?:met|MISSED)"
LINES = [
    r"start-up benchmark: 1 interleaved rounds under Xvfb, GL off in all, PSS 200 ms after the first answer",
    r"\(fewer than 7 rounds: too few for the medians to stand for anything\)",
    r"\(no uncounted start first: the page's storage and the file cache start cold\)",
    rf"load average before: {LOAD} {LOAD} {LOAD}, after: {LOAD} {LOAD} {LOAD}; "
    rf"1-minute load as each round began: {LOAD}; \d+ cores",
    r"median \(min-max\) +launcher +bare window +ratio +goal",
    *row("exec to window mapped", "ms", "-"),
    *row("exec to first answered command", "ms", JUDGED),
    *row("PSS of the three processes", "MiB", JUDGED),
    *row("RSS of the three processes", "MiB", "-"),
    r" +launcher +static copy",
    *row("exec to window mapped", "ms", "-"),
    *row("exec to finished first screen", "ms", rf"{JUDGED}|not comparable"),
    rf"\(1, 1 and 1 complete starts; PSS spread, max - min: launcher {N} MiB, bare window {N} MiB\)",
    r"\(the static copy's last screen (?:differs from the launcher's in \d+ pixels by more than \d+ levels"
    r"(?:: the two are not comparable)?|and the launcher's differ in size: the two are not comparable)\)",
    r"\(finished first screen: the first window grab whose home panel is drawn as it is at the end of the start,",
    r" with no pixel of the window changing for \d+ ms after it; grabs every \d+ ms\)",
]


def problems(output):
    """What is missing or malformed in the bench's output, in order."""
    lines = output.rstrip("\n").split("\n")
    found = []
    for i, pattern in enumerate(LINES):
        line = lines[i] if i < len(lines) else None
        if line is None:
            found.append(f"line {i + 1} is missing: /{pattern}/")
        elif not re.fullmatch(pattern, line.rstrip()):
            found.append(f"line {i + 1} is not /{pattern}/: {line!r}")
    if len(lines) > len(LINES):
        found.append(f"{len(lines) - len(LINES)} lines more than the table: {lines[len(LINES):]!r}")
    return found


def main():
    source, build = sys.argv[1:3]
    # One round, no warm-up, the memory read soon after the first answer: the least that prints every row.
    env = dict(os.environ, BENCH_STARTUP_ROUNDS="1", BENCH_STARTUP_WARM_UP="0", BENCH_STARTUP_SETTLE_MS="200")
    env.pop("BENCH_STARTUP_FRAMES", None)
    run = subprocess.run([os.path.join(source, "scripts", "bench-startup"), build], env=env, capture_output=True,
                         text=True, timeout=600)
    print(run.stdout, end="")
    if run.returncode != 0:
        print(f"FAIL: bench-startup ended with {run.returncode}:\n{run.stderr}", file=sys.stderr)
        return 1
    found = problems(run.stdout)
    for problem in found:
        print(f"FAIL: {problem}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
