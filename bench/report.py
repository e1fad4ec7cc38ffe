#!/usr/bin/python3
"""Report one run of firbench_bench: the table and the chart.

    report.py BENCH_JSON [--svg CHART.svg] [--scaling-svg SCALING.svg]

Reads the JSON that firbench_bench wrote with --benchmark_out, takes each
benchmark's median over its repetitions, and prints a markdown table: every
kernel's ticks and multiply-adds per second, its fraction of the peak probe
of its own width, and its speed-up over the reference kernel. Each kernel's
width and the multiply-adds of one run come from the JSON's context. All numbers come
from that one run, so machine noise shifts them together rather than apart.
With --svg it also draws the kernels against the peaks with gnuplot.
When the run has allcores benchmarks, a second table shows how the shipped
kernel's throughput scales with the number of threads that run it at once:
against N times the one-thread figure (efficiency), and against the peak
probe of its width run on the same N threads at once (allpeak: what this
machine's cores reach together, which a shared host's clock, power and caches
bound); --scaling-svg draws both as a chart.
Standard library only.
"""

import argparse
import json
import math
import shutil
import statistics
import subprocess
import sys

# The peak probes, narrowest first. Each kernel is measured against the probe
# of its own width, which the harness names in the context; runFilter against
# the probe of the width of the kernel it runs, which its label names.
WIDTHS = ["scalar", "128-bit", "256-bit", "512-bit"]


def base_name(run_name):
    """kernel/avx/real_time -> kernel/avx; runFilter/iterations:1/real_time -> runFilter;
    allcores/real_time/threads:4 -> allcores/threads:4."""
    return "/".join(p for p in run_name.split("/") if (":" not in p or p.startswith("threads:")) and p != "real_time")


def medians(doc):
    """{name: {"rate": median multiply-adds/s, "min", "max", "ticks": ticks/s or None, "spread",
    "repetitions", "label"}}"""
    samples = {}
    fallback = {}
    for b in doc["benchmarks"]:
        if "error_occurred" in b and b["error_occurred"]:
            sys.exit(f"report.py: {b['name']} failed: {b.get('error_message', '')}")
        name = base_name(b["run_name"])
        if b["run_type"] == "iteration":
            samples.setdefault(name, []).append(b)
        elif b.get("aggregate_name") == "median":
            fallback[name] = [b]  # a run with --benchmark_report_aggregates_only
    out = {}
    for name, runs in {**fallback, **samples}.items():
        rates = [r["multiply-adds/s"] for r in runs]
        median = statistics.median(rates)
        ticks = [r["ticks/s"] for r in runs if "ticks/s" in r]
        out[name] = {
            "rate": median,
            "min": min(rates),
            "max": max(rates),
            "ticks": statistics.median(ticks) if ticks else None,
            "spread": (max(rates) - min(rates)) / median if len(rates) > 1 else None,
            "repetitions": len(runs),
            "label": runs[0].get("label", ""),
        }
    return out


def kernel_width(context, name, result):
    """The vector width of the kernel a filter benchmark runs, as the harness
    names it in the context, or "": a kernel's own, or for runFilter that of
    the kernel its label names."""
    return context.get(f"width {name}") or context.get(f"width kernel/{result['label']}", "")


def rows(results, context, alone=False):
    """(name, result, peak width or None) for every filter benchmark, in order;
    with alone, also each kernel's entry alone over one cached pass (pass/...)."""
    prefixes = ("kernel/", "pass/") if alone else ("kernel/",)
    names = [n for n in results if n.startswith(prefixes)]

    def width(name):
        return kernel_width(context, name, results[name])

    names.sort(key=lambda n: (WIDTHS.index(width(n)) if width(n) in WIDTHS else len(WIDTHS), n.startswith("pass/")))
    if "runFilter" in results:
        names.append("runFilter")
    out = []
    for name in names:
        peak = width(name)
        out.append((name, results[name], peak if f"peak/{peak}" in results else None))
    return out


def spread_text(r):
    return f"{r['spread']:.1%}" if r["spread"] is not None else "–"


def machine(context):
    return context.get("cpu_model", "") or context.get("host_name", "")


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def table(results, context):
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
        lines.append(
            f"| {shown} | {si(r['ticks'], '')} | {si(r['rate'], '')} | {spread_text(r)} | {fraction} | {speedup} |")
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


def find_gnuplot(what):
    """The gnuplot program, or None after saying that `what` is not drawn."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        print(f"report.py: gnuplot not found (Debian package gnuplot-nox); no {what} drawn", file=sys.stderr)
    return gnuplot


def chart(results, context, path):
    gnuplot = find_gnuplot("chart")
    if gnuplot is None:
        return False
    filters = rows(results, context)
    if not filters:
        print("report.py: no kernel or runFilter benchmarks in this run; no chart drawn", file=sys.stderr)
        return False
    data = []
    top = 0.0
    for i, (name, r, peak) in enumerate(filters):
        label = name.split("/", 1)[-1] + (f" ({r['label']})" if r["label"] else "")
        width = kernel_width(context, name, r)
        p = results[f"peak/{peak}"] if peak else None
        kernel = [r["rate"] / 1e9, r["min"] / 1e9, r["max"] / 1e9]
        probe = [p["rate"] / 1e9, p["min"] / 1e9, p["max"] / 1e9] if p else [float("nan")] * 3
        top = max([top, kernel[2]] + ([probe[2]] if p else []))
        values = " ".join(f"{v:.4f}" for v in kernel + probe)
        data.append(f'{i} "{label}" {values} "{width}"')
    cpu = machine(context)
    reps = "/".join(map(str, sorted({r["repetitions"] for _, r, _ in filters})))
    # Whiskers are vectors with flat heads: yerrorbars would draw a point at
    # each median, and "ps 0" writes it as scale(0.00), a singular matrix that
    # librsvg refuses to render at all.
    # Room above the tallest bar for its label and the key.
    script = f"""
set terminal svg size 820,480 dynamic enhanced font "sans,12" background rgb "white"
set output "{path}"
set title "FIR filter kernels against the no-FMA peak of their width, one thread\\n{{/*0.8 {cpu}; medians, whiskers min to max of {reps} repetitions}}"
set ylabel "multiply-adds per second (10^9)"
set yrange [0:{top * 1.25:.4f}]
set xrange [-0.6:{len(data) - 0.4}]
set style fill solid 0.9 border -1
set boxwidth 0.36
set grid ytics lc rgb "#dddddd"
set key top left
set bmargin 4
set datafile missing "nan"
$data << EOD
{chr(10).join(data)}
EOD
plot $data using ($1-0.19):3:xtic(strcol(2)."\\n".strcol(9)) with boxes lc rgb "#2b6cb0" title "kernel", \\
     $data using ($1+0.19):6 with boxes lc rgb "#cbd5e0" title "peak of the same width (probe)", \\
     $data using ($1-0.19):4:(0):($5-$4) with vectors heads size screen 0.008,90 lc rgb "#1a202c" notitle, \\
     $data using ($1+0.19):7:(0):($8-$7) with vectors heads size screen 0.008,90 lc rgb "#1a202c" notitle, \\
     $data using ($1-0.19):5:(sprintf("%.1f", $3)) with labels offset 0,0.7 notitle, \\
     $data using ($1+0.19):8:(sprintf("%.1f", $6)) with labels offset 0,0.7 notitle
"""
    subprocess.run([gnuplot], input=script, text=True, check=True)
    return True


def scaling_rows(results):
    """(threads, result) for every allcores benchmark, fewest threads first."""
    out = []
    for name, r in results.items():
        if name.startswith("allcores/threads:"):
            out.append((int(name.rsplit(":", 1)[1]), r))
    return sorted(out, key=lambda row: row[0])


def all_core_peaks(results, context):
    """{threads: result} of the allpeak benchmarks, at the width the harness names."""
    width = context.get("allpeak width", "")
    prefix = f"allpeak/{width}/threads:"
    return {int(name.rsplit(":", 1)[1]): r for name, r in results.items() if width and name.startswith(prefix)}


def scaling_table(results, context):
    """The allcores rows: total and per-thread rate, the efficiency against
    N times the one-thread rate of the same run, and the fraction of the
    all-core peak of N threads. None if the run has none."""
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
    cpus = context.get("allcores cpus")
    if cpus:
        notes.append(f"Threads: at most as many as the CPUs this process may use, {cpus}.")
    placement = context.get("allcores placement")
    if placement:
        notes.append(f"Thread placement: {placement}.")
    return "\n".join(lines), notes


def scaling_chart(results, context, path):
    """Total throughput, efficiency and the fraction of the all-core peak
    against threads, with the ideal line."""
    gnuplot = find_gnuplot("scaling chart")
    if gnuplot is None:
        return False
    scaling = scaling_rows(results)
    one = dict(scaling).get(1)
    if one is None:
        print("report.py: no 1-thread allcores row; no scaling chart drawn", file=sys.stderr)
        return False
    peaks = all_core_peaks(results, context)
    width = context.get("allpeak width", "")

    def fraction(n, r):
        return 100 * r["rate"] / peaks[n]["rate"] if n in peaks else float("nan")

    data = [f"{n} {r['rate'] / 1e9:.4f} {n * one['rate'] / 1e9:.4f} {100 * r['rate'] / (n * one['rate']):.1f} "
            f"{fraction(n, r):.1f}" for n, r in scaling]
    most = scaling[-1][0]
    highest = max(max(100 * r["rate"] / (n * one["rate"]), fraction(n, r) if n in peaks else 0) for n, r in scaling)
    top = max(110, 10 * math.ceil(highest / 10 + 1))
    label = scaling[0][1]["label"]
    cpu = machine(context)
    placement = context.get("allcores placement", "")
    peak_plot = ""
    if peaks:
        peak_plot = (", \\\n     $data using 1:5 axes x1y2 with linespoints pt 9 lc rgb \"#38a169\" "
                     f"title \"fraction of the all-core {width} peak (right axis)\"")
    script = f"""
set terminal svg size 820,500 dynamic enhanced font "sans,12" background rgb "white"
set output "{path}"
set title "FIR filter on N threads at once, one filter each ({label} kernel)\\n{{/*0.8 {cpu}, {placement}, medians}}"
set xlabel "threads"
set ylabel "multiply-adds per second, all threads (10^9)"
set y2label "efficiency (total / N × one thread), fraction of the N-thread peak"
set xrange [0.5:{most + 0.5}]
set yrange [0:*]
set y2range [0:{top}]
set xtics ({", ".join(str(n) for n, _ in scaling)})
set ytics nomirror
set y2tics 0,20,{top} format "%g%%"
set grid ytics lc rgb "#dddddd"
set key below
set datafile missing "nan"
$data << EOD
{chr(10).join(data)}
EOD
plot $data using 1:3 with lines dt 2 lc rgb "#718096" title "ideal: N × one thread", \\
     $data using 1:2 with linespoints pt 7 lc rgb "#2b6cb0" title "total", \\
     $data using 1:2:(sprintf("%.1f", $2)) with labels offset 0,0.9 notitle, \\
     $data using 1:4 axes x1y2 with linespoints pt 5 lc rgb "#dd6b20" title "efficiency (right axis)"{peak_plot}
"""
    subprocess.run([gnuplot], input=script, text=True, check=True)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="firbench_bench --benchmark_out file (JSON)")
    parser.add_argument("--svg", help="write the chart here (needs gnuplot)")
    parser.add_argument("--scaling-svg", help="write the all-core scaling chart here (needs gnuplot)")
    args = parser.parse_args()
    with open(args.json) as f:
        doc = json.load(f)
    results = medians(doc)
    if not results:
        sys.exit(f"report.py: no benchmarks in {args.json}")
    text, notes = table(results, doc["context"])
    cpu = doc["context"].get("cpu_model")
    if cpu:
        print(f"CPU: {cpu}\n")
    print(text)
    print()
    for note in notes:
        print(f"- {note}")
    if args.svg and chart(results, doc["context"], args.svg):
        print(f"\nChart: {args.svg}")
    report_scaling(results, doc["context"], args.scaling_svg)


def report_scaling(results, context, svg):
    text, notes = scaling_table(results, context)
    if text is None:
        return
    print(f"\nAll cores\n\n{text}\n")
    for note in notes:
        print(f"- {note}")
    if svg and scaling_chart(results, context, svg):
        print(f"\nScaling chart: {svg}")


if __name__ == "__main__":
    main()
