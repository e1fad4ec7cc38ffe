"""The charts of the results store's rows: each figure's bars, sorted by
rate."""

from . import fields, svg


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
        text = f"{f.show(figure.median)}"
        fraction = row.figure(f.fraction) if f.fraction else None
        if fraction:
            text += f", {fields.BY_NAME[f.fraction].show(fraction.median)} of peak"
        text += f" ({count} run{'s' if count > 1 else ''})"
        whisker = (figure.low / 1e9, figure.high / 1e9) if count > 1 else (None, None)
        bars.append((label(row), figure.median / 1e9, *whisker, text))
    return svg.horizontal_bars(f"firbench: {f.chart}", "one bar per machine, build and commit, fastest first: the median "
                               "over its runs, whiskers from the lowest to the highest;\nthe figure beside it is the "
                               "median, its fraction of the peak probe of the same run, and how many runs there are",
                               bars, "multiply-adds per second (10^9)")
