"""The desktop program end to end: the real window under Xvfb, its real page and
bridge, driven through WebKitWebDriver."""
import base64
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import ROOT, asset_root
from webdriver import WebDriverError
import x11
from x11 import Display

INVOKE = """
const [name, args, done] = arguments;
window.__wf.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));
"""

PASSWORD = "k9$Fq2!zR7@wX4#bN8%mT3^pL6&vJ1*hD5"


def invoke(app, name, args=None):
    return app.execute_async(INVOKE, name, args or {}, timeout=180)


def ok(app, name, args=None):
    r = invoke(app, name, args)
    assert "ok" in r, f"{name} failed: {r}"
    return r["ok"]


@pytest.fixture(scope="module", autouse=True)
def page_ready(app):
    app.cmd("POST", "/timeouts", {"script": 170000})
    app.wait_for("return document.readyState === 'complete' && !!window.__wf")
    return app


def test_window_shows_the_front_end_and_status_round_trips(app):
    assert app.cmd("GET", "/url").startswith("wrenfold://app/")
    assert app.cmd("GET", "/title") == "Wrenfold"
    if (asset_root() / "placeholder.js").exists():
        # The placeholder asked vault_status through the bridge on load.
        state = app.wait_for("const s = document.body.dataset.state;"
                             "return s === 'loading' ? null : s;")
        assert state == "ready"
        shown = app.execute("return document.getElementById('vault-status').textContent")
        assert '"exists": false' in shown
    status = ok(app, "vault_status")
    # (Member order is the core's; the driver's object transfer does not keep it.)
    assert set(status) == {"exists", "unlocked", "itemCount", "autoLockSecs", "lockOnBlur",
                            "clipboardClearSecs", "biometricEnrolled", "possibleRollback",
                            "permissions", "settingsUnreadable", "alreadyOpen"}
    assert status["exists"] is False and status["unlocked"] is False
    assert status["alreadyOpen"] is False
    # The data directory of the program's own user.
    assert (app.home / "data" / "com.tidewell.wrenfold" / "vaults" / "default" / ".lock").is_file()
    if not (asset_root() / "placeholder.js").exists():
        app.wait_for("return document.querySelector('input[type=password]') !== null")

    artifacts = ROOT / "artifacts"
    artifacts.mkdir(exist_ok=True)
    png = base64.b64decode(app.cmd("GET", "/screenshot"))
    assert png.startswith(b"\x89PNG")
    (artifacts / "desktop.png").write_bytes(png)


def program_pid(app):
    """The desktop program WebKitWebDriver started for this session."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == app.proc.pid and comm == "wrenfold":
            return int(entry)
    raise AssertionError("the desktop program is not running")


def test_the_program_writes_no_core_file(app):
    with open(f"/proc/{program_pid(app)}/limits") as f:
        core = next(line for line in f if line.startswith("Max core file size"))
    assert core.split()[4:6] == ["0", "0"]


def test_errors_and_unknown_commands_come_back_as_rejections(app):
    assert invoke(app, "item_get") == {"err": "command item_get missing required key id"}
    assert invoke(app, "Vault_Status")["err"] == "unknown command Vault_Status"
    assert invoke(app, "items_list") == {"err": {"code": "no_vault",
                                                 "message": "No vault has been created yet."}}


def test_create_lock_and_unlock_with_the_front_end(app):
    if (asset_root() / "placeholder.js").exists():
        pytest.skip("the front end is not embedded in this build")
    app.type_into("input[placeholder='Type or paste your master password']", PASSWORD)
    app.type_into("input[placeholder='Type your master password again']", PASSWORD)
    app.click("form.create-form input[type=checkbox]")
    app.click("form.create-form button[type=submit]")
    app.wait_for("return window.__wf.invoke('vault_status', {}).then((s) => s.unlocked)",
                 timeout=120)
    assert ok(app, "vault_lock") is None  # the lock screen follows the event
    app.wait_for("return document.querySelector(\"form.lock-form input[type=password]\") !== null")
    app.type_into("form.lock-form input[type=password]", PASSWORD + "\ue007")
    app.wait_for("return window.__wf.invoke('vault_status', {}).then((s) => s.unlocked)",
                 timeout=120)
    ok(app, "vault_lock")


def test_create_lock_and_unlock_through_the_bridge(app):
    app.execute("window.__seen = []; window.__wf.listen('vault:locked', (e) => "
                "window.__seen.push(['locked', e.payload]));"
                "window.__wf.listen('vault:unlocked', () => window.__seen.push(['unlocked']));")
    created = not ok(app, "vault_status")["exists"]
    if created:
        assert ok(app, "vault_create", {"password": PASSWORD}) is None
    else:  # the front end made it
        assert ok(app, "vault_unlock", {"password": PASSWORD}) is None
    status = ok(app, "vault_status")
    assert status["exists"] is True and status["unlocked"] is True

    assert ok(app, "vault_lock") is None
    assert ok(app, "vault_status")["unlocked"] is False
    wrong = invoke(app, "vault_unlock", {"password": "not the password"})
    assert wrong["err"]["code"] == "wrong_password"
    assert ok(app, "vault_unlock", {"password": PASSWORD}) is None
    assert ok(app, "vault_status")["unlocked"] is True
    app.wait_for("return window.__seen.length >= 3")
    assert app.execute("return window.__seen") == [["unlocked"], ["locked", "manual"],
                                                   ["unlocked"]]


def test_unlisten_stops_events(app):
    app.execute("window.__late = []; const off = window.__wf.listen('vault:locked', "
                "(e) => window.__late.push(e.payload)); off();")
    assert ok(app, "vault_lock") is None
    assert ok(app, "vault_unlock", {"password": PASSWORD}) is None
    assert app.execute("return window.__late") == []


def test_a_copied_password_reaches_the_x_clipboard_and_is_cleared(app):
    if (asset_root() / "placeholder.js").exists():
        pytest.skip("the front end is not embedded in this build")
    settings = ok(app, "settings_get")
    ok(app, "settings_set", {"settings": dict(settings, clipboardClearSecs=5)})
    secret = "Desktop-copy-7!quartz-lantern"
    # The vault view follows the unlock the tests before this one left.
    app.wait_for("return document.querySelector('.list-column .btn-primary') !== null")
    app.click(".list-column .btn-primary")
    app.type_into("input[placeholder='e.g. GitHub']", "Desktop login")
    # The login's fields arrive from the core: its password, then the authenticator input.
    app.wait_for("return document.querySelectorAll('.editor-form input[type=password]').length"
                 " === 2")
    app.type_into(".editor-form input[type=password]", secret)
    app.click(".editor-head .btn-primary")
    app.wait_for("return document.querySelector('.detail-column h1')?.textContent"
                 " === 'Desktop login'")
    app.click("button[aria-label='Copy password']")
    x = Display()
    try:
        deadline = time.monotonic() + 5
        while x.clipboard_text() != secret:
            assert time.monotonic() < deadline, "the password never reached the clipboard"
            time.sleep(0.1)
        # Cleared after the delay (5 s), by the core, while nothing else was copied.
        deadline = time.monotonic() + 15
        while x.clipboard_text() not in ("", None):
            assert time.monotonic() < deadline, "the clipboard was not cleared"
            time.sleep(0.25)
    finally:
        x.close()
    ok(app, "settings_set", {"settings": settings})


def test_messages_without_the_page_token_are_ignored(app):
    assert ok(app, "vault_status")["unlocked"] is True
    app.execute("""
      const h = window.webkit.messageHandlers.wf;
      h.postMessage(JSON.stringify({ id: 1, cmd: 'vault_lock', args: {} }));
      h.postMessage(JSON.stringify({ t: 'forged', id: 2, cmd: 'vault_lock', args: {} }));
      h.postMessage({ id: 3, cmd: 'vault_lock' });
    """)
    # Messages are handled in order on one thread: had a forged one run, this would see it.
    assert ok(app, "vault_status")["unlocked"] is True


@pytest.mark.parametrize("url", [
    "data:text/html,<script>window.webkit.messageHandlers.wf.postMessage('x')</script>",
    "http://127.0.0.1:9/",
    "about:blank",
    "file:///etc/hostname",
])
def test_other_origins_are_never_shown(app, url):
    # A refused navigation never loads, so the driver gives up after its page-load time.
    app.cmd("POST", "/timeouts", {"pageLoad": 3000})
    try:
        app.cmd("POST", "/url", {"url": url}, timeout=30)
    except WebDriverError:
        pass
    app.execute("location.href = arguments[0]", url)
    assert app.cmd("GET", "/url").startswith("wrenfold://app/")
    assert ok(app, "vault_status")["exists"] is True


def test_new_windows_are_refused(app):
    assert app.execute("return window.open('wrenfold://app/index.html') === null")
    assert app.execute("return window.open('https://example.com/') === null")
    assert len(app.cmd("GET", "/window/handles")) == 1


FETCH = """
const [paths, done] = arguments;
Promise.all(paths.map(async (p) => {
  const r = await fetch(p);
  return { path: p, status: r.status, type: r.headers.get('content-type'),
           csp: r.headers.get('content-security-policy'), size: (await r.arrayBuffer()).byteLength };
})).then(done, (e) => done(String(e)));
"""

CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
         ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon",
         ".json": "application/json", ".woff2": "font/woff2"}


def test_every_asset_has_the_policy_and_its_type(app):
    root = asset_root()
    files = sorted(p for p in root.rglob("*") if p.is_file())
    paths = ["/" + p.relative_to(root).as_posix() for p in files] + ["/no-such-file.js"]
    got = app.execute_async(FETCH, paths)
    assert isinstance(got, list), got
    for f, r in zip(files, got):
        assert r["status"] == 200, r
        assert r["csp"] == CSP, r
        assert r["size"] == f.stat().st_size, r
        want = TYPES.get(f.suffix.lower())
        if want:
            assert (r["type"] or "").split(";")[0].strip() == want, r
    missing = got[-1]
    assert missing["status"] == 404 and missing["csp"] == CSP


def wait_until(check, timeout=30, step=0.05):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


def test_a_second_start_raises_the_first_window_and_ends(app):
    x = Display()
    try:
        [ours] = x.shown_windows("Wrenfold")
        a = x.attributes(ours)
        cover = x.cover(a.x, a.y, a.width, a.height)
        try:
            above = lambda: x.stacking().index(ours) > x.stacking().index(cover)  # noqa: E731
            assert not above()
            second = subprocess.run([app.binary], env=app.env, capture_output=True, timeout=60)
            assert second.returncode == 0, second.stderr
            assert wait_until(above, timeout=10), "the first window was not raised"
            # No second window, and the first one still answers.
            assert x.shown_windows("Wrenfold") == [ours]
            assert "exists" in ok(app, "vault_status")
        finally:
            x.destroy(cover)
    finally:
        x.close()


def test_zoom_keys_scale_the_page(app):
    # Keys from the X server, as a user types them: they reach the window first.
    width = lambda: app.execute("return window.innerWidth")  # noqa: E731
    start = width()
    x = Display()
    try:
        [ours] = x.shown_windows("Wrenfold")
        x.focus(ours)
        x.press(x11.CONTROL_L, x11.EQUAL)
        assert wait_until(lambda: width() < start, timeout=5)
        x.press(x11.CONTROL_L, x11.MINUS)
        x.press(x11.CONTROL_L, x11.MINUS)
        assert wait_until(lambda: width() > start, timeout=5)
        x.press(x11.CONTROL_L, x11.ZERO)
        assert wait_until(lambda: width() == start, timeout=5)
        # Without Control the keys are the page's: nothing zooms.
        x.press(x11.EQUAL)
        time.sleep(0.3)
        assert width() == start
    finally:
        x.close()


def test_the_window_narrows_to_half_a_laptop_screen(app):
    # 683 px is half of a 1,366 px screen: snapping a window to one half asks for it.
    start = app.cmd("GET", "/window/rect")
    try:
        for width in (700, 683):
            app.cmd("POST", "/window/rect", {"width": width, "height": 700})
            assert app.wait_for(f"return window.innerWidth === {width}", timeout=10)
            # The page takes the narrow layout's rules at that width.
            assert app.execute("return matchMedia('(max-width: 720px)').matches")
    finally:
        app.cmd("POST", "/window/rect", {"width": start["width"], "height": start["height"]})
        app.wait_for(f"return window.innerWidth === {start['width']}", timeout=10)


# The page's colours near the corner (#0A0C11, #0D0F16) and the black of a window
# not yet drawn stay below this in every channel; a theme's window grey does not.
LIGHT = 0x20


def test_the_first_frame_already_has_the_page_colour(app, tmp_path):
    """A fresh start, on a session bus of its own so that it is the first one."""
    # Until the new window has drawn, reading it shows what lies under it: the
    # window of the other tests, which shows the dark lock screen from here on
    # (the unlocked vault window has lighter parts in that corner).
    if ok(app, "vault_status")["unlocked"]:
        ok(app, "vault_lock")
    if not (asset_root() / "placeholder.js").exists():
        app.wait_for("return document.querySelector('form.lock-form') !== null")
    binary = os.environ.get("WF_DESKTOP_BIN", str(ROOT / "build" / "bin" / "wrenfold"))
    env = dict(os.environ, HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path / "data"),
               XDG_CONFIG_HOME=str(tmp_path / "config"), XDG_CACHE_HOME=str(tmp_path / "cache"))
    x = Display()
    before = set(x.stacking())
    proc = subprocess.Popen(["dbus-run-session", "--", binary], env=env, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        found = []

        def shown():
            found[:] = [w for w in x.stacking()
                        if w not in before and x.name(w) == "Wrenfold" and x.shown(w)]
            return bool(found)

        assert wait_until(shown, timeout=60, step=0.002), "no window appeared"
        window = found[0]
        # From the moment it is shown until well after the page has loaded.
        frames = []
        end = time.monotonic() + 3
        while time.monotonic() < end:
            px = x.pixels(window, 24, 24)
            if px is not None:
                frames.append(px)
        assert frames
        light = [(i, p) for i, f in enumerate(frames) for p in f if max(p) > LIGHT]
        assert not light, f"light pixels in {len({i for i, _ in light})} of {len(frames)} frames"
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(30)
        x.close()
