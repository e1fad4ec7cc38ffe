#!/usr/bin/python3
"""bench/results: runs of three builds in and out as one table and one chart,
the refusals with their reasons, the migrations from the first version, and
a store that survives a killed add."""

import copy
import csv
import io
import json
import signal
import sqlite3
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support
from firbench_bench import store

BUILDS = [support.FIXTURES / f"build-{name}.json" for name in ("gxx", "clang", "sse2")]


class Results(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.db = self.folder / "results.sqlite"

    def tearDown(self):
        import shutil
        shutil.rmtree(self.folder)

    def results(self, *args, **kwargs):
        return support.script("results", "--db", self.db, *args, **kwargs)

    def stored(self):
        with sqlite3.connect(self.db) as db:
            return [r[0] for r in db.execute("SELECT source FROM runs ORDER BY id")]

    def test_three_builds_come_out_as_one_table_and_one_chart(self):
        done = self.results("add", *BUILDS)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([line.rsplit(" ", 1)[1] for line in done.stdout.splitlines()], ["1", "2", "3"])
        table = self.results("table")
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = [line for line in table.stdout.splitlines() if line.startswith("| AMD")]
        self.assertEqual(len(rows), 3, table.stdout)
        by_compiler = {}
        for line in rows:
            cells = [c.strip() for c in line.strip("|").split("|")]
            by_compiler[(cells[2], cells[3])] = cells
            self.assertEqual(cells[0], "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)")
        self.assertEqual(set(by_compiler), {("GNU 12.2.0 -O3 -DNDEBUG", "avx512"),
                                            ("Clang 14.0.6 -O3 -DNDEBUG", "avx512"),
                                            ("GNU 12.2.0 -O3 -DNDEBUG", "sse2")})
        doc = support.fixture("build-sse2.json")
        run = [b["multiply-adds/s"] for b in doc["benchmarks"] if b["run_name"].startswith("runFilter")
               and b["run_type"] == "iteration"]
        sse2 = by_compiler[("GNU 12.2.0 -O3 -DNDEBUG", "sse2")]
        self.assertEqual(sse2[4], "feb2824e42291139")
        self.assertEqual(sse2[5], f"{9.84e9 / sorted(run)[1]:.3f}")  # the median of three
        self.assertRegex(sse2[7], r"^\d+%$")  # of the 128-bit peak of the same run
        chart = self.results("chart", "-o", self.folder / "fleet.svg")
        self.assertEqual(chart.returncode, 0, chart.stderr)
        svg = (self.folder / "fleet.svg").read_text()
        ElementTree.fromstring(svg)
        for text in ("family 26 model 2", "sse2, feb2824e42291139", "avx512, feb2824e42291139", "Clang 14.0.6"):
            self.assertIn(text, svg)
        support.rsvg_renders(self, self.folder / "fleet.svg")
        # The filters, and the CSV of every run.
        cases = [(("--kernel", "sse2"), 1), (("--compiler", "clang"), 1), (("--cpu", "family 26 model 2"), 3),
                 (("--since", "2999-01-01"), 0), (("--until", "2999-01-01"), 3)]
        for args, count in cases:
            with self.subTest(args):
                done = self.results("export", "--csv", *args)
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = list(csv.DictReader(io.StringIO(done.stdout)))
                self.assertEqual(len(rows), count)
                for row in rows:
                    self.assertEqual(row["digest"], "feb2824e42291139")
        done = self.results("remove", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored(), [str(BUILDS[0]), str(BUILDS[2])])
        listed = self.results("list")
        self.assertEqual([line.split(" | ")[0] for line in listed.stdout.splitlines()[2:]], ["| 1", "| 3"])

    def test_a_run_is_refused_with_its_reason(self):
        self.assertEqual(self.results("add", BUILDS[0]).returncode, 0)
        good = support.fixture("build-clang.json")

        def changed(change):
            doc = copy.deepcopy(good)
            change(doc)
            return json.dumps(doc)

        def fail_one(doc):
            doc["benchmarks"][0].update(error_occurred=True, error_message="wrong output at tick 7")

        cases = [
            ("another digest", changed(lambda d: d["context"].update(digest="0123456789abcdef")),
             "its state digest is 0123456789abcdef, not the known feb2824e42291139"),
            ("no digest", changed(lambda d: d["context"].pop("digest")), "no state digest in its context"),
            ("a failed benchmark", changed(fail_one), "the run failed: runFilter/iterations:1/real_time: wrong output at tick 7"),
            ("stored already, laid out anew", json.dumps(support.fixture("build-gxx.json"), indent=4),
             "already stored as run 1"),
            ("not JSON", '{"context": {', "not valid JSON (line 1, column 14)"),
            ("empty", "", "empty file"),
            ("not a run", "[1, 2]", "not the JSON of a firbench_bench run"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                path = self.folder / "run.json"
                path.write_text(text)
                done = self.results("add", path)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(f"results: {path}: ", done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(self.stored(), [str(BUILDS[0])])

    def test_a_store_of_the_first_version_is_migrated_with_its_runs(self):
        doc = support.fixture("build-gxx.json")
        with sqlite3.connect(self.db) as db:
            db.executescript(store.MIGRATIONS[0])
            db.execute("INSERT INTO runs (added, source, sha256, host, cpu, compiler, kernel, commit_id, run_date, "
                       "digest, document) VALUES ('2026-12-24', 'old.json', ?, 'vm', 'AMD EPYC', 'GNU 12.2.0', "
                       "'avx512', 'abc', ?, 'feb2824e42291139', ?)",
                       (store.fingerprint(doc), doc["context"]["date"], json.dumps(doc)))
            db.execute("PRAGMA user_version = 1")
        db = store.Store(self.db)
        self.assertEqual(db.version(), store.VERSION)
        self.assertEqual(db.db.execute("SELECT cpu_family, cpu_model_number, build_flags FROM runs").fetchall(),
                         [("26", "2", "-O3 -DNDEBUG")])
        db.db.close()
        done = self.results("add", BUILDS[0], BUILDS[1])
        self.assertEqual(done.returncode, 1)
        self.assertIn("already stored as run 1", done.stderr)
        self.assertEqual(self.stored(), ["old.json", str(BUILDS[1])])
        self.assertEqual(len([l for l in self.results("table").stdout.splitlines() if l.startswith("| AMD")]), 2)

    def test_an_add_killed_before_its_commit_leaves_the_store_as_it_was(self):
        self.assertEqual(self.results("add", BUILDS[0]).returncode, 0)
        before = self.db.read_bytes()
        # The second file's run is inserted, then the process is killed before it commits.
        done = self.results("add", BUILDS[1], BUILDS[2], env={store.KILL_HOOK: "2"})
        self.assertEqual(done.returncode, -signal.SIGKILL)
        self.assertEqual(self.stored(), [str(BUILDS[0]), str(BUILDS[1])])
        with sqlite3.connect(self.db) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
        done = self.results("add", BUILDS[2])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored(), [str(b) for b in BUILDS])
        self.assertNotEqual(before, b"")

    def test_the_default_store_is_in_the_users_data_folder(self):
        cases = [({"XDG_DATA_HOME": str(self.folder / "data")}, self.folder / "data/firbench/results.sqlite"),
                 ({"XDG_DATA_HOME": "", "HOME": str(self.folder / "home")},
                  self.folder / "home/.local/share/firbench/results.sqlite")]
        for env, path in cases:
            with self.subTest(env):
                done = support.script("results", "add", BUILDS[0], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(path.is_file())


if __name__ == "__main__":
    unittest.main()
