"""Draws each frame's time on screen against its pause, a series per player, a row per depth.

Called by bench/table.py (bench/run --plot) with the times the frame watcher
saw; writes a PNG, or an SVG when the file's name ends in .svg (matplotlib).
The 50 ms frames get the wide left part of each row, the few long pauses at
the end a part of their own on the right, so that each of them shows.
"""

import itertools

import matplotlib

matplotlib.use("Agg")   # no display needed: the bench's X servers are private
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402

STYLE = {  # player: colour, marker
    "anim_windowed": ("#1f5fbf", "o"),
    "anim_fullscreen": ("#2ca02c", "s"),
    "mpv (GIF)": ("#e07b00", "^"),
    "animate (GIF)": ("#c0203a", "D"),
}
# Linear within ±4 ms of the pause, where nearly every frame of every player
# lies, logarithmic beyond, for the late first and last frames.
LINEAR_MS = 4
Y_TICKS = (-1000, -100, -20, -4, -2, 0, 2, 4, 100, 1000)


def pause_spans(pauses):
    """(first, last, pause) of each run of equal pauses, frames counted from 1."""
    spans, first = [], 1
    for pause, group in itertools.groupby(pauses):
        count = len(list(group))
        spans.append((first, first + count - 1, pause))
        first += count
    return spans


def span_label(first, last, pause):
    what = f"{pause} ms" if pause < 1000 else f"{pause // 1000} s"
    return f"{what} pauses, frames {first}–{last}" if last - first > 10 else what


def draw(path, panels, pauses, note):
    """panels: (title, {player: (run, each frame's time on screen in ms, or None)}) for each depth."""
    spans = pause_spans(pauses)
    short = spans[0][1]   # the last of the 50 ms frames; the long pauses follow
    parts = [(1, short), (short + 1, len(pauses))]
    widths = [short, 4 * (len(pauses) - short)]
    errors = [t - p for _, players in panels for _, times in players.values() if times
              for t, p in zip(times, pauses)]
    low, high = min([-6, *(1.5 * e for e in errors)]), max([3000, *(1.5 * e for e in errors)])
    fig, axes = plt.subplots(len(panels), 2, figsize=(12, 3.6 * len(panels) + 0.9), sharey=True,
                             squeeze=False, gridspec_kw={"width_ratios": widths, "wspace": 0.02})
    for row, (title, players) in zip(axes, panels):
        for ax, (lo, hi) in zip(row, parts):
            for i, (first, last, pause) in enumerate(s for s in spans if lo <= s[0] <= hi):
                if i % 2:
                    ax.axvspan(first - 0.5, last + 0.5, color="#000000", alpha=0.07, lw=0)
                ax.text((first + last) / 2, 0.97, span_label(first, last, pause), fontsize=8,
                        color="#444444", ha="center", va="top", transform=ax.get_xaxis_transform())
            ax.axhline(0, color="#000000", lw=0.8)
            for name, (run, times) in players.items():
                colour, marker = STYLE.get(name, (None, "x"))
                label = f"{name}, run {run}" if times else f"{name}: no run showed all {len(pauses)} frames"
                frames = range(lo, hi + 1)
                error = [times[n - 1] - pauses[n - 1] for n in frames] if times else []
                ax.plot(frames[:len(error)], error, color=colour, marker=marker, ms=3.5, lw=0.7,
                        alpha=0.85, label=label)
            ax.set_xlim(lo - 0.5, hi + 0.5)
            ax.grid(axis="y", color="#dddddd", lw=0.6)
        left, right = row
        left.set_title(title, fontsize=10, loc="left")
        left.set_ylabel("time on screen − pause (ms)")
        right.set_xticks(range(parts[1][0], parts[1][1] + 1))
        right.tick_params(axis="y", left=False)
        left.spines["right"].set_visible(False)
        right.spines["left"].set_linestyle((0, (2, 2)))
    ax = axes[0, 0]
    ax.set_yscale("symlog", linthresh=LINEAR_MS, linscale=2)
    ax.set_ylim(low, high)   # every point shows, however far off
    ax.set_yticks([t for t in Y_TICKS if low <= t <= high])
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:+g}" if v else "0"))
    ax.yaxis.set_minor_locator(plt.NullLocator())
    axes[-1, 0].set_xlabel("frame")
    handles, labels = axes[0, 0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="upper center", ncol=len(labels), fontsize=9, frameon=False,
               bbox_to_anchor=(0.5, 0.965))
    fig.suptitle("Each frame's time on screen against its pause, as the frame watcher saw it", fontsize=11)
    fig.text(0.99, 0.005, note, ha="right", va="bottom", fontsize=7, color="#666666")
    fig.subplots_adjust(left=0.07, right=0.98, top=0.87, bottom=0.1, hspace=0.25)
    fig.savefig(path, dpi=100)
    plt.close(fig)
