#!/usr/bin/python3
"""Tests of the comparing scripts in bench/: compare-builds on stub builds
(and one real configure that must be refused), compare on two small runs.

    tests/bench_scripts_test.py [CompareBuilds | Compare]  (CTest: BenchScripts.*)
"""

import contextlib
import importlib.machinery
import importlib.util
import io
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent / "bench"
DIGEST = "feb2824e42291139"


def load(name):
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), str(BENCH / name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


compare_builds = load("compare-builds")

# A build folder's two programs: firbench-kernels says the given digest and
# exits with the given status; firbench reports the next of its times.
KERNELS = """#!/bin/sh
[ "$1" = --digest ] || exit 2
{out}
echo "built with: GNU 99.1.0; flags: -O3 -DNDEBUG; commit: 0123456789ab"
exit {status}
"""
FIRBENCH = """#!/bin/sh
times="$(dirname "$0")/times"
t=$(head -n 1 "$times")
sed -i 1d "$times"
printf 'Processed 60000000 ticks,  calculated 9840000000 base filtering operations \\n'
printf 'The time to calculate=  %s seconds, Ticks per second = 1.0,  base filtering operations per second = 1.0 \\n' "$t"
"""


class CompareBuilds(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)

    def stub(self, setting, times, digest=DIGEST, status=0, kernel="avx"):
        folder = self.root / compare_builds.folder_name(setting, None)
        folder.mkdir()
        out = f'echo "state digest after one call: {digest} ({kernel} kernel)"' if digest else ":"
        for name, text in (("firbench-kernels", KERNELS.format(out=out, status=status)), ("firbench", FIRBENCH)):
            (folder / name).write_text(text)
            (folder / name).chmod(0o755)
        (folder / "times").write_text("".join(f"{t:.6f}\n" for t in times))
        compiler, flags = compare_builds.parse_setting(setting)
        return compare_builds.Build(setting, compiler, flags, folder)

    def compare(self, builds, rounds):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = compare_builds.compare(builds, rounds, self.root / "chart.svg")
        return status, out.getvalue(), err.getvalue()

    def test_table_gives_each_builds_median_spread_and_ratio_to_the_first(self):
        builds = [self.stub("g++", [0.500, 0.400, 0.450]),
                  self.stub("clang++:-O2 -march=native", [0.950, 0.800, 0.900]),
                  self.stub("clang++", [0.300, 0.225, 0.200], kernel="sse2")]
        status, out, err = self.compare(builds, 3)
        self.assertEqual(status, 0, err)
        rows = [line for line in out.splitlines() if line.startswith("| g++") or line.startswith("| clang++")]
        self.assertEqual(rows, [
            f"| g++ | GNU 99.1.0 | -O3 -DNDEBUG | avx | {DIGEST} | 0.450 | 0.400–0.500 | 1.000 |",
            f"| clang++:-O2 -march=native | GNU 99.1.0 | -O3 -DNDEBUG | avx | {DIGEST} | 0.900 | 0.800–0.950 | 2.000 |",
            f"| clang++ | GNU 99.1.0 | -O3 -DNDEBUG | sse2 | {DIGEST} | 0.225 | 0.200–0.300 | 0.500 |",
        ])
        # Every round ran every build once.
        for b in builds:
            self.assertEqual((b.folder / "times").read_text(), "")
        svg = (self.root / "chart.svg").read_text()
        ElementTree.fromstring(svg)
        self.assertIn("0.900 s, 2.000×", svg)
        self.assertNotIn("scale(0", svg)
        if shutil.which("rsvg-convert"):
            done = subprocess.run(["rsvg-convert", "-o", str(self.root / "chart.png"), str(self.root / "chart.svg")],
                                  capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_a_differing_or_missing_digest_stops_before_any_timing(self):
        cases = [
            ("another digest", dict(digest="0123456789abcdef"), "disagree on the state digest"),
            ("digest refused by the build", dict(status=4), "--digest failed (exit 4)"),
            ("no digest", dict(digest=None), "--digest failed (exit 0)"),
        ]
        for name, second, message in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                builds = [self.stub("g++", [0.4]), self.stub("clang++", [0.4], **second)]
                status, out, err = self.compare(builds, 1)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertNotIn("| g++", out)
                for b in builds:
                    self.assertEqual((b.folder / "times").read_text(), "0.400000\n")

    def test_inexact_floating_point_flags_are_refused_with_the_reason(self):
        err = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            status = compare_builds.main(["--root", str(self.root), "g++:-O2 -ffast-math"])
        self.assertEqual(status, 1)
        self.assertIn("g++:-O2 -ffast-math: refused at configure time: CMAKE_CXX_FLAGS asks for inexact floating "
                      "point (-O2 -ffast-math)", err.getvalue())

    def test_settings_name_a_compiler_and_flags_and_a_folder_of_their_own(self):
        cases = [("g++", None, "g++", "", "g++"),
                 ("clang++:-O2 -march=native", None, "clang++", "-O2 -march=native", "clang++_-O2_-march=native"),
                 ("/usr/bin/g++-12:-O3", "reference", "/usr/bin/g++-12", "-O3", "usr_bin_g++-12_-O3@reference")]
        for setting, kernel, compiler, flags, folder in cases:
            with self.subTest(setting):
                self.assertEqual(compare_builds.parse_setting(setting), (compiler, flags))
                self.assertEqual(compare_builds.folder_name(setting, kernel), folder)
        with self.assertRaises(ValueError):
            compare_builds.parse_setting(":-O2")


def run_doc(kernel_rate, peak_rate, commit):
    """A run of three repetitions and their median: kernel/avx, runFilter and
    the 256-bit peak at the given medians (multiply-adds/s), with times to
    match."""
    benchmarks = []
    for name, rate, label in (("kernel/avx/real_time", kernel_rate, ""),
                              ("runFilter/iterations:1/real_time", kernel_rate, "avx"),
                              ("peak/256-bit/real_time", peak_rate, "")):
        for i, factor in enumerate((0.98, 1.0, 1.01)):
            benchmarks.append({
                "name": name, "run_name": name, "run_type": "iteration", "family_index": 0,
                "per_family_instance_index": 0, "repetitions": 3, "repetition_index": i, "threads": 1,
                "iterations": 10, "real_time": 1e12 / (rate * factor), "cpu_time": 1e12 / (rate * factor),
                "time_unit": "ns", "multiply-adds/s": rate * factor, "label": label,
            })
        benchmarks.append({**benchmarks[-2], "name": name + "_median", "run_type": "aggregate",
                           "aggregate_name": "median", "aggregate_unit": "time"})
    context = {"cpu_model": "Test CPU", "compiler": "GNU 99.1.0", "build flags": "-O3 -DNDEBUG",
               "kernel": "avx", "commit": commit, "date": "2026-12-22T10:00:00+00:00",
               "width kernel/avx": "256-bit", "run multiply-adds": "9840000000"}
    return {"context": context, "benchmarks": benchmarks}


@unittest.skipUnless(Path("/usr/share/benchmark/compare.py").is_file(), "no compare.py (libbenchmark-tools)")
class Compare(unittest.TestCase):
    def test_prints_the_comparison_and_each_sides_fraction_of_its_peak(self):
        with tempfile.TemporaryDirectory() as folder:
            a, b = Path(folder) / "a.json", Path(folder) / "b.json"
            # B's kernel runs twice as fast, at 80% of a peak 1.25 times A's.
            a.write_text(json.dumps(run_doc(4e9, 8e9, "aaaaaaaaaaaa")))
            b.write_text(json.dumps(run_doc(8e9, 10e9, "bbbbbbbbbbbb")))
            done = subprocess.run([str(BENCH / "compare"), str(a), str(b)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        # compare.py's own rows: the median time halves.
        median = [line.split() for line in lines if line.startswith("kernel/avx/real_time_median")]
        self.assertEqual(len(median), 1, done.stdout)
        self.assertEqual(median[0][1], "-0.5000")
        self.assertTrue(any(line.startswith("kernel/avx/real_time_pvalue") for line in lines), done.stdout)
        self.assertIn("| kernel/avx | 4 G | 50% of 256-bit | 8 G | 80% of 256-bit |", lines)
        self.assertIn("| runFilter | 4 G | 50% of 256-bit | 8 G | 80% of 256-bit |", lines)
        self.assertIn("| commit | aaaaaaaaaaaa | bbbbbbbbbbbb |", lines)

    def test_a_missing_file_is_an_error(self):
        done = subprocess.run([str(BENCH / "compare"), "/nonexistent/a.json", "/nonexistent/b.json"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("/nonexistent/a.json", done.stderr)


if __name__ == "__main__":
    unittest.main()
