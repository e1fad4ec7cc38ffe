"""Who ran a run, on what and with what: the identity the harness writes into
its JSON context, shown wherever results of two machines or builds meet."""

from . import names as harness

UNKNOWN = "–"


def host(context):
    """The host name, as Google Benchmark names it in every run."""
    return context.get(harness.HOST_NAME) or UNKNOWN


def machine(context):
    """The machine label the user gave the run (bench/run --label), else its host name."""
    return context.get(harness.MACHINE_LABEL) or host(context)


def cpu(context):
    """'AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)', or as much of it as the run says."""
    name = context.get(harness.CPU_MODEL, "")
    parts = [context.get(harness.CPU_VENDOR, "")]
    for key, word in ((harness.CPU_FAMILY, "family"), (harness.CPU_MODEL_NUMBER, "model"),
                      (harness.CPU_STEPPING, "stepping")):
        if context.get(key):
            parts.append(f"{word} {context[key]}")
    detail = " ".join(p for p in parts if p)
    if name and detail:
        return f"{name} ({detail})"
    return name or detail or UNKNOWN


def family_model(context):
    """'family 26 model 2', the short name of a CPU in a chart's label, else its name."""
    if context.get(harness.CPU_FAMILY):
        return f"family {context[harness.CPU_FAMILY]} model {context.get(harness.CPU_MODEL_NUMBER, '?')}"
    return context.get(harness.CPU_MODEL) or UNKNOWN


def load(context):
    start = context.get(harness.LOAD_AT_START)
    if start is None and isinstance(context.get(harness.LOAD_AVG), list):
        start = " ".join(f"{v:.2f}" for v in context[harness.LOAD_AVG])
    end = context.get(harness.LOAD_AT_END)
    if not start and not end:
        return UNKNOWN
    return f"{start or '?'} at start, {end or '?'} at end"


def cpus(context):
    logical = context.get(harness.LOGICAL_CPUS) or context.get(harness.NUM_CPUS)
    affinity = context.get(harness.AFFINITY)
    if logical is None:
        return UNKNOWN
    return f"{logical} logical, affinity {affinity}" if affinity else f"{logical} logical"


def system(context):
    os_name = " ".join(v for v in (context.get(harness.OS, ""), context.get(harness.OS_RELEASE, "")) if v)
    return os_name or UNKNOWN


# (title, how to get it) for the identity table.
ROWS = [
    ("machine", machine),
    ("host", host),
    ("CPU", cpu),
    ("CPU features", lambda c: c.get(harness.CPU_FEATURES) or UNKNOWN),
    ("CPUs", cpus),
    ("OS", system),
    ("compiler", lambda c: c.get(harness.COMPILER) or UNKNOWN),
    ("build flags", lambda c: c.get(harness.BUILD_FLAGS) or UNKNOWN),
    ("commit", lambda c: c.get(harness.COMMIT) or UNKNOWN),
    ("kernel", lambda c: c.get(harness.KERNEL) or UNKNOWN),
    ("digest", lambda c: c.get(harness.DIGEST) or UNKNOWN),
    ("date", lambda c: c.get(harness.DATE) or UNKNOWN),
    ("load average", load),
]


def table(contexts, names):
    """A markdown table, one column per run, one row per fact."""
    lines = ["| | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for title, get in ROWS:
        lines.append(f"| {title} | " + " | ".join(get(c) for c in contexts) + " |")
    return "\n".join(lines)
