#!/usr/bin/python3
"""Makes a test fixture from a real run of firbench_bench: the benchmarks
whose name matches KEEP, their first N repetitions and medians, the fields
the scripts read, and the context without its cache list.

    bench/tests/trim_fixture.py RUN.json OUT.json [--keep REGEX] [--repetitions N]
"""

import argparse
import json
import re

FIELDS = ["name", "run_name", "run_type", "aggregate_name", "repetitions", "repetition_index", "threads",
          "iterations", "real_time", "cpu_time", "time_unit", "multiply-adds/s", "multiply-adds/s per thread",
          "ticks/s", "kernel multiply-adds/s", "probe multiply-adds/s", "clock Hz", "label", "error_occurred",
          "error_message"]

parser = argparse.ArgumentParser()
parser.add_argument("run")
parser.add_argument("out")
parser.add_argument("--keep", default=".")
parser.add_argument("--repetitions", type=int, default=15)
args = parser.parse_args()
with open(args.run) as f:
    doc = json.load(f)
doc["context"].pop("caches", None)
kept = []
for b in doc["benchmarks"]:
    if not re.search(args.keep, b["run_name"]):
        continue
    if b["run_type"] == "iteration" and b.get("repetition_index", 0) >= args.repetitions:
        continue
    if b["run_type"] == "aggregate" and b.get("aggregate_name") != "median":
        continue
    kept.append({k: b[k] for k in FIELDS if k in b})
doc["benchmarks"] = kept
with open(args.out, "w") as f:
    json.dump(doc, f, indent=1)
    f.write("\n")
