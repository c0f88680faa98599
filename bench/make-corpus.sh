#!/usr/bin/env bash
# Builds the benchmark corpora from files of this machine (nothing is
# downloaded): text.bin, the C headers of /usr/include, and binary.bin, the
# shared libraries of /usr/lib; 64 MB each, in a fixed order.
#   bench/make-corpus.sh [OUTDIR]   (default: build/bench-data)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench-data}
size=$((64 * 1024 * 1024))
mkdir -p "$out"
if [ ! -s "$out/text.bin" ]; then
  find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c "$size" > "$out/text.bin" || true
fi
if [ ! -s "$out/binary.bin" ]; then
  find /usr/lib/x86_64-linux-gnu /usr/bin -maxdepth 1 -type f -size +16k -print0 | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c "$size" > "$out/binary.bin" || true
fi
ls -l "$out"/text.bin "$out"/binary.bin
