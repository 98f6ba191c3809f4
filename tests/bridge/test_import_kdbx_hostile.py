"""Crafted KeePass databases through the import preview: small files whose XML
floods the reader with empty elements, measured by the bridge's own peak
memory, and document type declarations in encodings a byte search misses."""
import gzip
import hashlib
import hmac
import os
import struct

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.padding import PKCS7

PASSWORD = "pw"
AES256 = bytes.fromhex("31c1f2e6bf714350be5805216afc5aff")
AES_KDF = bytes.fromhex("7c02bb8279a74ac0927d114a00648238")
BOUND_KIB = 256 << 10


def kdbx4(xml: bytes, rounds=100) -> bytes:
    """A KDBX 4 file (AES-256, AES-KDF, gzip) holding the XML as it is: the
    reader's job, not KeePass's, is what these files test."""
    seed, kdf_seed, iv = os.urandom(32), os.urandom(32), os.urandom(16)

    def field(fid, value):
        return struct.pack("<BI", fid, len(value)) + value

    def item(kind, name, value):
        return struct.pack("<BI", kind, len(name)) + name + struct.pack("<I", len(value)) + value

    kdf = (b"\x00\x01" + item(0x42, b"$UUID", AES_KDF) + item(0x05, b"R", struct.pack("<Q", rounds))
           + item(0x42, b"S", kdf_seed) + b"\x00")
    header = (struct.pack("<IIHH", 0x9AA2D903, 0xB54BFB67, 0, 4) + field(2, AES256)
              + field(3, struct.pack("<I", 1)) + field(4, seed) + field(7, iv) + field(11, kdf)
              + field(0, b"\r\n\r\n"))
    key = hashlib.sha256(hashlib.sha256(PASSWORD.encode()).digest()).digest()
    ecb = Cipher(algorithms.AES(kdf_seed), modes.ECB()).encryptor()
    for _ in range(rounds):
        key = ecb.update(key)
    transformed = hashlib.sha256(key).digest()
    cipher_key = hashlib.sha256(seed + transformed).digest()
    hmac_base = hashlib.sha512(seed + transformed + b"\x01").digest()

    def block_key(i):
        return hashlib.sha512(struct.pack("<Q", i) + hmac_base).digest()

    inner = (struct.pack("<BI", 1, 4) + struct.pack("<I", 3) + struct.pack("<BI", 2, 64)
             + bytes(64) + struct.pack("<BI", 0, 0))
    padder = PKCS7(128).padder()
    plain = padder.update(gzip.compress(inner + xml, 9)) + padder.finalize()
    enc = Cipher(algorithms.AES(cipher_key), modes.CBC(iv)).encryptor()
    body = enc.update(plain) + enc.finalize()
    out = header + hashlib.sha256(header).digest()
    out += hmac.new(block_key(0xFFFFFFFFFFFFFFFF), header, hashlib.sha256).digest()
    index, at = 0, 0
    while True:
        chunk = body[at:at + (1 << 20)]
        mac = hmac.new(block_key(index), struct.pack("<QI", index, len(chunk)) + chunk,
                       hashlib.sha256).digest()
        out += mac + struct.pack("<I", len(chunk)) + chunk
        if not chunk:
            return out
        index, at = index + 1, at + len(chunk)


def doc(body: str) -> bytes:
    return (f"<KeePassFile><Meta/><Root><Group><Name>Root</Name>{body}</Group></Root>"
            "</KeePassFile>").encode()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field)


def preview(b, path):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("import_preview", {"kind": "kdbx", "password": PASSWORD})


TITLED = "<Entry><String><Key>Title</Key><Value>kept</Value></String></Entry>"


FLOODS = {
    "32 MiB of empty entries": (lambda: "<Entry/>" * (4 << 20), 64, 0),
    "64 MiB of empty fields in one entry":
        (lambda: TITLED[:-8] + "<String/>" * ((64 << 20) // 9) + "</Entry>", 128, 1),
    "64 MiB of unknown and empty elements":
        (lambda: "<Group/><x a='1'><y/></x><Entry><Times/></Entry>" * ((64 << 20) // 48), 256, 0),
    "entries kept among empty ones": (lambda: (TITLED + "<Entry/>" * 64) * 40000, 256, 40000),
    "a few MiB of file: unknown elements with random attributes":
        (lambda: "".join(f"<x a='{os.urandom(24).hex()}'><Entry/></x>" for _ in range(60000)),
         6 << 10, 0),
}


@pytest.mark.parametrize("what", FLOODS)
def test_a_flood_of_empty_elements_stays_within_the_bound(vault, tmp_path, what):
    body, file_kib, total = FLOODS[what]
    path = tmp_path / "flood.kdbx"
    path.write_bytes(kdbx4(doc(body())))
    assert path.stat().st_size <= file_kib << 10
    pid = vault.proc.pid
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # the bridge's peak starts again from what it holds now
    before = status_kib(pid, "VmRSS")
    reply = preview(vault, path)
    grew = status_kib(pid, "VmHWM") - before
    assert "ok" in reply, reply
    assert reply["ok"]["total"] == total
    assert grew < BOUND_KIB, f"{what}: the bridge's peak grew {grew >> 10} MiB"


def utf16(text: str, big_endian=False) -> bytes:
    return text.encode("utf-16-be" if big_endian else "utf-16-le")


ENTITY = ('<!DOCTYPE KeePassFile [<!ENTITY t "from the entity">]><KeePassFile><Root><Group>'
          '<Entry><String><Key>Title</Key><Value>&t;</Value></String></Entry></Group></Root>'
          '</KeePassFile>')
DECL16 = '<?xml version="1.0" encoding="UTF-16"?>'


TYPED = {
    "UTF-16LE with a byte order mark": b"\xff\xfe" + utf16(DECL16 + ENTITY),
    "UTF-16BE with a byte order mark": b"\xfe\xff" + utf16(DECL16 + ENTITY, True),
    "UTF-16LE without one": utf16(DECL16 + ENTITY),
    "UTF-8": ENTITY.encode(),
}


@pytest.mark.parametrize("what", TYPED)
def test_a_document_type_is_refused_in_any_encoding(vault, tmp_path, what):
    xml = TYPED[what]
    path = tmp_path / "typed.kdbx"
    path.write_bytes(kdbx4(xml))
    reply = preview(vault, path)
    assert reply.get("error", {}).get("code") == "bad_import", (what, reply)
    assert "declare a document type" in reply["error"]["message"]
    assert vault.ok("items_list") == []
