"""Who ran a run, on what and with what: the identity the harness writes into
its JSON context, shown wherever results of two machines or builds meet."""

UNKNOWN = "–"


def host(context):
    """The host name, as Google Benchmark names it in every run."""
    return context.get("host_name") or UNKNOWN


def machine(context):
    """The machine label the user gave the run (bench/run --label), else its host name."""
    return context.get("machine label") or host(context)


def cpu(context):
    """'AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)', or as much of it as the run says."""
    name = context.get("cpu_model", "")
    parts = [context.get("cpu vendor", "")]
    for key, word in (("cpu family", "family"), ("cpu model number", "model"), ("cpu stepping", "stepping")):
        if context.get(key):
            parts.append(f"{word} {context[key]}")
    detail = " ".join(p for p in parts if p)
    if name and detail:
        return f"{name} ({detail})"
    return name or detail or UNKNOWN


def family_model(context):
    """'family 26 model 2', the short name of a CPU in a chart's label, else its name."""
    if context.get("cpu family"):
        return f"family {context['cpu family']} model {context.get('cpu model number', '?')}"
    return context.get("cpu_model") or UNKNOWN


def load(context):
    start = context.get("load average at start")
    if start is None and isinstance(context.get("load_avg"), list):
        start = " ".join(f"{v:.2f}" for v in context["load_avg"])
    end = context.get("load average at end")
    if not start and not end:
        return UNKNOWN
    return f"{start or '?'} at start, {end or '?'} at end"


def cpus(context):
    logical = context.get("logical cpus") or context.get("num_cpus")
    affinity = context.get("affinity")
    if logical is None:
        return UNKNOWN
    return f"{logical} logical, affinity {affinity}" if affinity else f"{logical} logical"


def system(context):
    os_name = " ".join(v for v in (context.get("os", ""), context.get("os release", "")) if v)
    return os_name or UNKNOWN


# (title, how to get it) for the identity table.
ROWS = [
    ("machine", machine),
    ("host", host),
    ("CPU", cpu),
    ("CPU features", lambda c: c.get("cpu features") or UNKNOWN),
    ("CPUs", cpus),
    ("OS", system),
    ("compiler", lambda c: c.get("compiler") or UNKNOWN),
    ("build flags", lambda c: c.get("build flags") or UNKNOWN),
    ("commit", lambda c: c.get("commit") or UNKNOWN),
    ("kernel", lambda c: c.get("kernel") or UNKNOWN),
    ("digest", lambda c: c.get("digest") or UNKNOWN),
    ("date", lambda c: c.get("date") or UNKNOWN),
    ("load average", load),
]


def table(contexts, names):
    """A markdown table, one column per run, one row per fact."""
    lines = ["| | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for title, get in ROWS:
        lines.append(f"| {title} | " + " | ".join(get(c) for c in contexts) + " |")
    return "\n".join(lines)
