"""A run's all-core scaling, as its medians hold it: allcores at each number
of threads, and the all-core peak probe (allpeak) of as many threads."""

from . import names as harness


def scaling_rows(results):
    """(threads, result) for every allcores benchmark, fewest threads first."""
    return sorted(((int(n.rsplit(":", 1)[1]), r) for n, r in results.items()
                   if n.startswith(f"{harness.ALLCORES}/threads:")), key=lambda row: row[0])


def all_core_peaks(results, context):
    """{threads: result} of the allpeak benchmarks, at the width the harness names."""
    width = context.get(harness.ALLPEAK_WIDTH, "")
    prefix = f"{harness.ALLPEAK_FAMILY}{width}/threads:"
    return {int(name.rsplit(":", 1)[1]): r for name, r in results.items() if width and name.startswith(prefix)}
