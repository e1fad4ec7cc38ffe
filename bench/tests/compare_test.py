#!/usr/bin/python3
"""bench/compare: runs side by side, with a verdict that knows the host's
drift between them; and the statistics under it."""

import copy
import json
import random
import tempfile
import unittest
from pathlib import Path

import support
from firbench_bench import compare, stats


def verdicts(text):
    """{benchmark: verdict} of the verdict rows of a comparison."""
    out = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 7 and "/" in cells[0] or cells[0] == "runFilter":
            out[cells[0]] = cells[6]
    return out


def scaled(doc, factors):
    """A copy of the run with the rates of the named benchmarks multiplied."""
    doc = copy.deepcopy(doc)
    for b in doc["benchmarks"]:
        for prefix, factor in factors.items():
            if b["run_name"].startswith(prefix):
                b["multiply-adds/s"] *= factor
    return doc


class Verdicts(unittest.TestCase):
    def setUp(self):
        self.a, self.b = support.fixture("aa-1.json"), support.fixture("aa-2.json")

    def test_an_a_a_pair_minutes_apart_gets_no_difference_and_the_drift_warning(self):
        # One binary on core 11, four minutes apart: every probe moved about -10%.
        text, warnings = compare.compare([self.a, self.b], ["A", "B"])
        rows = verdicts(text)
        self.assertEqual(set(rows), {"kernel/avx", "kernel/avx512", "runFilter"})
        for name, verdict in rows.items():
            self.assertFalse(verdict.startswith("differs"), f"{name}: {verdict}")
        self.assertEqual(len(warnings), 1, warnings)
        self.assertRegex(warnings[0], r"the (256|512)-bit probe moved -1\d\.\d% between these runs: no verdict on rows "
                                      r"that moved less")
        self.assertIn("| peak/512-bit |", text)

    def test_a_change_beyond_the_probes_differs_and_one_within_them_gets_none(self):
        cases = [
            # (what the kernel rows of B do, what B's probes do, the kernel/avx verdict)
            ("twice as fast, same host", {"kernel/avx/": 2.0}, {}, "differs: 100% faster, beyond the 256-bit probe's +0.0%"),
            ("host 30% slower, kernel 20%", {"kernel/avx/": 0.8}, {"peak/256-bit": 0.7},
             "no verdict: the 256-bit probe moved -30.0%, more than this"),
            ("host and kernel 30% faster", {"kernel/avx/": 1.3}, {"peak/256-bit": 1.3}, "cannot tell"),
        ]
        for name, kernel, probes, expected in cases:
            with self.subTest(name):
                b = scaled(self.a, {**kernel, **probes})
                text, _ = compare.compare([self.a, b], ["A", "B"])
                self.assertTrue(verdicts(text)["kernel/avx"].startswith(expected), text)

    def test_identity_of_every_run_and_a_differing_digest_is_a_warning(self):
        c = copy.deepcopy(self.b)
        c["context"]["digest"] = "0123456789abcdef"
        c["context"]["host_name"] = "elsewhere"
        text, warnings = compare.compare([self.a, self.b, c], ["A", "B", "C"])
        self.assertIn("| host | vm | vm | elsewhere |", text)
        cpu = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"
        self.assertIn(f"| CPU | {cpu} | {cpu} | {cpu} |", text)
        self.assertIn("### B against A", text)
        self.assertIn("### C against A", text)
        self.assertTrue(any("disagree on the state digest" in w and "C 0123456789abcdef" in w for w in warnings))

    def test_the_script_takes_files_and_stored_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            db = Path(folder) / "r.sqlite"
            added = support.script("results", "--db", db, "add", support.FIXTURES / "build-gxx.json")
            self.assertEqual(added.returncode, 0, added.stderr)
            done = support.script("compare", "--db", db, "@1", support.FIXTURES / "build-clang.json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("| compiler | GNU 12.2.0 | Clang 14.0.6 |", done.stdout)
        self.assertIn("Warning: B against A: the", done.stdout)


class Statistics(unittest.TestCase):
    def test_u_test_agrees_with_scipy(self):
        try:
            import numpy
            from scipy.stats import mannwhitneyu, permutation_test
        except ImportError:
            self.skipTest("no scipy for /usr/bin/python3 to check against")

        def exact_with_ties(a, b):
            # Every split of the values, the statistic |U - mn/2|: the tied exact test.
            far = lambda x, y: abs(mannwhitneyu(x, y).statistic - len(x) * len(y) / 2)
            return permutation_test((a, b), far, vectorized=False, n_resamples=numpy.inf,
                                    alternative="greater").pvalue

        rng = random.Random(7)
        for m, n, ties in ((3, 3, False), (5, 5, False), (8, 7, False), (5, 5, True), (6, 4, True),
                           (15, 15, False), (15, 12, True), (1, 2, False)):
            for _ in range(10):
                a = [rng.randint(0, 6) if ties else rng.random() for _ in range(m)]
                b = [rng.randint(1, 7) if ties else rng.random() + 0.2 for _ in range(n)]
                with self.subTest(a=a, b=b):
                    tied = len(set(a + b)) < m + n
                    if tied and m + n <= 18:
                        expected = exact_with_ties(a, b)
                    else:
                        expected = mannwhitneyu(a, b, alternative="two-sided").pvalue
                    self.assertAlmostEqual(stats.u_test(a, b), expected, places=9)
        # Wholly apart, five a side with ties within each: the smallest p there is.
        self.assertAlmostEqual(stats.u_test([0.206, 0.206, 0.21, 0.207, 0.208], [0.85, 0.85, 0.99, 0.86, 0.86]),
                               2 / 252, places=12)

    def test_bootstrap_interval_holds_the_median_and_repeats(self):
        values = [1.0, 1.02, 0.98, 1.01, 0.99, 1.03, 0.97]
        low, high = stats.bootstrap_median(values)
        self.assertLessEqual(low, 1.0)
        self.assertGreaterEqual(high, 1.0)
        self.assertEqual((low, high), stats.bootstrap_median(values))
        self.assertEqual(stats.bootstrap_median([2.0] * 5), (2.0, 2.0))


if __name__ == "__main__":
    unittest.main()
