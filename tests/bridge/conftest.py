"""Fixtures that start build/bin/wrenfold-bridge (or $WF_BRIDGE) in a test's own home."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wfbridge import CHEAP_KDF, Bridge  # noqa: E402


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


@pytest.fixture
def vault(bridge):
    """The bridge on a vault just created, with cheap key derivation."""
    bridge.harness("kdf", CHEAP_KDF)
    assert bridge.ok("vault_create", {"password": "correct horse battery"}) is None
    return bridge
