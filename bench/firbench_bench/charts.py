"""The charts of the results store's rows: each figure's bars, sorted by
rate, and each machine and build's history over commits."""

from . import fields, stats, svg


def label(row):
    """A bar's label: the row's machine, CPU family and model, compiler, kernel and commit."""
    return " · ".join(row.cell(f) for f in fields.FIELDS if f.label)


def figure_chart(rows, f):
    """Horizontal bars of figure f over the rows that give it, fastest first; None where none does."""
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
                               f"{beside}", bars, f.axis)


def history(runs):
    """(commits, [(median, low, high)] per commit) of one machine and build's runs (oldest first),
    in the order each commit was first run: over its runs' medians, or one run's repetitions."""
    by_commit = {}
    for run in runs:
        if run["rate"] is not None:
            by_commit.setdefault(run["commit"] or "?", []).append(run)
    points = []
    for commit_runs in by_commit.values():
        figure = fields.Figure([r["rate"] for r in commit_runs])
        if len(commit_runs) == 1:
            low, high = commit_runs[0]["rate_min"], commit_runs[0]["rate_max"]
        else:
            low, high = figure.low, figure.high
        points.append((figure.median, low, high))
    return list(by_commit), points


def history_chart(row):
    """The history of one machine and build over its commits, with a mark where a commit's rate moved
    beyond the noise of the one before; (the SVG, the marks [(commit, change)]), or (None, []) without rates."""
    commits, points = history(row.runs)
    if not points:
        return None, []
    steps = stats.steps(points)
    marks = {i: ("regression" if change < 0 else "improvement",
                 f"{commits[i]}: {change:+.1%} against {commits[i - 1]}, beyond the range of both")
             for i, change in steps}
    scaled = [(m / 1e9, lo / 1e9, hi / 1e9) for m, lo, hi in points]
    title = " · ".join(str(row.keys[n]) for n in fields.names_of(("machine", "build")) if n != "cpu")
    text = svg.history(f"runFilter over commits: {title}", f"{row.keys['cpu']}; each commit's median over its runs, "
                       "whiskers from the lowest to the highest (one run: its repetitions);\na triangle marks a commit "
                       "whose range and that of the commit before do not overlap", commits, scaled, marks,
                       "multiply-adds per second (10^9)")
    return text, [(commits[i], change) for i, change in steps]
