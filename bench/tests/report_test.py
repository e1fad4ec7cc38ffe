#!/usr/bin/python3
"""The tables and charts of one run (bench/report.py) and the figures of its
paired rounds (figures.py): on trimmed real runs (one without paired rounds,
one with them, and one of a harness whose probes had two chains of each
kind), and on rounds made up to show what a paired figure must not be."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import fields, figures, report, runs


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
                self.assertEqual(cells[1:3], [report.si(total, ""), report.si(total / threads, "")])
                self.assertEqual(cells[4], f"{total / (threads * one):.0%}")
                self.assertEqual(cells[6], fraction.format(total / peak))
        self.assertTrue(any("CPUs 4-7" in n for n in notes), notes)

    def test_one_repetition_has_no_spread(self):
        one = support.variant(self.doc, rates={"kernel/reference": [1.5e9], "allcores/real_time/threads:2": [90e9]})
        results = runs.medians(one)
        self.assertEqual(row(self, report.table(results, one["context"])[0], "kernel/reference")[2:4], ["1.5 G", "–"])
        self.assertEqual(row(self, report.scaling_table(results, one["context"])[0], "2")[1:4],
                         ["90 G", "45 G", "–"])

    def test_a_run_without_some_benchmarks_says_what_it_lacks(self):
        cases = [
            ("no peaks", lambda n: not n.startswith("peak/"),
             "No peak probe in this run (the CPU lacks it, or a filter left it out): 128-bit, 256-bit, 512-bit."),
            ("no 512-bit peak", lambda n: n != "peak/512-bit",
             "No peak probe in this run (the CPU lacks it, or a filter left it out): 512-bit."),
            ("no 1-thread allcores", lambda n: n != "allcores/threads:1",
             "No 1-thread allcores row in this run, so no efficiency."),
            ("no allpeak", lambda n: not n.startswith("allpeak/"),
             "No allpeak rows in this run (no peak probe for this target, or a filter left them out), so no "
             "fraction of the all-core peak."),
        ]
        for name, keep, note in cases:
            with self.subTest(name):
                results = {k: v for k, v in self.results.items() if keep(k)}
                notes = report.table(results, self.doc["context"])[1] + report.scaling_table(
                    results, self.doc["context"])[1]
                self.assertIn(note, notes)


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
        self.assertTrue(any(n.startswith("The 512-bit probe ran at ") and n.endswith(": at its limit.") for n in notes),
                        notes)

    def test_scaling_rows_give_paired_fractions_clocks_and_rates_per_cycle_of_each_thread(self):
        text, notes = report.scaling_table(self.results, self.doc["context"], self.doc)
        for threads in (1, 2, 3):
            with self.subTest(threads=threads):
                rounds = rounds_of(self.doc, f"paired/allcores/iterations:1/real_time/threads:{threads}")
                cells = row(self, text, str(threads))
                total = statistics.median(raw(self.doc, f"allcores/real_time/threads:{threads}"))
                self.assertEqual(cells[1:3], [report.si(total, ""), report.si(total / threads, "")])
                self.assertEqual(cells[6], "{:.0%} ({:.0%}–{:.0%})".format(*inclusive([k / p for k, p, _, _ in rounds])))
                self.assertEqual(cells[7], "{:.2f} GHz ({:.2f}–{:.2f})".format(
                    *(hz / 1e9 for hz in inclusive([hz for _, _, hz, _ in rounds]))))
                self.assertEqual(cells[8], "{:.3g} ({:.3g}–{:.3g})".format(
                    *inclusive([k / threads / hz for k, _, hz, _ in rounds])))

    def test_a_kernel_that_beat_its_probe_is_said_among_the_kernels_alone(self):
        doc = support.beaten_by(self.doc, {}, 1.3, prefix="paired/kernel/avx512/")
        results = runs.medians(doc)
        kernels = [n for n in report.table(results, doc["context"], doc)[1] if "fell short" in n]
        self.assertEqual([n.split(":")[0] for n in kernels], ["The 512-bit probe fell short on this machine",
                                                              "The 512-bit probe ran at 16 (15.8–16.1) multiply-adds "
                                                              "per cycle, but kernel/avx512 beat it"])
        self.assertEqual([n for n in report.scaling_table(results, doc["context"], doc)[1] if "fell short" in n], [])

    def test_rows_keep_their_order_however_the_run_lists_them(self):
        # By width, each kernel's entry alone after it, runFilter last, then the probes; threads fewest first.
        cases = [("paired-run.json", ["kernel/reference", "kernel/avx512", "pass/avx512", "runFilter (avx512)",
                                      "peak/scalar", "peak/512-bit"], ["1", "2", "3"]),
                 ("aa-1.json", ["kernel/avx", "kernel/avx512", "runFilter (avx512)", "peak/256-bit", "peak/512-bit"],
                  [])]
        for fixture, kernels, threads in cases:
            with self.subTest(fixture):
                doc = support.fixture(fixture)
                doc["benchmarks"].reverse()
                results = runs.medians(doc)
                text, _ = report.table(results, doc["context"], doc)
                self.assertEqual([line.split(" | ")[0][2:] for line in text.splitlines()[2:]], kernels)
                text, _ = report.scaling_table(results, doc["context"], doc)
                self.assertEqual([line.split(" | ")[0][2:] for line in (text or "").splitlines()[2:]], threads)

    def test_the_store_reads_the_paired_figures(self):
        stored = fields.read(self.doc)
        run = rounds_of(self.doc, "paired/runFilter/")
        most = rounds_of(self.doc, "paired/allcores/iterations:1/real_time/threads:3")
        expected = {
            "paired_fraction": inclusive([k / p for k, p, _, _ in run])[0],
            "paired_fraction_q1": inclusive([k / p for k, p, _, _ in run])[1],
            "multiply_adds_per_cycle": inclusive([k / hz for k, _, hz, _ in run])[0],
            "threads": 3,
            "allcores_paired_fraction_q3": inclusive([k / p for k, p, _, _ in most])[2],
            "allcores_clock_hz": statistics.median(hz for _, _, hz, _ in most),
            "clock_hz": statistics.median(hz for _, _, hz, threads in rounds_of(self.doc, "paired/") if threads == 1),
        }
        for key, value in expected.items():
            with self.subTest(key):
                self.assertAlmostEqual(stored[key], value, delta=abs(value) * 1e-12)
        check = figures.probe_checks(self.doc)["512-bit"]
        self.assertEqual((stored["probe_fell_short"], stored["allcores_probe_fell_short"], check.limit, check.state),
                         (False, False, 16.0, "at limit"))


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

    def test_the_clock_of_one_thread_rounds_alone_is_said(self):
        _, notes = self.cells(made_up([(45e9, 50e9, 3e9), (46e9, 50e9, 3.1e9), (44e9, 50e9, 2.9e9)]))
        self.assertIn("Clock: 3.00 GHz (2.95–3.05) on one thread, from a chain of dependent adds in 3 paired rounds "
                      "(the nominal clock is 2596 MHz).", notes)

    def test_one_round_is_its_own_median_and_quartiles(self):
        cells, _ = self.cells(made_up([(45e9, 50e9, 3e9)]))
        self.assertEqual(cells[4:6], ["15 (15–15)", "90% (90%–90%) of 256-bit"])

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


def all_core_run(rounds, shares=None):
    """An all-core run of the avx kernel (256-bit, 8 multiply-adds per cycle): {threads: [(kernel, probe,
    clock Hz)]} of paired rounds per second of CPU time, as the harness sums them over threads, each with
    unpaired allcores repetitions at its first round's rate; where shares gives {threads: share} the least
    thread ran that share of the wall time, and the rates per wall second are that share of them."""
    context = {"width kernel/avx": "256-bit", "allpeak width": "256-bit", "known core": "a test core",
               "cycle limit 256-bit": "8"}
    benchmarks = []
    for threads, found in rounds.items():
        name = f"allcores/real_time/threads:{threads}"
        benchmarks += [{"name": name, "run_name": name, "run_type": "iteration", "threads": threads,
                        "repetitions": 3, "label": "avx", "multiply-adds/s": found[0][0]}] * 3
        name = f"paired/allcores/iterations:1/real_time/threads:{threads}"
        share = (shares or {}).get(threads, 1.0)
        for kernel, probe, hz in found:
            benchmarks.append({
                "name": name, "run_name": name, "run_type": "iteration", "repetitions": len(found),
                "threads": threads, "label": "avx", "kernel multiply-adds/s": share * kernel,
                "probe multiply-adds/s": share * probe, "clock Hz": share * hz, "kernel multiply-adds/cpu s": kernel,
                "probe multiply-adds/cpu s": probe, "clock Hz, cpu time": hz, "cpu share": share,
                "cpu share, least thread": share})
    return {"context": context, "benchmarks": benchmarks}


class AllCoreRounds(unittest.TestCase):
    """The all-core table and its notes, read whole, on rounds made up to
    give each note: a probe that fell short, shared pipes, a shared core."""

    def scaling(self, doc):
        return report.scaling_table(runs.medians(doc), doc["context"], doc)

    def test_a_probe_that_fell_short_is_said_in_full_on_one_thread_and_on_more(self):
        # The filter beat the probe by a fifth in every round.
        text, notes = self.scaling(all_core_run({1: [(28.8e9, 24e9, 3e9)] * 3, 4: [(115.2e9, 96e9, 3e9)] * 3}))
        self.assertEqual([n for n in notes if "fell short" in n], [
            "On 1 thread the 256-bit probe fell short on this machine: the filter beat it in more than three "
            "quarters of 3 paired rounds (1.200 (1.200–1.200) of the probe).",
            "On 4 threads the 256-bit probe fell short on this machine: the filter beat it in more than three "
            "quarters of 3 paired rounds (1.200 (1.200–1.200) of the probe)."])
        self.assertEqual(row(self, text, "4")[6], "probe fell short (1.20× the 256-bit probe)")

    def test_a_probe_short_of_its_limit_beside_a_full_clock_says_the_pipes_were_shared(self):
        # One thread: the probe at 7.9 of 8 per cycle, the filter at 95% of it. On four threads the probe
        # at 6.8 of 8 per cycle of each thread (its total 81.6 G, the clock 3 GHz), the filter at 94% of it
        # (the rest is its one-thread gap), or at 80% (15 points of its own).
        one = [(0.95 * 7.9 * 3e9, 7.9 * 3e9, 3e9)] * 3
        shared = ("On 4 threads the 256-bit probe ran at 6.8 (6.8–6.8) multiply-adds per cycle of each thread, "
                  "85% of the 8 of a test core, though the clock chain ran at 3.00 GHz beside it: the cores' pipes "
                  "were shared (an SMT sibling, or another tenant's vCPU on the same physical core), which no "
                  "CPU-time figure shows.")
        cases = [
            ("the rest is the kernel's one-thread gap", 0.94,
             shared + " The filter ran at 6.39 per cycle of each thread, 94% of the probe where one thread reached "
             "95%: the rest of its gap to the limit is the kernel's gap on one thread, nothing of its own here."),
            ("the kernel loses more", 0.80,
             shared + " The filter ran at 5.44 per cycle of each thread, 80% of the probe where one thread reached "
             "95%: the other 15 points are the kernel's own on 4 threads (it takes more of what the threads share, "
             "a core's pipes, caches or memory, than the probe does)."),
        ]
        for name, fraction, note in cases:
            with self.subTest(name):
                probe = 4 * 6.8 * 3e9
                text, notes = self.scaling(all_core_run({1: one, 4: [(fraction * probe, probe, 3e9)] * 3}))
                self.assertEqual([n for n in notes if "pipes" in n], [note])
                cells = row(self, text, "4")
                # The probe's total of the rounds the fraction is taken from, beside it.
                self.assertEqual(cells[5:7], ["81.6 G, paired", f"{fraction:.0%} ({fraction:.0%}–{fraction:.0%})"])
                self.assertEqual(cells[9:11], ["100% (100–100%)", "6.8 (6.8–6.8) of 8"])
                self.assertEqual(row(self, text, "1")[10], "7.9 (7.9–7.9) of 8")
        # A probe at its limit on every thread count says nothing of pipes.
        _, notes = self.scaling(all_core_run({1: one, 4: [(4 * 0.95 * 7.9 * 3e9, 4 * 7.9 * 3e9, 3e9)] * 3}))
        self.assertEqual([n for n in notes if "pipes" in n], [])

    def test_threads_that_ran_half_the_wall_time_are_said_and_their_figures_stand(self):
        rounds = {1: [(22.5e9, 24e9, 3e9)] * 3, 4: [(90e9, 96e9, 3e9)] * 3}
        quiet, shared = all_core_run(rounds), all_core_run(rounds, shares={4: 0.5})
        text, notes = self.scaling(shared)
        self.assertIn("Shared cores: the least of the threads ran 50% (50–50%) of the wall time in the paired rounds "
                      "of allcores/threads:4 50% (50–50%); another process had the rest. Rates per second are those "
                      "of the part of the core it had; the clock, the rates per cycle and the fractions of peak are "
                      "taken over each thread's CPU time, which the rest does not lower.", notes)
        self.assertEqual(row(self, text, "4")[9], "50% (50–50%)")
        self.assertNotIn("Rounds in which", " ".join(notes))
        # Over CPU time the fraction, the clock and the rate per cycle are the quiet run's.
        self.assertEqual(row(self, text, "4")[6:9], row(self, self.scaling(quiet)[0], "4")[6:9])
        self.assertEqual(row(self, text, "4")[7], "3.00 GHz (3.00–3.00)")
        # One round of three short is named, not the benchmark.
        one_short = all_core_run(rounds)
        one_short["benchmarks"][-2]["cpu share, least thread"] = 0.62
        notes = self.scaling(one_short)[1]
        self.assertIn("Rounds in which the thread ran less than 90% of the wall time (another process had the "
                      "rest; their figures are over its CPU time): allcores/threads:4 round 2 of 3 (62%).", notes)
        self.assertFalse(any(n.startswith("Shared cores") for n in notes), notes)


class ShareCell(unittest.TestCase):
    """The store's and the page's cell of the share of the wall time the thread ran, over a row's runs."""

    def test_a_row_says_which_of_its_runs_had_a_shared_core(self):
        quiet, shared, other = (0.99, 0.98, 1.0), (0.5, 0.49, 0.51), (0.48, 0.47, 0.5)
        cases = [
            ("quiet", [quiet], "99% (98–100%) (1 run)"),
            ("shared", [shared, other], "shared core: this thread ran 49% (48–50%) of the wall time (2 runs, "
                                        "spread 4.1%)"),
            # The quiet runs' shares are not mixed into the shared ones'.
            ("some shared", [quiet, shared, quiet, other],
             "shared core in 2 of 4 runs: this thread ran 49% (48–50%) of the wall time in those (4 runs, spread "
             "68.5%)"),
        ]
        for name, shares, cell in cases:
            with self.subTest(name):
                row_ = fields.Row({}, [{"cpu_share": m, "cpu_share_q1": q1, "cpu_share_q3": q3} for m, q1, q3 in shares])
                self.assertEqual(row_.cell(fields.BY_NAME["cpu_share"]), cell)


BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")


@unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
class SharedCore(unittest.TestCase):
    """A short run of the harness on one CPU beside a busy loop pinned to the
    same CPU: the report, the JSON and the store's cell say that the core was
    shared and how much of the wall time the thread ran, and print no clock
    lowered by it."""

    def test_a_busy_process_on_the_same_cpu_is_said_and_halves_no_clock(self):
        cpu = max(os.sched_getaffinity(0))
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        out = folder / "run.json"

        def pinned():
            os.sched_setaffinity(0, {cpu})
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=pinned)
        self.addCleanup(busy.wait)
        self.addCleanup(busy.kill)
        done = subprocess.run([str(Path(BUILD) / "firbench_bench"),
                               "--benchmark_filter=^(paired/)?kernel/reference/|^(paired/)?allcores/",
                               "--benchmark_repetitions=5", "--benchmark_min_time=0.05", f"--benchmark_out={out}",
                               "--benchmark_out_format=json"], preexec_fn=pinned, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        doc = json.loads(out.read_text())
        pairs = figures.paired(doc)
        share = pairs["kernel/reference"].share
        # Two processes on one CPU: about half each; the tests beside it may take
        # more, down to a small share on a loaded two-CPU host, but never none.
        self.assertLess(share.median, 0.7)
        self.assertGreater(share.median, 0.05)
        words = figures.share_words(share)
        self.assertEqual(doc["context"]["shared core paired/kernel/reference"],
                         f"its thread ran {words} of the wall time in 5 paired rounds")

        report_run = support.script("report.py", out)
        self.assertEqual((report_run.returncode, report_run.stderr), (0, ""))
        said = [line for line in report_run.stdout.splitlines() if line.startswith("- Shared core: ")]
        self.assertEqual(len(said), 2, report_run.stdout)
        self.assertRegex(said[0], r"^- Shared core: this thread ran \d+% \(\d+–\d+%\) of the wall time in the paired "
                                  r"rounds of kernel/reference \d+% \(\d+–\d+%\) \(\d+ involuntary switches, "
                                  r"\d+ ms of run delay, (no steal|\d+ ms of steal) in the median round\); another "
                                  r"process had the rest\.")
        self.assertIn(f"kernel/reference {words}", said[0])
        self.assertIn("allcores/threads:1", said[1])
        # The clock printed is over the thread's CPU time: the chain's adds per wall second are a share of it.
        clock = figures.clocks(doc)[1]
        wall = statistics.median(b["clock Hz"] for b in doc["benchmarks"]
                                 if b["run_name"].startswith("paired/") and b["run_type"] == "iteration")
        self.assertGreater(clock.median, 1.4 * wall)
        self.assertIn(f"- Clock: {report.ghz(clock)} on one thread, from a chain of dependent adds over the "
                      "thread's CPU time in", report_run.stdout)
        self.assertNotIn(f"{wall / 1e9:.2f} GHz", report_run.stdout)
        # The all-core table's share, and the store's cell.
        self.assertEqual(row(self, report_run.stdout, "1")[9], figures.share_words(pairs["allcores/threads:1"].share))
        stored = fields.group([fields.read(doc)])[0]
        self.assertEqual(stored.cell(fields.BY_NAME["cpu_share"]),
                         f"shared core: this thread ran {figures.share_words(figures.shares(pairs))} of the wall "
                         "time (1 run)")


class Charts(unittest.TestCase):
    """The charts read as a reader reads them: each bar, whisker and point against the chart's own axes."""

    def draw(self, draw, doc, drop=()):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        results = {k: v for k, v in runs.medians(doc).items() if not k.startswith(drop)}
        path = folder / "chart.svg"
        done = draw(results, doc["context"], path, doc)
        return done, (support.svg_of(path) if path.exists() else None)

    def test_the_kernels_against_the_peak_of_their_width(self):
        doc = support.fixture("run-small.json")
        cpu = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"

        def spread(run_name):
            values = [v / 1e9 for v in raw(doc, run_name)]
            return statistics.median(values), min(values), max(values)

        reference, run = spread("kernel/reference/real_time"), spread("runFilter/iterations:1/real_time")
        scalar, wide = spread("peak/scalar/real_time"), spread("peak/512-bit/real_time")
        cases = [
            # (what, benchmarks left out, the kernels' bars, the probes' bars)
            ("each kernel with its probe", (), [reference, run], [scalar, wide]),
            ("a kernel without its probe", ("peak/scalar",), [reference, run], [wide]),
        ]
        for name, drop, kernels, probes in cases:
            with self.subTest(name):
                done, root = self.draw(report.chart, doc, drop)
                self.assertEqual(done, (True, None))
                support.assert_laid_out(self, root)
                support.assert_header(self, root, "FIR filter kernels against the no-FMA peak of their width, one "
                                      "thread", [f"{cpu}; medians, whiskers min to max of 3 repetitions"])
                y = support.value_axis(self, root, wide[2])
                support.assert_axis_caption(self, root, "multiply-adds per second (10^9)")
                (kernel, kernel_colour), (probe, probe_colour) = support.legend(self, root)
                self.assertEqual((kernel, probe), ("kernel", "peak of the same width (probe)"))
                centres = support.assert_vertical_bars(
                    self, root, y, [(*k, kernel_colour) for k in kernels] + [(*p, probe_colour) for p in probes])
                labels = support.by_class(root, "text", "label")
                self.assertEqual([support.lines_of(t) for t in labels],
                                 [["reference", "scalar"], ["runFilter (avx512)", "512-bit"]])
                # Each label under the middle of its kernel's bar and its probe's (or where that would stand).
                probe_at = dict(zip([0, 1] if probes[0] is scalar else [1], centres[2:]))
                offsets = [float(label.get("x")) - centre for label, centre in zip(labels, centres)]
                self.assertLessEqual(max(offsets) - min(offsets), 0.2)
                for c, at in probe_at.items():
                    self.assertLessEqual(abs(offsets[c] - (at - centres[c]) / 2), 1.5)
                for label in labels:
                    self.assertGreater(float(label.get("y")), y(0))
                values = support.by_class(root, "text", "value")
                self.assertEqual([support.text_of(t) for t in values],
                                 [f"{median:.1f}" for median, _, _ in kernels + probes])
                for value, centre, (_, _, high) in zip(values, centres, kernels + probes):
                    self.assertLessEqual(abs(float(value.get("x")) - centre), 0.2)
                    self.assertLess(float(value.get("y")), y(high))
        self.assertEqual(self.draw(report.chart, doc, ("kernel/", "runFilter")),
                         ((False, "no kernel or runFilter benchmarks in this run; no chart drawn"), None))
        # With paired rounds: each kernel's rate per cycle and fraction of peak, and the one-thread clock
        # (here the two-thread rounds' clock made slower, as a busy host's would be).
        doc = support.fixture("paired-run.json")
        for b in doc["benchmarks"]:
            if b.get("threads") == 2 and "clock Hz" in b:
                b["clock Hz"] *= 0.9
        done, root = self.draw(report.chart, doc)
        clocks = [hz for _, _, hz, threads in rounds_of(doc, "paired/") if threads == 1]
        support.assert_header(self, root, "FIR filter kernels against the no-FMA peak of their width, one thread", [
            f"{cpu}; medians, whiskers min to max of 7 repetitions", f"clock {statistics.median(clocks) / 1e9:.2f} "
            "GHz measured; per cycle and fraction of peak: medians of paired rounds"])
        labels = []
        for name, width in (("kernel/reference", "scalar"), ("kernel/avx512", "512-bit"), ("runFilter", "512-bit")):
            rounds = rounds_of(doc, f"paired/{name}/")
            labels.append([name.removeprefix("kernel/") + (" (avx512)" if name == "runFilter" else ""), width,
                           f"{inclusive([k / hz for k, _, hz, _ in rounds])[0]:.3g} per cycle",
                           f"{inclusive([k / p for k, p, _, _ in rounds])[0]:.0%} of peak"])
        self.assertEqual([support.lines_of(t) for t in support.by_class(root, "text", "label")], labels)
        support.assert_laid_out(self, root)

    def test_the_scaling_chart_against_one_thread_and_the_all_core_peak(self):
        # Unpaired, the fraction is of the medians; paired, of each round's own probe, with the clocks.
        for fixture, cpus in (("run-small.json", "4-7"), ("paired-run.json", "7-9")):
            with self.subTest(fixture):
                doc = support.fixture(fixture)
                threads = sorted(int(n.rsplit(":", 1)[1]) for n in runs.medians(doc) if n.startswith("allcores/"))
                totals = [statistics.median(raw(doc, f"allcores/real_time/threads:{n}")) / 1e9 for n in threads]
                subtitle = [f"AMD EPYC (AuthenticAMD family 26 model 2 stepping 1), thread i pinned to the i-th CPU "
                            f"of CPUs {cpus}, medians"]
                done, root = self.draw(report.scaling_chart, doc)
                self.assertEqual(done, (True, None))
                left = support.value_axis(self, root, max(threads) * totals[0])
                right = support.value_axis(self, root, 100, side="start", offset=left.offset)
                support.assert_axis_caption(self, root, "multiply-adds per second, all threads (10^9)")
                support.assert_axis_caption(self, root, "efficiency, fraction of the peak", right=True)
                # Each line against its own axis: the ideal and the totals on the left, percentages on the right.
                lines = [("ideal: N × one thread", [n * totals[0] for n in threads], left, True),
                         ("total", totals, left, False),
                         ("efficiency (right axis)", [100 * t / (n * totals[0]) for n, t in zip(threads, totals)],
                          right, False)]
                if fixture == "run-small.json":
                    peaks = [statistics.median(raw(doc, f"allpeak/512-bit/real_time/threads:{n}")) / 1e9
                             for n in threads]
                    lines.append(("fraction of the all-core 512-bit peak (right axis)",
                                  [100 * t / p for t, p in zip(totals, peaks)], right, False))
                else:
                    rounds = {n: rounds_of(doc, f"paired/allcores/iterations:1/real_time/threads:{n}") for n in threads}
                    clocks = [statistics.median(hz for _, _, hz, _ in rounds[n]) for n in threads]
                    subtitle.append(f"clock {clocks[0] / 1e9:.2f} GHz on one thread, {clocks[-1] / 1e9:.2f} GHz on 3")
                    lines += [("of the all-core 512-bit peak, paired (right)",
                               [100 * inclusive([k / p for k, p, _, _ in rounds[n]])[0] for n in threads], right,
                               False),
                              ("clock, of the 1-thread clock (right)", [100 * c / clocks[0] for c in clocks], right,
                               False)]
                support.assert_header(self, root, "FIR filter on N threads at once, one filter each (avx512 kernel)",
                                      subtitle)
                self.assert_lines(root, threads, lines)
        self.assertEqual(self.draw(report.scaling_chart, doc, ("allcores/threads:1",)),
                         ((False, "no 1-thread allcores row; no scaling chart drawn"), None))

    def test_eight_thread_counts_and_more_each_stand_apart(self):
        # A machine of 96 CPUs, where the harness runs 1, 2, 4, ... 64 and 96 threads: on the linear axis
        # of threads, the labels of 1, 2 and 4 must not run into each other, nor the points.
        doc = support.fixture("run-small.json")
        threads = [1, 2, 4, 8, 16, 32, 64, 96]
        kept = [b for b in doc["benchmarks"] if not b["run_name"].startswith(("allcores/", "allpeak/"))]
        for family in ("allcores", "allpeak/512-bit"):
            template = next(b for b in doc["benchmarks"] if b["run_name"].startswith(family + "/")
                            and b["run_type"] == "iteration")
            for n in threads:
                name = f"{family}/real_time/threads:{n}"
                kept.append({**template, "name": name, "run_name": name, "threads": n,
                             "multiply-adds/s": n * 40e9 * (1 - n / 400) * (1.1 if family != "allcores" else 1)})
        doc["benchmarks"] = kept
        done, root = self.draw(report.scaling_chart, doc)
        self.assertEqual(done, (True, None))
        support.assert_laid_out(self, root)
        labels = support.by_class(root, "text", "label")
        self.assertEqual([support.text_of(t) for t in labels], [str(n) for n in threads])
        boxes = [support.text_boxes(t)[0] for t in labels]
        for (a, b), (left, right) in zip(zip(threads, threads[1:]), zip(boxes, boxes[1:])):
            self.assertGreaterEqual(right[0] - left[2], 4, f"the labels {a} and {b} apart")
        points = sorted(float(c.get("cx")) for c in support.by_class(root, "circle", "point")
                        if c.get("fill") == support.by_class(root, "polyline", "series")[1].get("stroke"))
        self.assertEqual(len(points), len(threads))
        for a, b in zip(points, points[1:]):
            self.assertGreaterEqual(b - a, 8, "each point apart from the next")

    def assert_lines(self, root, xs, lines):
        """Each line (name, its values at xs, its axis, dashed) in the legend's order, with its swatch's colour,
        a point at each x, above that x's label."""
        support.assert_laid_out(self, root)
        labels = support.by_class(root, "text", "label")
        self.assertEqual([support.text_of(t) for t in labels], [str(x) for x in xs])
        at = [float(t.get("x")) for t in labels]
        for x, position in zip(xs, at):  # the threads' axis is linear
            support.close(self, position, at[0] + (x - xs[0]) * (at[-1] - at[0]) / (xs[-1] - xs[0]), "a label")
        # and spans the plot, as far in from either end.
        [axis] = support.by_class(root, "line", "axis")
        support.close(self, at[0] - float(axis.get("x1")), float(axis.get("x2")) - at[-1], "the threads' axis")
        # The plot, not the legend, sets the chart's width.
        self.assertGreater(float(axis.get("x2")) - float(axis.get("x1")), 0.6 * float(root.get("width")))
        support.assert_caption(self, root, "threads", float(axis.get("x1")), float(axis.get("x2")),
                               float(labels[0].get("y")))
        polylines = support.by_class(root, "polyline", "series")
        legend = support.legend(self, root)
        self.assertEqual([name for name, _ in legend], [name for name, _, _, _ in lines])
        self.assertEqual(len(polylines), len(lines))
        for polyline, (name, colour), (_, values, axis, dashed) in zip(polylines, legend, lines):
            with self.subTest(name):
                self.assertEqual(polyline.get("stroke"), colour)
                self.assertEqual(polyline.get("stroke-dasharray") is not None, dashed)
                points = [tuple(map(float, p.split(","))) for p in polyline.get("points").split()]
                self.assertEqual(len(points), len(xs))
                for (px, py), x, value in zip(points, at, values):
                    support.close(self, px, x, "a point over its label")
                    support.close(self, py, axis(value), "a point at its value")
                dots = [tuple(support.numbers(c, "cx", "cy")) for c in support.by_class(root, "circle", "point")
                        if c.get("fill") == colour]
                self.assertEqual(dots, points)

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



class Units(unittest.TestCase):
    def test_a_figure_in_its_unit(self):
        cases = [(999.0, "999 "), (1000.0, "1 k"), (1500.0, "1.5 k"), (999_000.0, "999 k"), (1e6, "1 M"),
                 (1.5e6, "1.5 M"), (9.61e6, "9.61 M"), (1e9, "1 G"), (48.24e9, "48.2 G"), (113e9, "113 G")]
        self.assertEqual([report.si(value, "") for value, _ in cases], [text for _, text in cases])


class Script(unittest.TestCase):
    """bench/report.py: the tables, the charts it drew, and why it drew none."""

    def test_what_it_prints_and_draws(self):
        small = support.fixture("run-small.json")
        failed, twice = support.variant(small), support.variant(small)
        failed["benchmarks"][0].update(error_occurred=True, error_message="wrong output at tick 7")
        for b, tick in zip((twice["benchmarks"][0], twice["benchmarks"][-1]), (7, 9)):
            b.update(error_occurred=True, error_message=f"wrong output at tick {tick}")
        cases = [
            # (what, the run, exit status, the charts drawn, its last lines, stderr)
            ("a whole run", small, 0, ["kernels.svg", "scaling.svg"], ["", "Chart: {k}", "", "Scaling chart: {s}"],
             ""),
            ("no 1-thread allcores row", support.variant(small, drop=("allcores/real_time/threads:1",)), 0,
             ["kernels.svg"], ["", "Chart: {k}"], "report.py: no 1-thread allcores row; no scaling chart drawn\n"),
            ("probes alone", support.variant(small, drop=("kernel/", "runFilter", "allcores", "allpeak")), 0, [],
             None, "report.py: no kernel or runFilter benchmarks in this run; no chart drawn\n"),
            ("no benchmarks", support.variant(small, drop=("",)), 1, [], None,
             "report.py: {run}: no benchmarks in this run\n"),
            ("a failed benchmark", failed, 1, [], None,
             "report.py: {run}: the run failed: kernel/reference/real_time: wrong output at tick 7\n"),
            ("two failed benchmarks", twice, 1, [], None,
             "report.py: {run}: the run failed: kernel/reference/real_time: wrong output at tick 7 (and 1 more)\n"),
        ]
        for name, doc, status, drawn, last, err in cases:
            with self.subTest(name):
                folder = Path(tempfile.mkdtemp())
                self.addCleanup(shutil.rmtree, folder)
                run, k, s = folder / "run.json", folder / "kernels.svg", folder / "scaling.svg"
                run.write_text(json.dumps(doc))
                done = support.script("report.py", run, "--svg", k, "--scaling-svg", s)
                self.assertEqual((done.returncode, done.stderr), (status, err.format(run=run)))
                self.assertEqual(sorted(p.name for p in folder.iterdir() if p.suffix == ".svg"), drawn)
                if status == 0:
                    lines = done.stdout.splitlines()
                    self.assertEqual(lines[0], "CPU: AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)")
                    self.assertEqual("\nAll cores\n\n| threads |" in done.stdout,
                                     any(b["run_name"].startswith("allcores/") for b in doc["benchmarks"]))
                    if last:
                        self.assertEqual(lines[-len(last):], [line.format(k=k, s=s) for line in last])


if __name__ == "__main__":
    unittest.main()
