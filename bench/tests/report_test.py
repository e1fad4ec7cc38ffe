#!/usr/bin/python3
"""The tables and charts of one run (bench/report.py) and the figures of its
paired rounds (figures.py): on trimmed real runs (one without paired rounds,
one with them, and one of a harness whose probes had two chains of each
kind), and on rounds made up to show what a paired figure must not be."""

import statistics
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import figures, report, runs


def raw(doc, run_name):
    """The multiply-adds/s of every repetition of one benchmark, as the JSON holds them."""
    return [b["multiply-adds/s"] for b in doc["benchmarks"] if b["run_name"] == run_name and b["run_type"] == "iteration"]


def rounds_of(doc, prefix):
    """(kernel, probe, clock, threads) of every round of the paired benchmark whose run_name starts so."""
    return [(b["kernel multiply-adds/s"], b["probe multiply-adds/s"], b.get("clock Hz"), b["threads"])
            for b in doc["benchmarks"] if b["run_name"].startswith(prefix) and b["run_type"] == "iteration"]


def inclusive(values):
    """Lower quartile, median, upper quartile, by the standard library."""
    lower, median, upper = statistics.quantiles(values, n=4, method="inclusive")
    return median, lower, upper


def row(test, text, first_cell):
    found = [line.split(" | ") for line in text.splitlines() if line.startswith(f"| {first_cell} ")]
    test.assertEqual(len(found), 1, text)
    return [cell.strip(" |") for cell in found[0]]


def made_up(rounds, threads=1, limit="8", clock=True, unpaired=((40e9, 41e9, 42e9), (44e9, 45e9, 46e9))):
    """A run of the avx kernel (256-bit): its paired rounds (kernel and probe
    multiply-adds/s, clock Hz, as the harness sums them over threads), and
    unpaired repetitions of kernel/avx and peak/256-bit."""
    context = {"width kernel/avx": "256-bit", "mhz_per_cpu": 2596, "run multiply-adds": "9840000000"}
    if limit:
        context.update({"known core": "a test core", "cycle limit 256-bit": limit})
    benchmarks = []
    for name, rates in (("kernel/avx/real_time", unpaired[0]), ("peak/256-bit/real_time", unpaired[1])):
        benchmarks += [{"name": name, "run_name": name, "run_type": "iteration", "threads": 1,
                        "repetitions": len(rates), "multiply-adds/s": rate} for rate in rates]
    name = "paired/kernel/avx/iterations:1/real_time" if threads == 1 else \
        f"paired/allcores/iterations:1/real_time/threads:{threads}"
    for i, (kernel, probe, hz) in enumerate(rounds):
        b = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": len(rounds),
             "repetition_index": i, "threads": threads, "label": "avx" if threads > 1 else "",
             "kernel multiply-adds/s": kernel, "probe multiply-adds/s": probe}
        if clock:
            b["clock Hz"] = hz
        benchmarks.append(b)
    return {"context": context, "benchmarks": benchmarks}


class UnpairedRun(unittest.TestCase):
    """A run from before the paired rounds: its fractions are ratios of medians, and say so."""

    def setUp(self):
        self.doc = support.fixture("run-small.json")
        self.results = runs.medians(self.doc)

    def test_kernel_rows_give_the_median_rate_and_the_fraction_of_the_peak_of_their_width(self):
        text, notes = report.table(self.results, self.doc["context"], self.doc)
        run = statistics.median(raw(self.doc, "runFilter/iterations:1/real_time"))
        peak = statistics.median(raw(self.doc, "peak/512-bit/real_time"))
        reference = statistics.median(raw(self.doc, "kernel/reference/real_time"))
        scalar = statistics.median(raw(self.doc, "peak/scalar/real_time"))
        cases = [("runFilter (avx512)", run, f"{run / peak:.0%} of 512-bit, unpaired", f"{run / reference:.1f}×"),
                 ("kernel/reference", reference, f"{reference / scalar:.0%} of scalar, unpaired", "1.0×"),
                 ("peak/512-bit", peak, "100%", f"{peak / reference:.1f}×")]
        for name, rate, fraction, speedup in cases:
            with self.subTest(name):
                cells = row(self, text, name)
                self.assertEqual(cells[2], report.si(rate, ""))
                self.assertEqual(cells[4], "–")
                self.assertEqual(cells[5:7], [fraction, speedup])
        self.assertIn(f"runFilter (avx512 kernel): {9.84e9 / run:.3f} s", notes[0])
        self.assertIn("No paired rounds in this run: each fraction of peak is a ratio of unpaired medians.", notes)
        # A kernel above the median of its probe, which ran minutes apart (a 256-bit probe of two chains).
        aa = support.fixture("aa-1.json")
        ratio = statistics.median(raw(aa, "kernel/avx/real_time")) / statistics.median(
            raw(aa, "peak/256-bit/real_time"))
        self.assertEqual(row(self, report.table(runs.medians(aa), aa["context"], aa)[0], "kernel/avx")[5],
                         f"exceeds the 256-bit probe ({ratio:.2f}×), unpaired")

    def test_scaling_rows_give_efficiency_and_the_fraction_of_the_all_core_peak(self):
        text, notes = report.scaling_table(self.results, self.doc["context"], self.doc)
        one = statistics.median(raw(self.doc, "allcores/real_time/threads:1"))
        # On four threads the filter ran faster than the probe did minutes later: unpaired, that says
        # nothing of the probe, and reads as exceeding it rather than as 122%.
        for threads, fraction in ((1, "{:.0%}, unpaired"), (2, "{:.0%}, unpaired"),
                                  (4, "exceeds the probe ({:.2f}×), unpaired")):
            with self.subTest(threads=threads):
                total = statistics.median(raw(self.doc, f"allcores/real_time/threads:{threads}"))
                peak = statistics.median(raw(self.doc, f"allpeak/512-bit/real_time/threads:{threads}"))
                cells = row(self, text, str(threads))
                self.assertEqual(cells[1], report.si(total, ""))
                self.assertEqual(cells[4], f"{total / (threads * one):.0%}")
                self.assertEqual(cells[6], fraction.format(total / peak))
        self.assertTrue(any("CPUs 4-7" in n for n in notes), notes)

    def test_a_run_without_some_benchmarks_says_what_it_lacks(self):
        cases = [
            ("no peaks", lambda n: not n.startswith("peak/"), "No peak probe in this run"),
            ("no 1-thread allcores", lambda n: n != "allcores/threads:1", "No 1-thread allcores row"),
            ("no allpeak", lambda n: not n.startswith("allpeak/"), "No allpeak rows"),
        ]
        for name, keep, note in cases:
            with self.subTest(name):
                results = {k: v for k, v in self.results.items() if keep(k)}
                notes = report.table(results, self.doc["context"])[1] + report.scaling_table(
                    results, self.doc["context"])[1]
                self.assertTrue(any(n.startswith(note) for n in notes), notes)


class PairedRun(unittest.TestCase):
    """A real run with paired rounds, on Zen 5: every fraction and rate per
    cycle is the median (quartiles) of its own rounds' ratios."""

    def setUp(self):
        self.doc = support.fixture("paired-run.json")
        self.results = runs.medians(self.doc)

    def test_kernel_rows_give_paired_fractions_and_rates_per_cycle(self):
        text, notes = report.table(self.results, self.doc["context"], self.doc)
        for name, prefix in (("kernel/avx512", "paired/kernel/avx512/"), ("pass/avx512", "paired/pass/avx512/"),
                             ("runFilter (avx512)", "paired/runFilter/")):
            with self.subTest(name):
                rounds = rounds_of(self.doc, prefix)
                fraction = inclusive([k / p for k, p, _, _ in rounds])
                per_cycle = inclusive([k / hz for k, _, hz, _ in rounds])
                cells = row(self, text, name)
                self.assertEqual(cells[4], "{:.3g} ({:.3g}–{:.3g})".format(per_cycle[0], per_cycle[1], per_cycle[2]))
                self.assertEqual(cells[5], "{:.0%} ({:.0%}–{:.0%}) of 512-bit".format(*fraction))
        # The probe's rate per cycle over every one-thread round of its width, against the table's 16.
        probe = inclusive([p / hz for prefix in ("paired/kernel/avx512/", "paired/pass/avx512/", "paired/runFilter/",
                                                 "paired/allcores/iterations:1/real_time/threads:1")
                           for _, p, hz, _ in rounds_of(self.doc, prefix)])
        self.assertEqual(row(self, text, "peak/512-bit")[4], "{:.3g} ({:.3g}–{:.3g}) of 16".format(*probe))
        clocks = [hz for _, _, hz, threads in rounds_of(self.doc, "paired/") if threads == 1]
        self.assertTrue(any(n.startswith(f"Clock: {statistics.median(clocks) / 1e9:.2f} GHz") for n in notes), notes)
        self.assertTrue(any("512-bit probe ran at" in n and n.endswith(": at its limit.") for n in notes), notes)

    def test_scaling_rows_give_paired_fractions_clocks_and_rates_per_cycle_of_each_thread(self):
        text, notes = report.scaling_table(self.results, self.doc["context"], self.doc)
        for threads in (1, 2, 3):
            with self.subTest(threads=threads):
                rounds = rounds_of(self.doc, f"paired/allcores/iterations:1/real_time/threads:{threads}")
                cells = row(self, text, str(threads))
                self.assertEqual(cells[6], "{:.0%} ({:.0%}–{:.0%})".format(*inclusive([k / p for k, p, _, _ in rounds])))
                self.assertEqual(cells[7], "{:.2f} GHz ({:.2f}–{:.2f})".format(
                    *(hz / 1e9 for hz in inclusive([hz for _, _, hz, _ in rounds]))))
                self.assertEqual(cells[8], "{:.3g} ({:.3g}–{:.3g})".format(
                    *inclusive([k / threads / hz for k, _, hz, _ in rounds])))

    def test_the_summary_gives_the_stores_fields(self):
        summary = figures.summary(self.doc)
        run = rounds_of(self.doc, "paired/runFilter/")
        most = rounds_of(self.doc, "paired/allcores/iterations:1/real_time/threads:3")
        expected = {
            "paired_fraction": inclusive([k / p for k, p, _, _ in run])[0],
            "paired_fraction_q1": inclusive([k / p for k, p, _, _ in run])[1],
            "multiply_adds_per_cycle": inclusive([k / hz for k, _, hz, _ in run])[0],
            "allcores_threads": 3,
            "allcores_paired_fraction_q3": inclusive([k / p for k, p, _, _ in most])[2],
            "allcores_clock_hz": statistics.median(hz for _, _, hz, _ in most),
            "cycle_limit": 16.0,
        }
        for key, value in expected.items():
            with self.subTest(key):
                self.assertAlmostEqual(summary[key], value, delta=abs(value) * 1e-12)
        self.assertEqual((summary["probe_fell_short"], summary["allcores_probe_fell_short"], summary["probe_state"]),
                         (False, False, "at limit"))


class WeakProbe(unittest.TestCase):
    """A real run of a harness whose probes had two chains of each kind:
    every vector kernel beat the probe of its width."""

    def test_the_report_and_the_harness_say_that_the_probe_fell_short(self):
        doc = support.fixture("weak-probe.json")
        text, notes = report.table(runs.medians(doc), doc["context"], doc)
        beaten = {name for name, p in figures.paired(doc).items() if p.probe_fell_short}
        self.assertEqual(beaten, {"kernel/sse2", "kernel/avx", "kernel/avx512"})
        # The harness's own verdicts in the JSON, from the same rounds.
        self.assertEqual({k.removeprefix("probe fell short paired/") for k in doc["context"]
                          if k.startswith("probe fell short ")}, beaten)
        for name, width in (("kernel/sse2", "128-bit"), ("kernel/avx", "256-bit"), ("kernel/avx512", "512-bit")):
            with self.subTest(name):
                fraction = statistics.median(k / p for k, p, _, _ in rounds_of(doc, f"paired/{name}/"))
                self.assertEqual(row(self, text, name)[5], f"probe fell short ({fraction:.2f}× the {width} probe)")
                self.assertTrue(any(n.startswith(f"The {width} probe fell short on this machine: {name} beat it")
                                    for n in notes), notes)
                self.assertEqual(figures.probe_checks(doc)[width].state, "probe fell short")
        self.assertNotIn("%) of", text.split("| peak/")[0].split("kernel/sse2")[1])


class MadeUpRounds(unittest.TestCase):
    """Rounds made up so that a fraction or a rate per cycle computed any
    other way than within each round comes out different."""

    def cells(self, doc, first="kernel/avx"):
        text, notes = report.table(runs.medians(doc), doc["context"], doc)
        return row(self, text, first), notes

    def test_a_fraction_of_peak_is_the_median_of_its_rounds_ratios(self):
        # The host's speed moved between rounds: the medians of the kernel's
        # and the probe's rounds (50 and 51 G) and the unpaired repetitions
        # (41 and 45 G) give 98% and 91%; the rounds' own ratios 51% (their
        # quartiles 50.5% and 74.5%).
        doc = made_up([(10e9, 20e9, 3e9), (50e9, 51e9, 3e9), (51e9, 100e9, 3e9)])
        cells, _ = self.cells(doc)
        self.assertEqual(cells[5], "51% (50%–75%) of 256-bit")

    def test_a_rate_per_cycle_is_each_rounds_rate_over_its_own_clock_on_each_thread(self):
        cases = [
            # Not over the nominal 2596 MHz of the context (17.3), nor over the median clock (14.7).
            ("one thread", 1, [(30e9, 32e9, 2e9), (45e9, 48e9, 3e9), (44e9, 48e9, 4e9)], "15 (13–15)", "16 (14–16)"),
            # The rates are the threads' sum, the clock their mean: per thread, not 45 per cycle.
            ("three threads", 3, [(135e9, 144e9, 3e9)] * 3, "15 (15–15)", None),
        ]
        for name, threads, rounds, kernel, probe in cases:
            with self.subTest(name):
                doc = made_up(rounds, threads=threads)
                p = figures.paired(doc)["kernel/avx" if threads == 1 else f"allcores/threads:{threads}"]
                self.assertEqual(p.per_cycle.text(), kernel)
                if probe:
                    self.assertEqual(self.cells(doc)[0][4], kernel)
                    self.assertEqual(self.cells(doc, "peak/256-bit")[0][4], f"{probe} of 8")

    def test_only_a_kernel_beyond_its_probe_in_most_rounds_makes_the_probe_fall_short(self):
        cases = [
            ("beyond in every round", [1.10, 1.15, 1.20, 1.12, 1.18], "probe fell short (1.15× the 256-bit probe)"),
            ("within the noise, median above 1", [0.99, 1.01, 1.02, 1.03, 0.98], "101% (99%–102%) of 256-bit"),
            ("below", [0.97, 0.99, 0.96, 0.98, 0.95], "97% (96%–98%) of 256-bit"),
        ]
        for name, ratios, cell in cases:
            with self.subTest(name):
                doc = made_up([(r * 24e9, 24e9, 3e9) for r in ratios])
                cells, notes = self.cells(doc)
                self.assertEqual(cells[5], cell)
                self.assertEqual(any("probe fell short on this machine" in n for n in notes), cell.startswith("probe"))

    def test_the_probes_rate_per_cycle_against_the_known_limit(self):
        def rounds(per_cycle):  # a kernel at 0.9 of the probe
            return [(0.9 * per_cycle * 3e9, per_cycle * 3e9, 3e9)] * 3
        cases = [
            ("at the limit", made_up(rounds(7.9)), "at limit", ": at its limit"),
            ("below", made_up(rounds(7.2)), "below", ": the core was shared or throttled during the run"),
            ("above", made_up(rounds(9.0)), "above", "does not hold here"),
            ("far below: an emulator", made_up(rounds(0.4)), "far below", "no verdict"),
            ("unknown core", made_up(rounds(7.9), limit=None), "unknown core", "not in the table of known cores"),
            ("no clock", made_up(rounds(7.9), clock=False), "no clock", "no clock measured"),
            ("a kernel beat the probe", made_up([(30e9, 24e9, 3e9)] * 3), "probe fell short",
             "the probe, not the core, fell short"),
        ]
        for name, doc, state, words in cases:
            with self.subTest(name):
                check = figures.probe_checks(doc)["256-bit"]
                self.assertEqual(check.state, state)
                self.assertIn(words, check.verdict)
                notes = self.cells(doc)[1]
                self.assertTrue(any(words in n for n in notes) or state == "no clock", notes)


class Charts(unittest.TestCase):
    def test_both_charts_are_svg_that_librsvg_renders(self):
        cases = [("run-small.json", "48.2", None), ("paired-run.json", "per cycle", "GHz measured")]
        with tempfile.TemporaryDirectory() as folder:
            for fixture, kernels_text, clock_text in cases:
                doc = support.fixture(fixture)
                results = runs.medians(doc)
                for draw, name, text in ((report.chart, "kernels.svg", kernels_text),
                                         (report.scaling_chart, "scaling.svg", "threads")):
                    with self.subTest(f"{fixture} {name}"):
                        path = Path(folder) / f"{fixture}-{name}"
                        self.assertEqual(draw(results, doc["context"], path, doc), (True, None))
                        svg = path.read_text()
                        ElementTree.fromstring(svg)
                        self.assertIn(text, svg)
                        if clock_text and name == "kernels.svg":
                            self.assertIn(clock_text, svg)
                        self.assertIn("family 26 model 2", svg)
                        self.assertNotIn("scale(0", svg)
                        support.rsvg_renders(self, path)
            self.assertEqual(list(Path(folder).glob(".*")), [], "no temporary file left")


if __name__ == "__main__":
    unittest.main()
