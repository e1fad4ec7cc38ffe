"""Runs of firbench_bench, as its --benchmark_out JSON holds them: each
benchmark's repetitions and their medians, and what the run says of itself."""

import hashlib
import json
import statistics
from pathlib import Path

from . import names as harness
from .cli import Failure

# The peak probes, narrowest first. Each kernel is measured against the probe
# of its own width, which the harness names in the context; runFilter against
# the probe of the width of the kernel it runs, which its label names.
WIDTHS = harness.WIDTHS


def base_name(run_name):
    """kernel/avx/real_time -> kernel/avx; runFilter/iterations:1/real_time -> runFilter;
    allcores/real_time/threads:4 -> allcores/threads:4."""
    return "/".join(p for p in run_name.split("/") if (":" not in p or p.startswith("threads:")) and p != "real_time")


def parse(text, source):
    """The JSON document of a run, or a Failure that names the source and what is wrong."""
    if not text.strip():
        raise Failure(f"{source}: empty file, not the JSON of a firbench_bench run")
    try:
        doc = json.loads(text)
    except ValueError as e:
        where = f" (line {e.lineno}, column {e.colno})" if hasattr(e, "lineno") else ""
        raise Failure(f"{source}: not valid JSON{where}: {getattr(e, 'msg', e)}") from None
    if not isinstance(doc, dict) or not isinstance(doc.get("context"), dict) or not isinstance(
            doc.get("benchmarks"), list):
        raise Failure(f"{source}: not the JSON of a firbench_bench run (no context and benchmarks)")
    for b in doc["benchmarks"]:
        if not isinstance(b, dict) or "run_name" not in b or "run_type" not in b:
            raise Failure(f"{source}: not the JSON of a firbench_bench run (a benchmark without run_name)")
    # Every firbench_bench names the multiply-adds of one run in its context;
    # another program's Google Benchmark JSON has the same shape without it.
    if harness.RUN_MULTIPLY_ADDS not in doc["context"]:
        raise Failure(f"{source}: not the JSON of a firbench_bench run (Google Benchmark's JSON of another program: "
                      "no \"run multiply-adds\" in its context)")
    return doc


def load(path):
    try:
        text = Path(path).read_text()
    except OSError as e:
        raise Failure(f"{path}: {e.strerror}") from None
    except UnicodeDecodeError:
        raise Failure(f"{path}: not a text file") from None
    return parse(text, path)


def fingerprint(doc):
    """The same for the same run however its JSON is laid out."""
    return hashlib.sha256(json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def errors(doc):
    """[(benchmark, error message)] of the benchmarks that failed."""
    return [(b.get("name", "?"), b.get("error_message", "")) for b in doc["benchmarks"] if b.get("error_occurred")]


def check_no_errors(doc, source):
    failed = errors(doc)
    if failed:
        name, message = failed[0]
        more = f" (and {len(failed) - 1} more)" if len(failed) > 1 else ""
        raise Failure(f"{source}: the run failed: {name}: {message}{more}")


def samples(doc):
    """{name: [multiply-adds/s of each repetition]}; a run kept with
    --benchmark_report_aggregates_only has its median alone."""
    out, fallback = {}, {}
    for b in doc["benchmarks"]:
        if b.get("error_occurred") or harness.MULTIPLY_ADD_RATE not in b:
            continue
        name = base_name(b["run_name"])
        if b["run_type"] == "iteration":
            out.setdefault(name, []).append(b)
        elif b.get("aggregate_name") == "median":
            fallback[name] = [b]
    return {**fallback, **out}


def medians(doc):
    """{name: {"rate": median multiply-adds/s, "min", "max", "rates", "ticks": ticks/s or None,
    "spread", "repetitions", "label"}}"""
    out = {}
    for name, runs in samples(doc).items():
        rates = [r[harness.MULTIPLY_ADD_RATE] for r in runs]
        median = statistics.median(rates)
        ticks = [r[harness.TICKS_RATE] for r in runs if harness.TICKS_RATE in r]
        out[name] = {
            "rate": median,
            "min": min(rates),
            "max": max(rates),
            "rates": rates,
            "ticks": statistics.median(ticks) if ticks else None,
            "spread": (max(rates) - min(rates)) / median if len(rates) > 1 else None,
            "repetitions": len(runs),
            "label": runs[0].get("label", ""),
        }
    return out


def kernel_width(context, name, result):
    """The vector width of the kernel a filter benchmark runs, as the harness
    names it in the context, or "": a kernel's own, or for runFilter and
    allcores that of the kernel its label names."""
    return (context.get(harness.WIDTH_OF_BENCHMARK + name)
            or context.get(harness.WIDTH_OF_BENCHMARK + harness.KERNEL_FAMILY + result["label"], ""))


def rows(results, context, alone=False):
    """(name, result, peak width or None) for every filter benchmark, in order;
    with alone, also each kernel's entry alone over one cached pass (pass/...)."""
    prefixes = (harness.KERNEL_FAMILY, harness.PASS_FAMILY) if alone else (harness.KERNEL_FAMILY,)
    names = [n for n in results if n.startswith(prefixes)]

    def width(name):
        return kernel_width(context, name, results[name])

    names.sort(key=lambda n: (WIDTHS.index(width(n)) if width(n) in WIDTHS else len(WIDTHS), n.startswith(harness.PASS_FAMILY)))
    if harness.RUN_FILTER in results:
        names.append(harness.RUN_FILTER)
    return [(name, results[name], width(name) if harness.peak(width(name)) in results else None) for name in names]
