"""The charts of the results store's rows: each figure's bars, sorted by
rate, and each machine and build's history over commits."""

from dataclasses import dataclass
from datetime import datetime, timezone

from . import fields, stats, svg


def label(row):
    """A bar's label: the row's machine, CPU family and model, compiler, kernel and commit."""
    return " · ".join(row.cell(f) for f in fields.FIELDS if f.label)


def figure_chart(rows, f, keys=()):
    """Horizontal bars of figure f over the rows that give it, fastest first; None where none does. Each
    bar's group carries the row's keys named in keys (for a page's filters)."""
    given = sorted((r for r in rows if r.figure(f.name)), key=lambda r: -r.figure(f.name).median)
    if not given:
        return None
    bars = []
    for row in given:
        figure = row.figure(f.name)
        count = len(figure.values)
        text = f"{f.show(figure.median)} ({count} run{'s' if count > 1 else ''})"
        fraction = row.shown(fields.BY_NAME[f.fraction]) if f.fraction else None
        if fraction:
            text += f"; of peak: {fraction[0]}"
        whisker = (figure.low / f.scale, figure.high / f.scale) if count > 1 else (None, None)
        bars.append((label(row), figure.median / f.scale, *whisker, text))
    beside = ("the median, how many runs there are and the fraction of the peak probe of the same run" if f.fraction
              else "the median and how many runs there are")
    return svg.horizontal_bars(f"firbench: {f.chart}", "one bar per machine, build and commit, fastest first: the median "
                               "over its runs, whiskers from the lowest to the highest;\nthe figure beside it is "
                               f"{beside}", bars, f.axis,
                               [{name: row.keys[name] for name in keys} for row in given] if keys else None)


# The figures of a history: the raw rate, and the two that cancel the host's
# speed, each with the stored figures that give one run's range: (field, low,
# high), low and high None where one run's range is its value alone.
RATE = ("rate", "rate_min", "rate_max")
PER_CYCLE = ("multiply_adds_per_cycle", "multiply_adds_per_cycle_q1", "multiply_adds_per_cycle_q3")
FRACTION = ("paired_fraction", "paired_fraction_q1", "paired_fraction_q3")


@dataclass
class Commit:
    """One commit of a history: its runs (oldest first) and where it stands."""
    name: str
    runs: list

    def fact(self, name):
        return next((r[name] for r in self.runs if r[name] is not None), None)

    def figure(self, names):
        """(median, low, high) of a figure over the commit's runs that give it: over two or more, their lowest
        and highest; one run, its own range (its repetitions' for the rate, its paired rounds' quartiles for
        a paired figure); None where no run gives it."""
        name, low, high = names
        given = [r for r in self.runs if r[name] is not None]
        if not given:
            return None
        if len(given) == 1:
            run = given[0]
            return (run[name], run[low] if run[low] is not None else run[name],
                    run[high] if run[high] is not None else run[name])
        figure = fields.Figure([r[name] for r in given])
        return figure.median, figure.low, figure.high


def _moment(text):
    """A date of the JSON (ISO 8601, with its offset) as a moment in UTC, or None."""
    try:
        moment = datetime.fromisoformat(text)
    except (TypeError, ValueError):
        return None
    return moment.astimezone(timezone.utc) if moment.tzinfo else moment.replace(tzinfo=timezone.utc)


def in_commit_order(commits):
    """The commits as git orders them: by the number of commits each descends from where every commit of the
    history gives it (a child counts more than its parents), then by the commit's date; where some commit
    lacks its place (a harness without git, a shallow clone), by the commit's date, and where that is
    missing too, by the date of the commit's first run."""
    by_order = all(c.fact("commit_order") is not None for c in commits)
    oldest = datetime.min.replace(tzinfo=timezone.utc)

    def key(indexed):
        first_seen, c = indexed
        when = _moment(c.fact("commit_date")) or _moment(c.runs[0]["date"]) or oldest
        return (c.fact("commit_order") if by_order else 0, when, first_seen)

    return [c for _, c in sorted(enumerate(commits), key=key)]


def history(runs):
    """The Commits of one machine and build's runs (oldest first) that give a runFilter rate, in commit order."""
    by_commit = {}
    for run in runs:
        if run["rate"] is not None:
            by_commit.setdefault(run["commit"] or "?", []).append(run)
    return in_commit_order([Commit(name, commit_runs) for name, commit_runs in by_commit.items()])


def _steps(points, where):
    """stats.steps over the points at the indices `where`, each against the one before it there:
    {index: (change, the index it is against)}."""
    return {where[j]: (change, where[j - 1]) for j, change in stats.steps([points[i] for i in where])}


@dataclass
class Marks:
    """A history's marks, {index: (change, the index it is against)}, and what judged them ("per cycle": both
    figures that cancel the host moved beyond the noise, the change that of the rate per cycle; "rate": the
    raw rate, where no run has paired rounds); the raw rate's moves that the host explains (the
    fraction of the probe held, which cancels a shared core, a slower clock and shared pipes alike); and
    the names of the commits the indices count, in commit order."""
    steps: dict
    basis: str
    host: dict
    commits: list


def marks(commits):
    """A commit is marked where its multiply-adds per cycle and its fraction of the paired probe both moved
    beyond the noise, the same way, against the commit before it that gives both: neither range (its runs'
    lowest to highest, one run's quartiles of its paired rounds) overlaps the other's. Without paired
    rounds in any run, the raw rate's range (one run: its repetitions') decides instead."""
    rate = [c.figure(RATE) for c in commits]
    per_cycle = [c.figure(PER_CYCLE) for c in commits]
    fraction = [c.figure(FRACTION) for c in commits]
    paired = [i for i in range(len(commits)) if per_cycle[i] and fraction[i]]
    everywhere = list(range(len(commits)))
    names = [c.name for c in commits]
    if not paired:
        return Marks(_steps(rate, everywhere), "rate", {}, names)
    cycles, fractions = _steps(per_cycle, paired), _steps(fraction, paired)
    steps = {i: step for i, step in cycles.items()
             if i in fractions and fractions[i][1] == step[1] and (step[0] < 0) == (fractions[i][0] < 0)}
    host = {i: change for i, change in _steps(rate, everywhere).items()
            if i in paired and i - 1 in paired and i not in steps and i not in fractions}
    return Marks(steps, "per cycle", host, names)


def history_chart(row):
    """The history of one machine and build over its commits, in commit order: the raw rate, and where the
    runs have paired rounds the rate per cycle and the fraction of the probe, each a chart, with a mark at
    the commits marks() finds; (the SVGs, the Marks), or ([], None) without rates."""
    commits = history(row.runs)
    if not commits:
        return [], None
    found = marks(commits)
    names = found.commits
    what = ("a triangle: the rate per cycle and the fraction of the probe both moved" if found.basis == "per cycle"
            else "a triangle: the rate moved beyond the noise (no paired rounds)")
    drawn = {i: ("regression" if change < 0 else "improvement",
                 f"{names[i]}: {change:+.1%} {'per cycle' if found.basis == 'per cycle' else 'in rate'} against "
                 f"{names[before]}, beyond the range of both") for i, (change, before) in found.steps.items()}
    title = " · ".join(str(row.keys[n]) for n in fields.names_of(("machine", "build")) if n != "cpu")
    charts = []
    for names_of, heading, axis, scale in (
            (RATE, "runFilter over commits", "multiply-adds per second (10^9)", 1e9),
            (PER_CYCLE, "runFilter per cycle", "multiply-adds per cycle", 1),
            (FRACTION, "runFilter's fraction of the probe", "fraction of the paired probe (%)", 0.01)):
        points = [c.figure(names_of) for c in commits]
        if not any(points):
            continue
        scaled = [tuple(v / scale for v in p) if p else None for p in points]
        one = "its repetitions" if names_of is RATE else "its paired rounds' quartiles"
        subtitle = (f"{row.keys['cpu']}\neach commit's median over its runs, whiskers lowest to highest\n"
                    f"(one run: {one}); commits in git's order\n{what}")
        charts.append(svg.history(f"{heading}: {title}", subtitle, names, scaled, drawn, axis))
    return charts, found

