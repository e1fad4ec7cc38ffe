"""The results store: runs of firbench_bench from any machine, in one SQLite
file, each checked on the way in (the known state digest, no failed
benchmark, not stored already) and added in a transaction of its own."""

import hashlib
import json
import os
import signal
import sqlite3
import statistics
from datetime import datetime, timezone
from pathlib import Path

from . import digest, identity
from .cli import Failure
from .runs import errors, kernel_width, medians

# Each entry takes the store from the version before it to its own number
# (its index + 1); a new store runs them all. Never change one that has been
# released: add another.
MIGRATIONS = [
    # 1: the runs and what identifies them.
    """
    CREATE TABLE runs (
        id INTEGER PRIMARY KEY,
        added TEXT NOT NULL,
        source TEXT NOT NULL,
        sha256 TEXT NOT NULL UNIQUE,
        host TEXT,
        cpu TEXT,
        compiler TEXT,
        kernel TEXT,
        commit_id TEXT,
        run_date TEXT,
        digest TEXT,
        document TEXT NOT NULL
    );
    """,
    # 2: the CPU's vendor, family and model and the build flags, taken out of
    # the stored documents, and an index for the table's grouping.
    """
    ALTER TABLE runs ADD COLUMN cpu_vendor TEXT;
    ALTER TABLE runs ADD COLUMN cpu_family TEXT;
    ALTER TABLE runs ADD COLUMN cpu_model_number TEXT;
    ALTER TABLE runs ADD COLUMN build_flags TEXT;
    UPDATE runs SET
        cpu_vendor = json_extract(document, '$.context."cpu vendor"'),
        cpu_family = json_extract(document, '$.context."cpu family"'),
        cpu_model_number = json_extract(document, '$.context."cpu model number"'),
        build_flags = json_extract(document, '$.context."build flags"');
    CREATE INDEX runs_machine_build ON runs (host, cpu, compiler, build_flags, kernel, commit_id);
    """,
]
VERSION = len(MIGRATIONS)

# For the test of a killed add: the process kills itself once the Nth file's
# run is inserted, before its transaction commits.
KILL_HOOK = "FIRBENCH_RESULTS_KILL_BEFORE_COMMIT"


def default_path():
    data = os.environ.get("XDG_DATA_HOME") or str(Path.home() / ".local" / "share")
    return Path(data) / "firbench" / "results.sqlite"


def fingerprint(doc):
    """The same for the same run however its JSON is laid out."""
    return hashlib.sha256(json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def refusal(doc):
    """Why the store takes no such run, or None."""
    failed = errors(doc)
    if failed:
        return f"the run failed: {failed[0][0]}: {failed[0][1]}" + (
            f" (and {len(failed) - 1} more)" if len(failed) > 1 else "")
    found = doc["context"].get("digest")
    if found is None:
        return "no state digest in its context (a harness that predates the digest, or not firbench_bench)"
    if found != digest.KNOWN:
        return f"its state digest is {found}, not the known {digest.KNOWN}: that build computes another filter"
    if not medians(doc):
        return "no benchmark results in it"
    return None


class Store:
    def __init__(self, path=None, create=True):
        self.path = Path(path) if path else default_path()
        if not create and not self.path.exists():
            raise Failure(f"no results store at {self.path} (bench/results add makes one)")
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self.db = sqlite3.connect(self.path, isolation_level=None)
            self.db.execute("PRAGMA journal_mode=WAL")
            self.migrate()
        except sqlite3.DatabaseError as e:
            raise Failure(f"{self.path}: not a results store ({e})") from None
        except OSError as e:
            raise Failure(f"{self.path}: {e.strerror}") from None

    def version(self):
        return self.db.execute("PRAGMA user_version").fetchone()[0]

    def migrate(self):
        version = self.version()
        if version > VERSION:
            raise Failure(f"{self.path}: a store of version {version}, newer than this bench/results ({VERSION})")
        for number in range(version + 1, VERSION + 1):
            self.db.execute("BEGIN IMMEDIATE")
            try:
                for statement in MIGRATIONS[number - 1].split(";"):
                    if statement.strip():
                        self.db.execute(statement)
                self.db.execute(f"PRAGMA user_version = {number}")
                self.db.execute("COMMIT")
            except BaseException:
                self.db.execute("ROLLBACK")
                raise

    def add(self, source, doc, ordinal=1):
        """The new run's id; a Failure with the reason if the store refuses it."""
        reason = refusal(doc)
        if reason:
            raise Failure(reason)
        sha = fingerprint(doc)
        c = doc["context"]
        self.db.execute("BEGIN IMMEDIATE")
        try:
            old = self.db.execute("SELECT id FROM runs WHERE sha256 = ?", (sha,)).fetchone()
            if old:
                raise Failure(f"already stored as run {old[0]}")
            cursor = self.db.execute(
                "INSERT INTO runs (added, source, sha256, host, cpu, compiler, kernel, commit_id, run_date, digest, "
                "document, cpu_vendor, cpu_family, cpu_model_number, build_flags) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (datetime.now(timezone.utc).isoformat(timespec="seconds"), str(source), sha,
                 c.get("host") or c.get("host_name"), identity.cpu(c), c.get("compiler"), c.get("kernel"),
                 c.get("commit"), c.get("date"), c.get("digest"), json.dumps(doc), c.get("cpu vendor"),
                 c.get("cpu family"), c.get("cpu model number"), c.get("build flags")))
            if os.environ.get(KILL_HOOK) == str(ordinal):
                os.kill(os.getpid(), signal.SIGKILL)
            self.db.execute("COMMIT")
            return cursor.lastrowid
        except BaseException:
            self.db.execute("ROLLBACK")
            raise

    def runs(self):
        """(id, host, cpu, compiler, kernel, commit, date, source) of every run, oldest first."""
        return self.db.execute("SELECT id, host, cpu, compiler, kernel, commit_id, run_date, source FROM runs "
                               "ORDER BY run_date, id").fetchall()

    def document(self, run_id):
        row = self.db.execute("SELECT document FROM runs WHERE id = ?", (run_id,)).fetchone()
        if row is None:
            raise Failure(f"no run {run_id} in {self.path} (bench/results list shows them)")
        return json.loads(row[0])

    def remove(self, run_ids):
        self.db.execute("BEGIN IMMEDIATE")
        try:
            for run_id in run_ids:
                if self.db.execute("DELETE FROM runs WHERE id = ?", (run_id,)).rowcount == 0:
                    raise Failure(f"no run {run_id} in {self.path}; nothing removed")
            self.db.execute("COMMIT")
        except BaseException:
            self.db.execute("ROLLBACK")
            raise

    def summaries(self):
        """One summary (see summarise) per stored run, oldest first."""
        return [summarise(run_id, json.loads(doc))
                for run_id, doc in self.db.execute("SELECT id, document FROM runs ORDER BY run_date, id")]


def summarise(run_id, doc):
    """What the table shows of one run."""
    c = doc["context"]
    results = medians(doc)
    run = results.get("runFilter")
    operations = int(c.get("run multiply-adds", "0") or 0)
    out = {
        "run": run_id, "host": c.get("host") or c.get("host_name") or "", "cpu": identity.cpu(c),
        "family_model": identity.family_model(c), "compiler": c.get("compiler", ""),
        "flags": c.get("build flags", ""), "kernel": c.get("kernel", ""), "digest": c.get("digest", ""),
        "date": c.get("date", ""), "commit": c.get("commit", ""),
        "run_seconds": None, "rate": None, "rate_min": None, "rate_max": None, "peak_fraction": None,
        "threads": None, "allcores_rate": None, "allcores_fraction": None,
    }
    if run:
        out.update(rate=run["rate"], rate_min=run["min"], rate_max=run["max"],
                   run_seconds=operations / run["rate"] if operations else None)
        peak = results.get(f"peak/{kernel_width(c, 'runFilter', run)}")
        if peak:
            out["peak_fraction"] = run["rate"] / peak["rate"]
    threads = sorted(int(n.rsplit(":", 1)[1]) for n in results if n.startswith("allcores/threads:"))
    if threads:
        most = threads[-1]
        allcores = results[f"allcores/threads:{most}"]
        out.update(threads=most, allcores_rate=allcores["rate"])
        peak = results.get(f"allpeak/{c.get('allpeak width', '')}/threads:{most}")
        if peak:
            out["allcores_fraction"] = allcores["rate"] / peak["rate"]
    return out


def machine_build(summary):
    return tuple(summary[k] for k in ("host", "cpu", "compiler", "flags", "kernel", "commit"))


def newest_per_machine_and_build(summaries):
    """The newest run of each machine and build, with the number of runs it stands for."""
    groups = {}
    for s in summaries:
        groups.setdefault(machine_build(s), []).append(s)
    out = []
    for runs in groups.values():
        newest = max(runs, key=lambda s: (s["date"], s["run"]))
        out.append({**newest, "runs": len(runs),
                    "rate_median_of_runs": statistics.median(r["rate"] for r in runs if r["rate"])
                    if any(r["rate"] for r in runs) else None})
    return sorted(out, key=lambda s: (s["cpu"], s["host"], s["compiler"], s["kernel"], s["date"]))

