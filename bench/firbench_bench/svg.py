"""The one chart writer of the bench scripts: grouped vertical bars with
whiskers, and lines over a numeric axis with a second axis on the right. It
writes plain SVG (no transforms, no scale(0)) that librsvg (rsvg-convert) and
browsers render alike."""

import math
from xml.sax.saxutils import escape, quoteattr

from .cli import write_file

COLOURS = ["#2b6cb0", "#cbd5e0", "#dd6b20", "#38a169", "#805ad5", "#d53f8c"]
# Lines need a colour that stands out on white: the bars' light grey is left out.
LINE_COLOURS = [c for c in COLOURS if c != "#cbd5e0"]
FONT = 'font-family="sans-serif" font-size="12"'


def nice_step(top, ticks=6):
    """A round step (1, 2 or 5 times a power of ten) that splits 0..top into about `ticks` parts."""
    if top <= 0:
        return 1.0
    raw = top / ticks
    power = 10 ** math.floor(math.log10(raw))
    return next(s * power for s in (1, 2, 5, 10) if s * power >= raw)


def number(value):
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:.0f}"


def _text(x, y, text, anchor="start", size=None, extra=""):
    lines = str(text).split("\n")
    size_attr = f' font-size="{size}"' if size else ""
    if len(lines) == 1:
        return f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}"{size_attr}{extra}>{escape(lines[0])}</text>'
    spans = "".join(f'<tspan x="{x:.1f}" dy="{0 if i == 0 else 14}">{escape(line)}</tspan>'
                    for i, line in enumerate(lines))
    return f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}"{size_attr}{extra}>{spans}</text>'


def _opening(width, height):
    """An SVG's first elements: its canvas, white."""
    return [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" {FONT}>',
            '<rect width="100%" height="100%" fill="white"/>']


def _heading(title, subtitle):
    """A chart's title and its subtitle's lines, top left."""
    return [_text(10, 22, title, size=14)] + [_text(10, 40 + 14 * i, line, size=11)
                                              for i, line in enumerate(subtitle.split("\n") if subtitle else [])]


def heading_width(title, subtitle):
    """The width the title and the subtitle's lines take."""
    return max([8 * len(title)] + [6.5 * len(line) for line in (subtitle or "").split("\n")]) + 20


class Chart:
    """A chart's frame: its title, subtitle, plot area and legend."""

    def __init__(self, title, subtitle, plot_width, plot_height=300, left=80, right=80, label_lines=1):
        self.left, self.top = left, 70
        self.width, self.height = plot_width, plot_height
        self.bottom = self.top + plot_height
        self.total_width = left + plot_width + right
        self.total_height = self.bottom + 40 + 14 * label_lines + 40
        self.text_width = heading_width(title, subtitle)
        self.parts = _heading(title, subtitle)
        self.legend = []

    def y_axis(self, top, label, right=False, unit=""):
        """Ticks and grid from 0 to top; returns value -> y."""
        scale = lambda v: self.bottom - self.height * v / top
        step = nice_step(top)
        x = self.left + self.width if right else self.left
        k = 0
        highest = self.bottom
        while k * step <= top * 1.0001:
            v = k * step
            y = highest = scale(v)
            if not right:
                self.parts.append(f'<line class="grid" x1="{self.left}" x2="{self.left + self.width}" y1="{y:.1f}" '
                                  f'y2="{y:.1f}" stroke="#e2e8f0"/>')
            self.parts.append(_text(x + (8 if right else -8), y + 4, number(v) + unit, "start" if right else "end",
                                    extra=' class="tick"'))
            k += 1
        # The caption reads upwards beside the tick labels, centred on the axis as drawn.
        lx, ly = x + (55 if right else -55), (highest + self.bottom) / 2
        self.parts.append(f'<text x="{lx:.1f}" y="{ly:.1f}" text-anchor="middle" '
                          f'transform="rotate(-90 {lx:.1f} {ly:.1f})">{escape(label)}</text>')
        return scale

    def key(self, name, colour, line=False):
        self.legend.append((name, colour, line))

    def _legend_rows(self, width):
        """The legend's entries (name, colour, line, x) laid out in rows that fit the chart's width."""
        rows, x = [[]], self.left
        for name, colour, line in self.legend:
            wide = 30 + 7 * len(name)
            if rows[-1] and x + wide > width - 10:
                rows.append([])
                x = self.left
            rows[-1].append((name, colour, line, x))
            x += wide
        return rows

    def svg(self):
        widest = max([self.left + 30 + 7 * len(name) + 10 for name, _, _ in self.legend] + [0])
        width = int(max(self.total_width, self.text_width, widest))
        rows = self._legend_rows(width)
        height = self.total_height + 18 * (len(rows) - 1)
        out = _opening(width, height) + self.parts
        out.append(f'<line class="axis" x1="{self.left}" x2="{self.left + self.width}" y1="{self.bottom}" '
                   f'y2="{self.bottom}" stroke="#4a5568"/>')
        for r, row in enumerate(rows):
            y = self.total_height - 16 + 18 * r
            for name, colour, line, x in row:
                if line:
                    out.append(f'<line class="legend" x1="{x}" x2="{x + 18}" y1="{y - 4}" y2="{y - 4}" '
                               f'stroke="{colour}" stroke-width="2"/>')
                else:
                    out.append(f'<rect class="legend" x="{x}" y="{y - 10}" width="14" height="10" fill="{colour}"/>')
                out.append(_text(x + 22, y, name, extra=' class="legend"'))
        out.append("</svg>")
        return "\n".join(out) + "\n"


def bar_chart(path, title, subtitle, categories, series, value_label, annotate=number):
    """Grouped bars, one group per category (its label may have several
    lines), one bar per series: series is [(name, [(value, low, high) or None
    per category])]; whiskers from low to high where they are given."""
    longest = max((len(line) for c in categories for line in c.split("\n")), default=0)
    # Each bar's figure stands centred over it: the bars, and the groups, as far apart as the widest.
    notes = [[annotate(v[0]) if v else None for v in values] for _, values in series]
    spacing = 6.5 * max((len(n) for row in notes for n in row if n), default=0) + 6
    group = max(60, 28 * len(series) + 30, 6.5 * longest + 12,
                spacing if len(series) == 1 else spacing * len(series) + 30)
    label_lines = max(len(c.split("\n")) for c in categories) if categories else 1
    chart = Chart(title, subtitle, group * len(categories), label_lines=label_lines)
    highest = max([v[2] if v[2] is not None else v[0] for _, values in series for v in values if v] + [0])
    top = highest * 1.15 or 1.0
    y = chart.y_axis(top, value_label)
    bar = min(max(60, spacing), (group - 30) / len(series))
    inset = (group - bar * len(series)) / 2
    for s, (name, values) in enumerate(series):
        colour = COLOURS[s % len(COLOURS)]
        chart.key(name, colour)
        for c, value in enumerate(values):
            if not value:
                continue
            median, low, high = value
            x = chart.left + c * group + inset + s * bar
            chart.parts.append(f'<rect class="bar" x="{x:.1f}" y="{y(median):.1f}" width="{bar - 2:.1f}" '
                               f'height="{chart.bottom - y(median):.1f}" fill="{colour}" stroke="#1a202c" '
                               'stroke-width="0.5"/>')
            mid = x + (bar - 2) / 2
            if low is not None and high is not None:
                chart.parts += [
                    f'<line class="whisker" x1="{mid:.1f}" x2="{mid:.1f}" y1="{y(low):.1f}" y2="{y(high):.1f}" '
                    'stroke="#1a202c"/>',
                    f'<line class="cap" x1="{mid - 4:.1f}" x2="{mid + 4:.1f}" y1="{y(low):.1f}" y2="{y(low):.1f}" '
                    'stroke="#1a202c"/>',
                    f'<line class="cap" x1="{mid - 4:.1f}" x2="{mid + 4:.1f}" y1="{y(high):.1f}" y2="{y(high):.1f}" '
                    'stroke="#1a202c"/>']
            label_y = y(high if high is not None else median) - 5
            chart.parts.append(_text(mid, label_y, notes[s][c], "middle", size=10, extra=' class="value"'))
    for c, label in enumerate(categories):
        chart.parts.append(_text(chart.left + c * group + group / 2, chart.bottom + 16, label, "middle", size=11,
                                 extra=' class="label"'))
    write_file(path, chart.svg())


def line_chart(path, title, subtitle, xs, left_series, right_series, x_label, left_label, right_label):
    """Lines over xs: each series is (name, [y or None per x], dashed); the
    right-hand ones on a second axis (percent)."""
    # The plot takes the width the heading needs, so that a long subtitle does not leave it in a corner,
    # and on its linear axis the room for the closest two labels (1 and 2 beside 96 of a large machine)
    # to stand apart: half of each label (8 px a character at most) and 6 px between.
    lo, hi = min(xs), max(xs)
    span = (hi - lo) or 1
    apart = max([(4 * (len(str(a)) + len(str(b))) + 6) * span / (b - a) for a, b in zip(xs, xs[1:]) if b > a] + [0])
    chart = Chart(title, subtitle, int(max(360, 50 * len(xs), apart + 40, heading_width(title, subtitle) - 80 - 90)),
                  right=90)
    x_of = lambda v: chart.left + 20 + (chart.width - 40) * (v - lo) / span
    left_top = max([v for _, ys, _ in left_series for v in ys if v is not None] + [0]) * 1.15 or 1.0
    right_top = max([v for _, ys, _ in right_series for v in ys if v is not None] + [100]) * 1.1
    y_left = chart.y_axis(left_top, left_label)
    y_right = chart.y_axis(right_top, right_label, right=True, unit="%") if right_series else None
    colour = iter(LINE_COLOURS * 3)
    for group, y in ((left_series, y_left), (right_series, y_right)):
        for name, ys, dashed in group:
            c = next(colour)
            chart.key(name, c, line=True)
            points = [(x_of(x), y(v)) for x, v in zip(xs, ys) if v is not None]
            dash = ' stroke-dasharray="5,4"' if dashed else ""
            chart.parts.append(f'<polyline class="series" fill="none" stroke="{c}" stroke-width="2"{dash} points="' +
                               " ".join(f"{px:.1f},{py:.1f}" for px, py in points) + '"/>')
            for (px, py), v in zip(points, [v for v in ys if v is not None]):
                chart.parts.append(f'<circle class="point" cx="{px:.1f}" cy="{py:.1f}" r="3" fill="{c}"/>')
    for x in xs:
        chart.parts.append(_text(x_of(x), chart.bottom + 16, str(x), "middle", extra=' class="label"'))
    chart.parts.append(_text(chart.left + chart.width / 2, chart.bottom + 34, x_label, "middle"))
    write_file(path, chart.svg())


def _ticks(top):
    """The round values from 0 to top (one step past it, so the last bar fits under a tick)."""
    step = nice_step(top)
    count = math.ceil(top / step - 1e-9)
    return [k * step for k in range(count + 1)] or [0.0]


def horizontal_bars(title, subtitle, bars, value_label, data=None):
    """One horizontal bar per entry of bars, in the order given: (label, value,
    low, high, annotation) with a whisker from low to high where both are
    given; the text of an SVG with a value axis along the bottom. With data,
    a {name: value} per bar, each bar's parts are a group <g class="row">
    with those as data- attributes, and the axis below them a group <g
    class="foot">, for a page's script to hide and close up."""
    label_width = max([6.2 * len(label) for label, *_ in bars] + [60]) + 16
    annotation_width = max([6 * len(a) for *_, a in bars] + [40]) + 12
    left, top, bar, gap, plot = label_width, 64, 18, 10, 420
    ticks = _ticks(max([b[3] if b[3] is not None else b[1] for b in bars] + [0]) * 1.02 or 1.0)
    scale = lambda v: left + plot * v / ticks[-1]
    bottom = top + len(bars) * (bar + gap)
    width = int(max(left + plot + annotation_width, 7.5 * len(title) + 20,
                    max((6.5 * len(line) for line in subtitle.split("\n")), default=0) + 20))
    height = bottom + 50
    out = _opening(width, height) + _heading(title, subtitle)
    for v in ticks:
        x = scale(v)
        out.append(f'<line class="grid" x1="{x:.1f}" x2="{x:.1f}" y1="{top - 4}" y2="{bottom}" stroke="#e2e8f0"/>')
    out += ['<g class="foot">'] if data else []
    out += [_text(scale(v), bottom + 16, number(v), "middle", extra=' class="tick"') for v in ticks]
    out.append(_text(left + plot / 2, bottom + 36, value_label, "middle"))
    out += ["</g>"] if data else []
    for i, (label, value, low, high, annotation) in enumerate(bars):
        y = top + i * (bar + gap)
        if data:
            out.append('<g class="row" ' + " ".join(f"data-{name}={quoteattr('' if v is None else str(v))}"
                                                   for name, v in data[i].items()) + ">")
        out.append(_text(left - 8, y + bar / 2 + 4, label, "end", size=11, extra=' class="label"'))
        out.append(f'<rect class="bar" x="{left}" y="{y}" width="{scale(value) - left:.1f}" height="{bar}" '
                   f'fill="{COLOURS[0]}"><title>{escape(label)}: {escape(annotation)}</title></rect>')
        end = scale(value)
        if low is not None and high is not None:
            mid = y + bar / 2
            end = scale(high)
            out += [f'<line class="whisker" x1="{scale(low):.1f}" x2="{scale(high):.1f}" y1="{mid}" y2="{mid}" '
                    'stroke="#1a202c"/>',
                    f'<line class="cap" x1="{scale(low):.1f}" x2="{scale(low):.1f}" y1="{mid - 4}" y2="{mid + 4}" '
                    'stroke="#1a202c"/>',
                    f'<line class="cap" x1="{scale(high):.1f}" x2="{scale(high):.1f}" y1="{mid - 4}" y2="{mid + 4}" '
                    'stroke="#1a202c"/>']
        out.append(_text(end + 6, y + bar / 2 + 4, annotation, size=11, extra=' class="value"'))
        out += ["</g>"] if data else []
    out.append(f'<line class="axis" x1="{left}" x2="{left}" y1="{top - 4}" y2="{bottom}" stroke="#4a5568"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def history(title, subtitle, commits, points, marks, value_label):
    """Each commit's median with a whisker from low to high and a line
    through the medians, on an axis from 0: points is [(median, low, high),
    or None where the commit has no such figure] per commit, marks {index:
    (css class, text)} a triangle over the commits
    whose move stands out (pointing down for a "regression", up otherwise);
    the text of an SVG."""
    # The plot starts below the subtitle's lines (two of them at 64).
    top = 36 + 14 * max(2, len(subtitle.split("\n")))
    left, plot_height, step = 80, 200, max(70, 7 * max((len(c) for c in commits), default=0) + 10)
    plot_width = step * len(commits)
    ticks = _ticks(max([p[2] for p in points if p] + [0]) * 1.1 or 1.0)
    bottom = top + plot_height
    y = lambda v: bottom - plot_height * v / ticks[-1]
    x = lambda i: left + step * (i + 0.5)
    width = int(max(left + plot_width + 20, 7.5 * len(title) + 20,
                    max((6.5 * len(line) for line in subtitle.split("\n")), default=0) + 20))
    out = _opening(width, bottom + 56) + _heading(title, subtitle)
    for v in ticks:
        out.append(f'<line class="grid" x1="{left}" x2="{left + plot_width}" y1="{y(v):.1f}" y2="{y(v):.1f}" '
                   'stroke="#e2e8f0"/>')
        out.append(_text(left - 8, y(v) + 4, number(v), "end", extra=' class="tick"'))
    out.append(f'<text x="{left - 55}" y="{top + plot_height / 2:.1f}" text-anchor="middle" '
               f'transform="rotate(-90 {left - 55} {top + plot_height / 2:.1f})">{escape(value_label)}</text>')
    out.append(f'<polyline class="series" fill="none" stroke="{COLOURS[0]}" stroke-width="2" points="' +
               " ".join(f"{x(i):.1f},{y(p[0]):.1f}" for i, p in enumerate(points) if p) + '"/>')
    for i, (commit, point) in enumerate(zip(commits, points)):
        out.append(_text(x(i), bottom + 16, commit, "middle", size=11, extra=' class="commit"'))
        if point is None:
            continue
        median, low, high = point
        out += [f'<line class="whisker" x1="{x(i):.1f}" x2="{x(i):.1f}" y1="{y(low):.1f}" y2="{y(high):.1f}" '
                'stroke="#1a202c"/>',
                f'<circle class="point" cx="{x(i):.1f}" cy="{y(median):.1f}" r="4" fill="{COLOURS[0]}">'
                f'<title>{escape(commit)}: {number(median)} ({number(low)} to {number(high)})</title></circle>']
        if i in marks:
            kind, text = marks[i]
            tip = y(high) - 10
            shape = (f"{x(i) - 7:.1f},{tip - 12:.1f} {x(i) + 7:.1f},{tip - 12:.1f} {x(i):.1f},{tip:.1f}"
                     if kind == "regression" else
                     f"{x(i) - 7:.1f},{tip:.1f} {x(i) + 7:.1f},{tip:.1f} {x(i):.1f},{tip - 12:.1f}")
            colour = "#c53030" if kind == "regression" else "#2f855a"
            out.append(f'<polygon class="step {kind}" points="{shape}" fill="{colour}"><title>{escape(text)}</title>'
                       '</polygon>')
    out.append(f'<line class="axis" x1="{left}" x2="{left + plot_width}" y1="{bottom}" y2="{bottom}" '
               'stroke="#4a5568"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
