"""The state digest that every build leaves after one full call of the
filter, read from the filter's own source: src/filter/one_call_digest.inc,
the file the C++ constant oneCallDigest is made of. It is a constant of the
filter, never taken from a build or a run under test."""

import re
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent / "src" / "filter" / "one_call_digest.inc"


def _read():
    try:
        text = SOURCE.read_text()
    except OSError as e:
        raise SystemExit(f"{SOURCE}: {e.strerror}: the bench scripts need the source tree they came with") from None
    found = re.findall(r"^0x([0-9a-f]{16})u$", text, re.M)
    if len(found) != 1:
        raise SystemExit(f"{SOURCE}: not one 0x... value of 16 hex digits")
    return found[0]


KNOWN = _read()
