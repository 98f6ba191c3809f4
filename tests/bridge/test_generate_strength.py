"""Generator and strength estimator through the command surface."""
import re

import pytest

UNSATISFIABLE = {"code": "unsatisfiable",
                 "message": "Those options cannot be satisfied together. Try a longer password or fewer requirements."}


def pw(length=20, **kw):
    req = {"length": length, "lowercase": True, "uppercase": True, "digits": True, "symbols": True}
    req.update(kw)
    return {"request": req}


def test_password_entropy_and_options(bridge):
    got = bridge.ok("generate_password", pw())
    assert list(got) == ["value", "entropyBits"]
    assert len(got["value"]) == 20 and got["entropyBits"] == 129
    got = bridge.ok("generate_password", pw(avoidAmbiguous=True))
    assert got["entropyBits"] == 127 and not set(got["value"]) & set("Il1O0o")
    got = bridge.ok("generate_password", pw(9, lowercase=False, minUppercase=3, minDigits=3, minSymbols=3))
    v = got["value"]
    assert sum(c.isupper() for c in v) == 3 and sum(c.isdigit() for c in v) == 3


@pytest.mark.parametrize("request_args", [
    pw(3), pw(257), pw(lowercase=False, uppercase=False, digits=False, symbols=False),
    pw(uppercase=False, minUppercase=1), pw(exclude="0123456789", minDigits=1),
    pw(8, minUppercase=3, minDigits=3, minSymbols=3),
])
def test_unsatisfiable_password_requests(bridge, request_args):
    assert bridge.error("generate_password", request_args) == UNSATISFIABLE


def test_passphrase(bridge):
    got = bridge.ok("generate_passphrase", {"request": {"words": 7, "separator": "-"}})
    assert got["entropyBits"] == 77 and len(got["value"].split("-")) == 7
    got = bridge.ok("generate_passphrase", {"request": {"words": 7, "separator": " - ",
                                                        "includeNumber": True, "capitalize": True}})
    assert got["entropyBits"] == 83
    assert got["value"].count(" - ") == 6 and len(re.findall(r"\d", got["value"])) == 1
    assert all(w[0].isupper() for w in got["value"].split(" - "))
    for words in (2, 25):
        assert bridge.error("generate_passphrase", {"request": {"words": words, "separator": ""}}) == UNSATISFIABLE


def test_password_strength_reports(bridge):
    assert bridge.ok("password_strength", {"password": ""}) == {"bits": 0, "level": "weak", "label": "", "notes": []}
    got = bridge.ok("password_strength", {"password": "PASSWORD"})
    assert list(got) == ["bits", "level", "label", "notes"]
    assert got["bits"] == 4 and got["notes"][0] == "This is one of the first passwords any attacker tries."
    got = bridge.ok("password_strength", {"password": "Password1!"})
    assert got["bits"] == 6 and got["level"] == "weak" and got["label"] == "Weak"
    assert got["notes"][0] == "Contains the common word \u201cpassword\u201d."
    got = bridge.ok("password_strength", {"password": "1234"})
    assert "Digits only \u2014 the search space is tiny." in got["notes"]
