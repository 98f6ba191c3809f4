#!/usr/bin/env bash
# Stores, verifies and exports a 1 GiB file through wrenfold-bridge and times
# age (X25519 recipient) encrypting and decrypting the same file in the same
# run; the bridge's peak resident memory above its unlocked idle size.
# Usage: bench/files_vs_age.sh [size-in-MiB]   (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v age >/dev/null || ! command -v age-keygen >/dev/null; then
  # The peer is only needed here, so it is installed here and nowhere else.
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y age >/dev/null; else sudo apt-get install -y age >/dev/null; fi
fi
[[ -x build/bin/wrenfold-bridge ]] || ./scripts/build build
exec /usr/bin/python3 bench/files_vs_age.py build/bin/wrenfold-bridge "${1:-1024}"
