#!/usr/bin/python3
"""How far a run is, as a user sees it: bench/run and compare-builds on a
terminal (a pseudo-terminal) redraw one line in place with the counts done
of all; through a pipe they write plain lines without control characters;
bench/run --verbose gives Google Benchmark's own lines; Ctrl-C on the
terminal still stops bench/run at once."""

import fcntl
import io
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest
from contextlib import redirect_stdout
from pathlib import Path
from unittest import mock

import support
from firbench_bench import builds, progress

# A build folder with firbench_bench built (CTest passes it).
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")
# Three short benchmarks: one whose iterations Google Benchmark finds in its first repetition, one on two
# threads, one of a single iteration.
FILTER = "--benchmark_filter=^(kernel/reference/|allcores/real_time/threads:2$|runFilter/)"
REPETITIONS = 3
COLUMNS = 100
# A terminal that can erase a line, whatever the tests' own is.
TERMINAL = {**os.environ, "TERM": "xterm"}
# A result row of Google Benchmark's console.
RAW = re.compile(r"^\S+_(mean|median|stddev|cv) +\d", re.M)


def read_all(fd):
    """Everything until the terminal's other side is closed."""
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: closed
            return out
        if not chunk:
            return out
        out += chunk


def terminal():
    """(master, slave) of a pseudo-terminal COLUMNS wide."""
    try:
        master, slave = pty.openpty()
    except OSError as error:
        raise unittest.SkipTest(f"no pseudo-terminal: {error.strerror}")
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
    return master, slave


def drawn(out):
    """The lines a terminal shows one over another: each redraw is a carriage return, the text and an erase
    to the end of the line."""
    return [line for line in re.findall(r"\r([^\r\n\x1b]*)\x1b\[K", out) if line]  # "": the line erased


@unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
class BenchRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        listed = subprocess.run([f"{BUILD}/firbench_bench", "--benchmark_list_tests", FILTER], capture_output=True,
                                text=True, timeout=60)
        cls.benchmarks = listed.stdout.split()
        cls.total = len(cls.benchmarks) * REPETITIONS

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def args(self, *more):
        return [str(support.BENCH / "run"), "--build", BUILD, "--out", str(self.folder), FILTER,
                f"--benchmark_repetitions={REPETITIONS}", "--benchmark_min_time=0.01", *more]

    def on_terminal(self, *more):
        """(exit status, what the terminal got) of bench/run with its standard output on a terminal."""
        master, slave = terminal()
        process = subprocess.Popen(self.args(*more), stdout=slave, stderr=subprocess.DEVNULL, env=TERMINAL)
        os.close(slave)
        out = read_all(master).decode()
        os.close(master)
        return process.wait(timeout=120), out

    def test_a_terminal_gets_one_line_redrawn_with_the_counts_and_no_raw_lines(self):
        status, out = self.on_terminal()
        self.assertEqual(status, 0, out)
        self.assertIsNone(RAW.search(out), out)
        lines = drawn(out)
        shown = [re.match(rf"^bench/run: (\d+)/{self.total} repetitions, (\d+)/{len(self.benchmarks)} benchmarks, "
                          r"\d:\d\d elapsed(, about \d:\d\d left)?(?:: (.*))?$", line) for line in lines]
        self.assertTrue(lines and all(shown), lines)
        done = [int(m.group(1)) for m in shown]
        self.assertEqual(done, sorted(done), "the repetitions done only grow")
        self.assertTrue(any(m.group(2) for m in shown), "an estimate of what is left")
        timed = {m.group(4) for m in shown} - {None}
        self.assertIn("allcores on 2 threads", timed)
        self.assertTrue(timed <= {"firbench_bench starting", "kernel/reference", "allcores on 2 threads",
                                  "runFilter"}, timed)
        for line in lines:
            self.assertLess(len(line), COLUMNS, "the line never wraps")
        # Once done, the line is erased and the run's sum stays, with the counts the listing gave.
        self.assertRegex(out, rf"\r\x1b\[Kbench/run: {self.total} repetitions of {len(self.benchmarks)} benchmarks in "
                              r"\d:\d\d\r?\n")

    def test_a_pipe_gets_plain_lines_and_verbose_the_raw_lines(self):
        done = subprocess.run(self.args(), capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIsNone(re.search(r"[\x00-\x09\x0b-\x1f\x7f]", done.stdout), "no control characters")
        self.assertIsNone(RAW.search(done.stdout))
        lines = [line for line in done.stdout.splitlines() if re.match(r"bench/run: \d+/?\d* repetitions", line)]
        for line in lines[:-1]:
            self.assertRegex(line, rf"^bench/run: \d+/{self.total} repetitions, \d+/{len(self.benchmarks)} "
                                   r"benchmarks, \d:\d\d elapsed, about \d:\d\d left$")
        self.assertLessEqual(len(lines) - 1, 9, "a line at each tenth at most")
        self.assertRegex(lines[-1], rf"^bench/run: {self.total} repetitions of {len(self.benchmarks)} benchmarks in "
                                    r"\d:\d\d$")
        # --verbose: Google Benchmark's rows of each benchmark as it prints them, and no progress.
        done = subprocess.run(self.args("--verbose"), capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = {re.sub(r"_(mean|median|stddev|cv)$", "", m.group(0).split()[0])
                for m in re.finditer(r"^\S+_(mean|median|stddev|cv) +\d", done.stdout, re.M)}
        self.assertEqual(rows, set(self.benchmarks))
        self.assertIsNone(re.search(r"^bench/run: \d+/?\d* repetitions", done.stdout, re.M))
        self.assertNotIn("\r", done.stdout)

    def test_ctrl_c_on_the_terminal_stops_the_run_at_once_and_erases_the_line(self):
        try:
            pid, master = pty.fork()
        except OSError as error:
            self.skipTest(f"no pseudo-terminal: {error.strerror}")
        if pid == 0:  # the child: bench/run on the terminal, SIGINT as a shell gives it
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execve(str(support.BENCH / "run"), [str(support.BENCH / "run"), "--build", BUILD, "--out",
                                                   str(self.folder), "--benchmark_filter=^kernel/reference",
                                                   "--benchmark_repetitions=50"], TERMINAL)
        out = b""
        started = time.monotonic()
        while b" repetitions" not in out and time.monotonic() - started < 30:
            out += os.read(master, 65536)
        sent = time.monotonic()
        os.write(master, b"\x03")
        out += read_all(master)
        os.close(master)
        _, status = os.waitpid(pid, 0)
        self.assertLess(time.monotonic() - sent, 10)
        self.assertEqual(os.waitstatus_to_exitcode(status), 130)
        text = out.decode()
        self.assertRegex(text, r"\r\x1b\[K(\^C)?(\r?\n)?bench/run: interrupted; firbench_bench stopped, no run kept"
                               r"\r?\n$")
        self.assertEqual(list(self.folder.iterdir()), [])


class Repetitions(unittest.TestCase):
    def test_runs_that_find_the_iterations_are_not_repetitions(self):
        # As firbench_bench writes them: peak/scalar's and allcores' first repetitions take four and three runs;
        # runFilter's single iteration twice in a row is two repetitions; a benchmark's rows come once its last
        # repetition has run, the one under way. Each with the repetitions done after it.
        runs = [("peak/scalar 1 1", 0), ("peak/scalar 1 10", 0), ("peak/scalar 1 100", 0), ("peak/scalar 1 723", 0),
                ("allcores 2 1", 1), ("allcores 2 10", 1), ("allcores 2 697", 1), ("runFilter 1 1", 2),
                ("peak/scalar 1 723", 3), ("allcores 2 697", 4), ("runFilter 1 1", 5), ("runFilter 1 1", 6),
                ("peak/scalar 1 723", 7)]
        rows = [("peak/scalar/real_time_mean  105216 ns  104437 ns  3 multiply-adds/s=7.4G/s", 8),
                ("peak/scalar/real_time_median  104771 ns  104754 ns  3 multiply-adds/s=7.5G/s", 8),
                ("Benchmark    Time    CPU   Iterations UserCounters...", 8), ("-" * 40, 8)]
        reps = progress.Repetitions(["peak/scalar/real_time", "allcores/real_time/threads:2",
                                     "runFilter/iterations:1/real_time"], 3)
        for read, events in ((reps.started, runs), (reps.row, rows), (reps.started, [("allcores 2 697", 8)])):
            for event, done in events:
                read(event)
                self.assertEqual(reps.done, done, event)
        reps.ended()
        self.assertEqual(reps.counts(), "9/9 repetitions, 1/3 benchmarks")
        reps.row("runFilter/iterations:1/real_time  ERROR OCCURRED: 'wrong output at tick 7'")
        self.assertEqual(reps.counts(), "9/9 repetitions, 2/3 benchmarks")


class CompareBuilds(unittest.TestCase):
    def rounds_on_a_terminal(self, term):
        """What a terminal of that TERM shows of two rounds of two builds."""
        master, slave = terminal()
        chosen = [builds.Build("g++", "g++", "", "", Path("a")), builds.Build("clang++", "clang++", "", "", Path("b"))]
        with io.open(slave, "w", closefd=False) as stream, redirect_stdout(stream), \
                mock.patch.dict(os.environ, {"TERM": term}):
            builds.run_rounds(chosen, 2, 0, timer=lambda build, core: (0.4, "avx"))
        os.close(slave)
        out = read_all(master).decode()
        os.close(master)
        return out

    def test_rounds_on_a_terminal_are_one_line_redrawn_and_erased(self):
        out = self.rounds_on_a_terminal("xterm")
        self.assertNotIn("\n", out)
        self.assertEqual(drawn(out), ["compare-builds: round 1/2, run 1/4, 0:00 elapsed: g++",
                                      "compare-builds: round 1/2, run 2/4, 0:00 elapsed, about 0:00 left: clang++",
                                      "compare-builds: round 1 of 2 timed, 0:00 elapsed, about 0:00 left",
                                      "compare-builds: round 2/2, run 3/4, 0:00 elapsed, about 0:00 left: clang++",
                                      "compare-builds: round 2/2, run 4/4, 0:00 elapsed, about 0:00 left: g++",
                                      "compare-builds: round 2 of 2 timed, 0:00 elapsed"])
        self.assertTrue(out.endswith("\r\x1b[K"), "erased at the end")
        # A terminal that cannot erase a line gets the plain lines of a pipe.
        self.assertEqual(self.rounds_on_a_terminal("dumb").splitlines(),
                         ["compare-builds: round 1 of 2 timed, 0:00 elapsed, about 0:00 left",
                          "compare-builds: round 2 of 2 timed, 0:00 elapsed"])


if __name__ == "__main__":
    unittest.main()
