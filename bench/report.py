#!/usr/bin/env python3
"""Turns scripts/bench's raw figures into the markdown table and the timeline's plot script.

raw.tsv lines: metric, who (product / reference, or the sensor case), pair, value.
"""

import argparse
import datetime
import os
import re
import statistics
from collections import defaultdict

FRAME = re.compile(r"^(\S+) Frame rendered with '(\w+)' renderloop in (\d+)ms.*?render=(\d+).*?swap=(\d+)")
STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) (.*)$")
BARE = re.compile(r"^(\d+\.\d+) bare: (.*)$")
args_runs = [""]
# Pairs (or runs) below which a figure is shown but not judged against its goal.
MIN_PAIRS = 5

# Product log lines that mark a step of an update run, with their short names.
PRODUCT_EVENTS = [
    (r"^Update pod", "run started"),
    (r"^Sent DFU command", "DFU command"),
    (r"^downloaded bl", "bl downloaded"),
    (r"^Waiting for the bootloader", "waiting for bootloader"),
    (r"^Bootloader port:", "bootloader port"),
    (r"^Starting utils", "DFU tool"),
    (r"^Bl updated", "bl flashed"),
    (r"^Starting app update", "app update"),
    (r"^Update complete", "app flashed"),
    (r"^Waiting for the sensor", "waiting for sensor"),
    (r"^Sensor back", "sensor back"),
]
BARE_EVENTS = [
    (r"^downloaded", "downloaded"),
    (r"^sent DFU command", "DFU command"),
    (r"^bootloader port", "bootloader port"),
    (r"^bootloader flashed", "bl flashed"),
    (r"^application flashed", "app flashed"),
]


def wall(stamp):
    t = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f")
    return t.replace(tzinfo=datetime.timezone.utc).timestamp()


def first_frame(t0, log):
    """Seconds from the start to the end of the first frame that drew something.

    The threaded render loop logs a sync without a render (all zero) before its first real
    frame; that one does not count."""
    try:
        lines = open(log, errors="replace").read().splitlines()
    except OSError:
        return None
    for line in lines:
        m = FRAME.match(line)
        if not m:
            continue
        stamp, loop, total, render, swap = m.groups()
        if loop == "threaded" and int(total) == 0 and int(render) == 0 and int(swap) == 0:
            continue
        return wall(stamp) - t0
    return None


def load(path):
    data = defaultdict(dict)
    for line in open(path):
        metric, who, pair, value = line.rstrip("\n").split("\t")
        data[metric].setdefault(who, {})[int(pair)] = value
    return data


def mmm(values, fmt):
    if not values:
        return "n/a"
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


class Table:
    def __init__(self):
        self.rows = []
        self.before = False

    def pairs(self, name, product, reference, fmt, goal=None, limit=None, at_least=False,
              absolute=None, ratio_fmt="{:.2f}"):
        """product, reference: {pair: value}; the ratio per pair. limit: on the median ratio
        (at most, or at least with at_least); absolute: the product's median must stay
        below it instead. Fewer than MIN_PAIRS pairs are never judged."""
        common = sorted(set(k for k, v in product.items() if v is not None) &
                        set(k for k, v in reference.items() if v is not None))
        ratios = [product[k] / reference[k] for k in common if reference[k]]
        p = [product[k] for k in common]
        r = [reference[k] for k in common]
        met = ""
        if (limit is not None and ratios) or (absolute is not None and p):
            if len(common) < MIN_PAIRS:
                met = "not judged (%d pairs)" % len(common)
            elif absolute is not None:
                met = "met" if statistics.median(p) < absolute else "missed"
            elif at_least:
                met = "met" if statistics.median(ratios) >= limit else "missed"
            else:
                met = "met" if statistics.median(ratios) <= limit else "missed"
        self.rows.append([name, mmm(p, fmt), mmm(r, fmt), mmm(ratios, ratio_fmt),
                          str(len(common)), goal or "", met])

    def spread(self, name, values, fmt, goal=None, absolute=None):
        """Figures with no yardstick of their own: min / median / max over runs."""
        met = ""
        if absolute is not None and values:
            met = ("not judged (%d runs)" % len(values) if len(values) < MIN_PAIRS else
                   "met" if statistics.median(values) < absolute else "missed")
        self.rows.append([name, mmm(values, fmt), "", "", str(len(values)), goal or "", met])

    def single(self, name, product, reference, fmt, goal=None, limit=None, ratio=True):
        ratio = (product / reference
                 if ratio and product is not None and reference and reference > 0 else None)
        met = ""
        if limit is not None and product is not None:
            # A single run is never judged; its figure beside the goal is all it gives.
            met = "not judged (1 run)"
        self.rows.append([name, fmt.format(product) if product is not None else "n/a",
                          fmt.format(reference) if reference is not None else "n/a",
                          "{:.2f}".format(ratio) if ratio is not None else "n/a", "1",
                          goal or "", met])

    def markdown(self):
        head = ["Measure", "Product (min / median / max)", "Yardstick (min / median / max)",
                "Ratio (min / median / max)", "Pairs", "Goal", ""]
        if self.before:
            head.insert(1, "Before: product (min / median / max)")
        out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        out += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(out)


def xping_summary(text):
    m = re.search(r"sent (\d+) answered (\d+) max_ms ([\d.]+) p99_ms ([\d.]+)", text or "")
    if not m:
        return None
    return {"sent": int(m.group(1)), "answered": int(m.group(2)), "max": float(m.group(3)),
            "p99": float(m.group(4))}


def idle_figures(value):
    """Two samples "ticks time tid,switches,ns..." separated by "|" -> (% of a core from
    ticks, wakeups per second, % of a core from schedstat). Switches and ns are summed per
    thread over the threads alive at the end (a thread born meanwhile counts from 0)."""
    try:
        first, last = value.split("|")

        def parse(sample):
            fields = sample.split()
            threads = {}
            for item in fields[2:]:
                tid, sw, ns = item.split(",")
                threads[tid] = (int(sw), int(ns))
            return float(fields[0]), float(fields[1]), threads

        t0, w0, th0 = parse(first)
        t1, w1, th1 = parse(last)
    except (ValueError, AttributeError):
        return None, None, None
    seconds = w1 - w0
    switches = sum(sw - th0.get(tid, (0, 0))[0] for tid, (sw, _) in th1.items())
    ns = sum(n - th0.get(tid, (0, 0))[1] for tid, (_, n) in th1.items())
    tck = os.sysconf("SC_CLK_TCK")
    return ((t1 - t0) / tck / seconds * 100.0, switches / seconds, ns / 1e9 / seconds * 100.0)


def events(log, t0, patterns, stamped):
    found = []
    try:
        lines = open(log, errors="replace").read().splitlines()
    except OSError:
        return found
    for line in lines:
        m = (STAMP if stamped else BARE).match(line)
        if not m:
            continue
        at = wall(m.group(1)) if stamped else float(m.group(1))
        if at < t0:
            continue
        for pattern, name in patterns:
            if re.match(pattern, m.group(2)):
                found.append((at - t0, name))
                break
    return found


def timeline(out, runs, update):
    """A gnuplot script for the update of median wall time, the product above the bare
    script, and the product's ping answers below."""
    def median_pair(who):
        done = {k: v for k, v in update.get(who, {}).items() if v is not None}
        if not done:
            return None
        ordered = sorted(done, key=lambda k: done[k])
        return ordered[len(ordered) // 2]

    product, bare = median_pair("product"), median_pair("reference")
    if product is None or bare is None:
        return
    rows = []
    steps = {}
    for who, pair, patterns, stamped, y in (("product", product, PRODUCT_EVENTS, True, 1),
                                            ("reference", bare, BARE_EVENTS, False, 0)):
        base = os.path.join(runs, "update-%s-%d" % (who, pair))
        fields = open(base).read().split()
        t0, t1 = float(fields[0]), float(fields[1])
        if who == "product" and len(fields) > 4 and float(fields[4]) > 0:
            t1 = float(fields[4])
        marks = [(0.0, "click")] + events(base + ".log", t0, patterns, stamped)
        end = t1 - t0
        marks = [m for m in marks if m[0] <= end]
        marks.append((end, "dialog painted" if who == "product" else "sensor back"))
        for i, (at, name) in enumerate(marks[:-1]):
            rows.append((y, at, marks[i + 1][0], "%s → %s" % (name, marks[i + 1][1])))
        steps[who] = marks
    with open(os.path.join(out, "timeline.dat"), "w") as f:
        for y, a, b, name in rows:
            f.write('%d %.3f %.3f "%s"\n' % (y, a, b, name))
    ping = os.path.join(runs, "update-product-%d.ping" % product)
    t0 = float(open(os.path.join(runs, "update-product-%d" % product)).read().split()[0])
    # xping's times count from its first ping, 0.5 s before the click.
    with open(os.path.join(out, "timeline-ping.dat"), "w") as f:
        for line in open(ping) if os.path.exists(ping) else []:
            at, rtt = line.split()
            f.write("%.3f %s\n" % (float(at) / 1000.0 - 0.5, rtt))
    end = max(b for _, _, b, _ in rows)
    # Only phases wide enough for their name are named in the plot; the table has them all.
    with open(os.path.join(out, "timeline-labels.dat"), "w") as f:
        for y, a, b, name in rows:
            if b - a > 0.12 * end:
                f.write('%d %.3f "%s"\n' % (y, (a + b) / 2, name))
    with open(os.path.join(out, "timeline.gp"), "w") as f:
        f.write("""set terminal pngcairo size 1200,600 font "DejaVu Sans,9"
set output "timeline.png"
set multiplot layout 2,1 title "One online update (bootloader and application), median run: click to the dialog's first paint"
set xrange [0:%(end).2f]
set yrange [-0.6:1.6]
set ytics ("bare script" 0, "updater" 1)
set xlabel "seconds after the click"
set style fill solid 0.35 border -1
set key off
set lmargin 14
plot "timeline.dat" using (($2+$3)/2):1:(($3-$2)/2):(0.35):($0+1) with boxxyerror lc variable, \\
     "timeline-labels.dat" using 2:1:3 with labels center font ",8"
set yrange [0:*]
set ytics auto
set ylabel "event loop answer (ms)"
set logscale y
plot "timeline-ping.dat" using 1:2 with impulses lc rgb "#c03030"
unset multiplot
""" % {"end": end * 1.02})
    result = {who: (pair, steps[who]) for who, pair in (("product", product), ("reference", bare))}
    # Where the longest stall of that run began, among the product's steps.
    samples = [tuple(float(x) for x in line.split())
               for line in open(os.path.join(out, "timeline-ping.dat"))]
    if samples:
        at, rtt = max(samples, key=lambda s: s[1])
        before = [name for t, name in steps["product"] if t <= at]
        during = [name for t, name in steps["product"] if at < t <= at + rtt / 1000.0 + 0.01]
        result["stall"] = (rtt, at, before[-1] if before else "the click",
                           ", ".join(during) or "nothing")
    return result


def stall_between(runs, scenario, k, t_ping, start, end):
    """The longest answer to a ping sent between the product's log lines matching start and
    end (the first of each) in one run; None when either is missing."""
    base = os.path.join(runs, "stall-%s-%d" % (scenario, k))
    t0 = t1 = None
    try:
        for line in open(base + ".log", errors="replace"):
            m = STAMP.match(line.rstrip("\n"))
            if not m:
                continue
            if t0 is None and re.match(start, m.group(2)):
                t0 = wall(m.group(1))
            elif t0 is not None and t1 is None and re.match(end, m.group(2)):
                t1 = wall(m.group(1))
        samples = [tuple(float(x) for x in line.split()) for line in open(base + ".ping")]
    except OSError:
        return None
    if t0 is None or t1 is None:
        return None
    inside = [rtt for at, rtt in samples if t0 <= t_ping + at / 1000.0 <= t1]
    return max(inside) if inside else None


def dfu_rows(table, data):
    """The engine beside Nordic's host and the flash-timing floor, per image size and PRN."""
    cells = sorted((int(m.split("_")[1]), int(m.split("_")[2])) for m in data
                   if re.match(r"^dfu_\d+_\d+$", m))
    engine_stalls, link_rates = [], []
    for size, prn in cells:
        d = data["dfu_%d_%d" % (size, prn)]
        bare = {k: float(v) for k, v in d.get("bare", {}).items()}
        link_rates += [v / 1e6 for v in bare.values()]
        seconds, floor = {}, {}
        for who in ("engine", "nordic"):
            seconds[who], floor[who] = {}, {}
            for k, v in d.get(who, {}).items():
                s, bytes_in, flash_us = (float(x) for x in v.split())
                seconds[who][k] = s
                # The emulated erase and write times, plus the frame bytes this host sent at
                # the rate the bare writer measured through the same kind of link.
                floor[who][k] = flash_us / 1e6 + bytes_in / bare[k] if k in bare else None
        rate = {who: {k: size / v / 1024.0 for k, v in seconds[who].items()}
                for who in seconds}
        cell = "%d KB application, MTU 131, PRN %d" % (size // 1024, prn)
        table.pairs("DFU, %s: built-in engine vs Nordic's host (firmware KB/s)" % cell,
                    rate["engine"], rate["nordic"], "{:.2f}", "≥ 1.0× Nordic", 1.0,
                    at_least=True, ratio_fmt="{:.3f}")
        table.pairs("DFU, %s: built-in engine vs the flash-timing floor (s)" % cell,
                    seconds["engine"], floor["engine"], "{:.3f}", "≤ 1.2× floor", 1.2,
                    ratio_fmt="{:.3f}")
        table.pairs("DFU, %s: Nordic's host vs the flash-timing floor (s)" % cell,
                    seconds["nordic"], floor["nordic"], "{:.3f}", ratio_fmt="{:.3f}")
        engine_stalls += [float(v.split()[0]) for v in d.get("stall", {}).values()]
    if cells:
        table.spread("Bare writer through the same kind of link (link MB/s, the floor's link "
                     "rate)", link_rates, "{:.1f}")
        table.spread("Longest stall of the engine's thread during its flashes (ms)",
                     engine_stalls, "{:.1f}", "< 16 ms", 16.0)


def noise_lines(data, cores):
    """How busy the machine was across the run."""
    loads = [[float(x) for x in v.split()] for v in data.get("noise_load", {}).values()
             for v in v.values()]
    spins = [float(v) for d in data.get("noise_spin", {}).values() for v in d.values()]
    if not loads or not spins:
        return []
    one = [x[0] for x in loads]
    med = statistics.median(spins)
    return [
        "Machine noise (%s cores, shared with other builds and tests during the run): load "
        "average (1 min) at %d points across the run %s (min / median / max); a fixed CPU-bound "
        "yardstick (`bench/spin`, 2^26 xorshift steps) took %s ms (min / median / max over %d "
        "rounds), max %.0f %% above min." % (cores, len(one), mmm(one, "{:.1f}"),
                                             mmm(spins, "{:.0f}"), len(spins),
                                             (max(spins) / min(spins) - 1) * 100.0),
    ]


def fill(table, data, runs, args):
    """Adds every row to table; returns the update wall times and the runs left out."""
    args_runs[:] = [runs]
    for platform, label in (("xcb", "Xvfb"), ("offscreen", "offscreen, software")):
        # The log by its name in this run's folder (an earlier run's folder may have moved).
        start = {who: {k: first_frame(float(v.split()[0]),
                                      os.path.join(runs, os.path.basename(v.split()[1])))
                       for k, v in d.items()}
                 for who, d in data.get("start_" + platform, {}).items()}
        table.pairs("Start to first frame, %s (s)" % label, start.get("product", {}),
                    start.get("reference", {}), "{:.3f}", "≤ 1.2× window", 1.2)
        hwm = {who: {k: float(v) / 1024.0 if float(v) > 0 else None for k, v in d.items()}
               for who, d in data.get("hwm_" + platform, {}).items()}
        table.pairs("Peak memory (VmHWM) 1 s after it, %s (MB)" % label,
                    hwm.get("product", {}), hwm.get("reference", {}), "{:.1f}",
                    "≤ 1.3× window", 1.3)

    update = {}
    bad = []
    for who, d in data.get("update", {}).items():
        update[who] = {}
        for k, v in d.items():
            fields = v.split()
            t0, t1, outcome, accepted = fields[:4]
            ok = outcome == "Update-done" and accepted == "2"
            if who != "reference":
                # The window's figure ends at the dialog's first paint, not its mapping.
                painted = len(fields) > 4 and float(fields[4]) > 0
                if ok and not painted:
                    bad.append("%s run %d: \"Update done\" never seen painted" % (who, k))
                ok = ok and painted
                t1 = fields[4] if painted else t1
            update[who][k] = float(t1) - float(t0) if ok else None
            if not ok and not (outcome == "Update-done" and accepted == "2"):
                bad.append("%s run %d: %s, %s images taken" % (who, k, outcome, accepted))
    sizes = data.get("update_sizes", {}).get("all", {}).get(1, "0 0").split()
    what = "application %d KB + bootloader %d KB" % (int(sizes[0]) // 1024, int(sizes[1]) // 1024)
    table.pairs("Update wall time, DFU tool, click to first paint of \"Update done\" vs bare "
                "script, %s (s)" % what,
                update.get("product", {}), update.get("reference", {}), "{:.2f}",
                "≤ 1.10× bare", 1.10)
    table.pairs("Update wall time, built-in engine, click to first paint of \"Update done\" vs "
                "bare script, %s (s)" % what,
                update.get("builtin", {}), update.get("reference", {}), "{:.2f}",
                "≤ 1.10× bare", 1.10)

    dl = {who: {k: float(v) for k, v in d.items()} for who, d in data.get("download", {}).items()}
    table.pairs("20 MB download + sync, FileDownloader vs curl (s)", dl.get("product", {}),
                dl.get("reference", {}), "{:.3f}", "≤ 1.3× curl", 1.3)
    dlm = {who: {k: float(v) / 1024.0 for k, v in d.items()}
           for who, d in data.get("download_hwm", {}).items()}
    table.pairs("20 MB download, peak memory vs curl (MB)", dlm.get("product", {}),
                dlm.get("reference", {}), "{:.1f}")

    dfu_rows(table, data)
    save = {who: {k: float(v) for k, v in d.items()}
            for who, d in data.get("savereport", {}).items()}
    ring = data.get("savereport_ring", {}).get("product", {}).get(1, "")
    lines, _, size = ring.partition("/")
    table.pairs("Saving diagnostics, full log ring (%s lines, %.1f MB) vs writing its bytes "
                "+ sync (ms)" % (lines or "?", float(size or 0) / 1048576.0),
                save.get("product", {}), save.get("reference", {}), "{:.1f}", "< 50 ms")
    saved = list(save.get("product", {}).values())
    if saved:
        table.rows[-1][-1] = ("not judged (%d pairs)" % len(saved) if len(saved) < MIN_PAIRS
                              else "met" if statistics.median(saved) < 50.0 else "missed")
    fill = data.get("savereport_fill", {}).get("product", {}).get(1)
    if fill is not None:
        table.single("Logging 5000 messages of 100 KB into the ring (ms)", float(fill), None,
                     "{:.0f}", ratio=False)

    for sensor, label in (("present", "with a sensor"), ("absent", "without a sensor")):
        p_cpu, p_wake, p_ns = idle_figures(data.get("idle_product", {}).get(sensor, {}).get(1))
        r_cpu, r_wake, r_ns = idle_figures(data.get("idle_reference", {}).get(sensor, {}).get(1))
        table.single("Idle CPU over %d s, %s, utime + stime (%% of a core) *" % (args.idle, label),
                     p_cpu, r_cpu, "{:.3f}", "< 0.1 %", 0.1, ratio=False)
        table.single("Idle CPU over %d s, %s, schedstat (%% of a core) *" % (args.idle, label),
                     p_ns, r_ns, "{:.3f}", "< 0.1 %", 0.1, ratio=False)
        table.single("Idle wakeups over %d s, %s (per s) *" % (args.idle, label), p_wake, r_wake,
                     "{:.1f}", ratio=False)

    for sensor, label, goal in (("present", "idle, healthy sensor", True),
                                ("absent", "idle, no sensor", False),
                                ("silent", "\"Update Sensor\" pressed, sensor silent on version reads *", False)):
        p = xping_summary(data.get("stall_product", {}).get(sensor, {}).get(1))
        r = xping_summary(data.get("stall_reference", {}).get(sensor, {}).get(1))
        table.single("Longest event-loop stall over %d s, %s (ms)" % (args.stall, label),
                     p and p["max"], r and r["max"], "{:.1f}",
                     "< 16 ms" if goal else None, 16.0 if goal else None)
    for who, label in (("product", "DFU tool"), ("builtin", "built-in engine")):
        values = []
        for k in data.get("update", {}).get(who, {}):
            try:
                s = xping_summary(open(os.path.join(runs, "update-%s-%d.xping" % (who, k))).read())
            except OSError:
                s = None
            if s:
                values.append(s["max"])
        table.spread("Longest event-loop stall during an update (%s), healthy sensor, up to "
                     "the dialog's first paint (ms)" % label, values, "{:.1f}", "< 16 ms", 16.0)
    # The product's drivers record the dialog's first paint after its mapping (0: not seen).
    gaps = []
    for k, v in data.get("update", {}).get("product", {}).items():
        fields = v.split()
        if len(fields) > 4 and float(fields[4]) > 0 and update["product"].get(k) is not None:
            gaps.append((float(fields[4]) - float(fields[1])) * 1000.0)
    table.rows.append(["\"Update done\" mapped (seen by polling) to its first paint (ms)",
                       mmm(gaps, "{:.0f}"), "", "", str(len(gaps)), "", ""])
    for scenario, label in (("plugin-silent", "a sensor silent on version reads plugged in"),
                            ("back-silent", "the sensor-back wait, sensor silent on version "
                                            "reads, up to the outcome's first paint")):
        p = xping_summary(data.get("stall_product", {}).get(scenario, {}).get(1))
        r = xping_summary(data.get("stall_reference", {}).get(scenario, {}).get(1))
        table.single("Longest event-loop stall, %s (ms)" % label, p and p["max"], r and r["max"],
                     "{:.1f}", "< 16 ms", 16.0)
    big = data.get("big_sizes", {}).get("all", {}).get(1, "0 0").split()
    big_app, big_image = int(big[0]), int(big[1])
    for scenario, label in (("flash-big", "a %d KB application flashed by the built-in engine, "
                                          "click to \"Update done\" painted" % (big_app // 1024)),
                            ("package-big", "a chosen package whose image unpacks to %d MB "
                                            "read and checked, click to the outcome painted" %
                             (big_image // 1048576))):
        stalls = {}
        for who in ("product", "reference"):
            stalls[who] = {}
            for k, v in data.get("stall_" + who, {}).get(scenario, {}).items():
                summary = xping_summary(v)
                stalls[who][k] = summary and summary["max"]
        outcomes = data.get("outcome", {}).get(scenario, {})
        for k, v in sorted(outcomes.items()):
            fields = v.split()
            if float(fields[1]) <= 0:
                bad.append("%s run %d: no outcome painted (its stall counts to the window's end)" %
                           (scenario, k))
            elif scenario == "flash-big" and (fields[2] != "Update-done" or fields[3] != "1"):
                bad.append("%s run %d: %s, %s images taken" % (scenario, k, fields[2], fields[3]))
                stalls["product"][k] = None
        table.pairs("Longest event-loop stall, %s, beside the baseline window (ms)" % label,
                    stalls["product"], stalls["reference"], "{:.1f}", "< 16 ms", absolute=16.0)
        if scenario == "package-big":
            outcome_names = sorted(set(v.split()[2] for v in outcomes.values()))
            table.rows[-1][0] += " (outcome: %s)" % ", ".join(outcome_names or ["none"])
        # The same runs, only the pings sent while the flash (or the read) itself ran.
        start, end, part = ((r"^Flashing ", r"^Update complete", "the flash itself, from "
                             "\"Flashing\" to \"Update complete\"")
                            if scenario == "flash-big" else
                            (r"^Update pod", r"^Updating with given update zip", "the read "
                             "itself, from \"Update pod\" to \"Updating with given update zip\""))
        inner = {}
        for k, v in data.get("pings", {}).get(scenario, {}).items():
            if stalls["product"].get(k) is not None:
                inner[k] = stall_between(args_runs[0], scenario, k, float(v), start, end)
        table.spread("Longest event-loop stall, %s: during %s (ms)" %
                     (scenario.replace("-big", ""), part),
                     [v for v in inner.values() if v is not None], "{:.1f}", "< 16 ms", 16.0)
        if scenario == "package-big":
            memory = data.get("memory", {}).get(scenario, {})
            rise = [(float(v.split()[1]) - float(v.split()[0])) / 1024.0
                    for v in memory.values() if len(v.split()) == 2]
            peak = [float(v.split()[1]) / 1024.0 for v in memory.values() if len(v.split()) == 2]
            image_mb = big_image / 1048576.0
            table.spread("Peak memory (VmHWM) after that read less VmRSS before the click (MB; "
                         "the images: %.0f MB)" % image_mb, rise, "{:.1f}",
                         "< 2× the images (%.0f MB)" % (2 * image_mb), 2 * image_mb)
            table.spread("Peak memory (VmHWM) after that read, whole process (MB)", peak,
                         "{:.1f}")
    return update, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--pairs", type=int, required=True)
    ap.add_argument("--idle", type=int, required=True)
    ap.add_argument("--stall", type=int, required=True)
    ap.add_argument("--duration", type=int, required=True)
    ap.add_argument("--commit", default="")
    ap.add_argument("--cores", default="?")
    ap.add_argument("--before", help="an earlier run's raw.tsv, shown beside")
    args = ap.parse_args()
    data = load(args.raw)
    runs = os.path.join(args.out, "runs")
    table = Table()
    update, bad = fill(table, data, runs, args)
    if args.before:
        # The same figures of an earlier run, by row: its product column.
        earlier = Table()
        fill(earlier, load(args.before), os.path.join(os.path.dirname(args.before), "runs"), args)
        then = {row[0]: row[1] for row in earlier.rows}
        for row in table.rows:
            row.insert(1, then.get(row[0], "n/a"))
        table.before = True

    steps = timeline(args.out, runs, update)
    lines = [
        "# Benchmark of the updater as a user sees it",
        "",
        "Commit %s, %s UTC; %d pairs of alternated runs; one run took %d s." % (
            args.commit, datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), args.pairs,
            args.duration),
        "",
        table.markdown(),
        "",
    ] + noise_lines(data, args.cores) + [
        "",
        "Ratios are product ÷ yardstick per pair; \"met\" compares the median ratio (or, for "
        "a goal in ms or MB, the product's median) with the goal; fewer than %d pairs or runs, "
        "and every single run, are shown but not judged. Yardsticks: a minimal Qt Quick "
        "Controls 2 window of the same size and parts (start-up, idle, stall, side by side in "
        "the same display), a bare shell script doing the same update steps in the same "
        "emulated world with a 10 ms poll (update), Nordic's own DFU host pc-nrf-dfu-js and the "
        "flash-timing floor (the emulated bootloader's erase and write times plus the host's "
        "frame bytes at the bare writer's link rate) on the same emulated link (DFU), curl "
        "from the same nginx followed by fsync (download), a plain write and fsync of the "
        "report's bytes (diagnostics)." % MIN_PAIRS,
        "",
        "\\* Emulation only: libusb under umockdev spins while a transfer is pending (the "
        "device node is a regular file, so poll() is always ready); with a real sensor those "
        "waits cost no CPU. Idle figures are for the whole process: utime + stime in clock "
        "ticks of 10 ms; schedstat CPU time and context switches (voluntary + non-voluntary) "
        "summed per thread. Idle rows and the first stall rows are single runs side by side "
        "with the window, so no ratio where the window's figure is near zero; the stall rows "
        "of the large flash and the large package are one pair per run, the baseline window "
        "beside the product in the same display.",
    ]
    if bad:
        lines += ["", "Runs left out: " + "; ".join(bad) + "."]
    lines += ["", "![Timeline of the median update](timeline.png)", ""]
    if steps:
        lines += ["Steps of the median update (seconds after the click):", ""]
        for who, title in (("product", "Updater"), ("reference", "Bare script")):
            pair, marks = steps[who]
            lines.append("- %s (run %d): " % (title, pair) +
                         ", ".join("%s %.3f" % (name, at) for at, name in marks))
        if "stall" in steps:
            lines.append("- Longest stall of the updater's event loop in that run: %.1f ms, "
                         "from about %.2f s after the click, after \"%s\"; logged during it: %s." %
                         steps["stall"])
        lines.append("")
    with open(os.path.join(args.out, "README.md"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
