#!/usr/bin/python3
"""The fleet recipe of docs/comparing.md against an sshd of the test's own:
GNU parallel runs the harness over SSH on two "hosts" (two Host names of an
ssh config, both 127.0.0.1 on a free port), collects each host's JSON, and
bench/results add reads what that leaves into the store.

Needs sshd, ssh, ssh-keygen and parallel, and root (sshd switches to the
user); without them it exits 77, which CTest reports as skipped. Every step is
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
SOURCE = support.BENCH.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Fleet(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.folder.chmod(0o755)
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.folder / key)], check=True,
                           timeout=30)
        shutil.copy(self.folder / "user_key.pub", self.folder / "authorized_keys")
        self.port = free_port()
        (self.folder / "sshd_config").write_text(f"""\
ListenAddress 127.0.0.1
Port {self.port}
HostKey {self.folder}/host_key
AuthorizedKeysFile {self.folder}/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
PidFile {self.folder}/sshd.pid
""")
        # Debian's sshd wants its privilege separation folder, which its service makes at boot.
        Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        log = open(self.folder / "sshd.log", "w")
        self.addCleanup(log.close)
        self.sshd = subprocess.Popen([shutil.which("sshd"), "-D", "-e", "-f", str(self.folder / "sshd_config")],
                                     stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(self.stop_sshd)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.sshd.poll() is not None or time.monotonic() > deadline:
                    self.fail("sshd did not start: " + (self.folder / "sshd.log").read_text())
                time.sleep(0.05)
        hosts = ["fleet-a", "fleet-b"]
        (self.folder / "ssh_config").write_text("".join(f"""\
Host {host}
  HostName 127.0.0.1
  Port {self.port}
  User {os.environ.get("USER", "root")}
  IdentityFile {self.folder}/user_key
  IdentitiesOnly yes
  BatchMode yes
  ConnectTimeout 5
  StrictHostKeyChecking accept-new
  UserKnownHostsFile {self.folder}/known_hosts
""" for host in hosts))
        (self.folder / "hosts").write_text("".join(f"{h}\n" for h in hosts))

    def stop_sshd(self):
        self.sshd.terminate()
        try:
            self.sshd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.sshd.kill()
            self.sshd.wait()

    def test_the_recipe_brings_both_hosts_results_into_the_store(self):
        if BUILD:
            # A short real run on each host, in the clone the host has, into a folder of the host's own.
            run = (f'cd {SOURCE} && bench/run --build {BUILD} --out {self.folder}/out-{{}} '
                   '--benchmark_filter="^(runFilter|peak/)" --benchmark_repetitions=2 --benchmark_min_time=0.01 '
                   '2>/dev/null | sed -n "s/^JSON: //p" | xargs cat')
        else:
            run = f"cat {support.FIXTURES / 'build-gxx.json'}"
        fleet = self.folder / "fleet"
        fleet.mkdir()
        # The recipe of docs/comparing.md, with this test's ssh config.
        recipe = ["bash", "-c", f"cd {self.folder} && parallel --will-cite -j 0 --timeout 120 --halt now,fail=1 "
                  f"\"ssh -F {self.folder}/ssh_config {{}} '$run' > fleet/{{}}.json\" :::: hosts"]
        env = {**os.environ, "run": run}
        done = subprocess.run(recipe, capture_output=True, text=True, timeout=180, env=env)
        self.assertEqual(done.returncode, 0, done.stderr + (self.folder / "sshd.log").read_text())
        self.assertEqual(sorted(p.name for p in fleet.iterdir()), ["fleet-a.json", "fleet-b.json"])
        db = self.folder / "results.sqlite"
        added = support.script("results", "--db", db, "add", fleet)
        expected = 0 if BUILD else 1  # the fixture twice: the second is the same run, refused
        self.assertEqual(added.returncode, expected, added.stderr)
        with sqlite3.connect(db) as conn:
            sources = [r[0] for r in conn.execute("SELECT source FROM runs ORDER BY source")]
            digests = {r[0] for r in conn.execute("SELECT digest FROM runs")}
        conn.close()
        if BUILD:
            self.assertEqual(sources, [str(fleet / "fleet-a.json"), str(fleet / "fleet-b.json")])
        else:
            self.assertIn("already stored as run 1", added.stderr)
        self.assertEqual(digests, {"feb2824e42291139"})


def missing():
    for program in ("sshd", "ssh", "ssh-keygen", "parallel"):
        if shutil.which(program) is None and not Path(f"/usr/sbin/{program}").exists():
            return f"{program} not found (Debian packages openssh-server, openssh-client, parallel)"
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
