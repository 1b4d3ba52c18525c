#!/usr/bin/env python3
"""Writes runtime/assets/dsp/dsp_coef.bin, the voices' resampling filters.

Usage (from anywhere):
    python3 tools/gen_dsp_coef.py           rewrite the file
    python3 tools/gen_dsp_coef.py --check   exit 1 when the checked-in file
                                             differs from what would be written
    --output <file>                          write or check another file (tests)

The file is 4,096 bytes: 2,048 big-endian signed 16-bit values forming four
tables of 128 phases by 4 taps (table t from value 512 * t, phase p of a table
from value 4 * p). The AX voice resampler takes the four taps of phase
(position >> 9) & 127 and multiplies them with the four newest input samples,
oldest first, summing in 1.15 fixed point (32768 is unity).

Each phase interpolates at the fraction p / 128 between the second and third
of those samples, so the outer two serve as neighbours:
    table 0  Catmull-Rom cubic: passes through the samples, keeps the highs
    table 1  cubic B-spline: smoother, a gentle low-pass
    table 2  Lanczos (a = 2) windowed sinc, normalised to unity
    table 3  linear between the two middle samples
Every phase sums to 32768 (unity gain for a constant signal) except where a
single tap of 1.0 cannot be stored (32767 is the largest value) and the
remainder goes to its neighbour.
"""

import argparse
import math
import os
import sys

PHASES = 128
TAPS = 4
TABLES = 4
UNITY = 32768


def catmull_rom(t):
    return (
        (-t ** 3 + 2 * t ** 2 - t) / 2,
        (3 * t ** 3 - 5 * t ** 2 + 2) / 2,
        (-3 * t ** 3 + 4 * t ** 2 + t) / 2,
        (t ** 3 - t ** 2) / 2,
    )


def b_spline(t):
    return (
        (1 - t) ** 3 / 6,
        (3 * t ** 3 - 6 * t ** 2 + 4) / 6,
        (-3 * t ** 3 + 3 * t ** 2 + 3 * t + 1) / 6,
        t ** 3 / 6,
    )


def lanczos(t):
    def kernel(x):
        if x == 0:
            return 1.0
        if abs(x) >= 2:
            return 0.0
        px = math.pi * x
        return 2 * math.sin(px) * math.sin(px / 2) / (px * px)

    # Taps sit at distances 1 + t, t, 1 - t and 2 - t from the point.
    weights = [kernel(1 + t), kernel(t), kernel(1 - t), kernel(2 - t)]
    total = sum(weights)
    return tuple(w / total for w in weights)


def linear(t):
    return (0.0, 1 - t, t, 0.0)


def quantise(weights):
    taps = [max(-32768, min(32767, round(w * UNITY))) for w in weights]
    # Put the rounding remainder on the largest tap that can take it.
    for index in sorted(range(TAPS), key=lambda i: -abs(taps[i])):
        remainder = UNITY - sum(taps)
        if remainder == 0:
            break
        taps[index] = max(-32768, min(32767, taps[index] + remainder))
    return taps


def table_bytes():
    out = bytearray()
    for shape in (catmull_rom, b_spline, lanczos, linear):
        for phase in range(PHASES):
            for tap in quantise(shape(phase / PHASES)):
                out += (tap & 0xFFFF).to_bytes(2, "big")
    assert len(out) == TABLES * PHASES * TAPS * 2 == 4096
    return bytes(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--output", default=os.path.join(root, "runtime", "assets", "dsp", "dsp_coef.bin"))
    args = parser.parse_args()
    wanted = table_bytes()
    if args.check:
        try:
            with open(args.output, "rb") as f:
                current = f.read()
        except OSError:
            current = None
        if current != wanted:
            print(f"{args.output} is stale: run python3 tools/gen_dsp_coef.py", file=sys.stderr)
            return 1
        return 0
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "wb") as f:
        f.write(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
