"""A Slurm cluster of three nodes on this machine, for the tests: munged,
slurmctld and three `slurmd -N n1|n2|n3`, all started as root without
systemd, every key, state, socket, pid and log file in a folder of the
caller's, on ports that were free when it started. Stopped by the pids it
started, each waited for.

Debian 12's packages munge, slurmctld, slurmd and slurm-client (22.05).
"""

import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

NODES = ("n1", "n2", "n3")
PROGRAMS = {"munged": "munge", "slurmctld": "slurmctld", "slurmd": "slurmd", "sbatch": "slurm-client",
            "squeue": "slurm-client", "scontrol": "slurm-client", "scancel": "slurm-client", "sinfo": "slurm-client"}


def missing():
    """Why the cluster cannot be stood up here, or None."""
    for program, package in PROGRAMS.items():
        if shutil.which(program, path=os.environ["PATH"] + ":/usr/sbin") is None:
            return f"{program} not found (Debian package {package})"
    if os.geteuid() != 0:
        return "not root: slurmd must run as root"
    return None


def free_ports(count):
    """The first of `count` consecutive TCP ports on 127.0.0.1 that nothing listens on (nodes' ports are given
    as a range)."""
    for _ in range(200):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            base = s.getsockname()[1]
        if base + count > 65535:
            continue
        held = []
        try:
            for port in range(base, base + count):
                s = socket.socket()
                held.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("0.0.0.0", port))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError(f"no {count} consecutive free ports")


class Cluster:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.folder.chmod(0o755)
        self.conf = self.folder / "slurm.conf"
        self.env = dict(os.environ, SLURM_CONF=str(self.conf), PATH=os.environ["PATH"] + ":/usr/sbin")
        self.processes = {}  # name: Popen, in the order started
        # Slurm binds tasks by its own CPU numbers from 0 (task/affinity without CpuSpecList): each node
        # has as many CPUs as this process may use, which are then 0 to N-1 only where they are those.
        self.cpus = len(os.sched_getaffinity(0))

    def write_config(self):
        f = self.folder
        self.ctld_port = free_ports(1)
        self.node_port = free_ports(len(NODES))
        for d in ("state", "spool", "munge"):
            (f / d).mkdir(exist_ok=True)
        (f / "munge").chmod(0o700)
        for node in NODES:
            (f / "spool" / node).mkdir(exist_ok=True)
        self.munge_socket = f / "munge" / "munge.socket"
        ports = f"{self.node_port}-{self.node_port + len(NODES) - 1}"
        self.conf.write_text(f"""\
ClusterName=firbenchtest
SlurmctldHost=localhost
SlurmctldPort={self.ctld_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={f}/state
SlurmdSpoolDir={f}/spool/%n
SlurmctldPidFile={f}/slurmctld.pid
SlurmdPidFile={f}/slurmd-%n.pid
SlurmctldLogFile={f}/slurmctld.log
SlurmdLogFile={f}/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc={f}/jobcomp.txt
MpiDefault=none
ReturnToService=1
SlurmdTimeout=5
SlurmctldTimeout=10
InactiveLimit=0
KillWait=2
MinJobAge=600
MessageTimeout=5
NodeName={','.join(NODES)} NodeHostname=localhost Port={ports} CPUs={self.cpus} State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""".replace(f"NodeName={','.join(NODES)}", f"NodeName=n[1-{len(NODES)}]"))

    def start_process(self, name, argv):
        log = open(self.folder / f"{name}.out", "w")
        try:
            self.processes[name] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                    env=self.env, start_new_session=True)
        finally:
            log.close()

    def start(self, timeout=30):
        self.write_config()
        f = self.folder
        key = f / "munge" / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        self.start_process("munged", ["munged", "--foreground", "--force", f"--socket={self.munge_socket}",
                                      f"--key-file={key}", f"--pid-file={f}/munge/munged.pid",
                                      f"--log-file={f}/munge/munged.log", f"--seed-file={f}/munge/munged.seed"])
        self.wait_for(lambda: self.munge_socket.exists(), "munged made no socket", timeout)
        self.start_process("slurmctld", ["slurmctld", "-D", "-i", "-f", str(self.conf)])
        for node in NODES:
            self.start_slurmd(node)
        self.wait_for(lambda: self.idle_nodes() == set(NODES), "the nodes did not become idle", timeout)

    def start_slurmd(self, node):
        self.start_process(f"slurmd-{node}", ["slurmd", "-D", "-N", node, "-f", str(self.conf)])

    def run(self, *argv, timeout=30, check=True):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode:
            raise RuntimeError(f"{' '.join(argv)}: exit {done.returncode}: {done.stderr.strip()}")
        return done

    def idle_nodes(self):
        done = self.run("sinfo", "-h", "-N", "-o", "%N %t", check=False, timeout=10)
        if done.returncode:
            return set()
        return {node for node, state in (line.split() for line in done.stdout.splitlines()) if state == "idle"}

    def wait_for(self, condition, what, timeout):
        deadline = time.monotonic() + timeout
        while not condition():
            for name, process in self.processes.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{what}: {name} ended with {process.returncode}: " + self.logs())
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} in {timeout} s: " + self.logs())
            time.sleep(0.02)

    def logs(self):
        return "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')[-3000:]}"
                         for p in sorted(self.folder.glob("*.log")) + sorted(self.folder.glob("*.out")))

    def stop_process(self, name, timeout=15):
        process = self.processes.pop(name, None)
        if process is None or process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def stop(self):
        """Stops every process it started, the slurmds first, munged last, each by its pid."""
        for name in [n for n in self.processes if n.startswith("slurmd-")] + ["slurmctld", "munged"]:
            self.stop_process(name)
