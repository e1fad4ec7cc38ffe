"""The names firbench_bench writes into its JSON (counters, context keys,
benchmark families, widths), read from the harness's own list:
harness/harness_names.inc, the file its C++ constants are made of. Each
FIRBENCH_HARNESS_NAME(kind, identifier, "text") line gives a constant named
as the identifier in upper case with underscores (clockHz: CLOCK_HZ); a
line that is neither that, a comment nor blank stops the scripts, so that no
name is silently lost."""

import re
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent / "harness" / "harness_names.inc"

KINDS = ("COUNTER", "CONTEXT", "CONTEXT_IF", "CONTEXT_PREFIX", "GIVEN", "LIBRARY", "FAMILY", "WIDTH")

_LINE = re.compile(r'FIRBENCH_HARNESS_NAME\((\w+), ([A-Za-z][A-Za-z0-9]*), "([^"\\]+)"\)')


def constant(identifier):
    """clockHz -> CLOCK_HZ, width128 -> WIDTH128."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", identifier).upper()


def parse(text, source=SOURCE):
    """[(kind, identifier, text)] of the list's lines, in their order; a
    malformed line, an unknown kind or a name given twice is an error."""
    entries, seen = [], {}
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        m = _LINE.fullmatch(line)
        if not m or m[1] not in KINDS:
            raise ValueError(f"{source}:{number}: not a FIRBENCH_HARNESS_NAME(kind, identifier, \"text\") line "
                             f"of a kind {', '.join(KINDS)}: {line}")
        for what, key in (("identifier", constant(m[2])), ("name", (m[1], m[3]))):
            if key in seen:
                raise ValueError(f"{source}:{number}: {what} {m[2] if what == 'identifier' else m[3]!r} given twice "
                                 f"(line {seen[key]} too)")
            seen[key] = number
        entries.append((m[1], m[2], m[3]))
    return entries


def _read():
    try:
        text = SOURCE.read_text()
    except OSError as e:
        raise SystemExit(f"{SOURCE}: {e.strerror}: the bench scripts need the source tree they came with") from None
    try:
        return parse(text)
    except ValueError as e:
        raise SystemExit(str(e)) from None


ENTRIES = _read()
globals().update({constant(identifier): text for _, identifier, text in ENTRIES})


def of_kind(*kinds):
    """The names of these kinds, in the list's order."""
    return [text for kind, _, text in ENTRIES if kind in kinds]


# The peak probes' widths, narrowest first.
WIDTHS = of_kind("WIDTH")


def peak(width):
    """The benchmark name of the single-core peak probe of a width (128: peak/128)."""
    return f"{PEAK_FAMILY}{width}"
