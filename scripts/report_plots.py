"""Draws the accuracy and speed plots and writes docs/report.md.

Called by scripts/report with the directory of one run: csv/ (the report programs' --csv
tables), text/ (their printed output), bench.json (zelkon-bench --benchmark_format=json),
machine.txt (key: value lines) and failed.txt (programs that did not finish, one a line).
Needs matplotlib and numpy (Debian's python3-matplotlib).

Every table is read by its name and every column by its header, so a report program that
lacks a table or a column, or did not run, leaves "not measured" in the page instead of
stopping it. Each section is drawn on its own: one that cannot be drawn says so in the page
(and on standard error) and the others are written all the same.

    report_plots.py RUN_DIR DOCS_DIR
"""

import contextlib
import csv
import io
import math
import os
import re
import sys
import traceback
from collections import OrderedDict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter  # noqa: E402

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_ratios  # noqa: E402  (the ratio tables of scripts/bench, reused as they are)

NOT_MEASURED = "not measured"
PEERS = ("OpenCV", "OpenGV", "Eigen")

# Report programs in the order of the page, with their section titles. A program that is not
# listed here still gets a section (after these), titled by its name.
PROGRAMS = [
    ("absolute-pose", "Robust pose (estimate_absolute_pose)"),
    ("two-view", "Two-view geometry (estimate_relative_pose, homography, fundamental matrix)"),
    ("pose-refinement", "Pose refinement (refine_absolute_pose)"),
    ("generalized-pose", "Multi-camera rigs (estimate_generalized_absolute_pose)"),
    ("gp3p", "Generalised three-point pose (gp3p)"),
    ("p3p", "Three-point resection (p3p, Fischler, Grunert)"),
    ("epnp", "EPnP (pinhole, panoramic, planar)"),
    ("triangulation", "Triangulation"),
    ("abs-orien", "Absolute orientation"),
    ("camera-model", "Camera models"),
    ("ransac-p3p", "RANSAC P3P (ZRansacP3P)"),
    ("dlt", "DLT and projection refinement"),
    ("bundle-adjustment", "Bundle adjustment (bundle_adjust against colmap bundle_adjuster)"),
]
CAPTIONS = {
    "absolute_pose_success.png": "estimate_absolute_pose and the peers: share of runs whose rotation "
    "is within 1 degree of the truth, and the mean time per run, against the share of gross outliers.",
    "epnp_rotation_vs_noise.png": "Median rotation error against the noise level at n = 50, for the "
    "pinhole and panoramic EPnP and the peers on the same problems.",
    "epnp_rotation_vs_n.png": "Median rotation error against the number of correspondences at 1 px "
    "of noise (or its angular equivalent), including planar targets.",
    "ransac_p3p_success.png": "ZRansacP3P and the peers: share of runs whose rotation is within 1 "
    "degree of the truth, and the mean time per run, against the share of gross outliers.",
    "p3p_error_distribution.png": "Distribution of the best solution's errors over the random "
    "configurations (top), and the share of configurations at or above each error (bottom).",
}
# Line styles: Zelkon solid with filled markers, peers dashed with open markers.
MARKERS = "osD^vP*Xh<>"


# ---- reading tables ------------------------------------------------------------------------


def read_csv(csv_dir, table):
    """Rows of csv_dir/table.csv as dicts; [] when the table was not written."""
    path = os.path.join(csv_dir, table + ".csv")
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return math.nan


def col(row, name):
    """A numeric column of a row; NaN when the column is missing or not a number."""
    return num(row.get(name))


def text_col(row, name):
    return (row.get(name) or "").strip()


def finite(v):
    return isinstance(v, float) and math.isfinite(v) or isinstance(v, int)


def ratio(a, b):
    """a / b for finite positive numbers, else NaN."""
    if not (finite(a) and finite(b)) or a <= 0 or b <= 0:
        return math.nan
    return a / b


class Stat:
    """Geometric mean and range of the finite positive ratios of one comparison."""

    def __init__(self, values):
        v = [x for x in values if finite(x) and x > 0]
        self.count = len(v)
        self.mean = math.exp(sum(math.log(x) for x in v) / len(v)) if v else math.nan
        self.low = min(v) if v else math.nan
        self.high = max(v) if v else math.nan

    def __bool__(self):
        return self.count > 0


def fmt_num(v):
    if not finite(v):
        return NOT_MEASURED
    if v >= 1000 or 0 < v < 0.001:
        mantissa, exponent = f"{v:.1e}".split("e")
        return f"{mantissa}e{int(exponent)}"
    if v >= 100:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    if v >= 0.095:
        return f"{v:.2f}"
    return f"{v:.2g}"


def fmt_stat(s):
    if not s:
        return NOT_MEASURED
    if s.count == 1 or fmt_num(s.low) == fmt_num(s.high):
        return fmt_num(s.mean)
    return f"{fmt_num(s.mean)} ({fmt_num(s.low)} to {fmt_num(s.high)})"


def behind(s):
    """Above 1 as printed: Zelkon is slower or less accurate than the peer."""
    return bool(s) and s.mean > 1.005


def fmt_sci(v, digits=3):
    return f"{v:.{digits}g}" if finite(v) else NOT_MEASURED


def is_peer_method(name):
    return not name.startswith("Zelkon")


def is_peer_row(name):
    """A peer's row of a report table (not Zelkon's, not a "vs Eigen" comparison of two methods)."""
    return any(p in name for p in PEERS) and not name.startswith(("Zelkon", "vs "))


# ---- plot helpers --------------------------------------------------------------------------


def style(name, k):
    # Earlier lines are wider, so that a line drawn over an identical one stays visible.
    peer = any(p in name for p in PEERS)
    return dict(
        marker=MARKERS[k % len(MARKERS)],
        linestyle="--" if peer else "-",
        markerfacecolor="none" if peer else None,
        linewidth=max(2.8 - 0.35 * k, 1.0),
        markersize=max(9 - k, 5),
    )


def number(v):
    return f"{v:g}"


def label_log_axis(axis):
    """Plain numbers on a log axis; minor ticks at 2 and 5 labelled too when it spans few decades."""
    lo, hi = axis.get_view_interval()
    axis.set_major_formatter(FuncFormatter(lambda v, _: number(v)))
    if lo > 0 and math.log10(hi / lo) < 3:
        def minor(v, _):
            lead = round(v / 10 ** math.floor(math.log10(v) + 1e-9))
            return number(v) if lead in (2, 5) else ""
        axis.set_minor_formatter(FuncFormatter(minor))
    else:
        axis.set_minor_formatter(NullFormatter())


def ticks_at(axis, values):
    values = sorted(v for v in values if finite(v))
    if not values:
        return
    axis.set_major_locator(FixedLocator(values))
    axis.set_major_formatter(FuncFormatter(lambda v, _: number(v)))
    axis.set_minor_formatter(NullFormatter())


def spans_decades(values, decades=1.3):
    v = [x for x in values if x > 0 and math.isfinite(x)]
    return len(v) > 1 and math.log10(max(v) / min(v)) >= decades


def positive(values):
    return [v for v in values if finite(v) and v > 0]


def save(fig, out_dir, name):
    path = os.path.join(out_dir, name)
    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)
    return name


# ---- EPnP ----------------------------------------------------------------------------------

EPNP_TABLES = [
    ("pinhole", "Pinhole (640x480, f = 800 px)"),
    ("panoramic_all_around", "Panoramic, bearings all around"),
    ("panoramic_forward", "Panoramic, forward hemisphere"),
]


def method_lines(ax, cells, x_col, legend_size):
    """One line per method of the median rotation error against x_col, on log axes."""
    methods = list(OrderedDict.fromkeys(text_col(r, "method") for r in cells))
    for k, m in enumerate(methods):
        pts = sorted((col(r, x_col), col(r, "median_rotation_deg")) for r in cells if text_col(r, "method") == m)
        ax.plot([p[0] for p in pts], [p[1] for p in pts], label=m.replace("_", " "), **style(m, k))
    if cells:
        ax.set_xscale("log")
        ax.set_yscale("log")
        ticks_at(ax.xaxis, {col(r, x_col) for r in cells})
        label_log_axis(ax.yaxis)
        ax.legend(fontsize=legend_size)


def epnp_plots(csv_dir, out_dir):
    rows = read_csv(csv_dir, "epnp_accuracy")
    planar = read_csv(csv_dir, "epnp_planar")
    if not rows:
        return []
    images = []
    trials = text_col(rows[0], "trials") or "?"

    # Rotation error against noise, at n = 50.
    n_fixed = "50"
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.6))
    for ax, (table, title) in zip(axes, EPNP_TABLES):
        cells = [r for r in rows if text_col(r, "table") == table and text_col(r, "n") == n_fixed]
        unit = text_col(cells[0], "sigma_unit") if cells else "px"
        method_lines(ax, cells, "sigma", 9)
        ax.set_xlabel("pixel noise σ [px]" if unit == "px" else "angular noise σ [rad]")
        ax.set_ylabel("median rotation error [deg]")
        ax.set_title(f"{title}, n = {n_fixed}")
        ax.grid(True, which="both", alpha=0.3)
    fig.suptitle(f"EPnP: median rotation error against noise ({trials} trials per point)")
    images.append(save(fig, out_dir, "epnp_rotation_vs_noise.png"))

    # Rotation error against n, at 1 px (or its angular equivalent at f = 800); planar at 1 px.
    fig, axes = plt.subplots(2, 2, figsize=(12, 9))
    panels = [(t, title) for t, title in EPNP_TABLES] + [("planar", "Planar target, +Z side, σ = 1 px")]
    for ax, (table, title) in zip(axes.flat, panels):
        if table == "planar":
            cells = [r for r in planar if col(r, "sigma_px") == 1 and text_col(r, "side") == "+Z"]
            sigma_text = ""
        else:
            cells = [r for r in rows if text_col(r, "table") == table]
            sigmas = sorted({col(r, "sigma") for r in cells if finite(col(r, "sigma"))})
            # 1 px, or 1/800 rad for the panoramic tables.
            target = 1.0 if table == "pinhole" else 1.0 / 800
            best = min(sigmas, key=lambda s: abs(s - target)) if sigmas else math.nan
            cells = [r for r in cells if col(r, "sigma") == best]
            sigma_text = ", σ = 1 px" if table == "pinhole" else f", σ = {best:.4g} rad (1 px at f = 800)"
        method_lines(ax, cells, "n", 8.5)
        ax.set_xlabel("correspondences n")
        ax.set_ylabel("median rotation error [deg]")
        ax.set_title(title + sigma_text, fontsize=11)
        ax.grid(True, which="both", alpha=0.3)
    fig.suptitle(f"EPnP: median rotation error against the number of correspondences ({trials} trials per point)")
    fig.tight_layout()
    images.append(save(fig, out_dir, "epnp_rotation_vs_n.png"))
    return images


# ---- robust pose and RANSAC P3P: success and time against the outlier ratio -----------------


def success_plot(rows, out_dir, image, title):
    rows = [r for r in rows if finite(col(r, "n"))]
    if not rows:
        return []
    sizes = sorted({int(col(r, "n")) for r in rows})
    methods = list(OrderedDict.fromkeys(text_col(r, "method") for r in rows))
    fig, axes = plt.subplots(2, len(sizes), figsize=(6.5 * len(sizes), 9), squeeze=False)
    for c, n in enumerate(sizes):
        mine = [r for r in rows if int(col(r, "n")) == n]
        for k, m in enumerate(methods):
            pts = sorted(
                (100 * col(r, "outlier_ratio"), col(r, "success_pct"), col(r, "ms_per_run"))
                for r in mine
                if text_col(r, "method") == m
            )
            xs = [p[0] for p in pts]
            axes[0][c].plot(xs, [p[1] for p in pts], label=m.replace("_", " "), **style(m, k))
            axes[1][c].plot(xs, [p[2] for p in pts], label=m.replace("_", " "), **style(m, k))
        top, bottom = axes[0][c], axes[1][c]
        top.set_title(f"n = {n} correspondences")
        top.set_ylabel("success rate [%] (rotation error < 1°)")
        successes = [col(r, "success_pct") for r in mine if finite(col(r, "success_pct"))]
        lowest = min(successes) if successes else 0
        top.set_ylim(max(0, 5 * math.floor((lowest - 2) / 5)), 100.8)
        bottom.set_ylabel("time per run [ms]")
        if positive(col(r, "ms_per_run") for r in mine):
            bottom.set_yscale("log")
            label_log_axis(bottom.yaxis)
        for ax in (top, bottom):
            ax.set_xlabel("outlier ratio [%]")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize=8.5)
    fig.suptitle(title)
    fig.tight_layout()
    return [save(fig, out_dir, image)]


def absolute_pose_plots(csv_dir, out_dir):
    return success_plot(read_csv(csv_dir, "absolute_pose"), out_dir, "absolute_pose_success.png",
                        "Robust pose: success rate and time against the share of gross outliers (1 px noise)")


def ransac_plots(csv_dir, out_dir):
    return success_plot(read_csv(csv_dir, "ransac_p3p"), out_dir, "ransac_p3p_success.png",
                        "RANSAC P3P: success rate and time against the share of gross outliers (1 px noise)")


# ---- P3P -----------------------------------------------------------------------------------


def p3p_plots(csv_dir, out_dir):
    panels = [
        ("p3p_rotation_error_histogram", "rotation error of the best solution [rad]"),
        ("p3p_centre_error_histogram", "centre error of the best solution / mean depth"),
    ]
    data = [([r for r in read_csv(csv_dir, t) if text_col(r, "kind") != "diagnostic"], label) for t, label in panels]
    if not data[0][0]:
        return []
    fig, axes = plt.subplots(2, 2, figsize=(14, 9.5))
    total = 1
    for c, (rows, label) in enumerate(data):
        methods = list(OrderedDict.fromkeys(text_col(r, "method") for r in rows))
        hist, tail = axes[0][c], axes[1][c]
        used = [r for r in rows if col(r, "count") > 0]
        if not used:
            continue
        low = min(col(r, "log10_low") for r in used)
        high = max(col(r, "log10_high") for r in used)
        for k, m in enumerate(methods):
            mine = sorted((r for r in rows if text_col(r, "method") == m), key=lambda r: col(r, "log10_low"))
            total = sum(col(r, "count") for r in mine) or 1
            xs, ys = [], []
            for r in mine:
                share = 100 * col(r, "count") / total
                xs += [10 ** col(r, "log10_low"), 10 ** col(r, "log10_high")]
                ys += [share, share]
            st = dict(style(m, k), marker=None)
            hist.plot(xs, ys, label=m, **st)
            # Share of configurations whose error is at least the bin's lower edge.
            above, remaining = [], total
            for r in mine:
                above.append((10 ** col(r, "log10_low"), 100 * remaining / total))
                remaining -= col(r, "count")
            pts = [p for p in above if p[1] > 0]
            tail.step([p[0] for p in pts], [p[1] for p in pts], where="post", label=m, **st)
        for ax in (hist, tail):
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xlim(10 ** (low - 0.5), 10 ** (high + 0.25))
            ax.set_ylim(bottom=0.5 * 100 / total)
            ax.set_xlabel(label)
            ax.grid(True, which="both", alpha=0.3)
            ax.axvline(1e-4, color="grey", linewidth=0.9, linestyle=":")
            ax.legend(fontsize=9)
            label_log_axis(ax.yaxis)
        hist.set_ylabel("configurations per quarter decade of error [%]")
        tail.set_ylabel("configurations with at least this error [%]")
        hist.set_ylim(top=100)
        tail.set_ylim(top=130)
    fig.suptitle(
        f"Three-point solvers: error distributions over {int(total)} random configurations\n"
        "(dotted: the 1e-4 bound for a configuration to count as found; no solution counts as π rad)"
    )
    fig.tight_layout()
    return [save(fig, out_dir, "p3p_error_distribution.png")]


# ---- zelkon-bench --------------------------------------------------------------------------


class Bench:
    """zelkon-bench results as scripts/bench_ratios.py reads them: family -> args -> method -> ns."""

    def __init__(self, path):
        self.path = path
        self.rows = OrderedDict()
        self.labels = {}  # (family, args) -> the benchmark's label (a camera model's name)
        self.context = {}
        if not os.path.exists(path):
            return
        import json

        self.rows = bench_ratios.load(path)
        with open(path) as f:
            data = json.load(f)
        self.context = data.get("context", {})
        for b in data.get("benchmarks", []):
            parts = b.get("name", "").split("/")
            if len(parts) >= 2 and b.get("label"):
                self.labels[(parts[0], "/".join(parts[2:]))] = b["label"]

    def __bool__(self):
        return bool(self.rows)

    def time_ratios(self, family, method, peer):
        """Zelkon method's time over the peer's, per argument list of the family."""
        out = []
        for args, methods in self.rows.get(family, {}).items():
            if method in methods and peer in methods:
                out.append(ratio(methods[method], methods[peer]))
        return out

    def peers(self, family):
        return sorted({m for ms in self.rows.get(family, {}).values() for m in ms if is_peer_method(m)})

    def ratio_table(self, family):
        """The markdown ratio table that scripts/bench_ratios.py prints for the family ("" if none)."""
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            bench_ratios.print_family(family, self.rows.get(family, {}))
        return buf.getvalue().strip()


# Families of zelkon-bench with titles and what their arguments mean.
FAMILY_TITLES = {
    "AbsolutePose": ("Robust pose, estimate_absolute_pose", "n / outliers %"),
    "PoseRefine": ("Pose refinement", "n"),
    "P3P": ("Three-point resection", ""),
    "P3PStep": ("Three-point classes, their parts", ""),
    "EPnP": ("EPnP pinhole", "n"),
    "PanoEPnP": ("EPnP panoramic", "n"),
    "PlanarPnP": ("EPnP planar", "n"),
    "EPnPStep": ("EPnP steps (peers' linear algebra)", ""),
    "TriangulateBatch": ("Batch triangulation (50,000 tracks)", ""),
    "Triangulate2": ("Two-view triangulation (1000 points)", "points"),
    "TriangulateN": ("Multi-view triangulation", "views"),
    "AbsoluteOrientation": ("Absolute orientation, double precision", "pairs / offset"),
    "AbsOrien": ("Absolute orientation, ZAbsOrien", "pairs"),
    "CameraProject": ("Camera models: project", "model"),
    "CameraUnproject": ("Camera models: unproject", "model"),
    "RansacP3P": ("RANSAC P3P, ZRansacP3P", "n / outliers %"),
    "DLT": ("DLT", "n"),
    "DLTEigen": ("DLT eigenvector step", "n"),
    "Refine11": ("Projection refinement (11 parameters)", "n"),
    "PoseRefineFromDLT": ("Pose refinement from the DLT", "n"),
    "PanoPoseRefineFromDLT": ("Panoramic pose refinement from the DLT", "n"),
    "PoseFromScratch": ("Pose from scratch (DLT + refinement)", "n"),
    "Polynomial10": ("Real roots of degree-10 polynomials", "pool"),
}


def family_title(family):
    return FAMILY_TITLES.get(family, (family.replace("_", " "), ""))[0]


def bar_plot(bench, family, out_dir):
    by_args = bench.rows[family]
    xs = list(by_args.keys())
    series = list(OrderedDict.fromkeys(m for ms in by_args.values() for m in ms))
    entries = [(m, x, ns / 1e3) for x, ms in by_args.items() for m, ns in ms.items() if finite(ns)]
    if not entries:
        return None
    no_args = xs == [""]
    if no_args:
        # One bar per method, labelled on the axis.
        xs = series
        entries = [(m, m, t) for m, _, t in entries]
    names = {x: (f"{x} {bench.labels[(family, x)]}" if (family, x) in bench.labels else x) for x in xs}
    colours = plt.get_cmap("tab10" if len(series) <= 10 else "tab20")
    colour = {s: colours(k % colours.N) for k, s in enumerate(series)}
    width_total = 0.8
    fig, ax = plt.subplots(figsize=(min(max(7, 0.9 * len(xs) + 0.4 * len(entries)), 20), 5))
    labelled = set()
    for i, x in enumerate(xs):
        here = [(s, t) for s, xx, t in entries if xx == x]
        w = width_total / max(len(here), 1)
        for j, (s, t) in enumerate(here):
            centre = i - width_total / 2 + (j + 0.5) * w
            ax.bar(
                centre, t, w * 0.92,
                color=colour[s], hatch="//" if is_peer_method(s) else None, edgecolor="black", linewidth=0.4,
                label=None if s in labelled or no_args else s.replace("_", " "),
            )
            ax.annotate(f"{t:.0f}" if t >= 100 else f"{t:.3g}", (centre, t), xytext=(0, 2), textcoords="offset points",
                        ha="center", va="bottom", fontsize=7, rotation=90 if len(here) > 3 else 0)
            labelled.add(s)
    ax.set_xticks(range(len(xs)))
    rotated = no_args or len(xs) > 6 or any(len(names[x]) > 10 for x in xs)
    ax.set_xticklabels([names[x].replace("_", " ") for x in xs], rotation=30 if rotated else 0,
                       ha="right" if rotated else "center", fontsize=9)
    ax.set_xlabel("" if no_args else FAMILY_TITLES.get(family, ("", "arguments"))[1] or "arguments")
    ax.set_ylabel("time per call [µs]")
    times = [t for _, _, t in entries]
    if spans_decades(times):
        ax.set_yscale("log")
        ax.set_ylim(top=max(times) * 4)
        label_log_axis(ax.yaxis)
    else:
        ax.set_ylim(0, max(times) * 1.15)
    ax.set_title(f"{family_title(family)} ({family}/...): time per call (hatched: peers)")
    ax.grid(True, axis="y", which="both", alpha=0.3)
    if not no_args:
        ax.legend(fontsize=8.5, ncol=min(3, len(series)), loc="upper center",
                  bbox_to_anchor=(0.5, -0.34 if rotated else -0.13))
    slug = re.sub(r"[^a-z0-9]+", "_", family.lower()).strip("_")
    return save(fig, out_dir, f"time_{slug}.png")


def speed_section(bench, out_dir):
    if not bench:
        return [], f"zelkon-bench: {NOT_MEASURED} (no benchmark results in this run).\n"
    images, md = [], []
    for family in bench.rows:
        md.append(f"### {family_title(family)} (`{family}`)\n")
        image = guarded(f"plot of {family}", lambda: bar_plot(bench, family, out_dir), None)
        if image:
            images.append(image)
            md.append(f"![{family}: time per call](report/{image})\n")
        by_args = bench.rows[family]
        methods = list(OrderedDict.fromkeys(m for ms in by_args.values() for m in ms))
        what = FAMILY_TITLES.get(family, ("", ""))[1] or "arguments"
        body = []
        for x, ms in by_args.items():
            label = bench.labels.get((family, x))
            body.append([(f"{x} ({label})" if label else x) or "—"]
                        + [bench_ratios.fmt_time(ms[m]) if m in ms else "" for m in methods])
        md.append(md_table([what] + methods, body))
        md.append(f"\nTime per call (`{family}/<method>/<arguments>`).\n")
        table = bench.ratio_table(family)
        if table:
            # Without bench_ratios' own heading: the section has one.
            md.append("\n".join(l for l in table.splitlines() if not l.startswith("### ")).strip() + "\n")
    return images, "\n".join(md)


# ---- summary: headline ratios --------------------------------------------------------------

# Peers by the names the report programs and benchmarks give them.
PEER_NAMES = {
    "OpenCV_default": "OpenCV solvePnPRansac (default method)",
    "OpenCV_USAC_MAGSAC": "OpenCV solvePnPRansac (USAC_MAGSAC)",
    "OpenGV_KNEIP_optimize": "OpenGV RANSAC (Kneip P3P) + optimizeModelCoefficients",
    "OpenGV_GP3P_optimize": "OpenGV RANSAC (GP3P, non-central) + optimizeModelCoefficients",
    "OpenCV solvePnPRefineLM": "OpenCV solvePnPRefineLM",
    "OpenCV_EPNP": "OpenCV solvePnP (EPNP)",
    "OpenGV_epnp": "OpenGV epnp",
    "OpenCV_SQPNP": "OpenCV solvePnP (SQPNP)",
    "OpenCV_triangulatePoints": "OpenCV triangulatePoints",
    "OpenGV_triangulate": "OpenGV triangulate",
    "OpenGV_triangulate2": "OpenGV triangulate2",
    "Eigen_linear_svd": "Eigen JacobiSVD of the linear system",
    "Eigen umeyama": "Eigen umeyama",
    "Eigen_umeyama": "Eigen umeyama",
    "Eigen_companion": "Eigen PolynomialSolver (companion matrix)",
    "OpenGV arun": "OpenGV threept_arun",
    "OpenCV_projectPoints": "OpenCV projectPoints",
    "OpenCV_undistortPoints": "OpenCV undistortPoints",
    "OpenCV solvePnP ITERATIVE": "OpenCV solvePnP (ITERATIVE)",
}


def peer_name(p):
    return PEER_NAMES.get(p, p.replace("_", " "))


# Why Zelkon is behind where the numbers say it is, keyed by family and then by what is behind
# ("time" or "accuracy"); the key of a reason is a peer's name (or a part of it), "*" for any
# peer. A ratio above 1 without a reason here reads "not measured". {Family/Method} or
# {Family/Method/args} in a reason stands for that benchmark's time in this run.
KNOWN_REASONS = {
    "single-precision three-point classes": {
        "accuracy": {
            "*": "The classes take `Point3<float>` rays and points and form the squared side lengths in "
            "single precision, so every pose carries single-precision rounding. `p3p` works in double "
            "precision.",
        },
        "time": {
            "*": "The class's construction and `Solve` alone take {P3PStep/Fischler_solve} (Fischler) and "
            "{P3PStep/Grunert_solve} (Grunert), against {P3P/OpenGV_kneip} for OpenGV's whole call; "
            "recovering every pose with `GetPHQCHorn` (one absolute orientation per solution) adds the "
            "rest. `p3p` ({P3P/Zelkon}) computes the poses directly.",
        },
    },
    "single-precision RANSAC class": {
        "accuracy": {
            "*": "`ZRansacP3P` keeps the pose of its best single-precision three-point sample (the "
            "Fischler solver on `float` rays) and does not refine it on the inliers. "
            "`estimate_absolute_pose` refines in double precision.",
        },
    },
    "single-precision absolute orientation class": {
        "accuracy": {
            "*": "`ZPointSet` holds `Point3<float>` coordinates, centred on a single-precision "
            "centroid, so the fit carries single-precision rounding, which grows with the distance "
            "from the origin. `absolute_orientation` centres and solves in double precision.",
        },
        "time": {
            "*": "The timed call also builds the two `ZPointSet`s (coordinates narrowed to float, "
            "their centroids) from the caller's arrays. `absolute_orientation` reads the arrays as "
            "they are.",
        },
    },
    "EPnP": {
        "time": {
            "SQPNP": "Most of each call's fixed cost is the 12 x 12 singular value decomposition of "
            "MᵀM by OpenCV's `cvSVD`: {EPnPStep/cvSVD_12x12} alone, against {EPnP/OpenCV_SQPNP/6} for "
            "SQPnP's whole call at n = 6. A symmetric eigen-solver on the same matrix takes "
            "{EPnPStep/cvEigenVV_12x12} (OpenCV) or {EPnPStep/Eigen_selfadjoint_12x12} (Eigen).",
        },
        "accuracy": {
            "SQPNP": "SQPnP is not an EPnP method: it minimises the reprojection error over all "
            "rotations and is shown as a reference. EPnP is a linear estimate; the pipeline follows it "
            "with `refine_absolute_pose`.",
        },
    },
    "triangulation": {
        "time": {
            "triangulate2": "OpenGV's `triangulate2` is a closed-form two-view formula with no "
            "refinement; Zelkon refines every point by nonlinear least squares after its linear "
            "estimate.",
        },
    },
}


def known_reason(family, aspect, peer, bench):
    reasons = KNOWN_REASONS.get(family, {}).get(aspect, {})
    reason = next((r for key, r in reasons.items() if key != "*" and key in peer), reasons.get("*"))
    if reason is None:
        return NOT_MEASURED

    def bench_time(match):
        parts = match.group(1).split("/")
        ns = bench.rows.get(parts[0], {}).get("/".join(parts[2:]), {}).get(parts[1])
        return bench_ratios.fmt_time(ns) if finite(ns) else f"({NOT_MEASURED})"

    return re.sub(r"\{([A-Za-z0-9_]+/[A-Za-z0-9_]+(?:/[^{}]*)?)\}", bench_time, reason)


class Headline:
    """One comparison of the summary: a Zelkon call against one peer, on one task."""

    def __init__(self, task, zelkon, peer, family, time, accuracy, measure, source, note=""):
        self.task, self.zelkon, self.peer, self.family = task, zelkon, peer, family
        self.time, self.accuracy = time, accuracy  # Stat or None
        self.measure, self.source, self.note = measure, source, note


def by_cells(rows, keys):
    """Rows grouped by the values of the key columns, in order of first appearance."""
    cells = OrderedDict()
    for r in rows:
        cells.setdefault(tuple(text_col(r, k) for k in keys), []).append(r)
    return cells


def method_row(rows, method):
    for r in rows:
        if text_col(r, "method") == method:
            return r
    return None


def cellwise(rows, keys, zelkon, time_col, acc_col, peers=None):
    """Per peer: Stats of Zelkon's time and accuracy over the peer's in every cell of the table."""
    out = OrderedDict()
    methods = list(OrderedDict.fromkeys(text_col(r, "method") for r in rows))
    for p in peers or [m for m in methods if m != zelkon and is_peer_row(m)]:
        t, a = [], []
        for cell in by_cells(rows, keys).values():
            z, q = method_row(cell, zelkon), method_row(cell, p)
            if z is None or q is None:
                continue
            if time_col:
                t.append(ratio(col(z, time_col), col(q, time_col)))
            if acc_col:
                a.append(ratio(col(z, acc_col), col(q, acc_col)))
        out[p] = (Stat(t), Stat(a))
    return out


def peer_list(expected, rows, extra=()):
    """The peers a comparison expects (shown as not measured when absent), then any other peer
    found in the table's method column or in extra."""
    found = [m for m in OrderedDict.fromkeys(text_col(r, "method") for r in rows) if is_peer_row(m)]
    return list(OrderedDict.fromkeys(list(expected) + found + [m for m in extra if is_peer_row(m)]))


def success_note(gaps):
    """Zelkon's success rate against the peer's, in points of percent over the cells."""
    gaps = [g for g in gaps if finite(g)]
    if not gaps:
        return ""
    lo, hi = min(gaps), max(gaps)
    span = f"{lo:+.0f}" if round(lo) == round(hi) else f"{lo:+.0f} to {hi:+.0f}"
    return f"success rate (rotation within 1°): {span} points of percent against this peer"


def robust_pose_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "absolute_pose")
    out = []
    stats = cellwise(rows, ("n", "outlier_ratio"), "Zelkon", "ms_per_run", "median_error_deg",
                     peers=peer_list(["OpenCV_default", "OpenCV_USAC_MAGSAC", "OpenGV_KNEIP_optimize"], rows))
    for p, (t, a) in stats.items():
        gaps = [col(method_row(c, "Zelkon"), "success_pct") - col(method_row(c, p), "success_pct")
                for c in by_cells(rows, ("n", "outlier_ratio")).values() if method_row(c, "Zelkon") and method_row(c, p)]
        out.append(Headline("Robust pose from pixels (RANSAC + refinement)", "`estimate_absolute_pose`", p,
                            "robust pose", t, a, "median rotation error", "absolute-pose", success_note(gaps)))
    return out


def distorted_pose_rows(csv_dir, bench):
    """Robust pose on distorted images, through the camera model, against solvePnPRansac given the
    same distortion coefficients."""
    rows = read_csv(csv_dir, "absolute_pose_camera")
    out = []
    stats = cellwise(rows, ("n", "outlier_ratio"), "Zelkon", "ms_per_run", "median_rotation_deg",
                     peers=peer_list(["OpenCV_default", "OpenCV_USAC_MAGSAC"], rows))
    for p, (t, a) in stats.items():
        gaps = [col(method_row(c, "Zelkon"), "success_pct") - col(method_row(c, p), "success_pct")
                for c in by_cells(rows, ("n", "outlier_ratio")).values() if method_row(c, "Zelkon") and method_row(c, p)]
        out.append(Headline("Robust pose from distorted pixels (camera model)",
                            "`estimate_absolute_pose` with a `CameraModel`", p, "robust pose", t, a,
                            "median rotation error", "absolute-pose-camera", success_note(gaps)))
    return out


def two_view_rows(csv_dir, bench):
    """Relative pose (zelkon-report-two-view): estimate_relative_pose against each peer over the
    cells of the pinhole and the lens tables; accuracy is the median translation-direction error."""
    rows = read_csv(csv_dir, "two_view_relative_pose")
    out = []
    for lens, task, zelkon in (("PINHOLE", "Relative pose of two views (five-point RANSAC + refinement)",
                                "`estimate_relative_pose`"),
                               ("OPENCV", "Relative pose of two views through a lens (camera model)",
                                "`estimate_relative_pose` with a `CameraModel`")):
        part = [r for r in rows if text_col(r, "lens") == lens]
        name = "Zelkon estimate_relative_pose"
        stats = cellwise(part, ("cell",), name, "ms_per_run", "median_direction_deg",
                         peers=peer_list([], part))
        for p, (t, a) in stats.items():
            gaps = [col(method_row(c, name), "success_pct") - col(method_row(c, p), "success_pct")
                    for c in by_cells(part, ("cell",)).values() if method_row(c, name) and method_row(c, p)]
            note = success_note(gaps).replace("rotation within 1°", "rotation within 1°, direction within 2°")
            out.append(Headline(task, zelkon, p, "relative pose", t, a,
                                "median translation-direction error", "two-view", note))
    return out


FIVE_POINT_PEERS = ["OpenGV fivept_stewenius", "OpenGV fivept_nister", "OpenCV findEssentialMat (5 points)"]


def five_point_rows(csv_dir, bench):
    """relative_pose_5pt against each peer's five-point solver on the same noise-free problems:
    time per problem, and the share of problems whose true pose is among those returned."""
    rows = read_csv(csv_dir, "two_view_five_point")
    z = method_row(rows, "Zelkon relative_pose_5pt")
    out = []
    for p in peer_list(FIVE_POINT_PEERS, rows):
        q = method_row(rows, p)
        t = Stat([ratio(col(z, "us_per_problem"), col(q, "us_per_problem"))] if z and q else [])
        note = (f"true pose found (1e-6): {col(z, 'found_1e-6_pct'):.3f} % of problems (peer: "
                f"{col(q, 'found_1e-6_pct'):.3f} %)") if z and q else ""
        out.append(Headline("Relative pose from five points (minimal)", "`relative_pose_5pt`", p,
                            "five-point", t, None, None, "two-view", note))
    return out


def exact_note(summary, peer):
    """Share of problems with the exact pose, Zelkon's p3p and the peer's, over the sets both ran."""
    z, q = [], []
    for cell in by_cells(summary, ("set",)).values():
        a, b = method_row(cell, "Zelkon p3p"), method_row(cell, peer)
        if a and b and finite(col(a, "exact_pct")) and finite(col(b, "exact_pct")):
            z.append(col(a, "exact_pct"))
            q.append(col(b, "exact_pct"))
    if not z:
        return ""
    span = lambda v: f"{min(v):.2f} %" if f"{min(v):.2f}" == f"{max(v):.2f}" else f"{min(v):.2f} to {max(v):.2f} %"
    return f"exact pose found: {span(z)} of problems per set (peer: {span(q)})"


P3P_PEERS = ["OpenGV Kneip", "OpenGV Gao", "OpenCV P3P", "OpenCV AP3P"]


def p3p_rows(csv_dir, bench):
    summary = read_csv(csv_dir, "p3p_summary")
    times = read_csv(csv_dir, "p3p_time")
    peers = peer_list(P3P_PEERS, summary + times)
    out = []
    for p in peers:
        _, acc = cellwise(summary, ("set",), "Zelkon p3p", None, "p99_rotation_deg", peers=[p])[p]
        z, q = method_row(times, "Zelkon p3p"), method_row(times, p)
        t = Stat([ratio(col(z, "ns_per_problem"), col(q, "ns_per_problem"))] if z and q else [])
        out.append(Headline("Pose from three points", "`p3p`", p, "three-point", t, acc,
                            "99th percentile rotation error, noise-free", "p3p", exact_note(summary, p)))
    return out


def rig_rows(csv_dir, bench):
    """The rig pose against OpenGV's RANSAC (GP3P) + optimize, and gp3p against OpenGV's gp3p."""
    out = []
    rows = read_csv(csv_dir, "generalized_pose")
    stats = cellwise(rows, ("n", "outlier_ratio"), "Zelkon", "ms_per_run", "median_rotation_deg",
                     peers=peer_list(["OpenGV_GP3P_optimize"], rows))
    for p, (t, a) in stats.items():
        gaps = [col(method_row(c, "Zelkon"), "success_pct") - col(method_row(c, p), "success_pct")
                for c in by_cells(rows, ("n", "outlier_ratio")).values() if method_row(c, "Zelkon") and method_row(c, p)]
        out.append(Headline("Robust pose of a multi-camera rig", "`estimate_generalized_absolute_pose`", p,
                            "rig pose", t, a, "median rotation error", "generalized-pose", success_note(gaps)))
    found = read_csv(csv_dir, "gp3p_found")
    times = read_csv(csv_dir, "gp3p_time")
    for p in peer_list(["OpenGV gp3p"], times):
        z, q = method_row(times, "Zelkon gp3p"), method_row(times, p)
        t = Stat([ratio(col(z, "time_us"), col(q, "time_us"))] if z and q else [])
        zf = [col(r, "found_percent") for r in found if text_col(r, "method") == "Zelkon gp3p"]
        qf = [col(r, "found_percent") for r in found if text_col(r, "method") == p]
        note = (f"true pose found (1e-6): {min(zf):.3f} % of problems per set (peer: {min(qf):.1f} to "
                f"{max(qf):.1f} %)") if zf and qf else ""
        out.append(Headline("Pose of a rig from three rays", "`gp3p`", p, "gp3p", t, None,
                            None, "gp3p", note))
    return out


def refinement_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "pose_refinement_stall")
    peer = "OpenCV solvePnPRefineLM"
    stats = cellwise(rows, ("n", "true_deg", "start_deg"), "Zelkon refine_absolute_pose", "time_us",
                     "median_rotation_error_deg", peers=[peer])
    mine = [r for r in rows if text_col(r, "method") == "Zelkon refine_absolute_pose"]
    stalled = sum(int(col(r, "stalled")) for r in mine if finite(col(r, "stalled")))
    runs = sum(int(col(r, "trials")) for r in mine if finite(col(r, "trials")))
    note = f"stalled (ended away from the optimum): {stalled} of {runs} runs" if runs else ""
    t, a = stats[peer]
    return [Headline("Pose refinement (after p3p, EPnP or RANSAC)", "`refine_absolute_pose`", peer,
                     "pose refinement", t, a, "median rotation error", "pose-refinement", note)]


def epnp_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "epnp_accuracy")
    out = []
    pinhole = [r for r in rows if text_col(r, "table") == "pinhole"]
    peers = peer_list(["OpenCV_EPNP", "OpenGV_epnp", "OpenCV_SQPNP"], pinhole, bench.peers("EPnP"))
    for p in peers:
        _, a = cellwise(pinhole, ("sigma", "n"), "Zelkon", None, "median_rotation_deg", peers=[p])[p]
        t = Stat(bench.time_ratios("EPnP", "Zelkon", p))
        out.append(Headline("Pose from many clean points (pinhole)", "EPnP (`Epnp`)", p, "EPnP", t, a,
                            "median rotation error", "epnp"))
    pano = [r for r in rows if text_col(r, "table").startswith("panoramic")]
    pano_peers = peer_list(["OpenGV_epnp"], pano, bench.peers("PanoEPnP"))
    for p in pano_peers:
        _, a = cellwise(pano, ("table", "sigma", "n"), "Zelkon", None, "median_rotation_deg", peers=[p])[p]
        t = Stat(bench.time_ratios("PanoEPnP", "Zelkon", p))
        out.append(Headline("Pose from many clean bearings (panoramic)", "`ZPanoEPnP`", p, "panoramic EPnP", t,
                            a, "median rotation error", "epnp"))
    return out


def triangulation_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "triangulation")
    zelkon = "Zelkon_batch"
    peers = peer_list(["OpenCV_triangulatePoints", "OpenGV_triangulate", "OpenGV_triangulate2", "Eigen_linear_svd"],
                      rows)
    out = []
    for p in peers:
        t, a = [], []
        for cell in by_cells(rows, ("dataset_views", "arc_deg")).values():
            q = method_row(cell, p)
            if q is None:
                continue
            # The batch call with as many views as the peer uses.
            z = next((r for r in cell if text_col(r, "method") == zelkon and text_col(r, "views") == text_col(q, "views")),
                     None)
            if z is None:
                continue
            t.append(ratio(col(z, "time_us_per_point"), col(q, "time_us_per_point")))
            a.append(ratio(col(z, "median_error"), col(q, "median_error")))
        out.append(Headline("Triangulation of many tracks", "`triangulate_batch`", p, "triangulation", Stat(t),
                            Stat(a), "median 3-D error / depth, same views", "triangulation"))
    return out


def georef_rows(csv_dir, bench):
    rows = [r for r in read_csv(csv_dir, "absolute_orientation_real_world") if col(r, "offset") > 0]
    t, a, single = [], [], []
    offsets = sorted({col(r, "offset") for r in rows})
    for r in rows:
        t.append(ratio(col(r, "ns_zelkon"), col(r, "ns_eigen")))
        worst = [ratio(col(r, z), col(r, e)) for z, e in
                 (("T_zelkon", "T_eigen"), ("rot_deg_zelkon", "rot_deg_eigen"), ("scale_zelkon", "scale_eigen"))]
        worst = [w for w in worst if finite(w)]
        a.append(max(worst) if worst else math.nan)
        single.append(ratio(col(r, "T_zabsorien"), col(r, "T_eigen")))
    span = f"offsets {offsets[0]:.0e} to {offsets[-1]:.0e} m" if offsets else "large offsets"
    span = span.replace("e+0", "e").replace("e+", "e")
    task = f"Geo-referencing, full-precision inputs ({span})"
    return [
        Headline(task, "`absolute_orientation`", "Eigen umeyama", "absolute orientation", Stat(t), Stat(a),
                 "worst of translation, rotation, scale error", "abs-orien"),
        Headline(task, "`ZAbsOrien` (single precision)", "Eigen umeyama",
                 "single-precision absolute orientation class", Stat([]), Stat(single), "translation error",
                 "abs-orien"),
    ]


def camera_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "camera_model_agreement")
    px = [col(r, "opencv_px") for r in rows if finite(col(r, "opencv_px"))]
    rad = [col(r, "opencv_rad") for r in rows if finite(col(r, "opencv_rad"))]
    notes = {
        "project": f"largest difference from OpenCV's pixels: {max(px):.1e} px" if px else "",
        "unproject": f"largest angle to OpenCV's bearings: {max(rad):.1e} rad" if rad else "",
    }
    out = []
    for family, peer, what in (("CameraProject", "OpenCV_projectPoints", "project"),
                               ("CameraUnproject", "OpenCV_undistortPoints", "unproject")):
        t = Stat(bench.time_ratios(family, "Zelkon", peer))
        note = notes[what]
        out.append(Headline(f"Lens distortion: {what}", "`zelkon.Camera` (`Zelkon::CameraModel`)", peer,
                            "camera model", t, Stat([]), "", "camera-model", note))
    return out


def polynomial_rows(csv_dir, bench):
    """The internal degree-10 root finder (for the two-view solvers) against Eigen's companion
    matrix, on the families of zelkon-report-quartic."""
    rows = read_csv(csv_dir, "polynomial10")
    out = []
    for p, (t, _) in cellwise(rows, ("family",), "Zelkon", "ns_per_call", None,
                              peers=peer_list(["Eigen_companion"], rows)).items():
        z = [col(r, "exact_pct") for r in rows if text_col(r, "method") == "Zelkon"]
        q = [col(r, "exact_pct") for r in rows if text_col(r, "method") == p]
        span = lambda v: f"{min(v):.2f} %" if f"{min(v):.2f}" == f"{max(v):.2f}" else f"{min(v):.2f} to {max(v):.2f} %"
        note = f"real roots found exactly: {span(z)} of polynomials per family (peer: {span(q)})" if z and q else ""
        out.append(Headline("Real roots of a degree-10 polynomial (internal, for the two-view solvers)",
                            "`real_polynomial_roots`", p, "polynomial roots", t, Stat([]), "", "quartic", note))
    return out
def bundle_rows(csv_dir, bench):
    rows = read_csv(csv_dir, "bundle_adjustment")
    t = [ratio(col(r, "zelkon_s"), col(r, "colmap_s")) for r in rows]
    a = [col(r, "rms_ratio") for r in rows]
    rot = [ratio(col(r, "zelkon_rot_deg"), col(r, "colmap_rot_deg")) for r in rows]
    spread = [col(r, "cost_1_vs_8_threads") for r in rows if finite(col(r, "cost_1_vs_8_threads"))]
    rot = [v for v in rot if finite(v)]
    note = []
    if rot:
        note.append(f"largest pose error after gauge alignment, Zelkon / COLMAP: {min(rot):.3f} to {max(rot):.3f}")
    if spread:
        note.append(f"final cost on 1 and 8 threads within {max(spread):.0e} (relative)")
    return [Headline("Bundle adjustment (10 to 100 images, 1k to 50k points)", "`bundle_adjust`",
                     "COLMAP bundle_adjuster", "bundle adjustment", Stat(t), Stat(a),
                     "final rms reprojection error", "bundle-adjustment", "; ".join(note))]


def triangulate_observations_rows(csv_dir, bench):
    """Tracks each in its own views: triangulate_observations against OpenCV's two-view
    triangulation and against triangulate_batch called once per view set."""
    rows = read_csv(csv_dir, "triangulate_observations")
    ours = "Zelkon triangulate_observations"
    peers = [("Zelkon triangulate_batch per view set",
              "Zelkon `triangulate_batch`, one call per distinct view set",
              "the same pixel minimum without grouping tracks by view set"),
             ("OpenCV undistortPoints + triangulatePoints (first two views)",
              "OpenCV undistortPoints + triangulatePoints (first two views, one call per image pair)",
              "slower where tracks are long: Zelkon uses and refines every view, OpenCV two, linearly")]
    out = []
    for method, label, note in peers:
        t, a = [], []
        for cell in by_cells(rows, ("images", "points", "camera")).values():
            z, p = method_row(cell, ours), method_row(cell, method)
            if z is None or p is None:
                continue
            t.append(ratio(col(z, "us_per_point"), col(p, "us_per_point")))
            a.append(ratio(col(z, "mean_rms_px"), col(p, "mean_rms_px")))
        if t:
            out.append(Headline("Triangulation of reconstruction tracks (each point its own views; 10 to 100 images)",
                                "`triangulate_observations`", label, "triangulate observations", Stat(t),
                                Stat(a), "mean per-point RMS pixel error over all its views",
                                "triangulate-observations", note))
    return out


def older_rows(csv_dir, bench):
    """The single-precision classes and the DLT path, each against its strongest peer."""
    out = []
    summary, times = read_csv(csv_dir, "p3p_summary"), read_csv(csv_dir, "p3p_time")
    peers = peer_list(P3P_PEERS, summary + times)
    for cls in ("Zelkon Fischler", "Zelkon Grunert"):
        per_peer = OrderedDict()
        for p in peers:
            _, a = cellwise(summary, ("set",), cls, None, "p99_rotation_deg", peers=[p])[p]
            z, q = method_row(times, cls), method_row(times, p)
            per_peer[p] = (Stat([ratio(col(z, "ns_per_problem"), col(q, "ns_per_problem"))] if z and q else []), a)
        name = "`ZFischlerSolver`" if "Fischler" in cls else "`ZGrunertSolver`"
        out.append(strongest("Pose from three points", name, per_peer, "single-precision three-point classes",
                             "99th percentile rotation error, noise-free", "p3p"))
    rows = read_csv(csv_dir, "ransac_p3p")
    per_peer = cellwise(rows, ("n", "outlier_ratio"), "Zelkon ZRansacP3P", "ms_per_run", "median_error_deg")
    out.append(strongest("Robust pose from rays", "`ZRansacP3P`", per_peer, "single-precision RANSAC class",
                         "median rotation error", "ransac-p3p"))
    acc = read_csv(csv_dir, "abs_orien_accuracy")
    tim = read_csv(csv_dir, "abs_orien_time")
    per_peer = OrderedDict()
    for p in OrderedDict.fromkeys(text_col(r, "method") for r in acc + tim):
        if not is_peer_row(p):
            continue
        a = []
        for cell in by_cells(acc, ("noise", "pairs")).values():
            z, q = method_row(cell, "Zelkon"), method_row(cell, p)
            if z and q:
                worst = [ratio(col(z, c), col(q, c)) for c in ("median_rotation_deg", "median_scale_rel", "median_T")]
                worst = [w for w in worst if finite(w)]
                a.append(max(worst) if worst else math.nan)
        t = [ratio(col(method_row(c, "Zelkon"), "ns_per_estimate"), col(method_row(c, p), "ns_per_estimate"))
             for c in by_cells(tim, ("pairs",)).values() if method_row(c, "Zelkon") and method_row(c, p)]
        per_peer[p] = (Stat(t), Stat(a))
    out.append(strongest("Absolute orientation, coordinates near the origin", "`ZAbsOrien`", per_peer,
                         "single-precision absolute orientation class",
                         "worst of rotation, scale, translation error (median)", "abs-orien"))
    rows = read_csv(csv_dir, "dlt_opencv_ratio")
    t = Stat([col(r, "total_time_ratio") for r in rows])
    a = Stat([ratio(col(r, "rotation_deg_zelkon"), col(r, "rotation_deg_opencv")) for r in rows])
    out.append(Headline("Pose from scratch by DLT + refinement", "`DLT` + `find_projection_3x4_nonlinear_quat`",
                        "OpenCV solvePnP ITERATIVE", "DLT", t, a, "rotation error (mean of 3 scenes)", "dlt"))
    return out


def strongest(task, zelkon, per_peer, family, measure, source):
    """One row against the peer that Zelkon does worst against, for time and accuracy alike."""
    def worst(k):
        best = None
        for p, stats in per_peer.items():
            s = stats[k]
            if s and (best is None or s.mean > per_peer[best][k].mean):
                best = p
        return best

    pt, pa = worst(0), worst(1)
    t = per_peer[pt][0] if pt else Stat([])
    a = per_peer[pa][1] if pa else Stat([])
    if pt and pa and pt != pa:
        peer = f"{peer_name(pt)} (time); {peer_name(pa)} (accuracy)"
    else:
        peer = peer_name(pt or pa) if (pt or pa) else NOT_MEASURED
    h = Headline(task, zelkon, peer, family, t, a, measure, source)
    h.peer_keys = {"time": pt or "", "accuracy": pa or ""}
    h.named = True
    return h


RECOMMENDED = [
    ("Robust pose from pixels", "`estimate_absolute_pose` (bearings: `estimate_absolute_pose_bearings`)",
     "`zelkon/absolute_pose.h`", "[robust_pose.md](guide/robust_pose.md)"),
    ("Pose from a few points", "`p3p` + `refine_absolute_pose`", "`zelkon/p3p.h`, `zelkon/pose_refinement.h`",
     "[p3p.md](guide/p3p.md), [pose_refinement.md](guide/pose_refinement.md)"),
    ("Pose from many clean points", "EPnP (`Epnp`; bearings: `ZPanoEPnP`) + `refine_absolute_pose`",
     "`zelkon/epnp.h`, `zelkon/pose_refinement.h`",
     "[epnp.md](guide/epnp.md), [pose_refinement.md](guide/pose_refinement.md)"),
    ("Triangulation of many tracks", "`triangulate_batch` (bearings: `triangulate_batch_directions`)",
     "`zelkon/triangulation_batch.h`", "[triangulation.md](guide/triangulation.md)"),
    ("Geo-referencing", "`absolute_orientation` (double precision; not `ZAbsOrien`)",
     "`zelkon/absolute_orientation.h`", "[abs_orien.md](guide/abs_orien.md)"),
    ("Relative pose of two views", "`estimate_relative_pose` (bearings: `estimate_relative_pose_bearings`)",
     "`zelkon/two_view.h`", "[two_view.md](guide/two_view.md)"),
    ("Lens distortion", "`zelkon.Camera` passed as `camera=` (C++: `Zelkon::CameraModel`)",
     "`zelkon/camera_model.h`", "[camera_models.md](guide/camera_models.md)"),
    ("Bundle adjustment, COLMAP models", "`bundle_adjust`; `read_colmap_text`, `write_colmap_text`",
     "`zelkon/bundle_adjustment.h`", "[bundle_adjustment.md](guide/bundle_adjustment.md), [colmap.md](guide/colmap.md)"),
]


def summary_section(csv_dir, bench, machine, failed):
    md = ["## Summary", ""]
    commit = machine.get("Commit", "unknown")
    run = machine.get("Run", "unknown")
    md.append(f"Generated from commit `{commit}` ({run} run, {machine.get('Date', 'date unknown')}).")
    if run == "quick":
        md.append("This is a quick run: few trials and short timings, so the ratios are rough.")
    if failed:
        md.append("Programs that did not finish in this run (the tables they wrote before they stopped are used; "
                  "what they did not write reads \"not measured\"): "
                  + ", ".join(f"`zelkon-report-{f}`" if f != "bench" else "`zelkon-bench`" for f in failed) + ".")
    md.append("")
    md.append(
        "Ratios are Zelkon / peer on the same data in the same run: a time ratio below 1 means Zelkon is "
        "faster, an accuracy ratio below 1 that its error is smaller. Each is the geometric mean over the "
        "cells of the report program named (sizes, noise levels, outlier ratios, data sets), with the "
        "range over the cells in brackets. The machine is shared, so times carry noise."
    )
    md.append("")

    main_rows, older = [], []
    for builder in (robust_pose_rows, distorted_pose_rows, two_view_rows, five_point_rows, rig_rows,
                    refinement_rows,
                    p3p_rows, epnp_rows, triangulation_rows, georef_rows, camera_rows,
                    polynomial_rows, bundle_rows,
                    triangulate_observations_rows):
        main_rows += guarded(builder.__name__, lambda: builder(csv_dir, bench), [])
    older = guarded("older_rows", lambda: older_rows(csv_dir, bench), [])

    def table(rows, title):
        md.append(title)
        md.append("")
        md.append("| task | Zelkon | peer | time ratio | accuracy ratio | accuracy measure | from | note |")
        md.append("|---|---|---|---|---|---|---|---|")
        for h in rows:
            peer = h.peer if getattr(h, "named", False) else peer_name(h.peer)
            md.append(f"| {h.task} | {h.zelkon} | {peer} | {fmt_stat(h.time)} | {fmt_stat(h.accuracy)} | "
                      f"{h.measure or '—'} | `zelkon-report-{h.source}` | {h.note} |")
        md.append("")

    md.append("### Headline ratios")
    md.append("")
    if main_rows:
        table(main_rows, "The recommended calls, against each peer:")
    else:
        md.append(f"Headline ratios: {NOT_MEASURED}.")
        md.append("")
    if older:
        table(older, "The single-precision classes and the DLT path, against the peer each does worst against:")

    md.append("### Recommended pipeline per task")
    md.append("")
    md.append("| task | call | header | guide |")
    md.append("|---|---|---|---|")
    for task, call, header, guide in RECOMMENDED:
        md.append(f"| {task} | {call} | {header} | {guide} |")
    md.append("")

    md.append("### Where Zelkon is behind")
    md.append("")
    rows = []
    for h in main_rows + older:
        for aspect, s in (("time", h.time), ("accuracy", h.accuracy)):
            if behind(s):
                key = h.peer_keys[aspect] if getattr(h, "named", False) else h.peer
                rows.append((h, aspect, s, key, known_reason(h.family, aspect, key, bench)))
    if rows:
        md.append("Every headline ratio above 1 (as printed), with its reason where one is known:")
        md.append("")
        md.append("| task | Zelkon | peer | behind in | ratio | reason |")
        md.append("|---|---|---|---|---|---|")
        for h, aspect, s, key, reason in rows:
            md.append(f"| {h.task} | {h.zelkon} | {peer_name(key)} | {aspect} | {fmt_stat(s)} | {reason} |")
    else:
        md.append("No headline ratio is above 1 in this run.")
    md.append("")
    return "\n".join(md)


# ---- sections of the report programs -------------------------------------------------------


def md_table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|---" * len(head) + "|"]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def absolute_pose_tables(csv_dir, bench):
    rows = read_csv(csv_dir, "absolute_pose_ratios")
    if not rows:
        return f"Zelkon against the peers per cell: {NOT_MEASURED}."
    body = []
    for r in rows:
        gap = col(r, "success_minus_best_peer")
        body.append([fmt_sci(col(r, "n"), 6), f"{100 * col(r, 'outlier_ratio'):.0f} %",
                     f"{gap:+.0f}" if finite(gap) else NOT_MEASURED, fmt_num(col(r, "median_over_best_peer")),
                     fmt_num(col(r, "time_over_fastest_peer"))])
    return ("Zelkon against the peers, per cell (success: points of percent above the best peer; error: median "
            "rotation error over the best peer's; time: over the fastest peer's):\n\n"
            + md_table(["n", "outliers", "success", "median error ratio", "time ratio"], body))


def pose_refinement_tables(csv_dir, bench):
    rows = read_csv(csv_dir, "pose_refinement_stall")
    if not rows:
        return f"Refinement table: {NOT_MEASURED}."
    body = []
    peer = "OpenCV solvePnPRefineLM"
    for cell in by_cells(rows, ("n", "true_deg", "start_deg")).values():
        q = method_row(cell, peer)
        for r in cell:
            m = text_col(r, "method")
            body.append([text_col(r, "n"), text_col(r, "true_deg"), m,
                         f"{text_col(r, 'stalled')}/{text_col(r, 'trials')}",
                         fmt_sci(col(r, "median_rotation_error_deg"), 4), fmt_sci(col(r, "time_us"), 4),
                         fmt_num(ratio(col(r, "time_us"), col(q, "time_us"))) if q is not None and r is not q else "—"])
    return ("Each method from the same starts (2 degrees off the truth). Time ratio: the method's time over "
            f"{peer}'s:\n\n"
            + md_table(["n", "true rotation [deg]", "method", "stalled", "median rotation error [deg]",
                        "time [µs]", "time ratio"], body))


def camera_model_tables(csv_dir, bench):
    rows = read_csv(csv_dir, "camera_model_agreement")
    out = []
    if rows:
        out.append("Largest differences over the points of each model's field:\n")
        out.append(md_table(
            ["model", "points", "round trip [px]", "round trip [rad]", "vs OpenCV [px]", "vs OpenCV [rad]"],
            [[text_col(r, "model"), text_col(r, "points")] +
             [fmt_sci(col(r, c), 2) for c in ("roundtrip_px", "roundtrip_rad", "opencv_px", "opencv_rad")]
             for r in rows]))
    else:
        out.append(f"Agreement with OpenCV: {NOT_MEASURED}.")
    for family, peer in (("CameraProject", "OpenCV_projectPoints"), ("CameraUnproject", "OpenCV_undistortPoints")):
        body = []
        for args, methods in bench.rows.get(family, {}).items():
            if "Zelkon" in methods:
                body.append([bench.labels.get((family, args), args),
                             fmt_num(ratio(methods.get("Zelkon"), methods.get(peer, math.nan)))])
        if body:
            out.append(f"\nTime of `{family}/Zelkon` over `{family}/{peer}` (zelkon-bench), per model:\n")
            out.append(md_table(["model", "time ratio"], body))
    return "\n".join(out)


SECTION_TABLES = {
    "absolute-pose": absolute_pose_tables,
    "pose-refinement": pose_refinement_tables,
    "camera-model": camera_model_tables,
}
SECTION_PLOTS = {
    "absolute-pose": absolute_pose_plots,
    "epnp": epnp_plots,
    "ransac-p3p": ransac_plots,
    "p3p": p3p_plots,
}


# ---- report --------------------------------------------------------------------------------


def guarded(what, f, fallback):
    """f(), or the fallback after a warning when f fails (a table with unexpected contents)."""
    try:
        return f()
    except Exception:  # noqa: BLE001  (one broken section must not cost the page)
        print(f"report_plots: {what} could not be drawn:", file=sys.stderr)
        traceback.print_exc()
        return fallback


def read_machine(path):
    info = OrderedDict()
    if os.path.exists(path):
        for line in open(path):
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
    return info


def text_of(text_dir, program):
    path = os.path.join(text_dir, program + ".txt")
    return open(path, errors="replace").read().rstrip() if os.path.exists(path) else None


def anchor(title):
    return "#" + re.sub(r"[^a-z0-9 _-]", "", title.lower()).replace(" ", "-")


def main(run_dir, docs_dir):
    csv_dir = os.path.join(run_dir, "csv")
    text_dir = os.path.join(run_dir, "text")
    out_dir = os.path.join(docs_dir, "report")
    os.makedirs(out_dir, exist_ok=True)
    for f in os.listdir(out_dir):
        if f.endswith(".png"):
            os.remove(os.path.join(out_dir, f))
    machine = read_machine(os.path.join(run_dir, "machine.txt"))
    failed_path = os.path.join(run_dir, "failed.txt")
    failed = [l.strip() for l in open(failed_path)] if os.path.exists(failed_path) else []
    failed = [f for f in failed if f]
    bench = guarded("zelkon-bench results", lambda: Bench(os.path.join(run_dir, "bench.json")),
                    Bench(os.path.join(run_dir, "absent.json")))

    programs = list(PROGRAMS)
    if os.path.isdir(text_dir):
        known = {p for p, _ in programs}
        for f in sorted(os.listdir(text_dir)):
            name = f[:-4] if f.endswith(".txt") else None
            if name and name != "bench" and name not in known:
                programs.append((name, name.replace("-", " ").capitalize()))

    md = ["# Zelkon accuracy and speed report", ""]
    quick = machine.get("Run") == "quick"
    md.append(
        "Generated by `scripts/report`" + (" with `--quick` (few trials: rough numbers)" if quick else "")
        + ". Every comparison runs Zelkon and the peers (OpenCV calib3d, OpenGV, Eigen) on the same "
        "data in the same process; ratios are Zelkon / peer (below 1: Zelkon is faster, or more accurate)."
    )
    md.append("")
    md.append(guarded("summary", lambda: summary_section(csv_dir, bench, machine, failed),
                      f"## Summary\n\nSummary: {NOT_MEASURED} (see standard error of report_plots.py).\n"))
    md.append("")
    md.append(
        "To regenerate: `scripts/install-deps --report` once (adds python3-matplotlib), then "
        "`scripts/report` (full runs; `scripts/report --quick` for a smoke run). It rewrites this "
        "page and docs/report/*.png; the raw tables (CSV), printed output and benchmark JSON stay "
        "in build/report/run."
    )
    md.append("")
    md.append("## Machine")
    md.append("")
    md.append("| | |")
    md.append("|---|---|")
    for k, v in machine.items():
        md.append(f"| {k} | {v} |")
    if bench.context.get("load_avg"):
        load = ", ".join(f"{x:.2f}" for x in bench.context.get("load_avg", []))
        md.append(f"| Load average when zelkon-bench started | {load} |")
    md.append("")
    md.append(
        "The machine is shared with other work: times can carry noise from other load (the load "
        "averages above show how much). The report programs interleave the methods they compare "
        "so that load changes hit all of them alike; ratios are steadier than absolute times."
    )
    md.append("")
    md.append("Contents: [Summary](#summary), " + ", ".join(f"[{t}]({anchor(t)})" for _, t in programs)
              + ", [Speed](#speed).")
    md.append("")

    images = []
    for program, title in programs:
        md.append(f"## {title}")
        md.append("")
        text = text_of(text_dir, program)
        if text is None:
            md.append(f"`zelkon-report-{program}`: {NOT_MEASURED} (it did not run"
                      + (" to the end" if program in failed else "") + " in this run).")
            md.append("")
            continue
        plot = SECTION_PLOTS.get(program)
        for image in guarded(f"plots of {program}", lambda: plot(csv_dir, out_dir), []) if plot else []:
            images.append(image)
            caption = CAPTIONS.get(image, title)
            md.append(f"![{caption}](report/{image})")
            md.append("")
            md.append(f"*{caption}*")
            md.append("")
        tables = SECTION_TABLES.get(program)
        if tables:
            md.append(guarded(f"tables of {program}", lambda: tables(csv_dir, bench),
                              f"Tables of `zelkon-report-{program}`: {NOT_MEASURED}."))
            md.append("")
        if program in failed:
            md.append(f"`zelkon-report-{program}` did not finish in this run; its output up to there:")
        else:
            md.append(f"Output of `zelkon-report-{program}` (its times: wall clock, methods interleaved):")
        md.append("")
        md.append("```text")
        md.append(text)
        md.append("```")
        md.append("")

    md.append("## Speed")
    md.append("")
    md.append(
        "`zelkon-bench` (Google Benchmark), time per call; peers hatched in the plots. Where a family's "
        "times span more than about a decade the axis is logarithmic. The ratio tables are those of "
        "`scripts/bench_ratios.py`: per family and arguments, each Zelkon method's time over the fastest "
        "peer's and over every peer's."
    )
    md.append("")
    speed_images, speed_md = guarded("speed section", lambda: speed_section(bench, out_dir),
                                     ([], f"Speed: {NOT_MEASURED}.\n"))
    md.append(speed_md)
    images += speed_images
    with open(os.path.join(docs_dir, "report.md"), "w") as f:
        f.write("\n".join(md).rstrip() + "\n")
    print(f"report: wrote {os.path.join(docs_dir, 'report.md')} and {len(images)} images in {out_dir}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: report_plots.py RUN_DIR DOCS_DIR")
    main(sys.argv[1], sys.argv[2])
