#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Conversion speed and memory against a plain copy.

Generates a realistic listing (256 MiB by default), then alternates
`arcmend -A2 ZIP -NOBAK` with `dd if=LISTING of=OUT bs=64K conv=fsync` on
the same file, and reports the median times and the peak resident memory
(from /usr/bin/time) for a 1 KiB and the large listing.

    bench/bench.py [BUILD-DIRECTORY] [--mib N] [--rounds N] [--dir DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EXTENSIONS = [b"ZIP", b"ARJ", b"LZH", b"ARC", b"ZOO", b"EXE", b"TXT", b"LHA", b"PAK", b"GIF"]
WORDS = [b"utility", b"shareware", b"game", b"v1.2", b"update", b"DOS", b"the", b"for", b"with", b"BBS",
         b"editor", b"archiver", b"graphics", b"fast", b"Doom", b"modem", b"terminal", b"see", b"README.TXT"]


def make_listing(path, size):
    rng = random.Random(1)
    lines = []
    for i in range(5000):
        name = b"%-8s" % (b"F%07d" % rng.randrange(10**7))
        ext = rng.choice(EXTENSIONS)
        desc = b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 9)))
        lines.append(b"%s.%s %8d %02d-%02d-9%d  %s\r\n" % (name.strip(), ext, rng.randrange(1000, 9999999),
                                                          rng.randrange(1, 13), rng.randrange(1, 29),
                                                          rng.randrange(0, 10), desc))
    block = b"".join(lines)
    with open(path, "wb") as f:
        written = 0
        while written + len(block) <= size:
            f.write(block)
            written += len(block)
        f.write(block[:size - written - 1] + b"\x1a")


def file_base(top, size):
    os.makedirs(os.path.join(top, "AREA1"), exist_ok=True)
    with open(os.path.join(top, "CONFIG.TRV"), "wb") as f:
        f.write(bytes(514))
    listing = os.path.join(top, "AREA1", "FILE002.BBS")
    make_listing(listing, size)
    return listing


def timed(cmd, cwd):
    # Each command starts on a quiet disk: what the one before left to write
    # back (or to discard) must not be charged to the next.
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_rss_kib(cmd, cwd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    return int(out.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--dir", default=None, help="where to put the listings (default: a temporary directory)")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "arcmend"))
    top = tempfile.mkdtemp(prefix="arcmend-bench-", dir=args.dir)
    try:
        convert = [program, "-A2", "ZIP", "-NOBAK"]
        small = os.path.join(top, "small")
        file_base(small, 1024)
        big = os.path.join(top, "big")
        listing = file_base(big, args.mib << 20)
        copy = ["dd", "if=" + listing, "of=" + os.path.join(top, "OUT"), "bs=64K", "conv=fsync"]

        timed(convert, big)  # warm the cache
        timed(copy, big)
        ours, dds = [], []
        for _ in range(args.rounds):
            ours.append(timed(convert, big))
            dds.append(timed(copy, big))
        rss_small = peak_rss_kib(convert, small)
        rss_big = peak_rss_kib(convert, big)

        m_ours, m_dd = statistics.median(ours), statistics.median(dds)
        print("listing            %d MiB, %d rounds alternated" % (args.mib, args.rounds))
        print("arcmend median     %.3f s  (%s)" % (m_ours, " ".join("%.3f" % t for t in ours)))
        print("dd median          %.3f s  (%s)" % (m_dd, " ".join("%.3f" % t for t in dds)))
        print("ratio              %.2f  (target at most 1.25)" % (m_ours / m_dd))
        print("peak RSS 1 KiB     %d KiB" % rss_small)
        print("peak RSS %d MiB   %d KiB  (difference %d KiB, target at most 256)"
              % (args.mib, rss_big, rss_big - rss_small))
        ok = m_ours <= 1.25 * m_dd and abs(rss_big - rss_small) <= 256
        print("target met" if ok else "TARGET MISSED")
        return 0 if ok else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
