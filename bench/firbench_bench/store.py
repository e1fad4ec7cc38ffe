"""The results store: runs of firbench_bench from any machine, in one SQLite
file, each checked on the way in (the known state digest, no failed
benchmark, some results) and added in a transaction of its own, a run
stored already skipped. Each run keeps its whole JSON and a column for
every field of fields.FIELDS, which is what the table, the chart, the CSV
and the page read. The file is marked as a store (APPLICATION_ID), and no
other SQLite file is opened for writing."""

import json
import os
import signal
import sqlite3
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path

from . import digest, fields
from . import names as harness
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
    Columns("commit_date", "commit_order", "multiply_adds_per_cycle_q1", "multiply_adds_per_cycle_q3"),
]
VERSION = len(MIGRATIONS)

# SQLite's application_id of a results store ("FIRB"), set when the store is
# made. A store made before the mark is told from another program's file by
# its schema, and marked when it is opened.
APPLICATION_ID = 0x46495242

# How long a command waits for another process's write lock, by default.
TIMEOUT = 5.0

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
    found = doc["context"].get(harness.DIGEST)
    if found is None:
        return "no state digest in its context (a harness that predates the digest)"
    if found != digest.KNOWN:
        return f"its state digest is {found}, not the known {digest.KNOWN}: that build computes another filter"
    if not medians(doc):
        return "no benchmark results in it"
    return None


class Locked(Failure):
    """Another process held the store's write lock for longer than the timeout."""


def busy(error):
    return isinstance(error, sqlite3.OperationalError) and getattr(error, "sqlite_errorcode", None) in (
        sqlite3.SQLITE_BUSY, sqlite3.SQLITE_LOCKED)


def first_version_columns():
    """The columns of the runs table as the first version made it."""
    db = sqlite3.connect(":memory:")
    try:
        db.executescript(MIGRATIONS[0])
        return {row[1] for row in db.execute("PRAGMA table_info(runs)")}
    finally:
        db.close()


def foreign(path, timeout):
    """Why the SQLite file at path is not a results store, or None; read without writing a byte of it.
    With no write-ahead log beside it the file is read as immutable, which takes no lock and leaves
    no file beside it; with one, read only, through the log."""
    wal = path.with_name(path.name + "-wal").exists()
    uri = path.resolve().as_uri() + ("?mode=ro" if wal else "?immutable=1")
    db = sqlite3.connect(uri, uri=True, timeout=timeout)
    try:
        application_id = db.execute("PRAGMA application_id").fetchone()[0]
        if application_id == APPLICATION_ID:
            return None
        if application_id:
            return f"another program's SQLite file (its application_id is {application_id & 0xFFFFFFFF:#010x}, a " \
                   f"results store's {APPLICATION_ID:#010x})"
        objects = db.execute("SELECT type, name, tbl_name FROM sqlite_master").fetchall()
        tables = sorted(name for kind, name, _ in objects if kind == "table")
        if not tables:
            return "an SQLite file of no tables, not marked as a results store"
        # A store made before the mark: its runs table with the first version's columns and its
        # indexes, nothing else, and a version.
        if (any(table != "runs" for _, _, table in objects) or db.execute("PRAGMA user_version").fetchone()[0] < 1
                or not first_version_columns() <= {row[1] for row in db.execute("PRAGMA table_info(runs)")}):
            return f"another program's SQLite file (its tables: {', '.join(tables)})"
        return None
    finally:
        db.close()


class Store:
    def __init__(self, path=None, create=False, timeout=TIMEOUT):
        """The store at path; only with create may it be made, in a new or an empty file. Any other
        file is refused as it is; a lock held by another process is waited for up to timeout seconds."""
        self.path = Path(path) if path else default_path()
        self.timeout = timeout
        new = not self.path.exists() or self.path.is_file() and self.path.stat().st_size == 0
        if not create:
            if not self.path.exists():
                raise Failure(f"no results store at {self.path} (bench/results add makes one)")
            if new:
                raise Failure(f"{self.path}: an empty file, not a results store (bench/results add makes one)")
        try:
            if not new:
                reason = foreign(self.path, timeout)
                if reason:
                    raise Failure(f"{self.path}: {reason}; not a results store, left as it was")
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self.db = sqlite3.connect(self.path, isolation_level=None, timeout=timeout)
            # The mark comes first, so that a store is never left unmarked.
            if self.db.execute("PRAGMA application_id").fetchone()[0] != APPLICATION_ID:
                with self.transaction():
                    self.db.execute(f"PRAGMA application_id = {APPLICATION_ID}")
            self.db.execute("PRAGMA journal_mode=WAL")
            self.migrate()
        except sqlite3.DatabaseError as e:
            if busy(e):
                raise self.locked() from None
            raise Failure(f"{self.path}: not a results store ({e})") from None
        except OSError as e:
            raise Failure(f"{self.path}: {e.strerror}") from None

    def locked(self):
        return Locked(f"{self.path}: the store is locked by another process; waited {self.timeout:g} s for it")

    @contextmanager
    def transaction(self):
        """One transaction, taken before anything is read: committed when the block ends, rolled back
        when it raises (or never, when the process dies first)."""
        try:
            self.db.execute("BEGIN IMMEDIATE")
        except sqlite3.OperationalError as e:
            if busy(e):
                raise self.locked() from None
            raise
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
        failure there (the report of it) leaves nothing stored; (its id, True), or (the id it
        has, False) for a run stored already; a Failure with the reason if the store refuses it."""
        reason = refusal(doc)
        if reason:
            raise Failure(reason)
        sha = fingerprint(doc)
        values = fields.read(doc)
        columns = ["added", "source", "sha256", "document"] + [f.column for f in fields.FIELDS]
        with self.transaction():
            old = self.db.execute("SELECT id FROM runs WHERE sha256 = ?", (sha,)).fetchone()
            if old:
                return old[0], False
            cursor = self.db.execute(
                f"INSERT INTO runs ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                [datetime.now(timezone.utc).isoformat(timespec="seconds"), str(source), sha, json.dumps(doc)] +
                [values[f.name] for f in fields.FIELDS])
            if os.environ.get(KILL_HOOK) == str(ordinal):
                os.kill(os.getpid(), signal.SIGKILL)
            stored(cursor.lastrowid)
        return cursor.lastrowid, True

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
