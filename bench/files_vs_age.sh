#!/usr/bin/env bash
# Stores, verifies and exports a 1 GiB file through wrenfold-bridge and times
# age (X25519 recipient) encrypting and decrypting the same file in the same
# run; the bridge's peak resident memory above its unlocked idle size.
# Usage: bench/files_vs_age.sh [--mask-sha] [size-in-MiB]   (default 1024)
#   --mask-sha (or WF_BENCH_MASK_SHA=1): the bridge's SHA-256 runs as on a CPU
#   without SHA extensions (OPENSSL_ia32cap masks sha_ni; age does not use it).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v age >/dev/null || ! command -v age-keygen >/dev/null; then
  # The peer is only needed here, so it is installed here and nowhere else.
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y age >/dev/null; else sudo apt-get install -y age >/dev/null; fi
fi
[[ -x build/bin/wrenfold-bridge ]] || ./scripts/build build
mask=()
if [[ ${1:-} == --mask-sha ]]; then mask=(--mask-sha); shift; fi
exec /usr/bin/python3 bench/files_vs_age.py "${mask[@]}" build/bin/wrenfold-bridge "${1:-1024}"
