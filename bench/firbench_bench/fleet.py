"""What bench/fleet's two ways of reaching machines share, over SSH and
through Slurm: the command each machine runs, how its files are named in
OUT (NN-NAME.json, NN-NAME.err), which output is kept as a run, the line
said as each machine finishes, and the table (on stdout and in
OUT/fleet.log) with the one line that names each machine that gave no
run."""

import os
import re
import shlex
import sys
from dataclasses import dataclass, field
from pathlib import Path

from . import cli, digest, runs
from . import names as harness

# What each machine runs, in a POSIX shell, in its clone: bench/run's report
# goes to stderr, its JSON to stdout, and its exit status is the machine's. A
# build folder that is missing or not built is said as such before bench/run
# would answer with its usage.
TASK = ('cd {clone} && '
        '{{ [ -d {build} ] || {{ echo "build folder "{build}" is missing in $(pwd)" >&2; exit 1; }}; }} && '
        '{{ [ -x {build}/firbench_bench ] || {{ echo "build folder "{build}" in $(pwd) is not built: no '
        'firbench_bench in it (cmake --build "{build}" --target firbench_bench)" >&2; exit 1; }}; }} && '
        'out=$(mktemp -d) && bench/run --label {label} --build {build} --out "$out" {flags} >&2 '
        '&& cat "$out/latest.json"; status=$?; [ -z "$out" ] || rm -rf "$out"; exit $status')


def task(clone, label, build, flags):
    """The shell command that runs the harness in clone, its run labelled label (a shell word, which the
    caller quotes); every other word quoted."""
    return TASK.format(clone=shlex.quote(str(clone)), label=label, build=shlex.quote(str(build)),
                       flags=" ".join(map(shlex.quote, flags)))


def file_name(number, name):
    """NN-NAME with whatever else than letters, digits, dot, dash and underscore made an underscore."""
    return f"{number:02d}-{re.sub(r'[^A-Za-z0-9._-]', '_', name)[:60]}"


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "no message"


@dataclass
class Machine:
    """One host or node, once it has finished: the table's cells between its name and its run, its run's
    JSON or the reason there is none."""
    name: str
    cells: list = field(default_factory=list)
    seconds: float = 0.0
    json_path: Path = None
    reason: str = None

    def take(self, json_path, partial=None):
        """The file at partial, moved to json_path, or the file at json_path, as the machine's run. Where it is
        no run of the harness, the file is removed and that is the reason; a run whose state digest is not the
        filter's is named (it is kept, to be looked at)."""
        source = partial or json_path
        try:
            doc = runs.load(source)
        except cli.Failure as failure:
            Path(source).unlink(missing_ok=True)
            self.reason = "its output is not a run: " + str(failure).removeprefix(f"{source}: ")
            return
        if partial:
            os.replace(partial, json_path)
        self.json_path = json_path
        got = doc["context"].get(harness.DIGEST, "none")
        if got != digest.KNOWN:
            self.reason = f"its run's state digest is {got}, not the filter's {digest.KNOWN} ({json_path})"


class Progress:
    """One plain line on stderr as each machine finishes, the same on a terminal and in a pipe."""

    def __init__(self, total):
        self.total, self.done = total, 0

    def finished(self, machine):
        self.done += 1
        said = (f"run in {machine.json_path.name}" if machine.reason is None
                else f"no run: {machine.reason}")
        print(f"fleet: {self.done} of {self.total} done: {machine.name} after {machine.seconds:.0f} s, {said}",
              file=sys.stderr, flush=True)


NUMERIC = {"exit status", "seconds", "job"}


def finish(out, headings, machines, noun):
    """Writes the table to OUT/fleet.log and stdout; a Failure naming each machine that gave no run."""
    lines = ["| " + " | ".join(headings + ["run, or why there is none"]) + " |",
             "|" + "".join("--:|" if h in NUMERIC else "---|" for h in headings) + "---|"]
    for m in machines:
        lines.append("| " + " | ".join([m.name, *m.cells, f"{m.seconds:.0f}",
                                        str(m.json_path) if m.json_path and not m.reason else m.reason]) + " |")
    table = "\n".join(lines) + "\n"
    cli.write_file(Path(out) / "fleet.log", table)
    print(table, end="", flush=True)
    failed = [m for m in machines if m.reason]
    if failed:
        raise cli.Failure(f"{len(failed)} of {len(machines)} {noun}{'s' if len(machines) != 1 else ''} gave no run: " +
                          "; ".join(f"{m.name}: {m.reason}" for m in failed))
