"""Runs side by side, from two machines or two builds: who ran each and on
what, how far the host itself moved between them (their peak probes), and for
each benchmark the change, its U test over the repetitions and a verdict that
says no more than the drift allows."""

from . import identity, stats
from .report import si
from .runs import WIDTHS, kernel_width, medians, rows

ALPHA = 0.05


def filter_rows(results, context):
    """(name, result, width) for the kernels, their entries alone, runFilter and allcores."""
    out = [(name, r, kernel_width(context, name, r)) for name, r, _ in rows(results, context, alone=True)]
    for name in sorted((n for n in results if n.startswith("allcores/threads:")),
                       key=lambda n: int(n.rsplit(":", 1)[1])):
        out.append((name, results[name], context.get("allpeak width", "")))
    return out


def probe_moves(base, other):
    """{width: other's peak probe median over base's, minus 1} for the probes both runs have."""
    return {w: other[f"peak/{w}"]["rate"] / base[f"peak/{w}"]["rate"] - 1
            for w in WIDTHS if f"peak/{w}" in base and f"peak/{w}" in other}


def verdict(change, p, moved, width, interval, probe_interval, alpha):
    """What may be said of a change of the median rate (a fraction), with the
    U test's p, the peak probe's move between the runs, and the bootstrap
    intervals of the row's and the probe's ratio of medians."""
    if moved is not None and abs(change) < abs(moved):
        return f"no verdict: the {width} probe moved {moved:+.1%}, more than this"
    if p is None:
        return "cannot tell: no repetitions"
    if p >= alpha:
        return "no difference shown"
    if probe_interval is not None and interval[0] <= probe_interval[1] and probe_interval[0] <= interval[1]:
        return f"cannot tell: within the {width} probe's move ({moved:+.1%})"
    word = "faster" if change > 0 else "slower"
    beyond = f", beyond the {width} probe's {moved:+.1%}" if moved is not None else ", host drift unknown"
    return f"differs: {abs(change):.0%} {word}{beyond}"


def pair_table(base, other, base_ctx, other_ctx, alpha):
    """The verdict table of `other` against `base`."""
    moves = probe_moves(base, other)
    widest_move = max(moves.items(), key=lambda kv: abs(kv[1])) if moves else None
    lines = ["| benchmark | A | B | B vs A | fraction of peak A → B | U test p | verdict |",
             "|---|--:|--:|--:|--:|--:|---|"]
    other_rows = {name: (r, w) for name, r, w in filter_rows(other, other_ctx)}
    for name, a, width in filter_rows(base, base_ctx):
        if name not in other_rows:
            continue
        b, _ = other_rows[name]
        change = b["rate"] / a["rate"] - 1
        p = stats.u_test(a["rates"], b["rates"]) if min(len(a["rates"]), len(b["rates"])) > 1 else None
        probe = f"peak/{width}"
        if probe in base and probe in other:
            moved_width, moved = width, moves[width]
        elif widest_move:
            moved_width, moved = widest_move
        else:
            moved_width, moved = None, None
        interval = probe_interval = None
        if p is not None:
            interval = stats.bootstrap_ratio(a["rates"], b["rates"])
            if moved_width is not None:
                pa, pb = base[f"peak/{moved_width}"]["rates"], other[f"peak/{moved_width}"]["rates"]
                if min(len(pa), len(pb)) > 1:
                    probe_interval = stats.bootstrap_ratio(pa, pb)
        fraction = "–"
        if probe in base and probe in other and not name.startswith("allcores/"):
            fraction = f"{a['rate'] / base[probe]['rate']:.0%} → {b['rate'] / other[probe]['rate']:.0%}"
        lines.append(f"| {name} | {si(a['rate'], '')} | {si(b['rate'], '')} | {change:+.1%} | {fraction} | "
                     f"{'–' if p is None else f'{p:.4f}'} | {verdict(change, p, moved, moved_width, interval, probe_interval, alpha)} |")
    probe_lines = []
    for w, move in moves.items():
        probe_lines.append(f"| peak/{w} | {si(base[f'peak/{w}']['rate'], '')} | {si(other[f'peak/{w}']['rate'], '')} "
                           f"| {move:+.1%} | {base[f'peak/{w}']['spread'] or 0:.0%} / "
                           f"{other[f'peak/{w}']['spread'] or 0:.0%} |")
    return lines, probe_lines, widest_move


def compare(docs, names, alpha=ALPHA):
    """The comparison of every run against the first, as text; and the warnings (one line each)."""
    contexts = [d["context"] for d in docs]
    results = [medians(d) for d in docs]
    out = [identity.table(contexts, names), ""]
    warnings = []
    digests = {c.get("digest") for c in contexts}
    if len(digests) > 1:
        warnings.append("the runs disagree on the state digest: " +
                        ", ".join(f"{n} {c.get('digest', 'none')}" for n, c in zip(names, contexts)))
    for i in range(1, len(docs)):
        lines, probe_lines, widest = pair_table(results[0], results[i], contexts[0], contexts[i], alpha)
        out.append(f"### {names[i]} against {names[0]}\n")
        if probe_lines:
            out += ["The host between the runs (they were not interleaved): each peak probe, the same code in both "
                    "builds, in each run.\n",
                    f"| probe | {names[0]} | {names[i]} | {names[i]} vs {names[0]} | spread in each run |",
                    "|---|--:|--:|--:|--:|"] + probe_lines + [""]
            width, move = widest
            warnings.append(f"{names[i]} against {names[0]}: the {width} probe moved {move:+.1%} between these runs: "
                            f"no verdict on rows that moved less")
        else:
            warnings.append(f"{names[i]} against {names[0]}: no peak probe in both runs, so the host's drift between "
                            "them is unknown; a difference may be the host's")
        out += [line.replace("| A | B |", f"| {names[0]} | {names[i]} |", 1) if j == 0 else line
                for j, line in enumerate(lines)]
        out.append("")
    out.append(f"Medians of multiply-adds per second over each run's repetitions; B vs A is the change of the median "
               f"rate (+ faster); U test: Mann-Whitney over the repetitions, a difference at p < {alpha} only where "
               "the change exceeds the peak probe's own move between the runs and their bootstrap intervals (95%, of the ratio of medians) do not overlap. Each fraction is of the peak probe of "
               "the kernel's width in the same run.")
    return "\n".join(out), warnings
