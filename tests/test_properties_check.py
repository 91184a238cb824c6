#!/usr/bin/env python3
"""Fails when a test of this build tree would run without its time limit or without the
environment it was registered with.

A test without TIMEOUT that hangs stalls the whole run until CI's own limit, and nothing
names it; a test whose environment was cut short runs against the caller's display or
settings. Both happen silently when a list value goes astray on its way into the test
properties, so this reads what CTest itself will apply (ctest --show-only=json-v1).

The environment each test executable's tests must hold is written by the build, one file
per executable in <expected>: its path on the first line, its ";"-separated pairs on the
second.
"""
import argparse
import json
import os
import subprocess
import sys


def read_expected(folder):
    expected = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            lines = f.read().split("\n")
        expected[lines[0]] = [p for p in lines[1].split(";") if p]
    return expected


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def faults_of(test, expected, max_timeout):
    faults = []
    props = properties(test)
    timeout = props.get("TIMEOUT")
    if timeout is None:
        faults.append("no TIMEOUT")
    elif not 0 < timeout <= max_timeout:
        faults.append(f"TIMEOUT {timeout} outside (0, {max_timeout}]")
    command = test.get("command", [])
    environment = props.get("ENVIRONMENT", [])
    owners = [exe for exe in expected if exe in command]
    if any(arg.startswith("--gtest_filter=") for arg in command) and not owners:
        faults.append("a test executable's test with no environment recorded for it")
    for exe in owners:
        missing = [p for p in expected[exe] if p not in environment]
        if missing:
            faults.append(f"ENVIRONMENT {environment} lacks {missing}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--max-timeout", type=float, required=True)
    args = parser.parse_args()

    listing = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"],
                             capture_output=True, text=True, timeout=240)
    if listing.returncode != 0:
        sys.exit(f"ctest --show-only failed:\n{listing.stderr}")
    tests = json.loads(listing.stdout)["tests"]
    expected = read_expected(args.expected)
    if not tests or not expected:
        sys.exit("no tests or no recorded environments found")

    bad = 0
    for test in tests:
        # An executable that was not built stands as one failing test of its own.
        if test["name"].endswith("_NOT_BUILT"):
            continue
        for fault in faults_of(test, expected, args.max_timeout):
            print(f"{test['name']}: {fault}")
            bad += 1
    limits = [properties(t).get("TIMEOUT", 0) for t in tests]
    print(f"{len(tests)} tests, {bad} faults; longest limit {max(limits):g} s")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
