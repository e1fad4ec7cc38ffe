"""The report of one run: the kernels' table against the peaks, the all-core
scaling table, and their charts. Fractions of peak and rates per cycle come
from the run's paired rounds (figures.py) where it has them."""

from . import figures, identity, svg
from .runs import WIDTHS, kernel_width, rows


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def spread_text(r):
    return f"{r['spread']:.1%}" if r["spread"] is not None else "–"


def percent(q):
    """'95% (94–96%)': a paired fraction and its quartiles."""
    return f"{q.median:.0%} ({q.lower:.0%}–{q.upper:.0%})"


def paired_fraction_text(q, fell_short, width=""):
    """A fraction of peak from paired rounds: '95% (94%–96%) of 512-bit', or
    where the kernel beat its probe beyond the rounds' noise 'probe fell short
    (1.15× the 512-bit probe)'; without a width, of the row's own probe."""
    if fell_short:
        return f"probe fell short ({q.median:.2f}× the {width + ' ' if width else ''}probe)"
    return percent(q) + (f" of {width}" if width else "")


def unpaired_fraction_text(ratio, width="", marked=True):
    """A ratio of medians from repetitions minutes apart: '85% of 512-bit,
    unpaired'. Above 1 the kernel beat its probe, which unpaired repetitions
    cannot tell from the host's drift, so it reads 'exceeds the 128-bit probe
    (1.07×), unpaired', never a percentage above 100. Without marked, where
    the table says once that its fractions are unpaired, the same without
    ', unpaired'."""
    if ratio > 1:
        text = f"exceeds the {width + ' ' if width else ''}probe ({ratio:.2f}×)"
    else:
        text = f"{ratio:.0%}" + (f" of {width}" if width else "")
    return text + (", unpaired" if marked else "")


def fraction_text(paired, rate, peak, width):
    """The fraction-of-peak cell: paired where the run has rounds of the
    benchmark (and where the kernel beat its probe beyond their noise, that
    the probe fell short), else the ratio of the unpaired medians, marked so."""
    if paired is not None:
        return paired_fraction_text(paired.fraction, paired.probe_fell_short, width)
    return unpaired_fraction_text(rate / peak, width)


def ghz(q):
    return f"{q.median / 1e9:.2f} GHz ({q.lower / 1e9:.2f}–{q.upper / 1e9:.2f})"


def table(results, context, doc=None):
    """The kernels' markdown table and the notes under it; with the run's
    document, its paired rounds give the fractions and the rates per cycle."""
    pairs = figures.paired(doc) if doc else {}
    checks = figures.probe_checks(doc, pairs) if doc else {}
    clocks = figures.clocks(doc, pairs) if doc else {}
    filters = rows(results, context, alone=True)
    reference = results.get("kernel/reference")
    lines = [
        "| Benchmark | ticks/s | multiply-adds/s | spread | multiply-adds per cycle | fraction of peak "
        "| speed-up over reference |",
        "|---|--:|--:|--:|--:|--:|--:|",
    ]
    for name, r, peak in filters:
        shown = f"{name} ({r['label']})" if r["label"] else name
        p = pairs.get(name)
        fraction = fraction_text(p, r["rate"], results[f"peak/{peak}"]["rate"], peak) if peak else "–"
        per_cycle = p.per_cycle.text() if p and p.per_cycle else "–"
        speedup = f"{r['rate'] / reference['rate']:.1f}×" if reference else "–"
        ticks = si(r["ticks"], "") if r["ticks"] else "–"
        lines.append(f"| {shown} | {ticks} | {si(r['rate'], '')} | {spread_text(r)} | {per_cycle} | {fraction} "
                     f"| {speedup} |")
    for width in WIDTHS:
        r = results.get(f"peak/{width}")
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
    run_operations = int(context.get("run multiply-adds", "0"))
    for name, run, run_peak in filters:
        if name != "runFilter" or not run_peak or not run_operations:
            continue
        peak = results[f"peak/{run_peak}"]["rate"]
        notes.append(
            f"runFilter ({run['label']} kernel): {run_operations / run['rate']:.3f} s for "
            f"{run_operations:.3g} multiply-adds; the {run_peak} peak probe does as many in "
            f"{run_operations / peak:.3f} s, so runFilter takes {peak / run['rate']:.2f}× the peak's time.")
    missing = [w for w in WIDTHS[1:] if f"peak/{w}" not in results]
    if missing:
        notes.append("No peak probe in this run (the CPU lacks it, or a filter left it out): " + ", ".join(missing) + ".")
    reps = sorted({r["repetitions"] for r in results.values()})
    notes.append(f"Medians of {'/'.join(map(str, reps))} repetitions; spread is (max - min) / median.")
    one_thread = [p for p in pairs.values() if p.threads == 1 and not p.target.startswith("allcores/")]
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
    if 1 in clocks:
        nominal = context.get("mhz_per_cpu")
        notes.append(f"Clock: {ghz(clocks[1])} on one thread, from a chain of dependent adds in "
                     f"{clocks[1].rounds} paired rounds" + (f" (the nominal clock is {nominal} MHz)." if nominal
                                                            else "."))
    elif pairs:
        notes.append(f"No clock measured in this run ({context.get('clock', 'not on this architecture')}), so no "
                     "rates per cycle.")
    if context.get("known core"):
        notes.append(f"Known core: {context['known core']}.")
    for width in WIDTHS:
        if width in checks and checks[width].per_cycle:
            check = checks[width]
            notes.append(check.verdict[0].upper() + check.verdict[1:] + ".")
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
        p = results.get(f"peak/{peak}") if peak else None
        peaks.append((p["rate"] / 1e9, p["min"] / 1e9, p["max"] / 1e9) if p else None)
    reps = "/".join(map(str, sorted({r["repetitions"] for _, r, _ in filters})))
    subtitle = f"{identity.cpu(context)}; medians, whiskers min to max of {reps} repetitions"
    if 1 in clocks:
        subtitle += (f"\nclock {clocks[1].median / 1e9:.2f} GHz measured; per cycle and fraction of peak: "
                     "medians of paired rounds")
    svg.bar_chart(path, "FIR filter kernels against the no-FMA peak of their width, one thread", subtitle,
                  categories, [("kernel", kernels), ("peak of the same width (probe)", peaks)],
                  "multiply-adds per second (10^9)", annotate=lambda v: f"{v:.1f}")
    return True, None


def scaling_rows(results):
    """(threads, result) for every allcores benchmark, fewest threads first."""
    return sorted(((int(n.rsplit(":", 1)[1]), r) for n, r in results.items() if n.startswith("allcores/threads:")),
                  key=lambda row: row[0])


def all_core_peaks(results, context):
    """{threads: result} of the allpeak benchmarks, at the width the harness names."""
    width = context.get("allpeak width", "")
    prefix = f"allpeak/{width}/threads:"
    return {int(name.rsplit(":", 1)[1]): r for name, r in results.items() if width and name.startswith(prefix)}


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
    width = context.get("allpeak width", "")
    lines = [
        f"| threads | multiply-adds/s (total) | per thread | spread | efficiency | {width or 'all-core'} peak, "
        "N threads | fraction of all-core peak | clock, each thread | multiply-adds per cycle, each thread |",
        "|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for threads, r in scaling:
        efficiency = f"{r['rate'] / (threads * one['rate']):.0%}" if one else "–"
        peak = peaks.get(threads)
        peak_rate = si(peak["rate"], "") if peak else "–"
        p = pairs.get(f"allcores/threads:{threads}")
        if p:
            fraction = fraction_text(p, None, None, width).replace(f" of {width}", "")
        else:
            fraction = unpaired_fraction_text(r["rate"] / peak["rate"]) if peak else "–"
        clock = ghz(p.clock) if p and p.clock else "–"
        per_cycle = p.per_cycle.text() if p and p.per_cycle else "–"
        lines.append(f"| {threads} | {si(r['rate'], '')} | {si(r['rate'] / threads, '')} | {spread_text(r)} "
                     f"| {efficiency} | {peak_rate} | {fraction} | {clock} | {per_cycle} |")
    label = scaling[0][1]["label"]
    notes = [
        f"allcores: N threads, each advancing a filter of its own through the shipped kernel"
        f"{f' ({label})' if label else ''}; efficiency is the total over N times the 1-thread total of this run."
    ]
    if any(k.startswith("allcores/") for k in pairs):
        rounds = "/".join(map(str, sorted({p.fraction.rounds for k, p in pairs.items() if k.startswith("allcores/")})))
        notes.append(f"Fraction of all-core peak, clock and per cycle: medians (quartiles) over {rounds} paired "
                     f"rounds in which N threads in step, pinned the same way, advanced their filters, then ran the "
                     f"{width} peak probe, then the clock chain; the fraction is the threads' total over the "
                     "probe's total of the same round.")
    elif peaks:
        notes.append(f"Fraction of all-core peak: the total over that of N threads running the {width} peak probe "
                     "at once in this run, pinned the same way; unpaired: a ratio of medians.")
    else:
        notes.append("No allpeak rows in this run (no peak probe for this target, or a filter left them out), "
                     "so no fraction of the all-core peak.")
    for p in pairs.values():
        if p.target.startswith("allcores/") and p.probe_fell_short:
            notes.append(f"On {p.threads} threads the {width} probe fell short on this machine: the filter beat it "
                         f"in more than three quarters of {p.fraction.rounds} paired rounds "
                         f"({p.fraction.text('{:.3f}')} of the probe).")
    if one is None:
        notes.append("No 1-thread allcores row in this run, so no efficiency.")
    if context.get("allcores cpus"):
        notes.append(f"Threads: at most as many as the CPUs this process may use, {context['allcores cpus']}.")
    if context.get("allcores placement"):
        notes.append(f"Thread placement: {context['allcores placement']}.")
    return "\n".join(lines), notes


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
    paired_at = {n: pairs.get(f"allcores/threads:{n}") for n in xs}
    width = context.get("allpeak width", "")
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
    subtitle = f"{identity.cpu(context)}, {context.get('allcores placement', '')}, medians"
    if first and first.clock:
        most = paired_at[xs[-1]]
        subtitle += f"\nclock {first.clock.median / 1e9:.2f} GHz on one thread" + (
            f", {most.clock.median / 1e9:.2f} GHz on {xs[-1]}" if most and most.clock else "")
    svg.line_chart(path, f"FIR filter on N threads at once, one filter each ({label} kernel)", subtitle,
                   xs, [("ideal: N × one thread", ideal, True), ("total", totals, False)], right,
                   "threads", "multiply-adds per second, all threads (10^9)", "efficiency, fraction of the peak")
    return True, None
