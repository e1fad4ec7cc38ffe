"""The statistics of the comparisons, in the standard library: the
Mann-Whitney U test and bootstrap intervals.

The U test follows scipy.stats.mannwhitneyu's method="auto": exact from the
distribution of U where one sample has at most 8 values and no values tie,
the normal approximation with tie and continuity corrections where both have
more. With ties (times rounded to a millisecond tie often) it stays exact
where the samples are small enough, by going through every split of the
mid-ranks into two samples of those sizes, where scipy would approximate."""

import itertools
import math
import random
import statistics
from functools import lru_cache


@lru_cache(maxsize=None)
def _u_counts(m, n):
    """How many orderings of m + n distinct values give each U of the first m: a tuple indexed by U, the
    coefficients of the Gaussian binomial [m + n choose m] in q, the product over i = 1..m of
    (1 - q^(n + i)) / (1 - q^i), each partial product a polynomial ([n + i choose i])."""
    m, n = min(m, n), max(m, n)  # the same counts either way
    counts = [1] + [0] * (m * n)
    for i in range(1, m + 1):
        for u in range(m * n, n + i - 1, -1):
            counts[u] -= counts[u - n - i]
        for u in range(i, m * n + 1):
            counts[u] += counts[u - i]
    return tuple(counts)


def _ranks(values):
    """Mid-ranks (1-based) of values, and the sum over tied groups of t^3 - t."""
    order = sorted(range(len(values)), key=lambda i: values[i])
    ranks = [0.0] * len(values)
    ties = 0
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1
        t = j - i + 1
        ties += t ** 3 - t
        i = j + 1
    return ranks, ties


# The most splits the tied exact test goes through (9 and 9 values: 48620).
EXACT_SPLITS = 50_000


def smallest_p(m, n):
    """The smallest p-value the U test can give samples of m and n values: that of
    two samples with no overlap."""
    return u_test(range(m), range(m, m + n))


def u_test(a, b):
    """The two-sided p-value of the Mann-Whitney U test of samples a and b,
    or None where a side has no values."""
    m, n = len(a), len(b)
    if m == 0 or n == 0:
        return None
    ranks, ties = _ranks(list(a) + list(b))
    u1 = sum(ranks[:m]) - m * (m + 1) / 2
    u = max(u1, m * n - u1)
    if min(m, n) <= 8 and ties == 0:
        counts = _u_counts(m, n)
        p = 2 * sum(counts[int(u):]) / math.comb(m + n, m)
        return min(p, 1.0)
    if ties and math.comb(m + n, m) <= EXACT_SPLITS:
        # Every split as likely: the share whose U lies as far from its mean or farther.
        centre = m * n / 2
        observed = abs(u1 - centre) - 1e-9
        offset = m * (m + 1) / 2
        far = sum(abs(sum(split) - offset - centre) >= observed for split in itertools.combinations(ranks, m))
        return far / math.comb(m + n, m)
    total = m + n
    variance = m * n / 12 * ((total + 1) - ties / (total * (total - 1)))
    if variance <= 0:
        return 1.0
    z = (u - m * n / 2 - 0.5) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2)))


def bootstrap_median(values, level=0.95, resamples=4000, seed=22):
    """The percentile bootstrap interval (low, high) of the median of values,
    from a fixed seed, so that the same values give the same interval."""
    rng = random.Random(seed)
    n = len(values)
    medians = sorted(statistics.median(rng.choices(values, k=n)) for _ in range(resamples))
    tail = (1 - level) / 2
    return medians[int(tail * resamples)], medians[min(resamples - 1, int((1 - tail) * resamples))]


def bootstrap_ratio(a, b, level=0.95, resamples=2000, seed=22):
    """The percentile bootstrap interval (low, high) of median(b) / median(a),
    each side resampled on its own, from a fixed seed."""
    rng = random.Random(seed)
    ratios = sorted(statistics.median(rng.choices(b, k=len(b))) / statistics.median(rng.choices(a, k=len(a)))
                    for _ in range(resamples))
    tail = (1 - level) / 2
    return ratios[int(tail * resamples)], ratios[min(resamples - 1, int((1 - tail) * resamples))]


def steps(points):
    """The commits of a history whose rate moved beyond the noise of the one
    before: points is [(median, low, high)] per commit in order, low and high
    the range of its runs; a commit is marked where its range and that of the
    commit before do not overlap. [(index, change of the median)]."""
    out = []
    for i in range(1, len(points)):
        (before, low_before, high_before), (median, low, high) = points[i - 1], points[i]
        if high < low_before or low > high_before:
            out.append((i, median / before - 1))
    return out
