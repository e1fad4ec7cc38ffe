#!/usr/bin/python3
"""The tables and charts of one run (bench/report.py), on a trimmed real run."""

import statistics
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import report, runs


def raw(doc, run_name):
    """The multiply-adds/s of every repetition of one benchmark, as the JSON holds them."""
    return [b["multiply-adds/s"] for b in doc["benchmarks"] if b["run_name"] == run_name and b["run_type"] == "iteration"]


class Tables(unittest.TestCase):
    def setUp(self):
        self.doc = support.fixture("run-small.json")
        self.results = runs.medians(self.doc)

    def row(self, text, first_cell):
        found = [line.split(" | ") for line in text.splitlines() if line.startswith(f"| {first_cell} ")]
        self.assertEqual(len(found), 1, text)
        return [cell.strip(" |") for cell in found[0]]

    def test_kernel_rows_give_the_median_rate_and_the_fraction_of_the_peak_of_their_width(self):
        text, notes = report.table(self.results, self.doc["context"])
        run = statistics.median(raw(self.doc, "runFilter/iterations:1/real_time"))
        peak = statistics.median(raw(self.doc, "peak/512-bit/real_time"))
        reference = statistics.median(raw(self.doc, "kernel/reference/real_time"))
        scalar = statistics.median(raw(self.doc, "peak/scalar/real_time"))
        cases = [("runFilter (avx512)", run, f"{run / peak:.0%} of 512-bit", f"{run / reference:.1f}×"),
                 ("kernel/reference", reference, f"{reference / scalar:.0%} of scalar", "1.0×"),
                 ("peak/512-bit", peak, "100%", f"{peak / reference:.1f}×")]
        for name, rate, fraction, speedup in cases:
            with self.subTest(name):
                cells = self.row(text, name)
                self.assertEqual(cells[2], report.si(rate, ""))
                self.assertEqual(cells[4:6], [fraction, speedup])
        self.assertIn(f"runFilter (avx512 kernel): {9.84e9 / run:.3f} s", notes[0])

    def test_scaling_rows_give_efficiency_and_the_fraction_of_the_all_core_peak(self):
        text, notes = report.scaling_table(self.results, self.doc["context"])
        one = statistics.median(raw(self.doc, "allcores/real_time/threads:1"))
        for threads in (1, 2, 4):
            with self.subTest(threads=threads):
                total = statistics.median(raw(self.doc, f"allcores/real_time/threads:{threads}"))
                peak = statistics.median(raw(self.doc, f"allpeak/512-bit/real_time/threads:{threads}"))
                cells = self.row(text, str(threads))
                self.assertEqual(cells[1], report.si(total, ""))
                self.assertEqual(cells[4], f"{total / (threads * one):.0%}")
                self.assertEqual(cells[6], f"{total / peak:.0%}")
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

    def test_both_charts_are_svg_that_librsvg_renders(self):
        with tempfile.TemporaryDirectory() as folder:
            for draw, name, text in ((report.chart, "kernels.svg", "48.2"),
                                     (report.scaling_chart, "scaling.svg", "threads")):
                with self.subTest(name):
                    path = Path(folder) / name
                    self.assertEqual(draw(self.results, self.doc["context"], path), (True, None))
                    svg = path.read_text()
                    ElementTree.fromstring(svg)
                    self.assertIn(text, svg)
                    self.assertIn("family 26 model 2", svg)
                    self.assertNotIn("scale(0", svg)
                    support.rsvg_renders(self, path)
            self.assertEqual(list(Path(folder).glob(".*")), [], "no temporary file left")


if __name__ == "__main__":
    unittest.main()
