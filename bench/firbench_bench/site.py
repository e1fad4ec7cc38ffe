"""The page of the results store to publish: one HTML file with its CSS,
its script and its charts inline, which needs no network and opens from
file:// as from any web server. It holds the table of rows (sortable by any
column, filtered by CPU, compiler and kernel), each figure's bars sorted by
rate, each machine and build's history over commits in git's order (the raw
rate, the rate per cycle and the fraction of the paired probe) with the
commits marked where the figures that cancel the host moved beyond the
noise, and each machine's identity and digest.
Everything a run says is escaped on its way into the page."""

import re
from datetime import datetime, timezone
from html import escape

from . import charts, digest, fields
from .cli import Failure, write_file

FILTERS = ("cpu", "compiler", "kernel")

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #1a202c; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.85em; }
small { color: #4a5568; }
th, td { border: 1px solid #cbd5e0; padding: 0.25em 0.4em; text-align: left; vertical-align: top; }
td { white-space: nowrap; }
td small { white-space: normal; }
td.figure { text-align: right; }
td.wrap { white-space: normal; min-width: 8em; }
td.words { white-space: normal; }
td.fraction { white-space: normal; min-width: 5em; }
span.whole { white-space: nowrap; }
div.wide { overflow-x: auto; }
th[data-type] { cursor: pointer; background: #edf2f7; }
th[aria-sort="ascending"]::after { content: " \\25b2"; }
th[aria-sort="descending"]::after { content: " \\25bc"; }
.filters label { margin-right: 1em; }
figure { margin: 1em 0; overflow-x: auto; }
.side { display: flex; flex-wrap: wrap; gap: 0 2em; align-items: flex-start; }
.note, .same { color: #4a5568; }
"""

# Sorting by a column's data-sort values (numbers where the column is
# numeric, rows without a value last either way) and hiding the rows that a
# filter leaves out; the count says how many are shown.
SCRIPT = """
const table = document.getElementById("rows");
const body = table.tBodies[0];
for (const th of table.tHead.rows[0].cells) {
  th.addEventListener("click", () => {
    const column = th.cellIndex;
    const numeric = th.dataset.type === "number";
    const order = th.getAttribute("aria-sort") === "descending" ? "ascending" : "descending";
    for (const other of table.tHead.rows[0].cells) other.removeAttribute("aria-sort");
    th.setAttribute("aria-sort", order);
    const sign = order === "ascending" ? 1 : -1;
    const value = (row) => row.cells[column].dataset.sort;
    const rows = Array.from(body.rows);
    rows.sort((a, b) => {
      const x = value(a), y = value(b);
      if (x === "" || y === "") return (x === "") - (y === "");
      return sign * (numeric ? Number(x) - Number(y) : x.localeCompare(y));
    });
    for (const row of rows) body.appendChild(row);
  });
}
const filters = Array.from(document.querySelectorAll("select[data-filter]"));
function applyFilters() {
  let shown = 0;
  for (const row of body.rows) {
    const keep = filters.every((f) => f.value === "" || row.dataset[f.dataset.filter] === f.value);
    row.hidden = !keep;
    shown += keep;
  }
  document.getElementById("shown").textContent = `${shown} of ${body.rows.length} rows shown`;
}
// The charts follow the filters: a history of a machine and build left out
// is hidden, and so is each bar of a row left out, the bars below it moved
// up into its place, the axis under them and the chart's foot with them.
function chosen(element) {
  return filters.every((f) => f.value === "" || element.dataset[f.dataset.filter] === f.value);
}
function applyToCharts() {
  for (const figure of document.querySelectorAll("figure.history")) figure.hidden = !chosen(figure);
  for (const figure of document.querySelectorAll("figure.bars")) {
    const svg = figure.querySelector("svg");
    const rows = Array.from(svg.querySelectorAll("g.row"));
    const bars = rows.map((g) => g.querySelector("rect.bar"));
    const pitch = rows.length > 1 ? bars[1].y.baseVal.value - bars[0].y.baseVal.value : 0;
    svg.dataset.height ??= svg.getAttribute("height");
    let shown = 0;
    rows.forEach((g, i) => {
      g.style.display = chosen(g) ? "" : "none";
      if (chosen(g)) g.setAttribute("transform", `translate(0 ${(shown++ - i) * pitch})`);
    });
    const up = (shown - rows.length) * pitch;
    svg.querySelector("g.foot").setAttribute("transform", `translate(0 ${up})`);
    for (const line of svg.querySelectorAll("line.grid, line.axis")) {
      line.dataset.y2 ??= line.getAttribute("y2");
      line.setAttribute("y2", Number(line.dataset.y2) + up);
    }
    svg.setAttribute("height", Number(svg.dataset.height) + up);
    figure.hidden = shown === 0;
  }
}
for (const f of filters) f.addEventListener("change", applyFilters);
for (const f of filters) f.addEventListener("change", applyToCharts);
applyFilters();
applyToCharts();
"""


def attribute(value):
    return escape("" if value is None else str(value), quote=True)


def breakable(text, whole_parentheses=False):
    """The text of a cell, escaped, that may break after a date's "T" and before a commit's "-dirty" where
    the table needs the room (the text itself unchanged); with whole_parentheses, never within a pair of
    parentheses, so that a fraction's quartiles "(85%–96%)" stay on one line."""
    out = escape(text)
    if whole_parentheses:
        out = re.sub(r"(\([^()]*\))", r'<span class="whole">\1</span>', out)
    out = re.sub(r"^(\d{4}-\d\d-\d\dT)", r"\1<wbr>", out)
    return out.replace("-dirty", "<wbr>-dirty")


def columns_of(rows):
    """The table's columns, and the facts the same in every row, which are said once above it instead."""
    columns = fields.TABLE
    common = [f for f in columns if f.kind != "figure" and f.name not in ("machine", *FILTERS) and len(rows) > 1
              and len({row.cell(f) for row in rows}) == 1]
    return [f for f in columns if f not in common], [(f.heading, rows[0].cell(f)) for f in common]


def table(rows):
    columns, _ = columns_of(rows)
    head = "".join(f'<th data-type="{"number" if f.kind == "figure" else "text"}">{escape(f.heading)}</th>'
                   for f in columns) + '<th data-type="number">runs</th>'
    lines = []
    for row in rows:
        data = " ".join(f'data-{name}="{attribute(row.keys[name])}"' for name in FILTERS)
        cells = []
        for f in columns:
            shown, detail = row.cell_parts(f)
            value = row.value(f)
            kind = (' class="figure fraction"' if f.paired or f.quartiles else ' class="figure"' if f.kind == "figure" else
                    ' class="wrap"' if f.name == "cpu" else ' class="words"' if f.name == "compiler" else "")
            small = f"<br><small>{escape(detail)}</small>" if detail else ""
            cells.append(f'<td{kind} data-sort="{attribute(value)}">{breakable(shown, "fraction" in kind)}{small}</td>')
        cells.append(f'<td class="figure" data-sort="{len(row.runs)}">{len(row.runs)}</td>')
        lines.append(f"<tr {data}>{''.join(cells)}</tr>")
    return f'<table id="rows"><thead><tr>{head}</tr></thead><tbody>\n' + "\n".join(lines) + "\n</tbody></table>"


def common(rows):
    _, same = columns_of(rows)
    if not same:
        return ""
    return ('<p class="same">The same in every row: ' +
            "; ".join(f"{escape(heading)} {escape(value)}" for heading, value in same) + ".</p>")


def filters(rows):
    out = []
    for name in FILTERS:
        f = fields.BY_NAME[name]
        values = sorted({str(r.keys[name]) for r in rows if r.keys[name] is not None})
        options = '<option value="">all</option>' + "".join(
            f'<option value="{attribute(v)}">{escape(v)}</option>' for v in values)
        out.append(f'<label>{escape(f.heading)} <select data-filter="{name}">{options}</select></label>')
    return '<p class="filters">' + "".join(out) + ' <span id="shown"></span></p>'


def machines(runs):
    """Each machine's identity, from its newest run, and the digests of its runs."""
    shown = fields.OF_MACHINE
    out = []
    for row in fields.group(runs, ("machine",)):
        name = row.keys["machine"]
        cells = "".join(f"<tr><th>{escape(f.heading)}</th><td>{escape(row.cell(f))}</td></tr>" for f in shown)
        digests = sorted({r["digest"] for r in row.runs})
        builds = fields.group(row.runs, ("build",))
        runs_said = "its one run" if len(row.runs) == 1 else f"all {len(row.runs)} runs"
        cells += (f"<tr><th>state digest</th><td>{escape(', '.join(digests))} in {runs_said}</td></tr>"
                  f"<tr><th>builds</th><td>{len(builds)}</td></tr>")
        out.append(f'<section class="machine"><h3>{escape(str(name))}</h3><table>{cells}</table></section>')
    return "\n".join(out)


def moves(commits, found):
    """The commits a history's moves are at, each with its move: "abc1234 +12.0%; def5678 -8.1%"."""
    return "; ".join(f"{commits[i]} {change:+.1%}" for i, (change, _) in found.items())


def histories(runs):
    """Each machine and build's history, its charts side by side, with the filters' keys for the script."""
    out = []
    for row in fields.group(runs, ("machine", "build")):
        texts, found = charts.history_chart(row)
        if not texts:
            continue
        said = moves(found.commits, found.steps) or "none"
        how = ("its rate per cycle and its fraction of the paired probe both moved beyond the noise"
               if found.basis == "per cycle" else "by the raw rate, which a busy host moves too: no run has paired "
               "rounds")
        caption = f"Commits marked ({how}): {said}."
        if found.host:
            caption += f" Rate moves the host explains (the fraction of the probe held), not marked: {moves(found.commits, found.host)}."
        data = " ".join(f'data-{name}="{attribute(row.keys[name])}"' for name in FILTERS)
        out.append(f'<figure class="history" {data}><div class="side">{"".join(texts)}</div>'
                   f'<figcaption>{escape(caption)}</figcaption></figure>')
    return "\n".join(out) or "<p>No run with a runFilter rate.</p>"


def page(runs, all_runs):
    rows = fields.group(runs)
    rows.sort(key=fields.by_rate)
    figures = []
    for f in fields.FIELDS:
        text = charts.figure_chart(rows, f, FILTERS) if f.chart else None
        if text:
            figures.append(f'<figure class="bars" data-field="{f.name}">{text}</figure>')
    notes = "".join(f'<p class="note">{escape(line)}</p>' for line in shared_host_notes(all_runs))
    when = datetime.now(timezone.utc).isoformat(timespec="minutes")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>firbench results</title>
<style>{STYLE}</style>
</head>
<body>
<h1>firbench results</h1>
<p>{len(runs)} runs of {len(fields.group(runs, ("machine",)))} machines in {len(rows)} rows (machine, build and commit),
every one with the known state digest {escape(digest.KNOWN)}; made {escape(when)}. Each figure is the median over the
row's runs that give it, their spread (max - min) / median, and how many runs they are.</p>
{notes}
<h2>Machines and builds</h2>
{filters(rows)}
{common(rows)}
<div class="wide">{table(rows)}</div>
<h2>Fastest first</h2>
{"".join(figures)}
<h2>History over commits</h2>
<div class="side">{histories(runs)}</div>
<h2>Each machine</h2>
<div class="side">{machines(runs)}</div>
<script>{SCRIPT}</script>
</body>
</html>
"""


def shared_host_notes(all_runs):
    return [f"The host name {host} is given by runs of {len(found)} machines ("
            + "; ".join(f"{m} with {cpu}" for m, cpu in found)
            + "): a run without a label (bench/run --label NAME) is named by its host, and merges with another where "
              "the CPU is the same too."
            for host, found in fields.shared_hosts(all_runs).items()]


def write(folder, runs, all_runs):
    """Writes folder/index.html (making the folder, not its parents); its path."""
    try:
        folder.mkdir(exist_ok=True)
    except FileNotFoundError:
        raise Failure(f"{folder}: no folder {folder.parent} to make it in") from None
    except OSError as e:
        raise Failure(f"{folder}: {e.strerror}") from None
    if not folder.is_dir():
        raise Failure(f"{folder}: not a folder")
    index = folder / "index.html"
    write_file(index, page(runs, all_runs))
    return index
