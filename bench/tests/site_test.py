#!/usr/bin/python3
"""bench/results site in a real browser: the page of a store of seven
machines (two with one host name, told apart by their labels, one below
10 G multiply-adds/s, and one with a made-up history whose rate steps down
once), opened in headless Chromium
from file://, sorted and filtered; what it shows is checked by value: the
rows, the bars fastest first, the one regression mark, each machine's
identity and digest, and a label that is markup shown as text. A second
page, of runs with paired rounds and one without, has the charts of rates
per cycle (the first has none) and each machine's known core and clock.

Needs chromium, chromedriver (Debian packages chromium, chromium-driver) and
selenium for /usr/bin/python3 (python3-selenium); without them it exits 77,
which CTest reports as skipped. FIRBENCH_CHROMIUM names another browser.
"""

import os
import shutil
import statistics
import sys
import tempfile
import unittest
from pathlib import Path

import support

SKIP = 77
ROWS = 11  # six machines of one commit each, and zeta's five commits
MARKUP = "<b>beta</b> & co"


def browser():
    return os.environ.get("FIRBENCH_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def missing():
    if browser() is None:
        return "no chromium (Debian package chromium, or FIRBENCH_CHROMIUM)"
    if shutil.which("chromedriver") is None:
        return "no chromedriver (Debian package chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "no selenium for /usr/bin/python3 (Debian package python3-selenium)"
    return None


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        cls.folder = Path(tempfile.mkdtemp())
        runs = support.five_machines()
        for name in ("beta-0.json", "beta-1.json"):
            runs[name]["context"]["machine label"] = MARKUP
        # eta's rate has a digit fewer than the others': sorted as text, it would come first.
        runs["eta.json"] = support.variant(support.fixture("build-gxx.json"), {
            "machine label": "eta", "host_name": "eta", "date": "2027-01-02T15:00:00+00:00"},
            {"runFilter": [9.4 * support.G, 9.5 * support.G, 9.6 * support.G]})
        paths = support.write_runs(cls.folder, {**runs, **support.stepped_history()})
        db = cls.folder / "results.sqlite"
        for args in (("add", *paths), ("site", cls.folder / "page")):
            done = support.script("results", "--db", db, *args)
            assert done.returncode == 0, done.stderr
        cls.index = cls.folder / "page" / "index.html"
        # A second store of runs with paired rounds (an sse2 and an avx512 build of zen5, and the avx512
        # build of vm on three threads) and one without them.
        cls.paired = {name: support.fixture(f"paired-{name}.json") for name in ("sse2", "avx512", "run")}
        older = support.variant(support.fixture("build-gxx.json"), {"machine label": "older"})
        paths = support.write_runs(cls.folder, {**{f"{n}.json": d for n, d in cls.paired.items()},
                                                "older.json": older})
        db = cls.folder / "paired.sqlite"
        for args in (("add", *paths), ("site", cls.folder / "paired")):
            done = support.script("results", "--db", db, *args)
            assert done.returncode == 0, done.stderr
        cls.paired_index = cls.folder / "paired" / "index.html"
        options = Options()
        options.binary_location = browser()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={cls.folder / 'profile'}", "--window-size=1400,1000"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.driver.get(self.index.as_uri())

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def shown(self, heading="machine"):
        """The cells of one column in the visible rows, top to bottom."""
        headings = [th.text.rstrip(" ▲▼") for th in self.find("#rows thead th")]
        column = headings.index(heading)
        return [row.find_elements("css selector", "td")[column].text
                for row in self.find("#rows tbody tr") if row.is_displayed()]

    def test_the_table_shows_every_row_with_its_figures(self):
        self.assertEqual(self.find("#shown")[0].text, f"{ROWS} of {ROWS} rows shown")
        rates = dict(zip(self.shown("machine"), self.shown("multiply-adds/s")))
        self.assertEqual(rates["alpha"], "48.2 G\n3 runs, spread 4.1%")
        self.assertEqual(rates[MARKUP], "41 G\n2 runs, spread 4.9%")
        self.assertEqual(rates["gamma"], "30.5 G\n1 run")
        self.assertEqual(dict(zip(self.shown("machine"), self.shown("runs")))["alpha"], "3")
        self.assertEqual(self.shown("machine").count("zeta"), 5)
        self.assertEqual(self.find("#rows b"), [])  # the label is shown, not taken for markup
        # Figures align on the right, as numbers do; names on the left.
        headings = [th.text for th in self.find("#rows thead th")]
        first = self.find("#rows tbody tr")[0].find_elements("css selector", "td")
        self.assertEqual([first[headings.index(h)].value_of_css_property("text-align")
                          for h in ("machine", "multiply-adds/s", "runs")], ["left", "right", "right"])
        self.assertEqual(self.find("p.same")[0].text,
                         "The same in every row: flags -O3 -DNDEBUG; digest feb2824e42291139; all-core threads 1.")
        headings = [th.text for th in self.find("#rows thead th")]
        self.assertNotIn("flags", headings)
        notes = [p.text for p in self.find("p.note")]
        self.assertEqual(len(notes), 1)
        cpu = "AMD EPYC (AuthenticAMD family 26 model 2 stepping 1)"
        self.assertEqual(notes, [f"The host name vm is given by runs of 2 machines ({MARKUP} with {cpu}; alpha with "
                                 f"{cpu}): a run without a label (bench/run --label NAME) is named by its host, and "
                                 "merges with another where the CPU is the same too."])

    def test_the_table_fits_a_window_of_1400_px(self):
        # Every column within the window, the commit on the right end too, without scrolling sideways.
        for index in (self.index, self.paired_index):
            with self.subTest(index.parent.name):
                self.driver.get(index.as_uri())
                width = self.driver.execute_script("return document.documentElement.clientWidth")
                self.assertGreaterEqual(width, 1350)
                right = self.driver.execute_script("return document.getElementById('rows').getBoundingClientRect()"
                                                   ".right")
                self.assertLessEqual(right, width)
                commit = next(th for th in self.find("#rows thead th") if th.text == "commit")
                self.assertLessEqual(commit.rect["x"] + commit.rect["width"], width)
                self.assertEqual(self.driver.execute_script("return document.documentElement.scrollWidth"), width)

    def test_sorting_by_rate_and_back(self):
        header = next(th for th in self.find("#rows thead th") if th.text == "multiply-adds/s")
        header.click()
        self.assertEqual(header.get_attribute("aria-sort"), "descending")
        order = self.shown("machine")
        self.assertEqual(order[:3], ["zeta", "zeta", "zeta"])
        self.assertEqual(order[3:], ["alpha", MARKUP, "zeta", "zeta", "gamma", "epsilon", "delta", "eta"])
        header.click()
        self.assertEqual(header.get_attribute("aria-sort"), "ascending")
        self.assertEqual(self.shown("machine"), list(reversed(order[3:])) + ["zeta"] * 3)
        by_name = next(th for th in self.find("#rows thead th") if th.text == "machine")
        by_name.click()
        self.assertIsNone(header.get_attribute("aria-sort"))
        # Text as text, "<" before the letters.
        by_names = [MARKUP, "alpha", "delta", "epsilon", "eta", "gamma"] + ["zeta"] * 5
        self.assertEqual(self.shown("machine"), list(reversed(by_names)))
        by_name.click()
        self.assertEqual(self.shown("machine"), by_names)

    def test_filters_by_cpu_compiler_and_kernel(self):
        from selenium.webdriver.support.ui import Select

        def choose(name, value):
            Select(self.find(f'select[data-filter="{name}"]')[0]).select_by_visible_text(value)

        cases = [
            ({"cpu": "Intel Xeon (GenuineIntel family 6 model 143 stepping 8)"}, ["gamma"]),
            ({"compiler": "Clang 14.0.6"}, ["epsilon"]),
            ({"kernel": "sse2"}, ["delta"]),
            ({"kernel": "avx512", "compiler": "GNU 12.2.0"}, ["alpha", MARKUP, "gamma", "eta"] + ["zeta"] * 5),
            ({"kernel": "sse2", "compiler": "Clang 14.0.6"}, []),
        ]
        for chosen, machines in cases:
            with self.subTest(chosen):
                self.driver.get(self.index.as_uri())
                for name, value in chosen.items():
                    choose(name, value)
                self.assertEqual(sorted(self.shown("machine")), sorted(machines))
                self.assertEqual(self.find("#shown")[0].text, f"{len(machines)} of {ROWS} rows shown")
        choose("kernel", "all")
        choose("compiler", "all")
        self.assertEqual(len(self.shown("machine")), ROWS)

    def test_the_charts_follow_the_filters(self):
        from selenium.webdriver.support.ui import Select

        def drawn():
            """The label of each bar shown with the top and bottom of its bar, the top of the tick labels and
            the bottom of the chart, from the chart's top; and the machine of each history shown."""
            return self.driver.execute_script("""
                const figure = document.querySelector('figure.bars[data-field="rate"]');
                const top = figure.querySelector("svg").getBoundingClientRect().top;
                const box = (e) => e.getBoundingClientRect();
                const rows = Array.from(figure.querySelectorAll("g.row")).filter((g) => box(g).height > 0);
                const ticks = Array.from(figure.querySelectorAll("text.tick")).map((t) => box(t).top - top);
                const histories = Array.from(document.querySelectorAll("figure.history"))
                    .filter((f) => box(f).height > 0).map((f) => f.querySelector("svg text").textContent);
                return [rows.map((g) => [g.querySelector("text.label").textContent,
                                         box(g.querySelector("rect.bar")).top - top,
                                         box(g.querySelector("rect.bar")).bottom - top]),
                        Math.min(...ticks), box(figure.querySelector("svg")).bottom - top, histories];""")

        every, _, _, _ = drawn()
        machines = [label.split(" · ")[0] for label, _, _ in every]
        cases = [([("kernel", "sse2")], ["delta"]), ([("compiler", "Clang 14.0.6")], ["epsilon"]),
                 ([("kernel", "avx512"), ("compiler", "GNU 12.2.0")],
                  ["zeta"] * 3 + ["alpha", MARKUP, "zeta", "zeta", "gamma", "eta"]),
                 ([("kernel", "sse2"), ("kernel", "all")], machines)]
        for choices, expected in cases:
            with self.subTest(choices):
                self.driver.get(self.index.as_uri())
                for name, value in choices:
                    Select(self.find(f'select[data-filter="{name}"]')[0]).select_by_visible_text(value)
                bars, ticks, bottom, histories = drawn()
                self.assertEqual([label.split(" · ")[0] for label, _, _ in bars], expected)
                # Closed up: each bar where the first ones stood, the axis just below the last, the chart no taller.
                self.assertEqual([(top, end) for _, top, end in bars], [(top, end) for _, top, end in every[:len(bars)]])
                self.assertTrue(0 < ticks - bars[-1][2] < 20, (ticks, bars[-1]))
                self.assertLess(bottom - ticks, 60)
                self.assertEqual(sorted({h.split(": ", 1)[1].split(" · ")[0] for h in histories}), sorted(set(expected)))

    def test_the_bars_go_fastest_first(self):
        figure = self.find('figure.bars[data-field="rate"]')[0]
        labels = [t.text for t in figure.find_elements("css selector", "text.label")]
        self.assertEqual([label.split(" · ")[0] for label in labels],
                         ["zeta"] * 3 + ["alpha", MARKUP, "zeta", "zeta", "gamma", "epsilon", "delta", "eta"])
        widths = [float(b.get_attribute("width")) for b in figure.find_elements("css selector", "rect.bar")]
        self.assertEqual(widths, sorted(widths, reverse=True))
        self.assertEqual(len(self.find('figure.bars[data-field="allcores_rate"] rect.bar')), ROWS)
        # No run of this store has paired rounds, so no rates per cycle.
        self.assertEqual(self.find('figure.bars[data-field*="per_cycle"]'), [])

    def test_the_rates_per_cycle_come_where_the_runs_give_them(self):
        self.driver.get(self.paired_index.as_uri())
        runs = {"zen5 avx512": self.paired["avx512"], "vm avx512": self.paired["run"], "zen5 sse2": self.paired["sse2"]}
        one, two, three = ("paired/runFilter/", "paired/allcores/iterations:1/real_time/threads:2",
                           "paired/allcores/iterations:1/real_time/threads:3")
        # (the chart, the paired rounds each row's bar is of): runFilter's, and allcores' at each run's most
        # threads; fastest first, and none for the run without paired rounds.
        cases = [("multiply_adds_per_cycle", {"zen5 avx512": one, "vm avx512": one, "zen5 sse2": one}),
                 ("allcores_multiply_adds_per_cycle", {"zen5 avx512": two, "vm avx512": three, "zen5 sse2": two})]
        for field, prefixes in cases:
            with self.subTest(field):
                per_cycle = {name: statistics.median(support.rounds(runs[name], prefix, support.per_cycle))
                             for name, prefix in prefixes.items()}
                figure = self.find(f'figure.bars[data-field="{field}"]')[0]
                labels = [t.text.split(" · ") for t in figure.find_elements("css selector", "text.label")]
                self.assertEqual([f"{label[0]} {label[3]}" for label in labels], list(prefixes))
                self.assertEqual([t.text for t in figure.find_elements("css selector", "text.value")],
                                 [f"{value:.3g} (1 run)" for value in per_cycle.values()])
                widths = [float(b.get_attribute("width")) for b in figure.find_elements("css selector", "rect.bar")]
                for width, value in zip(widths, per_cycle.values()):
                    self.assertAlmostEqual(width / widths[0], value / per_cycle["zen5 avx512"], places=2)
        facts = {s.find_elements("css selector", "h3")[0].text:
                 {tr.find_elements("css selector", "th")[0].text: tr.find_elements("css selector", "td")[0].text
                  for tr in s.find_elements("css selector", "tr")} for s in self.find("section.machine")}
        # The clock of each of zen5's two runs: the median over every one-thread paired round of the run.
        clocks = [statistics.median(c for c in support.rounds(doc, "paired/", lambda b: b["threads"] == 1 and
                                                              b["clock Hz"]) if c)
                  for doc in (self.paired["sse2"], self.paired["avx512"])]
        spread = (max(clocks) - min(clocks)) / statistics.median(clocks)
        self.assertEqual((facts["zen5"]["known core"], facts["zen5"]["clock, one thread"]),
                         ("AMD Zen 5 (EPYC 9005)", f"{statistics.median(clocks) / 1e9:.2f} GHz (2 runs, spread "
                                                   f"{spread:.1%})"))
        self.assertEqual((facts["older"]["known core"], facts["older"]["clock, one thread"]), ("–", "–"))

    def test_the_history_marks_the_one_step(self):
        marks = self.find("figure.history polygon.step")
        self.assertEqual(len(marks), 1)
        self.assertEqual(marks[0].get_attribute("class"), "step regression")
        history = next(f for f in self.find("figure.history") if f.find_elements("css selector", "polygon.step"))
        commits = [t.text for t in history.find_elements("css selector", "text.commit")]
        self.assertEqual(commits, ["c1", "c2", "c3", "c4", "c5"])
        # The mark stands over the fourth commit's point.
        points = history.find_elements("css selector", "circle.point")
        x = float(points[3].get_attribute("cx"))
        corners = [float(p.split(",")[0]) for p in marks[0].get_attribute("points").split()]
        self.assertAlmostEqual(sum(corners) / 3, x, delta=0.5)
        self.assertEqual(history.find_elements("css selector", "figcaption")[0].text,
                         "Commits marked (by the raw rate, which a busy host moves too: no run has paired rounds): "
                         "c4 -19.9%.")
        self.assertEqual(len(self.find("figure.history")), 7)

    def test_each_machine_with_its_identity_and_digest(self):
        sections = {s.find_elements("css selector", "h3")[0].text: s for s in self.find("section.machine")}
        self.assertEqual(sorted(sections), sorted(["alpha", MARKUP, "gamma", "delta", "epsilon", "eta", "zeta"]))

        def facts(name):
            return {tr.find_elements("css selector", "th")[0].text: tr.find_elements("css selector", "td")[0].text
                    for tr in sections[name].find_elements("css selector", "tr")}

        gamma = facts("gamma")
        self.assertEqual((gamma["CPU"], gamma["host"], gamma["label"], gamma["L2 cache"]),
                         ("Intel Xeon (GenuineIntel family 6 model 143 stepping 8)", "gamma", "–", "2048 KiB"))
        self.assertEqual(facts("alpha")["L2 cache"], "–")  # the fixtures keep no caches
        self.assertEqual(facts("alpha")["state digest"], "feb2824e42291139 in all 3 runs")
        self.assertEqual(facts("gamma")["state digest"], "feb2824e42291139 in its one run")
        self.assertEqual(facts("zeta")["state digest"], "feb2824e42291139 in all 10 runs")

    def test_the_charts_text_is_as_wide_as_the_chart_tests_reckon(self):
        # The chart tests measure text in the font "sans-serif" names here; the browser draws the page's
        # charts in it: each line of text as wide as they reckon, to a pixel or 2%.
        drawn = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('figure svg text')).filter((t) => !t.children.length)"
            ".map((t) => [t.textContent, parseFloat(getComputedStyle(t).fontSize), t.getComputedTextLength()]);")
        self.assertGreater(len(drawn), 100)
        for text, size, width in drawn:
            self.assertLessEqual(abs(support.text_width(text, size) - width), max(1, 0.02 * width), (text, size))

    def test_the_page_needs_no_network(self):
        text = self.index.read_text()
        for fetch in ("<link", " src=", "@import", "url("):
            self.assertNotIn(fetch, text)
        self.assertEqual(self.driver.execute_script("return performance.getEntriesByType('resource').length"), 0)


if __name__ == "__main__":
    why = missing()
    if why:
        print(f"site test skipped: {why}")
        sys.exit(SKIP)
    unittest.main()
