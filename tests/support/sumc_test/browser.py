"""A running sumc-explore and a headless Chromium driven by Selenium, for the browser test
and the page benchmark. Both run under Debian's python3, which has python3-selenium; the
other modules of sumc_test do not need it."""
import contextlib
import json
import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:  # a python3 from elsewhere on the PATH lacks Debian's packages
    raise SystemExit(f"selenium is missing ({e}): run this with Debian's /usr/bin/python3 "
                     "and install python3-selenium (scripts/deps.sh test)")

START_SECONDS = 20
WIDTH, HEIGHT = 1280, 800

# The number of the answer the page has drawn, "" before the first.
DRAWN = "return document.documentElement.dataset.answer || ''"
# A script's `await frame()`: the next frame drawn and the task after it, as a reader sees it.
FRAME_JS = "const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));\n"


@contextlib.contextmanager
def explore_server(explore, fixed_addresses=False):
    """Starts `explore --port 0` and gives its URL, the first line it prints; ends it
    with SIGINT (then SIGKILL) when done. With fixed_addresses the server and the sumc
    it runs start without address randomisation (where setarch can turn it off), so
    that the heap's addresses, and a screenshot showing them, are the same every run."""
    argv = [explore, "--port", "0"]
    if fixed_addresses and shutil.which("setarch"):
        argv = ["setarch", "-R"] + argv
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        url = _first_line(proc, START_SECONDS)
        if not url.startswith("http://127.0.0.1:"):
            raise RuntimeError(f"{explore} printed {url!r} first, not its URL")
        yield url
    finally:
        _stop(proc)


def _first_line(proc, seconds):
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + seconds
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(left):
            raise RuntimeError(f"no URL from sumc-explore within {seconds} s")
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            err = proc.stderr.read(2000).decode(errors="replace")
            raise RuntimeError(f"sumc-explore ended before printing its URL: {err}")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def _stop(proc):
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(5)
    for f in (proc.stdout, proc.stderr):
        f.close()


def _find(names, setting):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise SystemExit(f"none of {', '.join(names)} is on the PATH; install Debian's chromium "
                     f"and chromium-driver (scripts/deps.sh test) or set {setting}")


@contextlib.contextmanager
def chromium(download_dir=None):
    """A headless Chromium with a fresh profile and a 1280x800 viewport."""
    profile = tempfile.mkdtemp(prefix="sumc-browser-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = _find(["chromium", "chromium-browser"], "SUMC_CHROMIUM")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                 f"--window-size={WIDTH},{HEIGHT}"):
        opts.add_argument(flag)
    # Chromium will not start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=_find(["chromedriver"], "SUMC_CHROMEDRIVER"))
    driver = webdriver.Chrome(service=service, options=opts)
    try:
        driver.set_page_load_timeout(20)
        driver.set_script_timeout(20)
        set_viewport(driver, WIDTH, HEIGHT)
        if download_dir:
            driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": download_dir})
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


@contextlib.contextmanager
def opened_page(explore, script_timeout=60, wait=15, fixed_addresses=False):
    """(url, driver): a running `explore` and a Chromium on its page, the first answer drawn."""
    with explore_server(explore, fixed_addresses) as url, chromium() as d:
        d.set_script_timeout(script_timeout)
        d.get(url)
        WebDriverWait(d, wait).until(lambda d: d.execute_script(DRAWN))
        yield url, d


def set_viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})


def color_scheme(driver, scheme):
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"features": [{"name": "prefers-color-scheme", "value": scheme}]})


def console_problems(driver):
    """What the page wrote to the console as an error or a warning, one problem each."""
    bad = [e["message"] for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    return [f"console: {m}" for m in bad]


# Where a screenshot shows what differs from run to run of the same page: the status
# line's time of the round trip, to the right edge, as its width follows the figure.
MOVING_JS = r"""
const r = document.getElementById("status").getBoundingClientRect();
return [[Math.floor(r.left), Math.floor(r.top), innerWidth - Math.floor(r.left), Math.ceil(r.height) + 1]];
"""


def save_picture(driver, shots, name):
    """shots/NAME.png, a screenshot of the page, and beside it shots/NAME.ignore.json, the
    rectangles that picture.py leaves out when it compares it with the picture kept."""
    os.makedirs(shots, exist_ok=True)
    driver.save_screenshot(os.path.join(shots, name + ".png"))
    with open(os.path.join(shots, name + ".ignore.json"), "w", encoding="utf-8") as f:
        json.dump(driver.execute_script(MOVING_JS), f)
