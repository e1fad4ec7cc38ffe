"""Runs side by side, from two machines or two builds: who ran each and on
what, how far the host itself moved between them (their peak probes), and for
each benchmark the change, its U test over the repetitions and a verdict that
says no more than the drift allows. Every run is compared with the first;
the U tests of all the rows judged at once are corrected for their number
(Holm), so that one binary against itself says "differs" no more often than
ALPHA in a whole comparison, however many rows it has."""

from dataclasses import dataclass
from typing import Optional

from . import figures, identity, stats, verdict
from . import names as harness
from .figure_text import paired_fraction_text, si, unpaired_fraction_text
from .runs import WIDTHS, fingerprint, kernel_width, medians, rows
from .scaling import all_core_peaks, scaling_rows

ALPHA = 0.05


def filter_rows(results, context):
    """{name: (result, width, peak result or None)} for the kernels, their entries alone, runFilter and
    allcores; the peak is the probe of the row's own width in the same run (for allcores, of as many threads)."""
    out = {}
    for name, r, _ in rows(results, context, alone=True):
        width = kernel_width(context, name, r)
        out[name] = (r, width, results.get(harness.peak(width)))
    width = context.get(harness.ALLPEAK_WIDTH, "")
    peaks = all_core_peaks(results, context)
    for threads, r in scaling_rows(results):
        out[f"{harness.ALLCORES}/threads:{threads}"] = (r, width, peaks.get(threads))
    return out


def probe_moves(base, other):
    """{width: other's peak probe median over base's, minus 1} for the probes both runs have."""
    return {w: other[harness.peak(w)]["rate"] / base[harness.peak(w)]["rate"] - 1
            for w in WIDTHS if harness.peak(w) in base and harness.peak(w) in other}


@dataclass
class Row:
    name: str
    a: dict
    b: dict
    change: float
    fraction: str
    p: Optional[float] = None
    holm: Optional[float] = None
    width: Optional[str] = None  # the probe whose move stands for the host's drift for this row
    moved: Optional[float] = None
    interval: Optional[tuple] = None
    probe_interval: Optional[tuple] = None
    verdict: str = ""
    kind: str = ""  # the verdict for a program: slower, faster, no difference, cannot tell or no verdict
    withheld: bool = False  # no verdict for the host's drift


def fraction_text(r, peak):
    return unpaired_fraction_text(r["rate"] / peak["rate"], marked=False) if peak else "–"


def fractions(name, a, peak_a, b, peak_b, pairs):
    """'A → B': each run's fraction of its own width's probe, from the row's paired rounds where both
    runs have them, else from the unpaired medians."""
    paired = [p.get(name) for p in pairs]
    if all(paired):
        return " → ".join(paired_fraction_text(p.fraction, p.probe_fell_short) for p in paired)
    return f"{fraction_text(a, peak_a)} → {fraction_text(b, peak_b)}"


def pair_rows(base, other, base_ctx, other_ctx, pairs):
    """The rows both runs have, with their U tests and the drift each is judged against; pairs: each run's
    figures of its paired rounds (figures.paired)."""
    moves = probe_moves(base, other)
    probe_intervals = {}  # width: the bootstrap interval of its probe's move, or None
    widest = max(moves, key=lambda w: abs(moves[w])) if moves else None
    theirs = filter_rows(other, other_ctx)
    out = []
    for name, (a, width_a, peak_a) in filter_rows(base, base_ctx).items():
        if name not in theirs:
            continue
        b, width_b, peak_b = theirs[name]
        row = Row(name, a, b, b["rate"] / a["rate"] - 1, fractions(name, a, peak_a, b, peak_b, pairs))
        # The host's drift for a row: the probe of its width, or of either
        # width where the kernels differ (whichever moved more); for a row
        # of no probe's width, the probe that moved most.
        own = [w for w in dict.fromkeys((width_a, width_b)) if w in moves]
        row.width = max(own, key=lambda w: abs(moves[w])) if own else widest
        row.moved = moves.get(row.width)
        if min(len(a["rates"]), len(b["rates"])) > 1:
            row.p = stats.u_test(a["rates"], b["rates"])
            row.interval = stats.bootstrap_ratio(a["rates"], b["rates"])
            if row.width is not None:
                if row.width not in probe_intervals:
                    pa, pb = base[harness.peak(row.width)]["rates"], other[harness.peak(row.width)]["rates"]
                    probe_intervals[row.width] = stats.bootstrap_ratio(pa, pb) if min(len(pa), len(pb)) > 1 else None
                row.probe_interval = probe_intervals[row.width]
        out.append(row)
    return out


def holm(ps):
    """Holm's adjusted p-values, in the order given: the k-th smallest p times the number
    judged less k - 1, never below the one before it, at most 1."""
    order = sorted(range(len(ps)), key=lambda i: ps[i])
    adjusted, running = [0.0] * len(ps), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(ps) - rank) * ps[i]))
        adjusted[i] = running
    return adjusted


def judge(row, names, alpha):
    """(kind, words) of one row's verdict, from its Holm-adjusted p and the host's drift."""
    a_name, b_name = names
    if row.moved is not None and abs(row.change) < abs(row.moved):
        row.withheld = True
        return "no verdict", f"no verdict: the {row.width} probe moved {row.moved:+.1%}, more than this"
    if row.p is None:
        few = [n for n, r in ((a_name, row.a), (b_name, row.b)) if len(r["rates"]) < 2]
        return "cannot tell", f"cannot tell: one repetition in {' and '.join(few)}"
    m, n = len(row.a["rates"]), len(row.b["rates"])
    if stats.smallest_p(m, n) >= alpha:
        return "cannot tell", f"cannot tell: {m} and {n} repetitions cannot reach p < {alpha}"
    if row.holm >= alpha:
        return "no difference", "no difference shown"
    if row.probe_interval is not None and row.interval[0] <= row.probe_interval[1] and \
            row.probe_interval[0] <= row.interval[1]:
        row.withheld = True
        return "cannot tell", f"cannot tell: within the {row.width} probe's move ({row.moved:+.1%})"
    beyond = f", beyond the {row.width} probe's {row.moved:+.1%}" if row.moved is not None else ", host drift unknown"
    return ("faster" if row.change > 0 else "slower",
            f"differs: {verdict.ratio_words(1 + row.change, 'rate')}{beyond}")


def slower_than(row, factor):
    """Whether the row is shown slower than factor (of time) allows: its verdict says slower, and the
    bootstrap interval of its rate ratio lies wholly below 1 / factor, or below the probe's lowest over
    factor where the host itself slowed (the probe's interval, else its move)."""
    if row.kind != "slower" or row.interval is None:
        return False
    allowance = 1.0
    if row.probe_interval is not None:
        allowance = min(1.0, row.probe_interval[0])
    elif row.moved is not None:
        allowance = min(1.0, 1 + row.moved)
    return row.interval[1] < allowance / factor


def spread(r):
    """A probe's spread over its repetitions; none of one repetition."""
    return "–" if r["spread"] is None else f"{r['spread']:.0%}"


def probe_table(base, other, names):
    a, b = names
    lines = []
    for w, move in probe_moves(base, other).items():
        pa, pb = base[harness.peak(w)], other[harness.peak(w)]
        lines.append(f"| peak/{w} | {si(pa['rate'], '')} | {si(pb['rate'], '')} | {move:+.1%} | "
                     f"{spread(pa)} / {spread(pb)} |")
    if not lines:
        return []
    return ["The host between the runs (they were not interleaved): each peak probe, the same code in both builds, "
            "in each run.\n", f"| probe | {a} | {b} | {b} vs {a} | spread in each run |", "|---|--:|--:|--:|--:|"
            ] + lines + [""]


@dataclass
class Comparison:
    """Every run against the first, judged: pairs is [(contender's index, the same run, [Row])]."""
    names: list
    contexts: list
    results: list
    pairs: list
    judged: int
    alpha: float
    warnings: list


def diff(docs, names, alpha=ALPHA):
    """The comparison of every run against the first, each row judged, apart from its printing."""
    contexts = [d["context"] for d in docs]
    results = [medians(d) for d in docs]
    rounds = [figures.paired(d) for d in docs]
    first = fingerprint(docs[0])
    pairs = []
    for i in range(1, len(docs)):
        same = fingerprint(docs[i]) == first
        found = [] if same else pair_rows(results[0], results[i], contexts[0], contexts[i], (rounds[0], rounds[i]))
        pairs.append((i, same, found))
    judged = [row for _, _, found in pairs for row in found if row.p is not None]
    for row, adjusted in zip(judged, holm([row.p for row in judged])):
        row.holm = adjusted
    for i, _, found in pairs:
        for row in found:
            row.kind, row.verdict = judge(row, (names[0], names[i]), alpha)

    warnings = []
    digests = {c.get(harness.DIGEST) for c in contexts}
    if len(digests) > 1:
        warnings.append("the runs disagree on the state digest: " +
                        ", ".join(f"{n} {c.get(harness.DIGEST, 'none')}" for n, c in zip(names, contexts)))
    for i, _, found in pairs:
        a, b = names[0], names[i]
        withheld = [row for row in found if row.withheld]
        if withheld:
            probes = dict.fromkeys((row.width, row.moved) for row in withheld)
            warnings.append(f"{b} against {a}: {len(withheld)} row{'s' if len(withheld) > 1 else ''} withheld for "
                            "the host's own drift between these runs (" +
                            ", ".join(f"the {w} probe moved {m:+.1%}" for w, m in probes) + ")")
        unknown = [row for row in found if row.verdict.endswith("host drift unknown")]
        if unknown:
            differ = f"{len(unknown)} rows that differ" if len(unknown) > 1 else "row that differs"
            warnings.append(f"{b} against {a}: no peak probe in both runs, so the host's drift between them is "
                            f"unknown; the {differ} may differ by the host")
    return Comparison(names, contexts, results, pairs, len(judged), alpha, warnings)


def text(c):
    """The comparison as the report prints it."""
    names = c.names
    out = [identity.table(c.contexts, names), ""]
    for i, same, found in c.pairs:
        a, b = names[0], names[i]
        out.append(f"### {b} against {a}\n")
        if same:
            out += [f"{b} is the same run as {a} (the same JSON): nothing between them to judge.", ""]
            continue
        out += probe_table(c.results[0], c.results[i], (a, b))
        out += [f"| benchmark | {a} | {b} | {b} vs {a} | fraction of peak {a} → {b} | U test p | Holm p | verdict |",
                "|---|--:|--:|--:|--:|--:|--:|---|"]
        for row in found:
            p = "–" if row.p is None else f"{row.p:.4f}"
            adjusted = "–" if row.holm is None else f"{row.holm:.4f}"
            out.append(f"| {row.name} | {si(row.a['rate'], '')} | {si(row.b['rate'], '')} | {row.change:+.1%} | "
                       f"{row.fraction} | {p} | {adjusted} | {row.verdict} |")
        out.append("")
    out.append(f"Medians of multiply-adds per second over each run's repetitions; B vs A is the change of the median "
               f"rate (+ faster). U test: Mann-Whitney over the repetitions; Holm p: its p corrected for the "
               f"{c.judged} rows judged in this comparison. A row differs at a Holm p below {c.alpha}, and only "
               "where the change exceeds the peak probe's own move between the runs and their bootstrap intervals "
               "(95%, of the ratio of medians) do not overlap. Each fraction is of the peak probe of the row's own "
               "kernel's width in its own run (allcores: of as many threads): where both runs have paired rounds of "
               "the row, the median (quartiles) of its rounds' ratios, or \"probe fell short\" where the kernel beat "
               "its probe in more than three quarters of them; else the ratio of the medians, which \"exceeds the "
               "probe\" where the kernel's is the higher.")
    return "\n".join(out)


def compare(docs, names, alpha=ALPHA):
    """The comparison of every run against the first, as text; and the warnings (one line each)."""
    c = diff(docs, names, alpha)
    return text(c), c.warnings


def slower(c, factor):
    """The rows shown slower than factor allows, each named with its verdict and interval."""
    return [f"{c.names[i]} against {c.names[0]}: {row.name} ({row.verdict.removeprefix('differs: ')}; rate ratio "
            f"{row.interval[0]:.3f}–{row.interval[1]:.3f})"
            for i, _, found in c.pairs for row in found if slower_than(row, factor)]


def as_json(c, sources, factor=None):
    """The comparison for a program to read: every run, every pair's probes and rows with their figures
    (multiply-adds per second), the interval of each ratio, the U test's p and Holm's, and the verdict."""
    def figures_of(r):
        return {"median": r["rate"], "min": r["min"], "max": r["max"], "repetitions": r["repetitions"],
                "rates": r["rates"]}

    def row_of(row):
        probe = None if row.width is None else {"width": row.width, "moved": row.moved,
                                                "interval": verdict.interval(row.probe_interval)}
        return {"benchmark": row.name, "baseline": figures_of(row.a), "contender": figures_of(row.b),
                "ratio": row.b["rate"] / row.a["rate"], "interval": verdict.interval(row.interval), "fraction_of_peak": row.fraction,
                "p": row.p, "p_holm": row.holm, "probe": probe, "verdict": row.kind, "words": row.verdict,
                "withheld": row.withheld, "slower_than_factor": None if factor is None else slower_than(row, factor)}

    runs = [{"name": name, "source": source, "machine": identity.machine(ctx), "host": identity.host(ctx),
             "cpu": identity.cpu(ctx), **{key.replace(" ", "_"): ctx.get(key) for key in (
                 harness.COMPILER, harness.BUILD_FLAGS, harness.COMMIT, harness.KERNEL, harness.DIGEST, harness.DATE)}}
            for name, source, ctx in zip(c.names, sources, c.contexts)]
    comparisons = []
    for i, same, found in c.pairs:
        moves = {} if same else probe_moves(c.results[0], c.results[i])
        comparisons.append({
            "baseline": c.names[0], "contender": c.names[i], "same_run": same,
            "probes": {w: {"baseline": c.results[0][harness.peak(w)]["rate"], "contender": c.results[i][harness.peak(w)]["rate"],
                           "change": move} for w, move in moves.items()},
            "rows": [row_of(row) for row in found]})
    return {"tool": "compare", "unit": "multiply-adds/s", "alpha": c.alpha, "correction": "Holm",
            "rows_judged": c.judged, "fail_if_slower": factor, "runs": runs, "comparisons": comparisons,
            "slower": [] if factor is None else slower(c, factor), "warnings": c.warnings}
