"""Compares a recorded run with the model, frame by frame, and says where they differ."""

import os

import animation
import model
from animation import FRAMES, PICTURES
from harness import BUILD_DIR, work_folder

# Where the frames of a failed comparison are left for a look.
FAILURES_DIR = os.path.join(BUILD_DIR, "test-failures")


def scene_of(number):
    scene = animation.scene_of(number)
    return f"{scene.name}, frame {number - scene.first + 1}" if scene else "after the last scene"


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (model.WIDTH, model.HEIGHT) + rgb)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # "P6\n640 480\n255\n" as the capture layer writes it.
    return data[data.index(b"\n255\n") + 5:]


def describe_difference(shown, expected):
    """How two frames differ: the count, the box around them and the first pixels."""
    differing = []
    for y in range(model.HEIGHT):
        row = slice(y * model.WIDTH * 3, (y + 1) * model.WIDTH * 3)
        if shown[row] == expected[row]:
            continue
        for x in range(model.WIDTH):
            i = (y * model.WIDTH + x) * 3
            if shown[i:i + 3] != expected[i:i + 3]:
                differing.append((x, y, tuple(shown[i:i + 3]), tuple(expected[i:i + 3])))
    if not differing:
        return "the pixels read back agree, only the CRCs differ"
    xs = [d[0] for d in differing]
    ys = [d[1] for d in differing]
    lines = [f"{len(differing)} pixels differ, within columns {min(xs)}-{max(xs)}, rows {min(ys)}-{max(ys)}"]
    for x, y, got, want in differing[:5]:
        lines.append(f"  at ({x}, {y}): shown {got}, model {want}")
    return "\n".join(lines)


class Expected:
    """What the model says a run of the pictures in a folder shows at a depth."""

    def __init__(self, folder, depth):
        self.depth = depth
        self.pictures = model.read_pictures(folder, PICTURES)
        self.picture_crcs = {name: "%08x" % layer.crc()
                             for name, layer in model.layers(self.pictures, depth).items()}
        self.frame_crcs = model.frame_crcs(self.pictures, depth)

    def frame(self, number):
        return model.frame(self.pictures, self.depth, number)


def check_run(test, run, expected, rerun, label):
    """Fails the test unless the run showed the expected frames.

    rerun(frames_dir) runs the program again, writing its frames, to show a
    differing frame pixel by pixel.
    """
    depth = expected.depth
    test.assertEqual(run.status, 0, run.stderr + "\n".join(run.messages))

    # Each picture as loaded: a conversion rule that is off shows here, picture by picture.
    loaded = {e.args[0]: e.args[2] for e in run.named("picture")}
    test.assertEqual(loaded, expected.picture_crcs, f"{label}: pictures as loaded at {depth} bits")

    for frame in run.frames:
        test.assertIn(f"640x480 depth {depth}", " ".join(frame.args))
    shown = run.frame_crcs
    if shown != expected.frame_crcs:
        test.assertEqual(len(shown), FRAMES, f"{label}: number of frames")
        number = next(n for n, (a, b) in enumerate(zip(shown, expected.frame_crcs), 1) if a != b)
        frames_dir = work_folder(test, "anim-frames-")
        rerun(frames_dir)
        shown_rgb = read_ppm(os.path.join(frames_dir, "frame-%03d.ppm" % number))
        expected_rgb = expected.frame(number)
        keep = os.path.join(FAILURES_DIR, label.replace(", ", "-").replace(" ", "-"))
        os.makedirs(keep, exist_ok=True)
        write_ppm(os.path.join(keep, "frame-%03d-shown.ppm" % number), shown_rgb)
        write_ppm(os.path.join(keep, "frame-%03d-model.ppm" % number), expected_rgb)
        wrong = sum(a != b for a, b in zip(shown, expected.frame_crcs))
        test.fail(f"{label}: frame {number} ({scene_of(number)}) is not the model's; "
                  f"{wrong} of {FRAMES} frames differ.\n{describe_difference(shown_rgb, expected_rgb)}\n"
                  f"Both frames are in {keep}")

    # The pictures are only ever read: each is destroyed as it was loaded,
    # so the last restore from the background still matched it.
    destroyed = {e.args[-1]: e.args[2] for e in run.named("destroy_bitmap") if e.args[-1] in PICTURES}
    test.assertEqual(destroyed, loaded, f"{label}: pictures at the end of the run")
