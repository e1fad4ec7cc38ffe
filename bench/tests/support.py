"""What the bench tests share: the paths, the fixtures, and running a script."""

import json
import math
import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent
FIXTURES = Path(__file__).resolve().parent / "fixtures"
sys.dont_write_bytecode = True
sys.path.insert(0, str(BENCH))


def fixture(name):
    return json.loads((FIXTURES / name).read_text())


def script(name, *args, stdout=subprocess.PIPE, env=None, cwd=None, timeout=120):
    """Runs bench/NAME with args; the CompletedProcess (text)."""
    return subprocess.run([str(BENCH / name), *map(str, args)], stdout=stdout, stderr=subprocess.PIPE, text=True,
                          env={**os.environ, **(env or {})}, cwd=cwd, timeout=timeout)


def rsvg_renders(test, svg_path):
    """Asserts that librsvg renders the chart, where rsvg-convert is installed."""
    import shutil
    if shutil.which("rsvg-convert") is None:
        return
    png = Path(svg_path).with_suffix(".png")
    done = subprocess.run(["rsvg-convert", "-o", str(png), str(svg_path)], capture_output=True, text=True)
    test.assertEqual((done.returncode, done.stderr), (0, ""), svg_path)
    png.unlink()


def variant(doc, context=None, rates=None, drop=()):
    """A made-up run from a real one: its context with the keys of `context`
    changed (None removes one); every benchmark whose run name starts with a
    key of `rates` given those multiply-adds/s, one repetition each (the
    median entry their median); the benchmarks whose run name starts with
    one of `drop` left out."""
    import copy
    import statistics
    doc = copy.deepcopy(doc)
    for key, value in (context or {}).items():
        if value is None:
            doc["context"].pop(key, None)
        else:
            doc["context"][key] = value
    kept = [b for b in doc["benchmarks"] if not b["run_name"].startswith(tuple(drop))]
    for prefix, values in (rates or {}).items():
        template = next(b for b in kept if b["run_name"].startswith(prefix) and b["run_type"] == "iteration")
        others = [b for b in kept if not b["run_name"].startswith(prefix)]
        made = []
        for i, value in enumerate(values):
            made.append({**template, "repetitions": len(values), "repetition_index": i, "multiply-adds/s": value})
        made.append({**template, "run_type": "aggregate", "aggregate_name": "median", "repetitions": len(values),
                     "multiply-adds/s": statistics.median(values)})
        for b in made:
            b.pop("ticks/s", None)
            if b["run_type"] == "aggregate":
                b.pop("repetition_index", None)
        kept = others + made
    doc["benchmarks"] = kept
    return doc


G = 1e9


def five_machines():
    """{file name: run} of five machines, two of them with one host name told apart by their labels:
    alpha (3 runs), beta (2), gamma (1, no label, another CPU), delta (sse2 kernel), epsilon (clang, 2)."""
    gxx, sse2, clang = fixture("build-gxx.json"), fixture("build-sse2.json"), fixture("build-clang.json")
    intel = {"cpu vendor": "GenuineIntel", "cpu family": "6", "cpu model number": "143", "cpu stepping": "8",
             "cpu_model": "Intel Xeon", "caches": [{"type": "Data", "level": 1, "size": 49152, "num_sharing": 2},
                                                   {"type": "Unified", "level": 2, "size": 2097152, "num_sharing": 2}]}
    runs = {}

    def add(name, doc, date, context, rates=None):
        runs[name] = variant(doc, {"date": date, **context}, rates)

    for i, rates in enumerate(([48.0, 48.2, 48.4], [47.0, 47.2, 47.4], [49.0, 49.2, 49.4])):
        add(f"alpha-{i}.json", gxx, f"2027-01-0{i + 1}T10:00:00+00:00", {"machine label": "alpha", "host_name": "vm"},
            {"runFilter": [r * G for r in rates]})
    for i, rate in enumerate((40.0, 42.0)):
        add(f"beta-{i}.json", gxx, f"2027-01-0{i + 1}T11:00:00+00:00", {"machine label": "beta", "host_name": "vm"},
            {"runFilter": [rate * G] * 3})
    add("gamma.json", gxx, "2027-01-02T12:00:00+00:00", {"host_name": "gamma", **intel},
        {"runFilter": [30.0 * G, 30.5 * G, 31.0 * G]})
    add("delta.json", sse2, "2027-01-02T13:00:00+00:00", {"machine label": "delta", "host_name": "delta-host"})
    for i, rate in enumerate((20.0, 21.0)):
        add(f"epsilon-{i}.json", clang, f"2027-01-0{i + 1}T14:00:00+00:00",
            {"machine label": "epsilon", "host_name": "epsilon-host", "cpu family": "25", "cpu model number": "1"},
            {"runFilter": [rate * G] * 3})
    return runs


def stepped_history():
    """{file name: run} of machine zeta over five commits, two runs each: about 50 G at c1 to c3, 40 G at c4
    and c5 (one step, at c4)."""
    gxx = fixture("build-gxx.json")
    runs = {}
    for c, level in enumerate((50.0, 50.0, 50.0, 40.0, 40.0), start=1):
        for i, offset in enumerate((0.0, 0.5)):
            rate = level + offset
            runs[f"zeta-c{c}-{i}.json"] = variant(
                gxx, {"date": f"2027-02-0{c}T0{i}:00:00+00:00", "commit": f"c{c}", "machine label": "zeta",
                      "host_name": "zeta"}, {"runFilter": [(rate - 0.2) * G, rate * G, (rate + 0.2) * G]})
    return runs


def write_runs(folder, runs):
    """The runs as files in folder; their paths."""
    paths = []
    for name, doc in runs.items():
        path = Path(folder) / name
        path.write_text(json.dumps(doc))
        paths.append(path)
    return paths


def svg_of(path_or_text):
    import xml.etree.ElementTree as ElementTree
    text = Path(path_or_text).read_text() if isinstance(path_or_text, Path) else path_or_text
    return ElementTree.fromstring(text)


SVG = "{http://www.w3.org/2000/svg}"


def by_class(root, tag, name):
    return [e for e in root.iter(SVG + tag) if name in (e.get("class") or "").split()]


def text_of(element):
    return "".join(element.itertext())


def assert_ticks(test, root, top_at_least):
    """The value axis: round ticks from 0, evenly spaced, 3 to 12 of them, reaching at least
    top_at_least, legible (no font below 10 px)."""
    ticks = [float(text_of(t)) for t in by_class(root, "text", "tick")]
    test.assertGreaterEqual(len(ticks), 3, ticks)
    test.assertLessEqual(len(ticks), 12, ticks)
    test.assertEqual(ticks[0], 0, ticks)
    step = ticks[1] - ticks[0]
    mantissa = step / 10 ** math.floor(math.log10(step))
    test.assertTrue(any(abs(mantissa - m) < 1e-9 for m in (1, 2, 5)), ticks)
    for a, b in zip(ticks, ticks[1:]):
        test.assertAlmostEqual(b - a, step, places=9, msg=ticks)
    test.assertGreaterEqual(ticks[-1], top_at_least, ticks)
    for t in by_class(root, "text", "tick"):
        test.assertGreaterEqual(float(t.get("font-size") or 12), 10)


def lines_of(element):
    """The lines of a text element: its tspans, or its text."""
    spans = list(element.iter(SVG + "tspan"))
    return [text_of(s) for s in spans] if spans else [text_of(element)]


def median_rate(doc, prefix):
    """The median multiply-adds/s of the repetitions whose run name starts with prefix."""
    import statistics
    return statistics.median(b["multiply-adds/s"] for b in doc["benchmarks"]
                             if b["run_name"].startswith(prefix) and b["run_type"] == "iteration")


def rounds(doc, prefix, figure):
    """figure(round) of every paired round whose run name starts with prefix."""
    return [figure(b) for b in doc["benchmarks"] if b["run_name"].startswith(prefix) and b["run_type"] == "iteration"]


def quartiles(values):
    """(median, lower quartile, upper quartile), by the standard library."""
    import statistics
    lower, median, upper = statistics.quantiles(values, n=4, method="inclusive")
    return median, lower, upper


def fraction(b):
    return b["kernel multiply-adds/s"] / b["probe multiply-adds/s"]


def per_cycle(b):
    return b["kernel multiply-adds/s"] / b["threads"] / b["clock Hz"]


def paired_percent(doc, prefix):
    """'95% (94%–96%)': the fraction of peak of those paired rounds, with its quartiles."""
    return "{:.0%} ({:.0%}–{:.0%})".format(*quartiles(rounds(doc, prefix, fraction)))


def beaten_by(doc, context, factor, prefix="paired/runFilter/"):
    """A made-up run: the kernel's rate in each of its paired rounds times factor, and the context changed."""
    doc = variant(doc, context)
    for b in doc["benchmarks"]:
        if b["run_name"].startswith(prefix) and b["run_type"] == "iteration":
            b["kernel multiply-adds/s"] *= factor
    return doc
