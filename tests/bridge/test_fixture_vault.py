"""A vault written by an earlier build (tests/fixtures/vault-v1, made by
tests/fixtures/write_vault_v1.py) opens with every item, field, history entry
and folder as that build showed them."""
import json
import os
import shutil
import stat

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


def install_fixture(bridge_data_dir):
    dest = os.path.join(bridge_data_dir, "vaults", "default")
    shutil.copytree(os.path.join(FIXTURES, "vault-v1"), dest)
    # git keeps no empty directories and no modes beyond the executable bit.
    for sub in ("records", "blobs", "blobkeys"):
        os.makedirs(os.path.join(dest, sub), exist_ok=True)
    for root, _, files in os.walk(bridge_data_dir):
        os.chmod(root, stat.S_IRWXU)
        for name in files:
            os.chmod(os.path.join(root, name), stat.S_IRUSR | stat.S_IWUSR)


def shown(b):
    items = b.ok("items_list")
    views = {}
    for summary in items:
        item_id = summary["id"]
        get = b.ok("item_get", {"id": item_id})
        views[item_id] = {
            "get": get,
            "editable": b.ok("item_get_editable", {"id": item_id}),
            "history": [b.ok("item_reveal_history", {"id": item_id, "index": i})
                        for i in range(len(get["history"]))],
        }
    return {"folders": b.ok("folders_list"), "items": items, "views": views}


def test_vault_written_by_an_earlier_build_reads_unchanged(make_bridge, home):
    with open(os.path.join(FIXTURES, "vault-v1.expected.json"), encoding="utf-8") as f:
        expected = json.load(f)
    password = expected.pop("password")
    install_fixture(os.path.join(home, ".local", "share", "com.tidewell.wrenfold"))
    b = make_bridge()
    assert b.ok("vault_status")["exists"] is True
    b.ok("vault_unlock", {"password": password})
    assert b.ok("vault_status")["itemCount"] == len(expected["items"])
    assert shown(b) == expected
    # Every field value once more through the reveal path, and the notes.
    for item_id, view in expected["views"].items():
        for f in view["editable"]["fields"]:
            assert b.ok("item_reveal_field", {"id": item_id, "fieldKey": f["key"]}) == f["value"]
        assert b.ok("item_reveal_field", {"id": item_id, "fieldKey": "notes"}) == \
            view["editable"]["notes"]
