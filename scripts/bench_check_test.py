"""Tests of scripts/bench --check's parsing and flagging on canned Google Benchmark output.

Run: scripts/bench --check --self-test (ctest: bench_check).
"""
import json
import os
import re
import tempfile
import unittest

import bench_check


def run(name, real, cpu=None, unit="ns", run_type="iteration", **counters):
    r = {"name": name, "run_name": name, "run_type": run_type, "time_unit": unit,
         "real_time": real, "cpu_time": real if cpu is None else cpu}
    r.update(counters)
    return r


def figure(ours, baseline, documented=None, goal=None, metric="wall", id_="f"):
    return {"id": id_, "binary": "bench_x", "ours": ours, "baseline": baseline, "metric": metric,
            "documented": documented, "goal": goal}


class NamesTest(unittest.TestCase):
    def test_suffixes_added_by_the_library_are_not_part_of_the_name(self):
        cases = [
            ("BM_Page_First", "BM_Page_First"),
            ("BM_Restore/repeats:3/real_time", "BM_Restore"),
            ("BM_RecentChats_Client/min_time:2.000/real_time", "BM_RecentChats_Client"),
            ("BM_ColdStart_FullLibrary/iterations:30/manual_time", "BM_ColdStart_FullLibrary"),
            ("BM_SendVideo/640/480/20/iterations:1/real_time", "BM_SendVideo/640/480/20"),
            ("BM_SettingRead/1", "BM_SettingRead/1"),
            ("BM_ReadFromManyThreads/threads:4", "BM_ReadFromManyThreads/threads:4"),
        ]
        for run_name, want in cases:
            with self.subTest(run_name=run_name):
                self.assertEqual(bench_check.documented_name(run_name), want)

    def test_filter_takes_the_named_benchmarks_and_their_arguments_only(self):
        rx = re.compile(bench_check.benchmark_filter(["BM_Read", "BM_SettingRead/0"]))
        taken = ["BM_Read", "BM_Read/real_time", "BM_SettingRead/0", "BM_SettingRead/0/min_time:1.000"]
        left = ["BM_ReadFromManyThreads/threads:4", "BM_SettingRead/1", "BM_SettingRead", "BM_Baseline_Read"]
        for name in taken:
            self.assertTrue(rx.search(name), name)
        for name in left:
            self.assertFalse(rx.search(name), name)


class MeasureTest(unittest.TestCase):
    def results(self, *runs):
        return {"benchmarks": list(runs)}

    def test_ratio_of_medians_across_units_ignoring_aggregates(self):
        out = self.results(
            run("BM_Ours", 3.0, unit="ms"), run("BM_Base", 1000, unit="us"), run("BM_Ours", 1.0, unit="ms"),
            run("BM_Base", 2.0, unit="ms"), run("BM_Ours", 2.0, unit="ms"), run("BM_Base", 1.5, unit="ms"),
            run("BM_Ours_mean", 100.0, unit="ms", run_type="aggregate"))
        m = bench_check.measure(figure("BM_Ours", "BM_Base", documented=1.3), out)
        self.assertAlmostEqual(m["ratio"], 2.0 / 1.5)
        self.assertEqual((m["ours"]["min"], m["ours"]["max"], m["ours"]["runs"]), (1e6, 3e6, 3))
        self.assertEqual(m["baseline"]["median"], 1.5e6)
        self.assertFalse(m["flagged"])
        # side by side: 3/1, 1/2, 2/1.5
        self.assertEqual((m["run_ratios"]["min"], m["run_ratios"]["max"]), (0.5, 3.0))
        self.assertAlmostEqual(m["run_ratios"]["median"], 2.0 / 1.5)

    def test_flagging_and_goal(self):
        # documented, goal, measured ratio -> flagged, goal met (None: no goal)
        cases = [
            (1.0, None, 1.19, False, None),
            (1.0, None, 1.21, True, None),
            (2.0, 3.0, 1.0, False, True),     # better than documented
            (2.0, 1.5, 2.3, False, False),    # within 20 %, goal missed
            (0.5, 1.5, 1.4, True, True),      # goal met, yet much worse than documented
            (None, 1.1, 5.0, False, False),   # nothing documented yet: never flagged
        ]
        for documented, goal, ratio, flagged, goal_met in cases:
            with self.subTest(documented=documented, ratio=ratio):
                out = self.results(run("BM_A", ratio * 100), run("BM_B", 100))
                m = bench_check.measure(figure("BM_A", "BM_B", documented, goal), out)
                self.assertEqual(m["flagged"], flagged)
                self.assertEqual(m.get("goal_met"), goal_met)

    def test_cpu_and_counter_metrics(self):
        out = self.results(run("BM_A", 900, cpu=30, process_cpu_us=12.0), run("BM_B", 300, cpu=10, process_cpu_us=4.0),
                           run("BM_R", 1, client_over_baseline=9.5))
        self.assertAlmostEqual(bench_check.measure(figure("BM_A", "BM_B", metric="cpu"), out)["ratio"], 3.0)
        self.assertAlmostEqual(
            bench_check.measure(figure("BM_A", "BM_B", metric="counter:process_cpu_us"), out)["ratio"], 3.0)
        m = bench_check.measure(figure("BM_R", None, documented=10.0, metric="counter:client_over_baseline"), out)
        self.assertEqual((m["ratio"], m["flagged"]), (9.5, False))

    def test_failures_are_reported_not_raised(self):
        failed = dict(run("BM_A", 0), error_occurred=True, error_message="server did not start")
        cases = [
            (self.results(run("BM_B", 1)), "wall", "BM_A did not run"),
            (self.results(failed, run("BM_B", 1)), "wall", "server did not start"),
            (self.results(run("BM_A", 1), run("BM_B", 0)), "wall", "measured zero"),
            (self.results(run("BM_A", 1), run("BM_B", 1)), "counter:cpu_pct", "no counter cpu_pct"),
            ({}, "wall", "did not run"),
        ]
        for out, metric, message in cases:
            with self.subTest(message=message):
                m = bench_check.measure(figure("BM_A", "BM_B", 1.0, metric=metric), out)
                self.assertIn(message, m["error"])
                self.assertNotIn("flagged", m)
                self.assertIn("ERROR", bench_check.report_line(figure("BM_A", "BM_B"), m))


class TableTest(unittest.TestCase):
    def test_two_checks_side_by_side(self):
        doc = {"binaries": {"bench_x": {}, "bench_y": {}},
               "figures": [figure("BM_A", "BM_B", 1.0, 1.5, id_="a"),
                           dict(figure("BM_C", "BM_D", 2.0, id_="c"), binary="bench_y"),
                           figure("BM_E", "BM_F", id_="not-run")]}
        outs = [
            {"binaries": {"bench_x": {"at": "10:00 UTC", "load_before": "1.0 / 2.0 / 3.0"},
                          "bench_y": {"skipped": "needs root"}},
             "figures": [bench_check.measure(doc["figures"][0], {"benchmarks": [run("BM_A", 130), run("BM_B", 100)]}),
                         {"id": "c", "binary": "bench_y", "skipped": "needs root"}]},
            {"binaries": {"bench_x": {"at": "10:05 UTC", "load_before": "4.0 / 2.0 / 3.0"}, "bench_y": {}},
             "figures": [bench_check.measure(doc["figures"][0], {"benchmarks": [run("BM_A", 110), run("BM_B", 100)]}),
                         bench_check.measure(doc["figures"][1], {"benchmarks": [run("BM_C", 1)]})]},
        ]
        paths = []
        for content in [doc] + outs:
            fd, path = tempfile.mkstemp(suffix=".json")
            with os.fdopen(fd, "w") as f:
                json.dump(content, f)
            self.addCleanup(os.unlink, path)
            paths.append(path)
        rows = bench_check.table(paths[1:], paths[0]).splitlines()
        self.assertEqual(bench_check.table([paths[1] + "+" + paths[2]], paths[0]).count("skipped"), 0)
        self.assertEqual(len(rows), 4)  # head, rule, a, c: a figure no check ran is left out
        self.assertIn("**1.3×** (runs 1.3–1.3; 130 ns / 100 ns) ⚠, 10:00 UTC, load 1.0 / 2.0 / 3.0", rows[2])
        self.assertIn("**1.1×** (runs 1.1–1.1; 110 ns / 100 ns), 10:05 UTC, load 4.0", rows[2])
        self.assertIn("skipped (needs root)", rows[3])
        self.assertIn("failed: BM_D did not run", rows[3])  # ours ran, its baseline did not


class FiguresFileTest(unittest.TestCase):
    def write(self, doc):
        fd, path = tempfile.mkstemp(suffix=".json")
        with os.fdopen(fd, "w") as f:
            json.dump(doc, f)
        self.addCleanup(os.unlink, path)
        return path

    def test_a_broken_figures_file_is_refused(self):
        cases = [
            ([figure("A", "B", id_="x"), figure("C", "D", id_="x")], "twice"),
            ([dict(figure("A", "B"), binary="bench_y")], "not among the binaries"),
            ([figure("A", "B", metric="wallclock")], "unknown metric"),
            ([figure("A", None)], "without a baseline"),
        ]
        for figures, message in cases:
            with self.subTest(message=message):
                path = self.write({"binaries": {"bench_x": {}}, "figures": figures})
                with self.assertRaisesRegex(ValueError, message):
                    bench_check.load_figures(path)

    def test_every_figure_names_benchmarks_its_source_defines_and_the_document_quotes(self):
        binaries, figures = bench_check.load_figures()
        with open(os.path.join(bench_check.ROOT, "docs", "PERFORMANCE.md"), encoding="utf-8") as f:
            document = f.read()
        for fig in figures:
            source_path = os.path.join(bench_check.ROOT, "bench", fig["binary"][len("bench_"):] + ".cpp")
            with open(source_path, encoding="utf-8") as f:
                source = f.read()
            for name in (fig["ours"], fig["baseline"]):
                if name is None:
                    continue
                function = name.split("/")[0]
                with self.subTest(figure=fig["id"], name=name):
                    registered = re.search(r"\(" + function + r"[,)]", source)  # BENCHMARK(f) or a macro's (f, n)
                    self.assertTrue(registered, "%s is not registered in %s" % (function, source_path))
                    self.assertIn(function, document, "docs/PERFORMANCE.md does not quote " + function)

    def test_selection_by_id_binary_or_benchmark(self):
        figures = [figure("BM_A", "BM_B", id_="alpha"), dict(figure("BM_C", "BM_D", id_="beta"), binary="bench_net")]
        self.assertEqual([f["id"] for f in bench_check.select(figures, "^alpha$")], ["alpha"])
        self.assertEqual([f["id"] for f in bench_check.select(figures, "bench_net")], ["beta"])
        self.assertEqual([f["id"] for f in bench_check.select(figures, "BM_D")], ["beta"])
        self.assertEqual(len(bench_check.select(figures, None)), 2)


if __name__ == "__main__":
    unittest.main()
