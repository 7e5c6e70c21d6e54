"""`turtles-lab view`: its server, read-only and confined to the run's files, and its page, driven
in a real browser (headless Chromium through Selenium). The browser tests skip, saying why, where
Chromium, its driver or Selenium is missing; scripts/install-deps installs them for make test."""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import pytest

LAB = os.environ["TURTLES_LAB_BINARY"]
SOURCE = os.environ["TURTLES_SOURCE_DIR"]
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def lab(*args, cwd):
    return subprocess.run([LAB, *args], cwd=cwd, check=True, capture_output=True, text=True,
                          timeout=60)


class Viewer:
    """A `turtles-lab view` on a free port, stopped by SIGINT as Ctrl-C stops it."""

    def __init__(self, *args):
        self.stopped = None
        self.process = subprocess.Popen([LAB, "view", *args, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.append(self.process.stdout.readline()))
        reader.start()
        reader.join(10)
        match = re.search(r"http://([0-9.]+):(\d+)/", lines[0] if lines else "")
        if not match:
            self.stop()
            raise AssertionError("view printed no address: %r" % lines)
        self.host, self.port = match.group(1), int(match.group(2))
        self.url = "http://%s:%d/" % (self.host, self.port)

    def get(self, path, host=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            connection.putrequest("GET", path, skip_host=host is not None)
            if host is not None:
                connection.putheader("Host", host)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def stop(self):
        if self.stopped is not None:
            return self.stopped
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate(timeout=10)
        self.stopped = (self.process.returncode, out, err)
        return self.stopped


@pytest.fixture
def viewer():
    started = []

    def start(*args):
        started.append(Viewer(*args))
        return started[-1]

    yield start
    for one in started:
        one.stop()


@pytest.fixture(scope="module")
def small_run(tmp_path_factory):
    """60 generations of the shipped example, statistics every 3rd, a snapshot every 20th."""
    directory = tmp_path_factory.mktemp("run")
    lab("run", "--generations", "60", "--seed", "7", "--config", os.path.join(SOURCE, "input.json"),
        "--stats", "s.csv", "--every", "3", "--best", "b.jsonl", "--population", "p.jsonl",
        "--population-every", "20", "--lineage", "l.jsonl", "--phylogeny", "ph.csv",
        "--reports", "r.txt", "--plain", "--manifest", "m.json", cwd=directory)
    return directory


@pytest.fixture(scope="module")
def browser():
    webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
    if not CHROMIUM or not DRIVER:
        pytest.skip("chromium or chromium-driver is not installed (scripts/install-deps test)")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-proxy-server", "--window-size=1400,1000"):
        options.add_argument(argument)
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    yield driver
    driver.quit()


def wait_for(condition, seconds=10, what="the page"):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s did not get there in %s s" % (what, seconds))
        time.sleep(0.05)


def csv_rows(path):
    with open(path) as file:
        return sum(1 for _ in file) - 1


def page_ready(driver):
    return driver.execute_script("return window.turtlesView && window.turtlesView.ready === true")


# ---- the server ----

ESCAPES = [
    "/../../etc/passwd",
    "/%2e%2e/%2e%2e/etc/passwd",
    "/..%2f..%2fetc%2fpasswd",
    "/api/file?run=0&output=..%2f..%2fetc%2fpasswd",
    "/api/file?run=0&output=%2fetc%2fpasswd",
    "/api/file?run=0&output=--escape",
    "/api/file?run=0&output=--linked",
    "/api/file?run=9&output=--stats",
    "/api/file?run=-1&output=--stats",
    "/api/walk?run=0&source=best&line=%2e%2e",
    "/m.json",
    "/s.csv",
]


def test_no_request_reaches_a_file_outside_the_runs_own(tmp_path, viewer):
    run = tmp_path / "run"
    run.mkdir()
    (run / "s.csv").write_text("generation,top_score\n0,5\n")
    secret = tmp_path / "secret.csv"
    secret.write_text("generation,top_score\nSECRET\n")
    os.symlink(secret, run / "linked.csv")
    # A manifest may name any path: only those inside the viewed directory are served.
    manifest = {"program": "turtles-lab", "seed": 1, "outcome": "completed", "outputs": [
        {"option": "--stats", "path": str(run / "s.csv")},
        {"option": "--escape", "path": str(secret)},
        {"option": "--linked", "path": str(run / "linked.csv")}]}
    (run / "m.json").write_text(json.dumps(manifest))
    # A manifest reached through a link from outside is not one of the directory's runs.
    outside = tmp_path / "outside.json"
    outside.write_text(json.dumps(dict(manifest, outputs=[{"option": "--stats", "path": str(secret)}])))
    os.symlink(outside, run / "other.json")
    served = viewer(str(run))
    status, body = served.get("/api/runs")
    runs = json.loads(body)["runs"]
    assert status == 200 and [r["name"] for r in runs] == ["m.json"]
    assert list(runs[0]["outputs"]) == ["--stats"]
    assert served.get("/api/file?run=0&output=--stats") == (200, b"generation,top_score\n0,5\n")
    for path in ESCAPES:
        status, body = served.get(path)
        assert status in (403, 404, 405, 422), path
        assert b"SECRET" not in body and b"root:" not in body, path
    # The page answers to the loopback's names only, not to a name that another site's page
    # could make lead here.
    assert served.get("/api/runs", host="evil.example:%d" % served.port)[0] == 403
    assert served.get("/api/runs", host="127.0.0.1:%d" % served.port)[0] == 200
    assert served.stop()[2] == ""
    # Another address is for the user to choose, and is warned about.
    elsewhere = viewer(str(run), "--host", "127.0.0.2")
    assert elsewhere.get("/api/file?run=0&output=--stats")[0] == 200
    assert "warning: listening on 127.0.0.2" in elsewhere.stop()[2]


def test_malformed_and_growing_files_are_answered_and_the_server_stops_on_sigint(tmp_path, viewer,
                                                                              small_run):
    sweep = tmp_path / "sweep"
    shutil.copytree(small_run, sweep / "good")
    (sweep / "bad").mkdir()
    (sweep / "bad" / "m.json").write_text('{"program": "turtles-lab", "outputs": [')
    (sweep / "bad" / "x.json").write_text("[1, 2, 3]")
    with open(sweep / "good" / "p.jsonl", "a") as population:
        population.write('{"generation":80,"id":1,"genome":["zz"]}\n{"generation":80,"id":2,"gen')
    served = viewer(str(sweep))
    status, body = served.get("/api/runs")
    assert status == 200 and [r["name"] for r in json.loads(body)["runs"]] == ["good/m.json"]
    status, body = served.get("/api/generations?run=0")
    assert json.loads(body)["generations"] == [0, 20, 40, 59, 80]
    status, body = served.get("/api/maps?run=0&generation=80")
    assert status == 422 and b"zz" in body
    status, body = served.get("/api/maps?run=0&generation=20")
    assert status == 200 and sum(json.loads(body)["all"]) > 0
    with open(sweep / "good" / "b.jsonl", "w") as best:
        best.write('{"seed":7,"generation":')
    assert served.get("/api/walk?run=0&source=best&line=0")[0] == 422
    assert served.get("/api/runs")[0] == 200
    status, out, err = served.stop()
    assert status == 0 and "stopped by SIGINT" in out, (status, out, err)


# ---- the page ----

def test_the_chart_has_one_point_per_recorded_generation(small_run, viewer, browser):
    served = viewer(str(small_run / "m.json"))
    browser.get(served.url)
    wait_for(lambda: page_ready(browser))
    rows = csv_rows(small_run / "s.csv")
    assert rows == 21  # 0, 3, …, 57 and the last, 59
    points = wait_for(lambda: browser.find_element("id", "chart").get_attribute("data-points"))
    assert int(points) == rows
    assert "completed" in browser.find_element("id", "status").text


def plain_report_maps(report, size):
    """The three hotmaps of the first report in a --plain --reports file, as rows of characters."""
    lines = open(report).read().split("\n")
    top = lines.index("Hotmap of All/Notable/Best Turtles") + 1
    rows = lines[top:top + size]
    return [[row[m * (size + 2):m * (size + 2) + size] for row in rows] for m in range(3)]


def test_hotmap_pixels_show_the_bands_of_the_plain_report(small_run, viewer, browser):
    served = viewer(str(small_run / "m.json"))
    browser.get(served.url)
    wait_for(lambda: page_ready(browser))
    browser.execute_script("""const s = document.getElementById('map-generation');
                              s.value = 0; s.dispatchEvent(new Event('input'));""")
    wait_for(lambda: "generation 0 " in browser.find_element("id", "map-label").text)
    # The legend's swatches are the colours of the bands, unvisited first.
    swatches = browser.execute_script("""return [...document.querySelectorAll('#legend-all span')]
        .map((s) => getComputedStyle(s).backgroundColor.match(/\\d+/g).map(Number));""")
    assert len(swatches) == 7
    centres = browser.execute_script("""
        const out = [];
        for (const name of ['all', 'notable', 'best']) {
          const c = document.getElementById('map-' + name), g = c.getContext('2d');
          const cell = c.width / 20, rows = [];
          for (let y = 0; y < 20; ++y) {
            const row = [];
            for (let x = 0; x < 20; ++x) {
              const p = g.getImageData(Math.floor((x + .5) * cell), Math.floor((y + .5) * cell), 1, 1).data;
              row.push([p[0], p[1], p[2]]);
            }
            rows.push(row);
          }
          out.push(rows);
        }
        return out;""")
    report = plain_report_maps(small_run / "r.txt", 20)
    checked = set()
    for m in range(3):
        for y in range(20):
            for x in range(20):
                mark = report[m][y][x]
                band = swatches.index(centres[m][y][x])
                if mark in "T.":
                    assert band == 0, (m, x, y)
                elif mark == "@":
                    assert band > 0, (m, x, y)
                else:
                    assert band == int(mark), (m, x, y, mark, band)
                checked.add(mark)
    assert {".", "T", "1", "6"} <= checked


def trace_end(directory, *source):
    rows = lab("trace", *source, "--no-map", cwd=directory).stdout.split("\n")
    last = [row for row in rows if re.match(r"\s+\d+\s+\d+\s", row)][-1]
    return tuple(int(v) for v in re.search(r"\((-?\d+), (-?\d+)\)", last).groups())


def play_to_the_end(driver):
    driver.execute_script("document.getElementById('walk-speed').value = '4';")
    play = driver.find_element("id", "walk-play")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", play)
    play.click()
    canvas = driver.find_element("id", "walk")
    wait_for(lambda: canvas.get_attribute("data-ended") == "true", 20, "the walk")
    return int(canvas.get_attribute("data-x")), int(canvas.get_attribute("data-y"))


def test_the_walk_ends_on_the_cell_where_trace_ends(small_run, viewer, browser):
    served = viewer(str(small_run / "m.json"))
    browser.get(served.url)
    wait_for(lambda: page_ready(browser) and browser.execute_script("return !!window.turtlesView.walk"))
    assert play_to_the_end(browser) == trace_end(small_run, "--best", "b.jsonl")
    # An ancestor opened from the line of descent's chart: the first one's point.
    first = browser.execute_script("""const f = window.turtlesView.lineageFrame(), a = window.turtlesView.ancestors()[0];
                                      return [f.px(a.generation), f.py(a.score)];""")
    chart = browser.find_element("id", "lineage")
    browser.execute_script("""const c = arguments[0], r = c.getBoundingClientRect();
        c.dispatchEvent(new MouseEvent('click', {clientX: r.left + arguments[1], clientY: r.top + arguments[2], bubbles: true}));""",
                           chart, first[0], first[1])
    wait_for(lambda: browser.execute_script("return window.turtlesView.walk && window.turtlesView.walkSource") == "lineage:1")
    assert play_to_the_end(browser) == trace_end(small_run, "--lineage", "l.jsonl", "--line", "1")


def test_a_live_runs_rows_appear_within_two_seconds_and_its_end_is_told(tmp_path, viewer, browser):
    run = subprocess.Popen([LAB, "run", "--generations", "100000000", "--seed", "3", "--config",
                            os.path.join(SOURCE, "configs", "medium.json"), "--stats", "s.csv",
                            "--every", "500", "--checkpoint", "c.ckpt", "--checkpoint-every",
                            "500", "--manifest", "m.json"], cwd=tmp_path,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: (tmp_path / "m.json").exists(), 20, "the run's manifest")
        served = viewer(str(tmp_path / "m.json"))
        browser.get(served.url)
        wait_for(lambda: page_ready(browser))
        shown = lambda: browser.execute_script("return window.turtlesView.stats ? window.turtlesView.stats.rows.length : 0")
        for _ in range(3):
            before = csv_rows(tmp_path / "s.csv")
            wait_for(lambda: csv_rows(tmp_path / "s.csv") > before, 20, "the run")
            rows = csv_rows(tmp_path / "s.csv")
            wait_for(lambda: shown() >= rows, 2, "a live row")
        assert browser.execute_script("return document.getElementById('status').dataset.outcome") == "running"
        run.send_signal(signal.SIGINT)
        assert run.wait(timeout=20) == 130
        wait_for(lambda: browser.execute_script("return document.getElementById('status').dataset.outcome") == "interrupted",
                 3, "the run's end")
        assert "interrupted" in browser.find_element("id", "status").text
    finally:
        if run.poll() is None:
            run.kill()
            run.wait(timeout=10)


def test_the_exported_page_opens_without_network_and_shows_the_same_chart(small_run, viewer, browser,
                                                                          tmp_path):
    served = viewer(str(small_run / "m.json"))
    browser.get(served.url)
    wait_for(lambda: page_ready(browser))
    wait_for(lambda: browser.find_element("id", "chart").get_attribute("data-points"))
    chart = browser.execute_script("return document.getElementById('chart').toDataURL()")
    served.stop()
    page = tmp_path / "run.html"
    lab("view", str(small_run / "m.json"), "--export", str(page), cwd=tmp_path)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0})
    try:
        browser.get(page.as_uri())
        wait_for(lambda: page_ready(browser))
        assert browser.find_element("id", "chart").get_attribute("data-points") == "21"
        assert browser.execute_script("return document.getElementById('chart').toDataURL()") == chart
        assert browser.execute_script("return performance.getEntriesByType('resource').length") == 0
        assert "exported page" in browser.find_element("id", "status").text
        # Its maps and walks are in it too.
        wait_for(lambda: "generation 59 " in browser.find_element("id", "map-label").text)
        assert play_to_the_end(browser) == trace_end(small_run, "--best", "b.jsonl")
    finally:
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
