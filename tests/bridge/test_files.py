"""File commands end to end: adding (dialog and drop), listing, previews,
environment values, replace, export, rename, delete, progress and errors."""
import hashlib
import os
import queue
import time

BAD = {"code": "bad_identifier", "message": "That reference is not valid."}
LOCKED = {"code": "locked", "message": "The vault is locked."}
UNKNOWN_ID = "0" * 31 + "1"
ROW_MEMBERS = ["id", "name", "mime", "size", "folder", "tags", "favorite", "createdAt",
               "updatedAt", "attachedTo", "sensitivity", "sensitivityNote", "previewable", "isEnv"]
SECRETS_NOTE = ("This looks like it contains credentials. It will be encrypted, and its contents "
                "are never sent anywhere.")
KEY_NOTE = ("This looks like a private key. Anyone who obtains it can act as you on whatever it "
            "unlocks.")


def write(path, data):
    path = str(path)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def events(b, name, timeout=0.5):
    """Events of one name that arrive within the timeout (others are dropped)."""
    found = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            e = b.events.get(timeout=max(0.01, deadline - time.time()))
        except queue.Empty:
            break
        if e["event"] == name:
            found.append(e["payload"])
    return found


def wait_event(b, names, timeout=60):
    deadline = time.time() + timeout
    while True:
        e = b.events.get(timeout=max(0.01, deadline - time.time()))
        if e["event"] in names:
            return e


def add(b, *paths, attached_to=None):
    b.harness("dialogs", {"answers": [[str(p) for p in paths]]})
    return b.call("file_add_dialog", {"attachedTo": attached_to})


def add_ok(b, *paths, **kw):
    reply = add(b, *paths, **kw)
    assert "ok" in reply, reply
    return reply["ok"]


def export(b, file_id, dest):
    b.harness("dialogs", {"answers": [str(dest)]})
    return b.call("file_export", {"id": file_id})


def test_add_list_and_rows(vault, tmp_path):
    paths = [write(tmp_path / n, c) for n, c in
             [("cherry.txt", "c"), ("apple.txt", "hello"), ("Banana.txt", "password=hunter2")]]
    ids = add_ok(vault, *paths)
    assert len(ids) == 3 and all(len(i) == 32 for i in ids)
    dialog = events(vault, "harness:dialog")
    assert dialog[0]["kind"] == "pick_files" and dialog[0]["title"] == "Add secure files"
    rows = vault.ok("files_list")
    assert [r["name"] for r in rows] == ["apple.txt", "Banana.txt", "cherry.txt"]
    assert all(list(r) == ROW_MEMBERS for r in rows)
    apple, banana, _ = rows
    assert apple["id"] == ids[1] and apple["mime"] == "text/plain" and apple["size"] == 5
    assert apple["folder"] is None and apple["tags"] == [] and apple["favorite"] is False
    assert apple["attachedTo"] is None and apple["createdAt"] == apple["updatedAt"] > 0
    assert apple["sensitivity"] == "none_detected" and apple["sensitivityNote"] is None
    assert apple["previewable"] is True and apple["isEnv"] is False
    assert banana["sensitivity"] == "likely_secrets" and banana["sensitivityNote"] == SECRETS_NOTE

    # Still there after locking and unlocking.
    vault.ok("vault_lock")
    vault.ok("vault_unlock", {"password": "correct horse battery"})
    assert [r["id"] for r in vault.ok("files_list")] == [r["id"] for r in rows]


def test_classification_on_add(vault, tmp_path):
    key = write(tmp_path / "holiday.jpg", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n")
    env = write(tmp_path / ".env.production", "A=1\n")
    add_ok(vault, key, env)
    rows = {r["name"]: r for r in vault.ok("files_list")}
    assert rows["holiday.jpg"]["sensitivity"] == "private_key"
    assert rows["holiday.jpg"]["sensitivityNote"] == KEY_NOTE
    assert rows["holiday.jpg"]["mime"] == "image/jpeg" and not rows["holiday.jpg"]["previewable"]
    assert rows[".env.production"]["isEnv"] is True
    assert rows[".env.production"]["mime"] == "text/x-env"


def test_previews(vault, tmp_path):
    big = "x" * 300000
    boundary = "a" * 262143 + "é" + "tail"  # byte 262,144 falls inside the é
    files = {
        "short.txt": "short text\n",
        "big.txt": big,
        "boundary.txt": boundary,
        "latin1.txt": b"caf\xe9",
        "picture.png": "not really a picture",
        ".env": "# c\nexport API_KEY='abc'\nEMPTY=\nNAME=\"zoë\"\nAPI_KEY=second\n",
    }
    ids = add_ok(vault, *[write(tmp_path / n, c) for n, c in files.items()])
    by_name = dict(zip(files, ids))

    def preview(name):
        return vault.ok("file_preview", {"id": by_name[name]})

    assert preview("short.txt") == {"kind": "text", "text": "short text\n", "envKeys": [],
                                    "truncated": False}
    p = preview("big.txt")
    assert p["kind"] == "text" and p["text"] == "x" * 262144 and p["truncated"] is True
    assert preview("boundary.txt") == {"kind": "binary", "text": None, "envKeys": [],
                                       "truncated": True}
    assert preview("latin1.txt")["kind"] == "binary"
    assert preview("picture.png") == {"kind": "binary", "text": None, "envKeys": [],
                                      "truncated": False}
    assert preview(".env") == {"kind": "env", "text": None, "truncated": False, "envKeys": [
        {"key": "API_KEY", "hasValue": True, "length": 3},
        {"key": "EMPTY", "hasValue": False, "length": 0},
        {"key": "NAME", "hasValue": True, "length": 3},
        {"key": "API_KEY", "hasValue": True, "length": 6}]}

    env = by_name[".env"]
    assert vault.ok("file_reveal_env_value", {"id": env, "key": "API_KEY"}) == "abc"
    assert vault.ok("file_reveal_env_value", {"id": env, "key": "EMPTY"}) == ""
    assert vault.error("file_reveal_env_value", {"id": env, "key": "api_key"})["code"] == "not_found"
    assert vault.ok("file_copy_env_value", {"id": env, "key": "NAME"}) is None
    assert vault.harness("clipboard")["ok"] == {"text": "zoë", "secret": True}
    assert vault.error("file_preview", {"id": UNKNOWN_ID})["code"] == "not_found"


def test_skip_reasons_and_messages(vault, tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    readable = write(tmp_path / "ok.txt", "fine")
    missing = str(tmp_path / "missing.txt")
    too_large = str(tmp_path / "huge.bin")
    with open(too_large, "wb") as f:
        f.truncate(2**31 + 1)

    ids = add_ok(vault, str(folder), readable)
    assert len(ids) == 1
    assert add(vault, str(folder))["error"] == {
        "code": "add_failed", "message": "Nothing was added: folders were skipped."}
    assert add(vault, missing, too_large, str(folder), missing)["error"] == {
        "code": "add_failed",
        "message": "Nothing was added: files that are too large and files that could not be "
                   "read and folders were skipped."}
    # Cancelled, or nothing chosen: an empty list, not an error.
    assert vault.ok("file_add_dialog", {"attachedTo": None}) == []
    assert add_ok(vault) == []
    assert len(vault.ok("files_list")) == 1


def test_dropped_files(vault, tmp_path):
    a = write(tmp_path / "a.txt", "a")
    folder = tmp_path / "dir"
    folder.mkdir()
    assert vault.harness("window", {"event": "files_dropped", "paths": [str(folder)]})["ok"] is None
    e = wait_event(vault, {"files:added", "files:add-failed"})
    assert e == {"event": "files:add-failed", "payload": "Nothing was added: folders were skipped."}
    # A drop that adds nothing and skips nothing says nothing; the next drop is the next event.
    vault.harness("window", {"event": "files_dropped", "paths": []})
    vault.harness("window", {"event": "files_dropped", "paths": [a, str(folder)]})
    e = wait_event(vault, {"files:added", "files:add-failed"})
    assert e["event"] == "files:added"
    assert e["payload"] == [r["id"] for r in vault.ok("files_list")]


def test_attach_to_item(vault, tmp_path):
    item = vault.ok("item_create", {"input": {
        "itemType": "secure_note", "name": "Note", "tags": [], "favorite": False, "fields": [],
        "notes": "n"}})
    ids = add_ok(vault, write(tmp_path / "a.txt", "a"), attached_to=item.upper())
    assert vault.ok("files_list")[0]["attachedTo"] == item
    assert vault.ok("item_get", {"id": item})["attachmentCount"] == 1
    assert vault.call("file_add_dialog", {"attachedTo": "nope"})["error"] == BAD
    assert vault.ok("file_delete", {"id": ids[0]}) is None
    assert vault.ok("item_get", {"id": item})["attachmentCount"] == 0
    # No such item: the file is stored and listed, the run reports it could not be added.
    assert add(vault, write(tmp_path / "b.txt", "b"), attached_to=UNKNOWN_ID)["error"] == {
        "code": "add_failed", "message": "Nothing was added: files that could not be read were skipped."}
    assert vault.ok("files_list")[0]["attachedTo"] == UNKNOWN_ID


def test_replace_export_rename_delete(vault, tmp_path):
    file_id = add_ok(vault, write(tmp_path / "notes.txt", "first version"))[0]
    before = vault.ok("files_list")[0]

    # Replace: cancelled, not a local path, then done.
    assert vault.ok("file_replace", {"id": file_id}) is False
    assert events(vault, "harness:dialog")[-1]["title"] == "Choose the replacement file"
    vault.harness("dialogs", {"answers": ["relative/path.txt"]})
    assert vault.error("file_replace", {"id": file_id}) == {
        "code": "open_failed", "message": "That file cannot be read."}
    new_content = os.urandom(600000)
    vault.harness("dialogs", {"answers": [write(tmp_path / "v2.bin", new_content)]})
    assert vault.ok("file_replace", {"id": file_id}) is True
    after = vault.ok("files_list")[0]
    assert after["id"] == file_id and after["name"] == "notes.txt" and after["size"] == 600000
    assert after["createdAt"] == before["createdAt"] and after["updatedAt"] >= before["updatedAt"]

    # Export: cancelled, not a local path, then over an existing file.
    assert vault.ok("file_export", {"id": file_id}) is None
    dialog = events(vault, "harness:dialog")[-1]
    assert dialog["kind"] == "save_file" and dialog["title"] == "Export file"
    assert dialog["suggestedName"] == "notes.txt"
    assert export(vault, file_id, "out.txt")["error"] == {
        "code": "open_failed", "message": "That location cannot be written to."}
    dest = tmp_path / "out" / "notes.txt"
    dest.parent.mkdir()
    write(dest, "old file in the way")
    assert export(vault, file_id, dest)["ok"] == str(dest)
    assert dest.read_bytes() == new_content
    assert sorted(os.listdir(dest.parent)) == ["notes.txt"]

    # Rename: trimmed, type follows the name; blank refused.
    assert vault.ok("file_rename", {"id": file_id, "name": "  id_rsa.pem \t"}) is None
    row = vault.ok("files_list")[0]
    assert row["name"] == "id_rsa.pem" and row["mime"] == "application/x-pem-file"
    assert vault.error("file_rename", {"id": file_id, "name": " \u3000 "}) == {
        "code": "empty_name", "message": "A file needs a name."}

    assert vault.ok("file_delete", {"id": file_id}) is None
    assert vault.ok("files_list") == []
    assert vault.error("file_delete", {"id": file_id})["code"] == "not_found"
    assert vault.error("file_export", {"id": file_id})["code"] == "not_found"


def test_identifiers_checked_first_and_locked_vault(vault, tmp_path):
    file_id = add_ok(vault, write(tmp_path / ".env", "A=1"))[0]
    calls = [("file_preview", {}), ("file_reveal_env_value", {"key": "A"}),
             ("file_copy_env_value", {"key": "A"}), ("file_replace", {}), ("file_export", {}),
             ("file_rename", {"name": "x"}), ("file_delete", {})]
    for cmd, extra in calls:
        assert vault.error(cmd, dict(extra, id="xyz")) == BAD, cmd
        assert "missing required key id" in vault.error(cmd, extra), cmd
    vault.ok("vault_lock")
    assert vault.error("files_list") == LOCKED
    for cmd, extra in calls:
        if cmd in ("file_replace",):
            continue  # asks for the file before it touches the vault
        assert vault.error(cmd, dict(extra, id=file_id)) == LOCKED, cmd
    assert add(vault, write(tmp_path / "b.txt", "b"))["error"] == LOCKED


def test_large_add_reports_progress(vault, tmp_path):
    big = tmp_path / "big.bin"
    size = 64 * 2**20 + 1
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20))
        f.truncate(size)
    start = time.time()
    ids = add_ok(vault, str(big), write(tmp_path / "small.txt", "s"))
    elapsed = time.time() - start
    progress = events(vault, "files:progress")
    assert len(ids) == 2
    assert progress and all(p["name"] == "big.bin" and p["total"] == size for p in progress)
    done = [p["done"] for p in progress]
    assert done == sorted(done) and done[-1] == size
    assert len(progress) <= 10 * elapsed + 2
    out = tmp_path / "back.bin"
    assert export(vault, ids[0], out)["ok"] == str(out)
    with open(big, "rb") as f:
        assert hashlib.sha256(out.read_bytes()).digest() == hashlib.sha256(f.read()).digest()
