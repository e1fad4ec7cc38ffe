"""The results store: runs of firbench_bench from any machine, in one SQLite
file, each checked on the way in (the known state digest, no failed
benchmark, not stored already) and added in a transaction of its own. Each
run keeps its whole JSON and a column for every field of fields.FIELDS,
which is what the table, the chart, the CSV and the page read."""

import json
import os
import signal
import sqlite3
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path

from . import digest, fields
from .cli import Failure
from .runs import errors, fingerprint, medians


@dataclass(frozen=True)
class Columns:
    """A migration that adds the columns of these fields and fills them from the stored documents."""
    names: tuple

    def __init__(self, *names):
        object.__setattr__(self, "names", names)


# Each entry takes the store from the version before it to its own number
# (its index + 1); a new store runs them all. Never change one that has been
# released, and never remove a field that one names: add another. A new field
# is its row in fields.FIELDS and a line Columns("name") here.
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
    # 3: the machine's label and identity and each run's figures, so that
    # nothing but `results show` reads a document again; the grouping is
    # done over all rows, which the index did not serve.
    "DROP INDEX runs_machine_build",
    Columns("machine", "label", "family_model", "cpu_features", "cpus", "os", "run_seconds", "rate", "rate_min",
            "rate_max", "peak_fraction", "threads", "allcores_rate", "allcores_fraction"),
    Columns("l2_cache"),
    Columns("multiply_adds_per_cycle", "paired_fraction", "paired_fraction_q1", "paired_fraction_q3",
            "probe_fell_short", "paired_rounds", "allcores_multiply_adds_per_cycle", "allcores_paired_fraction",
            "allcores_paired_fraction_q1", "allcores_paired_fraction_q3", "allcores_probe_fell_short", "clock_hz",
            "allcores_clock_hz"),
    Columns("known_core"),
    Columns("cpu_share", "cpu_share_q1", "cpu_share_q3", "allcores_cpu_share"),
]
VERSION = len(MIGRATIONS)

# For the test of a killed add: the process kills itself once the Nth file's
# run is inserted, before its transaction commits.
KILL_HOOK = "FIRBENCH_RESULTS_KILL_BEFORE_COMMIT"


def default_path():
    data = os.environ.get("XDG_DATA_HOME") or str(Path.home() / ".local" / "share")
    return Path(data) / "firbench" / "results.sqlite"


def refusal(doc):
    """Why the store takes no such run, or None."""
    failed = errors(doc)
    if failed:
        return f"the run failed: {failed[0][0]}: {failed[0][1]}" + (
            f" (and {len(failed) - 1} more)" if len(failed) > 1 else "")
    found = doc["context"].get("digest")
    if found is None:
        return "no state digest in its context (a harness that predates the digest)"
    if found != digest.KNOWN:
        return f"its state digest is {found}, not the known {digest.KNOWN}: that build computes another filter"
    if not medians(doc):
        return "no benchmark results in it"
    return None


class Store:
    def __init__(self, path=None, create=False):
        """The store at path; only with create may it be made, in a new or an empty file."""
        self.path = Path(path) if path else default_path()
        if not create:
            if not self.path.exists():
                raise Failure(f"no results store at {self.path} (bench/results add makes one)")
            if self.path.is_file() and self.path.stat().st_size == 0:
                raise Failure(f"{self.path}: an empty file, not a results store (bench/results add makes one)")
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self.db = sqlite3.connect(self.path, isolation_level=None)
            self.db.execute("PRAGMA journal_mode=WAL")
            self.migrate()
        except sqlite3.DatabaseError as e:
            raise Failure(f"{self.path}: not a results store ({e})") from None
        except OSError as e:
            raise Failure(f"{self.path}: {e.strerror}") from None

    @contextmanager
    def transaction(self):
        """One transaction, taken before anything is read: committed when the block ends, rolled back
        when it raises (or never, when the process dies first)."""
        self.db.execute("BEGIN IMMEDIATE")
        try:
            yield
        except BaseException:
            self.db.execute("ROLLBACK")
            raise
        self.db.execute("COMMIT")

    def version(self):
        return self.db.execute("PRAGMA user_version").fetchone()[0]

    def migrate(self):
        version = self.version()
        if version > VERSION:
            raise Failure(f"{self.path}: a store of version {version}, newer than this bench/results ({VERSION})")
        for number in range(version + 1, VERSION + 1):
            with self.transaction():
                step = MIGRATIONS[number - 1]
                if isinstance(step, Columns):
                    self.add_columns([fields.BY_NAME[name] for name in step.names])
                else:
                    for statement in step.split(";"):
                        if statement.strip():
                            self.db.execute(statement)
                self.db.execute(f"PRAGMA user_version = {number}")

    def add_columns(self, new):
        for f in new:
            self.db.execute(f"ALTER TABLE runs ADD COLUMN {f.column} {f.sql_type}")
        assignments = ", ".join(f"{f.column} = ?" for f in new)
        for run_id, document in self.db.execute("SELECT id, document FROM runs").fetchall():
            values = fields.read(json.loads(document))
            self.db.execute(f"UPDATE runs SET {assignments} WHERE id = ?", [values[f.name] for f in new] + [run_id])

    def add(self, source, doc, ordinal=1, stored=lambda run_id: None):
        """Stores the run and calls stored(its id) before the transaction commits, so that a
        failure there (the report of it) leaves nothing stored; a Failure with the reason
        if the store refuses it."""
        reason = refusal(doc)
        if reason:
            raise Failure(reason)
        sha = fingerprint(doc)
        values = fields.read(doc)
        columns = ["added", "source", "sha256", "document"] + [f.column for f in fields.FIELDS]
        with self.transaction():
            old = self.db.execute("SELECT id FROM runs WHERE sha256 = ?", (sha,)).fetchone()
            if old:
                raise Failure(f"already stored as run {old[0]}")
            cursor = self.db.execute(
                f"INSERT INTO runs ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                [datetime.now(timezone.utc).isoformat(timespec="seconds"), str(source), sha, json.dumps(doc)] +
                [values[f.name] for f in fields.FIELDS])
            if os.environ.get(KILL_HOOK) == str(ordinal):
                os.kill(os.getpid(), signal.SIGKILL)
            stored(cursor.lastrowid)
        return cursor.lastrowid

    def runs(self):
        """{"run": id, "source": file, and every field} of every run, oldest first."""
        names = ["id", "source"] + [f.column for f in fields.FIELDS]
        out = []
        for row in self.db.execute(f"SELECT {', '.join(names)} FROM runs ORDER BY run_date, id"):
            out.append({"run": row[0], "source": row[1], **{f.name: v for f, v in zip(fields.FIELDS, row[2:])}})
        return out

    def document(self, run_id):
        row = self.db.execute("SELECT document FROM runs WHERE id = ?", (run_id,)).fetchone()
        if row is None:
            raise Failure(f"no run {run_id} in {self.path} (bench/results list shows them)")
        return json.loads(row[0])

    def remove(self, run_ids):
        with self.transaction():
            for run_id in run_ids:
                if self.db.execute("DELETE FROM runs WHERE id = ?", (run_id,)).rowcount == 0:
                    raise Failure(f"no run {run_id} in {self.path}; nothing removed")
