#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws docs/guide/tick_formula.svg: the ticks of each tier of the guide's three-tier ladder
against the distance, computed by the library itself through the Python package.

    PYTHONPATH=python python3 docs/guide/tick_figure.py docs/guide/tick_formula.svg

Standard library only; the output depends on nothing but the library's results, so a test can
regenerate it and compare the bytes with the committed file.
"""
import math
import sys

import stavelin

TIERS = [(1.0, 10.0, 1.0, 1.0), (10.0, 100.0, 1.0, 1.0), (100.0, 1000.0, 1.0, 1.0)]
COLOURS = ["#1b6ca8", "#d1495b", "#2e8b57"]
WIDTH, HEIGHT = 780, 420
LEFT, RIGHT, TOP, BOTTOM = 70, 200, 30, 60
LOG_MIN, LOG_MAX = -0.5, 3.5  # decades of distance on the x axis
TICK_MAX = 4000.0  # ticks on the y axis, log scale from 1


def x_of(distance):
    return LEFT + (math.log10(distance) - LOG_MIN) / (LOG_MAX - LOG_MIN) * (WIDTH - LEFT - RIGHT)


def y_of(ticks):
    fraction = math.log10(max(ticks, 1.0)) / math.log10(TICK_MAX)
    return HEIGHT - BOTTOM - fraction * (HEIGHT - TOP - BOTTOM)


def main(path):
    steps = 600
    distances = [10 ** (LOG_MIN + (LOG_MAX - LOG_MIN) * i / steps) for i in range(steps + 1)]
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="13">',
        f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
    ]
    for decade in range(0, 4):
        x = x_of(10.0**decade)
        parts.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{HEIGHT - BOTTOM}" stroke="#ddd"/>')
        parts.append(f'<text x="{x:.1f}" y="{HEIGHT - BOTTOM + 18}" text-anchor="middle">{10**decade:g}</text>')
    for power in range(0, 4):
        y = y_of(10.0**power)
        parts.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{WIDTH - RIGHT}" y2="{y:.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">{10**power:g}</text>')
    parts.append(
        f'<text x="{(LEFT + WIDTH - RIGHT) / 2:.1f}" y="{HEIGHT - 15}" text-anchor="middle">'
        "distance (log scale)</text>"
    )
    parts.append(
        f'<text transform="translate(18 {(TOP + HEIGHT - BOTTOM) / 2:.1f}) rotate(-90)" '
        'text-anchor="middle">ticks (log scale; 0 drawn at 1)</text>'
    )
    for index, (tier, colour) in enumerate(zip(TIERS, COLOURS)):
        points = []
        for distance in distances:
            ticks = stavelin.tick_distance_raw(distance, *tier)
            points.append(f"{x_of(distance):.1f},{y_of(ticks):.1f}")
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2" points="{" ".join(points)}"/>')
        epsilon, delta = tier[0], tier[1]
        label_y = TOP + 20 + 22 * index
        parts.append(f'<line x1="{WIDTH - RIGHT + 12}" y1="{label_y - 4}" x2="{WIDTH - RIGHT + 32}" y2="{label_y - 4}" stroke="{colour}" stroke-width="2"/>')
        parts.append(f'<text x="{WIDTH - RIGHT + 38}" y="{label_y}">tier {index}: ε {epsilon:g}, δ {delta:g}</text>')
    parts.append("</svg>")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tick_formula.svg")
