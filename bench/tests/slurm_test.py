#!/usr/bin/python3
"""The Slurm recipe of docs/comparing.md on a real cluster of three nodes
stood up on this machine (slurm_cluster.py: munged, slurmctld and three
slurmd, every file in a temporary folder, free ports): bench/fleet --slurm
with three healthy nodes; with a node whose harness fails, a node set down
during its run, a run that reaches its time limit and a task killed by a
signal; a partition that does not exist and a node that never frees; and
Ctrl-C during a run. The harness runs are short (a filter and one
repetition), or a stand-in harness that does per node what the case needs.

Needs Debian's munge, slurmctld, slurmd and slurm-client, and root; without
them it exits 77, which CTest reports as skipped. Every process the cluster
starts is stopped by its pid at the end, and the ports are checked free.
"""

import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import support
import slurm_cluster
from fleet_test import FAILING_HARNESS, STUB_HARNESS

SKIP = 77
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")
FILTER = ["--benchmark_filter=^(runFilter|peak/scalar)", "--benchmark_repetitions=1", "--benchmark_min_time=0.01"]
# Where Debian's Slurm and munge keep their files when nobody says otherwise: the cluster leaves them as they were.
SYSTEM_FOLDERS = ("/var/spool/slurmd", "/var/spool/slurmctld", "/var/log/slurm", "/run/slurm", "/run/munge",
                  "/var/lib/munge", "/var/log/munge")


def listing():
    return {folder: sorted(os.listdir(folder)) if os.path.isdir(folder) else None for folder in SYSTEM_FOLDERS}


class Slurm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp())
        cls.folder.chmod(0o755)
        cls.before = listing()
        cls.cluster = slurm_cluster.Cluster(cls.folder / "cluster")
        try:
            cls.cluster.start()
        except BaseException:
            cls.cluster.stop()
            raise
        # Each sleeping harness a process of a command line of its own, to be sure none is left.
        cls.sleep = f"exec sleep 60.{os.getpid()}"
        cls.env = {"SLURM_CONF": str(cls.cluster.conf), "PATH": cls.cluster.env["PATH"]}
        # The healthy harness: the real one where there is a build, else one that writes a fixture's run.
        cls.healthy = cls.folder / "healthy"
        cls.healthy.mkdir()
        if BUILD:
            (cls.healthy / "firbench_bench").symlink_to(Path(BUILD).resolve() / "firbench_bench")
        else:
            cls.harness(cls.healthy, STUB_HARNESS)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        # Nothing of the cluster is left: its ports are free, and the system's folders are as they were.
        for port in [cls.cluster.ctld_port] + [cls.cluster.node_port + i for i in range(len(slurm_cluster.NODES))]:
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("0.0.0.0", port))
        assert listing() == cls.before, (listing(), cls.before)
        shutil.rmtree(cls.folder)

    def tearDown(self):
        # A case that failed half way leaves no job and no node out of service for the next.
        self.cluster.run("scancel", "--user", "root", check=False)
        deadline = time.monotonic() + 30
        while self.squeue() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.cluster.run("scontrol", "update", "NodeName=n[1-3]", "State=RESUME", check=False)

    def popen(self, *args):
        """bench/fleet --slurm started, stopped at the end if it is still running."""
        fleet = subprocess.Popen([str(support.BENCH / "fleet"), "--slurm", *map(str, args)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env={**os.environ, **self.env})
        self.addCleanup(self.stop, fleet)
        return fleet

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    @staticmethod
    def harness(folder, text):
        (folder / "firbench_bench").write_text(text)
        (folder / "firbench_bench").chmod(0o755)

    def standin(self, name, cases):
        """A build folder whose firbench_bench does, on each node, what cases names for it (a shell
        command), where a run begins by leaving the file NODE.started beside it."""
        folder = self.folder / name
        folder.mkdir()
        arms = "".join(f"  {node}) {command} ;;\n" for node, command in cases.items())
        self.harness(folder, f"""#!/bin/sh
: >"{folder}/$SLURMD_NODENAME.started"
case $SLURMD_NODENAME in
{arms}esac
""")
        return folder

    def fleet(self, *args, timeout=120):
        return support.script("fleet", "--slurm", *args, env=self.env, timeout=timeout)

    def squeue(self):
        return self.cluster.run("squeue", "-h", "-o", "%i %T %N").stdout

    def wait_for(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while not path.exists():
            self.assertLess(time.monotonic(), deadline, f"no {path}: " + self.cluster.logs())
            time.sleep(0.05)

    def rows(self, stdout):
        return {row[0]: row for row in (line.strip("| ").split(" | ") for line in stdout.splitlines()
                                        if re.match(r"\| n\d ", line))}

    def test_three_healthy_nodes_three_runs_stored(self):
        out = self.folder / "healthy-runs"
        done = self.fleet("--nodelist", "n[1-3]", "--build", self.healthy, out, "--", *FILTER)
        self.assertEqual(done.returncode, 0, done.stderr + self.cluster.logs())
        rows = self.rows(done.stdout)
        self.assertEqual(sorted(rows), ["n1", "n2", "n3"])
        for number, node in enumerate(["n1", "n2", "n3"], start=1):
            _, job, state, status, _, run = rows[node]
            self.assertEqual((state, status, run), ("COMPLETED", "0", str(out / f"0{number}-{node}.json")))
            self.assertRegex(job, r"^\d+$")
        self.assertEqual((out / "fleet.log").read_text(), done.stdout.split("\n", 1)[1])
        progress = done.stderr.splitlines()
        self.assertEqual(sorted(line.split(": ")[2].split()[0] for line in progress), ["n1", "n2", "n3"])
        self.assertEqual(self.stored(out), ["n1", "n2", "n3"])
        # The script to submit by hand does the same, with no process of ours waiting on the jobs.
        by_hand = self.folder / "by-hand"
        printed = self.fleet("--nodelist", "n[1-3]", "--print-script", "--build", self.healthy, by_hand, "--",
                             *FILTER)
        self.assertEqual((printed.returncode, printed.stderr), (0, ""))
        self.assertFalse(by_hand.exists())
        submitted = subprocess.run(["sh", "-c", printed.stdout], capture_output=True, text=True, timeout=30,
                                   env={**os.environ, **self.env})
        self.assertEqual(submitted.returncode, 0, submitted.stderr)
        self.assertEqual(len(submitted.stdout.splitlines()), 3, submitted.stdout)  # sbatch's three job ids
        deadline = time.monotonic() + 60
        while self.squeue():
            self.assertLess(time.monotonic(), deadline, self.squeue())
            time.sleep(0.1)
        self.assertEqual(sorted(p.name for p in by_hand.iterdir() if p.suffix != ".err"),
                         ["01-n1.json", "01-n1.status", "02-n2.json", "02-n2.status", "03-n3.json", "03-n3.status",
                          "fleet.sbatch"])
        self.assertEqual(self.stored(by_hand), ["n1", "n2", "n3"])

    def stored(self, out):
        """The labels of the runs bench/results add stores from out."""
        db = out.with_suffix(".sqlite")
        added = support.script("results", "--db", db, "add", out)
        self.assertEqual(added.returncode, 0, added.stderr)
        with sqlite3.connect(db) as conn:
            labels = [row[0] for row in conn.execute("SELECT label FROM runs ORDER BY label")]
        conn.close()
        return labels

    def test_each_failing_node_is_named_and_the_healthy_runs_kept(self):
        # One node's harness fails, one is set down during its run; then, one run reaches its time limit
        # and one task is killed by a signal.
        healthy = f'exec {self.healthy}/firbench_bench "$@"'
        failing = self.standin("failing", {"n1": healthy, "n2": FAILING_HARNESS.split("\n", 1)[1].replace("\n", "; "),
                                           "n3": self.sleep})
        out = self.folder / "failing-runs"
        fleet = self.popen("--nodelist", "n[1-3]", "--build", failing, out, "--", *FILTER)
        self.wait_for(failing / "n3.started")
        self.cluster.run("scontrol", "update", "NodeName=n3", "State=DOWN", "Reason=set down by the test")
        stdout, stderr = fleet.communicate(timeout=60)
        self.cluster.run("scontrol", "update", "NodeName=n3", "State=RESUME")
        self.assertEqual(fleet.returncode, 1, stderr)
        self.assertEqual(stderr.splitlines()[-1], "fleet: 2 of 3 nodes gave no run: "
                         "n2: bench/run: firbench_bench failed (exit 2): firbench_bench: a kernel computed wrong "
                         "outputs (see the errors above); "
                         "n3: the node went down or stopped responding during the run "
                         "(NODE_FAIL, set down by the test)")
        rows = self.rows(stdout)
        # The node's job is killed: its batch script by SIGTERM, or it ends first with srun's 0.
        self.assertIn(rows["n3"][3], ("-", "signal 15"))
        self.assertEqual({node: row[2:4] for node, row in rows.items() if node != "n3"},
                         {"n1": ["COMPLETED", "0"], "n2": ["FAILED", "1"]})
        self.assertEqual(rows["n3"][2], "NODE_FAIL")
        self.assertEqual(sorted(p.name for p in out.glob("*.json")), ["01-n1.json"])

        limited = self.standin("limited", {"n1": healthy, "n2": self.sleep, "n3": "kill -KILL 0"})
        out = self.folder / "limited-runs"
        fleet = self.popen("--nodelist", "n[1-3]", "--time", "1", "--build", limited, out, "--", *FILTER)
        self.wait_for(limited / "n2.started")
        # A time limit is whole minutes; the job's end is moved to now instead, which slurmctld enforces at
        # its next look at the limits (every 30 s).
        job = self.job_on("n2")
        self.cluster.run("scontrol", "update", f"JobId={job}", f"EndTime={time.strftime('%Y-%m-%dT%H:%M:%S')}")
        stdout, stderr = fleet.communicate(timeout=90)
        self.assertEqual(fleet.returncode, 1, stderr)
        rows = self.rows(stdout)
        self.assertEqual(stderr.splitlines()[-1], "fleet: 2 of 3 nodes gave no run: "
                         f"n2: time limit reached ({self.limit_of(job)}); "
                         "n3: srun: error: n3: task 0: Killed")
        # At its time limit the job is sent SIGTERM: its batch script ends by it, or first passes on srun's
        # 143 (128 + 15), whichever Slurm sees first.
        self.assertIn(rows["n2"][3], ("signal 15", "143"))
        self.assertEqual({node: row[2:4] for node, row in rows.items() if node != "n2"},
                         {"n1": ["COMPLETED", "0"], "n3": ["FAILED", "137"]})
        self.assertEqual(rows["n2"][2], "TIMEOUT")
        self.assertEqual(sorted(p.name for p in out.glob("*.json")), ["01-n1.json"])

    def job_on(self, node):
        for line in self.squeue().splitlines():
            job, state, *where = line.split()
            if where == [node]:
                return job
        self.fail(f"no job on {node}: {self.squeue()}")

    def limit_of(self, job):
        return dict(w.split("=", 1) for w in self.cluster.run("scontrol", "show", "job", "-o", job).stdout.split()
                    if "=" in w)["TimeLimit"]

    def test_the_nodes_are_named_as_slurm_names_them(self):
        cases = [([], ["n1", "n2", "n3"]), (["--partition", "test"], ["n1", "n2", "n3"]),
                 (["--nodes", "2"], ["n1", "n2"]), (["--nodelist", "n[3,1]"], ["n3", "n1"]),
                 (["--nodelist", "n[2-3]", "--constraint", "big", "--time", "10", "--sbatch-option=--account=lab"],
                  ["n2", "n3"])]
        for args, nodes in cases:
            with self.subTest(args=args):
                done = self.fleet(*args, "--print-script", self.folder / "chosen")
                self.assertEqual(done.returncode, 0, done.stderr)
                submitted = [line.split() for line in done.stdout.splitlines() if line.startswith("sbatch ")]
                self.assertEqual([words[2] for words in submitted], nodes)
                self.assertEqual([words[-1] for words in submitted],
                                 [f"0{number}-{node}" for number, node in enumerate(nodes, start=1)])
        self.assertEqual(submitted[0][3:-2], ["--constraint", "big", "--time", "10", "--account=lab"])
        done = self.fleet("--nodes", "4", self.folder / "chosen")
        self.assertEqual((done.returncode, done.stderr), (1, "fleet: --nodes 4: 3 idle nodes\n"))
        self.assertFalse((self.folder / "chosen").exists())

    def test_a_job_that_cannot_run_is_refused_with_slurms_reason(self):
        out = self.folder / "refused"
        done = self.fleet("--partition", "nosuch", "--nodelist", "n1", "--build", self.healthy, out)
        self.assertEqual((done.returncode, done.stderr), (1, "fleet: --partition nosuch: Partition nosuch not found\n"))
        self.assertFalse(out.exists())
        # A node that never frees: its job stays pending, is cancelled after --timeout, and its reason said.
        self.cluster.run("scontrol", "update", "NodeName=n3", "State=DRAIN", "Reason=kept by the test")
        try:
            done = self.fleet("--nodelist", "n3", "--timeout", "1", "--build", self.healthy, out)
        finally:
            self.cluster.run("scontrol", "update", "NodeName=n3", "State=RESUME")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr.splitlines()[-1], r"^fleet: 1 of 1 node gave no run: n3: never started: "
                         r"pending \(ReqNodeNotAvail, UnavailableNodes:n3\) for 1 s, cancelled$")
        self.assertEqual(list(out.glob("*.json")), [])
        self.assertEqual(self.squeue(), "")

    def test_interrupt_cancels_the_jobs_and_says_what_was_kept(self):
        slow = self.standin("slow", {"n1": f'exec {self.healthy}/firbench_bench "$@"', "n2": self.sleep,
                                     "n3": self.sleep})
        out = self.folder / "interrupted"
        fleet = self.popen("--nodelist", "n[1-3]", "--build", slow, out, "--", *FILTER)
        for path in (slow / "n2.started", slow / "n3.started", out / "01-n1.json"):
            self.wait_for(path)
        jobs = {node: self.job_on(node) for node in ("n2", "n3")}
        fleet.send_signal(signal.SIGINT)
        stdout, stderr = fleet.communicate(timeout=60)
        self.assertEqual(fleet.returncode, 130, stderr)
        self.assertEqual(stderr.splitlines()[-1], f"fleet: interrupted: cancelled jobs {jobs['n2']} (n2), "
                         f"{jobs['n3']} (n3); kept 1 run of 3: n1 ({out / '01-n1.json'})")
        self.assertEqual({node: row[2] for node, row in self.rows(stdout).items()},
                         {"n1": "COMPLETED", "n2": "CANCELLED", "n3": "CANCELLED"})
        # No job is left, and no process of theirs.
        self.assertEqual(self.squeue(), "")
        left = [pid for pid in os.listdir("/proc") if pid.isdigit() and (
                str(slow).encode() in self.cmdline(pid) or self.sleep.split()[-1].encode() in self.cmdline(pid))]
        self.assertEqual(left, [])

    @staticmethod
    def cmdline(pid):
        try:
            return Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            return b""


if __name__ == "__main__":
    os.environ["PATH"] += ":/usr/sbin"
    why = slurm_cluster.missing()
    if why:
        print(f"slurm test skipped: {why}")
        sys.exit(SKIP)
    unittest.main()
