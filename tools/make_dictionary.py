#!/usr/bin/python3
"""Builds data/dictionary.txt, the word list the strength estimator segments with.

Source: Webster's Second International (1934, public domain) as shipped by the
Debian package miscfiles: /usr/share/dict/web2 (single words) and
/usr/share/dict/web2a.gz (compound entries such as "abacus major").

How the counts are reached:
  1. Every line of web2 is lowercased; lines that are not 3 to 7 letters a-z
     are dropped; duplicates (web2 lists "Aaron" and "aaron" style pairs) are
     merged. This gives 56,783 words (1,252 / 4,896 / 9,782 / 17,266 / 23,587
     of lengths 3..7).
  2. web2 alone cannot reach the target size, so the list is topped up from the
     same dictionary's compound entries: each web2a line is split at every
     non-letter, the pieces are lowercased, and pieces of 3 to 7 letters that
     are not already words are candidates. For each length the candidates are
     ranked by the number of web2a lines they occur in (most first, ties
     alphabetically) and the first 48 / 110 / 199 / 203 / 136 of lengths 3..7
     are taken.
  3. The union is sorted (byte order) and written one word per line, each
     line ended by a line feed.

Result: 57,479 words (1,300 / 5,006 / 9,981 / 17,469 / 23,723), 402,183 bytes,
beginning "aal", "aalii", "aam", "aani", "aaron" and ending "zythem", "zythia",
"zythum", "zyzomys". Every one of these properties is checked; the script exits
non-zero without writing anything if one does not hold.

Usage: tools/make_dictionary.py [OUTPUT]   (default: data/dictionary.txt)
Standard library only; the output is deterministic.
"""

import collections
import gzip
import pathlib
import re
import sys

WEB2 = pathlib.Path("/usr/share/dict/web2")
WEB2A = pathlib.Path("/usr/share/dict/web2a.gz")

MIN_LEN, MAX_LEN = 3, 7
WORD = re.compile(r"[a-z]{%d,%d}" % (MIN_LEN, MAX_LEN))

EXPECTED_BASE = {3: 1252, 4: 4896, 5: 9782, 6: 17266, 7: 23587}
TOP_UP = {3: 48, 4: 110, 5: 199, 6: 203, 7: 136}
EXPECTED_BY_LEN = {3: 1300, 4: 5006, 5: 9981, 6: 17469, 7: 23723}
EXPECTED_TOTAL = 57479
EXPECTED_BYTES = 402183
EXPECTED_FIRST = ["aal", "aalii", "aam", "aani", "aaron"]
EXPECTED_LAST = ["zythem", "zythia", "zythum", "zyzomys"]


def fail(msg):
    print(f"make_dictionary: {msg}", file=sys.stderr)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def counts_by_length(words):
    counts = collections.Counter(len(w) for w in words)
    return {n: counts.get(n, 0) for n in range(MIN_LEN, MAX_LEN + 1)}


def base_words():
    check(WEB2.is_file(), f"{WEB2} is missing (install the Debian package miscfiles)")
    text = WEB2.read_text(encoding="ascii")
    words = {line.strip().lower() for line in text.split("\n")}
    words = {w for w in words if WORD.fullmatch(w)}
    got = counts_by_length(words)
    check(got == EXPECTED_BASE, f"web2 gives {got}, expected {EXPECTED_BASE}")
    return words


def top_up(base):
    check(WEB2A.is_file(), f"{WEB2A} is missing (install the Debian package miscfiles)")
    with gzip.open(WEB2A, "rt", encoding="ascii") as f:
        lines = f.read().split("\n")
    occurrences = collections.Counter()
    for line in lines:
        pieces = {p.lower() for p in re.split(r"[^A-Za-z]+", line)}
        for p in pieces:
            if WORD.fullmatch(p) and p not in base:
                occurrences[p] += 1
    extra = set()
    for n, take in TOP_UP.items():
        ranked = sorted((w for w in occurrences if len(w) == n),
                        key=lambda w: (-occurrences[w], w))
        check(len(ranked) >= take, f"only {len(ranked)} web2a candidates of length {n}")
        extra.update(ranked[:take])
    return extra


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "data" / "dictionary.txt"

    base = base_words()
    words = sorted(base | top_up(base))
    data = "".join(w + "\n" for w in words).encode("ascii")

    check(len(words) == EXPECTED_TOTAL, f"{len(words)} words, expected {EXPECTED_TOTAL}")
    check(len(set(words)) == len(words), "duplicate words")
    check(all(WORD.fullmatch(w) for w in words), "a word is not 3-7 letters a-z")
    got = counts_by_length(words)
    check(got == EXPECTED_BY_LEN, f"lengths {got}, expected {EXPECTED_BY_LEN}")
    check(words == sorted(words), "not sorted")
    check(len(data) == EXPECTED_BYTES, f"{len(data)} bytes, expected {EXPECTED_BYTES}")
    check(words[:5] == EXPECTED_FIRST, f"begins {words[:5]}, expected {EXPECTED_FIRST}")
    check(words[-4:] == EXPECTED_LAST, f"ends {words[-4:]}, expected {EXPECTED_LAST}")

    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(data)
    print(f"wrote {out}: {len(words)} words, {len(data)} bytes")


if __name__ == "__main__":
    main()
