"""What the results store keeps of each run, in one table: every field's
name, how it is read from the run's JSON, its SQL column, its heading and
its CSV name. The store's insert and migrations, bench/results table, chart
and export, and the published page are all made from FIELDS, so that a new
field is one row here and one migration line in store.py.

A field is of one of four kinds:
- "machine", "build", "commit": what names a machine (its label or host
  name, and its CPU), a build of firbench on it (compiler, flags, kernel)
  and the commit it was built from; the table has one row per machine,
  build and commit, the page one history per machine and build;
- "figure": a number each run gives or lacks; a row shows the median over
  its runs that give it, their spread and how many they are;
- "fact": what the newest run of a row that gives it says (its date);
- "identity": a fact of the machine, on the page beside its name.

A field with a heading is a column of the table and of the page's table,
but for an identity or a figure of the machine (its clock): the page shows
those with the machine's identity. A fraction of peak gives way in its cell
to the same fraction from the runs' paired rounds (figures.py) where the
row's runs have them; those figures have no column of their own, and the
CSV of rows has them beside every other figure with a heading. So does the
share of the wall time the thread ran with its quartiles: on a shared core
the cell says so ("shared core: this thread ran 50% (49–51%) of the wall
time").
"""

import statistics
from dataclasses import dataclass, field
from functools import cached_property
from typing import Callable, Optional

from . import figures, identity
from . import names as harness
from .figure_text import paired_fraction_text, si, unpaired_fraction_text
from .runs import kernel_width, medians
from .scaling import all_core_peaks, scaling_rows

KEYS = ("machine", "build", "commit")


def percent(value):
    return f"{value:.0%}"


def three_decimals(value):
    return f"{value:.3f}"


def ghz(value):
    return f"{value / 1e9:.2f} GHz"


def three_significant(value):
    return f"{value:.3g}"


@dataclass(frozen=True)
class PairedColumns:
    """The figures from paired rounds that stand in a fraction of peak's cell: their median, quartiles and
    whether the probe fell short, by field name."""
    median: str
    lower: str
    upper: str
    fell_short: str

    def names(self):
        return (self.median, self.lower, self.upper, self.fell_short)


@dataclass(frozen=True)
class Field:
    name: str
    read: Callable  # Run -> the value, or None where the run does not give it
    column: str = ""  # the SQL column, the name unless another is given
    heading: Optional[str] = None  # the table's and the page's heading; None: not shown there
    csv: str = ""  # the CSV column, the name unless another is given
    kind: str = "fact"
    sql_type: str = "TEXT"
    show: Callable = str  # how a value reads in a cell
    chart: Optional[str] = None  # the page's bar chart of this figure, by its title
    axis: str = "multiply-adds per second (10^9)"  # the chart's value axis, in units of `scale`
    scale: float = 1e9
    label: bool = False  # part of a bar's label in the charts
    fraction: Optional[str] = None  # the figure that gives this one as a fraction of its peak
    among: Optional[str] = None  # a figure only of the runs where this fact is the row's largest
    paired: Optional[PairedColumns] = None  # a fraction's figures from paired rounds, shown instead where given
    quartiles: Optional[tuple] = None  # the figures of a median's quartiles: show then takes each run's
    # figures.Quartiles
    of_machine: bool = False  # a figure the page shows with the machine's identity, not in the table

    def __post_init__(self):
        object.__setattr__(self, "column", self.column or self.name)
        object.__setattr__(self, "csv", self.csv or self.name)


class Run:
    """A run's JSON with its medians, which the fields read."""

    def __init__(self, doc):
        self.doc = doc
        self.context = doc["context"]
        self.results = medians(doc)

    @cached_property
    def pairs(self):
        return figures.paired(self.doc)

    def paired(self, target, read):
        """read(the figures of the paired rounds of target, "runFilter" or "allcores/threads:4"), or None
        where the run has no paired rounds of it."""
        p = self.pairs.get(target)
        return read(p) if p else None

    def clock(self):
        """The clock over every one-thread paired round of the run, in Hz."""
        one = figures.clocks(self.doc, self.pairs).get(1)
        return one.median if one else None

    def get(self, key):
        return self.context.get(key) or None

    def rate(self, name, key="rate"):
        result = self.results.get(name)
        return result[key] if result else None

    def peak_fraction(self):
        """runFilter's rate over the peak probe of its own kernel's width, both of this run."""
        run = self.results.get(harness.RUN_FILTER)
        peak = run and self.results.get(harness.peak(kernel_width(self.context, harness.RUN_FILTER, run)))
        return run["rate"] / peak["rate"] if peak else None

    def most_threads(self):
        scaling = scaling_rows(self.results)
        return scaling[-1][0] if scaling else None

    def allcores_fraction(self):
        """allcores at the most threads over the all-core peak of as many threads, both of this run."""
        most = self.most_threads()
        allcores = self.results.get(f"{harness.ALLCORES}/threads:{most}")
        peak = allcores and all_core_peaks(self.results, self.context).get(most)
        return allcores["rate"] / peak["rate"] if peak else None

    def run_seconds(self):
        operations = int(self.context.get(harness.RUN_MULTIPLY_ADDS) or 0)
        rate = self.rate(harness.RUN_FILTER)
        return operations / rate if operations and rate else None


def run_filter(read):
    """A field of runFilter's paired rounds: read(their figures.PairedFigures)."""
    return lambda r: r.paired(harness.RUN_FILTER, read)


def all_cores(read):
    """A field of the paired rounds of allcores at the most threads."""
    return lambda r: r.paired(f"{harness.ALLCORES}/threads:{r.most_threads()}", read)


def per_cycle(p):
    return p.per_cycle.median if p.per_cycle else None


def one_thread_share(read):
    """A field of the share of the wall time the thread ran over every one-thread paired round of the run:
    read(its figures.Quartiles)."""
    def field(r):
        q = figures.shares(r.pairs)
        return read(q) if q else None
    return field


def share_cell(runs):
    """The share of the wall time the thread ran in a row's runs, each its figures.Quartiles: '100% (99–100%)'
    where no run's core was shared (the medians of their medians and quartiles), else over the runs whose core
    was, 'shared core: this thread ran 50% (49–51%) of the wall time', or where only some of them were,
    'shared core in 2 of 4 runs: this thread ran 50% (49–51%) of the wall time in those'."""
    shared = [q for q in runs if q.median < figures.SHARED_BELOW]
    chosen = shared or runs
    words = figures.share_words(figures.Quartiles(*(statistics.median(getattr(q, name) for q in chosen)
                                                    for name in ("median", "lower", "upper")), len(chosen)))
    if not shared:
        return words
    if len(shared) == len(runs):
        return f"shared core: this thread ran {words} of the wall time"
    return f"shared core in {len(shared)} of {len(runs)} runs: this thread ran {words} of the wall time in those"


FIELDS = [
    Field("machine", lambda r: identity.machine(r.context), heading="machine", kind="machine", label=True),
    Field("cpu", lambda r: identity.cpu(r.context), heading="CPU", kind="machine"),
    Field("family_model", lambda r: identity.family_model(r.context), kind="identity", label=True),
    Field("compiler", lambda r: r.get(harness.COMPILER), heading="compiler", kind="build", label=True),
    Field("flags", lambda r: r.get(harness.BUILD_FLAGS), column="build_flags", heading="flags", kind="build"),
    Field("kernel", lambda r: r.get(harness.KERNEL), heading="kernel", kind="build", label=True),
    Field("digest", lambda r: r.get(harness.DIGEST), heading="digest"),
    Field("run_seconds", Run.run_seconds, heading="runFilter s", kind="figure", sql_type="REAL",
          show=three_decimals),
    Field("rate", lambda r: r.rate(harness.RUN_FILTER), heading="multiply-adds/s", kind="figure", sql_type="REAL",
          show=lambda v: si(v, ""), chart="runFilter on one thread", fraction="peak_fraction"),
    Field("rate_min", lambda r: r.rate(harness.RUN_FILTER, "min"), kind="figure", sql_type="REAL"),
    Field("rate_max", lambda r: r.rate(harness.RUN_FILTER, "max"), kind="figure", sql_type="REAL"),
    Field("multiply_adds_per_cycle", run_filter(per_cycle), heading="multiply-adds per cycle", kind="figure",
          sql_type="REAL", show=three_significant, chart="runFilter per cycle, one thread",
          axis="multiply-adds per cycle", scale=1),
    Field("peak_fraction", Run.peak_fraction, heading="of 1-thread peak", kind="figure", sql_type="REAL",
          show=percent, paired=PairedColumns("paired_fraction", "paired_fraction_q1", "paired_fraction_q3",
                                             "probe_fell_short")),
    Field("multiply_adds_per_cycle_q1", run_filter(lambda p: p.per_cycle.lower if p.per_cycle else None),
          kind="figure", sql_type="REAL"),
    Field("multiply_adds_per_cycle_q3", run_filter(lambda p: p.per_cycle.upper if p.per_cycle else None),
          kind="figure", sql_type="REAL"),
    Field("paired_fraction", run_filter(lambda p: p.fraction.median), kind="figure", sql_type="REAL"),
    Field("paired_fraction_q1", run_filter(lambda p: p.fraction.lower), kind="figure", sql_type="REAL"),
    Field("paired_fraction_q3", run_filter(lambda p: p.fraction.upper), kind="figure", sql_type="REAL"),
    Field("probe_fell_short", run_filter(lambda p: p.probe_fell_short), kind="figure", sql_type="INTEGER"),
    Field("paired_rounds", run_filter(lambda p: p.fraction.rounds), kind="figure", sql_type="INTEGER"),
    Field("cpu_share", one_thread_share(lambda q: q.median), heading="share of wall time, one thread",
          kind="figure", sql_type="REAL", show=share_cell, quartiles=("cpu_share_q1", "cpu_share_q3")),
    Field("cpu_share_q1", one_thread_share(lambda q: q.lower), kind="figure", sql_type="REAL"),
    Field("cpu_share_q3", one_thread_share(lambda q: q.upper), kind="figure", sql_type="REAL"),
    Field("threads", Run.most_threads, heading="all-core threads", sql_type="INTEGER"),
    Field("allcores_rate", lambda r: r.rate(f"{harness.ALLCORES}/threads:{r.most_threads()}"),
          heading="all cores multiply-adds/s", kind="figure", sql_type="REAL", show=lambda v: si(v, ""),
          chart="allcores: every CPU the run may use, at once", fraction="allcores_fraction", among="threads"),
    Field("allcores_multiply_adds_per_cycle", all_cores(per_cycle), heading="all cores per cycle, each thread",
          kind="figure", sql_type="REAL", show=three_significant, among="threads",
          chart="allcores per cycle: each thread, with every CPU the run may use at once",
          axis="multiply-adds per cycle, each thread", scale=1),
    Field("allcores_fraction", Run.allcores_fraction, heading="of all-core peak", kind="figure", sql_type="REAL",
          show=percent, among="threads",
          paired=PairedColumns("allcores_paired_fraction", "allcores_paired_fraction_q1",
                               "allcores_paired_fraction_q3", "allcores_probe_fell_short")),
    Field("allcores_paired_fraction", all_cores(lambda p: p.fraction.median), kind="figure", sql_type="REAL",
          among="threads"),
    Field("allcores_paired_fraction_q1", all_cores(lambda p: p.fraction.lower), kind="figure", sql_type="REAL",
          among="threads"),
    Field("allcores_paired_fraction_q3", all_cores(lambda p: p.fraction.upper), kind="figure", sql_type="REAL",
          among="threads"),
    Field("allcores_probe_fell_short", all_cores(lambda p: p.probe_fell_short), kind="figure", sql_type="INTEGER",
          among="threads"),
    Field("date", lambda r: r.get(harness.DATE), column="run_date", heading="when", show=lambda v: v[:16]),
    Field("commit", lambda r: r.get(harness.COMMIT), column="commit_id", heading="commit", kind="commit", label=True),
    Field("commit_date", lambda r: r.get(harness.COMMIT_DATE)),
    Field("commit_order", lambda r: int(r.get(harness.COMMIT_ORDER)) if r.get(harness.COMMIT_ORDER) else None,
          sql_type="INTEGER"),
    Field("host", lambda r: r.get(harness.HOST_NAME), heading="host", kind="identity"),
    Field("label", lambda r: r.get(harness.MACHINE_LABEL), heading="label", kind="identity"),
    Field("cpu_vendor", lambda r: r.get(harness.CPU_VENDOR), kind="identity"),
    Field("cpu_family", lambda r: r.get(harness.CPU_FAMILY), kind="identity"),
    Field("cpu_model_number", lambda r: r.get(harness.CPU_MODEL_NUMBER), kind="identity"),
    Field("cpu_features", lambda r: r.get(harness.CPU_FEATURES), heading="CPU features", kind="identity"),
    Field("cpus", lambda r: identity.cpus(r.context), heading="CPUs", kind="identity"),
    Field("os", lambda r: identity.system(r.context), heading="OS", kind="identity"),
    Field("l2_cache", lambda r: next((c["size"] for c in r.get(harness.CACHES) or [] if c.get("level") == 2), None),
          heading="L2 cache", kind="identity", sql_type="INTEGER", show=lambda v: f"{v // 1024} KiB"),
    Field("known_core", lambda r: r.get(harness.KNOWN_CORE), heading="known core", kind="identity"),
    Field("clock_hz", Run.clock, heading="clock, one thread", kind="figure", sql_type="REAL", show=ghz,
          of_machine=True),
    Field("allcores_clock_hz", all_cores(lambda p: p.clock.median if p.clock else None),
          heading="clock, each thread on all cores", kind="figure", sql_type="REAL", show=ghz, of_machine=True,
          among="threads"),
    Field("allcores_cpu_share", all_cores(lambda p: p.share.median if p.share else None), kind="figure",
          sql_type="REAL", among="threads"),
]
BY_NAME = {f.name: f for f in FIELDS}
# The facts that figures are taken among: a row shows their largest value.
AMONG = {f.among for f in FIELDS if f.among}
# The columns of the table; the fields the page shows with each machine's
# identity; and the fields of the CSV of rows.
TABLE = [f for f in FIELDS if f.heading and f.kind != "identity" and not f.of_machine]
OF_MACHINE = [f for f in FIELDS if f.heading and (f.kind in ("machine", "identity") or f.of_machine)]
PAIRED = {name for f in FIELDS if f.paired for name in f.paired.names()}
QUARTILES = {name for f in FIELDS if f.quartiles for name in f.quartiles}
ROW_CSV = [f for f in FIELDS if f.heading or f.kind != "figure" or f.name in PAIRED | QUARTILES]


def read(doc):
    """{field name: value} of one run's JSON."""
    run = Run(doc)
    return {f.name: f.read(run) for f in FIELDS}


@dataclass
class Figure:
    """A figure over the runs of a row that give it."""
    values: list

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def low(self):
        return min(self.values)

    @property
    def high(self):
        return max(self.values)

    @property
    def spread(self):
        """(max - min) / median, as the reports give it over repetitions; None for one run."""
        return (self.high - self.low) / self.median if len(self.values) > 1 and self.median else None


@dataclass
class Row:
    """Runs that share a machine, build and commit (or what `by` names)."""
    keys: dict
    runs: list = field(default_factory=list)  # {field name: value, "run": id}, oldest first

    def figure(self, name):
        among = BY_NAME[name].among
        if among:
            most = self.fact(among)
            runs = [r for r in self.runs if r[among] == most]
        else:
            runs = self.runs
        values = [r[name] for r in runs if r[name] is not None]
        return Figure(values) if values else None

    def fact(self, name):
        """What the newest run that gives it says; the largest value of a fact that figures are taken among
        (the most threads that allcores ran)."""
        values = [r[name] for r in self.runs if r[name] is not None]
        if name in AMONG:
            return max(values, default=None)
        return values[-1] if values else None

    def value(self, f):
        """Field f's value in this row: a key's, a fact's, or a figure's median (a fraction's from paired
        rounds where the row's runs have them)."""
        if f.kind == "figure":
            shown = self.shown(f)
            return shown[1].median if shown else None
        return self.keys[f.name] if f.name in self.keys else self.fact(f.name)

    def shown(self, f):
        """(how figure f reads in this row, the Figure it is the median of), or None where no run gives it.
        A fraction of peak is that of the paired rounds of the runs that have them (the median of their
        medians, the medians of their quartiles, and that the probe fell short where more than half of them
        say so), else the ratio of unpaired medians, marked so."""
        paired = f.paired and self.figure(f.paired.median)
        if paired:
            median, lower, upper, short = (self.figure(name) for name in f.paired.names())
            q = figures.Quartiles(median.median, lower.median, upper.median, len(median.values))
            return paired_fraction_text(q, short.median > 0.5), paired
        figure = self.figure(f.name)
        if figure is None:
            return None
        if f.quartiles:
            lower, upper = f.quartiles
            return f.show([figures.Quartiles(r[f.name], r[lower], r[upper], 1) for r in self.runs
                           if r[f.name] is not None]), figure
        return (unpaired_fraction_text(figure.median) if f.paired else f.show(figure.median)), figure

    def cell_parts(self, f):
        """(the value as it reads, and for a figure how many runs give it and their spread)."""
        if f.kind != "figure":
            value = self.value(f)
            return (identity.UNKNOWN if value is None else f.show(value)), ""
        shown = self.shown(f)
        if shown is None:
            return identity.UNKNOWN, ""
        text, figure = shown
        count = len(figure.values)
        return text, "1 run" if count == 1 else f"{count} runs, spread {figure.spread:.1%}"

    def cell(self, f):
        """The text of field f in this row: a figure's median, with the count and spread of its runs."""
        shown, detail = self.cell_parts(f)
        return f"{shown} ({detail})" if detail else shown


def names_of(kinds):
    return [f.name for f in FIELDS if f.kind in kinds]


def by_rate(row):
    """A sort key of rows: the fastest median runFilter rate first, rows without one last."""
    figure = row.figure("rate")
    return -figure.median if figure else float("inf")


def group(runs, kinds=KEYS):
    """Rows of the runs (oldest first) that share the fields of those kinds, in the order each first appears."""
    names = names_of(kinds)
    rows = {}
    for run in runs:
        key = tuple(run[n] for n in names)
        rows.setdefault(key, Row(dict(zip(names, key)))).runs.append(run)
    return list(rows.values())


def shared_hosts(runs):
    """{host name: [machines]} where runs of more than one machine (by label, or by CPU) give one host name."""
    machines = {}
    for run in runs:
        if run["host"]:
            machines.setdefault(run["host"], set()).add((run["machine"], run["cpu"]))
    return {host: sorted(m) for host, m in sorted(machines.items()) if len(m) > 1}
