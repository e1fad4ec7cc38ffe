"""Builds of firbench side by side: each configured and built in a folder of
its own, its digest checked, then every build's firbench timed pinned to one
core in interleaved rounds, and a verdict for each ratio from its rounds."""

import os
import re
import shutil
import statistics
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import progress, stats, svg
from .cli import Failure

SOURCE = Path(__file__).resolve().parent.parent.parent
TIME = re.compile(r"The time to calculate=\s*([0-9.]+) seconds")
DIGEST = re.compile(r"^state digest after one call: ([0-9a-f]+) \((\S+) kernel\)$", re.M)
BUILT = re.compile(r"^built with: (.*); flags: (.*); commit: (.*)$", re.M)
USES = re.compile(r"^firbench uses: (\S+)", re.M)
KERNEL_NAME = re.compile(r"^[a-z][a-z0-9_]*$")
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
    version: str = ""
    built_flags: str = ""  # as firbench-kernels names them: CMAKE_CXX_FLAGS and the Release flags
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


def slower_or_faster(ratio):
    """A time ratio in words: '12.0% faster', '84.3% slower', from twice the time on '4.67× the time'."""
    if ratio >= 2:
        return f"{ratio:.2f}× the time"
    return f"{abs(1 - ratio):.1%} {'faster' if ratio < 1 else 'slower'}"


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


def configure_and_build(build, jobs):
    """None, or why the build failed."""
    configure = ["cmake", "-S", str(SOURCE), "-B", str(build.folder), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DCMAKE_CXX_COMPILER={build.compiler}", f"-DCMAKE_CXX_FLAGS={build.flags}",
                 f"-DFIRBENCH_KERNEL={build.kernel or 'auto'}", "-DBUILD_TESTING=OFF"]
    done = subprocess.run(configure, capture_output=True, text=True)
    if done.returncode != 0:
        return "refused at configure time: " + refusal(done.stdout + done.stderr)
    done = subprocess.run(["cmake", "--build", str(build.folder), "-j", str(jobs), "--target", "firbench",
                           "firbench-kernels"], capture_output=True, text=True)
    if done.returncode != 0:
        return f"build failed: {first_error(done.stdout + done.stderr)}"
    return None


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


def judge(first, build, alpha=ALPHA):
    """(median of the per-round ratios to the first build, its bootstrap
    interval, the U test's p over the times, the verdict)."""
    ratios = [t / f for t, f in zip(build.times, first.times)]
    ratio = statistics.median(ratios)
    if build is first:
        return ratio, None, None, "the baseline"
    if len(ratios) < 3:
        return ratio, None, None, f"cannot tell: {len(ratios)} round{'s' if len(ratios) > 1 else ''}, 3 at least"
    low, high = stats.bootstrap_median(ratios)
    p = stats.u_test(first.times, build.times)
    n = len(ratios)
    if stats.smallest_p(n, n) >= alpha:
        return ratio, (low, high), p, (f"cannot tell: {n} rounds cannot reach p < {alpha} "
                                       f"(time ratio {low:.3f}–{high:.3f})")
    if p < alpha and (high < 1 or low > 1):
        return ratio, (low, high), p, f"{slower_or_faster(ratio)} (time ratio {low:.3f}–{high:.3f})"
    if 1 - SAME_WITHIN <= low and high <= 1 + SAME_WITHIN:
        return ratio, (low, high), p, f"no difference: within ±{SAME_WITHIN:.0%} (time ratio {low:.3f}–{high:.3f})"
    return ratio, (low, high), p, f"cannot tell (time ratio {low:.3f}–{high:.3f})"


def kernel_label(build):
    """The kernel of the build's runs; several joined with / where they disagree."""
    seen = list(dict.fromkeys(build.kernels))
    return "/".join(seen) if seen else "?"


def table(builds, alpha=ALPHA):
    first = builds[0]
    lines = ["| build | compiler | flags | kernel | digest | median s | min–max s | ratio to first | U test p | "
             "verdict |", "|---|---|---|---|---|--:|--:|--:|--:|---|"]
    for b in builds:
        ratio, _, p, verdict = judge(first, b, alpha)
        lines.append(f"| {b.setting} | {b.version} | {b.built_flags} | {kernel_label(b)} | {b.digest} | "
                     f"{statistics.median(b.times):.3f} | {min(b.times):.3f}–{max(b.times):.3f} | {ratio:.3f} | "
                     f"{'–' if p is None else f'{p:.4f}'} | {verdict} |")
    return "\n".join(lines)


def warnings(builds):
    out = []
    for b in builds:
        if len(set(b.kernels)) > 1:
            counts = ", ".join(f"{k} in {b.kernels.count(k)}" for k in dict.fromkeys(b.kernels))
            out.append(f"{b.setting}: its runs disagree on the kernel ({counts} of {len(b.kernels)} rounds): its "
                       f"start-up choice moved between runs; pin it (BUILD@KERNEL) to compare kernels")
    return out


def chart(builds, title, path):
    first = builds[0]
    categories, values = [], []
    for b in builds:
        categories.append(f"{b.setting}\n{b.version}\n{kernel_label(b)}")
        values.append((statistics.median(b.times), min(b.times), max(b.times)))
    ratios = iter([judge(first, b)[0] for b in builds])
    svg.bar_chart(path, title, f"median seconds firbench reports, whiskers min to max of {len(first.times)} "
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


def compare(builds, rounds, svg_path, timer=time_once, core=None, alpha=ALPHA):
    """Checks the digests, runs the rounds, prints the table and draws the chart."""
    problems = [f"{b.setting}: {p}" for b in builds for p in [check_digest(b)] if p]
    digests = {b.digest for b in builds if b.digest}
    if len(digests) > 1:
        problems.append("the builds disagree on the state digest after one call: " +
                        ", ".join(f"{b.setting} {b.digest}" for b in builds))
    if problems:
        raise Failure("; ".join(problems))
    core = pinned_core() if core is None else core
    run_rounds(builds, rounds, core, timer)
    print(f"CPU: {machine()}; pinned to core {core}; {rounds} interleaved rounds\n")
    print(table(builds, alpha))
    print(f"\nratio to first: the median over the rounds of each round's time over the first build's (below 1 "
          f"faster); its interval: a 95% bootstrap over the rounds; U test over the times, a difference at "
          f"p < {alpha}; kernel: what each build's firbench-kernels, pinned alike, says firbench uses.")
    for w in warnings(builds):
        print(f"\nWarning: {w}")
    if svg_path:
        chart(builds, f"firbench builds compared: {machine()}", svg_path)
        print(f"\nChart: {svg_path}")
    return 0


def needs(program, package):
    if shutil.which(program) is None:
        raise Failure(f"needs {program} (Debian package {package})")
