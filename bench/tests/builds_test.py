#!/usr/bin/python3
"""bench/compare-builds on stub builds (and one real configure that must be
refused): the table, the verdicts from the rounds, the kernels the runs used."""

import contextlib
import io
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import builds, cli

DIGEST = "feb2824e42291139"

# A build folder's two programs. firbench-kernels: --digest says the given
# digest and exits with the given status; the list names the next of its
# kernels. firbench reports the next of its times.
KERNELS = """#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = --digest ]; then
  {out}
  echo "built with: GNU 99.1.0; flags: -O3 -DNDEBUG; commit: 0123456789ab"
  exit {status}
fi
k=$(head -n 1 "$dir/kernels")
[ "$(wc -l < "$dir/kernels")" -gt 1 ] && sed -i 1d "$dir/kernels"
echo "firbench uses: $k (auto: the widest)"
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

    def stub(self, setting, times, digest=DIGEST, status=0, kernels=("avx",)):
        compiler, flags, kernel = builds.parse_setting(setting)
        folder = self.root / builds.folder_name(compiler, flags, kernel)
        folder.mkdir()
        out = f'echo "state digest after one call: {digest} ({kernels[0]} kernel)"' if digest else ":"
        for name, text in (("firbench-kernels", KERNELS.format(out=out, status=status)), ("firbench", FIRBENCH)):
            (folder / name).write_text(text)
            (folder / name).chmod(0o755)
        (folder / "times").write_text("".join(f"{t:.6f}\n" for t in times))
        (folder / "kernels").write_text("".join(f"{k}\n" for k in kernels))
        return builds.Build(setting, compiler, flags, kernel, folder)

    def compare(self, chosen, rounds):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.run("compare-builds", lambda _: builds.compare(chosen, rounds, self.root / "chart.svg",
                                                                       core=0), [])
        return status, out.getvalue(), err.getvalue()

    def rows(self, out):
        return {line.split(" | ")[0][2:]: [c.strip() for c in line.strip("|").split("|")]
                for line in out.splitlines() if line.startswith("| ") and " | GNU" in line}

    def test_table_gives_each_builds_median_spread_ratio_and_verdict(self):
        chosen = [self.stub("g++", [0.500, 0.400, 0.450, 0.420, 0.480]),
                  self.stub("clang++:-O2 -march=native", [0.950, 0.800, 0.900, 0.840, 0.960]),
                  self.stub("g++@sse2", [0.501, 0.399, 0.452, 0.419, 0.481], kernels=("sse2",)),
                  self.stub("clang++", [0.300, 0.600, 0.450, 0.300, 0.700])]
        status, out, err = self.compare(chosen, 5)
        self.assertEqual(status, 0, err)
        rows = self.rows(out)
        self.assertEqual(rows["g++"][3:8], ["avx", DIGEST, "0.450", "0.400–0.500", "1.000"])
        self.assertEqual(rows["g++"][9], "the baseline")
        self.assertEqual(rows["clang++:-O2 -march=native"][5:8], ["0.900", "0.800–0.960", "2.000"])
        self.assertRegex(rows["clang++:-O2 -march=native"][9], r"^2\.00× the time \(time ratio 1\.9\d\d–2\.0\d\d\)$")
        self.assertEqual(rows["g++@sse2"][3], "sse2")
        self.assertTrue(rows["g++@sse2"][9].startswith("no difference: within ±3%"), rows["g++@sse2"])
        self.assertTrue(rows["clang++"][9].startswith("cannot tell"), rows["clang++"])
        for b in chosen:  # every round ran every build once
            self.assertEqual((b.folder / "times").read_text(), "")
        root = support.svg_of(self.root / "chart.svg")
        labels = [support.lines_of(t) for t in support.by_class(root, "text", "label")]
        self.assertEqual(labels, [["g++", "GNU 99.1.0", "avx"], ["clang++:-O2 -march=native", "GNU 99.1.0", "avx"],
                                  ["g++@sse2", "GNU 99.1.0", "sse2"], ["clang++", "GNU 99.1.0", "avx"]])
        bars = support.by_class(root, "rect", "bar")
        heights = [float(b.get("height")) for b in bars]
        self.assertEqual(len(bars), 4)
        self.assertAlmostEqual(heights[1] / heights[0], 0.900 / 0.450, places=2)
        self.assertIn("0.900 s, 2.000×", [support.text_of(t) for t in root.iter(support.SVG + "text")])
        self.assertEqual(len(support.by_class(root, "rect", "legend")), 1)
        support.assert_ticks(self, root, 0.960)
        support.rsvg_renders(self, self.root / "chart.svg")

    def test_verdicts_in_both_directions(self):
        first = [0.400, 0.420, 0.410, 0.430, 0.405, 0.415, 0.425]
        cases = [
            ("twice as fast", [t * 0.5 for t in first], r"^50\.0% faster \(time ratio 0\.500–0\.500\)$"),
            ("a fifth faster", [t * 0.8 for t in first], r"^20\.0% faster \(time ratio 0\.800–0\.800\)$"),
            ("a fifth slower", [t * 1.2 for t in first], r"^20\.0% slower \(time ratio 1\.200–1\.200\)$"),
            ("4.67 times the time", [t * 4.67 for t in first], r"^4\.67× the time \(time ratio 4\.670–4\.670\)$"),
            ("the same", list(first), r"^no difference: within ±3% \(time ratio 1\.000–1\.000\)$"),
            # Per-round ratios 0.90 to 1.02: an interval that holds 1 but reaches beyond 3%.
            ("10% either way", [t * f for t, f in zip(first, (0.90, 1.02, 0.95, 0.98, 0.92, 1.01, 0.96))],
             r"^cannot tell \(time ratio 0\.9\d\d–1\.0\d\d\)$"),
        ]
        for name, times, verdict in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", first), self.stub("clang++", times)]
                status, out, err = self.compare(chosen, len(first))
                self.assertEqual(status, 0, err)
                self.assertRegex(self.rows(out)["clang++"][9], verdict)

    def test_too_few_rounds_for_the_u_test_cannot_tell_however_far_apart(self):
        chosen = [self.stub("g++", [0.2, 0.21, 0.2]), self.stub("g++@sse2", [1.2, 1.21, 1.2], kernels=("sse2",))]
        status, out, err = self.compare(chosen, 3)
        self.assertEqual(status, 0, err)
        self.assertTrue(self.rows(out)["g++@sse2"][9].startswith("cannot tell: 3 rounds cannot reach p < 0.01"))

    def test_runs_of_one_build_that_disagree_on_the_kernel_are_a_warning(self):
        chosen = [self.stub("g++", [0.4] * 4, kernels=("avx512", "avx", "avx512", "avx512")),
                  self.stub("clang++", [0.4] * 4, kernels=("avx512",))]
        status, out, err = self.compare(chosen, 4)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.rows(out)["g++"][3], "avx512/avx")
        self.assertIn("Warning: g++: its runs disagree on the kernel (avx512 in 3, avx in 1 of 4 rounds)", out)
        self.assertNotIn("clang++: its runs disagree", out)

    def test_a_listing_that_fails_or_names_no_kernel_stops_the_comparison(self):
        cases = [
            ("refused", 'echo "firbench-kernels: this build is pinned to the avx512 kernel" >&2; exit 3',
             "g++: firbench-kernels failed (exit 3): firbench-kernels: this build is pinned to the avx512 kernel"),
            ("no kernel named", "echo kernel lanes; exit 0", "g++: firbench-kernels failed (exit 0): kernel lanes"),
        ]
        for name, listing, message in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", [0.4]), self.stub("clang++", [0.4])]
                script = chosen[0].folder / "firbench-kernels"
                script.write_text(script.read_text().replace('k=$(head -n 1 "$dir/kernels")', listing + "\nk="))
                status, out, err = self.compare(chosen, 1)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)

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
                chosen = [self.stub("g++", [0.4]), self.stub("clang++", [0.4], **second)]
                status, out, err = self.compare(chosen, 1)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                for b in chosen:
                    self.assertEqual((b.folder / "times").read_text(), "0.400000\n")

    def test_one_setting_twice_is_two_builds_of_one_folder(self):
        chosen = [self.stub("g++", [0.40, 0.41, 0.42])]
        again = builds.Build("g++", "g++", "", "", chosen[0].folder)
        chosen.append(again)
        (chosen[0].folder / "times").write_text("0.400000\n0.410000\n0.420000\n0.400000\n0.410000\n0.420000\n")
        builds.name_each(chosen)
        status, out, err = self.compare(chosen, 3)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(self.rows(out)), ["g++ #1", "g++ #2"])
        cases = [(["g++", "g++@avx"], "avx", None),
                 (["clang++:-O2 -march=native", "clang++:-O2_-march=native"], None,
                  "'clang++:-O2 -march=native' and 'clang++:-O2_-march=native' would share the build folder "
                  "clang++_-O2_-march=native: write their flags alike")]
        for settings, kernel, message in cases:
            with self.subTest(settings):
                made = []
                for setting in settings:
                    compiler, flags, pinned = builds.parse_setting(setting, kernel)
                    made.append(builds.Build(setting, compiler, flags, pinned,
                                             self.root / builds.folder_name(compiler, flags, pinned)))
                if message is None:
                    builds.name_each(made)
                    self.assertEqual([b.setting for b in made], settings)
                else:
                    with self.assertRaises(ValueError) as caught:
                        builds.name_each(made)
                    self.assertEqual(str(caught.exception), message)

    def test_an_unwritable_chart_stops_before_any_build(self):
        done = support.script("compare-builds", "--root", self.root / "builds", "--svg", self.root / "none/c.svg",
                              "g++")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, "", f"compare-builds: {self.root}/none/c.svg: could not write it: no folder "
                          f"{self.root}/none\n"))
        self.assertFalse((self.root / "builds").exists())

    def test_a_build_that_fails_is_named_with_the_compilers_words(self):
        # The project's own namespace made a number: the configure step passes, the first source fails.
        done = support.script("compare-builds", "--root", self.root, "g++:-Dfirbench=1", timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertRegex(done.stderr, r"^compare-builds: g\+\+:-Dfirbench=1: build failed: .*error")
        self.assertNotIn("internal error", done.stderr)

    def test_inexact_floating_point_flags_are_refused_with_the_reason(self):
        done = support.script("compare-builds", "--root", self.root, "g++:-O2 -ffast-math")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "compare-builds: g++:-O2 -ffast-math: refused at configure time: "
                         "CMAKE_CXX_FLAGS asks for inexact floating point (-O2 -ffast-math); firbench must compute "
                         "plain IEEE doubles\n")

    def test_settings_name_a_compiler_flags_kernel_and_a_folder_of_their_own(self):
        cases = [("g++", None, ("g++", "", ""), "g++"),
                 ("clang++:-O2 -march=native", None, ("clang++", "-O2 -march=native", ""), "clang++_-O2_-march=native"),
                 ("/usr/bin/g++-12:-O3", "reference", ("/usr/bin/g++-12", "-O3", "reference"),
                  "usr_bin_g++-12_-O3@reference"),
                 ("g++@avx512", "reference", ("g++", "", "avx512"), "g++@avx512"),
                 ("clang++:-O2@avx", None, ("clang++", "-O2", "avx"), "clang++_-O2@avx")]
        for setting, kernel, parsed, folder in cases:
            with self.subTest(setting):
                self.assertEqual(builds.parse_setting(setting, kernel), parsed)
                self.assertEqual(builds.folder_name(*parsed), folder)
        for bad in (":-O2", "g++@", "g++@AVX 2"):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    builds.parse_setting(bad)


if __name__ == "__main__":
    unittest.main()
