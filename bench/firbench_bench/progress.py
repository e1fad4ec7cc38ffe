"""How far a long run is. On a terminal, one line on standard output redrawn
in place (what is done of all, the time elapsed, an estimate of what is left,
what runs now); in a pipe or a file, plain lines without control characters,
a few of them. bench/run runs firbench_bench through this file
(progress.py [--verbose] -- FIRBENCH_BENCH [FLAGS...]), compare-builds shows
its builds and rounds with Line. Standard library only, and nothing of the
package, so that it runs as a script too."""

import os
import re
import selectors
import signal
import subprocess
import sys
import time

# The statistics Google Benchmark adds to a benchmark's name in its console rows.
AGGREGATE = re.compile(r"_(mean|median|stddev|cv)$")
# A console row of a result: the benchmark's name, then its time or its error.
ROW = re.compile(r"^(\S+)\s+(?:\d|ERROR OCCURRED)")


def clock(seconds):
    """0:07, 1:02, 1:02:03."""
    seconds = int(max(seconds, 0) + 0.5)
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


def timing(elapsed, done, total, since=None):
    """'0:24 elapsed, about 0:32 left': what is left at the pace so far
    (from `since` seconds in, where the work began), once a twentieth is
    done, before which one run's length would decide it."""
    said = f"{clock(elapsed)} elapsed"
    if total and 0 < done < total and done * 20 >= total:
        spent = elapsed - (since or 0)
        said += f", about {clock(spent * (total - done) / done)} left"
    return said


class Line:
    """One program's progress on a stream (standard output by default). On a
    terminal (not TERM=dumb), show() and note() redraw one line in place, cut to the
    terminal's width so that it never wraps, and above() prints a line over
    it; elsewhere show() writes nothing, note() and above() a plain line.
    As a context manager it erases its line at the end, whatever ends it."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stdout
        try:
            # A terminal that cannot erase a line (TERM=dumb, as in an editor's shell) gets the plain lines.
            self.tty = self.stream.isatty() and os.environ.get("TERM") != "dumb"
        except (AttributeError, ValueError):
            self.tty = False
        self.text = ""
        self.started = time.monotonic()

    def elapsed(self):
        return time.monotonic() - self.started

    def _width(self):
        try:
            return os.get_terminal_size(self.stream.fileno()).columns or 80  # 0: a terminal that gives none
        except (OSError, ValueError, AttributeError):
            return 80

    def _draw(self):
        self.stream.write("\r" + self.text[:max(self._width() - 1, 1)] + "\x1b[K")
        self.stream.flush()

    def show(self, text):
        """Redraws the line on a terminal; nothing elsewhere."""
        if self.tty and text != self.text:
            self.text = text
            self._draw()

    def note(self, text, terminal=None):
        """The line redrawn on a terminal (as `terminal` where given), a line
        of its own elsewhere."""
        if self.tty:
            self.show(terminal or text)
        else:
            self.stream.write(text + "\n")
            self.stream.flush()

    def above(self, text):
        """A line that stays, printed over the progress line on a terminal."""
        if self.tty and self.text:
            self.stream.write("\r\x1b[K" + text + "\n")
            self._draw()
        else:
            self.stream.write(text + "\n")
            self.stream.flush()

    def clear(self):
        if self.tty and self.text:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
        self.text = ""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        try:
            self.clear()
        except OSError:
            pass


class Repetitions:
    """The repetitions of a firbench_bench run done, from the lines it writes
    to FIRBENCH_BENCH_PROGRESS as each timed run starts ("NAME THREADS
    ITERATIONS"), and the benchmarks done, from its console rows. Google
    Benchmark finds a benchmark's iterations in its first repetition by runs
    of more and more iterations, one straight after the other: a run followed
    by a run of the same benchmark and threads with more iterations was one of
    those, not a repetition."""

    def __init__(self, names=None, repetitions=1):
        self.names = set(names) if names is not None else None
        self.total = len(self.names) * repetitions if self.names is not None else None
        self.benchmarks = len(self.names) if self.names is not None else None
        self.done = 0
        self.reported = set()
        self.current = None  # (name, threads, iterations) of the run under way
        self.began = None  # when the first run started, in the Line's seconds

    def started(self, line, now=0.0):
        fields = line.split()
        if len(fields) != 3 or not fields[1].isdigit() or not fields[2].isdigit():
            return
        run = (fields[0], int(fields[1]), int(fields[2]))
        if self.began is None:
            self.began = now
        before = self.current
        if before is not None and not (before[:2] == run[:2] and run[2] > before[2]):
            self.done += 1
        self.current = run

    def ended(self):
        """The run under way was a repetition: the harness has exited, or reported a benchmark."""
        if self.current is not None:
            self.done += 1
            self.current = None

    def row(self, line):
        """A console line; a row of a benchmark not seen before counts it done, and the run before it."""
        found = ROW.match(line)
        if not found:
            return
        name = found.group(1)
        if self.names is None or name not in self.names:
            name = AGGREGATE.sub("", name)  # a statistic of its repetitions
        if (self.names is None or name in self.names) and name not in self.reported:
            # Reported once its last repetition has run, which is the run under way.
            self.reported.add(name)
            self.ended()

    def timed(self):
        """The benchmark being timed: 'paired/kernel/avx512', 'allcores on 8 threads'."""
        if self.current is None:
            return ""
        name, threads, _ = self.current
        return f"{name} on {threads} threads" if threads > 1 else name

    def counts(self):
        """'212/525 repetitions, 4/35 benchmarks' (without the totals where they are not known)."""
        if self.total is None:
            return f"{self.done} repetitions, {len(self.reported)} benchmarks"
        return (f"{min(self.done, self.total)}/{self.total} repetitions, "
                f"{len(self.reported)}/{self.benchmarks} benchmarks")

    def summary(self):
        """'525 repetitions of 35 benchmarks', once all have run."""
        return f"{self.done} repetitions of {len(self.reported)} benchmarks"


def listed(command):
    """The benchmarks the command will run, from firbench_bench's
    --benchmark_list_tests with the same flags (without its output file), and
    the repetitions its flags ask for: (names or None where it cannot list
    them, repetitions)."""
    repetitions = 1
    for arg in command[1:]:
        if arg.startswith("--benchmark_repetitions="):
            value = arg.split("=", 1)[1]
            repetitions = int(value) if value.isdigit() else repetitions
    keep = [a for a in command[1:] if not a.startswith(("--benchmark_out=", "--benchmark_out_format="))]
    try:
        done = subprocess.run([command[0], *keep, "--benchmark_list_tests=true"], capture_output=True, text=True,
                              timeout=60, env={k: v for k, v in os.environ.items() if k != "FIRBENCH_BENCH_PROGRESS"})
    except (OSError, subprocess.SubprocessError):
        return None, repetitions
    names = done.stdout.split()
    return (names if done.returncode == 0 and names else None), repetitions


def run(command, verbose=False, prog="bench/run", stream=None):
    """Runs firbench_bench (command: its path and flags), its standard error
    left as it is, and shows how far it is on stream: on a terminal the
    progress line, with verbose the console's raw lines over it; in a pipe or
    a file a line at each tenth of the repetitions, or with verbose the raw
    lines alone, as firbench_bench writes them. SIGTERM stops it. Its exit
    status (128 + the signal where one ended it)."""
    stopped, started = [], []

    def stop(signum, _frame):
        stopped.append(signum)
        for harness in started:
            harness.send_signal(signal.SIGTERM)

    signal.signal(signal.SIGTERM, stop)
    names, repetitions = listed(command)
    reps = Repetitions(names, repetitions)
    line = Line(stream)
    reader, writer = os.pipe()
    try:
        if stopped:
            return 128 + stopped[0]
        harness = subprocess.Popen(command, stdout=subprocess.PIPE, pass_fds=(writer,),
                                   env={**os.environ, "FIRBENCH_BENCH_PROGRESS": f"/dev/fd/{writer}"})
        started.append(harness)
    finally:
        os.close(writer)
    if stopped:  # between the check and the start
        harness.send_signal(signal.SIGTERM)
    selector = selectors.DefaultSelector()
    selector.register(harness.stdout, selectors.EVENT_READ, "console")
    selector.register(reader, selectors.EVENT_READ, "progress")
    pending = {"console": b"", "progress": b""}
    tenth = 0
    with line:
        while selector.get_map():
            for key, _ in selector.select(timeout=0.25):
                chunk = os.read(key.fd, 65536)
                if chunk:
                    *lines, pending[key.data] = (pending[key.data] + chunk).split(b"\n")
                else:  # the end: a last line without its newline, if any
                    selector.unregister(key.fileobj)
                    lines, pending[key.data] = [pending[key.data]] if pending[key.data] else [], b""
                for raw in lines:
                    text = raw.decode(errors="replace")
                    if key.data == "progress":
                        reps.started(text, line.elapsed())
                    else:
                        reps.row(text)
                        if verbose:
                            line.above(text)
            if stopped or (verbose and not line.tty):
                continue
            said = f"{prog}: {reps.counts()}, {timing(line.elapsed(), reps.done, reps.total, reps.began)}"
            if line.tty:
                timed = reps.timed() or ("firbench_bench starting" if reps.began is None else "")
                line.show(f"{said}: {timed}" if timed else said)
            elif reps.total and reps.done * 10 // reps.total > tenth:
                tenth = reps.done * 10 // reps.total
                if tenth < 10:  # the last tenth is the summary below
                    line.note(said)
        code = harness.wait()
    os.close(reader)
    if stopped or code < 0:
        return 128 + (stopped[0] if stopped else -code)
    if code == 0:
        reps.ended()
        if (reps.done or reps.reported) and not (verbose and not line.tty):
            line.above(f"{prog}: {reps.summary()} in {clock(line.elapsed())}")
    return code


def main(argv):
    verbose = argv[:1] == ["--verbose"]
    if verbose:
        argv = argv[1:]
    if argv[:1] != ["--"] or len(argv) < 2:
        print("usage: progress.py [--verbose] -- FIRBENCH_BENCH [FLAGS...]", file=sys.stderr)
        return 2
    try:
        return run(argv[1:], verbose)
    except BrokenPipeError:
        return 1
    except OSError as error:  # the harness could not be started
        print(f"{argv[1]}: {error.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
