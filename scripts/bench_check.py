#!/usr/bin/python3
"""Re-measures the documented ratios of docs/PERFORMANCE.md (scripts/bench --check).

The figures come from bench/figures.json: per figure the benchmark binary, our benchmark, its
baseline, the metric (wall, cpu or counter:<name>), the documented ratio and the goal. Each binary
runs once for all of its selected figures, ours and the baselines interleaved at random over the
repetitions; a figure's ratio is the median of ours over the median of the baseline. A figure whose
measured ratio is more than 20 % above the documented one is flagged.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIGURES = os.path.join(ROOT, "bench", "figures.json")
TOLERANCE = 1.2  # a measured ratio above documented * TOLERANCE is flagged
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Google Benchmark appends these to a run's name; the documented names leave them out.
NAME_SUFFIX = re.compile(r"^(real_time|manual_time|process_time|(min_time|min_warmup_time|repeats|iterations):.*)$")


def load_figures(path=FIGURES):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    binaries, figures = doc["binaries"], doc["figures"]
    seen = set()
    for fig in figures:
        if fig["id"] in seen:
            raise ValueError("figure %s is listed twice" % fig["id"])
        seen.add(fig["id"])
        if fig["binary"] not in binaries:
            raise ValueError("figure %s names %s, which is not among the binaries" % (fig["id"], fig["binary"]))
        if not (fig["metric"] in ("wall", "cpu") or fig["metric"].startswith("counter:")):
            raise ValueError("figure %s: unknown metric %s" % (fig["id"], fig["metric"]))
        if fig["baseline"] is None and not fig["metric"].startswith("counter:"):
            raise ValueError("figure %s: only a counter can stand without a baseline" % fig["id"])
    return binaries, figures


def select(figures, pattern):
    if not pattern:
        return list(figures)
    rx = re.compile(pattern)
    return [f for f in figures if any(rx.search(f[k] or "") for k in ("id", "binary", "ours", "baseline"))]


def benchmark_names(figures):
    names = []
    for f in figures:
        for n in (f["ours"], f["baseline"]):
            if n and n not in names:
                names.append(n)
    return names


def benchmark_filter(names):
    """The --benchmark_filter that runs exactly these benchmarks (with whatever suffixes they carry)."""
    return "^(" + "|".join(names) + ")(/|$)"


def documented_name(run_name):
    parts = run_name.split("/")
    while len(parts) > 1 and NAME_SUFFIX.match(parts[-1]):
        parts.pop()
    return "/".join(parts)


def samples(results, name, metric):
    """Values of one benchmark's repetitions in ns (times) or as reported (counters); errors raised."""
    values = []
    for r in results.get("benchmarks", []):
        if r.get("run_type", "iteration") != "iteration":
            continue
        if documented_name(r.get("run_name", r["name"])) != name:
            continue
        if r.get("error_occurred"):
            raise LookupError("%s failed: %s" % (name, r.get("error_message", "no message")))
        if metric == "wall":
            values.append(r["real_time"] * UNIT_NS[r.get("time_unit", "ns")])
        elif metric == "cpu":
            values.append(r["cpu_time"] * UNIT_NS[r.get("time_unit", "ns")])
        else:
            counter = metric.split(":", 1)[1]
            if counter not in r:
                raise LookupError("%s has no counter %s" % (name, counter))
            values.append(float(r[counter]))
    if not values:
        raise LookupError("%s did not run" % name)
    return values


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values), "runs": len(values)}


def measure(fig, results):
    """One figure's outcome from a binary's JSON output."""
    out = {"id": fig["id"], "binary": fig["binary"], "documented": fig["documented"], "goal": fig["goal"]}
    try:
        ours = samples(results, fig["ours"], fig["metric"])
        out["ours"] = spread(ours)
        if fig["baseline"]:
            base = samples(results, fig["baseline"], fig["metric"])
            out["baseline"] = spread(base)
            if out["baseline"]["median"] <= 0:
                raise LookupError("%s measured zero" % fig["baseline"])
            out["ratio"] = out["ours"]["median"] / out["baseline"]["median"]
            # Repetitions run interleaved, so the i-th of ours and of the baseline ran side by side.
            pairs = [o / b for o, b in zip(ours, base) if b > 0]
            if pairs:
                out["run_ratios"] = spread(pairs)
        else:
            out["ratio"] = out["ours"]["median"]
    except LookupError as e:
        out["error"] = str(e)
        return out
    out.update(verdict(out["ratio"], fig["documented"], fig["goal"]))
    return out


def verdict(ratio, documented, goal):
    v = {"flagged": documented is not None and ratio > documented * TOLERANCE}
    if goal is not None:
        v["goal_met"] = ratio <= goal
    return v


def load_average():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " / ".join(f.read().split()[:3])


def free_gib(path):
    return shutil.disk_usage(path).free / 2**30


def missing_need(need, build_dir):
    """Why a need is not met on this machine, or None."""
    if need == "root":
        return None if os.geteuid() == 0 else "needs root (a private network namespace)"
    if need == "node":
        if not shutil.which("node"):
            return "needs node"
        if not os.path.isdir(os.path.join(ROOT, "devserver", "node", "node_modules")):
            return "needs devserver/node/node_modules (scripts/bootstrap)"
        return None
    if need == "devserver":
        return missing_need("node", build_dir) or (None if shutil.which("prosody") else "needs prosody")
    if need == "coturn":
        return None if shutil.which("turnserver") else "needs coturn"
    if need.startswith("disk:"):
        want = float(need.split(":", 1)[1])
        have = free_gib(build_dir if os.path.isdir(build_dir) else ROOT)
        return None if have >= want else "needs %.0f GiB free (%.1f GiB)" % (want, have)
    return None if shutil.which(need) else "needs the %s command" % need


def fmt_value(v, metric):
    if metric.startswith("counter:"):
        return "%.4g" % v
    for unit in ("s", "ms", "us"):
        if v >= UNIT_NS[unit]:
            return "%.4g %s" % (v / UNIT_NS[unit], unit)
    return "%.4g ns" % v


def fmt_spread(s, metric):
    return " / ".join(fmt_value(s[k], metric) for k in ("min", "median", "max"))


def report_line(fig, m):
    doc = "—" if m["documented"] is None else "%.3g×" % m["documented"]
    if "error" in m:
        return "%-34s documented %-7s measured: ERROR %s" % (m["id"], doc, m["error"])
    goal = ""
    if "goal_met" in m:
        goal = "; goal ≤ %g× %s" % (m["goal"], "met" if m["goal_met"] else "MISSED")
    flag = "  << WORSE by more than 20 %" if m["flagged"] else ""
    runs = ""
    if "run_ratios" in m:
        runs = " (side-by-side runs %.3g / %.3g / %.3g)" % tuple(m["run_ratios"][k] for k in ("min", "median", "max"))
    parts = ["%-34s documented %-7s measured %.3g×%s%s%s" % (m["id"], doc, m["ratio"], runs, goal, flag),
             "    ours %s: %s" % (fig["ours"], fmt_spread(m["ours"], fig["metric"]))]
    if "baseline" in m:
        parts.append("    baseline %s: %s" % (fig["baseline"], fmt_spread(m["baseline"], fig["metric"])))
    return "\n".join(parts)


def fmt_ratio_spread(m, metric):
    """The ratio of the medians, the spread of the side-by-side runs' ratios and the medians."""
    if "baseline" not in m:
        o = m["ours"]
        return "**%.3g×** (%.3g–%.3g)" % (m["ratio"], o["min"], o["max"])
    r = m.get("run_ratios", {"min": m["ratio"], "max": m["ratio"]})
    return "**%.3g×** (runs %.3g–%.3g; %s / %s)" % (m["ratio"], r["min"], r["max"],
                                                   fmt_value(m["ours"]["median"], metric),
                                                   fmt_value(m["baseline"]["median"], metric))


def table(paths, figures_path=FIGURES):
    """A Markdown table of the figures measured by several --out files, in the figures file's order."""
    _, figures = load_figures(figures_path)
    runs = []
    for column in paths:  # "a.json+b.json": checks of different binaries shown as one column
        merged = {"binaries": {}, "figures": []}
        for path in column.split("+"):
            with open(path, encoding="utf-8") as f:
                part = json.load(f)
            merged["binaries"].update(part["binaries"])
            ids = {m["id"] for m in part["figures"]}  # a later file's figure replaces an earlier one's
            merged["figures"] = [m for m in merged["figures"] if m["id"] not in ids] + part["figures"]
        runs.append(merged)
    head = "| figure | documented | goal | " + " | ".join("check %d" % (i + 1) for i in range(len(runs))) + " |"
    lines = [head, "|" + "---|" * (3 + len(runs))]
    for fig in figures:
        cells = []
        for r in runs:
            m = next((x for x in r["figures"] if x["id"] == fig["id"]), None)
            info = r["binaries"].get(fig["binary"], {})
            if m is None:
                cells.append("not run")
            elif "skipped" in m:
                cells.append("skipped (%s)" % m["skipped"])
            elif "error" in m:
                cells.append("failed: %s" % m["error"])
            else:
                flag = " ⚠" if m["flagged"] else ""
                cells.append("%s%s, %s, load %s" % (fmt_ratio_spread(m, fig["metric"]), flag, info.get("at", "?"),
                                                     info.get("load_before", "?")))
        if all(c == "not run" for c in cells):
            continue
        doc = "—" if fig["documented"] is None else "%.3g×" % fig["documented"]
        goal = "—" if fig["goal"] is None else "≤ %g×" % fig["goal"]
        lines.append("| `%s` (%s, %s) | %s | %s | %s |" % (fig["id"], fig["binary"], fig["metric"], doc, goal,
                                                          " | ".join(cells)))
    return "\n".join(lines)


def configure_and_build(build_dir, targets, jobs):
    subprocess.run([os.path.join(ROOT, "scripts", "bootstrap")], check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DQOR_BUILD_BENCH=ON", "-DQOR_BUILD_TESTS=OFF", "-DQOR_BUILD_EXAMPLES=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target"] + targets, check=True)


def run_binary(path, names, settings, runs, log):
    fd, out_json = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    env = dict(os.environ)
    env.update(settings.get("env", {}))
    cmd = [path, "--benchmark_filter=" + benchmark_filter(names), "--benchmark_repetitions=%d" % runs,
           "--benchmark_enable_random_interleaving=true", "--benchmark_out=" + out_json,
           "--benchmark_out_format=json"] + settings.get("args", [])
    try:
        proc = subprocess.run(cmd, env=env, cwd=os.path.dirname(path), stdout=log, stderr=subprocess.STDOUT)
        try:
            with open(out_json, encoding="utf-8") as f:
                results = json.load(f)
        except (OSError, ValueError):
            results = {"benchmarks": []}
        return proc.returncode, results
    finally:
        os.unlink(out_json)


def check(args):
    binaries, figures = load_figures(args.figures)
    chosen = select(figures, args.filter)
    if not chosen:
        print("no figure matches %r" % args.filter)
        return 2
    build_dir = os.path.abspath(args.build_dir)
    order = [b for b in binaries if any(f["binary"] == b for f in chosen)]
    skipped = {}
    for b in order:
        why = [w for w in (missing_need(n, build_dir) for n in binaries[b].get("needs", [])) if w]
        if why:
            skipped[b] = "; ".join(why)
    to_run = [b for b in order if b not in skipped]
    if not args.no_build and to_run:
        configure_and_build(build_dir, to_run, args.jobs)
    results = {"started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "cores": os.cpu_count(),
               "runs": args.runs, "binaries": {}, "figures": []}
    log_path = args.log or os.path.join(build_dir, "bench-check.log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    print("figures: %d of %d; %d runs each, ours and the baseline interleaved; %d cores; log %s"
          % (len(chosen), len(figures), args.runs, os.cpu_count(), log_path))
    flagged = errors = 0

    def save():  # after every binary, so that an interrupted check keeps what it measured
        if args.out:
            with open(args.out, "w", encoding="utf-8") as f:
                json.dump(results, f, indent=1)

    with open(log_path, "a", encoding="utf-8") as log:
        for b in order:
            figs = [f for f in chosen if f["binary"] == b]
            if b in skipped:
                print("== %s: skipped (%s)" % (b, skipped[b]))
                results["binaries"][b] = {"skipped": skipped[b]}
                for f in figs:
                    results["figures"].append({"id": f["id"], "binary": b, "skipped": skipped[b]})
                continue
            path = os.path.join(build_dir, "bench", b)
            if not os.access(path, os.X_OK):
                print("== %s: not built (%s)" % (b, path))
                results["binaries"][b] = {"error": "not built"}
                errors += len(figs)
                continue
            load_before = load_average()
            t0 = time.time()
            log.write("== %s at %s\n" % (b, time.strftime("%H:%M:%S", time.gmtime())))
            log.flush()
            rc, out = run_binary(path, benchmark_names(figs), binaries[b], args.runs, log)
            load_after = load_average()
            info = {"load_before": load_before, "load_after": load_after, "exit": rc,
                    "seconds": round(time.time() - t0, 1), "at": time.strftime("%H:%M UTC", time.gmtime(t0))}
            results["binaries"][b] = info
            print("== %s (%s, load %s before, %s after, %.0f s%s)"
                  % (b, info["at"], load_before, load_after, info["seconds"], "" if rc == 0 else ", exit %d" % rc))
            for f in figs:
                m = measure(f, out)
                results["figures"].append(m)
                flagged += bool(m.get("flagged"))
                errors += "error" in m
                print(report_line(f, m))
            sys.stdout.flush()
            save()
    print("flagged: %d; errors: %d; skipped binaries: %d" % (flagged, errors, len(skipped)))
    save()
    return 1 if args.strict and (flagged or errors) else 0


def main(argv):
    p = argparse.ArgumentParser(prog="scripts/bench --check", description=__doc__.splitlines()[0])
    p.add_argument("--filter", help="regular expression over a figure's id, binary, ours or baseline")
    p.add_argument("--runs", type=int, default=3, help="repetitions of each benchmark (default 3)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    p.add_argument("--no-build", action="store_true", help="use the binaries already built")
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--figures", default=FIGURES)
    p.add_argument("--out", help="write the measured figures as JSON here")
    p.add_argument("--log", help="the benchmarks' own output (default: <build-dir>/bench-check.log)")
    p.add_argument("--strict", action="store_true", help="exit 1 when a figure is flagged or fails")
    p.add_argument("--list", action="store_true", help="list the selected figures and exit")
    p.add_argument("--table", nargs="+", metavar="OUT_JSON",
                   help="print the figures of these --out files as a Markdown table, one column each "
                        "(a+b: two files of different binaries as one column), and exit")
    p.add_argument("--self-test", action="store_true", help="test this script's parsing and flagging")
    args = p.parse_args(argv)
    if args.self_test:
        import unittest
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        suite = unittest.defaultTestLoader.loadTestsFromName("bench_check_test")
        return 0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.table:
        print(table(args.table, args.figures))
        return 0
    if args.list:
        for f in select(load_figures(args.figures)[1], args.filter):
            print("%-34s %-26s %s / %s (%s) documented %s, goal %s"
                  % (f["id"], f["binary"], f["ours"], f["baseline"], f["metric"], f["documented"], f["goal"]))
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
