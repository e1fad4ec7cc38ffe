"""The report of one run: the kernels' table against the peaks, the all-core
scaling table, and their charts."""

from . import identity, svg
from .runs import WIDTHS, kernel_width, rows


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def spread_text(r):
    return f"{r['spread']:.1%}" if r["spread"] is not None else "–"


def table(results, context):
    """The kernels' markdown table and the notes under it."""
    filters = rows(results, context, alone=True)
    reference = results.get("kernel/reference")
    lines = [
        "| Benchmark | ticks/s | multiply-adds/s | spread | fraction of peak | speed-up over reference |",
        "|---|--:|--:|--:|--:|--:|",
    ]
    for name, r, peak in filters:
        shown = f"{name} ({r['label']})" if r["label"] else name
        fraction = f"{r['rate'] / results[f'peak/{peak}']['rate']:.0%} of {peak}" if peak else "–"
        speedup = f"{r['rate'] / reference['rate']:.1f}×" if reference else "–"
        ticks = si(r["ticks"], "") if r["ticks"] else "–"
        lines.append(f"| {shown} | {ticks} | {si(r['rate'], '')} | {spread_text(r)} | {fraction} | {speedup} |")
    for width in WIDTHS:
        r = results.get(f"peak/{width}")
        if r is None:
            continue
        speedup = f"{r['rate'] / reference['rate']:.1f}×" if reference else "–"
        lines.append(f"| peak/{width} | – | {si(r['rate'], '')} | {spread_text(r)} | 100% | {speedup} |")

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
    return "\n".join(lines), notes


def chart(results, context, path):
    """The kernels against the peak probe of their width; False (and why) if the run has no kernels."""
    filters = rows(results, context)
    if not filters:
        return False, "no kernel or runFilter benchmarks in this run; no chart drawn"
    categories, kernels, peaks = [], [], []
    for name, r, peak in filters:
        label = name.split("/", 1)[-1] + (f" ({r['label']})" if r["label"] else "")
        categories.append(f"{label}\n{kernel_width(context, name, r)}")
        kernels.append((r["rate"] / 1e9, r["min"] / 1e9, r["max"] / 1e9))
        p = results.get(f"peak/{peak}") if peak else None
        peaks.append((p["rate"] / 1e9, p["min"] / 1e9, p["max"] / 1e9) if p else None)
    reps = "/".join(map(str, sorted({r["repetitions"] for _, r, _ in filters})))
    svg.bar_chart(path, "FIR filter kernels against the no-FMA peak of their width, one thread",
                  f"{identity.cpu(context)}; medians, whiskers min to max of {reps} repetitions",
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


def scaling_table(results, context):
    """The allcores rows: total and per-thread rate, the efficiency against
    N times the one-thread rate of the same run, and the fraction of the
    all-core peak of N threads. (None, []) if the run has none."""
    scaling = scaling_rows(results)
    if not scaling:
        return None, []
    one = dict(scaling).get(1)
    peaks = all_core_peaks(results, context)
    width = context.get("allpeak width", "")
    lines = [
        f"| threads | multiply-adds/s (total) | per thread | spread | efficiency | {width or 'all-core'} peak, "
        "N threads | fraction of all-core peak |",
        "|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for threads, r in scaling:
        efficiency = f"{r['rate'] / (threads * one['rate']):.0%}" if one else "–"
        peak = peaks.get(threads)
        peak_rate = si(peak["rate"], "") if peak else "–"
        fraction = f"{r['rate'] / peak['rate']:.0%}" if peak else "–"
        lines.append(f"| {threads} | {si(r['rate'], '')} | {si(r['rate'] / threads, '')} | {spread_text(r)} "
                     f"| {efficiency} | {peak_rate} | {fraction} |")
    label = scaling[0][1]["label"]
    notes = [
        f"allcores: N threads, each advancing a filter of its own through the shipped kernel"
        f"{f' ({label})' if label else ''}; efficiency is the total over N times the 1-thread total of this run."
    ]
    if peaks:
        notes.append(f"Fraction of all-core peak: the total over that of N threads running the {width} peak probe "
                     "at once in this run, pinned the same way; the host bounds the probe's copies as it bounds "
                     "the filter's.")
    else:
        notes.append("No allpeak rows in this run (no peak probe for this target, or a filter left them out), "
                     "so no fraction of the all-core peak.")
    if one is None:
        notes.append("No 1-thread allcores row in this run, so no efficiency.")
    if context.get("allcores cpus"):
        notes.append(f"Threads: at most as many as the CPUs this process may use, {context['allcores cpus']}.")
    if context.get("allcores placement"):
        notes.append(f"Thread placement: {context['allcores placement']}.")
    return "\n".join(lines), notes


def scaling_chart(results, context, path):
    """Total throughput, efficiency and the fraction of the all-core peak
    against threads, with the ideal line; False (and why) if it cannot be drawn."""
    scaling = scaling_rows(results)
    one = dict(scaling).get(1)
    if one is None:
        return False, "no 1-thread allcores row; no scaling chart drawn"
    peaks = all_core_peaks(results, context)
    xs = [n for n, _ in scaling]
    totals = [r["rate"] / 1e9 for _, r in scaling]
    ideal = [n * one["rate"] / 1e9 for n in xs]
    efficiency = [100 * r["rate"] / (n * one["rate"]) for n, r in scaling]
    right = [("efficiency (right axis)", efficiency, False)]
    if peaks:
        right.append((f"fraction of the all-core {context.get('allpeak width', '')} peak (right axis)",
                      [100 * r["rate"] / peaks[n]["rate"] if n in peaks else None for n, r in scaling], False))
    label = scaling[0][1]["label"]
    svg.line_chart(path, f"FIR filter on N threads at once, one filter each ({label} kernel)",
                   f"{identity.cpu(context)}, {context.get('allcores placement', '')}, medians",
                   xs, [("ideal: N × one thread", ideal, True), ("total", totals, False)], right,
                   "threads", "multiply-adds per second, all threads (10^9)", "efficiency, fraction of the peak")
    return True, None
