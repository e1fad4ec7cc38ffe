#!/usr/bin/python3
"""bench/results: runs of five machines in and out as one row per machine
and build with every run counted, the machines told apart by their labels,
the chart, the CSV and a stored run's report; the refusals with their
reasons; the migrations from the first version; a store that survives a
killed add."""

import csv
import io
import json
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import tempfile
import unittest
from pathlib import Path

import support
from firbench_bench import charts, fields, runs, store

BUILDS = [support.FIXTURES / f"build-{name}.json" for name in ("gxx", "clang", "sse2")]
CPU = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")


def cells(text):
    """{first cell: {heading: cell}} of the markdown table in text."""
    lines = [line for line in text.splitlines() if line.startswith("| ")]
    headings = [c.strip() for c in lines[0].strip("|").split("|")]
    rows = {}
    for line in lines[1:]:
        values = [c.strip() for c in line.strip("|").split("|")]
        rows.setdefault(values[0], []).append(dict(zip(headings, values)))
    return rows


median_rate = support.median_rate


def application_id(path):
    with sqlite3.connect(path) as db:
        found = db.execute("PRAGMA application_id").fetchone()[0]
    db.close()
    return found


def files_of(folder):
    """{name: SHA-256} of every file in folder, the shared-memory index of a write-ahead log by name alone
    (its readers' marks change in it)."""
    import hashlib
    return {p.name: None if p.name.endswith("-shm") else hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(Path(folder).iterdir())}


class Results(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.db = self.folder / "results.sqlite"

    def tearDown(self):
        import shutil
        shutil.rmtree(self.folder)

    def results(self, *args, **kwargs):
        return support.script("results", "--db", self.db, *args, **kwargs)

    def ok(self, *args):
        done = self.results(*args)
        self.assertEqual((done.returncode, done.stderr), (0, ""), args)
        return done.stdout

    def stored(self):
        with sqlite3.connect(self.db) as db:
            sources = [r[0] for r in db.execute("SELECT source FROM runs ORDER BY id")]
        db.close()
        return sources

    def add_five_machines(self):
        self.ok("add", *support.write_runs(self.folder, support.five_machines()))

    def test_five_machines_give_five_rows_of_medians_spreads_and_counts(self):
        self.add_five_machines()
        out = self.ok("table")
        rows = cells(out)
        self.assertEqual(sorted(rows), ["alpha", "beta", "delta", "epsilon", "gamma"])
        self.assertTrue(all(len(r) == 1 for r in rows.values()), out)
        order = [line.split(" | ")[0][2:] for line in out.splitlines()[2:] if line.startswith("| ")]
        self.assertEqual(order, ["alpha", "beta", "delta", "epsilon", "gamma"])
        row = {name: r[0] for name, r in rows.items()}
        # The medians of each run's repetitions are 48.2, 47.2 and 49.2 G; of two runs, the mean of the two.
        # Runs without paired rounds: ratios of medians, marked so; the sse2 kernel above its 128-bit probe
        # (a probe of two chains) is said to exceed it, not given as 107%.
        expected = {"alpha": ("48.2 G (3 runs, spread 4.1%)", "85%, unpaired (3 runs, spread 4.1%)", "3"),
                    "beta": ("41 G (2 runs, spread 4.9%)", "72%, unpaired (2 runs, spread 4.9%)", "2"),
                    "gamma": ("30.5 G (1 run)", "54%, unpaired (1 run)", "1"),
                    "delta": ("11.7 G (1 run)", "exceeds the probe (1.07×), unpaired (1 run)", "1"),
                    "epsilon": ("20.5 G (2 runs, spread 4.9%)", "37%, unpaired (2 runs, spread 4.9%)", "2")}
        for name, (rate, fraction, count) in expected.items():
            with self.subTest(name):
                self.assertEqual((row[name]["multiply-adds/s"], row[name]["of 1-thread peak"], row[name]["runs"]),
                                 (rate, fraction, count))
        # 9.84e9 multiply-adds at 48.2, 47.2 and 49.2 G: 0.204, 0.208 and 0.200 s.
        self.assertEqual(row["alpha"]["runFilter s"], "0.204 (3 runs, spread 4.2%)")
        self.assertEqual(row["gamma"]["CPU"], "Intel Xeon (GenuineIntel family 6 model 143 stepping 8)")
        self.assertEqual((row["delta"]["kernel"], row["epsilon"]["compiler"]), ("sse2", "Clang 14.0.6"))
        # The all-core figures of each fixture, untouched: one run's (delta) and two runs' median (beta).
        sse2, gxx = support.fixture("build-sse2.json"), support.fixture("build-gxx.json")
        allcores = median_rate(sse2, "allcores/real_time/threads:1")
        self.assertEqual(row["delta"]["all cores multiply-adds/s"], f"{allcores / 1e9:.3g} G (1 run)")
        self.assertEqual(row["delta"]["of all-core peak"], "exceeds the probe ({:.2f}×), unpaired (1 run)".format(
            allcores / median_rate(sse2, 'allpeak/128-bit/real_time/threads:1')))
        self.assertEqual(row["beta"]["all cores multiply-adds/s"],
                         f"{median_rate(gxx, 'allcores/') / 1e9:.3g} G (2 runs, spread 0.0%)")
        self.assertEqual(row["beta"]["all-core threads"], "1")
        self.assertIn("The host name vm is given by runs of 2 machines (alpha with " + CPU + "; beta with " + CPU +
                      ")", out)

    def test_sorting_by_rate_and_a_baseline_machine(self):
        self.add_five_machines()
        out = self.ok("table", "--sort", "rate", "--baseline", "beta")
        order = [line.split(" | ")[0][2:] for line in out.splitlines()[2:] if line.startswith("| ")]
        self.assertEqual(order, ["alpha", "beta", "gamma", "epsilon", "delta"])
        times = {name: r[0]["× of beta"] for name, r in cells(out).items()}
        self.assertEqual(times, {"alpha": "1.18×", "beta": "1.00×", "gamma": "0.74×", "epsilon": "0.50×",
                                 "delta": "0.28×"})
        # zeta has a row for each of five commits; eta's one run has no runFilter.
        eta = support.variant(support.fixture("build-gxx.json"), {"machine label": "eta"}, drop=("runFilter",))
        self.ok("add", *support.write_runs(self.folder, {**support.stepped_history(), "eta.json": eta}))
        cases = [(("--baseline", "nobody"), "results: --baseline nobody: no row of that machine (the rows' machines: "
                  "alpha, beta, delta, epsilon, eta, gamma, zeta)\n"),
                 (("--baseline", "zeta", "--since", "2027-02-04"), "results: --baseline zeta: 2 rows are of that "
                  "machine (builds GNU 12.2.0 -O3 -DNDEBUG avx512 c4; GNU 12.2.0 -O3 -DNDEBUG avx512 c5): keep one "
                  "with --kernel, --compiler, --since or --until\n"),
                 (("--baseline", "eta"), "results: --baseline eta: its runs have no runFilter rate\n")]
        for args, message in cases:
            with self.subTest(args):
                done = self.results("table", *args)
                self.assertEqual((done.returncode, done.stderr), (1, message))

    def test_a_filtered_run_counts_for_what_it_has(self):
        runs = support.five_machines()
        peaks_only = support.variant(runs["beta-0.json"], {"date": "2027-01-05T00:00:00+00:00"},
                                     drop=("runFilter", "allcores", "allpeak"))
        self.ok("add", *support.write_runs(self.folder, {**runs, "beta-peaks.json": peaks_only}))
        beta = cells(self.ok("table", "--machine", "beta"))["beta"][0]
        self.assertEqual((beta["multiply-adds/s"], beta["all cores multiply-adds/s"], beta["runs"], beta["when"]),
                         ("41 G (2 runs, spread 4.9%)", f"{median_rate(runs['beta-0.json'], 'allcores/') / 1e9:.3g} G (2 runs, "
                          "spread 0.0%)", "3", "2027-01-05T00:00"))

    def test_the_all_core_figures_are_those_of_the_most_threads(self):
        # A third run of beta, the oldest, that could use four CPUs: its allcores row of four threads stands
        # alone.
        four = support.variant(support.fixture("run-small.json"), {"machine label": "beta", "host_name": "vm",
                                                                   "date": "2026-12-31T00:00:00+00:00"})
        self.ok("add", *support.write_runs(self.folder, {**support.five_machines(), "beta-four.json": four}))
        beta = cells(self.ok("table", "--machine", "beta"))["beta"][0]
        allcores, allpeak = median_rate(four, "allcores/real_time/threads:4"), median_rate(four, "allpeak/512-bit/"
                                                                                              "real_time/threads:4")
        self.assertEqual((beta["all-core threads"], beta["all cores multiply-adds/s"], beta["of all-core peak"],
                          beta["runs"]),
                         ("4", f"{allcores / 1e9:.3g} G (1 run)",
                          f"exceeds the probe ({allcores / allpeak:.2f}×), unpaired (1 run)", "3"))

    def test_paired_runs_give_fractions_with_quartiles_rates_per_cycle_and_clocks(self):
        sse2, avx512, paired = (support.fixture(f"paired-{name}.json") for name in ("sse2", "avx512", "run"))
        # zen5's avx512 row also holds a run without paired rounds; "twice" two paired runs; "beaten" a run
        # whose runFilter beat its probe in every paired round (made up: 1.3 times its rate in each).
        unpaired = support.variant(support.fixture("build-gxx.json"), {
            "machine label": "zen5", "commit": avx512["context"]["commit"], "date": "2026-12-25T15:00:00+00:00"})
        twice = [support.beaten_by(paired, {"machine label": "twice", "date": f"2026-12-2{6 + i}T00:00:00+00:00"},
                                   factor) for i, factor in enumerate((1.0, 0.9))]
        beaten = support.beaten_by(paired, {"machine label": "beaten"}, 1.3)
        # "half": two paired runs, one of them beaten; the probe fell short only where more than half say so.
        half = [support.beaten_by(paired, {"machine label": "half", "date": f"2026-12-2{6 + i}T00:00:00+00:00"},
                                  factor) for i, factor in enumerate((1.0, 1.3))]
        self.ok("add", *support.write_runs(self.folder, {
            "sse2.json": sse2, "avx512.json": avx512, "plain.json": unpaired, "twice-0.json": twice[0],
            "twice-1.json": twice[1], "beaten.json": beaten, "half-0.json": half[0], "half-1.json": half[1]}))
        rows = {(name, r["kernel"]): r for name, found in cells(self.ok("table")).items() for r in found}
        # The clocks are the machine's, on the page beside its identity; the paired figures stand in the
        # fractions' cells.
        self.assertEqual(list(rows["zen5", "sse2"]), [
            "machine", "CPU", "compiler", "flags", "kernel", "digest", "runFilter s", "multiply-adds/s",
            "multiply-adds per cycle", "of 1-thread peak", "share of wall time, one thread", "all-core threads",
            "all cores multiply-adds/s",
            "all cores per cycle, each thread", "of all-core peak", "when", "commit", "runs"])

        def spread(values):
            return f"spread {(max(values) - min(values)) / statistics.median(values):.1%}"

        one, two = "paired/runFilter/", "paired/allcores/iterations:1/real_time/threads:2"
        for doc, key in ((sse2, ("zen5", "sse2")), (avx512, ("zen5", "avx512"))):
            with self.subTest(key):
                row = rows[key]
                self.assertEqual([row[h] for h in ("of 1-thread peak", "of all-core peak", "multiply-adds per cycle",
                                                   "all cores per cycle, each thread")],
                                 [support.paired_percent(doc, one) + " (1 run)",
                                  support.paired_percent(doc, two) + " (1 run)",
                                  f"{statistics.median(support.rounds(doc, one, support.per_cycle)):.3g} (1 run)",
                                  f"{statistics.median(support.rounds(doc, two, support.per_cycle)):.3g} (1 run)"])
        # The run without paired rounds counts for the rate, not for the paired figures.
        rates = [median_rate(doc, "runFilter/") for doc in (avx512, unpaired)]
        self.assertEqual((rows["zen5", "avx512"]["multiply-adds/s"], rows["zen5", "avx512"]["runs"]),
                         (f"{statistics.median(rates) / 1e9:.3g} G (2 runs, {spread(rates)})", "2"))
        # Two paired runs: the median of their medians (of two, the mean), and of their quartiles.
        both = [support.quartiles(support.rounds(doc, one, support.fraction)) for doc in twice]
        median, lower, upper = (statistics.mean(q[i] for q in both) for i in range(3))
        self.assertEqual(rows["twice", "avx512"]["of 1-thread peak"],
                         f"{median:.0%} ({lower:.0%}–{upper:.0%}) (2 runs, {spread([q[0] for q in both])})")
        both = [support.quartiles(support.rounds(doc, one, support.fraction)) for doc in half]
        median, lower, upper = (statistics.mean(q[i] for q in both) for i in range(3))
        self.assertEqual(rows["half", "avx512"]["of 1-thread peak"],
                         f"{median:.0%} ({lower:.0%}–{upper:.0%}) (2 runs, {spread([q[0] for q in both])})")
        self.assertGreater(min(support.rounds(beaten, one, support.fraction)), 1)
        self.assertEqual(rows["beaten", "avx512"]["of 1-thread peak"], "probe fell short ({:.2f}× the probe) (1 run)"
                         .format(statistics.median(support.rounds(beaten, one, support.fraction))))

        exported = {(r["machine"], r["kernel"]): r for r in csv.DictReader(io.StringIO(self.ok("export", "--csv")))}
        row = exported["zen5", "sse2"]
        expected = {"paired_fraction": support.quartiles(support.rounds(sse2, one, support.fraction))[0],
                    "paired_fraction_q1": support.quartiles(support.rounds(sse2, one, support.fraction))[1],
                    "allcores_paired_fraction_q3": support.quartiles(support.rounds(sse2, two, support.fraction))[2],
                    "multiply_adds_per_cycle": statistics.median(support.rounds(sse2, one, support.per_cycle)),
                    # Every one-thread round's clock, of runFilter, the kernels and allcores on one thread.
                    "clock_hz": statistics.median(c for c in support.rounds(
                        sse2, "paired/", lambda b: b["threads"] == 1 and b["clock Hz"]) if c),
                    "allcores_clock_hz": statistics.median(support.rounds(sse2, two, lambda b: b["clock Hz"]))}
        for name, value in expected.items():
            with self.subTest(name):
                self.assertAlmostEqual(float(row[name]), value, delta=value * 1e-12)
        self.assertEqual((row["paired_fraction_runs"], row["probe_fell_short"],
                          exported["beaten", "avx512"]["probe_fell_short"],
                          exported["zen5", "avx512"]["paired_fraction_runs"]), ("1", "0", "1", "1"))
        self.assertEqual(row["known_core"], "AMD Zen 5 (EPYC 9005)")
        every = csv.DictReader(io.StringIO(self.ok("export", "--csv", "--runs")))
        self.assertEqual(sorted((r["label"], r["paired_rounds"], r["probe_fell_short"]) for r in every),
                         [("beaten", "7", "1"), ("half", "7", "0"), ("half", "7", "1"), ("twice", "7", "0"),
                          ("twice", "7", "0"), ("zen5", "", ""), ("zen5", "5", "0"), ("zen5", "5", "0")])

    def test_filters_select_the_runs_of_each_row(self):
        self.add_five_machines()
        cases = [(("--kernel", "sse2"), ["delta"]), (("--compiler", "clang"), ["epsilon"]),
                 (("--cpu", "family 6 model 143"), ["gamma"]), (("--cpu", "genuineintel"), ["gamma"]),
                 (("--machine", "alpha"), ["alpha"]), (("--since", "2027-01-03"), ["alpha"]),
                 (("--until", "2027-01-01"), ["alpha", "beta", "epsilon"])]
        for args, machines in cases:
            with self.subTest(args):
                self.assertEqual(sorted(cells(self.ok("table", *args))), machines)
        # One run of alpha since the 3rd: its own median, no spread.
        self.assertEqual(cells(self.ok("table", "--since", "2027-01-03"))["alpha"][0]["multiply-adds/s"],
                         "49.2 G (1 run)")
        done = self.results("table", "--since", "2999-01-01")
        self.assertEqual((done.returncode, done.stderr), (1, "results: no stored run matches\n"))
        # The CSV of no rows is its header alone, for a script that reads it.
        self.assertEqual(self.ok("export", "--csv", "--since", "2999-01-01").count("\n"), 1)

    def test_the_chart_has_a_bar_per_row_fastest_first(self):
        self.add_five_machines()
        path = self.folder / "fleet.svg"
        self.assertEqual(self.ok("chart", "-o", path), f"Chart: {path}\n")
        root = support.svg_of(path)
        support.assert_laid_out(self, root)
        support.assert_header(self, root, "firbench: runFilter on one thread", [
            "one bar per machine, build and commit, fastest first: the median over its runs, whiskers from the "
            "lowest to the highest;", "the figure beside it is the median, how many runs there are and the "
            "fraction of the peak probe of the same run"])
        x = support.value_axis(self, root, 49.2, vertical=False, side="middle")
        support.assert_caption(self, root, "multiply-adds per second (10^9)", x(0), x(x.ticks[-1][0]),
                               max(float(t.get("y")) for t in support.by_class(root, "text", "tick")))
        delta = median_rate(support.fixture("build-sse2.json"), "runFilter") / 1e9
        # Whiskers from the lowest to the highest run, for the rows of more than one run.
        support.assert_horizontal_bars(self, root, x, [
            ("alpha · family 26 model 2 · GNU 12.2.0 · avx512 · f27de61e024a-dirty", 48.2, 47.2, 49.2,
             "48.2 G (3 runs); of peak: 85%, unpaired"),
            ("beta · family 26 model 2 · GNU 12.2.0 · avx512 · f27de61e024a-dirty", 41.0, 40.0, 42.0,
             "41 G (2 runs); of peak: 72%, unpaired"),
            ("gamma · family 6 model 143 · GNU 12.2.0 · avx512 · f27de61e024a-dirty", 30.5, None, None,
             "30.5 G (1 run); of peak: 54%, unpaired"),
            ("epsilon · family 25 model 1 · Clang 14.0.6 · avx512 · e85e4af2fb8b-dirty", 20.5, 20.0, 21.0,
             "20.5 G (2 runs); of peak: 37%, unpaired"),
            ("delta · family 26 model 2 · GNU 12.2.0 · sse2 · e85e4af2fb8b-dirty", delta, None, None,
             "11.7 G (1 run); of peak: exceeds the probe (1.07×), unpaired")])
        support.rsvg_renders(self, path)

    def test_export_gives_each_rows_figures_and_each_run(self):
        self.add_five_machines()
        eta = support.variant(support.fixture("build-gxx.json"), {"machine label": "eta"}, drop=("runFilter",))
        self.ok("add", *support.write_runs(self.folder, {"eta.json": eta}))
        rows = {r["machine"]: r for r in csv.DictReader(io.StringIO(self.ok("export", "--csv")))}
        self.assertEqual(sorted(rows), ["alpha", "beta", "delta", "epsilon", "eta", "gamma"])
        # A figure no run of the row gives: empty, of no runs.
        self.assertEqual([rows["eta"][k] for k in ("rate", "rate_min", "rate_max", "rate_runs", "runs")],
                         ["", "", "", "0", "1"])
        alpha = rows["alpha"]
        self.assertEqual([float(alpha[k]) for k in ("rate", "rate_min", "rate_max")], [48.2e9, 47.2e9, 49.2e9])
        self.assertEqual((alpha["rate_runs"], alpha["runs"], alpha["label"], alpha["host"]), ("3", "3", "alpha", "vm"))
        self.assertEqual((rows["gamma"]["label"], rows["gamma"]["host"], rows["gamma"]["l2_cache"]),
                         ("", "gamma", "2097152"))
        every = list(csv.DictReader(io.StringIO(self.ok("export", "--csv", "--runs", "--machine", "alpha"))))
        self.assertEqual([float(r["rate"]) for r in every], [48.2e9, 47.2e9, 49.2e9])
        self.assertEqual([r["run"] for r in every], ["1", "2", "3"])

    def test_show_prints_a_stored_runs_identity_and_report(self):
        self.add_five_machines()
        out = self.ok("show", "6")  # gamma
        self.assertIn("| machine | gamma |", out)
        self.assertIn("| CPU | Intel Xeon (GenuineIntel family 6 model 143 stepping 8) |", out)
        self.assertRegex(out, r"\| runFilter \(avx512\) \| – \| 30\.5 G \| 3\.3% \| – \| 54% of 512-bit, unpaired \|")
        self.assertIn("\nAll cores\n", out)
        # A run with paired rounds: its fractions are theirs, as bench/report.py gives them.
        self.ok("add", support.FIXTURES / "paired-avx512.json")
        out = self.ok("show", "10")
        doc = support.fixture("paired-avx512.json")
        lines = {line.split(" | ")[0]: line for line in out.splitlines()}
        for first, prefix, width in (("| runFilter (avx512)", "paired/runFilter/", " of 512-bit"),
                                     ("| 2", "paired/allcores/iterations:1/real_time/threads:2", "")):
            with self.subTest(first):
                self.assertIn(f" | {support.paired_percent(doc, prefix)}{width} | ", lines[first])
        self.assertIn("- Known core: AMD Zen 5 (EPYC 9005).", out)
        done = self.results("show", "99")
        self.assertEqual((done.returncode, done.stderr),
                         (1, f"results: no run 99 in {self.db} (bench/results list shows them)\n"))

    def test_list_and_remove(self):
        self.add_five_machines()
        lines = [line for line in self.ok("list").splitlines() if line.startswith("| ")]
        self.assertEqual(lines[0], "| run | machine | host | CPU | compiler | kernel | commit | date | from |")
        # Oldest first: alpha-0, beta-0 and epsilon-0 on the 1st, the runs of the 2nd, alpha-2 on the 3rd.
        listed = [line.strip("|").split(" | ") for line in lines[1:]]
        self.assertEqual([int(row[0]) for row in listed], [1, 4, 8, 2, 5, 6, 7, 9, 3])
        self.assertEqual([c.strip() for c in listed[5]], [
            "6", "gamma", "gamma", "Intel Xeon (GenuineIntel family 6 model 143 stepping 8)", "GNU 12.2.0", "avx512",
            "f27de61e024a-dirty", "2027-01-02T12:00:00+00:00", str(self.folder / "gamma.json")])
        self.assertEqual([c.strip() for c in listed[0][1:3]], ["alpha", "vm"])
        cases = [(("6",), 0, "removed run 6\n", ""), (("1", "2"), 0, "removed runs 1, 2\n", ""),
                 (("3", "99"), 1, "", f"results: no run 99 in {self.db}; nothing removed\n"),
                 (("6",), 1, "", f"results: no run 6 in {self.db}; nothing removed\n")]
        for ids, status, out, err in cases:
            with self.subTest(ids):
                done = self.results("remove", *ids)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, out, err))
        self.assertEqual(len(self.stored()), 6)
        self.assertNotIn(str(self.folder / "gamma.json"), self.stored())
        self.assertIn(str(self.folder / "alpha-2.json"), self.stored())
        self.ok("remove", *(str(n) for n in (3, 4, 5, 7, 8, 9)))
        self.assertEqual(self.ok("list"), f"The store {self.db} holds no runs.\n")
        done = self.results("table")
        self.assertEqual((done.returncode, done.stderr), (1, f"results: the store {self.db} holds no runs\n"))

    def test_a_folder_adds_the_runs_under_it_but_not_the_links_to_them(self):
        # As bench/run leaves its folder (latest.json a link to the newest) and a fleet its OUT, one level down.
        for name, doc in (("a/bench-1.json", "build-gxx.json"), ("b/c/bench-2.json", "build-clang.json")):
            (self.folder / "runs" / name).parent.mkdir(parents=True, exist_ok=True)
            (self.folder / "runs" / name).write_text((support.FIXTURES / doc).read_text())
        (self.folder / "runs/a/latest.json").symlink_to("bench-1.json")
        (self.folder / "runs/notes.txt").write_text("not a run")
        self.assertEqual(self.ok("add", self.folder / "runs"),
                         f"{self.folder}/runs/a/bench-1.json: stored as run 1\n"
                         f"{self.folder}/runs/b/c/bench-2.json: stored as run 2\n")
        # The folder collected twice: the same runs, one laid out anew, are skipped and said so.
        (self.folder / "runs/b/c/bench-2.json").write_text(json.dumps(support.fixture("build-clang.json"), indent=4))
        self.assertEqual(self.ok("add", self.folder / "runs"),
                         f"{self.folder}/runs/a/bench-1.json: already stored as run 1; skipped\n"
                         f"{self.folder}/runs/b/c/bench-2.json: already stored as run 2; skipped\n")
        self.assertEqual(len(self.stored()), 2)

    def test_a_page_says_once_what_every_row_shares_where_there_are_rows_to_share_it(self):
        cases = [("one row", ["alpha-0.json"], None),
                 ("two rows", ["alpha-0.json", "gamma.json"], "The same in every row: flags -O3 -DNDEBUG; digest "
                  "feb2824e42291139; all-core threads 1; commit f27de61e024a-dirty.")]
        runs = support.five_machines()
        for name, chosen, same in cases:
            with self.subTest(name):
                db, page = self.folder / f"{len(chosen)}.sqlite", self.folder / f"page-{len(chosen)}"
                support.script("results", "--db", db, "add", *support.write_runs(self.folder, {
                    n: runs[n] for n in chosen}))
                done = support.script("results", "--db", db, "site", page)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"Page: {page}/index.html\n", ""))
                html = (page / "index.html").read_text()
                table = html.split('<table id="rows">', 1)[1].split("</thead>", 1)[0]
                headings = re.findall(r"<th data-type=\"\w+\">([^<]*)</th>", table)
                said = re.findall(r'<p class="same">(.*?)</p>', html)
                self.assertEqual(said, [same] if same else [])
                self.assertEqual("flags" in headings, same is None)

    def test_a_run_is_refused_with_its_reason(self):
        self.ok("add", BUILDS[0])
        good = support.fixture("build-clang.json")

        def changed(change):
            doc = json.loads(json.dumps(good))
            change(doc)
            return json.dumps(doc)

        def fail(count):
            # The first repetition of the first count benchmarks, each with a message of its own.
            def failing(doc):
                firsts = list({b["run_name"]: b for b in reversed(doc["benchmarks"])}.values())[::-1]
                for i, b in enumerate(firsts[:count]):
                    b.update(error_occurred=True, error_message=f"wrong output at tick {7 + i}")
            return failing

        cases = [
            ("another digest", changed(lambda d: d["context"].update(digest="0123456789abcdef")),
             "its state digest is 0123456789abcdef, not the known feb2824e42291139: that build computes another "
             "filter"),
            ("no digest", changed(lambda d: d["context"].pop("digest")),
             "no state digest in its context (a harness that predates the digest)"),
            ("a failed benchmark", changed(fail(1)), "the run failed: runFilter/iterations:1/real_time: wrong output "
             "at tick 7"),
            ("two failed benchmarks", changed(fail(2)), "the run failed: runFilter/iterations:1/real_time: wrong "
             "output at tick 7 (and 1 more)"),
            ("another program's", changed(lambda d: d["context"].pop("run multiply-adds")),
             "not the JSON of a firbench_bench run (Google Benchmark's JSON of another program: no \"run "
             "multiply-adds\" in its context)"),
            ("no benchmarks", changed(lambda d: d.update(benchmarks=[])), "no benchmark results in it"),
            ("not JSON", '{"context": {', "not valid JSON (line 1, column 14): Expecting property name enclosed in "
             "double quotes"),
            ("empty", "", "empty file, not the JSON of a firbench_bench run"),
            ("not a run", "[1, 2]", "not the JSON of a firbench_bench run (no context and benchmarks)"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                path = self.folder / "run.json"
                path.write_text(text)
                done = self.results("add", path)
                self.assertEqual((done.returncode, done.stderr), (1, f"results: {path}: refused: {reason}\n"))
                self.assertEqual(self.stored(), [str(BUILDS[0])])

    def test_any_other_file_is_refused_and_left_byte_for_byte_as_it_was(self):
        def sqlite_file(path, script, wal=False):
            db = sqlite3.connect(path, isolation_level=None)
            if wal:
                db.execute("PRAGMA journal_mode=WAL")
            db.executescript(script)
            db.close()

        def written_into_by_an_older_results(path):
            # Another program's file that a bench/results without the mark took for a store.
            sqlite_file(path, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');"
                        + store.MIGRATIONS[0] + "PRAGMA user_version = 1;")

        held = []

        def in_use(path):
            # Open in another process's connection, with its last write still in the log beside it.
            sqlite_file(path, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", wal=True)
            db = sqlite3.connect(path, isolation_level=None)
            db.execute("PRAGMA wal_autocheckpoint = 0")
            db.execute("INSERT INTO t VALUES (2)")
            held.append(db)

        cases = [
            ("another program's", lambda p: sqlite_file(p, "CREATE TABLE t (x); PRAGMA user_version = 3;"),
             "another program's SQLite file (its tables: t)"),
            ("another program's, marked as its own", lambda p: sqlite_file(
                p, "PRAGMA application_id = 305419896; CREATE TABLE runs (id);", wal=True),
             "another program's SQLite file (its application_id is 0x12345678, a results store's 0x46495242)"),
            ("another program's, which an older bench/results wrote into", written_into_by_an_older_results,
             "another program's SQLite file (its tables: notes, runs)"),
            ("a runs table of another program's", lambda p: sqlite_file(
                p, "CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version = 1;"),
             "another program's SQLite file (its tables: runs)"),
            ("another program's in use", in_use, "another program's SQLite file (its tables: t)"),
            ("no tables", lambda p: sqlite_file(p, "CREATE TABLE t (x); DROP TABLE t;"),
             "an SQLite file of no tables, not marked as a results store"),
        ]
        for i, (name, make, reason) in enumerate(cases):
            with self.subTest(name):
                # A name that a file: URI would take for its query, fragment and escapes, unless quoted.
                folder = self.folder / f"{i} ?mode=rwc#%41"
                folder.mkdir()
                path = folder / "other.sqlite"
                make(path)
                before = files_of(folder)
                for command in (["add", BUILDS[0]], ["remove", "1"], ["list"]):
                    done = support.script("results", "--db", path, *command)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (1, "", f"results: {path}: {reason}; not a results store, left as it was\n"),
                                     command)
                    self.assertEqual(files_of(folder), before, command)
        held[0].close()
        # Not SQLite at all.
        path = self.folder / "notes.txt"
        path.write_text("not a store\n")
        done = support.script("results", "--db", path, "add", BUILDS[0])
        self.assertEqual((done.returncode, done.stderr),
                         (1, f"results: {path}: not a results store (file is not a database)\n"))
        self.assertEqual(path.read_text(), "not a store\n")

    def test_a_locked_store_is_waited_for_as_long_as_the_timeout_says(self):
        import subprocess
        import time
        self.ok("add", BUILDS[0])
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        try:
            cases = [(["add", BUILDS[1], BUILDS[2]], f"; not stored: {BUILDS[1]} and any file after it"),
                     (["remove", "1"], "")]
            for command, after in cases:
                with self.subTest(command[0]):
                    start = time.monotonic()
                    done = self.results("--timeout", "0.5", *command)
                    waited = time.monotonic() - start
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (
                        1, "", f"results: {self.db}: the store is locked by another process; waited 0.5 s for it "
                        f"(--timeout SECONDS waits longer){after}\n"))
                    self.assertGreaterEqual(waited, 0.5)
            # Reading needs no lock.
            self.assertIn(str(BUILDS[0]), self.ok("list"))
            # A lock given up within the timeout: the add waits for it, then stores.
            waiting = subprocess.Popen([str(support.BENCH / "results"), "--db", str(self.db), "--timeout", "60",
                                        "add", str(BUILDS[1])], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
            time.sleep(1.5)
            self.assertIsNone(waiting.poll(), "the add did not wait for the lock")
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        out, err = waiting.communicate(timeout=60)
        self.assertEqual((waiting.returncode, out, err), (0, f"{BUILDS[1]}: stored as run 2\n", ""))
        self.assertEqual(self.stored(), [str(BUILDS[0]), str(BUILDS[1])])

    def test_a_store_of_the_first_version_is_migrated_with_its_runs(self):
        # A run without paired rounds and one with them, whose paired figures the migrations fill in.
        docs = [support.variant(support.fixture("build-gxx.json"), {"machine label": "old-box"}),
                support.variant(support.fixture("paired-avx512.json"), {"machine label": "new-box"})]
        with sqlite3.connect(self.db) as db:
            db.executescript(store.MIGRATIONS[0])
            # Runs as the first version stored them, the host from the context's own host key.
            for doc in docs:
                db.execute("INSERT INTO runs (added, source, sha256, host, cpu, compiler, kernel, commit_id, "
                           "run_date, digest, document) VALUES ('2026-12-24', 'old.json', ?, 'vm', ?, 'GNU 12.2.0', "
                           "'avx512', ?, ?, 'feb2824e42291139', ?)",
                           (runs.fingerprint(doc), CPU, doc["context"]["commit"], doc["context"]["date"],
                            json.dumps(doc)))
            db.execute("PRAGMA user_version = 1")
        db.close()
        migrated = store.Store(self.db)
        self.assertEqual(migrated.version(), store.VERSION)
        self.assertEqual(application_id(self.db), store.APPLICATION_ID, "an older store, marked on its migration")
        old = migrated.runs()
        migrated.db.close()
        # Every field's column holds what a new store makes of the same run.
        fresh = store.Store(self.folder / "fresh.sqlite", create=True)
        for doc in docs:
            fresh.add("old.json", doc)
        self.assertEqual(old, fresh.runs())
        fresh.db.close()
        self.assertEqual([(r["machine"], r["rate"]) for r in old],
                         [(f"{name}-box", median_rate(doc, "runFilter")) for name, doc in zip(("old", "new"), docs)])
        self.assertEqual([(r["paired_rounds"], r["probe_fell_short"]) for r in old], [(None, None), (5, 0)])
        self.assertAlmostEqual(old[1]["paired_fraction"],
                               statistics.median(support.rounds(docs[1], "paired/runFilter/", support.fraction)),
                               delta=1e-12)
        done = self.results("add", BUILDS[0], BUILDS[1])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(cells(self.ok("table"))), ["new-box", "old-box", "vm"])

    def test_every_field_has_its_column_in_a_new_store(self):
        db = store.Store(self.db, create=True)
        columns = {row[1] for row in db.db.execute("PRAGMA table_info(runs)")}
        db.db.close()
        self.assertEqual(columns - {"id", "added", "source", "sha256", "document"}, {f.column for f in fields.FIELDS})
        self.assertEqual(application_id(self.db), store.APPLICATION_ID)

    def test_an_add_killed_before_its_commit_leaves_the_store_as_it_was(self):
        self.ok("add", BUILDS[0])
        # The second file's run is inserted, then the process is killed before it commits.
        done = self.results("add", BUILDS[1], BUILDS[2], env={store.KILL_HOOK: "2"})
        self.assertEqual(done.returncode, -signal.SIGKILL)
        self.assertEqual(self.stored(), [str(BUILDS[0]), str(BUILDS[1])])
        with sqlite3.connect(self.db) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
        db.close()
        # The same add again: the run it had stored is skipped, the other stored.
        self.assertEqual(self.ok("add", BUILDS[1], BUILDS[2]), f"{BUILDS[1]}: already stored as run 2; skipped\n"
                         f"{BUILDS[2]}: stored as run 3\n")
        self.assertEqual(self.stored(), [str(b) for b in BUILDS])

    def test_the_default_store_is_in_the_users_data_folder(self):
        cases = [({"XDG_DATA_HOME": str(self.folder / "data")}, self.folder / "data/firbench/results.sqlite"),
                 ({"XDG_DATA_HOME": "", "HOME": str(self.folder / "home")},
                  self.folder / "home/.local/share/firbench/results.sqlite")]
        for env, path in cases:
            with self.subTest(env):
                done = support.script("results", "add", BUILDS[0], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(path.is_file())


class Charts(unittest.TestCase):
    """The figures' bars and each machine and build's history over commits, as the page draws them."""

    def test_a_whisker_far_above_its_median_ends_within_the_axis(self):
        # Two runs of one machine, at 10 and 30 G: the median 20 G, the whisker to 30 G past any tick of 20.
        # Of a harness that names no CPU family: the label names the CPU.
        docs = [support.variant(support.fixture("build-gxx.json"), {"date": f"2027-01-0{i + 1}T00:00:00+00:00",
                                                                    "cpu family": None},
                                {"runFilter": [rate * support.G] * 3}) for i, rate in enumerate((10.0, 30.0))]
        [row] = fields.group([fields.read(doc) for doc in docs])
        root = support.svg_of(charts.figure_chart([row], fields.BY_NAME["rate"]))
        support.assert_laid_out(self, root)
        x = support.value_axis(self, root, 30.0, vertical=False, side="middle")
        support.assert_horizontal_bars(self, root, x, [("vm · AMD EPYC · GNU 12.2.0 · avx512 · f27de61e024a-dirty",
                                                        20.0, 10.0, 30.0, "20 G (2 runs); of peak: 35%, unpaired")])

    def test_a_commit_whose_rate_moved_beyond_the_noise_is_marked(self):
        cases = [
            # (what, the history's levels and runs, each commit's (median, low, high), {commit: (kind, change)})
            ("one step down", {}, [(50.25, 50.0, 50.5)] * 3 + [(40.25, 40.0, 40.5)] * 2,
             {"c4": ("regression", "-19.9%")}),
            ("one step up", {"levels": (40.0, 40.0, 50.0)}, [(40.25, 40.0, 40.5)] * 2 + [(50.25, 50.0, 50.5)],
             {"c3": ("improvement", "+24.8%")}),
            ("one run a commit: its repetitions", {"levels": (50.0, 49.9), "offsets": (0.0,)},
             [(50.0, 49.8, 50.2), (49.9, 49.7, 50.1)], {}),
        ]
        for name, history, points, marks in cases:
            with self.subTest(name):
                [row] = fields.group([fields.read(doc) for doc in support.stepped_history(**history).values()],
                                     ("machine", "build"))
                [text], found = charts.history_chart(row)
                commits = [f"c{i}" for i in range(1, len(points) + 1)]
                self.assertEqual(found.basis, "rate")
                self.assertEqual([(commits[i], f"{change:+.1%}") for i, (change, _) in found.steps.items()],
                                 [(c, change) for c, (_, change) in marks.items()])
                root = support.svg_of(text)
                support.assert_laid_out(self, root)
                support.assert_header(self, root, "runFilter over commits: zeta · GNU 12.2.0 · -O3 -DNDEBUG · "
                                      "avx512", [CPU, "each commit's median over its runs, whiskers lowest to highest",
                                                 "(one run: its repetitions); commits in git's order",
                                                 "a triangle: the rate moved beyond the noise (no paired rounds)"])
                y = support.value_axis(self, root, max(high for _, _, high in points))
                support.assert_axis_caption(self, root, "multiply-adds per second (10^9)")
                circles = support.by_class(root, "circle", "point")
                labels = support.by_class(root, "text", "commit")
                whiskers = support.by_class(root, "line", "whisker")
                self.assertEqual([support.text_of(t) for t in labels], commits)
                self.assertEqual((len(circles), len(whiskers)), (len(points), len(points)))
                centres = []
                for circle, label, whisker, (median, low, high) in zip(circles, labels, whiskers, points):
                    cx, cy = support.numbers(circle, "cx", "cy")
                    support.close(self, cx, float(label.get("x")), "a commit's point over its label")
                    self.assertGreater(float(label.get("y")), y(0))
                    support.close(self, cy, y(median), "a commit's median")
                    self.assertEqual(support.text_of(circle), f"{label.text}: {median:.3g} ({low:.3g} to {high:.3g})")
                    self.assertEqual(support.numbers(whisker, "x1", "x2"), [cx, cx])
                    support.close(self, max(support.numbers(whisker, "y1", "y2")), y(low), "a whisker's low end")
                    support.close(self, min(support.numbers(whisker, "y1", "y2")), y(high), "a whisker's high end")
                    centres.append((cx, cy))
                self.assertEqual([c[0] for c in centres], sorted(c[0] for c in centres))
                [line] = support.by_class(root, "polyline", "series")
                self.assertEqual([tuple(map(float, p.split(","))) for p in line.get("points").split()], centres)
                self.assertEqual({line.get("stroke")}, {c.get("fill") for c in circles})
                steps = support.by_class(root, "polygon", "step")
                self.assertEqual(len(steps), len(marks))
                for step, (commit, (kind, change)) in zip(steps, marks.items()):
                    i = commits.index(commit)
                    self.assertEqual(step.get("class"), f"step {kind}")
                    self.assertEqual(support.text_of(step), f"{commit}: {change} in rate against {commits[i - 1]}, "
                                     "beyond the range of both")
                    red, green = int(step.get("fill")[1:3], 16), int(step.get("fill")[3:5], 16)
                    self.assertTrue(red > green if kind == "regression" else green > red, step.get("fill"))
                    corners = [tuple(map(float, p.split(","))) for p in step.get("points").split()]
                    apex = next(c for c in corners if [d[1] for d in corners].count(c[1]) == 1)
                    base = [c for c in corners if c is not apex]
                    # Over its commit's point and whisker, pointing down for a regression, up otherwise.
                    support.close(self, apex[0], centres[i][0], "a mark's tip")
                    support.close(self, (base[0][0] + base[1][0]) / 2, centres[i][0], "a mark's middle")
                    self.assertLess(max(c[1] for c in corners), y(points[i][2]))
                    self.assertEqual(apex[1] > base[0][1], kind == "regression")

    def test_a_long_history_of_full_commit_names_stays_on_its_axis(self):
        # Fourteen commits named as the harness names them, twelve hex digits: the plot outgrows the heading.
        hashes = [f"{0x9e3779b97f4a * (i + 1) % 16 ** 12:012x}" for i in range(14)]
        docs = [support.variant(support.fixture("build-gxx.json"),
                                {"date": f"2027-03-{i + 1:02d}T00:00:00+00:00", "commit": commit,
                                 "machine label": "zeta", "host_name": "zeta"},
                                {"runFilter": [49.8 * support.G, 50.0 * support.G, 50.2 * support.G]})
                for i, commit in enumerate(hashes)]
        [row] = fields.group([fields.read(doc) for doc in docs], ("machine", "build"))
        [text], found = charts.history_chart(row)
        self.assertEqual(found.steps, {})
        root = support.svg_of(text)
        support.assert_laid_out(self, root)
        labels = support.by_class(root, "text", "commit")
        self.assertEqual([support.text_of(t) for t in labels], hashes)
        [axis] = support.by_class(root, "line", "axis")
        start, end = support.numbers(axis, "x1", "x2")
        for circle in support.by_class(root, "circle", "point"):
            self.assertTrue(start < float(circle.get("cx")) < end, (start, circle.get("cx"), end))
        self.assertGreater(end - start, 0.8 * float(root.get("width")), "the commits set the chart's width")

    def test_a_history_follows_the_commits_and_marks_only_what_cancels_the_host(self):
        # Six commits of one machine and build, run out of order: c3 on a shared core (every rate halved,
        # its rate per cycle and its fraction of the probe as they were), c4 a build whose kernel ran only
        # as fast as the sse2 kernel does, c6 on a core whose pipes another thread shared (the kernel and
        # the probe 30% slower, the clock chain not: its rate per cycle falls, its fraction holds), c7 with
        # a kernel slower still and a probe at half of that (its rate per cycle falls, its fraction rises:
        # the figures disagree, and neither the code nor the host is named).
        fast, slow = support.fixture("paired-avx512.json"), support.fixture("paired-sse2.json")
        made = {"c1": fast, "c2": fast, "c3": support.on_a_shared_core(fast), "c4": slow, "c5": fast,
                "c6": support.on_a_shared_core(fast, 0.7, pipes_only=True),
                "c7": support.on_a_shared_core(fast, 0.5, pipes_only=True)}
        for b in made["c7"]["benchmarks"]:
            if "probe multiply-adds/s" in b:
                b["probe multiply-adds/s"] *= 0.5
        ran = ["c3", "c5", "c7", "c6", "c1", "c4", "c2"]
        docs = [support.variant(made[c], {"commit": c, "commit order": str(300 + int(c[1])), "kernel": "avx512",
                                          "commit date": f"2027-01-0{c[1]}T12:00:00+00:00",
                                          "date": f"2027-02-0{k + 1}T12:00:00+00:00"}) for k, c in enumerate(ran)]
        values = {c: fields.read(doc) for c, doc in zip(ran, docs)}
        [row] = fields.group([values[c] for c in ran], ("machine", "build"))
        texts, found = charts.history_chart(row)
        commits = ["c1", "c2", "c3", "c4", "c5", "c6", "c7"]
        per_cycle = {c: values[c]["multiply_adds_per_cycle"] for c in commits}
        self.assertAlmostEqual(values["c3"]["rate"] / values["c2"]["rate"], 0.5)
        self.assertAlmostEqual(per_cycle["c3"], per_cycle["c2"])
        regression, improvement = per_cycle["c4"] / per_cycle["c3"] - 1, per_cycle["c5"] / per_cycle["c4"] - 1
        self.assertEqual(found.basis, "per cycle")
        self.assertEqual({commits[i]: (round(change, 6), commits[before])
                          for i, (change, before) in found.steps.items()},
                         {"c4": (round(regression, 6), "c3"), "c5": (round(improvement, 6), "c4")})
        self.assertAlmostEqual(per_cycle["c6"] / per_cycle["c5"], 0.7)
        self.assertAlmostEqual(values["c7"]["paired_fraction"] / values["c6"]["paired_fraction"], 2)
        self.assertEqual([(commits[i], round(change, 3)) for i, (change, _) in found.host.items()],
                         [("c3", -0.5), ("c6", -0.3)])
        figures = [("runFilter over commits", "rate", 1e9, "multiply-adds per second (10^9)"),
                   ("runFilter per cycle", "multiply_adds_per_cycle", 1, "multiply-adds per cycle"),
                   ("runFilter's fraction of the probe", "paired_fraction", 0.01, "fraction of the paired probe (%)")]
        self.assertEqual(len(texts), len(figures))
        for text, (title, name, scale, axis) in zip(texts, figures):
            with self.subTest(title):
                root = support.svg_of(text)
                support.assert_laid_out(self, root)
                self.assertEqual(support.title_lines(root)[0][0], f"{title}: zen5 · GNU 12.2.0 · -O3 -DNDEBUG · avx512")
                labels = support.by_class(root, "text", "commit")
                self.assertEqual([support.text_of(t) for t in labels], commits)
                y = support.value_axis(self, root, max(values[c][name] for c in commits) / scale)
                support.assert_axis_caption(self, root, axis)
                points = support.by_class(root, "circle", "point")
                for label, point, c in zip(labels, points, commits):
                    support.close(self, float(point.get("cx")), float(label.get("x")), f"{c}'s point")
                    support.close(self, float(point.get("cy")), y(values[c][name] / scale), f"{c}'s median")
                # A triangle over c4 (down) and c5 (up) only: none over the shared core's c3.
                steps = support.by_class(root, "polygon", "step")
                at = {}
                for step in steps:
                    xs = [float(p.split(",")[0]) for p in step.get("points").split()]
                    [c] = [support.text_of(t) for t in labels if abs(float(t.get("x")) - sum(xs) / 3) < 0.5]
                    at[c] = step.get("class")
                self.assertEqual(at, {"c4": "step regression", "c5": "step improvement"})
                self.assertEqual(support.text_of(steps[0]), f"c4: {regression:+.1%} per cycle against c3, beyond "
                                 "the range of both")

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_the_harness_says_where_its_commit_stands(self):
        def git(*args):
            return subprocess.run(["git", "-C", str(support.BENCH), *args], capture_output=True, text=True).stdout.strip()

        if shutil.which("git") is None or git("rev-parse", "--is-shallow-repository") != "false":
            self.skipTest("no git, or a shallow clone")
        done = subprocess.run([f"{BUILD}/firbench_bench", "--benchmark_filter=^peak/scalar",
                               "--benchmark_repetitions=1", "--benchmark_min_time=0.001", "--benchmark_format=json"],
                              capture_output=True, text=True, timeout=60)
        doc = json.loads(done.stdout)
        context = doc["context"]
        commit = context["commit"].removesuffix("-dirty")
        self.assertEqual((context["commit date"], context["commit order"]),
                         (git("log", "-1", "--format=%cI", commit), git("rev-list", "--count", commit)))
        self.assertEqual(fields.read(doc)["commit_order"], int(context["commit order"]))

    def test_commits_in_git_order_and_without_it_by_date(self):
        # Three commits run newest first; each case gives some of them their place in the history.
        def run(commit, order, date, ran):
            return support.variant(support.fixture("build-gxx.json"), {
                "commit": commit, "commit order": order, "commit date": date, "machine label": "zeta",
                "date": ran}, {"runFilter": [50 * support.G] * 3})

        cases = [
            # (what, each commit's (order, commit date), the order shown)
            ("by the place in the history, whatever the dates say",
             {"a": ("7", "2027-01-03T00:00:00+00:00"), "b": ("8", "2027-01-01T00:00:00+00:00"),
              "c": ("9", "2027-01-02T00:00:00+01:00")}, ["a", "b", "c"]),
            ("a commit without its place: by the commits' dates, in UTC",
             {"a": ("7", "2027-01-02T00:30:00+00:00"), "b": (None, "2027-01-02T00:45:00+01:00"),
              "c": ("9", "2027-01-03T00:00:00+00:00")}, ["b", "a", "c"]),
            ("no git at all: by the date of each commit's first run",
             {"a": (None, None), "b": (None, None), "c": (None, None)}, ["c", "b", "a"]),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                docs = [run(c, *given[c], f"2027-02-0{k + 1}T00:00:00+00:00") for k, c in enumerate("cba")]
                [row] = fields.group([fields.read(doc) for doc in docs], ("machine", "build"))
                [text], _ = charts.history_chart(row)
                self.assertEqual([support.text_of(t) for t in support.by_class(support.svg_of(text), "text", "commit")],
                                 expected)


if __name__ == "__main__":
    unittest.main()
