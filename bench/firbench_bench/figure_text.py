"""How a run's figures read in a table, wherever it is shown (the report of
one run, the comparisons, the results store): a rate with its SI prefix, and a
fraction of peak from paired rounds or from unpaired medians."""


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def percent(q):
    """'95% (94–96%)': a paired fraction and its quartiles."""
    return f"{q.median:.0%} ({q.lower:.0%}–{q.upper:.0%})"


def paired_fraction_text(q, fell_short, width=""):
    """A fraction of peak from paired rounds: '95% (94%–96%) of 512-bit', or
    where the kernel beat its probe beyond the rounds' noise 'probe fell short
    (1.15× the 512-bit probe)'; without a width, of the row's own probe."""
    if fell_short:
        return f"probe fell short ({q.median:.2f}× the {width + ' ' if width else ''}probe)"
    return percent(q) + (f" of {width}" if width else "")


def unpaired_fraction_text(ratio, width="", marked=True):
    """A ratio of medians from repetitions minutes apart: '85% of 512-bit,
    unpaired'. Above 1 the kernel beat its probe, which unpaired repetitions
    cannot tell from the host's drift, so it reads 'exceeds the 128-bit probe
    (1.07×), unpaired', never a percentage above 100. Without marked, where
    the table says once that its fractions are unpaired, the same without
    ', unpaired'."""
    if ratio > 1:
        text = f"exceeds the {width + ' ' if width else ''}probe ({ratio:.2f}×)"
    else:
        text = f"{ratio:.0%}" + (f" of {width}" if width else "")
    return text + (", unpaired" if marked else "")
