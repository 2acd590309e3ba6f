#!/usr/bin/python3
"""Checks image files that ktdm wrote from the simulated camera.

Each file frame_NNNNNN.<ext> is decoded with Pillow (not our code) and every
pixel is compared with the camera's documented Ramp pattern for frame NNNNNN:
L = (x + 4 y + 4 f + 85 c) mod 256 for component c (R, G, B; mono: c = 0).

usage: check_frames.py DIR EXT MODE WIDTH HEIGHT COUNT
  MODE is RGB or L (grey). Prints one line per problem and exits 1 on any.
"""
import os
import re
import sys

from PIL import Image


def main():
    folder, ext, mode, width, height, count = sys.argv[1:7]
    width, height, count = int(width), int(height), int(count)
    names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    hidden = [n for n in os.listdir(folder) if n.startswith(".")]
    problems = []
    if hidden:
        problems.append("left-over files: %s" % hidden)
    pattern = re.compile(r"frame_(\d{6})\." + re.escape(ext) + "$")
    frames = [n for n in names if pattern.match(n)]
    if len(frames) != count:
        problems.append("%d frame files, expected %d: %s" % (len(frames), count, names[:5]))
    for name in frames:
        f = int(pattern.match(name).group(1))
        with Image.open(os.path.join(folder, name)) as image:
            image.load()
            if image.size != (width, height):
                problems.append("%s: size %s" % (name, image.size))
                continue
            if image.mode != mode:
                problems.append("%s: mode %s, expected %s" % (name, image.mode, mode))
                continue
            pixels = image.load()
            bad = 0
            for y in range(height):
                for x in range(width):
                    base = x + 4 * y + 4 * f
                    if mode == "L":
                        expected = base % 256
                    else:
                        expected = tuple((base + 85 * c) % 256 for c in range(3))
                    if pixels[x, y] != expected:
                        if bad == 0:
                            problems.append("%s: pixel (%d, %d) is %s, expected %s"
                                            % (name, x, y, pixels[x, y], expected))
                        bad += 1
            if bad:
                problems.append("%s: %d pixels differ" % (name, bad))
    for p in problems:
        print(p)
    print("checked %d files" % len(frames))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
