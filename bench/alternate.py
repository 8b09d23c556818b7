#!/usr/bin/env python3
"""Times commands in turns: run 1 of each, then run 2 of each in the other order, and so on.

On a shared machine the time of one command drifts over a minute by more than the difference a
change makes; hyperfine times each command's runs one after the other, so a drift falls on one
command only. In turns, every command meets the same drift. Each run starts from an empty out/
folder in the current directory, as bench/run.sh does. Prints the median wall time of each
command, its ratio to the first one's and the median user and system time of its runs. A command
with a pipe or a redirection runs through sh -c, the others as they are.

    bench/alternate.py [--runs N] 'cp big.mp3 out/copy' 'segmora -q -n -x -d out big.mp3 ...' ...
"""
import argparse
import os
import resource
import shlex
import shutil
import statistics
import subprocess
import time


def run_once(command):
    shutil.rmtree("out", ignore_errors=True)
    os.mkdir("out")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    argv = ["sh", "-c", command] if any(c in command for c in "|<>") else shlex.split(command)
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    results = {command: [] for command in args.commands}
    for command in args.commands:  # one warmup each: the inputs go into the page cache
        run_once(command)
    for turn in range(args.runs):
        order = args.commands if turn % 2 == 0 else list(reversed(args.commands))
        for command in order:
            results[command].append(run_once(command))
    first = statistics.median(wall for wall, _, _ in results[args.commands[0]])
    print(f"{'median ms':>10} {'ratio':>6} {'user ms':>8} {'sys ms':>7}  command")
    for command in args.commands:
        runs = results[command]
        wall = statistics.median(r[0] for r in runs)
        user = statistics.median(r[1] for r in runs)
        system = statistics.median(r[2] for r in runs)
        print(f"{wall * 1000:10.2f} {wall / first:6.3f} {user * 1000:8.1f} {system * 1000:7.1f}  {command}")


if __name__ == "__main__":
    main()
