#!/usr/bin/env python3
"""Writes a process's thread count and resident memory (kB), one line every 100 ms, until it ends.

Usage: sample_process.py PID OUTPUT

One process for the whole run: a shell loop that starts awk and kill ten times a second takes a
core's time slice often enough to show in the p99 latency of whatever server runs beside it.
"""
import sys
import time


def main() -> None:
    pid, path = sys.argv[1], sys.argv[2]
    with open(path, "w", buffering=1) as out:
        while True:
            try:
                with open(f"/proc/{pid}/status") as status:
                    fields = dict(line.split(":", 1) for line in status if ":" in line)
            except OSError:
                return
            out.write(f"{fields['Threads'].split()[0]} {fields['VmRSS'].split()[0]}\n")
            time.sleep(0.1)


if __name__ == "__main__":
    main()
