"""The figures of a run's paired rounds (firbench_bench's paired/...
benchmarks, one round to a repetition): for each benchmark they pair, the
fraction of peak and the multiply-adds per cycle, each the median of its
per-round ratios with their quartiles, and whether the probe fell short; the
clock the chain of dependent adds measured, on one thread and on N; and each
probe's rate per measured cycle against the known core's limit, with what it
says of the core. Every ratio is taken within a round, never between medians
of different rounds: a host that drifts moves both sides of a round together.

For the report, the store's fields and the comparisons: paired(doc),
clocks(doc) and probe_checks(doc) take one run's JSON document.

Where the harness gives them, every rate is per second of the thread's CPU
time, not of wall time: on a core shared with another process the thread
runs part of the wall time, which lowers its rates per second but none of
these figures; the share it ran is said instead (PairedFigures.share_text).
Stolen time, which the hypervisor gives another guest, may count as the
thread's CPU time inside the guest: the rounds say how much there was."""

from dataclasses import dataclass

from . import names as harness
from .runs import base_name, kernel_width

KERNEL, PROBE, CLOCK = harness.KERNEL_RATE, harness.PROBE_RATE, harness.CLOCK_HZ
# The same per second of the thread's CPU time, the share of the round's wall
# time the thread ran (on N threads the least of them) and the rest of the
# machine's accounting of the round, where the harness gives them.
KERNEL_CPU, PROBE_CPU, CLOCK_CPU = harness.KERNEL_CPU_RATE, harness.PROBE_CPU_RATE, harness.CLOCK_CPU_HZ
SHARE, SWITCHES, RUN_DELAY, STEAL = (harness.LEAST_CPU_SHARE, harness.INVOLUNTARY_SWITCHES, harness.RUN_DELAY_SECONDS,
                                      harness.STEAL_SECONDS)

# A thread that ran less than this share of the wall time in the median
# round had its core shared (the harness's sharedBelow).
SHARED_BELOW = 0.9

# A probe's rate per cycle within this fraction of the table's limit is at
# the limit; below it, beyond this, the core was shared or throttled; below a
# quarter of it no sharing or throttling explains it (an emulator, or a core
# the table misnames), and above it beyond this, the table or the clock does
# not hold for this core.
LIMIT_BAND = 0.03
FAR_BELOW = 0.25


@dataclass(frozen=True)
class Quartiles:
    """The median of some per-round figures, their lower and upper quartiles
    (linear interpolation between the sorted values, as statistics.quantiles
    with method "inclusive" and the harness compute them), and how many."""
    median: float
    lower: float
    upper: float
    rounds: int

    def text(self, fmt="{:.3g}"):
        """'14.9 (14.7–15.1)': the median and the quartiles."""
        return f"{fmt.format(self.median)} ({fmt.format(self.lower)}–{fmt.format(self.upper)})"


def quartiles(values):
    """Quartiles of values, or None if there are none."""
    values = sorted(values)
    if not values:
        return None

    def at(quarter):
        position = quarter * (len(values) - 1) / 4
        below = int(position)
        if below + 1 >= len(values):
            return values[below]
        return values[below] + (values[below + 1] - values[below]) * (position - below)

    return Quartiles(at(2), at(1), at(3), len(values))


@dataclass(frozen=True)
class Round:
    """One round's rates, per second of the threads' CPU time where the
    harness gives it (then a core shared with another process lowers none of
    them), else per second of wall time."""
    kernel: float  # multiply-adds per second, summed over the threads
    probe: float
    clock: float | None  # Hz, the threads' mean; None where no clock was measured
    threads: int
    share: float | None = None  # of the wall time the thread ran; on N threads the least of them
    switches: float | None = None  # involuntary, summed over the threads
    run_delay: float | None = None  # seconds waiting runnable, the threads' mean
    steal: float | None = None  # seconds stolen from their CPUs, the threads' mean


@dataclass(frozen=True)
class PairedFigures:
    """One paired benchmark's figures. `target` is the benchmark it pairs
    ("kernel/avx", "pass/avx", "runFilter", "allcores/threads:4")."""
    target: str
    width: str  # of its kernel, and so of its probe
    threads: int
    rounds: list
    fraction: Quartiles  # kernel over probe, per round
    per_cycle: Quartiles | None  # the kernel's multiply-adds per cycle of each thread
    clock: Quartiles | None  # Hz
    share: Quartiles | None = None  # of the wall time the thread (the least of them) ran
    probe_per_cycle: Quartiles | None = None  # the probe's multiply-adds per cycle of each thread

    @property
    def shared(self):
        """Its thread, or the least of its threads, ran less than SHARED_BELOW of the wall time in the
        median round: another process had the core for the rest."""
        return self.share is not None and self.share.median < SHARED_BELOW

    def share_text(self):
        """'shared core: this thread ran 50% (49–51%) of the wall time', or on N threads of which one
        ran least 'shared cores: the least of its 8 threads ran ...'; '' where the core was its own."""
        if not self.shared:
            return ""
        who = "shared core: this thread" if self.threads == 1 else \
            f"shared cores: the least of its {self.threads} threads"
        return f"{who} ran {share_words(self.share)} of the wall time"


    @property
    def probe_fell_short(self):
        """The kernel beat its probe in more than three quarters of the rounds:
        beyond the rounds' noise, it is the probe that fell short on this machine."""
        return self.fraction.lower > 1


def accounting_text(rounds):
    """What the machine counted of the median of these rounds: '9 involuntary switches, 36 ms of run
    delay, no steal'; '' where the harness gives none of it."""
    rounds = list(rounds)
    said = []
    for name, words in (("switches", "{:.0f} involuntary switches"), ("run_delay", "{:.0f} ms of run delay"),
                        ("steal", "{:.0f} ms of steal")):
        values = [getattr(r, name) for r in rounds if getattr(r, name) is not None]
        if values:
            value = quartiles(values).median * (1 if name == "switches" else 1e3)
            said.append("no steal" if name == "steal" and value < 0.5 else words.format(value))
    return ", ".join(said)


def share_words(q):
    """'50% (49–51%)': a share of the wall time and its quartiles."""
    return f"{q.median:.0%} ({100 * q.lower:.0f}–{q.upper:.0%})"


def target_name(base):
    """paired/kernel/avx -> kernel/avx; paired/allcores/threads:4 -> allcores/threads:4."""
    return base.split("/", 1)[1]


def paired_rounds(doc):
    """{paired benchmark's base name: ([Round], label)} in the order they ran."""
    out = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred") or KERNEL not in b or PROBE not in b:
            continue
        name = base_name(b["run_name"])
        if not name.startswith(harness.PAIRED_FAMILY):
            continue
        rounds, _ = out.setdefault(name, ([], b.get("label", "")))
        cpu = KERNEL_CPU in b and PROBE_CPU in b
        rounds.append(Round(b[KERNEL_CPU] if cpu else b[KERNEL], b[PROBE_CPU] if cpu else b[PROBE],
                            b.get(CLOCK_CPU if cpu else CLOCK), int(b.get("threads", 1)), b.get(SHARE),
                            b.get(SWITCHES), b.get(RUN_DELAY), b.get(STEAL)))
    return out


def _per_cycle(rounds, rate):
    if any(r.clock is None or r.clock <= 0 for r in rounds):
        return None
    return quartiles([rate(r) / r.threads / r.clock for r in rounds])


def paired(doc):
    """{target: PairedFigures} for every paired benchmark of the run with rounds."""
    context = doc["context"]
    out = {}
    for name, (rounds, label) in paired_rounds(doc).items():
        target = target_name(name)
        clocks = [r.clock for r in rounds if r.clock]
        shares = [r.share for r in rounds if r.share is not None]
        out[target] = PairedFigures(
            target=target,
            width=kernel_width(context, target, {"label": label}),
            threads=rounds[0].threads,
            rounds=rounds,
            fraction=quartiles([r.kernel / r.probe for r in rounds]),
            per_cycle=_per_cycle(rounds, lambda r: r.kernel),
            clock=quartiles(clocks) if len(clocks) == len(rounds) else None,
            share=quartiles(shares) if len(shares) == len(rounds) else None,
            probe_per_cycle=_per_cycle(rounds, lambda r: r.probe))
    return out


def shares(figures, threads=1):
    """Quartiles of the share of the wall time the thread ran over every paired round of that many threads
    (on N, the least thread's of each round), or None where the rounds do not give it."""
    values = [r.share for p in figures.values() if p.threads == threads for r in p.rounds]
    return quartiles(values) if values and None not in values else None


def clocks(doc, figures=None):
    """{threads: Quartiles of the clock in Hz}: on one thread over every
    one-thread paired round of the run, on N over the all-core ones."""
    figures = paired(doc) if figures is None else figures
    by_threads = {}
    for p in figures.values():
        if p.clock is None:
            continue
        by_threads.setdefault(p.threads, []).extend(r.clock for r in p.rounds)
    return {n: quartiles(values) for n, values in sorted(by_threads.items())}


@dataclass(frozen=True)
class ProbeCheck:
    """A probe's rate per measured cycle (every one-thread round of its
    width) against the known core's limit, and what that says."""
    width: str
    per_cycle: Quartiles | None
    limit: float | None
    # "at limit", "below", "far below", "above", "unknown core", "no clock", "probe fell short"
    state: str
    verdict: str


def probe_checks(doc, figures=None):
    """{width: ProbeCheck} for every width whose probe ran in a paired round."""
    context = doc["context"]
    figures = paired(doc) if figures is None else figures
    core = context.get(harness.KNOWN_CORE)
    by_width, beaten = {}, {}
    for p in figures.values():
        if p.threads == 1:
            by_width.setdefault(p.width, []).extend(p.rounds)
            if p.probe_fell_short:
                beaten.setdefault(p.width, p.target)
    out = {}
    for width, rounds in by_width.items():
        per_cycle = _per_cycle(rounds, lambda r: r.probe)
        limit = float(context[harness.CYCLE_LIMIT_OF + width]) if context.get(harness.CYCLE_LIMIT_OF + width) else None
        if per_cycle is None:
            state, verdict = "no clock", f"the {width} probe: no clock measured in this run, so no rate per cycle"
        elif width in beaten:
            state = "probe fell short"
            verdict = (f"the {width} probe ran at {per_cycle.text()} multiply-adds per cycle, but {beaten[width]} "
                       "beat it: the probe, not the core, fell short, so its rate says nothing of the core")
        elif limit is None:
            state = "unknown core"
            verdict = (f"the {width} probe ran at {per_cycle.text()} multiply-adds per cycle; "
                       + (f"the table of known cores gives no {width} limit for {core}" if core else
                          "this core is not in the table of known cores, so no limit to hold it against"))
        else:
            share = per_cycle.median / limit
            figure = f"the {width} probe ran at {per_cycle.text()} multiply-adds per cycle, {share:.0%} of the " \
                     f"{limit:g} of {core}"
            if share > 1 + LIMIT_BAND:
                state = "above"
                verdict = (f"{figure}: more than the core can, so the table or the clock does not hold here "
                           "(a virtual machine may present another CPU model than it runs on); no verdict")
            elif share >= 1 - LIMIT_BAND:
                state, verdict = "at limit", f"{figure}: at its limit"
            elif share >= FAR_BELOW:
                state, verdict = "below", f"{figure}: the core was shared or throttled during the run"
            else:
                state = "far below"
                verdict = (f"{figure}: further below than sharing or throttling takes a core, so this is not "
                           "the core's own rate (an emulator, or a core the table misnames); no verdict")
        out[width] = ProbeCheck(width, per_cycle, limit, state, verdict)
    return out
