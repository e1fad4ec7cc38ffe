"""The report of one run: the kernels' table against the peaks, the all-core
scaling table, and their charts. Fractions of peak and rates per cycle come
from the run's paired rounds (figures.py) where it has them."""

from . import figures, identity, svg
from . import names as harness
from .figure_text import paired_fraction_text, si, unpaired_fraction_text
from .runs import WIDTHS, kernel_width, rows
from .scaling import all_core_peaks, scaling_rows


def spread_text(r):
    return f"{r['spread']:.1%}" if r["spread"] is not None else "–"


def fraction_text(paired, rate, peak, width):
    """The fraction-of-peak cell: paired where the run has rounds of the
    benchmark (and where the kernel beat its probe beyond their noise, that
    the probe fell short), else the ratio of the unpaired medians, marked so."""
    if paired is not None:
        return paired_fraction_text(paired.fraction, paired.probe_fell_short, width)
    return unpaired_fraction_text(rate / peak, width)


def ghz(q):
    return f"{q.median / 1e9:.2f} GHz ({q.lower / 1e9:.2f}–{q.upper / 1e9:.2f})"


def threads_text(n):
    """'1 thread', '8 threads'."""
    return f"{n} thread{'' if n == 1 else 's'}"


def shared_note(shared):
    """What a report says of paired benchmarks whose core was shared: the share of the wall time their
    thread ran, each, and what the machine counted of the median round over all their rounds."""
    shared = list(shared)
    if not shared:
        return None
    one = shared[0].threads == 1
    share = figures.quartiles([r.share for p in shared for r in p.rounds])
    each = ", ".join(f"{p.target} {figures.share_words(p.share)}" for p in shared)
    accounting = figures.accounting_text(r for p in shared for r in p.rounds)
    return ((f"Shared core: this thread ran {figures.share_words(share)} of the wall time in the paired rounds of "
             if one else
             f"Shared cores: the least of the threads ran {figures.share_words(share)} of the wall time in the "
             "paired rounds of ") + each + (f" ({accounting} in the median round)" if accounting else "") +
            "; another process had the rest. "
            "Rates per second are those of the part of the core it had; the clock, the rates per cycle and the "
            f"fractions of peak are taken over {'the' if one else 'each'} thread's CPU time, which the rest does "
            "not lower.")


def short_rounds_note(pairs):
    """The rounds, of paired benchmarks whose core was their own in the median round, in which the thread
    (the least of them) ran less than SHARED_BELOW of the wall time: 'kernel/avx512 round 3 of 15 (62%)'."""
    named = [f"{p.target} round {i} of {len(p.rounds)} ({r.share:.0%})" for p in pairs if not p.shared
             for i, r in enumerate(p.rounds, 1) if r.share is not None and r.share < figures.SHARED_BELOW]
    if not named:
        return None
    return (f"Rounds in which the thread ran less than {figures.SHARED_BELOW:.0%} of the wall time (another "
            f"process had the rest; their figures are over its CPU time): {', '.join(named)}.")


# Measured with Debian's libbenchmark 1.7.1 on Zen 5: its DEBUG is a build
# without NDEBUG, optimised all the same (its code has no -O0 frames); the
# release build was Google Benchmark 1.7.1 from Debian's source package,
# CMAKE_BUILD_TYPE=Release (docs/results.md).
DEBUG_LIBRARY = (
    "Google Benchmark's \"Library was built as DEBUG\" (above, on stderr): that library keeps its own checks, "
    "which run outside the timed loops. The loop of each iteration is the library's inline header code, which "
    "an empty benchmark times at 0.27 ns an iteration (a cycle; an iteration here takes 0.1 ms or more), its "
    "start and stop of a run take about 0.55 µs, and the paired rounds time their parts themselves. Against a "
    "release build of the same library, four interleaved pairs of runs gave kernel/avx512 1.002× its paired "
    "fraction of peak (0.995–1.007) and rates within the host's drift: it touches none of these figures.")


def debug_library_note(context):
    """Google Benchmark's warning that the library was built as DEBUG, and why it does not touch these
    figures; None for a release build of the library."""
    if context.get(harness.LIBRARY_BUILD_TYPE) != "debug":
        return None
    return DEBUG_LIBRARY


def table(results, context, doc=None):
    """The kernels' markdown table and the notes under it; with the run's
    document, its paired rounds give the fractions and the rates per cycle."""
    pairs = figures.paired(doc) if doc else {}
    checks = figures.probe_checks(doc, pairs) if doc else {}
    clocks = figures.clocks(doc, pairs) if doc else {}
    filters = rows(results, context, alone=True)
    reference = results.get(harness.KERNEL_FAMILY + "reference")
    lines = [
        "| Benchmark | ticks/s | multiply-adds/s | spread | multiply-adds per cycle | fraction of peak "
        "| speed-up over reference |",
        "|---|--:|--:|--:|--:|--:|--:|",
    ]
    for name, r, peak in filters:
        shown = f"{name} ({r['label']})" if r["label"] else name
        p = pairs.get(name)
        fraction = fraction_text(p, r["rate"], results[harness.peak(peak)]["rate"], peak) if peak else "–"
        per_cycle = p.per_cycle.text() if p and p.per_cycle else "–"
        speedup = f"{r['rate'] / reference['rate']:.1f}×" if reference else "–"
        ticks = si(r["ticks"], "") if r["ticks"] else "–"
        lines.append(f"| {shown} | {ticks} | {si(r['rate'], '')} | {spread_text(r)} | {per_cycle} | {fraction} "
                     f"| {speedup} |")
    for width in WIDTHS:
        r = results.get(harness.peak(width))
        if r is None:
            continue
        check = checks.get(width)
        per_cycle = "–"
        if check and check.per_cycle:
            per_cycle = check.per_cycle.text() + (f" of {check.limit:g}" if check.limit else "")
        speedup = f"{r['rate'] / reference['rate']:.1f}×" if reference else "–"
        lines.append(f"| peak/{width} | – | {si(r['rate'], '')} | {spread_text(r)} | {per_cycle} | 100% "
                     f"| {speedup} |")

    notes = []
    run_operations = int(context.get(harness.RUN_MULTIPLY_ADDS, "0"))
    for name, run, run_peak in filters:
        if name != harness.RUN_FILTER or not run_peak or not run_operations:
            continue
        peak = results[harness.peak(run_peak)]["rate"]
        notes.append(
            f"runFilter ({run['label']} kernel): {run_operations / run['rate']:.3f} s for "
            f"{run_operations:.3g} multiply-adds; the {run_peak} peak probe does as many in "
            f"{run_operations / peak:.3f} s, so runFilter takes {peak / run['rate']:.2f}× the peak's time.")
    missing = [w for w in WIDTHS[1:] if harness.peak(w) not in results]
    if missing:
        notes.append("No peak probe in this run (the CPU lacks it, or a filter left it out): " + ", ".join(missing) + ".")
    reps = sorted({r["repetitions"] for r in results.values()})
    notes.append(f"Medians of {'/'.join(map(str, reps))} repetitions; spread is (max - min) / median.")
    one_thread = [p for p in pairs.values() if p.threads == 1 and not p.target.startswith(f"{harness.ALLCORES}/")]
    if one_thread:
        rounds = "/".join(map(str, sorted({p.fraction.rounds for p in one_thread})))
        notes.append(f"Fraction of peak and multiply-adds per cycle: the median (quartiles) of the per-round "
                     f"ratios of {rounds} paired rounds, each timing the benchmark, then the probe of its width, "
                     "then the clock chain; \"unpaired\" marks a ratio of medians from repetitions minutes apart.")
    elif any(peak for _, _, peak in filters):
        notes.append("No paired rounds in this run: each fraction of peak is a ratio of unpaired medians.")
    for p in one_thread:
        if p.probe_fell_short:
            notes.append(f"The {p.width} probe fell short on this machine: {p.target} beat it in more than three "
                         f"quarters of {p.fraction.rounds} paired rounds ({p.fraction.text('{:.3f}')} of the probe), "
                         "so that probe bounds nothing here.")
    for note in (shared_note(p for p in one_thread if p.shared), short_rounds_note(one_thread)):
        if note:
            notes.append(note)
    if 1 in clocks:
        nominal = context.get(harness.MHZ_PER_CPU)
        over = " over the thread's CPU time" if figures.shares(pairs) else ""
        notes.append(f"Clock: {ghz(clocks[1])} on one thread, from a chain of dependent adds{over} in "
                     f"{clocks[1].rounds} paired rounds" + (f" (the nominal clock is {nominal} MHz)." if nominal
                                                            else "."))
    elif pairs:
        notes.append(f"No clock measured in this run ({context.get(harness.CLOCK, 'not on this architecture')}), so no "
                     "rates per cycle.")
    if context.get(harness.KNOWN_CORE):
        notes.append(f"Known core: {context[harness.KNOWN_CORE]}.")
    for width in WIDTHS:
        if width in checks and checks[width].per_cycle:
            check = checks[width]
            notes.append(check.verdict[0].upper() + check.verdict[1:] + ".")
    note = debug_library_note(context)
    if note:
        notes.append(note)
    return "\n".join(lines), notes


def chart(results, context, path, doc=None):
    """The kernels against the peak probe of their width; False (and why) if the run has no kernels."""
    pairs = figures.paired(doc) if doc else {}
    clocks = figures.clocks(doc, pairs) if doc else {}
    filters = rows(results, context)
    if not filters:
        return False, "no kernel or runFilter benchmarks in this run; no chart drawn"
    categories, kernels, peaks = [], [], []
    for name, r, peak in filters:
        label = name.split("/", 1)[-1] + (f" ({r['label']})" if r["label"] else "")
        lines = [label, kernel_width(context, name, r)]
        p = pairs.get(name)
        if p and p.per_cycle:
            lines.append(f"{p.per_cycle.median:.3g} per cycle")
        if p:
            lines.append("probe fell short" if p.probe_fell_short else f"{p.fraction.median:.0%} of peak")
        categories.append("\n".join(lines))
        kernels.append((r["rate"] / 1e9, r["min"] / 1e9, r["max"] / 1e9))
        p = results.get(harness.peak(peak)) if peak else None
        peaks.append((p["rate"] / 1e9, p["min"] / 1e9, p["max"] / 1e9) if p else None)
    reps = "/".join(map(str, sorted({r["repetitions"] for _, r, _ in filters})))
    subtitle = f"{identity.cpu(context)}; medians, whiskers min to max of {reps} repetitions"
    if 1 in clocks:
        subtitle += (f"\nclock {clocks[1].median / 1e9:.2f} GHz measured; per cycle and fraction of peak: "
                     "medians of paired rounds")
        share = figures.shares(pairs)
        if share and share.median < figures.SHARED_BELOW:
            subtitle += f"\nshared core: the thread ran {figures.share_words(share)} of the wall time"
    svg.bar_chart(path, "FIR filter kernels against the no-FMA peak of their width, one thread", subtitle,
                  categories, [("kernel", kernels), ("peak of the same width (probe)", peaks)],
                  "multiply-adds per second (10^9)", annotate=lambda v: f"{v:.1f}")
    return True, None


def scaling_table(results, context, doc=None):
    """The allcores rows: total and per-thread rate, the efficiency against
    N times the one-thread rate of the same run, the fraction of the all-core
    peak of N threads (from paired rounds where the run has them), and the
    clock and multiply-adds per cycle of each thread on N threads. (None, [])
    if the run has none."""
    scaling = scaling_rows(results)
    if not scaling:
        return None, []
    pairs = figures.paired(doc) if doc else {}
    one = dict(scaling).get(1)
    peaks = all_core_peaks(results, context)
    width = context.get(harness.ALLPEAK_WIDTH, "")
    limit = float(context[harness.CYCLE_LIMIT_OF + width]) if context.get(harness.CYCLE_LIMIT_OF + width) else None
    lines = [
        f"| threads | multiply-adds/s (total) | per thread | spread | efficiency | {width or 'all-core'} probe, "
        "N threads (total) | fraction of all-core peak | clock, each thread | multiply-adds per cycle, each thread "
        "| threads ran, of wall time | probe per cycle, each thread |",
        "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for threads, r in scaling:
        efficiency = f"{r['rate'] / (threads * one['rate']):.0%}" if one else "–"
        peak = peaks.get(threads)
        p = pairs.get(f"{harness.ALLCORES}/threads:{threads}")
        # The probe's total of the rounds the fraction is taken from, where it is; else the unpaired one's.
        if p:
            peak_rate = si(figures.quartiles([round_.probe for round_ in p.rounds]).median, "") + ", paired"
            fraction = fraction_text(p, None, None, width).replace(f" of {width}", "")
        else:
            peak_rate = si(peak["rate"], "") + ", unpaired" if peak else "–"
            fraction = unpaired_fraction_text(r["rate"] / peak["rate"]) if peak else "–"
        clock = ghz(p.clock) if p and p.clock else "–"
        per_cycle = p.per_cycle.text() if p and p.per_cycle else "–"
        ran = figures.share_words(p.share) if p and p.share else "–"
        probe = p.probe_per_cycle.text() + (f" of {limit:g}" if limit else "") if p and p.probe_per_cycle else "–"
        lines.append(f"| {threads} | {si(r['rate'], '')} | {si(r['rate'] / threads, '')} | {spread_text(r)} "
                     f"| {efficiency} | {peak_rate} | {fraction} | {clock} | {per_cycle} | {ran} | {probe} |")
    label = scaling[0][1]["label"]
    notes = [
        f"allcores: N threads, each advancing a filter of its own through the shipped kernel"
        f"{f' ({label})' if label else ''}; efficiency is the total over N times the 1-thread total of this run."
    ]
    if any(k.startswith(f"{harness.ALLCORES}/") for k in pairs):
        rounds = "/".join(map(str, sorted({p.fraction.rounds for k, p in pairs.items() if k.startswith(f"{harness.ALLCORES}/")})))
        timed = any(p.share for k, p in pairs.items() if k.startswith(f"{harness.ALLCORES}/"))
        notes.append(f"Fraction of all-core peak, clock and per cycle: medians (quartiles) over {rounds} paired "
                     f"rounds in which N threads in step, pinned the same way, advanced their filters, then ran the "
                     f"{width} peak probe, then the clock chain; the fraction is the threads' total over the "
                     "probe's total of the same round, and the probe's total beside it the median of those rounds' "
                     "(the total and per thread columns are the unpaired allcores repetitions')." +
                     (" \"Threads ran\" is the share of each round's wall time that the least of its threads ran; "
                      "every rate of a round is per second of each thread's CPU time." if timed else ""))
    elif peaks:
        notes.append(f"Fraction of all-core peak: the total over that of N threads running the {width} peak probe "
                     "at once in this run, pinned the same way; unpaired: a ratio of medians.")
    else:
        notes.append("No allpeak rows in this run (no peak probe for this target, or a filter left them out), "
                     "so no fraction of the all-core peak.")
    all_core = [p for k, p in pairs.items() if k.startswith(f"{harness.ALLCORES}/")]
    for p in all_core:
        if p.probe_fell_short:
            notes.append(f"On {threads_text(p.threads)} the {width} probe fell short on this machine: the filter "
                         f"beat it in more than three quarters of {p.fraction.rounds} paired rounds "
                         f"({p.fraction.text('{:.3f}')} of the probe).")
    for note in (shared_note(p for p in all_core if p.shared), short_rounds_note(all_core)):
        if note:
            notes.append(note)
    for p in all_core:
        note = shared_pipes_note(p, pairs.get(f"{harness.ALLCORES}/threads:1"), width, limit, context.get(harness.KNOWN_CORE))
        if note:
            notes.append(note)
    if one is None:
        notes.append("No 1-thread allcores row in this run, so no efficiency.")
    if context.get(harness.ALLCORES_CPUS):
        notes.append(f"Threads: at most as many as the CPUs this process may use, {context[harness.ALLCORES_CPUS]}.")
    if context.get(harness.ALLCORES_PLACEMENT):
        notes.append(f"Thread placement: {context[harness.ALLCORES_PLACEMENT]}.")
    return "\n".join(lines), notes


def shared_pipes_note(p, one, width, limit, core):
    """Where the probe on N threads ran short of the core's limit per measured cycle (the clock chain ran,
    the probe's pipes did not keep up): that the cores' pipes were shared, and whether the rest of the
    filter's gap is its own, against the filter's fraction of the probe on one thread. Only of rounds over the
    threads' CPU time: over wall time, time slices taken from the probe and not from the chain lower it too."""
    if not limit or p.share is None or not p.probe_per_cycle or p.probe_fell_short or p.probe_per_cycle.median >= limit * (
            1 - figures.LIMIT_BAND) or p.probe_per_cycle.median < limit * figures.FAR_BELOW:
        return None
    probe = p.probe_per_cycle
    text = (f"On {threads_text(p.threads)} the {width} probe ran at {probe.text()} multiply-adds per cycle of "
            f"each thread, {probe.median / limit:.0%} of the {limit:g} of {core}, though the clock chain ran at "
            f"{p.clock.median / 1e9:.2f} GHz beside it: the cores' pipes were shared (an SMT sibling, or another "
            "tenant's vCPU on the same physical core), which no CPU-time figure shows.")
    if one is None or one is p or not p.per_cycle:
        return text
    lost = one.fraction.median - p.fraction.median
    text += (f" The filter ran at {p.per_cycle.median:.3g} per cycle of each thread, {p.fraction.median:.0%} of "
             f"the probe where one thread reached {one.fraction.median:.0%}: ")
    if lost <= figures.LIMIT_BAND:
        return text + "the rest of its gap to the limit is the kernel's gap on one thread, nothing of its own here."
    return text + (f"the other {100 * lost:.0f} points are the kernel's own on {threads_text(p.threads)} (it takes "
                   "more of what the threads share, a core's pipes, caches or memory, than the probe does).")


def scaling_chart(results, context, path, doc=None):
    """Total throughput, efficiency, the fraction of the all-core peak and
    the clock of each thread against threads, with the ideal line; False (and
    why) if it cannot be drawn."""
    scaling = scaling_rows(results)
    one = dict(scaling).get(1)
    if one is None:
        return False, "no 1-thread allcores row; no scaling chart drawn"
    pairs = figures.paired(doc) if doc else {}
    peaks = all_core_peaks(results, context)
    xs = [n for n, _ in scaling]
    totals = [r["rate"] / 1e9 for _, r in scaling]
    ideal = [n * one["rate"] / 1e9 for n in xs]
    efficiency = [100 * r["rate"] / (n * one["rate"]) for n, r in scaling]
    right = [("efficiency (right axis)", efficiency, False)]
    paired_at = {n: pairs.get(f"{harness.ALLCORES}/threads:{n}") for n in xs}
    width = context.get(harness.ALLPEAK_WIDTH, "")
    if any(paired_at.values()):
        right.append((f"of the all-core {width} peak, paired (right)",
                      [100 * p.fraction.median if p else None for p in paired_at.values()], False))
    elif peaks:
        right.append((f"fraction of the all-core {width} peak (right axis)",
                      [100 * r["rate"] / peaks[n]["rate"] if n in peaks else None for n, r in scaling], False))
    first = paired_at.get(1)
    if first and first.clock:
        right.append(("clock, of the 1-thread clock (right)",
                      [100 * p.clock.median / first.clock.median if p and p.clock else None
                       for p in paired_at.values()], False))
    label = scaling[0][1]["label"]
    subtitle = f"{identity.cpu(context)}, {context.get(harness.ALLCORES_PLACEMENT, '')}, medians"
    if first and first.clock:
        most = paired_at[xs[-1]]
        subtitle += f"\nclock {first.clock.median / 1e9:.2f} GHz on one thread" + (
            f", {most.clock.median / 1e9:.2f} GHz on {xs[-1]}" if most and most.clock else "")
    svg.line_chart(path, f"FIR filter on N threads at once, one filter each ({label} kernel)", subtitle,
                   xs, [("ideal: N × one thread", ideal, True), ("total", totals, False)], right,
                   "threads", "multiply-adds per second, all threads (10^9)", "efficiency, fraction of the peak")
    return True, None
