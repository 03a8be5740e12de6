#!/usr/bin/python3
"""Fails when a test of the build carries neither or both of the labels
"unit" and "native".

usage: check_labels.py CTEST BUILD_DIR"""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                         stdout=subprocess.PIPE).stdout
tests = json.loads(listing)["tests"]
bad = []
for test in tests:
    # GoogleTest's stand-in for a test program not built yet (a build of
    # part of the tests); its cases get their labels once it is built.
    if test["name"].endswith("_NOT_BUILT"):
        continue
    labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
    kinds = [l for l in labels if l in ("unit", "native")]
    if len(kinds) != 1:
        bad.append("%s: labels %s" % (test["name"], ", ".join(labels) or "none"))
for line in bad:
    print(line)
print("%d of %d tests without exactly one of unit and native" % (len(bad), len(tests)))
sys.exit(1 if bad else 0)
