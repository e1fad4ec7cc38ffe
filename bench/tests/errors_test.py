#!/usr/bin/python3
"""Every bench script fails clearly: its own usage for --help (exit 0), a
wrong argument named (exit 2), and for a bad input, a closed or full stdout
or a missing program one line on stderr, a non-zero exit, no traceback and
no file left half-written; what each writes has the mode the umask gives;
an interrupted bench/run stops at once and says so."""

import contextlib
import errno
import io
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import support
from firbench_bench import cli

GOOD = support.FIXTURES / "build-gxx.json"
# A build folder with firbench_bench built, for bench/run's cases (CTest passes it).
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")


def run(script, args, stdout="pipe", env=None):
    """(exit status, stdout, stderr) of bench/SCRIPT; stdout "pipe", "closed", "full" or "broken" (a pipe
    whose reader is gone)."""
    command = [str(support.BENCH / script), *map(str, args)]
    if stdout == "closed":
        command = ["bash", "-c", 'exec "$@" >&-', "closed", *command]
    if stdout == "broken":
        reader, target = os.pipe()
        os.close(reader)
    else:
        target = subprocess.PIPE if stdout in ("pipe", "closed") else os.open("/dev/full", os.O_WRONLY)
    try:
        done = subprocess.run(command, stdout=target, stderr=subprocess.PIPE, text=True, timeout=120,
                              env={**os.environ, **(env or {})})
    finally:
        if target is not subprocess.PIPE:
            os.close(target)
    return done.returncode, done.stdout or "", done.stderr


def stored_runs(db):
    with sqlite3.connect(db) as conn:
        count = conn.execute("SELECT count(*) FROM runs").fetchone()[0]
    conn.close()
    return count


class Failures(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.bad = self.folder / "bad.json"
        self.bad.write_text('{"context": {}, "benchmarks": [')
        self.db = self.folder / "r.sqlite"

    def assert_one_line(self, stderr, *parts):
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertNotIn("Traceback", stderr)
        for part in parts:
            self.assertIn(part, stderr)

    def test_help_shows_each_scripts_own_usage(self):
        cases = [("report.py", "usage: report.py"), ("compare", "usage: compare [-h]"),
                 ("compare-builds", "usage: compare-builds"), ("results", "usage: results"),
                 ("fleet", "usage: fleet"), ("run", "bench/run [--build DIR]")]
        for script, usage in cases:
            with self.subTest(script):
                status, out, err = run(script, ["--help"])
                self.assertEqual((status, err), (0, ""))
                self.assertIn(usage, out)

    def test_a_wrong_argument_names_itself(self):
        choices = "'add', 'list', 'show', 'table', 'chart', 'export', 'site', 'remove'"
        cases = [("report.py", [GOOD, "--bogus"], "report.py: unrecognized arguments: --bogus"),
                 ("compare", ["--bogus", GOOD, GOOD], "compare: unrecognized arguments: --bogus"),
                 ("compare", [GOOD], "compare: give at least two runs"),
                 ("compare", ["@x", GOOD], "compare: @x: a stored run is @N with N a number from bench/results list"),
                 ("compare", ["--alpha", "1", GOOD, GOOD], "compare: --alpha must lie between 0 and 1, not 1.0"),
                 ("compare", ["--alpha", "0", GOOD, GOOD], "compare: --alpha must lie between 0 and 1, not 0.0"),
                 ("compare", ["--fail-if-slower", "0.95", GOOD, GOOD], "compare: argument --fail-if-slower: 0.95: a "
                  "factor of time of at least 1, such as 1.05 (5% slower)"),
                 ("compare", ["--fail-if-slower", "nan", GOOD, GOOD], "compare: argument --fail-if-slower: nan: a "
                  "factor of time of at least 1, such as 1.05 (5% slower)"),
                 ("compare-builds", ["--fail-if-slower", "fast", "g++"], "compare-builds: argument --fail-if-slower: "
                  "'fast': not a number, such as 1.05"),
                 ("compare-builds", ["--rounds", "x", "g++"], "compare-builds: argument --rounds: invalid int value: "
                  "'x'"),
                 ("compare-builds", ["--rounds", "0", "g++"], "compare-builds: --rounds must be at least 1, not 0"),
                 ("compare-builds", ["--alpha", "1", "g++"], "compare-builds: --alpha must lie between 0 and 1, not "
                  "1.0"),
                 ("compare-builds", ["--kernel", "AVX", "g++"], "compare-builds: --kernel 'AVX': not a kernel name, "
                  "such as avx or reference"),
                 ("compare-builds", ["g++@"], "compare-builds: 'g++@': after @ comes a kernel name, such as avx or "
                  "reference"),
                 ("compare-builds", [":-O2"], "compare-builds: ':-O2': no compiler before the colon"),
                 ("compare-builds", ["--build-type", "Rel-O2", "g++"], "compare-builds: --build-type 'Rel-O2': not a "
                  "build type, such as Release or RelWithDebInfo"),
                 ("results", ["frobnicate"], f"results: argument COMMAND: invalid choice: 'frobnicate' (choose from "
                  f"{choices})"),
                 ("results", ["table", "--since", "May"], "results table: argument --since: invalid date value: "
                  "'May'"),
                 ("results", ["--bogus"], "results: unrecognized arguments: --bogus"),
                 ("results", ["table", "--bogus"], "results: unrecognized arguments: --bogus"),
                 ("results", [], "results: give a command: add, list, show, table, chart, export, site, remove"),
                 ("results", ["export"], "results export: the following arguments are required: --csv"),
                 ("results", ["table", "--sort", "speed"], "results table: argument --sort: invalid choice: 'speed' "
                  "(choose from 'machine', 'rate')"),
                 ("fleet", ["--jobs", "-1", "hosts", "out"], "fleet: --jobs must be 0 or more, not -1"),
                 ("fleet", ["--timeout", "0", "hosts", "out"], "fleet: --timeout must be more than 0, not 0"),
                 ("fleet", ["hosts"], "fleet: the following arguments are required: OUT, BENCH_RUN_FLAG"),
                 ("fleet", ["--slurm", "--nodes", "0", "out"], "fleet: --nodes must be 1 or more, not 0"),
                 ("fleet", ["--slurm", "--timeout", "-1", "out"], "fleet: --timeout must be more than 0, not -1"),
                 ("fleet", ["--slurm", "--nodes", "2", "--nodelist", "n1", "out"], "fleet: argument --nodelist: not "
                  "allowed with argument --nodes"),
                 ("fleet", ["--slurm", "--ssh-config", "out"], "fleet: unrecognized arguments: --ssh-config"),
                 ("run", ["--bogus"], "bench/run: unknown argument: --bogus (firbench_bench's flags are "
                  "--benchmark_NAME=VALUE)"),
                 ("run", ["--update-readme-chart", "--benchmark_filter=avx"], "bench/run: --update-readme-chart takes "
                  "a full run, without firbench_bench flags"),
                 ("run", ["--build"], "bench/run: --build needs a build folder"),
                 ("run", ["--label"], "bench/run: --label needs a name"),
                 ("run", ["--label", "a,b"], "bench/run: --label 'a,b': give a name without commas, equals signs or "
                  "control characters"),
                 ("run", ["--label=x=y"], "bench/run: --label 'x=y': give a name without commas, equals signs or "
                  "control characters"),
                 ("run", ["--label", ""], "bench/run: --label '': give a name without commas, equals signs or "
                  "control characters")]
        for script, args, message in cases:
            with self.subTest(script=script, args=args):
                status, out, err = run(script, args)
                # The reason, and the usage: after it from bench/run, before it from the others.
                said, *usage = err.splitlines()[::-1] if script != "run" else err.splitlines()
                self.assertEqual((status, said), (2, message))
                self.assertTrue(usage and usage[-1 if script != "run" else 0].startswith(
                    "usage:" if script != "run" else "bench/run [--build DIR]"), err)

    def test_a_bad_input_is_one_line(self):
        empty = self.folder / "empty"
        empty.mkdir()
        cases = [("report.py", [self.bad], "not valid JSON"), ("compare", [self.bad, GOOD], "not valid JSON"),
                 ("compare", [GOOD, self.folder / "none.json"], "No such file"),
                 ("results", ["--db", self.db, "add", self.bad], "not valid JSON"),
                 ("results", ["--db", self.folder / "none.sqlite", "table"], "no results store"),
                 ("results", ["--db", self.bad, "list"], "not a results store"),
                 ("compare", ["--db", self.folder / "none.sqlite", "@1", GOOD], "no results store"),
                 ("report.py", [GOOD, "--svg", "/dev/full/chart.svg"], "/dev/full"),
                 ("compare", ["--json", self.folder / "none/v.json", GOOD, GOOD],
                  f"compare: {self.folder}/none/v.json: could not write it: no folder {self.folder}/none"),
                 ("results", ["--db", self.db, "add", empty], "no .json files in this folder")]
        for script, args, message in cases:
            with self.subTest(script=script, args=args):
                status, out, err = run(script, args)
                self.assertEqual(status, 1)
                self.assert_one_line(err, message)
                self.assertNotIn("scipy", err)

    def test_each_way_a_script_ends_gives_its_status_and_one_line(self):
        def raising(error):
            def main(argv):
                raise error
            return main

        cases = [(lambda argv: 3, 3, ""), (lambda argv: None, 0, ""),
                 (raising(cli.Failure("x.json: not valid JSON")), 1, "prog: x.json: not valid JSON\n"),
                 (raising(cli.Failure("bad use", status=2)), 2, "prog: bad use\n"),
                 (raising(FileNotFoundError(errno.ENOENT, "No such file or directory", "/a/b")), 1,
                  "prog: /a/b: No such file or directory\n"),
                 (raising(ConnectionRefusedError(errno.ECONNREFUSED, "Connection refused")), 1,
                  "prog: Connection refused\n"),
                 (raising(KeyboardInterrupt()), 130, "prog: interrupted\n"),
                 (raising(sqlite3.OperationalError("database is locked")), 1,
                  "prog: the results store: database is locked\n"),
                 (raising(ZeroDivisionError("float division by zero")), 1,
                  "prog: internal error: ZeroDivisionError: float division by zero\n")]
        for main, status, said in cases:
            with self.subTest(said or status):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    self.assertEqual(cli.run("prog", main, []), status)
                self.assertEqual(err.getvalue(), said)

    def test_another_programs_json_is_refused_by_every_tool_with_one_reason(self):
        doc = support.fixture("build-gxx.json")
        doc["context"] = {k: v for k, v in doc["context"].items() if k in ("date", "host_name", "num_cpus")}
        for b in doc["benchmarks"]:
            b.pop("multiply-adds/s")
        foreign = self.folder / "other.json"
        foreign.write_text(json.dumps(doc))
        reason = ("not the JSON of a firbench_bench run (Google Benchmark's JSON of another program: no \"run "
                  "multiply-adds\" in its context)")
        cases = [("report.py", [foreign], f"report.py: {foreign}: {reason}\n"),
                 ("compare", [GOOD, foreign], f"compare: {foreign}: {reason}\n"),
                 ("results", ["--db", self.db, "add", foreign], f"results: {foreign}: refused: {reason}\n")]
        for script, args, message in cases:
            with self.subTest(script):
                status, out, err = run(script, args)
                self.assertEqual((status, err), (1, message))

    def test_the_smaller_faults_each_have_their_clear_behaviour(self):
        empty = self.folder / "empty.sqlite"
        empty.write_text("")
        missing = self.folder / "no-such-folder"
        cases = [
            # (what, script, args, exit status, stderr, a check afterwards)
            ("list on an existing empty file", "results", ["--db", empty, "list"], 1,
             f"results: {empty}: an empty file, not a results store (bench/results add makes one)\n",
             lambda: self.assertEqual(empty.stat().st_size, 0)),
            ("table on an existing empty file", "results", ["--db", empty, "table"], 1,
             f"results: {empty}: an empty file, not a results store (bench/results add makes one)\n", None),
            ("chart into a missing folder", "results", ["--db", self.db, "chart", "-o", missing / "c.svg"], 1,
             f"results: {missing}/c.svg: could not write it: no folder {missing}\n",
             lambda: self.assertFalse(missing.exists())),
            ("a page into a missing folder's folder", "results", ["--db", self.db, "site", missing / "page"], 1,
             f"results: {missing}/page: no folder {missing} to make it in\n",
             lambda: self.assertFalse(missing.exists())),
            ("add into an existing empty file makes the store", "results", ["--db", empty, "add", GOOD], 0, "",
             lambda: self.assertEqual(stored_runs(empty), 1)),
        ]
        self.assertEqual(run("results", ["--db", self.db, "add", GOOD])[0], 0)
        for what, script, args, status, message, check in cases:
            with self.subTest(what):
                done = run(script, args)
                self.assertEqual((done[0], done[2]), (status, message))
                if check:
                    check()

    def test_what_the_scripts_write_takes_the_umasks_mode(self):
        self.assertEqual(run("results", ["--db", self.db, "add", GOOD])[0], 0)
        made = [("chart", ["--db", self.db, "chart", "-o", self.folder / "c.svg"], self.folder / "c.svg"),
                ("site", ["--db", self.db, "site", self.folder / "page"], self.folder / "page/index.html")]
        old = os.umask(0o022)
        try:
            for what, args, path in made:
                with self.subTest(what):
                    status, out, err = run("results", args)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(path.stat().st_mode & 0o777, 0o644)
        finally:
            os.umask(old)

    def test_a_closed_full_or_broken_stdout_is_one_line_and_leaves_no_file(self):
        cases = [("report.py", [GOOD, "--svg", self.folder / "k.svg"]), ("compare", [GOOD, GOOD]),
                 ("results", ["--db", self.db, "add", GOOD]), ("compare-builds", ["--root", self.folder, "g++"])]
        if BUILD:
            cases.append(("run", ["--build", BUILD, "--benchmark_filter=^peak/scalar",
                                  "--benchmark_repetitions=1", "--benchmark_min_time=0.001"]))
        said = {"closed": "standard output is closed", "full": "could not write to standard output: No space left "
                "on device", "broken": "could not write to standard output: it is closed"}
        for stdout in ("closed", "full", "broken"):
            for script, args in cases:
                if script == "run" and stdout == "broken":
                    continue  # bash ends at SIGPIPE, as a pipeline's writers do
                with self.subTest(script=script, stdout=stdout):
                    status, out, err = run(script, args, stdout=stdout)
                    prog = "bench/run" if script == "run" else script
                    self.assertEqual((status, err), (1, f"{prog}: could not write to standard output\n" if
                                                     script == "run" else f"{prog}: {said[stdout]}\n"))
                    left = [p.name for p in self.folder.iterdir() if p.name != "bad.json"]
                    if script == "results" and stdout != "closed":
                        # The line that says it is stored could not be written: so it is not, and a retry
                        # stores it.
                        self.assertEqual(stored_runs(self.db), 0)
                        self.assertEqual(run(script, args)[:2], (0, f"{GOOD}: stored as run 1\n"))
                        left = [n for n in left if not n.startswith("r.sqlite")]
                    self.assertEqual(left, [], f"{script} left files")
                    for p in self.folder.iterdir():
                        if p.name != "bad.json":
                            shutil.rmtree(p) if p.is_dir() else p.unlink()

    def test_fleet_names_each_host_that_gave_no_run(self):
        # An ssh of the test's own: what each host does is in its name; "nobuild" and "unbuilt" run the
        # command they are given in a login folder of their own, whose clone has no build folder or an
        # empty one; "otherdigest" gives a run whose filter computed another state.
        bin_dir = self.folder / "bin"
        bin_dir.mkdir()
        other = self.folder / "other.json"
        other.write_text(json.dumps(support.variant(support.fixture("build-gxx.json"),
                                                    context={"digest": "0123456789abcdef"})))
        (bin_dir / "ssh").write_text(f"""#!/bin/sh
for word; do command=$word; done
case "$*" in
  *" -- good "* | *" -- me@good "*) cat {GOOD} ;;
  *" -- empty "*) ;;
  *" -- half "*) head -c 100 {GOOD} ;;
  *" -- slow "*) exec sleep 10 ;;
  *" -- otherdigest "*) cat {other} ;;
  *" -- nobuild "* | *" -- unbuilt "*) host=${{*#* -- }}; cd {self.folder}/${{host%% *}} && exec sh -c "$command" ;;
  *) echo "ssh: Could not resolve hostname nowhere: Name or service not known" >&2; exit 255 ;;
esac
""")
        (bin_dir / "ssh").chmod(0o755)
        for host in ("nobuild", "unbuilt"):
            (self.folder / host / "firbench").mkdir(parents=True)
            (self.folder / host / "firbench/bench").symlink_to(support.BENCH)
        (self.folder / "unbuilt/firbench/build/release").mkdir(parents=True)
        hosts = self.folder / "hosts"
        hosts.write_text("good\nempty\nhalf\nslow\nnowhere\nnobuild\nunbuilt\notherdigest\n")
        out = self.folder / "out"
        status, stdout, err = run("fleet", ["--timeout", 1, hosts, out],
                                  env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
        self.assertEqual(status, 1)
        reasons = {"empty": "its output is not a run: empty file, not the JSON of a firbench_bench run",
                   "half": "its output is not a run: not valid JSON (line 5, column 3): Expecting property name "
                           "enclosed in double quotes",
                   "slow": "timed out after 1 s",
                   "nowhere": "ssh: Could not resolve hostname nowhere: Name or service not known",
                   "nobuild": f"build folder build/release is missing in {self.folder}/nobuild/firbench",
                   "unbuilt": f"build folder build/release in {self.folder}/unbuilt/firbench is not built: no "
                              "firbench_bench in it (cmake --build build/release --target firbench_bench)",
                   "otherdigest": "its run's state digest is 0123456789abcdef, not the filter's feb2824e42291139 "
                                  f"({out / '08-otherdigest.json'})"}
        *progress, last = err.splitlines()
        self.assertEqual(last, "fleet: 7 of 8 hosts gave no run: " +
                         "; ".join(f"{host}: {reason}" for host, reason in reasons.items()))
        # One plain line as each host finishes, in the order they finish, a pipe as on a terminal.
        said = {}
        for number, line in enumerate(progress, start=1):
            host, seconds, outcome = re.fullmatch(rf"fleet: {number} of 8 done: (\w+) after (\d+) s, (.*)",
                                                  line).groups()
            said[host] = outcome
        self.assertEqual(said, {"good": "run in 01-good.json", **{h: f"no run: {r}" for h, r in reasons.items()}})
        self.assertNotRegex(err, "[\x00-\x09\x0b-\x1f]")
        # The run of another digest is kept, to be looked at.
        self.assertEqual(sorted(p.name for p in out.iterdir() if p.suffix == ".json"),
                         ["01-good.json", "08-otherdigest.json"])
        self.assertEqual(json.loads((out / "01-good.json").read_text()), support.fixture("build-gxx.json"))
        # Every host gave a run: exit status 0; the file's name is the host's with what no file name
        # should hold made "_".
        hosts.write_text("me@good\n")
        status, stdout, err = run("fleet", [hosts, self.folder / "one"],
                                  env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
        self.assertRegex(err, r"^fleet: 1 of 1 done: me@good after \d+ s, run in 01-me_good.json\n$")
        self.assertEqual(status, 0)
        lines = stdout.splitlines()
        self.assertEqual(lines[0], f"fleet: 1 host, runs into {self.folder / 'one'}/")
        self.assertRegex(lines[-1], rf"^\| me@good \| 0 \| \d+ \| {self.folder / 'one/01-me_good.json'} \|$")
        self.assertEqual(sorted(p.name for p in (self.folder / "one").iterdir()),
                         ["01-me_good.err", "01-me_good.json", "fleet.log"])

    def test_the_printed_slurm_script_runs_as_printed_whatever_the_folder_is_called(self):
        # Slurm's commands of the test's own: sbatch runs the batch script at once, as the node n1 would,
        # and srun its command. OUT's name has quotes, a command substitution and a line break in it, after
        # which a comment that held it would go on as a command.
        build = self.stub_harness(support.fixture("build-gxx.json"))
        bin_dir = self.folder / "bin"
        bin_dir.mkdir()
        commands = {"scontrol": "echo n1", "sinfo": ":", "squeue": ":", "scancel": ":",
                    "sbatch": f'printf "%s\\0" "$@" >{bin_dir}/sbatch.args; while [ ! -f "$1" ]; do shift; done; '
                              'SLURMD_NODENAME=n1 SLURM_CPUS_ON_NODE=1 exec sh "$@"',
                    "srun": 'while case $1 in --*) true ;; *) false ;; esac; do shift; done; exec "$@"'}
        for name, command in commands.items():
            (bin_dir / name).write_text(f"#!/bin/sh\n{command}\n")
            (bin_dir / name).chmod(0o755)
        out = self.folder / "it's $(touch pwned) a\ntouch pwned b"
        env = {"PATH": f"{bin_dir}:{os.environ['PATH']}"}
        status, printed, err = run("fleet", ["--slurm", "--nodelist", "n1", "--print-script", "--build", build,
                                             "--time", "5", out, "--", "--benchmark_filter=^a b$"], env=env)
        self.assertEqual((status, err), (0, ""))
        done = subprocess.run(["sh", "-c", printed], capture_output=True, text=True, timeout=60, cwd=self.folder,
                              env={**os.environ, **env})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse((self.folder / "pwned").exists())
        self.assertEqual((bin_dir / "sbatch.args").read_text().split("\0"),
                         ["--nodelist", "n1", "--time", "5", str(out / "fleet.sbatch"), "01-n1", ""])
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["01-n1.err", "01-n1.json", "01-n1.status",
                                                                  "fleet.sbatch"])
        self.assertEqual((out / "01-n1.status").read_text(), "0\n")
        self.assertEqual(json.loads((out / "01-n1.json").read_text()), support.fixture("build-gxx.json"))
        # The harness was given the filter whole, and the node's name as its label.
        self.assertIn("--benchmark_filter=^a b$", (build / "args").read_text().splitlines())
        self.assertIn("--benchmark_context=machine label=n1", (build / "args").read_text().splitlines())

    def test_a_missing_program_is_named_only_when_missing(self):
        bin_dir = self.folder / "bin"
        bin_dir.mkdir()
        (bin_dir / "cmake").symlink_to(shutil.which("cmake"))
        status, out, err = run("compare-builds", ["--root", self.folder / "b", "g++"], env={"PATH": str(bin_dir)})
        self.assertEqual(status, 1)
        self.assert_one_line(err, "needs taskset (Debian package util-linux)")
        status, out, err = run("compare-builds", ["--root", self.folder / "b", "g++:-ffast-math"])
        self.assertNotIn("needs", err)
        (bin_dir / "sbatch").symlink_to("/bin/true")
        status, out, err = run("fleet", ["--slurm", self.folder / "out"], env={"PATH": str(bin_dir)})
        self.assertEqual((status, err), (1, "fleet: --slurm needs squeue, scontrol, scancel, sinfo (Debian package "
                                            "slurm-client)\n"))

    def stub_harness(self, run, folder="build"):
        """A build folder whose firbench_bench writes the given run."""
        build = self.folder / folder
        build.mkdir()
        (build / "run.json").write_text(json.dumps(run))
        (build / "firbench_bench").write_text(f"""#!/usr/bin/python3
import shutil, sys
open({str(build / "args")!r}, "w").write("\\n".join(sys.argv[1:]))
shutil.copy({str(build / "run.json")!r}, next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")))
""")
        (build / "firbench_bench").chmod(0o755)
        return build

    def test_runs_ended_in_one_second_each_keep_a_name_of_their_own(self):
        # A harness that writes a fixture's run, and a clock that stands still.
        build = self.stub_harness(support.fixture("build-gxx.json"))
        bin_dir, out = self.folder / "bin", self.folder / "out"
        bin_dir.mkdir()
        (bin_dir / "date").write_text("#!/bin/sh\necho 20270101-120000\n")
        (bin_dir / "date").chmod(0o755)
        names = ["bench-20270101-120000-f27de61e024a-dirty.json", "bench-20270101-120000-f27de61e024a-dirty.2.json",
                 "bench-20270101-120000-f27de61e024a-dirty.3.json"]
        for name in names:
            with self.subTest(name):
                status, stdout, err = run("run", ["--build", build, "--out", out],
                                          env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
                self.assertEqual(status, 0, err)
                self.assertIn(f"\nJSON: {out / name}\n", stdout)
                self.assertEqual(os.readlink(out / "latest.json"), name)
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         sorted(names + ["latest.json", "performance.svg", "scaling.svg"]))
        for name in names:
            self.assertEqual(json.loads((out / name).read_text()), support.fixture("build-gxx.json"))

    def test_run_updates_the_readmes_charts_only_from_a_run_that_draws_them(self):
        # In a copy of the source tree, whose charts it replaces.
        tree = self.folder / "tree"
        shutil.copytree(support.BENCH, tree / "bench", ignore=shutil.ignore_patterns("tests", "__pycache__"))
        (tree / "src/filter").mkdir(parents=True)
        shutil.copy(support.BENCH.parent / "src/filter/one_call_digest.inc", tree / "src/filter")
        (tree / "harness").mkdir()
        shutil.copy(support.BENCH.parent / "harness/harness_names.inc", tree / "harness")
        small = support.fixture("run-small.json")
        cases = [("a whole run", small, 0, ["performance.svg", "scaling.svg"], ""),
                 ("a run without kernels", support.variant(small, drop=("kernel/", "runFilter")), 1, [],
                  "bench/run: no chart drawn, bench/performance.svg left as it was")]
        for name, doc, status, copied, said in cases:
            with self.subTest(name):
                before = {n: (tree / "bench" / n).read_text() for n in ("performance.svg", "scaling.svg")}
                build, out = self.stub_harness(doc, f"build-{status}"), self.folder / f"out-{status}"
                # A chart of an earlier run in the folder: not the one to copy.
                out.mkdir()
                (out / "performance.svg").write_text("<svg/>")
                done = subprocess.run([str(tree / "bench/run"), "--build", str(build), "--out", str(out),
                                       "--update-readme-chart"], capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stderr.splitlines()[-1:], [said] if said else [])
                for chart in ("performance.svg", "scaling.svg"):
                    now = (tree / "bench" / chart).read_text()
                    if chart in copied:
                        self.assertIn(f"\nCopied to bench/{chart}\n", done.stdout)
                        self.assertEqual(now, (out / chart).read_text())
                        self.assertNotEqual(now, before[chart])
                    else:
                        self.assertEqual(now, before[chart])

    def test_a_chart_that_a_run_does_not_draw_stays_as_it_was(self):
        out = self.folder / "out"
        out.mkdir()
        (out / "performance.svg").write_text("<svg/>")
        build = self.stub_harness(support.variant(support.fixture("run-small.json"), drop=("kernel/", "runFilter")))
        status, stdout, err = run("run", ["--build", build, "--out", out])
        self.assertEqual((status, err.splitlines()[-1]), (0, "report.py: no kernel or runFilter benchmarks in this "
                                                          "run; no chart drawn"))
        self.assertEqual((out / "performance.svg").read_text(), "<svg/>")
        self.assertTrue((out / "scaling.svg").is_file())

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_the_documented_fleet_filters_keep_the_paired_figures(self):
        # Every filter the fleet recipes give keeps what the store's figures are made of: the paired
        # rounds, runFilter, the probes and the all-core scaling; only the kernels alone and the passes
        # are left out.
        doc = (support.BENCH.parent / "docs/comparing.md").read_text()
        filters = re.findall(r"^bench/fleet .*--benchmark_filter='([^']*)'", doc, re.M)
        self.assertGreaterEqual(len(filters), 2, "the SSH and Slurm recipes")
        for found in filters:
            listed = subprocess.run([f"{BUILD}/firbench_bench", "--benchmark_list_tests",
                                     f"--benchmark_filter={found}"], capture_output=True, text=True, timeout=30)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertEqual(sorted({name.split("/")[0] for name in listed.stdout.split()}),
                             ["allcores", "allpeak", "paired", "peak", "runFilter"], found)

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_run_with_a_filter_that_matches_nothing_leaves_no_file(self):
        bench = Path(BUILD) / "bench"
        before = set(bench.iterdir()) if bench.is_dir() else set()
        status, out, err = run("run", ["--build", BUILD, "--benchmark_filter=^matches-nothing$"])
        self.assertEqual(status, 1)
        self.assert_one_line(err, "no benchmark matches the filter")
        self.assertEqual(set(bench.iterdir()), before)

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_run_into_what_is_not_a_folder(self):
        afile = self.folder / "afile"
        afile.write_text("")
        cases = [(afile, f"bench/run: --out {afile}: not a folder\n"),
                 (afile / "below", f"bench/run: could not make the folder {afile}/below: Not a directory\n")]
        for out, message in cases:
            with self.subTest(out):
                status, stdout, err = run("run", ["--build", BUILD, "--out", out])
                self.assertEqual((status, err), (1, message))

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_an_interrupted_run_stops_the_harness_at_once_and_keeps_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                out = self.folder / f"out-{sig.name}"
                # Fifty repetitions of the slowest kernel: about half a minute, were it let run.
                started = time.monotonic()
                # With the signals' default actions, as from a terminal: a shell that starts a command in the
                # background (ctest &) leaves SIGINT ignored, and bash cannot trap a signal ignored on entry.
                process = subprocess.Popen([str(support.BENCH / "run"), "--build", BUILD, "--out", str(out),
                                            "--benchmark_filter=^kernel/reference", "--benchmark_repetitions=50"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                time.sleep(1)
                process.send_signal(sig)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(err.splitlines()[-1], "bench/run: interrupted; firbench_bench stopped, no run kept")
                self.assertEqual(list(out.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
