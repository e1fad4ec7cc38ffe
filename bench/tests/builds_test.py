#!/usr/bin/python3
"""bench/compare-builds on stub builds (and one real configure that must be
refused): the table, the verdicts from the rounds, the kernels the runs used."""

import contextlib
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import builds, cli

DIGEST = "feb2824e42291139"
# A build folder with firbench_bench built (CTest passes it).
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")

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

    def stub(self, setting, times, digest=DIGEST, status=0, kernels=("avx",), compiled=None):
        """A build folder of the setting whose programs report the times and kernels; compiled: the options
        its compile_commands.json gives every file (by default the setting's flags, -O3 -DNDEBUG where they
        give no -O level), or False for no such file."""
        compiler, flags, kernel = builds.parse_setting(setting)
        folder = self.root / builds.folder_name(compiler, flags, kernel)
        folder.mkdir()
        if compiled is None:
            compiled = f"{flags} -DNDEBUG" if "-O" in flags else f"{flags} -O3 -DNDEBUG".strip()
        if compiled is not False:
            (folder / "compile_commands.json").write_text(json.dumps([
                {"directory": str(folder), "file": f"/src/{name}.cpp", "command": f"/usr/bin/{compiler} "
                 f"-DFIRBENCH_ARCH=FIRBENCH_X86_64 -I/src {compiled} -ffp-contract=off {extra}-std=c++20 -o "
                 f"{name}.o -c /src/{name}.cpp"} for name, extra in (("main", ""), ("kernel_avx512", "-mavx512f "))]))
        out = f'echo "state digest after one call: {digest} ({kernels[0]} kernel)"' if digest else ":"
        for name, text in (("firbench-kernels", KERNELS.format(out=out, status=status)), ("firbench", FIRBENCH)):
            (folder / name).write_text(text)
            (folder / name).chmod(0o755)
        (folder / "times").write_text("".join(f"{t:.6f}\n" for t in times))
        (folder / "kernels").write_text("".join(f"{k}\n" for k in kernels))
        return builds.Build(setting, compiler, flags, kernel, folder)

    def compare(self, chosen, rounds, **options):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.run("compare-builds", lambda _: builds.compare(chosen, rounds, self.root / "chart.svg",
                                                                       core=0, **options), [])
        return status, out.getvalue(), err.getvalue()

    def rows(self, out):
        return {line.split(" | ")[0][2:]: [c.strip() for c in line.strip("|").split("|")]
                for line in out.splitlines() if line.startswith("| ") and " | GNU" in line}

    def test_table_gives_each_builds_median_spread_ratio_and_verdict(self):
        # A long setting's label makes the chart wider than its subtitle.
        chosen = [self.stub("g++", [0.500, 0.400, 0.450, 0.420, 0.480]),
                  self.stub("clang++:-O2 -march=native -funroll-loops", [0.950, 0.800, 0.900, 0.840, 0.960]),
                  self.stub("g++@sse2", [0.501, 0.399, 0.452, 0.419, 0.481], kernels=("sse2",)),
                  self.stub("clang++", [0.300, 0.600, 0.450, 0.300, 1.200])]
        status, out, err = self.compare(chosen, 5)
        self.assertEqual(status, 0, err)
        rows = self.rows(out)
        self.assertEqual(rows["g++"][2:8], ["-O3 -DNDEBUG -ffp-contract=off -std=c++20", "avx", DIGEST, "0.450",
                                            "0.400–0.500", "1.000"])
        self.assertEqual(rows["clang++:-O2 -march=native -funroll-loops"][2],
                         "-O2 -march=native -funroll-loops -DNDEBUG -ffp-contract=off -std=c++20")
        self.assertEqual(rows["g++"][9], "the baseline")
        self.assertEqual(rows["clang++:-O2 -march=native -funroll-loops"][5:8], ["0.900", "0.800–0.960", "2.000"])
        self.assertRegex(rows["clang++:-O2 -march=native -funroll-loops"][9],
                         r"^2\.00× the time \(time ratio 1\.9\d\d–2\.0\d\d\)$")
        self.assertEqual(rows["g++@sse2"][3], "sse2")
        self.assertTrue(rows["g++@sse2"][9].startswith("no difference: within ±3%"), rows["g++@sse2"])
        self.assertTrue(rows["clang++"][9].startswith("cannot tell"), rows["clang++"])
        for b in chosen:  # every round ran every build once
            self.assertEqual((b.folder / "times").read_text(), "")
        root = support.svg_of(self.root / "chart.svg")
        support.assert_laid_out(self, root)
        support.assert_header(self, root, f"firbench builds compared: {builds.machine()}",
                              ["median seconds firbench reports, whiskers min to max of 5 interleaved pinned rounds; "
                               "the figure is the ratio of the per-round times to the first build"])
        y = support.value_axis(self, root, 0.960)
        support.assert_axis_caption(self, root, "seconds")
        [(series, colour)] = support.legend(self, root)
        self.assertEqual(series, "firbench time")
        centres = support.assert_vertical_bars(self, root, y, [(0.450, 0.400, 0.500, colour),
                                                               (0.900, 0.800, 0.960, colour),
                                                               (0.452, 0.399, 0.501, colour),
                                                               (0.450, 0.300, 1.200, colour)])
        # Under each bar its build; over its whisker its median and the table's ratio to the first.
        labels = support.by_class(root, "text", "label")
        self.assertEqual([support.lines_of(t) for t in labels],
                         [["g++", "GNU 99.1.0", "avx"],
                          ["clang++:-O2 -march=native -funroll-loops", "GNU 99.1.0", "avx"],
                          ["g++@sse2", "GNU 99.1.0", "sse2"], ["clang++", "GNU 99.1.0", "avx"]])
        values = support.by_class(root, "text", "value")
        self.assertEqual([support.text_of(t) for t in values],
                         [f"{rows[b.setting][5]} s, {rows[b.setting][7]}×" for b in chosen])
        for label, value, centre, high in zip(labels, values, centres, (0.500, 0.960, 0.501, 1.200)):
            self.assertLessEqual(abs(float(label.get("x")) - centre), 1.5)
            self.assertGreater(float(label.get("y")), y(0))
            self.assertLessEqual(abs(float(value.get("x")) - centre), 0.2)
            self.assertLess(float(value.get("y")), y(high))
        support.rsvg_renders(self, self.root / "chart.svg")

    def test_the_charts_figures_stand_apart_over_builds_of_short_names(self):
        # Names narrower than the figures over the bars ("0.147 s, 1.000×").
        chosen = [self.stub("g++", [0.147, 0.148, 0.146]), self.stub("clang++", [0.151, 0.150, 0.152]),
                  self.stub("g++@avx", [0.300, 0.301, 0.299])]
        status, out, err = self.compare(chosen, 3)
        self.assertEqual(status, 0, err)
        root = support.svg_of(self.root / "chart.svg")
        self.assertEqual([support.text_of(t) for t in support.by_class(root, "text", "value")],
                         ["0.147 s, 1.000×", "0.151 s, 1.027×", "0.300 s, 2.041×"])
        support.assert_laid_out(self, root)

    def test_verdicts_in_both_directions_and_at_their_edges(self):
        first = [0.400, 0.420, 0.410, 0.430, 0.405, 0.415, 0.425]
        by = lambda times, factors: [t * f for t, f in zip(times, factors)]
        cases = [
            ("twice as fast", first, [t * 0.5 for t in first], r"^0\.50× the time \(time ratio 0\.500–0\.500\)$"),
            ("a fifth faster", first, [t * 0.8 for t in first], r"^20\.0% faster \(time ratio 0\.800–0\.800\)$"),
            ("a fifth slower", first, [t * 1.2 for t in first], r"^20\.0% slower \(time ratio 1\.200–1\.200\)$"),
            ("4.67 times the time", first, [t * 4.67 for t in first],
             r"^4\.67× the time \(time ratio 4\.670–4\.670\)$"),
            ("the same", first, list(first), r"^no difference: within ±3% \(time ratio 1\.000–1\.000\)$"),
            # Per-round ratios 0.90 to 1.02: an interval that holds 1 but reaches beyond 3%.
            ("10% either way", first, by(first, (0.90, 1.02, 0.95, 0.98, 0.92, 1.01, 0.96)),
             r"^cannot tell \(time ratio 0\.9\d\d–1\.0\d\d\)$"),
        ]
        # At the edges: seven rounds whose times spread widely, so that the U test over them finds nothing
        # however alike the per-round ratios; and seven that part cleanly (p 0.0029) but for two rounds of
        # ratio about 1, at the low end of the first build's times for a faster build, at the high end for a
        # slower one. The verdict says no more than the interval as the table shows it.
        wide = [0.40, 0.46, 0.52, 0.43, 0.49, 0.55, 0.58]
        apart = [1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06]
        edges = [
            ("every round 5% faster, p 0.71", wide, by(wide, [0.95] * 7), "cannot tell (time ratio 0.950–0.950)"),
            ("ratios 0.99 to 1.10", wide, by(wide, (0.99, 1.10, 1.00, 1.04, 1.02, 1.06, 1.01)),
             "cannot tell (time ratio 1.000–1.060)"),
            ("an interval from 0.970", wide, by(wide, (0.97, 0.97, 0.97, 0.98, 0.99, 1.0, 1.0)),
             "no difference: within ±3% (time ratio 0.970–1.000)"),
            ("an interval from 0.969", wide, by(wide, (0.969, 0.969, 0.969, 0.98, 0.99, 1.0, 1.0)),
             "cannot tell (time ratio 0.969–1.000)"),
            ("an interval up to 1.030", wide, by(wide, (1.03, 1.03, 1.03, 1.02, 1.01, 1.0, 1.0)),
             "no difference: within ±3% (time ratio 1.000–1.030)"),
            ("an interval up to 1.031", wide, by(wide, (1.031, 1.031, 1.031, 1.02, 1.01, 1.0, 1.0)),
             "cannot tell (time ratio 1.000–1.031)"),
            ("faster at p 0.0029, an interval up to 1.000", apart, by(apart, (1.0, 1.0, 0.88, 0.88, 0.88, 0.88, 0.88)),
             "cannot tell (time ratio 0.880–1.000)"),
            # Up to 0.9996, which the table shows as 1.000.
            ("faster, an interval up to 1.000 as shown", apart,
             by(apart, (0.9996, 0.9996, 0.88, 0.88, 0.88, 0.88, 0.88)), "cannot tell (time ratio 0.880–1.000)"),
            ("faster, an interval up to 0.999", apart, by(apart, (0.999, 0.999, 0.88, 0.88, 0.88, 0.88, 0.88)),
             "12.0% faster (time ratio 0.880–0.999)"),
            ("slower at p 0.0029, an interval from 1.000", apart,
             by(apart, (1.12, 1.12, 1.12, 1.12, 1.12, 1.0, 1.0)), "cannot tell (time ratio 1.000–1.120)"),
            ("slower, an interval from 1.001", apart, by(apart, (1.12, 1.12, 1.12, 1.12, 1.12, 1.001, 1.001)),
             "12.0% slower (time ratio 1.001–1.120)"),
        ]
        for name, base, times, verdict in cases + [(n, b, t, f"^{re.escape(v)}$") for n, b, t, v in edges]:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", base), self.stub("clang++", times)]
                status, out, err = self.compare(chosen, len(base))
                self.assertEqual(status, 0, err)
                self.assertRegex(self.rows(out)["clang++"][9], verdict)

    def test_fail_if_slower_names_the_builds_beyond_it_and_the_json_holds_the_tables_verdicts(self):
        first = [0.400, 0.402, 0.401, 0.403, 0.405, 0.404, 0.406]
        by = lambda factors: [t * f for t, f in zip(first, factors)]
        # Slower by more than 5% over the whole interval; slower, but the interval reaches 1.05; slower
        # by 4%; faster; alike.
        settings = {"clang++": by([1.20] * 7), "g++:-O2": by((1.05, 1.05, 1.05, 1.05, 1.06, 1.07, 1.08)),
                    "g++@sse2": by([1.04] * 7), "clang++:-O2": by([0.5] * 7), "g++@avx": list(first)}
        cases = [("1.05", 1.05, 1, ["clang++"]), ("1.2", 1.2, 0, []), ("1.0", 1.0, 1, ["clang++", "g++:-O2", "g++@sse2"])]
        for name, factor, status, named in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", first)] + [self.stub(k, t) for k, t in settings.items()]
                status_, out, err = self.compare(chosen, 7, json_path=self.root / "v.json", factor=factor)
                rows = self.rows(out)
                said = "; ".join(f"{b}: {rows[b][9]}" for b in named)
                several = f"{len(named)} builds" if len(named) > 1 else "1 build"
                self.assertEqual((status_, err), (status, f"compare-builds: {several} slower than {factor:g}× the "
                                                  f"time allows: {said}\n" if named else ""))
                doc = json.loads((self.root / "v.json").read_text())
                self.assertEqual((doc["rounds"], doc["fail_if_slower"], doc["core"]), (7, factor, 0))
                self.assertEqual([b["build"] for b in doc["builds"]], list(rows))
                for b in doc["builds"]:
                    shown = rows[b["build"]]
                    self.assertEqual(b["words"], shown[9])
                    self.assertEqual(("–" if b["p"] is None else f"{b['p']:.4f}", f"{b['ratio']:.3f}",
                                      f"{b['median']:.3f}"), (shown[8], shown[7], shown[5]))
                    self.assertEqual(len(b["times"]), 7)
                    self.assertIs(b["slower_than_factor"], b["build"] in named)
                self.assertEqual({b["build"]: b["verdict"] for b in doc["builds"]}, {
                    "g++": "baseline", "clang++": "slower", "g++:-O2": "slower", "g++@sse2": "slower",
                    "clang++:-O2": "faster", "g++@avx": "no difference"})
                self.assertEqual(f"{doc['builds'][2]['interval'][0]:.3f}", "1.050")

    def test_too_few_rounds_for_the_u_test_cannot_tell_however_far_apart(self):
        cases = [(1, "cannot tell: 1 round, 3 at least"), (2, "cannot tell: 2 rounds, 3 at least"),
                 (3, "cannot tell: 3 rounds cannot reach p < 0.01 (time ratio 6.000–6.000)"),
                 (4, "cannot tell: 4 rounds cannot reach p < 0.01 (time ratio 6.000–6.000)")]
        for rounds, verdict in cases:
            with self.subTest(rounds=rounds):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", [0.2, 0.21, 0.2, 0.22][:rounds]),
                          self.stub("g++@sse2", [1.2, 1.26, 1.2, 1.32][:rounds], kernels=("sse2",))]
                status, out, err = self.compare(chosen, rounds)
                self.assertEqual(status, 0, err)
                p = {1: "–", 2: "–", 3: "0.1000", 4: "0.0286"}[rounds]
                self.assertEqual(self.rows(out)["g++@sse2"][8:10], [p, verdict])

    def test_the_compile_line_is_read_back_from_the_build(self):
        cases = [
            # (setting, what its files were compiled with, the table's cell, the warning)
            ("g++:-O2", "-O2 -DNDEBUG", "-O2 -DNDEBUG -ffp-contract=off -std=c++20", None),
            ("g++:-O2", "-O2 -O3 -DNDEBUG", "-O2 -O3 -DNDEBUG -ffp-contract=off -std=c++20",
             "g++:-O2: compiled with -O3 last, not the -O2 it asks for (compile line: -O2 -O3 -DNDEBUG "
             "-ffp-contract=off -std=c++20)"),
            ("g++:-march=native", "-march=native -O3 -DNDEBUG", "-march=native -O3 -DNDEBUG -ffp-contract=off "
             "-std=c++20", None),
            # A build that kept no compile_commands.json: the flags firbench-kernels names.
            ("g++:-O2", False, "-O3 -DNDEBUG (firbench-kernels)", None),
        ]
        for setting, compiled, cell, warning in cases:
            with self.subTest(setting=setting, compiled=compiled):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub(setting, [0.4, 0.41, 0.42], compiled=compiled)]
                status, out, err = self.compare(chosen, 3, json_path=self.root / "v.json")
                self.assertEqual(status, 0, err)
                self.assertEqual(self.rows(out)[setting][2], cell)
                self.assertEqual([line.removeprefix("Warning: ") for line in out.splitlines()
                                  if line.startswith("Warning: ")], [warning] if warning else [])
                [built] = json.loads((self.root / "v.json").read_text())["builds"]
                self.assertEqual((built["compile_line"], built["built_flags"], built["version"]),
                                 (None if compiled is False else cell, "-O3 -DNDEBUG", "GNU 99.1.0"))

    def test_a_real_build_gets_the_flags_it_asks_for(self):
        # Release's -O3 comes after CMAKE_CXX_FLAGS: left out where the setting gives an -O level.
        if shutil.which("g++") is None or shutil.which("cmake") is None:
            self.skipTest("no g++ or cmake")
        compiler, flags, kernel = builds.parse_setting("g++:-O2")
        build = builds.Build("g++:-O2", compiler, flags, kernel, self.root / builds.folder_name(compiler, flags, kernel))
        self.assertIsNone(builds.configure_and_build(build, 4))
        self.assertIsNone(builds.check_digest(build))
        self.assertEqual(build.built_flags, "-O2 -DNDEBUG")
        words = builds.compile_line(build.folder).split()
        self.assertIn("-O2", words)
        self.assertEqual([w for w in words if w.startswith("-O")], ["-O2"], words)
        # Every file of firbench was compiled so.
        commands = json.loads((build.folder / "compile_commands.json").read_text())
        main = next(c for c in commands if c["file"].endswith("src/app/main.cpp"))
        self.assertIn(" -O2 ", main["command"])
        self.assertNotIn("-O3", main["command"])
        status, out, err = self.compare([build], 1, timer=lambda b, core: (0.4, "avx"))
        self.assertEqual(status, 0, err)
        self.assertTrue(self.rows(out)["g++:-O2"][2].startswith("-O2 -DNDEBUG "), out)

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
        said = "built with: GNU 99.1.0; flags: -O3 -DNDEBUG; commit: 0123456789ab"
        cases = [
            ("another digest", dict(digest="0123456789abcdef"), "the builds disagree on the state digest after one "
             f"call: g++ {DIGEST}, clang++ 0123456789abcdef"),
            ("digest refused by the build", dict(status=4),
             f"clang++: firbench-kernels --digest failed (exit 4): {said}"),
            ("no digest", dict(digest=None), f"clang++: firbench-kernels --digest failed (exit 0): {said}"),
        ]
        for name, second, message in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", [0.4]), self.stub("clang++", [0.4], **second)]
                status, out, err = self.compare(chosen, 1)
                self.assertEqual((status, err), (1, f"compare-builds: {message}\n"))
                for b in chosen:
                    self.assertEqual((b.folder / "times").read_text(), "0.400000\n")

    def test_a_firbench_that_fails_stops_the_comparison(self):
        cases = [
            ("a failure", 'echo "firbench: out of memory" >&2; exit 3', "firbench failed (exit 3): firbench: out of "
             "memory"),
            ("no time reported", "echo hello; exit 0", "firbench failed (exit 0): hello"),
            ("a word on stderr", 'echo "The time to calculate=  0.4 seconds"; echo "warning: slow" >&2',
             "firbench failed (exit 0): warning: slow"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                for folder in self.root.iterdir():
                    shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
                chosen = [self.stub("g++", [0.4]), self.stub("clang++", [0.4])]
                (chosen[1].folder / "firbench").write_text(f"#!/bin/sh\n{body}\n")
                status, out, err = self.compare(chosen, 1)
                self.assertEqual((status, err), (1, f"compare-builds: clang++: {message}\n"))

    def test_the_idlest_core_is_read_from_proc_stat(self):
        def read():
            with open("/proc/stat") as f:
                return {int(line.split()[0][3:]): line.split() for line in f if re.match(r"cpu\d", line)}

        before = read()
        found = builds.idle_times()
        after = read()
        self.assertEqual(sorted(found), sorted(after))
        # Each CPU's idle and iowait ticks so far, between two readings of /proc/stat.
        for cpu, ticks in found.items():
            low, high = (int(r[cpu][4]) + int(r[cpu][5]) for r in (before, after))
            self.assertTrue(low <= ticks <= high, (cpu, low, ticks, high))
        self.assertIn(builds.pinned_core(wait=0.05), os.sched_getaffinity(0))
        # Of the cores this process may use, the one whose idle time grew most, though it is not the last.
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("one core to choose from")
        before = {cpu: 1000 for cpu in allowed}
        after = {cpu: 1000 + (50 if cpu == allowed[0] else 10) for cpu in allowed}
        with mock.patch.object(builds, "idle_times", side_effect=[before, after]), \
                mock.patch.object(builds.time, "sleep"):
            self.assertEqual(builds.pinned_core(), allowed[0])

    @unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
    def test_the_cpu_is_named_as_the_harness_names_it(self):
        # /proc/cpuinfo for compare-builds, CPUID for the harness: one CPU.
        done = subprocess.run([f"{BUILD}/firbench_bench", "--benchmark_filter=^peak/scalar",
                               "--benchmark_repetitions=1", "--benchmark_min_time=0.001", "--benchmark_format=json"],
                              capture_output=True, text=True, timeout=60)
        context = json.loads(done.stdout)["context"]
        if "cpu family" not in context:
            self.skipTest("the harness names no CPU family on this machine")
        self.assertEqual(builds.machine(), f"{context['cpu_model']} (family {context['cpu family']} model "
                         f"{context['cpu model number']} stepping {context['cpu stepping']})")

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
        # The compiler's line, where and what (GCC: "<command-line>: error: expected identifier ...").
        self.assertRegex(done.stderr, r"^compare-builds: g\+\+:-Dfirbench=1: build failed: \S+?(:\d+){0,2}: error: "
                         r"[^\n]+\n$")

    def test_the_script_configures_builds_and_times_each_setting(self):
        # A cmake of the test's own: each configure keeps its arguments, the cache holds the build type's
        # flags as CMake's would (-O3 -DNDEBUG unless given) and the compile commands put them after
        # CMAKE_CXX_FLAGS; building leaves the two programs, whose firbench takes 0.4 s, or 0.2 s where the
        # compiler is clang++.
        bin_dir = self.root / "bin"
        bin_dir.mkdir()
        programs = {"firbench-kernels": KERNELS.format(out=f'echo "state digest after one call: {DIGEST} (avx '
                                                           'kernel)"', status=0),
                    "firbench": FIRBENCH.replace('t=$(head -n 1 "$times")\nsed -i 1d "$times"',
                                                 't=0.4; grep -qx -- -DCMAKE_CXX_COMPILER=clang++ '
                                                 '"$(dirname "$0")/configured" && t=0.2')}
        (bin_dir / "cmake").write_text(f"""#!/usr/bin/python3
import json, os, sys
from pathlib import Path
args = sys.argv[1:]
if args[0] == "--build":
    folder = Path(args[1])
    (folder / "built").write_text(" ".join(args) + "\\n")
    for name, text in {programs!r}.items():
        (folder / name).write_text(text)
        (folder / name).chmod(0o755)
    (folder / "kernels").write_text("avx\\n")
    sys.exit(0)
folder = Path(args[3])
folder.mkdir(parents=True, exist_ok=True)
given = dict(a[2:].split("=", 1) for a in args if a.startswith("-D"))
with open(folder / "configured", "a") as f:
    f.write("\\n".join(args) + "\\n")
release = given.get("CMAKE_CXX_FLAGS_RELEASE", "-O3 -DNDEBUG")
(folder / "CMakeCache.txt").write_text(f"CMAKE_CXX_FLAGS_RELEASE:STRING={{release}}\\n")
flags = f"{{given['CMAKE_CXX_FLAGS']}} {{release}}".strip()
(folder / "compile_commands.json").write_text(json.dumps([{{"file": "/s/main.cpp", "command": f"c++ -I/s {{flags}} "
                                                          "-o main.o -c /s/main.cpp"}}]))
""")
        (bin_dir / "cmake").chmod(0o755)
        # The chart inside the root, which the builds make.
        done = support.script("compare-builds", "--root", self.root / "b", "--svg", self.root / "b/c.svg", "--kernel",
                              "reference", "g++", "clang++:-O2@avx", env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        lines = done.stdout.splitlines()
        gxx, clang = self.root / "b/g++@reference", self.root / "b/clang++_-O2@avx"
        self.assertEqual(lines[:2], [f"compare-builds: configuring and building clang++:-O2@avx in {clang}",
                                     f"compare-builds: configuring and building g++ in {gxx}"])
        # In a pipe, a plain line for each round timed, what is left estimated until the last.
        for n, said in enumerate(lines[2:7], start=1):
            self.assertRegex(said, rf"^compare-builds: round {n} of 5 timed, 0:0\d elapsed"
                             rf"{', about 0:0[0-9] left' if n < 5 else ''}$")
        self.assertRegex(lines[7], r"^CPU: .*; pinned to core \d+; 5 interleaved rounds$")
        rows = self.rows(done.stdout)
        self.assertEqual(rows["g++"][2:3] + rows["g++"][5:], ["-O3 -DNDEBUG", "0.400", "0.400–0.400", "1.000", "–",
                                                              "the baseline"])
        self.assertEqual(rows["clang++:-O2@avx"][2:3] + rows["clang++:-O2@avx"][5:], [
            "-O2 -DNDEBUG", "0.200", "0.200–0.200", "0.500", "0.0079", "0.50× the time (time ratio 0.500–0.500)"])
        self.assertEqual(lines[-1], f"Chart: {self.root / 'b/c.svg'}")
        self.assertEqual(len(support.by_class(support.svg_of(self.root / "b/c.svg"), "rect", "bar")), 2)
        source = str(support.BENCH.parent)
        jobs = str(len(os.sched_getaffinity(0)))
        # The setting that gives an -O level is configured again without the build type's.
        for folder, compiler, flags, kernel, again in ((gxx, "g++", "", "reference", []),
                                                       (clang, "clang++", "-O2", "avx",
                                                        ["-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG"])):
            with self.subTest(compiler):
                configure = ["-S", source, "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                             f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_CXX_FLAGS={flags}",
                             f"-DFIRBENCH_KERNEL={kernel}", "-DBUILD_TESTING=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
                self.assertEqual((folder / "configured").read_text().splitlines(),
                                 configure + (configure + again if again else []))
                self.assertEqual((folder / "built").read_text(),
                                 f"--build {folder} -j {jobs} --target firbench firbench-kernels\n")
        # Another build type: its folders of their own, and its name in each configure.
        done = support.script("compare-builds", "--root", self.root / "b", "--build-type", "RelWithDebInfo",
                              "--rounds", "1", "g++", env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn("-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                      (self.root / "b/RelWithDebInfo/g++/configured").read_text().splitlines())

    def test_a_failing_step_is_told_by_its_first_error(self):
        cases = [
            (builds.first_error, "[ 10%] Building CXX object src/CMakeFiles/f.dir/a.cpp.o\nsrc/a.cpp:3:1: error: 'x' "
             "does not name a type\nsrc/a.cpp:9:1: error: expected ';'\ngmake[2]: *** [src/CMakeFiles/f.dir/"
             "build.make:76: a.cpp.o] Error 1\n", "src/a.cpp:3:1: error: 'x' does not name a type"),
            (builds.first_error, "gmake[2]: *** [src/CMakeFiles/f.dir/build.make:76: src/error.cpp.o] Error 1\n"
             "collect2: error: ld returned 1 exit status\n", "collect2: error: ld returned 1 exit status"),
            (builds.first_error, "one\ntwo\nthree\nfour\n", "two / three / four"),
            (builds.first_error, "\n", "no output"),
            (builds.refusal, "-- The CXX compiler identification is GNU 12.2.0\nCMake Error at CMakeLists.txt:40 "
             "(message):\n  CMAKE_CXX_FLAGS asks for inexact\n  floating point\n\n\n-- Configuring incomplete, "
             "errors occurred!\n", "CMAKE_CXX_FLAGS asks for inexact floating point"),
            (builds.refusal, "CMake Error: The source directory \"/x\" does not exist.\n-- Configuring incomplete\n",
             "CMake Error: The source directory \"/x\" does not exist."),
            (builds.refusal, "-- Detecting CXX compiler\nsomething else went wrong\n", "something else went wrong"),
            (builds.refusal, "", "no output"),
        ]
        for reason, output, said in cases:
            with self.subTest(output):
                self.assertEqual(reason(output), said)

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
