"""Builds of firbench side by side: each configured and built in a folder of
its own, its digest checked, then every build's firbench timed pinned to one
core in interleaved rounds, and a verdict for each ratio from its rounds."""

import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import progress, stats, svg, verdict
from .cli import Failure

SOURCE = Path(__file__).resolve().parent.parent.parent
TIME = re.compile(r"The time to calculate=\s*([0-9.]+) seconds")
DIGEST = re.compile(r"^state digest after one call: ([0-9a-f]+) \((\S+) kernel\)$", re.M)
BUILT = re.compile(r"^built with: (.*); flags: (.*); commit: (.*)$", re.M)
USES = re.compile(r"^firbench uses: (\S+)", re.M)
KERNEL_NAME = re.compile(r"^[a-z][a-z0-9_]*$")
BUILD_TYPE = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
OPTIMISATION = re.compile(r"^-O(\d+|s|z|g|fast)?$")
ALPHA = 0.01
# Interleaved rounds whose per-round ratios all lie within this of 1 show no
# difference; wider ones that still hold 1 cannot tell.
SAME_WITHIN = 0.03


@dataclass
class Build:
    setting: str
    compiler: str
    flags: str
    kernel: str  # the pin asked for ("" for auto)
    folder: Path
    build_type: str = "Release"
    version: str = ""
    built_flags: str = ""  # as firbench-kernels names them: CMAKE_CXX_FLAGS and the build type's
    compile_line: str = None  # the options every file was compiled with, from compile_commands.json
    digest: str = ""
    times: list = field(default_factory=list)
    kernels: list = field(default_factory=list)  # the kernel of each round, as firbench-kernels says


def parse_setting(setting, default_kernel=None):
    """'clang++:-O2 -march=native@avx' -> ('clang++', '-O2 -march=native', 'avx')."""
    body, kernel = setting, default_kernel or ""
    if "@" in setting:
        head, _, tail = setting.rpartition("@")
        if not KERNEL_NAME.match(tail):
            raise ValueError(f"{setting!r}: after @ comes a kernel name, such as avx or reference")
        body, kernel = head, tail
    compiler, _, flags = body.partition(":")
    if not compiler:
        raise ValueError(f"{setting!r}: no compiler before the colon")
    return compiler, flags.strip(), kernel


def folder_name(compiler, flags, kernel):
    """A folder name of its own for each compiler, flags and kernel."""
    name = re.sub(r"[^A-Za-z0-9+.=-]+", "_", f"{compiler}:{flags}" if flags else compiler).strip("_")
    return f"{name}@{kernel}" if kernel else name


def name_each(builds):
    """Numbers a setting given more than once (g++ #1, g++ #2: one build folder, timed as two builds);
    a ValueError where two different builds would share a build folder."""
    folders = {}
    for b in builds:
        other = folders.setdefault(b.folder, b)
        if (other.compiler, other.flags, other.kernel) != (b.compiler, b.flags, b.kernel):
            raise ValueError(f"{other.setting!r} and {b.setting!r} would share the build folder {b.folder.name}: "
                             "write their flags alike")
    for setting in {b.setting for b in builds}:
        same = [b for b in builds if b.setting == setting]
        if len(same) > 1:
            for i, b in enumerate(same, start=1):
                b.setting = f"{setting} #{i}"


def refusal(output):
    """The reason CMake gave for stopping, from its output."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("CMake Error"):
            message = []
            for text in lines[i + 1:]:
                if text.strip() and not text.startswith(" "):
                    break
                message.append(text.strip())
            return " ".join(m for m in message if m) or line
    return lines[-1] if lines else "no output"


def configure(args):
    """None, or why CMake refused to configure."""
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        return "refused at configure time: " + refusal(done.stdout + done.stderr)
    return None


def cache_value(folder, name):
    """A variable's value in the build folder's CMakeCache.txt, or None."""
    try:
        text = (folder / "CMakeCache.txt").read_text()
    except OSError:
        return None
    found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.M)
    return found.group(1) if found else None


def last_optimisation(flags):
    """The -O option that counts among flags (the last), or None."""
    found = [w for w in (flags or "").split() if OPTIMISATION.match(w)]
    return found[-1] if found else None


def configure_and_build(build, jobs):
    """None, or why the build failed. The build gets exactly the BUILD's flags and its build type's, the
    build type's -O level left out where the BUILD gives one (CMake puts the build type's flags after
    CMAKE_CXX_FLAGS, where Release's -O3 would win over an -O2)."""
    args = ["cmake", "-S", str(SOURCE), "-B", str(build.folder), f"-DCMAKE_BUILD_TYPE={build.build_type}",
            f"-DCMAKE_CXX_COMPILER={build.compiler}", f"-DCMAKE_CXX_FLAGS={build.flags}",
            f"-DFIRBENCH_KERNEL={build.kernel or 'auto'}", "-DBUILD_TESTING=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
    problem = configure(args)
    if problem:
        return problem
    variable = f"CMAKE_CXX_FLAGS_{build.build_type.upper()}"
    own = cache_value(build.folder, variable)
    if last_optimisation(build.flags) and last_optimisation(own):
        problem = configure(args + [f"-D{variable}=" + " ".join(w for w in own.split() if not OPTIMISATION.match(w))])
        if problem:
            return problem
    done = subprocess.run(["cmake", "--build", str(build.folder), "-j", str(jobs), "--target", "firbench",
                           "firbench-kernels"], capture_output=True, text=True)
    if done.returncode != 0:
        return f"build failed: {first_error(done.stdout + done.stderr)}"
    return None


def compile_line(folder):
    """The options every file of the build in folder was compiled with, as its compile_commands.json
    gives them, less the compiler, include folders, outputs, sources and the project's own FIRBENCH_
    macros (a kernel's file adds its instruction set); None where the build has no such file."""
    try:
        entries = json.loads((folder / "compile_commands.json").read_text())
    except (OSError, ValueError):
        return None
    lines = []
    for entry in entries:
        words = iter((entry.get("arguments") or shlex.split(entry.get("command", "")))[1:])
        kept = []
        for word in words:
            if word in ("-o", "-c", "-I", "-isystem", "-MF", "-MT", "-MQ"):
                next(words, None)
            elif not (word.startswith(("-I", "-DFIRBENCH_", "-isystem")) or word in ("-MD", "-MMD") or
                      word == entry.get("file")):
                kept.append(word)
        lines.append(kept)
    return " ".join(w for w in lines[0] if all(w in line for line in lines[1:])) if lines else None


def first_error(output):
    """The compiler's or linker's first error in a build's output, else its last lines."""
    lines = output.strip().splitlines()
    for line in lines:
        if re.search(r"\berror\b", line) and not re.match(r"^g?make(\[\d+\])?: \*\*\*", line):
            return line.strip()
    return " / ".join(lines[-3:]) or "no output"


def check_digest(build):
    """Reads firbench-kernels --digest of the build into it; None, or what is wrong."""
    try:
        done = subprocess.run([str(build.folder / "firbench-kernels"), "--digest"], capture_output=True, text=True)
    except OSError as e:
        return f"cannot run firbench-kernels: {e.strerror}"
    found = DIGEST.search(done.stdout)
    built = BUILT.search(done.stdout)
    if found:
        build.digest = found.group(1)
    if built:
        build.version, build.built_flags = built.group(1), built.group(2)
    if done.returncode != 0 or not found:
        said = (done.stderr.strip() or done.stdout.strip()).splitlines()
        return f"firbench-kernels --digest failed (exit {done.returncode}): {said[-1] if said else 'no output'}"
    return None


def idle_times():
    """{cpu: idle and iowait ticks so far} from /proc/stat; empty elsewhere."""
    try:
        with open("/proc/stat") as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    out = {}
    for line in lines:
        fields = line.split()
        if fields and fields[0].startswith("cpu") and fields[0][3:].isdigit():
            out[int(fields[0][3:])] = int(fields[4]) + int(fields[5])
    return out


def pinned_core(wait=0.5):
    """Of the cores this process may run on, the one idlest over the next
    half second (the last one where that cannot be told)."""
    allowed = sorted(os.sched_getaffinity(0))
    before = idle_times()
    time.sleep(wait)
    after = idle_times()
    return max(allowed, key=lambda cpu: (after.get(cpu, 0) - before.get(cpu, 0), cpu))


def time_once(build, core):
    """The seconds one pinned run of the build's firbench reports, and the
    kernel that the build's firbench-kernels, pinned alike, says firbench uses."""
    done = subprocess.run(["taskset", "-c", str(core), str(build.folder / "firbench")], capture_output=True,
                          text=True)
    found = TIME.search(done.stdout)
    if done.returncode != 0 or not found or done.stderr:
        said = (done.stderr.strip() or done.stdout.strip()).splitlines()
        raise Failure(f"{build.setting}: firbench failed (exit {done.returncode}): {said[-1] if said else ''}")
    listed = subprocess.run(["taskset", "-c", str(core), str(build.folder / "firbench-kernels")],
                            capture_output=True, text=True)
    uses = USES.search(listed.stdout)
    if listed.returncode != 0 or not uses:
        said = (listed.stderr.strip() or listed.stdout.strip()).splitlines()
        raise Failure(f"{build.setting}: firbench-kernels failed (exit {listed.returncode}): "
                      f"{said[-1] if said else 'no line names the kernel firbench uses'}")
    return float(found.group(1)), uses.group(1)


def run_rounds(builds, rounds, core, timer=time_once):
    """Every build once per round, the order turned by one each round; how
    far it is on standard output: on a terminal one line redrawn, elsewhere
    a line for each round."""
    runs = rounds * len(builds)
    with progress.Line() as line:
        for r in range(rounds):
            for i in range(len(builds)):
                build = builds[(i + r) % len(builds)]
                done = r * len(builds) + i
                line.show(f"compare-builds: round {r + 1}/{rounds}, run {done + 1}/{runs}, "
                          f"{progress.timing(line.elapsed(), done, runs)}: {build.setting}")
                seconds, kernel = timer(build, core)
                build.times.append(seconds)
                build.kernels.append(kernel)
            line.note(f"compare-builds: round {r + 1} of {rounds} timed, "
                      f"{progress.timing(line.elapsed(), (r + 1) * len(builds), runs)}")


@dataclass
class Judged:
    ratio: float  # the median of the per-round time ratios to the first build
    interval: tuple = None  # its bootstrap interval
    p: float = None  # the U test's over the times
    kind: str = "baseline"  # for a program: baseline, faster, slower, no difference or cannot tell
    words: str = "the baseline"


def judge(first, build, alpha=ALPHA):
    """The ratio of the build's times to the first build's, round by round, and its verdict. The verdict
    is taken from the interval as the table shows it (to 0.001), so that it never says more than that."""
    ratios = [t / f for t, f in zip(build.times, first.times)]
    ratio = statistics.median(ratios)
    if build is first:
        return Judged(ratio)
    if len(ratios) < 3:
        return Judged(ratio, kind="cannot tell",
                      words=f"cannot tell: {len(ratios)} round{'s' if len(ratios) > 1 else ''}, 3 at least")
    interval = stats.bootstrap_median(ratios)
    low, high = (round(v, 3) for v in interval)
    shown = f"(time ratio {low:.3f}–{high:.3f})"
    p = stats.u_test(first.times, build.times)
    n = len(ratios)
    if stats.smallest_p(n, n) >= alpha:
        return Judged(ratio, interval, p, "cannot tell", f"cannot tell: {n} rounds cannot reach p < {alpha} {shown}")
    if p < alpha and (high < 1 or low > 1):
        return Judged(ratio, interval, p, "faster" if high < 1 else "slower",
                      f"{verdict.ratio_words(ratio, 'time')} {shown}")
    if round(1 - SAME_WITHIN, 3) <= low and high <= round(1 + SAME_WITHIN, 3):
        return Judged(ratio, interval, p, "no difference", f"no difference: within ±{SAME_WITHIN:.0%} {shown}")
    return Judged(ratio, interval, p, "cannot tell", f"cannot tell {shown}")


def slower_than(judged, factor):
    """Whether a build is shown slower than factor allows: its verdict says slower and its interval, as the
    table shows it, lies wholly above factor."""
    return judged.kind == "slower" and round(judged.interval[0], 3) > factor


def kernel_label(build):
    """The kernel of the build's runs; several joined with / where they disagree."""
    seen = list(dict.fromkeys(build.kernels))
    return "/".join(seen) if seen else "?"


def flags_label(build):
    """The build's compile line; where the build kept none, the flags firbench-kernels names."""
    return build.compile_line if build.compile_line is not None else f"{build.built_flags} (firbench-kernels)"


def table(builds, judged):
    lines = ["| build | compiler | compile line | kernel | digest | median s | min–max s | ratio to first | U test p | "
             "verdict |", "|---|---|---|---|---|--:|--:|--:|--:|---|"]
    for b, j in zip(builds, judged):
        lines.append(f"| {b.setting} | {b.version} | {flags_label(b)} | {kernel_label(b)} | {b.digest} | "
                     f"{statistics.median(b.times):.3f} | {min(b.times):.3f}–{max(b.times):.3f} | {j.ratio:.3f} | "
                     f"{'–' if j.p is None else f'{j.p:.4f}'} | {j.words} |")
    return "\n".join(lines)


def warnings(builds):
    out = []
    for b in builds:
        asked, used = last_optimisation(b.flags), last_optimisation(b.compile_line)
        if asked and b.compile_line is not None and used != asked:
            out.append(f"{b.setting}: compiled with {used or 'no -O option'} last, not the {asked} it asks for "
                       f"(compile line: {b.compile_line})")
        if len(set(b.kernels)) > 1:
            counts = ", ".join(f"{k} in {b.kernels.count(k)}" for k in dict.fromkeys(b.kernels))
            out.append(f"{b.setting}: its runs disagree on the kernel ({counts} of {len(b.kernels)} rounds): its "
                       f"start-up choice moved between runs; pin it (BUILD@KERNEL) to compare kernels")
    return out


def chart(builds, judged, title, path):
    categories, values = [], []
    for b in builds:
        categories.append(f"{b.setting}\n{b.version}\n{kernel_label(b)}")
        values.append((statistics.median(b.times), min(b.times), max(b.times)))
    ratios = iter([j.ratio for j in judged])
    svg.bar_chart(path, title, f"median seconds firbench reports, whiskers min to max of {len(builds[0].times)} "
                  "interleaved pinned rounds; the figure is the ratio of the per-round times to the first build",
                  categories, [("firbench time", values)], "seconds",
                  annotate=lambda v: f"{v:.3f} s, {next(ratios):.3f}×")


def machine():
    try:
        with open("/proc/cpuinfo") as f:
            fields = dict(line.split(":", 1) for line in f.read().split("\n\n")[0].splitlines() if ":" in line)
    except OSError:
        return ""
    fields = {k.strip(): v.strip() for k, v in fields.items()}
    detail = " ".join(f"{w} {fields[k]}" for k, w in (("cpu family", "family"), ("model", "model"),
                                                       ("stepping", "stepping")) if k in fields)
    name = fields.get("model name", "")
    return f"{name} ({detail})" if detail else name


def as_json(builds, judged, rounds, core, alpha, factor=None):
    """The comparison for a program to read: each build's setting, what built it, its times (seconds
    firbench reports, round by round), their ratio to the first build's with its interval, the U test's p
    (each build's own against the first, uncorrected) and the verdict."""
    out = []
    for b, j in zip(builds, judged):
        out.append({"build": b.setting, "compiler": b.compiler, "flags": b.flags, "build_type": b.build_type,
                    "kernel_asked": b.kernel or "auto", "version": b.version, "built_flags": b.built_flags,
                    "compile_line": b.compile_line, "kernels": b.kernels, "digest": b.digest,
                    "times": b.times, "median": statistics.median(b.times), "min": min(b.times), "max": max(b.times),
                    "ratio": j.ratio, "interval": verdict.interval(j.interval), "p": j.p, "verdict": j.kind,
                    "words": j.words, "slower_than_factor": None if factor is None else slower_than(j, factor)})
    return {"tool": "compare-builds", "unit": "seconds", "cpu": machine(), "core": core, "rounds": rounds,
            "alpha": alpha, "correction": "none", "fail_if_slower": factor, "builds": out,
            "warnings": warnings(builds)}


def slower(builds, judged, factor):
    """The builds shown slower than factor allows, each named with its verdict."""
    return [f"{b.setting}: {j.words}" for b, j in zip(builds, judged) if slower_than(j, factor)]


def compare(builds, rounds, svg_path, timer=time_once, core=None, alpha=ALPHA, json_path=None, factor=None):
    """Checks the digests, runs the rounds, prints the table, draws the chart, writes the JSON; and fails
    where a build is slower than factor allows."""
    problems = [f"{b.setting}: {p}" for b in builds for p in [check_digest(b)] if p]
    for b in builds:
        b.compile_line = compile_line(b.folder)
    digests = {b.digest for b in builds if b.digest}
    if len(digests) > 1:
        problems.append("the builds disagree on the state digest after one call: " +
                        ", ".join(f"{b.setting} {b.digest}" for b in builds))
    if problems:
        raise Failure("; ".join(problems))
    core = pinned_core() if core is None else core
    run_rounds(builds, rounds, core, timer)
    judged = [judge(builds[0], b, alpha) for b in builds]
    print(f"CPU: {machine()}; pinned to core {core}; {rounds} interleaved rounds\n")
    print(table(builds, judged))
    print(f"\ncompile line: the options every file of the build was compiled with (compile_commands.json; a "
          f"kernel's file adds its instruction set); ratio to first: the median over the rounds of each round's "
          f"time over the first build's (below 1 faster); its interval: a 95% bootstrap over the rounds; U test "
          f"over the times, a difference at p < {alpha}; kernel: what each build's firbench-kernels, pinned "
          f"alike, says firbench uses.")
    for w in warnings(builds):
        print(f"\nWarning: {w}")
    if svg_path:
        chart(builds, judged, f"firbench builds compared: {machine()}", svg_path)
        print(f"\nChart: {svg_path}")
    if json_path:
        verdict.write_json(json_path, as_json(builds, judged, rounds, core, alpha, factor))
    if factor is not None:
        verdict.fail_if_slower(slower(builds, judged, factor), factor, "build")
    return 0


def needs(program, package):
    if shutil.which(program) is None:
        raise Failure(f"needs {program} (Debian package {package})")
