"""Draws the accuracy and speed plots and writes docs/report.md.

Called by scripts/report with the directory of one run: csv/ (the report programs' --csv
tables), text/ (their printed output), bench.json (zelkon-bench --benchmark_format=json) and
machine.txt (key: value lines). Needs matplotlib and numpy (Debian's python3-matplotlib).
"""

import csv
import json
import math
import os
import re
import sys
from collections import OrderedDict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter  # noqa: E402

PEERS = ("OpenCV", "OpenGV", "Eigen")
# Report programs in the order of the report, with their section titles.
PROGRAMS = [
    ("epnp", "EPnP (pinhole, panoramic, planar)"),
    ("ransac-p3p", "RANSAC P3P"),
    ("p3p", "Three-point resection (Fischler, Grunert)"),
    ("dlt", "DLT and projection refinement"),
    ("triangulation", "Triangulation"),
    ("abs-orien", "Absolute orientation"),
]
CAPTIONS = {
    "epnp_rotation_vs_noise.png": "Median rotation error against the noise level at n = 50, for the "
    "pinhole and panoramic EPnP and the peers on the same problems.",
    "epnp_rotation_vs_n.png": "Median rotation error against the number of correspondences at 1 px "
    "of noise (or its angular equivalent), including planar targets.",
    "ransac_p3p_success.png": "Share of runs whose rotation is within 1 degree of the truth, and the "
    "mean time per run, against the share of gross outliers.",
    "p3p_error_distribution.png": "Distribution of the best solution's errors over the random "
    "configurations (top), and the share of configurations at or above each error (bottom).",
}
# Line styles: Zelkon solid with filled markers, peers dashed with open markers.
MARKERS = "osD^vP*Xh<>"


def read_csv(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return math.nan


def is_peer(name):
    return any(p in name for p in PEERS)


def style(name, k):
    # Earlier lines are wider, so that a line drawn over an identical one stays visible.
    peer = is_peer(name)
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
    axis.set_major_locator(FixedLocator(sorted(values)))
    axis.set_major_formatter(FuncFormatter(lambda v, _: number(v)))
    axis.set_minor_formatter(NullFormatter())


def spans_decades(values, decades=1.3):
    v = [x for x in values if x > 0 and math.isfinite(x)]
    return len(v) > 1 and math.log10(max(v) / min(v)) >= decades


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


def epnp_plots(csv_dir, out_dir):
    rows = read_csv(os.path.join(csv_dir, "epnp_accuracy.csv"))
    planar = read_csv(os.path.join(csv_dir, "epnp_planar.csv"))
    if not rows:
        return []
    images = []
    trials = rows[0]["trials"]

    # Rotation error against noise, at n = 50.
    n_fixed = "50"
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.6))
    for ax, (table, title) in zip(axes, EPNP_TABLES):
        cells = [r for r in rows if r["table"] == table and r["n"] == n_fixed]
        methods = list(OrderedDict.fromkeys(r["method"] for r in cells))
        unit = cells[0]["sigma_unit"] if cells else "px"
        for k, m in enumerate(methods):
            pts = sorted((num(r["sigma"]), num(r["median_rotation_deg"])) for r in cells if r["method"] == m)
            ax.plot([p[0] for p in pts], [p[1] for p in pts], label=m.replace("_", " "), **style(m, k))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ticks_at(ax.xaxis, {num(r["sigma"]) for r in cells})
        label_log_axis(ax.yaxis)
        ax.set_xlabel("pixel noise σ [px]" if unit == "px" else "angular noise σ [rad]")
        ax.set_ylabel("median rotation error [deg]")
        ax.set_title(f"{title}, n = {n_fixed}")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=9)
    fig.suptitle(f"EPnP: median rotation error against noise ({trials} trials per point)")
    images.append(save(fig, out_dir, "epnp_rotation_vs_noise.png"))

    # Rotation error against n, at 1 px (or its angular equivalent at f = 800); planar at 1 px.
    fig, axes = plt.subplots(2, 2, figsize=(12, 9))
    panels = [(t, title) for t, title in EPNP_TABLES] + [("planar", "Planar target, +Z side, σ = 1 px")]
    for ax, (table, title) in zip(axes.flat, panels):
        if table == "planar":
            cells = [r for r in planar if r["sigma_px"] == "1" and r["side"] == "+Z"]
            sigma_text = ""
        else:
            cells = [r for r in rows if r["table"] == table]
            sigmas = sorted({num(r["sigma"]) for r in cells})
            # 1 px, or 1/800 rad for the panoramic tables: the second smallest noise level.
            target = 1.0 if table == "pinhole" else 1.0 / 800
            best = min(sigmas, key=lambda s: abs(s - target))
            cells = [r for r in cells if num(r["sigma"]) == best]
            sigma_text = ", σ = 1 px" if table == "pinhole" else f", σ = {best:.4g} rad (1 px at f = 800)"
        methods = list(OrderedDict.fromkeys(r["method"] for r in cells))
        for k, m in enumerate(methods):
            pts = sorted((num(r["n"]), num(r["median_rotation_deg"])) for r in cells if r["method"] == m)
            ax.plot([p[0] for p in pts], [p[1] for p in pts], label=m.replace("_", " "), **style(m, k))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ticks_at(ax.xaxis, {num(r["n"]) for r in cells})
        label_log_axis(ax.yaxis)
        ax.set_xlabel("correspondences n")
        ax.set_ylabel("median rotation error [deg]")
        ax.set_title(title + sigma_text, fontsize=11)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8.5)
    fig.suptitle(f"EPnP: median rotation error against the number of correspondences ({trials} trials per point)")
    fig.tight_layout()
    images.append(save(fig, out_dir, "epnp_rotation_vs_n.png"))
    return images


# ---- RANSAC P3P ----------------------------------------------------------------------------


def ransac_plots(csv_dir, out_dir):
    rows = read_csv(os.path.join(csv_dir, "ransac_p3p.csv"))
    if not rows:
        return []
    sizes = sorted({int(r["n"]) for r in rows})
    methods = list(OrderedDict.fromkeys(r["method"] for r in rows))
    fig, axes = plt.subplots(2, len(sizes), figsize=(6.5 * len(sizes), 9), squeeze=False)
    for col, n in enumerate(sizes):
        for k, m in enumerate(methods):
            pts = sorted(
                (100 * num(r["outlier_ratio"]), num(r["success_pct"]), num(r["ms_per_run"]))
                for r in rows
                if r["method"] == m and int(r["n"]) == n
            )
            xs = [p[0] for p in pts]
            axes[0][col].plot(xs, [p[1] for p in pts], label=m, **style(m, k))
            axes[1][col].plot(xs, [p[2] for p in pts], label=m, **style(m, k))
        top, bottom = axes[0][col], axes[1][col]
        top.set_title(f"n = {n} correspondences")
        top.set_ylabel("success rate [%] (rotation error < 1°)")
        lowest = min(num(r["success_pct"]) for r in rows if int(r["n"]) == n)
        top.set_ylim(max(0, 5 * math.floor((lowest - 2) / 5)), 100.8)
        bottom.set_ylabel("time per run [ms]")
        bottom.set_yscale("log")
        label_log_axis(bottom.yaxis)
        for ax in (top, bottom):
            ax.set_xlabel("outlier ratio [%]")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize=8.5)
    fig.suptitle("RANSAC P3P: success rate and time against the share of gross outliers (1 px noise)")
    fig.tight_layout()
    return [save(fig, out_dir, "ransac_p3p_success.png")]


# ---- P3P -----------------------------------------------------------------------------------


def p3p_plots(csv_dir, out_dir):
    panels = [
        ("p3p_rotation_error_histogram.csv", "rotation error of the best solution [rad]"),
        ("p3p_centre_error_histogram.csv", "centre error of the best solution / mean depth"),
    ]
    data = [(read_csv(os.path.join(csv_dir, f)), label) for f, label in panels]
    if not data[0][0]:
        return []
    fig, axes = plt.subplots(2, 2, figsize=(14, 9.5))
    total = 0
    for col, (rows, label) in enumerate(data):
        rows = [r for r in rows if r["kind"] != "diagnostic"]
        methods = list(OrderedDict.fromkeys(r["method"] for r in rows))
        hist, tail = axes[0][col], axes[1][col]
        low = min(num(r["log10_low"]) for r in rows if num(r["count"]) > 0)
        high = max(num(r["log10_high"]) for r in rows if num(r["count"]) > 0)
        for k, m in enumerate(methods):
            mine = sorted((r for r in rows if r["method"] == m), key=lambda r: num(r["log10_low"]))
            total = sum(num(r["count"]) for r in mine)
            xs, ys = [], []
            for r in mine:
                share = 100 * num(r["count"]) / total
                xs += [10 ** num(r["log10_low"]), 10 ** num(r["log10_high"])]
                ys += [share, share]
            st = dict(style(m, k), marker=None)
            hist.plot(xs, ys, label=m, **st)
            # Share of configurations whose error is at least the bin's lower edge.
            above, remaining = [], total
            for r in mine:
                above.append((10 ** num(r["log10_low"]), 100 * remaining / total))
                remaining -= num(r["count"])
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


# ---- speed (zelkon-bench) ------------------------------------------------------------------

# Families of zelkon-bench whose names carry no "/" between family and method.
PREFIX_FAMILIES = [
    ("Pose_from_scratch_", "DLT and refinement"),
    ("Refine_", "DLT and refinement"),
    ("DLT_", "DLT and refinement"),
    ("AbsOrien_", "Absolute orientation"),
    ("Kernel_", "Kernel (numeric building blocks)"),
    ("RansacP3P_", "RANSAC P3P"),
    ("P3P_", "P3P"),
]
FAMILY_TITLES = {
    "EPnP": "EPnP pinhole",
    "PanoEPnP": "EPnP panoramic",
    "PlanarPnP": "EPnP planar",
    "EPnPStep": "EPnP steps (linear algebra)",
}
ARG_LABELS = {
    "DLT and refinement": "correspondences n",
    "Absolute orientation": "point pairs",
    "RANSAC P3P": "n / outlier ratio [%]",
    "Triangulation": "views",
    "Kernel (numeric building blocks)": "operation and matrix size",
    "EPnP pinhole": "correspondences n",
    "EPnP panoramic": "correspondences n",
    "EPnP planar": "correspondences n",
}
ARG_SHORT = {
    "DLT and refinement": "n",
    "Absolute orientation": "pairs",
    "RANSAC P3P": "n / outliers %",
    "Triangulation": "views",
    "EPnP pinhole": "n",
    "EPnP panoramic": "n",
    "EPnP planar": "n",
}
TOOLS = ("Zelkon",) + PEERS
PARTIAL = ("SolveOnly", "_fill")  # parts of a call, not compared with whole peer calls


def parse_benchmark(name):
    """(family, series, x) of a zelkon-bench name; series is the method, x its arguments."""
    parts = name.split("/")
    args = []
    while len(parts) > 1 and re.fullmatch(r"\d+|\w+:\d+", parts[-1]):
        args.insert(0, parts.pop())
    if len(parts) >= 2:
        family, series = FAMILY_TITLES.get(parts[0], parts[0]), "/".join(parts[1:])
    else:
        base = parts[0]
        family, series = base, base
        for prefix, title in PREFIX_FAMILIES:
            if base.startswith(prefix):
                family = title
                series = base if title == "DLT and refinement" else base[len(prefix):]
                break
    x = "/".join(a.split(":")[-1] for a in args)
    return family, series, x


def tool_of(series):
    tokens = re.split(r"[_ /]", series)
    for i, t in enumerate(tokens):
        if t in TOOLS:
            return t, "_".join(tokens[:i])
        if t.startswith("cv"):
            return "OpenCV core", "_".join(tokens[:i])
    return "Zelkon", series


def load_bench(path):
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    families = OrderedDict()
    per_item = set()
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or "error_occurred" in b:
            continue
        family, series, x = parse_benchmark(b["name"])
        us = b["cpu_time"] * scale[b.get("time_unit", "ns")]
        if b.get("items_per_second"):
            us = 1e6 / b["items_per_second"]  # per item (a point, for the triangulations)
            per_item.add(family)
        families.setdefault(family, []).append((series, x, us))
    return data.get("context", {}), families, per_item


def bar_plot(family, entries, out_dir, index, unit):
    xs = list(OrderedDict.fromkeys(x for _, x, _ in entries))
    series = list(OrderedDict.fromkeys(s for s, _, _ in entries))
    no_args = xs == [""]
    if no_args:
        tools = OrderedDict()
        for s in series:
            tool, stem = tool_of(s)
            tools.setdefault(stem, set()).add(tool)
        if any(len(t) > 1 for t in tools.values()):
            # The same operation by several libraries: group by operation, one bar per library.
            entries = [(tool_of(s)[0], tool_of(s)[1], t) for s, _, t in entries]
            xs = list(OrderedDict.fromkeys(x for _, x, _ in entries))
            series = list(OrderedDict.fromkeys(s for s, _, _ in entries))
            no_args = False
        else:
            # One bar per method, labelled on the axis.
            xs = series
            entries = [(s, s, t) for s, _, t in entries]
    colours = plt.get_cmap("tab10" if len(series) <= 10 else "tab20")
    colour = {s: colours(k % colours.N) for k, s in enumerate(series)}
    width_total = 0.8
    fig, ax = plt.subplots(figsize=(min(max(7, 0.9 * len(xs) + 0.4 * len(entries)), 20), 5))
    labelled = set()
    for i, x in enumerate(xs):
        here = [(s, t) for s, xx, t in entries if xx == x]
        w = width_total / len(here)
        for j, (s, t) in enumerate(here):
            peer = tool_of(s)[0] != "Zelkon"
            centre = i - width_total / 2 + (j + 0.5) * w
            ax.bar(
                centre, t, w * 0.92,
                color=colour[s], hatch="//" if peer else None, edgecolor="black", linewidth=0.4,
                label=None if s in labelled or no_args else s.replace("_", " "),
            )
            ax.annotate(f"{t:.0f}" if t >= 100 else f"{t:.3g}", (centre, t), xytext=(0, 2), textcoords="offset points",
                        ha="center", va="bottom", fontsize=7, rotation=90 if len(here) > 3 else 0)
            labelled.add(s)
    ax.set_xticks(range(len(xs)))
    rotated = no_args or len(xs) > 6
    ax.set_xticklabels([x.replace("_", " ") for x in xs], rotation=30 if rotated else 0,
                       ha="right" if rotated else "center", fontsize=9)
    ax.set_xlabel("" if no_args else ARG_LABELS.get(family, "argument"))
    ax.set_ylabel(f"CPU time per {unit} [µs]")
    times = [t for _, _, t in entries]
    if spans_decades(times):
        ax.set_yscale("log")
        ax.set_ylim(top=max(times) * 4)
        label_log_axis(ax.yaxis)
    else:
        ax.set_ylim(0, max(times) * 1.15)
    ax.set_title(f"{family}: time per {unit} (hatched: peers)")
    ax.grid(True, axis="y", which="both", alpha=0.3)
    if not no_args:
        ax.legend(fontsize=8.5, ncol=min(3, len(series)), loc="upper center",
                  bbox_to_anchor=(0.5, -0.22 if rotated else -0.13))
    slug = re.sub(r"[^a-z0-9]+", "_", family.lower()).strip("_")
    return save(fig, out_dir, f"time_{index:02d}_{slug}.png")


def ratio_rows(entries):
    """(Zelkon series, x, peer series, ratio) for comparable pairs of one family."""
    no_args = all(x == "" for _, x, _ in entries)
    zel = [(s, x, t) for s, x, t in entries if tool_of(s)[0] == "Zelkon" and not any(p in s for p in PARTIAL)]
    peers = [(s, x, t) for s, x, t in entries if tool_of(s)[0] in PEERS]
    stems = {s: tool_of(s)[1] for s, _, _ in entries}
    any_stem_match = any(stems[z] == stems[p] for z, _, _ in zel for p, _, _ in peers)
    out = []
    for z, x, tz in zel:
        for p, xp, tp in peers:
            if x != xp:
                continue
            if any_stem_match and stems[z] != stems[p]:
                continue
            out.append((z, x, p, tz / tp))
    if no_args and not out:
        out = [(z, "", p, tz / tp) for z, _, tz in zel for p, _, tp in peers]
    return out


def speed_section(bench_path, out_dir):
    if not os.path.exists(bench_path):
        return [], "", {}
    context, families, per_item = load_bench(bench_path)
    images, md = [], []
    for index, (family, entries) in enumerate(families.items()):
        unit = ("point" if family == "Triangulation" else "item") if family in per_item else "call"
        images.append(bar_plot(family, entries, out_dir, index, unit))
        md.append(f"### {family}\n")
        md.append(f"![{family}: time per call](report/{images[-1]})\n")
        xs = list(OrderedDict.fromkeys(x for _, x, _ in entries))
        series = list(OrderedDict.fromkeys(s for s, _, _ in entries))
        table = {(s, x): t for s, x, t in entries}
        short = ARG_SHORT.get(family, "argument")
        heads = [f"{short} = {x}" if x else f"µs per {unit}" for x in xs]
        md.append("| method | " + " | ".join(heads) + " |")
        md.append("|---" * (len(xs) + 1) + "|")
        for s in series:
            cells = [f"{table[(s, x)]:.4g}" if (s, x) in table else "" for x in xs]
            md.append(f"| {s} | " + " | ".join(cells) + " |")
        md.append(f"\nCPU time per {unit} in µs.\n")
        ratios = ratio_rows(entries)
        if ratios:
            pairs = list(OrderedDict.fromkeys((z, p) for z, _, p, _ in ratios))
            value = {(z, x, p): r for z, x, p, r in ratios}
            if xs == [""]:
                md.append("| Zelkon method | peer | Zelkon / peer time |")
                md.append("|---|---|---|")
                for z, p in pairs:
                    md.append(f"| {z} | {p} | {value[(z, '', p)]:.3f} |")
            else:
                md.append("| Zelkon / peer time | " + " | ".join(heads) + " |")
                md.append("|---" * (len(xs) + 1) + "|")
                for z, p in pairs:
                    cells = [f"{value[(z, x, p)]:.3f}" if (z, x, p) in value else "" for x in xs]
                    md.append(f"| {z} / {p} | " + " | ".join(cells) + " |")
            md.append("")
    return images, "\n".join(md), context


# ---- report --------------------------------------------------------------------------------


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
    return open(path).read().rstrip() if os.path.exists(path) else None


def main(run_dir, docs_dir):
    csv_dir = os.path.join(run_dir, "csv")
    text_dir = os.path.join(run_dir, "text")
    out_dir = os.path.join(docs_dir, "report")
    os.makedirs(out_dir, exist_ok=True)
    for f in os.listdir(out_dir):
        if f.endswith(".png"):
            os.remove(os.path.join(out_dir, f))
    machine = read_machine(os.path.join(run_dir, "machine.txt"))

    plots = {
        "epnp": epnp_plots(csv_dir, out_dir),
        "ransac-p3p": ransac_plots(csv_dir, out_dir),
        "p3p": p3p_plots(csv_dir, out_dir),
    }
    speed_images, speed_md, context = speed_section(os.path.join(run_dir, "bench.json"), out_dir)

    md = ["# Zelkon accuracy and speed report", ""]
    quick = machine.get("Run") == "quick"
    md.append(
        "Generated by `scripts/report`" + (" with `--quick` (few trials: rough numbers)" if quick else "")
        + ". Every comparison runs Zelkon and the peers (OpenCV calib3d, OpenGV, Eigen) on the same "
        "data in the same process; ratios are Zelkon / peer (below 1: Zelkon is faster)."
    )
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
    if context:
        load = ", ".join(f"{x:.2f}" for x in context.get("load_avg", []))
        md.append(f"| Load average when zelkon-bench started | {load} |")
    md.append("")
    md.append(
        "The machine is shared with other work: times can carry noise from other load (the load "
        "averages above show how much). The report programs interleave the methods they compare "
        "so that load changes hit all of them alike; ratios are steadier than absolute times."
    )
    md.append("")
    anchors = [f"[{t}](#{re.sub(r'[^a-z0-9 -]', '', t.lower()).replace(' ', '-')})" for _, t in PROGRAMS]
    md.append("Contents: " + ", ".join(anchors) + ", [Speed](#speed).")
    md.append("")
    for program, title in PROGRAMS:
        text = text_of(text_dir, program)
        if text is None:
            continue
        md.append(f"## {title}")
        md.append("")
        for image in plots.get(program, []):
            caption = CAPTIONS.get(image, title)
            md.append(f"![{caption}](report/{image})")
            md.append("")
            md.append(f"*{caption}*")
            md.append("")
        md.append(f"Output of `zelkon-report-{program}` (its times: wall clock, methods interleaved):")
        md.append("")
        md.append("```text")
        md.append(text)
        md.append("```")
        md.append("")
    if speed_md:
        md.append("## Speed")
        md.append("")
        md.append(
            "`zelkon-bench` (Google Benchmark), CPU time per call; peers hatched in the plots. "
            "Where a family's times span more than about a decade the axis is logarithmic. "
            "Ratio tables pair each Zelkon method with the peers doing the same job at the same size."
        )
        md.append("")
        md.append(speed_md)
    with open(os.path.join(docs_dir, "report.md"), "w") as f:
        f.write("\n".join(md).rstrip() + "\n")
    images = sum(plots.values(), []) + speed_images
    print(f"report: wrote {os.path.join(docs_dir, 'report.md')} and {len(images)} images in {out_dir}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: report_plots.py RUN_DIR DOCS_DIR")
    main(sys.argv[1], sys.argv[2])
