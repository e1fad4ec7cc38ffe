#!/usr/bin/python3
"""bench/compare: runs side by side, with a verdict that knows the host's
drift between them and the number of rows judged at once; each run's
fraction against its own kernel's probe; and the statistics under it."""

import copy
import json
import math
import random
import re
import statistics
import tempfile
import unittest
from pathlib import Path

import support
from firbench_bench import compare, runs, stats

G = support.G


def table_rows(text, section):
    """{benchmark: {heading: cell}} of the verdict table under ### section."""
    part = text.split(f"### {section}\n", 1)[1].split("\n### ", 1)[0]
    lines = [line for line in part.splitlines() if line.startswith("| ")]
    start = next(i for i, line in enumerate(lines) if line.startswith("| benchmark |"))
    headings = [c.strip() for c in lines[start].strip("|").split("|")]
    out = {}
    for line in lines[start + 1:]:
        values = [c.strip() for c in line.strip("|").split("|")]
        if len(values) == len(headings):
            out[values[0]] = dict(zip(headings, values))
    return out


def verdicts(text, section="B against A"):
    return {name: row["verdict"] for name, row in table_rows(text, section).items()}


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

    def test_an_a_a_pair_minutes_apart_gets_no_difference_and_says_what_it_withholds(self):
        # One binary on core 11, four minutes apart: every probe moved about -10%.
        text, warnings = compare.compare([self.a, self.b], ["A", "B"])
        rows = verdicts(text)
        self.assertEqual(rows, {
            "kernel/avx": "no verdict: the 256-bit probe moved -10.5%, more than this",
            "kernel/avx512": "no verdict: the 512-bit probe moved -9.8%, more than this",
            "runFilter": "cannot tell: within the 512-bit probe's move (-9.8%)"})
        self.assertEqual(warnings, ["B against A: 3 rows withheld for the host's own drift between these runs (the "
                                    "256-bit probe moved -10.5%, the 512-bit probe moved -9.8%)"])
        alone = [support.variant(d, drop=("kernel/avx512", "runFilter")) for d in (self.a, self.b)]
        self.assertEqual(compare.compare(alone, ["A", "B"])[1], [
            "B against A: 1 row withheld for the host's own drift between these runs (the 256-bit probe moved "
            "-10.5%)"])

    def test_a_run_against_itself_is_the_same_run_and_warns_of_nothing(self):
        text, warnings = compare.compare([self.a, copy.deepcopy(self.a)], ["A", "B"])
        self.assertIn("### B against A\n\nB is the same run as A (the same JSON): nothing between them to judge.",
                      text)
        self.assertNotIn("| benchmark |", text)
        self.assertEqual(warnings, [])

    def test_verdicts_in_both_directions(self):
        steady = {"peak/256-bit": 1.0}
        cases = [
            # (what B's kernel/avx rows do, what B's probes do, the kernel/avx verdict)
            ("twice as fast, same host", 2.0, steady, "differs: 2.00× the rate, beyond the 256-bit probe's +0.0%"),
            ("4.73 times as fast", 4.73, steady, "differs: 4.73× the rate, beyond the 256-bit probe's +0.0%"),
            ("20% faster", 1.2, steady, "differs: 20.0% faster, beyond the 256-bit probe's +0.0%"),
            ("a third slower", 2 / 3, steady, "differs: 33.3% slower, beyond the 256-bit probe's +0.0%"),
            # A factor from twice or half on, the same words whichever way the change points.
            ("half as fast, same host", 0.5, steady, "differs: 0.50× the rate, beyond the 256-bit probe's +0.0%"),
            ("0.23 times the rate", 0.23, steady, "differs: 0.23× the rate, beyond the 256-bit probe's +0.0%"),
            ("host 30% slower, kernel 20%", 0.8, {"peak/256-bit": 0.7},
             "no verdict: the 256-bit probe moved -30.0%, more than this"),
            ("host 30% faster, kernel 20%", 1.2, {"peak/256-bit": 1.3},
             "no verdict: the 256-bit probe moved +30.0%, more than this"),
            ("host and kernel 30% faster", 1.3, {"peak/256-bit": 1.3},
             "cannot tell: within the 256-bit probe's move (+30.0%)"),
            ("host and kernel 30% slower", 0.7, {"peak/256-bit": 0.7},
             "cannot tell: within the 256-bit probe's move (-30.0%)"),
        ]
        for name, kernel, probes, expected in cases:
            with self.subTest(name):
                b = scaled(self.a, {"kernel/avx/": kernel, **probes})
                text, _ = compare.compare([self.a, b], ["A", "B"])
                self.assertEqual(verdicts(text)["kernel/avx"], expected)

    def test_repetitions_that_cannot_tell(self):
        one = support.variant(self.b, rates={p: [r] for p, r in (("kernel/avx/", 20 * G), ("kernel/avx512", 40 * G),
                                                                   ("runFilter", 40 * G), ("peak/256-bit", 24 * G),
                                                                   ("peak/512-bit", 60 * G))})
        # Two repetitions, as a fleet's short runs have, against fifteen, the one row judged: a change that
        # the U test finds (p 0.0307) but that lies within the interval of a probe that spread as widely.
        alone = ("kernel/avx512", "runFilter")
        two = support.variant(self.a, rates={"kernel/avx/": [20 * G, 21 * G], "peak/256-bit": [18 * G, 24 * G]},
                              drop=alone)
        fifteen = support.variant(self.a, drop=alone)
        cases = [
            ("one repetition against fifteen", [self.a, one], "cannot tell: one repetition in B"),
            ("one against one", [one, one_more(one)], "cannot tell: one repetition in A and B"),
            ("two against one, beyond the probe's move", [two, support.variant(one, rates={"kernel/avx/": [30 * G]})],
             "cannot tell: one repetition in B"),
            ("two against fifteen", [two, fifteen], "cannot tell: within the 256-bit probe's move (+16.2%)"),
            ("two against two", [two, one_more(two)], "cannot tell: 2 and 2 repetitions cannot reach p < 0.05"),
        ]
        for name, docs, expected in cases:
            with self.subTest(name):
                text, _ = compare.compare(docs, ["A", "B"])
                self.assertEqual(verdicts(text)["kernel/avx"], expected)
        # A probe of one repetition has no spread.
        text, _ = compare.compare([self.a, one], ["A", "B"])
        self.assertIn("| peak/256-bit | 24.4 G | 24 G | -1.6% | 17% / – |", text.splitlines())

    def test_the_rows_judged_at_once_are_corrected_for_their_number(self):
        # kernel/avx 4% faster at p 0.0325 alone (runs without probes, so that the U test alone decides);
        # beside two rows that do not move, Holm's p is three times that.
        base = [(100 + i) * G / 4 for i in range(15)]
        a = support.variant(self.a, rates={"kernel/avx/": base}, drop=("peak/",))
        b = support.variant(self.a, rates={"kernel/avx/": [r + G for r in base]}, drop=("peak/",))
        text, _ = compare.compare([a, b], ["A", "B"])
        row = table_rows(text, "B against A")["kernel/avx"]
        self.assertEqual((row["U test p"], row["Holm p"], row["verdict"]), ("0.0325", "0.0974", "no difference shown"))
        self.assertIn("corrected for the 3 rows judged in this comparison", text)
        alone = [support.variant(d, drop=("kernel/avx512", "runFilter")) for d in (a, b)]
        text, _ = compare.compare(alone, ["A", "B"])
        row = table_rows(text, "B against A")["kernel/avx"]
        self.assertEqual((row["Holm p"], row["verdict"]), ("0.0325", "differs: 3.7% faster, host drift unknown"))
        # A row differs at a Holm p below ALPHA: at ALPHA itself it shows none.
        p = stats.u_test(*(runs.medians(d)["kernel/avx"]["rates"] for d in alone))
        self.assertEqual(verdicts(compare.compare(alone, ["A", "B"], alpha=p)[0])["kernel/avx"], "no difference shown")
        # Over every pair of one comparison: two pairs, six rows.
        text, _ = compare.compare([a, b, one_more(b)], ["A", "B", "C"])
        self.assertEqual(table_rows(text, "C against A")["kernel/avx"]["Holm p"], "0.1947")

    def test_holm_multiplies_each_p_by_the_number_left(self):
        self.assertEqual([round(p, 6) for p in compare.holm([0.01, 0.04, 0.03, 0.005])], [0.03, 0.06, 0.06, 0.02])
        self.assertEqual(compare.holm([0.5, 0.9]), [1.0, 1.0])
        self.assertEqual(compare.holm([]), [])

    def test_each_run_is_measured_against_its_own_kernels_probe(self):
        gxx, sse2 = support.fixture("build-gxx.json"), support.fixture("build-sse2.json")
        text, _ = compare.compare([gxx, sse2], ["A", "B"])
        rows = table_rows(text, "B against A")
        row = rows["runFilter"]
        # avx512 against the 512-bit probe of its run, sse2 against the 128-bit probe of its own, and each
        # all-core row against the all-core probe of its run: what the store's table gives for the same runs.
        with tempfile.TemporaryDirectory() as folder:
            db = Path(folder) / "r.sqlite"
            added = support.script("results", "--db", db, "add", support.FIXTURES / "build-gxx.json",
                                   support.FIXTURES / "build-sse2.json")
            self.assertEqual(added.returncode, 0, added.stderr)
            table = support.script("results", "--db", db, "table").stdout
        lines = [[c.strip() for c in line.strip("|").split("|")] for line in table.splitlines()
                 if line.startswith("| ")]
        stored = {cells[lines[0].index("kernel")]: dict(zip(lines[0], cells)) for cells in lines[1:]}
        self.assertEqual([stored[k]["of 1-thread peak"] for k in ("avx512", "sse2")],
                         ["85%, unpaired (1 run)", "exceeds the probe (1.07×), unpaired (1 run)"])
        self.assertEqual(row["fraction of peak A → B"], "85% → exceeds the probe (1.07×)")
        self.assertEqual([stored[k]["of all-core peak"] for k in ("avx512", "sse2")],
                         ["84%, unpaired (1 run)", "exceeds the probe (1.04×), unpaired (1 run)"])
        self.assertEqual(rows["allcores/threads:1"]["fraction of peak A → B"], "84% → exceeds the probe (1.04×)")
        self.assertEqual(row["verdict"], "cannot tell: 3 and 3 repetitions cannot reach p < 0.05")
        # The drift the row is judged against: of its two widths' probes, the one that moved more.
        text, _ = compare.compare([gxx, scaled(sse2, {"peak/128-bit": 0.2})], ["A", "B"])
        self.assertEqual(verdicts(text)["runFilter"], "no verdict: the 128-bit probe moved -80.5%, more than this")

    def test_paired_runs_give_each_rows_paired_fraction_of_its_own_probe(self):
        # An sse2 build against an avx512 build, paired rounds in both: runFilter and allcores against the
        # 128-bit probe in A, the 512-bit one in B; kernel/sse2, the same code in both, the 128-bit in each.
        sse2, avx512 = support.fixture("paired-sse2.json"), support.fixture("paired-avx512.json")
        text, _ = compare.compare([sse2, avx512], ["A", "B"])
        rows = table_rows(text, "B against A")
        for name, prefix in (("kernel/sse2", "paired/kernel/sse2/"), ("kernel/avx512", "paired/kernel/avx512/"),
                             ("runFilter", "paired/runFilter/"),
                             ("allcores/threads:2", "paired/allcores/iterations:1/real_time/threads:2")):
            with self.subTest(name):
                self.assertEqual(rows[name]["fraction of peak A → B"],
                                 f"{support.paired_percent(sse2, prefix)} → {support.paired_percent(avx512, prefix)}")
        # The verdicts are those of the same runs without their paired rounds, whose fractions are unpaired.
        bare = [support.variant(doc, drop=("paired/",)) for doc in (sse2, avx512)]
        bare_text, _ = compare.compare(bare, ["A", "B"])
        self.assertEqual(verdicts(text), verdicts(bare_text))
        self.assertEqual(table_rows(bare_text, "B against A")["runFilter"]["fraction of peak A → B"], "{:.0%} → {:.0%}"
                         .format(*(support.median_rate(doc, "runFilter/") / support.median_rate(doc, f"peak/{w}/")
                                   for doc, w in ((sse2, "128-bit"), (avx512, "512-bit")))))
        # B's runFilter beat its probe in every round (made up: 1.3 times its rate in each).
        beaten = support.beaten_by(avx512, {}, 1.3)
        ratio = statistics.median(support.rounds(beaten, "paired/runFilter/", support.fraction))
        cases = [
            ("the probe fell short", beaten,
             f"{support.paired_percent(sse2, 'paired/runFilter/')} → probe fell short ({ratio:.2f}× the probe)"),
            # Paired in A alone: both runs' unpaired fractions, not a paired one against an unpaired one.
            ("paired in one run", support.variant(avx512, drop=("paired/runFilter",)),
             table_rows(bare_text, "B against A")["runFilter"]["fraction of peak A → B"]),
        ]
        for name, b, fraction in cases:
            with self.subTest(name):
                text, _ = compare.compare([sse2, b], ["A", "B"])
                self.assertEqual(table_rows(text, "B against A")["runFilter"]["fraction of peak A → B"], fraction)

    def test_a_machine_without_a_probe_the_other_has(self):
        # B has no AVX-512: no kernel/avx512, no 512-bit probe, and its runFilter runs avx.
        b = support.variant(self.b, {"kernel": "avx"}, drop=("kernel/avx512", "peak/512-bit"))
        for entry in b["benchmarks"]:
            if entry["run_name"].startswith("runFilter"):
                entry["label"] = "avx"
        text, warnings = compare.compare([self.a, b], ["A", "B"])
        rows = table_rows(text, "B against A")
        self.assertEqual(sorted(rows), ["kernel/avx", "runFilter"])
        self.assertEqual(rows["runFilter"]["fraction of peak A → B"], "85% → exceeds the probe (2.16×)")
        self.assertEqual(rows["runFilter"]["verdict"], "no verdict: the 256-bit probe moved -10.5%, more than this")
        self.assertNotIn("| peak/512-bit |", text)

    def test_a_row_without_its_widths_probe_is_judged_against_the_probe_that_moved_most(self):
        # No 512-bit probe in either run: of the scalar (+1.7%), 128-bit (+1.0%) and 256-bit (+0.7%) probes.
        gxx, clang = (support.variant(support.fixture(f"build-{n}.json"), drop=("peak/512-bit",))
                      for n in ("gxx", "clang"))
        rows = table_rows(compare.compare([gxx, clang], ["A", "B"])[0], "B against A")
        self.assertEqual({name: (row["fraction of peak A → B"], row["verdict"]) for name, row in rows.items()}, {
            "runFilter": ("– → –", "no verdict: the scalar probe moved +1.7%, more than this"),
            "allcores/threads:1": ("84% → 84%", "no verdict: the scalar probe moved +1.7%, more than this")})

    def test_no_probe_in_both_runs_leaves_the_drift_unknown(self):
        a = support.variant(self.a, drop=("peak/",))
        b = scaled(support.variant(self.b, drop=("peak/",)), {"kernel/avx/": 2.0})
        cases = [((), "the 3 rows that differ may differ by the host"),
                 (("runFilter",), "the 2 rows that differ may differ by the host"),
                 (("kernel/avx512", "runFilter"), "the row that differs may differ by the host")]
        for drop, said in cases:
            with self.subTest(drop):
                text, warnings = compare.compare([support.variant(d, drop=drop) for d in (a, b)], ["A", "B"])
                self.assertEqual(verdicts(text)["kernel/avx"], "differs: 80.7% faster, host drift unknown")
                self.assertEqual(warnings, ["B against A: no peak probe in both runs, so the host's drift between "
                                            f"them is unknown; {said}"])

    def test_headers_name_the_runs_and_a_differing_digest_is_a_warning(self):
        c = copy.deepcopy(self.b)
        c["context"]["digest"] = "0123456789abcdef"
        c["context"]["host_name"] = "elsewhere"
        text, warnings = compare.compare([self.a, self.b, c], ["A", "B", "C"])
        self.assertEqual(re.findall(r"^### (.*)$", text, re.M), ["B against A", "C against A"])
        self.assertIn("| host | vm | vm | elsewhere |", text)
        cpu = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"
        self.assertIn(f"| CPU | {cpu} | {cpu} | {cpu} |", text)
        for other in ("B", "C"):
            section = text.split(f"### {other} against A\n", 1)[1]
            self.assertIn(f"| probe | A | {other} | {other} vs A | spread in each run |", section)
            self.assertIn(f"| benchmark | A | {other} | {other} vs A | fraction of peak A → {other} | U test p | "
                          "Holm p | verdict |", section)
        self.assertIn("the runs disagree on the state digest: A feb2824e42291139, B feb2824e42291139, C "
                      "0123456789abcdef", warnings)

    def test_who_ran_each_run_and_the_hosts_probes_by_value(self):
        gxx, clang = support.fixture("build-gxx.json"), support.fixture("build-clang.json")
        # C as an older harness wrote it (the load as Google Benchmark's list, no CPUID facts); D says nothing.
        older = support.variant(clang, {"machine label": "box-3", "load average at start": None,
                                        "load average at end": None, "load_avg": [1.0, 0.5, 0.25],
                                        "cpu vendor": None, "cpu family": None, "cpu model number": None,
                                        "cpu stepping": None, "logical cpus": None, "affinity": None,
                                        "os release": None})
        silent = support.variant(clang, dict.fromkeys(
            ("host_name", "cpu_model", "cpu vendor", "cpu family", "cpu model number", "cpu stepping", "cpu features",
             "logical cpus", "num_cpus", "affinity", "os", "os release", "compiler", "build flags", "commit",
             "kernel", "digest", "date", "load average at start", "load average at end", "load_avg")))
        text, _ = compare.compare([gxx, clang, older, silent], ["A", "B", "C", "D"])
        lines = text.split("\n\n", 1)[0].splitlines()
        self.assertEqual(lines[0], "| | A | B | C | D |")
        facts = {c[0]: c[1:] for c in ([x.strip() for x in line.strip("|").split("|")] for line in lines[2:])}
        cpu = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"
        self.assertEqual(facts, {
            "machine": ["vm", "vm", "box-3", "–"],
            "host": ["vm", "vm", "vm", "–"],
            "CPU": [cpu, cpu, "AMD EPYC", "–"],
            "CPU features": ["sse2 avx avx2 avx512f"] * 3 + ["–"],
            "CPUs": ["15 logical, affinity 5", "15 logical, affinity 5", "15 logical", "–"],
            "OS": ["Linux 6.18.44-fc-v5725", "Linux 6.18.44-fc-v5725", "Linux", "–"],
            "compiler": ["GNU 12.2.0", "Clang 14.0.6", "Clang 14.0.6", "–"],
            "build flags": ["-O3 -DNDEBUG"] * 3 + ["–"],
            "commit": ["f27de61e024a-dirty", "e85e4af2fb8b-dirty", "e85e4af2fb8b-dirty", "–"],
            "kernel": ["avx512"] * 3 + ["–"],
            "digest": ["feb2824e42291139"] * 3 + ["–"],
            "date": ["2026-12-24T22:46:48+00:00", "2026-12-24T22:46:50+00:00", "2026-12-24T22:46:50+00:00", "–"],
            "load average": ["4.45 1.98 0.94 at start, 4.49 2.03 0.97 at end",
                             "4.49 2.03 0.97 at start, 4.49 2.03 0.97 at end", "1.00 0.50 0.25 at start, ? at end",
                             "–"]})
        probes = text.split("### B against A\n", 1)[1].split("\n\n| benchmark |", 1)[0]
        self.assertEqual(probes.splitlines()[-6:], [
            "| probe | A | B | B vs A | spread in each run |", "|---|--:|--:|--:|--:|",
            "| peak/scalar | 5.62 G | 5.71 G | +1.7% | 1% / 2% |",
            "| peak/128-bit | 11.1 G | 11.3 G | +1.0% | 1% / 0% |",
            "| peak/256-bit | 22.1 G | 22.3 G | +0.7% | 0% / 1% |",
            "| peak/512-bit | 56.8 G | 56 G | -1.4% | 0% / 0% |"])

    def test_the_script_takes_files_and_stored_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            db = Path(folder) / "r.sqlite"
            added = support.script("results", "--db", db, "add", support.FIXTURES / "build-gxx.json")
            self.assertEqual(added.returncode, 0, added.stderr)
            done = support.script("compare", "--db", db, "@1", support.FIXTURES / "build-clang.json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(f"A: @1\nB: {support.FIXTURES / 'build-clang.json'}\n"))
        self.assertIn("| compiler | GNU 12.2.0 | Clang 14.0.6 |", done.stdout)
        self.assertIn("\nWarning: B against A: 2 rows withheld for the host's own drift between these runs (the "
                      "512-bit probe moved -1.4%)\n", done.stdout)
        # Runs past the 26th letter are R27 on.
        many = support.script("compare", *[support.FIXTURES / "build-gxx.json"] * 28)
        self.assertEqual(many.returncode, 0, many.stderr)
        names = [line.split(":", 1)[0] for line in many.stdout.split("\n\n", 1)[0].splitlines()]
        self.assertEqual(names, [chr(c) for c in range(ord("A"), ord("Z") + 1)] + ["R27", "R28"])
        self.assertIn("### R28 against A\n\nR28 is the same run as A", many.stdout)


class ForCI(unittest.TestCase):
    """--json and --fail-if-slower: the verdicts for a program, and an exit status a CI step can act on."""

    def test_fail_if_slower_names_the_rows_and_the_json_holds_the_tables_verdicts(self):
        avx512, sse2 = support.FIXTURES / "paired-avx512.json", support.FIXTURES / "paired-sse2.json"
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "verdicts.json"
            done = support.script("compare", "--fail-if-slower", "1.05", "--json", out, avx512, sse2)
            doc = json.loads(out.read_text())
        # The sse2 build against the avx512 one: runFilter and allcores at about 0.22 times the rate.
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, "compare: 3 rows slower than 1.05× the time allows: " + "; ".join(
            f"B against A: {name} (0.22× the rate, beyond the 128-bit probe's +3.4%; rate ratio {interval})"
            for name, interval in (("runFilter", "0.211–0.269"), ("allcores/threads:1", "0.208–0.254"),
                                   ("allcores/threads:2", "0.187–0.247"))) + "\n")
        table = table_rows(done.stdout, "B against A")
        [pair] = doc["comparisons"]
        self.assertEqual((pair["baseline"], pair["contender"], doc["fail_if_slower"]), ("A", "B", 1.05))
        self.assertEqual([r["source"] for r in doc["runs"]], [str(avx512), str(sse2)])
        self.assertEqual([r["kernel"] for r in doc["runs"]], ["avx512", "sse2"])
        self.assertEqual([row["benchmark"] for row in pair["rows"]], list(table))
        kinds = {}
        for row in pair["rows"]:
            with self.subTest(row["benchmark"]):
                shown = table[row["benchmark"]]
                self.assertEqual(row["words"], shown["verdict"])
                self.assertEqual((f"{row['p']:.4f}", f"{row['p_holm']:.4f}"), (shown["U test p"], shown["Holm p"]))
                self.assertEqual(f"{row['ratio'] - 1:+.1%}", shown["B vs A"])
                self.assertEqual(row["ratio"], row["contender"]["median"] / row["baseline"]["median"])
                self.assertEqual(len(row["contender"]["rates"]), row["contender"]["repetitions"])
                low, high = row["interval"]
                self.assertTrue(low <= row["ratio"] <= high, row)
                kinds[row["benchmark"]] = (row["verdict"], row["slower_than_factor"])
        self.assertEqual(kinds, {"kernel/sse2": ("no verdict", False), "kernel/avx512": ("no verdict", False),
                                 "runFilter": ("slower", True), "allcores/threads:1": ("slower", True),
                                 "allcores/threads:2": ("slower", True)})
        self.assertEqual(len(doc["slower"]), 3)
        self.assertEqual(doc["warnings"], [line.removeprefix("Warning: ") for line in done.stdout.splitlines()
                                           if line.startswith("Warning: ")])
        cases = [
            # The interval decides, not the median alone: at 3.9 times the time (below 0.252 of the rate, the
            # 128-bit probe's interval reaching down to 0.984), the medians of every row, 0.22, lie beyond it,
            # the whole interval of allcores/threads:2 alone.
            ("a factor the intervals reach", ("--fail-if-slower", "3.9", avx512, sse2), 1,
             "compare: 1 row slower than 3.9× the time allows: B against A: allcores/threads:2 (0.22× the rate, beyond "
             "the 128-bit probe's +3.4%; rate ratio 0.187–0.247)\n"),
            ("faster", ("--fail-if-slower", "1.05", sse2, avx512), 0, ""),
            ("an A/A pair", ("--fail-if-slower", "1.05", support.FIXTURES / "aa-1.json",
                             support.FIXTURES / "aa-2.json"), 0, ""),
            ("no factor asked", (avx512, sse2), 0, ""),
        ]
        for name, args, status, err in cases:
            with self.subTest(name):
                done = support.script("compare", *args)
                self.assertEqual((done.returncode, done.stderr), (status, err))

    def test_slower_than_the_factor_is_the_whole_interval_beyond_it_and_the_hosts_slowing(self):
        row = lambda interval, kind="slower", probe=None, moved=None: compare.Row(
            "runFilter", {}, {}, 0.0, "", kind=kind, interval=interval, probe_interval=probe, moved=moved)
        factor = 1.25  # 0.8 of the rate
        cases = [
            ("wholly beyond", row((0.70, 0.79)), True),
            ("reaching the factor", row((0.70, 0.80)), False),
            ("a verdict that does not say slower", row((0.70, 0.79), kind="cannot tell"), False),
            ("the host slowed too", row((0.70, 0.79), probe=(0.95, 0.99), moved=-0.03), False),
            ("beyond the host's slowing", row((0.70, 0.75), probe=(0.95, 0.99), moved=-0.03), True),
            ("a host that sped up allows nothing", row((0.70, 0.79), probe=(1.05, 1.10), moved=0.07), True),
            ("a probe of one repetition: its move", row((0.70, 0.79), moved=-0.05), False),
        ]
        for name, r, expected in cases:
            with self.subTest(name):
                self.assertIs(compare.slower_than(r, factor), expected)


def one_more(doc):
    """The same run, made another: a later date."""
    return support.variant(doc, {"date": "2030-01-01T00:00:00+00:00"})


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
        # scipy is exact where one side has at most 8 values and nothing ties (9 against 4, 3 against 20),
        # approximate where both have more (9 against 9).
        for m, n, ties in ((3, 3, False), (5, 5, False), (8, 7, False), (5, 5, True), (6, 4, True),
                           (15, 15, False), (15, 12, True), (1, 2, False), (9, 4, False), (3, 20, False),
                           (9, 9, False)):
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
        # Every value the same, few or many: nothing tells the samples apart.
        self.assertEqual([stats.u_test([0.2] * n, [0.2] * n) for n in (5, 15)], [1.0, 1.0])
        # Nine against four wholly apart: two orderings of the 715 as far out, exact where the normal
        # approximation gives 0.0069.
        self.assertAlmostEqual(stats.u_test(range(9), range(9, 13)), 2 / math.comb(13, 4), places=12)
        self.assertAlmostEqual(stats.smallest_p(4, 9), 2 / 715, places=12)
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

    def test_bootstrap_intervals_are_the_percentiles_of_the_resampled_medians(self):
        # The exact distribution of the median of n draws from n distinct values (n odd): it is at most the
        # k-th smallest where (n + 1) / 2 draws or more fall at or below it.
        def median_distribution(values):
            n, xs = len(values), sorted(values)
            at_most = [sum(math.comb(n, j) * (k / n) ** j * (1 - k / n) ** (n - j) for j in range((n + 1) // 2, n + 1))
                       for k in range(n + 1)]
            return {xs[k - 1]: at_most[k] - at_most[k - 1] for k in range(1, n + 1)}

        def quantiles(distribution, q, slack):
            """The values whose step of the distribution function comes within slack of q."""
            out, below = [], 0.0
            for value, chance in sorted(distribution.items()):
                if below <= q + slack and below + chance >= q - slack:
                    out.append(value)
                below += chance
            return out

        a = [0.40 + 0.01 * i for i in range(15)]
        b = [0.30 + 0.02 * i for i in range(7)]
        ratio = {}
        for x, px in median_distribution(a).items():
            for y, py in median_distribution(b).items():
                ratio[y / x] = ratio.get(y / x, 0.0) + px * py
        # The slack: four standard errors of a 2.5% tail over 4000 and 2000 resamples.
        for name, (low, high), distribution, slack in (("median", stats.bootstrap_median(a), median_distribution(a),
                                                        0.01), ("ratio", stats.bootstrap_ratio(a, b), ratio, 0.015)):
            with self.subTest(name):
                self.assertIn(low, quantiles(distribution, 0.025, slack))
                self.assertIn(high, quantiles(distribution, 0.975, slack))

    def test_a_step_is_marked_where_neighbouring_ranges_part(self):
        cases = [
            ("one step down", [(50, 49, 51), (50, 49, 51), (40, 39, 41), (40, 39, 41)], [(2, -0.2)]),
            ("one step up", [(40, 39, 41), (50, 49, 51)], [(1, 0.25)]),
            ("ranges that touch", [(50, 49, 51), (48, 47, 49)], []),
            ("noise within the ranges", [(50, 45, 55), (47, 44, 52), (53, 49, 56)], []),
            ("one bad commit", [(50, 49, 51), (40, 39, 41), (50, 49, 51)], [(1, -0.2), (2, 0.25)]),
            ("one commit", [(50, 49, 51)], []),
        ]
        for name, points, expected in cases:
            with self.subTest(name):
                self.assertEqual([(i, round(c, 6)) for i, c in stats.steps(points)], expected)


if __name__ == "__main__":
    unittest.main()
