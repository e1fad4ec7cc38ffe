#!/usr/bin/python3
"""The fleet recipe of docs/comparing.md against an sshd of the test's own:
bench/fleet runs the harness over SSH on four "hosts" of an ssh config, all
127.0.0.1: two healthy ones, one whose harness fails (the sshd's second port
runs every command in a clone whose firbench_bench reports a wrong output)
and one that cannot be reached (a port nothing listens on). The healthy
hosts' runs arrive in the store, labelled with their host names; both
failures are named with their reasons; the exit status is 1.

Needs sshd, ssh and ssh-keygen, and root (sshd switches to the user);
without them it exits 77, which CTest reports as skipped. Every step is
bounded in time and the sshd it starts is stopped at the end.
"""

import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import support

SKIP = 77
BUILD = os.environ.get("FIRBENCH_BUILD_DIR", "")

# Without a build, a harness that writes a fixture's run, with the label it is given.
STUB_HARNESS = f"""#!/usr/bin/python3
import json, sys, datetime
args = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
doc = json.load(open({str(support.FIXTURES / 'build-gxx.json')!r}))
label = args.get("--benchmark_context", "").removeprefix("machine label=")
doc["context"].update({{"machine label": label, "date": datetime.datetime.now().isoformat()}})
json.dump(doc, open(args["--benchmark_out"], "w"))
"""
FAILING_HARNESS = """#!/bin/sh
echo "firbench_bench: a kernel computed wrong outputs (see the errors above)" >&2
exit 2
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def clone(folder, harness):
    """A clone for the hosts: the source tree's bench scripts, and a build folder whose firbench_bench is
    the given script, or the real build's folder."""
    folder.mkdir()
    (folder / "bench").symlink_to(support.BENCH)
    (folder / "src").symlink_to(support.BENCH.parent / "src")
    (folder / "build").mkdir()
    if harness is None:
        (folder / "build/release").symlink_to(Path(BUILD).resolve())
    else:
        (folder / "build/release").mkdir()
        (folder / "build/release/firbench_bench").write_text(harness)
        (folder / "build/release/firbench_bench").chmod(0o755)
    return folder


class Fleet(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.folder.chmod(0o755)
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.folder / key)], check=True,
                           timeout=30)
        shutil.copy(self.folder / "user_key.pub", self.folder / "authorized_keys")
        self.healthy = clone(self.folder / "clone", None if BUILD else STUB_HARNESS)
        failing = clone(self.folder / "failing-clone", FAILING_HARNESS)
        self.port, self.failing_port, self.closed_port = free_port(), free_port(), free_port()
        # The second port runs the command it is given in the failing clone instead (the part after its cd).
        (self.folder / "sshd_config").write_text(f"""\
ListenAddress 127.0.0.1
Port {self.port}
Port {self.failing_port}
HostKey {self.folder}/host_key
AuthorizedKeysFile {self.folder}/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
PidFile {self.folder}/sshd.pid
Match LocalPort {self.failing_port}
  ForceCommand cd {failing} && eval "${{SSH_ORIGINAL_COMMAND#cd * && }}"
""")
        # Debian's sshd wants its privilege separation folder, which its service makes at boot.
        Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        log = open(self.folder / "sshd.log", "w")
        self.addCleanup(log.close)
        self.sshd = subprocess.Popen([shutil.which("sshd"), "-D", "-e", "-f", str(self.folder / "sshd_config")],
                                     stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(self.stop_sshd)
        deadline = time.monotonic() + 10
        for port in (self.port, self.failing_port):
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if self.sshd.poll() is not None or time.monotonic() > deadline:
                        self.fail("sshd did not start: " + (self.folder / "sshd.log").read_text())
                    time.sleep(0.05)
        hosts = {"fleet-a": self.port, "fleet-b": self.port, "fleet-fail": self.failing_port,
                 "fleet-gone": self.closed_port}
        (self.folder / "ssh_config").write_text("".join(f"""\
Host {host}
  HostName 127.0.0.1
  Port {port}
  User {os.environ.get("USER", "root")}
  IdentityFile {self.folder}/user_key
  IdentitiesOnly yes
  BatchMode yes
  ConnectTimeout 5
  StrictHostKeyChecking accept-new
  UserKnownHostsFile {self.folder}/known_hosts
""" for host, port in hosts.items()))
        (self.folder / "hosts").write_text("# the test's hosts\n" + "".join(f"{h}\n" for h in hosts))

    def stop_sshd(self):
        self.sshd.terminate()
        try:
            self.sshd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.sshd.kill()
            self.sshd.wait()

    def test_healthy_hosts_runs_are_kept_and_each_failure_is_named(self):
        fleet = self.folder / "fleet"
        done = support.script("fleet", "--ssh-config", self.folder / "ssh_config", "--clone", self.healthy,
                              "--timeout", 120, self.folder / "hosts", fleet, "--",
                              '--benchmark_filter=^(runFilter|peak/)', "--benchmark_repetitions=2",
                              "--benchmark_min_time=0.01", timeout=180)
        log = (self.folder / "sshd.log").read_text()
        self.assertEqual(done.returncode, 1, done.stderr + log)
        *progress, last = done.stderr.splitlines()
        self.assertEqual(last, "fleet: 2 of 4 hosts gave no run: fleet-fail: bench/run: firbench_bench failed "
                         "(exit 2): firbench_bench: a kernel computed wrong outputs (see the errors above); "
                         f"fleet-gone: ssh: connect to host 127.0.0.1 port {self.closed_port}: Connection refused")
        self.assertEqual(sorted(line.split(": ")[2].split()[0] for line in progress),
                         ["fleet-a", "fleet-b", "fleet-fail", "fleet-gone"])
        rows = {line.split(" | ")[0][2:]: line.strip("|").split(" | ")
                for line in done.stdout.splitlines() if line.startswith("| fleet-")}
        self.assertEqual({host: row[1].strip() for host, row in rows.items()},
                         {"fleet-a": "0", "fleet-b": "0", "fleet-fail": "1", "fleet-gone": "255"})
        self.assertEqual(rows["fleet-a"][3].strip(), str(fleet / "01-fleet-a.json"))
        self.assertEqual((fleet / "fleet.log").read_text(), done.stdout.split("\n", 1)[1])
        self.assertEqual(sorted(p.name for p in fleet.iterdir()),
                         ["01-fleet-a.err", "01-fleet-a.json", "02-fleet-b.err", "02-fleet-b.json",
                          "03-fleet-fail.err", "04-fleet-gone.err", "fleet.log"])
        # Each host's standard error is kept: bench/run's report of the healthy ones.
        self.assertIn("JSON: ", (fleet / "01-fleet-a.err").read_text())
        db = self.folder / "results.sqlite"
        added = support.script("results", "--db", db, "add", fleet)
        self.assertEqual(added.returncode, 0, added.stderr)
        with sqlite3.connect(db) as conn:
            stored = conn.execute("SELECT source, label, digest FROM runs ORDER BY source").fetchall()
        conn.close()
        self.assertEqual(stored, [(str(fleet / "01-fleet-a.json"), "fleet-a", "feb2824e42291139"),
                                  (str(fleet / "02-fleet-b.json"), "fleet-b", "feb2824e42291139")])
        table = support.script("results", "--db", db, "table").stdout
        self.assertEqual(sorted(line.split(" | ")[0][2:] for line in table.splitlines()[2:] if line.startswith("| ")),
                         ["fleet-a", "fleet-b"])


def missing():
    for program in ("sshd", "ssh", "ssh-keygen"):
        if shutil.which(program) is None and not Path(f"/usr/sbin/{program}").exists():
            return f"{program} not found (Debian packages openssh-server, openssh-client)"
    if os.geteuid() != 0:
        return "not root: the test's own sshd must run as root"
    return None


if __name__ == "__main__":
    os.environ["PATH"] += ":/usr/sbin"
    why = missing()
    if why:
        print(f"fleet test skipped: {why}")
        sys.exit(SKIP)
    unittest.main()
