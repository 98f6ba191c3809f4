"""Fixtures that start build/bin/wrenfold-bridge (or $WF_BRIDGE) in a test's own home."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wfbridge import Bridge  # noqa: E402,F401  (tests import it from here)


@pytest.fixture
def home(tmp_path):
    return tmp_path


@pytest.fixture
def bridge(home):
    b = Bridge(home)
    yield b
    b.close()


@pytest.fixture
def make_bridge(home):
    started = []

    def start(env_extra=None, at_home=None):
        b = Bridge(at_home or home, env_extra)
        started.append(b)
        return b

    yield start
    for b in started:
        b.close()
