import os
import shutil
import tempfile
from pathlib import Path

import pytest

from webdriver import Driver

ROOT = Path(__file__).resolve().parents[2]


def asset_root():
    dist = ROOT / "ui" / "dist"
    if (dist / "index.html").is_file():
        return dist
    return ROOT / "shell" / "gtk" / "placeholder"


@pytest.fixture(scope="module")
def app():
    binary = os.environ.get("WF_DESKTOP_BIN", str(ROOT / "build" / "bin" / "wrenfold"))
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no desktop program at {binary}")
    if shutil.which("WebKitWebDriver") is None:
        pytest.fail("WebKitWebDriver is not installed (scripts/setup-desktop)")
    if not os.environ.get("DISPLAY"):
        pytest.fail("no display: run under xvfb-run (scripts/test-desktop)")
    home = tempfile.mkdtemp(prefix="wf-desktop-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    driver = Driver(binary, env)
    driver.home = Path(home)
    driver.binary = binary
    driver.env = env
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(home, ignore_errors=True)
