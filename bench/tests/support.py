"""What the bench tests share: the paths, the fixtures, and running a script."""

import functools
import json
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent
FIXTURES = Path(__file__).resolve().parent / "fixtures"
sys.dont_write_bytecode = True
sys.path.insert(0, str(BENCH))


def fixture(name):
    return json.loads((FIXTURES / name).read_text())


def script(name, *args, stdout=subprocess.PIPE, env=None, cwd=None, timeout=120):
    """Runs bench/NAME with args; the CompletedProcess (text)."""
    return subprocess.run([str(BENCH / name), *map(str, args)], stdout=stdout, stderr=subprocess.PIPE, text=True,
                          env={**os.environ, **(env or {})}, cwd=cwd, timeout=timeout)


def rsvg_renders(test, svg_path):
    """Asserts that librsvg renders the chart, where rsvg-convert is installed."""
    import shutil
    if shutil.which("rsvg-convert") is None:
        return
    png = Path(svg_path).with_suffix(".png")
    done = subprocess.run(["rsvg-convert", "-o", str(png), str(svg_path)], capture_output=True, text=True)
    test.assertEqual((done.returncode, done.stderr), (0, ""), svg_path)
    png.unlink()


def variant(doc, context=None, rates=None, drop=()):
    """A made-up run from a real one: its context with the keys of `context`
    changed (None removes one); every benchmark whose run name starts with a
    key of `rates` given those multiply-adds/s, one repetition each (the
    median entry their median); the benchmarks whose run name starts with
    one of `drop` left out."""
    import copy
    import statistics
    doc = copy.deepcopy(doc)
    for key, value in (context or {}).items():
        if value is None:
            doc["context"].pop(key, None)
        else:
            doc["context"][key] = value
    kept = [b for b in doc["benchmarks"] if not b["run_name"].startswith(tuple(drop))]
    for prefix, values in (rates or {}).items():
        template = next(b for b in kept if b["run_name"].startswith(prefix) and b["run_type"] == "iteration")
        others = [b for b in kept if not b["run_name"].startswith(prefix)]
        made = []
        for i, value in enumerate(values):
            made.append({**template, "repetitions": len(values), "repetition_index": i, "multiply-adds/s": value})
        made.append({**template, "run_type": "aggregate", "aggregate_name": "median", "repetitions": len(values),
                     "multiply-adds/s": statistics.median(values)})
        for b in made:
            b.pop("ticks/s", None)
            if b["run_type"] == "aggregate":
                b.pop("repetition_index", None)
        kept = others + made
    doc["benchmarks"] = kept
    return doc


G = 1e9


def five_machines():
    """{file name: run} of five machines, two of them with one host name told apart by their labels:
    alpha (3 runs), beta (2), gamma (1, no label, another CPU), delta (sse2 kernel), epsilon (clang, 2)."""
    gxx, sse2, clang = fixture("build-gxx.json"), fixture("build-sse2.json"), fixture("build-clang.json")
    intel = {"cpu vendor": "GenuineIntel", "cpu family": "6", "cpu model number": "143", "cpu stepping": "8",
             "cpu_model": "Intel Xeon", "caches": [{"type": "Data", "level": 1, "size": 49152, "num_sharing": 2},
                                                   {"type": "Unified", "level": 2, "size": 2097152, "num_sharing": 2}]}
    runs = {}

    def add(name, doc, date, context, rates=None):
        runs[name] = variant(doc, {"date": date, **context}, rates)

    for i, rates in enumerate(([48.0, 48.2, 48.4], [47.0, 47.2, 47.4], [49.0, 49.2, 49.4])):
        add(f"alpha-{i}.json", gxx, f"2027-01-0{i + 1}T10:00:00+00:00", {"machine label": "alpha", "host_name": "vm"},
            {"runFilter": [r * G for r in rates]})
    for i, rate in enumerate((40.0, 42.0)):
        add(f"beta-{i}.json", gxx, f"2027-01-0{i + 1}T11:00:00+00:00", {"machine label": "beta", "host_name": "vm"},
            {"runFilter": [rate * G] * 3})
    add("gamma.json", gxx, "2027-01-02T12:00:00+00:00", {"host_name": "gamma", **intel},
        {"runFilter": [30.0 * G, 30.5 * G, 31.0 * G]})
    add("delta.json", sse2, "2027-01-02T13:00:00+00:00", {"machine label": "delta", "host_name": "delta-host"})
    for i, rate in enumerate((20.0, 21.0)):
        add(f"epsilon-{i}.json", clang, f"2027-01-0{i + 1}T14:00:00+00:00",
            {"machine label": "epsilon", "host_name": "epsilon-host", "cpu family": "25", "cpu model number": "1"},
            {"runFilter": [rate * G] * 3})
    return runs


def stepped_history(levels=(50.0, 50.0, 50.0, 40.0, 40.0), offsets=(0.0, 0.5)):
    """{file name: run} of machine zeta over a commit for each level, a run for each offset: by default
    about 50 G at c1 to c3, 40 G at c4 and c5 (one step, at c4), two runs each."""
    gxx = fixture("build-gxx.json")
    runs = {}
    for c, level in enumerate(levels, start=1):
        for i, offset in enumerate(offsets):
            rate = level + offset
            runs[f"zeta-c{c}-{i}.json"] = variant(
                gxx, {"date": f"2027-02-0{c}T0{i}:00:00+00:00", "commit": f"c{c}", "machine label": "zeta",
                      "host_name": "zeta"}, {"runFilter": [(rate - 0.2) * G, rate * G, (rate + 0.2) * G]})
    return runs


def write_runs(folder, runs):
    """The runs as files in folder; their paths."""
    paths = []
    for name, doc in runs.items():
        path = Path(folder) / name
        path.write_text(json.dumps(doc))
        paths.append(path)
    return paths


def svg_of(path_or_text):
    import xml.etree.ElementTree as ElementTree
    text = Path(path_or_text).read_text() if isinstance(path_or_text, Path) else path_or_text
    return ElementTree.fromstring(text)


SVG = "{http://www.w3.org/2000/svg}"


def by_class(root, tag, name):
    return [e for e in root.iter(SVG + tag) if name in (e.get("class") or "").split()]


def text_of(element):
    return "".join(element.itertext())


def lines_of(element):
    """The lines of a text element: its tspans, or its text."""
    spans = list(element.iter(SVG + "tspan"))
    return [text_of(s) for s in spans] if spans else [text_of(element)]


# The charts' geometry, as a reader sees it: where each thing is drawn, read
# against the axis that the chart itself draws (its grid lines and their tick
# labels), never against the arithmetic of the code that drew it.

def numbers(element, *names):
    return [float(element.get(n)) for n in names]


def font_size(element):
    return float(element.get("font-size") or 12)


@functools.cache
def _font():
    """The advance widths of the font that "sans-serif" names on this machine, the one browsers and librsvg
    draw the charts in: ({code point: glyph}, {glyph: (advance, bearing)}, units per em)."""
    from fontTools.ttLib import TTFont
    path = subprocess.run(["fc-match", "-f", "%{file}", "sans-serif"], capture_output=True, text=True).stdout
    font = TTFont(path)
    return font.getBestCmap(), font["hmtx"].metrics, font["head"].unitsPerEm


def text_width(text, size):
    """The width of text at size px in that font: the sum of its glyphs' advances (kerning left out, which
    only narrows a pair)."""
    glyphs, metrics, units = _font()
    return sum(metrics[glyphs.get(ord(c), ".notdef")][0] for c in text) * size / units


def _rotation(element):
    """(angle in degrees, pivot x, pivot y) of a text's transform="rotate(...)", or None."""
    transform = element.get("transform") or ""
    if not transform:
        return None
    found = re.fullmatch(r"rotate\(\s*(-?[\d.]+)(?:[\s,]+(-?[\d.]+)[\s,]+(-?[\d.]+))?\s*\)", transform.strip())
    assert found, f"a transform the tests do not read: {transform}"
    angle, px, py = found.groups()
    return float(angle), float(px or 0), float(py or 0)


def text_boxes(element):
    """(left, top, right, bottom) of each line of a text element as drawn: its width that of the font the
    charts are drawn in, from its baseline up 0.8 em, turned about its transform's pivot where it has one."""
    size = font_size(element)
    x, y = numbers(element, "x", "y")
    spans = list(element.iter(SVG + "tspan")) or [element]
    turn = _rotation(element)
    boxes = []
    for span in spans:
        if span is not element:
            x = float(span.get("x", x))
            y += float(span.get("dy", 0))
        width = text_width(text_of(span), size)
        anchor = element.get("text-anchor", "start")
        left = x - width / 2 if anchor == "middle" else x - width if anchor == "end" else x
        box = (left, y - size * 0.8, left + width, y)
        if turn:
            angle, px, py = turn
            cos, sin = math.cos(math.radians(angle)), math.sin(math.radians(angle))
            corners = [(px + (cx - px) * cos - (cy - py) * sin, py + (cx - px) * sin + (cy - py) * cos)
                       for cx in (box[0], box[2]) for cy in (box[1], box[3])]
            box = (min(c[0] for c in corners), min(c[1] for c in corners), max(c[0] for c in corners),
                   max(c[1] for c in corners))
        boxes.append(box)
    return boxes


def assert_inside(test, root):
    """Every shape and every line of text lies within the canvas."""
    width, height = numbers(root, "width", "height")
    for e in root.iter():
        tag = e.tag.removeprefix(SVG)
        points = []
        if tag == "rect" and e.get("width") != "100%":
            x, y, w, h = numbers(e, "x", "y", "width", "height")
            test.assertGreaterEqual(min(w, h), 0, ElementTree.tostring(e))
            points = [(x, y), (x + w, y + h)]
        elif tag == "line":
            points = [tuple(numbers(e, "x1", "y1")), tuple(numbers(e, "x2", "y2"))]
        elif tag == "circle":
            cx, cy, r = numbers(e, "cx", "cy", "r")
            points = [(cx - r, cy - r), (cx + r, cy + r)]
        elif tag in ("polygon", "polyline"):
            points = [tuple(map(float, p.split(","))) for p in e.get("points").split()]
        elif tag == "text":
            for left, top, right, bottom in text_boxes(e):
                points += [(left, top), (right, bottom)]
        for x, y in points:
            test.assertTrue(0 <= x <= width and 0 <= y <= height,
                            f"{tag} at ({x:.1f}, {y:.1f}) outside the {width:g}×{height:g} canvas: "
                            f"{ElementTree.tostring(e, encoding='unicode')[:200]}")


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def assert_laid_out(test, root):
    """Everything within the canvas; no line of text over another; the tick labels, the category labels
    and the axes' captions outside the plot (the box of the grid and the axes), where only the marks and
    the figures beside them go."""
    assert_inside(test, root)
    texts = [(t, box) for t in root.iter(SVG + "text") for box in text_boxes(t)]
    for i, (a, box_a) in enumerate(texts):
        for b, box_b in texts[i + 1:]:
            test.assertFalse(overlap(box_a, box_b), f"{text_of(a)!r} over {text_of(b)!r}")
    lines = by_class(root, "line", "grid") + by_class(root, "line", "axis")
    xs = [float(e.get(k)) for e in lines for k in ("x1", "x2")]
    ys = [float(e.get(k)) for e in lines for k in ("y1", "y2")]
    plot = (min(xs), min(ys), max(xs), max(ys))
    heads = {id(t) for t in root.iter(SVG + "text") if float(t.get("x")) == 10 and not t.get("class")}
    for t, box in texts:
        if t.get("class") in ("tick", "label", "commit", None) and id(t) not in heads:
            # A box that only touches the plot's edge is outside it.
            inner = (box[0] + 0.5, box[1] + 0.5, box[2] - 0.5, box[3] - 0.5)
            test.assertFalse(overlap(inner, plot), f"{text_of(t)!r} inside the plot {plot}")
    # The marks (bars, whiskers, points, lines, steps) stand below the title and subtitle.
    heading = max(float(t.get("y")) for t in root.iter(SVG + "text") if id(t) in heads)
    for e in root.iter():
        tag = e.tag.removeprefix(SVG)
        if tag == "rect" and "bar" in (e.get("class") or ""):
            top = float(e.get("y"))
        elif tag == "line" and e.get("class") in ("whisker", "cap", "grid", "axis"):
            top = min(float(e.get("y1")), float(e.get("y2")))
        elif tag == "circle":
            top = float(e.get("cy")) - float(e.get("r"))
        elif tag in ("polygon", "polyline"):
            top = min(float(p.split(",")[1]) for p in e.get("points").split())
        else:
            continue
        test.assertGreater(top, heading, f"a {tag} reaches into the heading")


class Axis:
    """A value axis as drawn: value -> position along it (y for a vertical axis, x for a horizontal one)."""

    def __init__(self, ticks):
        self.ticks = ticks  # [(value, position)]

    def __call__(self, value):
        (v0, p0), (v1, p1) = self.ticks[0], self.ticks[-1]
        return p0 + (value - v0) * (p1 - p0) / (v1 - v0)


def value_axis(test, root, top_at_least, vertical=True, side="end", offset=None):
    """The value axis of a chart, read from its tick labels and their grid lines: round ticks from 0,
    evenly spaced, 3 to 12 of them, reaching at least top_at_least, legible (no font below 10 px),
    each label beside its line. side picks the labels by their anchor (the right-hand axis of a line
    chart has its labels at "start" and no grid of its own: offset, its labels' distance from the
    positions they stand for, is then the left axis's). The Axis."""
    labels = [t for t in by_class(root, "text", "tick") if t.get("text-anchor", "start") == side]
    values = [float(text_of(t).rstrip("%")) for t in labels]
    test.assertGreaterEqual(len(values), 3, values)
    test.assertLessEqual(len(values), 12, values)
    test.assertEqual(values[0], 0, values)
    step = values[1] - values[0]
    mantissa = step / 10 ** math.floor(math.log10(step))
    test.assertTrue(any(abs(mantissa - m) < 1e-9 for m in (1, 2, 5)), values)
    for a, b in zip(values, values[1:]):
        test.assertAlmostEqual(b - a, step, places=9, msg=values)
    test.assertGreaterEqual(values[-1], top_at_least, values)
    for t in labels:
        test.assertGreaterEqual(font_size(t), 10)
    at = [float(t.get("y" if vertical else "x")) for t in labels]
    grid = [g for g in by_class(root, "line", "grid")
            if (g.get("y1") == g.get("y2")) == vertical]
    if offset is None:
        test.assertEqual(len(grid), len(labels), "a grid line for each tick")
        positions = [float(g.get("y1" if vertical else "x1")) for g in grid]
        for label, position, size in zip(at, positions, (font_size(t) for t in labels)):
            # A label stands at its line: a vertical axis's text spans it (the text's baseline below the
            # line, its top above), a horizontal axis's is centred under it.
            if vertical:
                test.assertTrue(label - 0.8 * size <= position <= label, (at, positions))
            else:
                test.assertLessEqual(abs(label - position), 0.5, (at, positions))
    else:
        positions = [a - offset for a in at]
    gaps = [b - a for a, b in zip(positions, positions[1:])]
    for gap in gaps:
        test.assertAlmostEqual(gap, gaps[0], delta=0.15, msg=positions)
    test.assertTrue(all(gap < 0 for gap in gaps) if vertical else all(gap > 0 for gap in gaps),
                    "values grow upwards, or to the right")
    axis = Axis(list(zip(values, positions)))
    axis.offset = at[0] - positions[0]
    return axis


def legend(test, root):
    """[(name, colour)] of the legend, row by row and left to right: each name with a swatch of its colour
    just before it on its row, and no entry over the next."""
    swatches = by_class(root, "rect", "legend") + by_class(root, "line", "legend")
    names = by_class(root, "text", "legend")
    test.assertEqual(len(swatches), len(names), "a swatch for each name")

    def row_of(swatch):
        # The text's baseline stands 4 px below a line swatch and at a box swatch's bottom.
        return float(swatch.get("y1")) + 4 if swatch.tag == SVG + "line" else float(swatch.get("y")) + 10

    out, end, row = [], -1.0, None
    for name in sorted(names, key=lambda t: (float(t.get("y")), float(t.get("x")))):
        x, y = numbers(name, "x", "y")
        if y != row:
            row, end = y, -1.0
        before = [s for s in swatches if abs(row_of(s) - y) < 0.5
                  and float(s.get("x2") or float(s.get("x")) + float(s.get("width"))) <= x]
        test.assertTrue(before, f"no swatch before {text_of(name)}")
        swatch = max(before, key=lambda s: float(s.get("x") or s.get("x1")))
        start = float(swatch.get("x") or swatch.get("x1"))
        if swatch.tag == SVG + "rect":
            test.assertGreater(min(numbers(swatch, "width", "height")), 0)
            colour = swatch.get("fill")
        else:
            test.assertGreater(float(swatch.get("x2")) - start, 0)
            test.assertEqual(swatch.get("y1"), swatch.get("y2"), f"the swatch of {text_of(name)} is level")
            colour = swatch.get("stroke")
        test.assertLessEqual(x - start, 30, f"the swatch of {text_of(name)} is beside it")
        test.assertGreaterEqual(start, end, f"{text_of(name)} starts over the entry before it")
        test.assertTrue(swatch.get("display") != "none" and colour not in (None, "none", "white"))
        end = text_boxes(name)[0][2]
        out.append((text_of(name), colour))
    return out


def title_lines(root):
    """The title and the subtitle's lines, top to bottom, checked to be stacked without overlap."""
    heads = sorted((t for t in root.iter(SVG + "text") if float(t.get("x")) == 10 and not t.get("class")),
                   key=lambda t: float(t.get("y")))
    return [(text_of(t), float(t.get("y")), font_size(t)) for t in heads]


def assert_header(test, root, title, subtitle_lines):
    heads = title_lines(root)
    test.assertEqual([h[0] for h in heads], [title] + subtitle_lines)
    test.assertEqual(heads[0][2], max(h[2] for h in heads), "the title is the largest")
    for (_, y0, _), (_, y1, size) in zip(heads, heads[1:]):
        test.assertGreaterEqual(y1 - y0, size, "each line below the one before")


def close(test, position, expected, what):
    """Positions are written to a tenth of a pixel."""
    test.assertLessEqual(abs(position - expected), 0.2, f"{what}: at {position:.2f}, not {expected:.2f}")


def assert_caption(test, root, text, start, end, below):
    """The axis's caption, centred between start and end, below the y of what it names."""
    [caption] = [t for t in root.iter(SVG + "text") if text_of(t) == text]
    close(test, float(caption.get("x")), (start + end) / 2, f"the caption {text!r}")
    test.assertGreater(float(caption.get("y")), below, f"the caption {text!r} below its axis")


def assert_axis_caption(test, root, text, right=False):
    """The caption of a vertical value axis, read upwards beside its tick labels (on the left, or the
    right-hand axis's on the right), within the canvas, and centred on the axis as drawn (from its tick
    label of 0 to its highest)."""
    [caption] = [t for t in root.iter(SVG + "text") if text_of(t) == text]
    test.assertEqual(_rotation(caption)[0], -90, f"the caption {text!r} reads upwards")
    [(left, top, right_edge, bottom)] = text_boxes(caption)
    ticks = [box for t in by_class(root, "text", "tick") if (t.get("text-anchor") == "start") == right
             for box in text_boxes(t)]
    gap = left - max(b[2] for b in ticks) if right else min(b[0] for b in ticks) - right_edge
    test.assertTrue(0 < gap <= 45, f"the caption {text!r} {gap:.1f} px beside its tick labels")
    middles = [(b[1] + b[3]) / 2 for b in ticks]
    close_enough = abs((top + bottom) / 2 - (min(middles) + max(middles)) / 2) <= 1.5
    test.assertTrue(close_enough, f"the caption {text!r} centred on its axis: {top:.1f}–{bottom:.1f}, "
                                  f"the tick labels {min(middles):.1f}–{max(middles):.1f}")
    assert_inside(test, root)


def assert_vertical_bars(test, root, y, expected):
    """The bars, in the order drawn, each (median, low, high or None, fill): standing on the axis's 0,
    reaching its median, its whisker (where low and high are given) through its middle from low to
    high with a cap centred at each end. Their centres, left to right."""
    bars = by_class(root, "rect", "bar")
    test.assertEqual(len(bars), len(expected), "a bar for each value")
    whiskers, caps = by_class(root, "line", "whisker"), by_class(root, "line", "cap")
    test.assertEqual(len(whiskers), sum(1 for e in expected if e[2] is not None))
    test.assertEqual(len(caps), 2 * len(whiskers))
    centres = []
    for bar, (median, low, high, fill) in zip(bars, expected):
        x, top, width, height = numbers(bar, "x", "y", "width", "height")
        centre = x + width / 2
        close(test, top + height, y(0), "a bar's foot")
        close(test, top, y(median), "a bar's top")
        test.assertEqual(bar.get("fill"), fill)
        if low is not None:
            whisker = next(w for w in whiskers if abs(float(w.get("x1")) - centre) < 0.2)
            test.assertEqual(whisker.get("x1"), whisker.get("x2"))
            ends = sorted(numbers(whisker, "y1", "y2"))
            close(test, ends[1], y(low), "a whisker's low end")
            close(test, ends[0], y(high), "a whisker's high end")
            for end in ends:
                cap = next(c for c in caps if abs(float(c.get("y1")) - end) < 0.2 and
                           float(c.get("x1")) < centre < float(c.get("x2")))
                close(test, (float(cap.get("x1")) + float(cap.get("x2"))) / 2, centre, "a cap's middle")
        centres.append(centre)
    return centres


def assert_horizontal_bars(test, root, x, expected):
    """The bars top to bottom, each (label, median, low or None, high, annotation): from the axis's 0 to
    its median, its whisker through its middle from low to high with a cap centred at each end, its
    label ending before the bar on its row, its annotation after the bar and whisker."""
    bars = by_class(root, "rect", "bar")
    labels, values = by_class(root, "text", "label"), by_class(root, "text", "value")
    whiskers, caps = by_class(root, "line", "whisker"), by_class(root, "line", "cap")
    test.assertEqual(len(bars), len(expected), "a bar for each row")
    test.assertEqual((len(labels), len(values)), (len(bars), len(bars)))
    test.assertEqual(len(whiskers), sum(1 for e in expected if e[2] is not None))
    test.assertEqual(len(caps), 2 * len(whiskers))
    previous = -1.0
    for bar, label, value, (name, median, low, high, annotation) in zip(bars, labels, values, expected):
        left, top, width, height = numbers(bar, "x", "y", "width", "height")
        test.assertGreaterEqual(top, previous, "each bar below the one before")
        previous = top + height
        close(test, left, x(0), "a bar's start")
        close(test, left + width, x(median), "a bar's end")
        end = left + width
        if low is not None:
            middle = top + height / 2
            whisker = next(w for w in whiskers if abs(float(w.get("y1")) - middle) < 0.2)
            test.assertEqual(whisker.get("y1"), whisker.get("y2"))
            close(test, float(whisker.get("x1")), x(low), "a whisker's low end")
            close(test, float(whisker.get("x2")), x(high), "a whisker's high end")
            for at in (x(low), x(high)):
                cap = next(c for c in caps if abs(float(c.get("x1")) - at) < 0.2 and
                           float(c.get("y1")) < middle < float(c.get("y2")))
                close(test, (float(cap.get("y1")) + float(cap.get("y2"))) / 2, middle, "a cap's middle")
            end = max(end, x(high))
        test.assertEqual((text_of(label), text_of(value)), (name, annotation))
        for text in (label, value):
            test.assertTrue(top <= float(text.get("y")) <= top + height + 1, f"{text_of(text)} on its bar's row")
        test.assertEqual(label.get("text-anchor"), "end")
        test.assertLess(float(label.get("x")), left, "a label before its bar")
        test.assertGreater(float(value.get("x")), end, "an annotation after its bar and whisker")


def median_rate(doc, prefix):
    """The median multiply-adds/s of the repetitions whose run name starts with prefix."""
    import statistics
    return statistics.median(b["multiply-adds/s"] for b in doc["benchmarks"]
                             if b["run_name"].startswith(prefix) and b["run_type"] == "iteration")


def rounds(doc, prefix, figure):
    """figure(round) of every paired round whose run name starts with prefix."""
    return [figure(b) for b in doc["benchmarks"] if b["run_name"].startswith(prefix) and b["run_type"] == "iteration"]


def quartiles(values):
    """(median, lower quartile, upper quartile), by the standard library."""
    import statistics
    lower, median, upper = statistics.quantiles(values, n=4, method="inclusive")
    return median, lower, upper


def fraction(b):
    return b["kernel multiply-adds/s"] / b["probe multiply-adds/s"]


def per_cycle(b):
    return b["kernel multiply-adds/s"] / b["threads"] / b["clock Hz"]


def paired_percent(doc, prefix):
    """'95% (94%–96%)': the fraction of peak of those paired rounds, with its quartiles."""
    return "{:.0%} ({:.0%}–{:.0%})".format(*quartiles(rounds(doc, prefix, fraction)))


def beaten_by(doc, context, factor, prefix="paired/runFilter/"):
    """A made-up run: the kernel's rate in each of its paired rounds times factor, and the context changed."""
    doc = variant(doc, context)
    for b in doc["benchmarks"]:
        if b["run_name"].startswith(prefix) and b["run_type"] == "iteration":
            b["kernel multiply-adds/s"] *= factor
    return doc


def on_a_shared_core(doc, share=0.5, pipes_only=False):
    """A made-up run of a thread that ran `share` of the wall time: every rate per second of wall time that
    much lower (the repetitions', and each paired round's kernel, probe and clock alike, which lose the
    same time slices), so that its rates per cycle and its fractions of the probe stay as they were. With
    pipes_only, a core whose pipes another thread shares: the clock chain, which waits on its own
    latencies, as it was, so that the rates per cycle fall and the fractions of the probe stay."""
    import copy
    doc = copy.deepcopy(doc)
    for b in doc["benchmarks"]:
        for key in ("multiply-adds/s", "ticks/s", "kernel multiply-adds/s", "probe multiply-adds/s", "clock Hz"):
            if key in b and not (pipes_only and key == "clock Hz"):
                b[key] *= share
    return doc
