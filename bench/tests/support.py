"""What the bench tests share: the paths, the fixtures, and running a script."""

import json
import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent
FIXTURES = Path(__file__).resolve().parent / "fixtures"
sys.dont_write_bytecode = True
sys.path.insert(0, str(BENCH))


def fixture(name):
    return json.loads((FIXTURES / name).read_text())


def script(name, *args, stdout=subprocess.PIPE, env=None, cwd=None, timeout=120):
    """Runs bench/NAME with args; the CompletedProcess (text)."""
    return subprocess.run([str(BENCH / name), *map(str, args)], stdout=stdout, stderr=subprocess.PIPE, text=True,
                          env={**os.environ, **(env or {})}, cwd=cwd, timeout=timeout)


def rsvg_renders(test, svg_path):
    """Asserts that librsvg renders the chart, where rsvg-convert is installed."""
    import shutil
    if shutil.which("rsvg-convert") is None:
        return
    png = Path(svg_path).with_suffix(".png")
    done = subprocess.run(["rsvg-convert", "-o", str(png), str(svg_path)], capture_output=True, text=True)
    test.assertEqual((done.returncode, done.stderr), (0, ""), svg_path)
    png.unlink()
