#!/usr/bin/python3
"""Builds data/wordlist.txt, the 2,048-word passphrase list compiled into Wrenfold.

Source
  Debian's wamerican (/usr/share/dict/american-english) decides which words
  exist; Debian's scowl (/usr/share/dict/scowl/*-words.NN) gives each word its
  commonness level (10 = the most common English words, 20, 35, ...). Both come
  from SCOWL by Kevin Atkinson, under a permissive licence (see data/README.md).

Selection
  1. Entries made of 3 to 9 lowercase letters a-z only (no capitals, so no
     proper names or abbreviations; no apostrophes, accents or hyphens).
  2. Inflected forms whose stem is also a dictionary word are dropped
     (plurals, -ed, -ing, -ly, -est), so the list holds base words.
  3. A curated exclusion list drops offensive, grim, slangy or easily
     misspelt words, and words that read like another word.
  4. The list runs from "able" to "zone": nothing sorts outside that range,
     and the two ends hold exactly the anchor words below.
  5. For each length the quota is filled from the most common level down;
     in the level that overflows, words are taken at evenly spaced positions
     of its alphabetical order, so the list spreads over the whole alphabet.

The result is checked for every required property; any mismatch exits
non-zero. Standard library only; output is byte-for-byte deterministic for a
given pair of source packages (2020.12.07-2 at the time of writing).

Usage: /usr/bin/python3 tools/make_wordlist.py [output path]
"""

import hashlib
import os
import re
import sys

DICT = "/usr/share/dict/american-english"
SCOWL_DIR = "/usr/share/dict/scowl"
LEVELS = (10, 20, 35, 40, 50)

QUOTA = {3: 71, 4: 355, 5: 564, 6: 618, 7: 367, 8: 72, 9: 1}
TOTAL = 2048
TOTAL_BYTES = 13363

HEAD = ["able", "about", "above", "absorb", "access", "accord", "acid", "acorn"]
TAIL = ["zenith", "zephyr", "zeppelin", "zero", "zipper", "zodiac", "zone"]

# Offensive, violent, grim, medical, slangy or confusing words. Kept explicit so
# a reviewer can see every judgement call.
EXCLUDE = set(
    """
    abort abortion abuse abused abuser addict adult affair aids alcohol
    anal anus arse arson ass assault asshole attack autopsy
    bastard beat beating bigot bitch blood bloody bomb bomber bondage boob booze
    breast brothel bullet bully burial butt
    cancer casket cocaine cock coffin colon condom corpse crap crime criminal
    cripple crotch cult cunt cyanide
    damn dead deadly death devil dick die died dildo disease drug drugs drunk dumb dung
    enema erotic execute exile
    fag faggot fart fatal feces fetish fetus fight firearm fondle fuck funeral
    gay genital ghetto gonad gore gun gunfire gunman guts
    hang hanging harlot hate hatred hell heroin hitler homo hooker horny hostage
    idiot incest infect insane
    jerk jihad junkie
    kill killer killing kinky knife
    lesbian lethal liquor lust lynch
    maniac massacre meth molest moron morgue murder murderer
    naked nazi negro nigger nipple nude nudity
    opium orgasm orgy
    pee penis perish pervert piss poison poop porn porno prick prison pubic puke
    queer
    racism racist rape raped rapist rectum retard riot rifle
    sadism sadist scum semen sex sexual sexy shit shoot shooting slave slavery slay
    slut smut sperm stab stupid suicide swastika
    terror testicle tit tits toilet torture turd
    ugly urine
    vagina vomit
    wank war wartime weapon whore womb wound
    agony bigotry brutal bugger cynical deity devious dismal famine filthy freak
    idiotic kidnap lousy misery missile naughty priest rabid racial repent sermon
    sinful sordid virgin worship wrath
    anguish combat convict creep culprit demise derange despise disgust drivel
    ethnic gospel grave grief hideous horrid horrify madness marital obscene
    religion revenge scandal screw sexist threat tragedy witch
    """.split()
)
# Spellings that are hard to remember or easily typed wrong, and look-alikes
# of more common words.
EXCLUDE |= set(
    """
    advert analog analogue appall assort aught borne err info buoy colonel cough datum disc
    french gauge gnaw gnome hes hiccup its knack knell lain leach lorry mod
    petrol pharaoh physic psalm putt queue rhyme rhythm roman sieve sovereign
    thigh whilst wreak yacht
    """.split()
)

LINE_RE = re.compile(r"^[a-z]{3,9}$")


def fail(message):
    sys.stderr.write("make_wordlist: " + message + "\n")
    sys.exit(1)


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="strict") as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        fail("cannot read %s (%s); install the Debian packages wamerican and scowl" % (path, e))


def commonness_levels():
    """Maps each word to the lowest (most common) SCOWL level that lists it."""
    level = {}
    for n in LEVELS:
        # english-words holds the spellings shared by every variant, so words
        # spelt differently in American and British English never qualify.
        for w in read_lines(os.path.join(SCOWL_DIR, "english-words.%d" % n)):
            if w not in level:
                level[w] = n
    return level


def is_inflection(w, known):
    def has(stem):
        return len(stem) >= 3 and stem in known

    if w.endswith("ies") and has(w[:-3] + "y"):
        return True
    if w.endswith("es") and has(w[:-2]):
        return True
    if w.endswith("s") and not w.endswith("ss") and has(w[:-1]):
        return True
    if w.endswith("ied") and has(w[:-3] + "y"):
        return True
    if w.endswith("ed") and (has(w[:-2]) or has(w[:-1])):
        return True
    if w.endswith("ed") and len(w) > 4 and w[-3] == w[-4] and has(w[:-3]):
        return True
    if w.endswith("ing") and (has(w[:-3]) or has(w[:-3] + "e")):
        return True
    if w.endswith("ing") and len(w) > 5 and w[-4] == w[-5] and has(w[:-4]):
        return True
    if w.endswith("ly") and ((len(w) > 5 and has(w[:-2])) or has(w[:-2] + "le")):
        return True
    if w.endswith("ily") and has(w[:-3] + "y"):
        return True
    # Comparatives and superlatives come in pairs; a lone -er/-est word
    # (after, forest, interest) is a word of its own.
    if w.endswith("er") and (has(w[:-2] + "est") or has(w[:-1] + "st")):
        return True
    if w.endswith("ier") and has(w[:-3] + "iest"):
        return True
    if w.endswith("est") and (has(w[:-3] + "er") or has(w[:-2] + "r")):
        return True
    return False


def evenly_spaced(words, k):
    """k words at evenly spaced positions of the sorted input (deterministic)."""
    n = len(words)
    return [words[(2 * i + 1) * n // (2 * k)] for i in range(k)]


def build():
    source = read_lines(DICT)
    known = {w for w in source if re.fullmatch(r"[a-z]+", w)}
    level = commonness_levels()

    for w in HEAD + TAIL:
        if w not in known:
            fail("anchor word %r is missing from %s" % (w, DICT))

    def in_range(w):
        if w < HEAD[0] or w > TAIL[-1]:
            return False
        if w <= HEAD[-1] or w >= TAIL[0]:
            return False  # the ends hold the anchors only
        return True

    candidates = sorted(
        w
        for w in known
        if LINE_RE.match(w)
        and w in level
        and in_range(w)
        and w not in EXCLUDE
        and not is_inflection(w, known)
    )

    chosen = list(HEAD + TAIL)
    for length, quota in sorted(QUOTA.items()):
        need = quota - sum(1 for w in chosen if len(w) == length)
        for n in LEVELS:
            if need == 0:
                break
            tier = [w for w in candidates if len(w) == length and level[w] == n]
            take = tier if len(tier) <= need else evenly_spaced(tier, need)
            chosen.extend(take)
            need -= len(take)
        if need:
            fail("only %d words of length %d available" % (quota - need, length))
    return sorted(chosen)


def check(words, text):
    if len(words) != TOTAL:
        fail("expected %d words, got %d" % (TOTAL, len(words)))
    if len(set(words)) != TOTAL:
        fail("duplicate words")
    if words != sorted(words):
        fail("not sorted")
    for w in words:
        if not LINE_RE.match(w):
            fail("bad word %r" % w)
        if w in EXCLUDE:
            fail("excluded word %r" % w)
    counts = {n: 0 for n in QUOTA}
    for w in words:
        counts[len(w)] += 1
    if counts != QUOTA:
        fail("length counts %r differ from %r" % (counts, QUOTA))
    if words[: len(HEAD)] != HEAD:
        fail("list starts %r" % words[: len(HEAD)])
    if words[-len(TAIL) :] != TAIL:
        fail("list ends %r" % words[-len(TAIL) :])
    data = text.encode("ascii")
    if len(data) != TOTAL_BYTES:
        fail("expected %d bytes, got %d" % (TOTAL_BYTES, len(data)))
    if not data.endswith(b"\n") or b"\r" in data or b"\n\n" in data:
        fail("bad line structure")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "wordlist.txt")
    words = build()
    text = "".join(w + "\n" for w in words)
    check(words, text)
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    digest = hashlib.sha256(text.encode("ascii")).hexdigest()
    print("wrote %s: %d words, %d bytes, sha256 %s" % (out, len(words), len(text), digest))


if __name__ == "__main__":
    main()
