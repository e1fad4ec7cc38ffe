"""What bench/compare and bench/compare-builds share in their verdicts: one
rule for the words of a ratio, whichever way it points; the verdicts as JSON
that CI can read; and --fail-if-slower, the exit status a CI step can act on."""

import argparse
import json
import math

from .cli import Failure, write_file


def ratio_words(ratio, quantity):
    """A ratio of a time or a rate to the first's in words, one rule both ways: from twice or half on a
    factor ('4.37× the time', '0.23× the rate'), else the change in percent ('12.0% faster')."""
    if ratio >= 2 or ratio <= 0.5:
        return f"{ratio:.2f}× the {quantity}"
    faster = ratio < 1 if quantity == "time" else ratio > 1
    return f"{abs(ratio - 1):.1%} {'faster' if faster else 'slower'}"


def factor(text):
    """--fail-if-slower's FACTOR: a number of at least 1 (1.05: more than 5% slower fails)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: not a number, such as 1.05") from None
    if not math.isfinite(value) or value < 1:
        raise argparse.ArgumentTypeError(f"{text}: a factor of time of at least 1, such as 1.05 (5% slower)")
    return value


def add_arguments(parser):
    parser.add_argument("--json", metavar="FILE", help="also write every row's figures, interval, p-values and "
                        "verdict to FILE as JSON")
    parser.add_argument("--fail-if-slower", type=factor, metavar="FACTOR",
                        help="exit 1 where a row is shown slower than FACTOR times the time allows, beyond the "
                        "noise (1.05: more than 5%% slower), naming the rows on stderr")


def write_json(path, doc):
    write_file(path, json.dumps(doc, indent=2, ensure_ascii=False) + "\n")


def interval(pair):
    return None if pair is None else [pair[0], pair[1]]


def fail_if_slower(slower, factor, what):
    """A Failure (exit 1) that names the rows shown slower than factor allows, if any."""
    if slower:
        several = f"{len(slower)} {what}s" if len(slower) > 1 else f"1 {what}"
        raise Failure(f"{several} slower than {factor:g}× the time allows: " + "; ".join(slower))
