"""The Python side of firbench's harness: reports of one run, comparisons of
runs and builds, and the results store. bench/report.py, bench/compare,
bench/compare-builds and bench/results are thin entry points into it."""
