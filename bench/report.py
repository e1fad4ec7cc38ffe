#!/usr/bin/python3
"""Report one run of firbench_bench: the tables and the charts.

    bench/report.py BENCH_JSON [--svg CHART.svg] [--scaling-svg SCALING.svg]

Reads the JSON that firbench_bench wrote with --benchmark_out, takes each
benchmark's median over its repetitions, and prints a markdown table: every
kernel's ticks and multiply-adds per second, its multiply-adds per measured
clock cycle and its fraction of the peak probe of its own width (each the
median, with quartiles, of the ratios within the run's paired rounds, where
it has them: a kernel that beat its probe in most rounds says that the probe
fell short), and its speed-up over the reference kernel; under it, the
measured clock and each probe's rate per cycle against the known core's
limit. When the run has allcores benchmarks, a second table shows how the
shipped kernel's throughput scales with the number of threads (efficiency
against N times one thread, the fraction of the peak probe of its width on
the same N threads in step, and the clock and rate per cycle of each
thread). --svg and --scaling-svg draw them as SVG.

Exit status: 0 reported; 1 the file is unreadable, not a run, or a run that
failed, or the output could not be written; 2 bad arguments. Standard
library only.
"""

import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as it was
sys.path.insert(0, str(Path(__file__).resolve().parent))
from firbench_bench import cli, identity, report, runs  # noqa: E402


def main(argv):
    parser = cli.ArgumentParser(prog="report.py", description=__doc__)
    parser.add_argument("json", help="firbench_bench --benchmark_out file (JSON)")
    parser.add_argument("--svg", help="write the kernels' chart here")
    parser.add_argument("--scaling-svg", help="write the all-core scaling chart here")
    args = parser.parse_args(argv)
    doc = runs.load(args.json)
    runs.check_no_errors(doc, args.json)
    results = runs.medians(doc)
    if not results:
        raise cli.Failure(f"{args.json}: no benchmarks in this run")
    context = doc["context"]
    print(f"CPU: {identity.cpu(context)}\n")
    text, notes = report.table(results, context, doc)
    print(text + "\n")
    for note in notes:
        print(f"- {note}")
    drawn = []
    if args.svg:
        done, why = report.chart(results, context, args.svg, doc)
        drawn.append(f"\nChart: {args.svg}" if done else why)
    text, notes = report.scaling_table(results, context, doc)
    if text is not None:
        print(f"\nAll cores\n\n{text}\n")
        for note in notes:
            print(f"- {note}")
        if args.scaling_svg:
            done, why = report.scaling_chart(results, context, args.scaling_svg, doc)
            drawn.append(f"\nScaling chart: {args.scaling_svg}" if done else why)
    for line in drawn:
        if line.startswith("\n"):
            print(line)
        else:
            print(f"report.py: {line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(cli.run("report.py", main))
