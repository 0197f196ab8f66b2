#!/usr/bin/env python3
"""Plays the animation once, headless, and writes a preview of it for people to look at.

  anim.gif        every frame, each shown for the pause that follows it
  storyboard.png  key frames of each scene, labelled with frame number and time

The player runs in a private Xvfb through the tests' capture layer, which
writes each presented frame and records the pauses instead of sleeping them.
ImageMagick (Debian's /usr/bin/convert and /usr/bin/montage) does the encoding.

usage: preview.py [--pictures DIR] [--out DIR]

It plays the programs of the repository's build/ (ANIM_BUILD_DIR names another build folder).
"""

import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from animation import FRAMES, SCENES  # noqa: E402
from harness import BUILD_DIR, Xvfb, copy_pictures, run_player  # noqa: E402

CONVERT = "/usr/bin/convert"
MONTAGE = "/usr/bin/montage"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# Key frames, a row for each scene: its first, middle and last.
STORYBOARD = [(s.name, sorted({s.first, s.middle, s.last})) for s in SCENES]


def imagemagick(program):
    version = subprocess.run([program, "-version"], capture_output=True, text=True).stdout
    if "ImageMagick" not in version:
        sys.exit(f"{program} is not ImageMagick; install Debian's imagemagick package")
    return program


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pictures", help="folder of the eight pictures (default: build/pictures)")
    parser.add_argument("--out", help="folder for anim.gif and storyboard.png (default: build/preview)")
    args = parser.parse_args()
    pictures = os.path.abspath(args.pictures or os.path.join(BUILD_DIR, "pictures"))
    out = os.path.abspath(args.out or os.path.join(BUILD_DIR, "preview"))
    convert, montage = imagemagick(CONVERT), imagemagick(MONTAGE)
    with tempfile.TemporaryDirectory(prefix="anim-preview-") as work:
        write_preview(copy_pictures(work, pictures), out, convert, montage)
    print(f"wrote {os.path.join(out, 'anim.gif')} and {os.path.join(out, 'storyboard.png')}")


def write_preview(work, out, convert, montage):
    """Plays the pictures in work once and writes the GIF and the storyboard into out."""
    frames = os.path.join(work, "frames")
    os.mkdir(frames)
    with Xvfb(24) as x:
        run = run_player("anim_windowed", x.display, work, frames_dir=frames)
    if run.status != 0 or len(run.frames) != FRAMES or len(run.pauses) != FRAMES:
        sys.exit(f"the player did not play through (status {run.status}, {len(run.frames)} frames)\n"
                 + run.stderr + "\n".join(run.messages))

    def frame(n):
        return os.path.join(frames, "frame-%03d.ppm" % n)

    os.makedirs(out, exist_ok=True)
    # Each frame stays for the pause that follows it; GIF counts in hundredths of a second.
    gif = [convert, "-loop", "0"]
    for n, ms in enumerate(run.pauses, 1):
        gif += ["-delay", f"{ms}x1000", frame(n)]
    gif += ["-layers", "Optimize", os.path.join(out, "anim.gif")]
    subprocess.run(gif, check=True)

    # The time at which each frame appears: the pauses before it.
    starts = [sum(run.pauses[:n - 1]) / 1000 for n in range(1, FRAMES + 1)]
    tiles = []
    for scene, numbers in STORYBOARD:
        for n in numbers:
            tiles += ["-label", f"{scene}: frame {n}, {starts[n - 1]:.2f} s", frame(n)]
    subprocess.run([montage, "-font", FONT, "-pointsize", "14", *tiles,
                    "-tile", "3x", "-geometry", "320x240+6+6", "-background", "white", "-depth", "8",
                    os.path.join(out, "storyboard.png")], check=True)


if __name__ == "__main__":
    main()
