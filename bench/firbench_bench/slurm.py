"""bench/fleet --slurm: the harness once on each node of a Slurm cluster,
each node to itself, from the clone bench/fleet is started in (on a cluster,
a shared file system: nothing is copied).

One job per node (sbatch --nodelist=NODE --exclusive), so that a node that
is down, drained or busy holds back no other node's run. Every job runs the
same batch script, OUT/fleet.sbatch, whose argument is the node's NN-NODE:
its one task (srun, pinned by Slurm to the node's CPUs) runs the harness
and writes NN-NODE.err, NN-NODE.status (the task's exit status) and, where
it succeeded, NN-NODE.json. The states are read from squeue and scontrol
(and sacct where accounting answers), never from one exit code, so that a
cluster without slurmdbd serves as well."""

import re
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from . import cli, fleet

CLONE = Path(__file__).resolve().parent.parent.parent
PROGRAMS = ("sbatch", "squeue", "scontrol", "scancel", "sinfo")
# Job states once a job has ended (squeue's long names).
ENDED = {"BOOT_FAIL", "CANCELLED", "COMPLETED", "DEADLINE", "FAILED", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
         "REVOKED", "SPECIAL_EXIT", "TIMEOUT"}
POLL = 0.1  # seconds between looks at squeue: sbatch --wait's own polling is seconds coarse
SILENCE = 300  # seconds squeue may fail in a row (slurmctld restarting) before the fleet gives up

BATCH = """#!/bin/sh
# firbench's harness on one node, to itself, from {clone}: bench/fleet
# --slurm submits it once per node, as
#   sbatch --nodelist=NODE [OPTIONS] {script} NN-NODE
# The task's report and any failure go to OUT/NN-NODE.err, its exit status
# to OUT/NN-NODE.status, and its run, where it succeeded, to
# OUT/NN-NODE.json, which `bench/results add OUT` stores.
#SBATCH --job-name=firbench
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --exclusive
#SBATCH --no-requeue
#SBATCH --output=/dev/null
out={out}
name=$1
srun --ntasks=1 --cpus-per-task="$SLURM_CPUS_ON_NODE" sh -c {task} >"$out/.$name.json.partial" 2>"$out/$name.err"
status=$?
echo "$status" >"$out/$name.status"
# srun also ends with 0 when its node failed under it, with nothing written.
if [ "$status" = 0 ] && [ -s "$out/.$name.json.partial" ]; then
  mv "$out/.$name.json.partial" "$out/$name.json"
else
  rm -f "$out/.$name.json.partial"
fi
exit "$status"
"""


def slurm(*argv, timeout=60):
    """(exit status, stdout, the last line of stderr) of a Slurm command."""
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", f"{argv[0]} did not answer in {timeout} s"
    said = done.stderr if done.stderr.strip() or done.returncode == 0 else done.stdout
    return done.returncode, done.stdout, fleet.last_line(said).removeprefix(f"{argv[0]}: error: ")


def fields(line):
    """scontrol's one-line Key=Value pairs."""
    return dict(re.findall(r"(\w[\w/:]*)=(\S*)", line))


def nodes_of(args):
    """The nodes to run on, in order: --nodelist's, the first N idle ones, or every node of the partition."""
    if args.partition:
        status, _, said = slurm("scontrol", "show", "partition", args.partition)
        if status != 0:
            raise cli.Failure(f"--partition {args.partition}: {said}")
    if args.nodelist:
        status, listed, said = slurm("scontrol", "show", "hostnames", args.nodelist)
        if status != 0:
            raise cli.Failure(f"--nodelist {args.nodelist}: {said}")
        nodes = listed.split()
    else:
        status, listed, said = slurm("sinfo", "-h", "-N", "-o", "%N", *(["-t", "idle"] if args.nodes else []),
                                     *(["-p", args.partition] if args.partition else []))
        if status != 0:
            raise cli.Failure(f"sinfo: {said}")
        nodes = list(dict.fromkeys(listed.split()))
        if args.nodes:
            if len(nodes) < args.nodes:
                raise cli.Failure(f"--nodes {args.nodes}: {len(nodes)} idle node{'s' if len(nodes) != 1 else ''}"
                                  f"{' in partition ' + args.partition if args.partition else ''}")
            nodes = nodes[:args.nodes]
    if not nodes:
        raise cli.Failure("no nodes" + (f" in partition {args.partition}" if args.partition else ""))
    return nodes


def comment(path):
    """A path as the text of a shell comment: a line break in it would end the comment."""
    return re.sub(r"[\x00-\x1f\x7f]", "?", str(path))


def batch_script(out, build, flags, script):
    task = fleet.task(CLONE, '"$SLURMD_NODENAME"', build, flags)
    return BATCH.format(clone=comment(CLONE), script=comment(script), out=shlex.quote(str(out)),
                        task=shlex.quote(task))


def sbatch_options(args, node):
    return (["--nodelist", node] + (["--partition", args.partition] if args.partition else []) +
            (["--constraint", args.constraint] if args.constraint else []) +
            (["--time", args.time] if args.time else []) + list(args.sbatch_option))


@dataclass
class Job:
    number: int
    node: str
    name: str
    id: str = None
    submitted: float = 0.0
    started: float = None
    state: str = "PENDING"
    why: str = ""
    machine: fleet.Machine = None


def seconds_of(text):
    """Slurm's [D-]HH:MM:SS as seconds, or None."""
    m = re.fullmatch(r"(?:(\d+)-)?(?:(\d+):)?(\d+):(\d+)", text or "")
    if not m:
        return None
    days, hours, minutes, secs = (int(g or 0) for g in m.groups())
    return ((days * 24 + hours) * 60 + minutes) * 60 + secs


def ended(job, out, cancelled=False):
    """The job's Machine, from what scontrol (or sacct) says of it and what its task wrote."""
    status, said, _ = slurm("scontrol", "show", "job", "-o", job.id)
    info = fields(said) if status == 0 else {}
    if not info:
        status, said, _ = slurm("sacct", "-n", "-P", "-X", "-j", job.id, "-o", "State,ExitCode,Elapsed,Reason")
        parts = said.strip().splitlines()[0].split("|") if status == 0 and said.strip() else []
        if len(parts) == 4:
            info = {"JobState": parts[0].split()[0], "ExitCode": parts[1], "RunTime": parts[2], "Reason": parts[3]}
    # A job that Slurm has forgotten, on a cluster without accounting, is judged by what its task wrote.
    state = info.get("JobState", "UNKNOWN")
    code, _, sig = info.get("ExitCode", "").partition(":")
    status_file = out / f"{job.name}.status"
    task_status = status_file.read_text().strip() if status_file.is_file() else None
    err = out / f"{job.name}.err"
    said = err.read_text(errors="replace") if err.is_file() else ""
    # srun's own closing line ("task 0: Exited with exit code 1") says less than the task's, except where
    # the task was killed ("task 0: Killed").
    own = "\n".join(line for line in said.splitlines() if not line.startswith("srun: "))
    tasks = "\n".join(line for line in said.splitlines() if re.match(r"srun: .*task \d+: ", line))
    killed = task_status is not None and task_status.isdigit() and int(task_status) >= 128
    last = fleet.last_line((tasks or said) if killed or not own.strip() else own) if said.strip() else None
    json_path = out / f"{job.name}.json"
    seconds = seconds_of(info.get("RunTime"))
    if seconds is None:
        seconds = time.monotonic() - job.started if job.started else 0
    # The task's own exit status where it ended on its own, else the job's.
    shown = (task_status if task_status is not None and state in ("COMPLETED", "FAILED", "UNKNOWN")
             else f"signal {sig}" if sig not in ("", "0") else code if code not in ("", "0") else "-")
    machine = fleet.Machine(job.node, [job.id, state, shown], seconds)
    if state not in ("COMPLETED", "UNKNOWN"):
        # Slurm ended it: what its task may have left is no run of this fleet's.
        json_path.unlink(missing_ok=True)
    if state in ("COMPLETED", "UNKNOWN") and task_status == "0" and json_path.is_file():
        machine.take(json_path)
    elif job.started is None and state in ("PENDING", "CANCELLED") and cancelled:
        machine.reason = f"never started: pending ({job.why or 'None'}), cancelled"
    elif state == "TIMEOUT":
        machine.reason = f"time limit reached ({info.get('TimeLimit', 'its time limit')})"
    elif state == "NODE_FAIL":
        _, node_said, _ = slurm("scontrol", "show", "node", "-o", job.node)
        # The node's reason, where it still has one, runs to the end of the line.
        found = re.search(r" Reason=(.*?)(?: \[[^]]*\])?\s*$", node_said)
        why = f", {found.group(1)}" if found else ""
        machine.reason = f"the node went down or stopped responding during the run (NODE_FAIL{why})"
    elif state == "CANCELLED":
        machine.reason = "cancelled" + (" by the interrupt" if cancelled else f" ({info.get('Reason', 'None')})")
    elif task_status not in (None, "0"):
        machine.reason = last or f"exit {task_status}"
    elif sig not in ("", "0"):
        machine.reason = f"killed by signal {sig} ({signal_name(sig)})"
    elif state == "COMPLETED":
        machine.reason = "its task wrote no run" + (f": {last}" if last else "")
    else:
        machine.reason = f"{state}" + (f" (exit {code}): {last}" if last else f" (exit {code})")
    return machine


def signal_name(number):
    try:
        return signal.Signals(int(number)).name
    except ValueError:
        return "unknown"


def submit(jobs, args, script, progress):
    """Submits one job per node; a node whose job is refused is said at once, with Slurm's reason."""
    for job in jobs:
        job.submitted = time.monotonic()
        status, said, why = slurm("sbatch", "--parsable", *sbatch_options(args, job.node), str(script), job.name)
        if status == 0 and said.strip():
            job.id = said.strip().split(";")[0]
        else:
            job.machine = fleet.Machine(job.node, ["-", "refused", "-"], 0.0, reason=f"sbatch refused it: {why}")
            progress.finished(job.machine)


def follow(jobs, args, progress, cancelled=False):
    """Polls squeue until every job has ended; a job pending longer than --timeout is cancelled. A Failure
    where squeue gives no answer for SILENCE seconds."""
    last_answer = time.monotonic()
    while True:
        running = [j for j in jobs if j.machine is None]
        if not running:
            return
        status, said, why = slurm("squeue", "-h", "-t", "all", "-j", ",".join(j.id for j in running),
                                  "-o", "%i|%T|%r")
        # squeue refuses a list of jobs it no longer knows at all: they have ended.
        answered = status == 0 or "Invalid job id" in why
        if answered:
            last_answer = time.monotonic()
        elif time.monotonic() - last_answer > SILENCE:
            raise cli.Failure(f"squeue gave no answer for {SILENCE} s: {why}; jobs " +
                              ", ".join(f"{j.id} ({j.node})" for j in running) + " left as they are")
        seen = {}
        for line in said.splitlines() if status == 0 else []:
            job_id, state, why = (line.split("|") + ["", ""])[:3]
            seen[job_id] = (state, why)
        for job in running:
            state, why = seen.get(job.id, (None, ""))
            if state:
                job.state, job.why = state, why
            if state in ("RUNNING", "COMPLETING") and job.started is None:
                job.started = time.monotonic()
            if state in ENDED or (state is None and answered):
                job.machine = ended(job, args.out, cancelled)
                progress.finished(job.machine)
            elif (not cancelled and job.started is None and state == "PENDING"
                  and time.monotonic() - job.submitted > args.timeout):
                slurm("scancel", job.id)
                job.machine = ended(job, args.out)
                job.machine.reason = (f"never started: pending ({job.why or 'None'}) for {args.timeout:g} s, "
                                      "cancelled")
                progress.finished(job.machine)
        time.sleep(POLL)


def interrupted(_signum, _frame):
    raise KeyboardInterrupt


def main(args):
    missing = [p for p in PROGRAMS if shutil.which(p) is None]
    if missing:
        raise cli.Failure(f"--slurm needs {', '.join(missing)} (Debian package slurm-client)")
    out = args.out.resolve()
    nodes = nodes_of(args)
    jobs = [Job(number, node, fleet.file_name(number, node)) for number, node in enumerate(nodes, start=1)]
    script = out / "fleet.sbatch"
    text = batch_script(out, args.build, args.flags, script)
    if args.print_script:
        plural = "s" if len(nodes) > 1 else ""
        lines = ["#!/bin/sh", f"# firbench's harness on {len(nodes)} node{plural}, one job each, into {comment(out)}/;",
                 "# once squeue shows none of them, `bench/results add OUT` stores their runs.",
                 "set -e", f"mkdir -p {shlex.quote(str(out))}",
                 f"cat >{shlex.quote(str(script))} <<'FIRBENCH_SBATCH'", text.rstrip("\n"), "FIRBENCH_SBATCH"]
        lines += [shlex.join(["sbatch", *sbatch_options(args, job.node), str(script), job.name]) for job in jobs]
        print("\n".join(lines))
        return 0
    try:
        out.mkdir(exist_ok=True)
    except OSError as e:
        raise cli.Failure(f"{args.out}: {e.strerror}") from None
    cli.write_file(script, text)
    print(f"fleet: {len(nodes)} node{'s' if len(nodes) > 1 else ''} ({', '.join(nodes)}), one Slurm job each, "
          f"runs into {args.out}/", flush=True)
    progress = fleet.Progress(len(nodes))
    previous = signal.signal(signal.SIGTERM, interrupted)
    stopped = None
    try:
        submit(jobs, args, script, progress)
        follow(jobs, args, progress)
    except KeyboardInterrupt:
        stopped = [j for j in jobs if j.id and j.machine is None]
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if stopped:
            slurm("scancel", *(j.id for j in stopped))
        for job in jobs:
            if job.machine is None and job.id is None:
                job.machine = fleet.Machine(job.node, ["-", "not submitted", "-"], 0.0, reason="not submitted")
        follow(jobs, args, progress, cancelled=True)
    finally:
        signal.signal(signal.SIGTERM, previous)
    machines = [j.machine for j in jobs]
    try:
        fleet.finish(args.out, ["node", "job", "state", "exit status", "seconds"], machines, "node")
    except cli.Failure:
        if stopped is None:
            raise
    if stopped is not None:
        # A job that ended on its own while the interrupt came is no cancelled one.
        stopped = [j for j in stopped if j.machine.cells[1] == "CANCELLED"]
        kept = [m for m in machines if m.reason is None]
        raise cli.Failure(f"interrupted: cancelled job{'s' if len(stopped) != 1 else ''} " +
                          (", ".join(f"{j.id} ({j.node})" for j in stopped) or "none") +
                          f"; kept {len(kept)} run{'s' if len(kept) != 1 else ''} of {len(machines)}" +
                          (": " + ", ".join(f"{m.name} ({m.json_path})" for m in kept) if kept else ""),
                          status=130) from None
    return 0
