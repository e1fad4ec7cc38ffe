#!/usr/bin/python3
"""The names that cross from firbench_bench to the bench scripts, kept in one
list (harness/harness_names.inc): the list is read strictly; the JSON the
harness writes, and the runs stored before, hold the list's names and no
others; and the scripts read no run key the list does not hold."""

import ast
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import support
from firbench_bench import names

# A build folder with firbench_bench built (CTest passes it).
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")
# One short repetition of a benchmark of each family that writes counters:
# a kernel, the probe alone and on all cores, the paired rounds on one
# thread and in step.
FILTER = ("--benchmark_filter=^(kernel/reference/|paired/kernel/reference/|peak/scalar/|"
          "allcores/real_time/threads:1$|allpeak/[^/]+/real_time/threads:1$|"
          "paired/allcores/iterations:1/real_time/threads:1$)")
# What Google Benchmark itself writes of each benchmark, beside its counters.
BENCHMARK_FIELDS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
                    "error_occurred", "error_message", "aggregate_name", "aggregate_unit"}
# Keys the scripts read that are no run's: their own rows and columns (the
# store's rows hold "commit", "date" and "digest" as columns of their own),
# Slurm's and the OS's fields, argparse's, Google Benchmark's per benchmark.
OWN_KEYS = BENCHMARK_FIELDS | {
    "benchmarks", "context", "rate", "rates", "min", "max", "spread", "repetitions", "ticks", "host", "machine",
    "cpu", "size", "level", "model name", "arguments", "command", "file", "ExitCode", "JobState", "Reason",
    "RunTime", "TimeLimit", "TERM", "XDG_DATA_HOME", "allow_abbrev", "formatter_class"}
# A key older harnesses wrote that stored runs still hold and nothing reads:
# the host name, now Google Benchmark's host_name alone.
RETIRED = {"host"}
STORE_COLUMNS = {("charts.py", "commit"), ("charts.py", "date"), ("site.py", "digest")}

LISTED_KEYS = set(names.of_kind("CONTEXT", "CONTEXT_IF", "GIVEN", "LIBRARY"))
COUNTERS = set(names.of_kind("COUNTER"))


def unlisted(doc, retired=()):
    """The context keys and benchmark fields of a run that the list does not hold."""
    prefixes = tuple(names.of_kind("CONTEXT_PREFIX"))
    out = {k for k in doc["context"] if k not in LISTED_KEYS | set(retired) and not k.startswith(prefixes)}
    return out | {k for b in doc["benchmarks"] for k in b if k not in COUNTERS | BENCHMARK_FIELDS}


class TheList(unittest.TestCase):
    def test_each_line_gives_a_constant_and_a_malformed_line_stops_the_scripts(self):
        good = '// a comment\n\nFIRBENCH_HARNESS_NAME(COUNTER, clockCpuHz, "clock Hz, cpu time")\n'
        self.assertEqual(names.parse(good), [("COUNTER", "clockCpuHz", "clock Hz, cpu time")])
        self.assertEqual((names.constant("clockCpuHz"), names.constant("width512")), ("CLOCK_CPU_HZ", "WIDTH512"))
        line = 'FIRBENCH_HARNESS_NAME(COUNTER, clockHz, "clock Hz")'
        for bad, why in (('FIRBENCH_HARNESS_NAME(COUNTER, clockHz, "clock Hz"', "unclosed"),
                         ('FIRBENCH_HARNESS_NAME(COUNTER, clockHz, clock Hz)', "unquoted"),
                         ('FIRBENCH_HARNESS_NAME(COUNTRE, clockHz, "clock Hz")', "unknown kind"),
                         ('FIRBENCH_HARNESS_NAME(COUNTER, clockHz, "")', "empty name"),
                         (line + ' // clock', "trailing text"),
                         ('# ' + line, "another language's comment"),
                         (line + '\n' + line.replace('"clock Hz"', '"clock"'), "identifier twice"),
                         (line + '\n' + line.replace("clockHz", "clock"), "name twice")):
            with self.subTest(why), self.assertRaisesRegex(ValueError, r"^<list>:\d+: "):
                names.parse(f"// first\n{bad}\n", "<list>")

    def test_the_stored_runs_hold_the_lists_names_and_no_others(self):
        # Renaming a name in the list leaves every stored run unreadable.
        for fixture in sorted(support.FIXTURES.glob("*.json")):
            with self.subTest(fixture.name):
                self.assertEqual(unlisted(json.loads(fixture.read_text()), RETIRED), set())

    def test_bench_run_gives_the_machine_label_the_scripts_read(self):
        self.assertIn(f'"--benchmark_context={names.MACHINE_LABEL}=$label"', (support.BENCH / "run").read_text())

    def test_the_scripts_read_the_runs_keys_by_the_lists_constants_alone(self):
        # A key written out where it is read escapes a rename in the list;
        # a key the list does not hold is one the harness never writes.
        listed = LISTED_KEYS | COUNTERS | set(names.of_kind("FAMILY"))
        bare, unknown = [], []
        for path in sorted((support.BENCH / "firbench_bench").glob("*.py")):
            for node in ast.walk(ast.parse(path.read_text())):
                if isinstance(node, ast.Subscript):
                    key = node.slice
                elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and \
                        node.func.attr in ("get", "pop", "setdefault") and node.args:
                    key = node.args[0]
                else:
                    continue
                if not (isinstance(key, ast.Constant) and isinstance(key.value, str)):
                    continue
                where = f"{path.name}:{node.lineno}: {key.value!r}"
                if key.value in listed and (path.name, key.value) not in STORE_COLUMNS:
                    bare.append(where)
                elif key.value not in listed and key.value not in OWN_KEYS:
                    unknown.append(where)
        self.assertEqual(bare, [], "keys read as bare strings, not the list's constants")
        self.assertEqual(unknown, [], "keys the list does not hold")


@unittest.skipUnless(BUILD, "FIRBENCH_BUILD_DIR names no build folder with firbench_bench")
class TheHarness(unittest.TestCase):
    def harness(self, *args):
        return subprocess.run([str(Path(BUILD) / "firbench_bench"), *args], capture_output=True, text=True,
                              timeout=120)

    def test_a_run_writes_every_name_of_the_list_and_no_other(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "run.json"
            ran = self.harness(FILTER, "--benchmark_min_time=0.01", "--benchmark_repetitions=1",
                               f"--benchmark_out={out}")
            self.assertEqual(ran.returncode, 0, ran.stderr)
            doc = json.loads(out.read_text())
        self.assertEqual(unlisted(doc), set())
        self.assertEqual(set(names.of_kind("CONTEXT")) - set(doc["context"]), set())
        written = {k for b in doc["benchmarks"] for k in b}
        # Where no chain of adds takes a cycle, no clock is measured.
        expected = COUNTERS if not doc["context"][names.CLOCK].startswith("none") else \
            COUNTERS - {names.CLOCK_HZ, names.CLOCK_CPU_HZ}
        self.assertEqual(expected - written, set())
        # The known cores' table (src/filter/known_cores.cpp) gives its limits
        # by the harness's widths; every core in it has a scalar and a 128-bit one.
        limits = {k[len(names.CYCLE_LIMIT_OF):] for k in doc["context"] if k.startswith(names.CYCLE_LIMIT_OF)}
        self.assertLessEqual(limits, set(names.WIDTHS))
        if names.KNOWN_CORE in doc["context"]:
            self.assertLessEqual({names.SCALAR_WIDTH, names.WIDTH128}, limits)

    def test_the_benchmarks_are_of_the_lists_families_and_widths(self):
        listing = self.harness("--benchmark_list_tests")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        benchmarks = listing.stdout.split()
        families = names.of_kind("FAMILY")
        self.assertEqual([b for b in benchmarks if not b.startswith(tuple(families))], [])
        self.assertEqual([f for f in families if not any(b.startswith(f) for b in benchmarks)], [])
        widths = {b.split("/")[1] for b in benchmarks if b.startswith((names.PEAK_FAMILY, names.ALLPEAK_FAMILY))}
        self.assertIn(names.SCALAR_WIDTH, widths)
        self.assertLessEqual(widths, set(names.WIDTHS))


if __name__ == "__main__":
    unittest.main()
