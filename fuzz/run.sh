#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, ASan, UBSan) in build/lz-fuzz
# and runs it on its seeds; new inputs go to build/lz-fuzz/corpus-TARGET.
# Options are passed to libFuzzer:
#   fuzz/run.sh -runs=10000000            the LZ decoder (lz_fuzz)
#   fuzz/run.sh filter -runs=10000000     filter records and programs (filter_fuzz)
#   fuzz/run.sh ppm -runs=10000000        PPM blocks: model, range decoder, escape codes (ppm_fuzz)
#   fuzz/run.sh text -runs=10000000       message block, HTML texts, translation sources (text_fuzz)
#   fuzz/run.sh archive -runs=10000000    a whole archive file: header walk, comment, test pass (archive_fuzz)
#   fuzz/run.sh script -runs=10000000     the installation script, every pass (script_fuzz)
#   fuzz/run.sh roundtrip -runs=10000000  zekpack's writer packs, the decoder must give the input back (roundtrip_fuzz)
#   fuzz/run.sh all SECONDS               every target in turn, SECONDS each
#   fuzz/run.sh --seeds                   rewrites the LZ seeds from the compressor
#   fuzz/run.sh ppm --seeds               rewrites the PPM seeds
#   fuzz/run.sh archive --seeds           rewrites the encrypted archive seeds with this build's writer
# ZEK_FUZZ_CMP=0 builds without comparison tracing (in build/fuzz-nocmp):
# about twice the executions a second for long runs over a grown corpus,
# at the cost of the guidance that finds new comparisons.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/lz-fuzz
target=lz
if [ "${1:-}" = "all" ]; then
  seconds=${2:-60}
  for t in lz filter ppm text archive script roundtrip; do
    echo "== $t ($seconds s)"
    "$0" "$t" -max_total_time="$seconds" -print_final_stats=1 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || true
  done
  exit 0
fi
case "${1:-}" in
  filter | lz | ppm | text | archive | script | roundtrip)
    target=$1
    shift
    ;;
esac
# FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION: cheap key derivation (see
# crypt/cipher.h), so inputs with fresh salts do not dominate the run.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags="$flags -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
if [ "${ZEK_FUZZ_CMP:-1}" = "0" ]; then
  flags="$flags -fno-sanitize-coverage=trace-cmp"
  build=$root/build/fuzz-nocmp
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEK_TESTS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target zekcore zekwriter zekapp >/dev/null
extra=()
if [ "$target" = "text" ]; then  # the portable parts of ui/ and zekpack's translation reader
  extra=("$root/ui/htmltext.cpp" "$root/tools/zekpack/translation.cpp")
fi
if [ "$target" = "script" ]; then
  extra=("$build/libzekapp.a" "$build/libzekui.a")
fi
if [ "$target" = "roundtrip" ]; then
  extra=("$build/libzekwriter.a")
fi
clang++ -std=c++20 -O1 -g $flags -fsanitize=fuzzer -I"$root" "$root/fuzz/${target}_fuzz.cpp" "${extra[@]}" \
  "$build/libzekcore.a" -o "$build/${target}_fuzz"
if [ "${1:-}" = "--seeds" ] && [ "$target" = "archive" ]; then
  # The encrypted seeds must be written with this build's key derivation:
  # the inputs come out of the stored seed, the writer is this build's.
  cmake --build "$build" --target zekpack >/dev/null
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ASAN_OPTIONS=detect_leaks=0 "$build/zekpack" extract "$root/fuzz/corpus/archive/stored.zek" -C "$work/in" >/dev/null
  echo fuzz >"$work/password"
  for kind in encrypted sealed; do
    extra=(--password-file "$work/password")
    if [ "$kind" = sealed ]; then extra+=(--encrypt-headers); fi
    ASAN_OPTIONS=detect_leaks=0 "$build/zekpack" create --no-module -q --timestamp 1797157757 "${extra[@]}" \
      -o "$root/fuzz/corpus/archive/$kind.zek" -C "$work/in" .
  done
  exit 0
fi
if [ "${1:-}" = "--seeds" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=address,undefined -I"$root" "$root/fuzz/make_seeds.cpp" \
    "$build/libzekwriter.a" "$build/libzekcore.a" -o "$build/make_seeds"
  mkdir -p "$root/fuzz/corpus/$target"
  rm -f "$root/fuzz/corpus/$target"/*
  "$build/make_seeds" "$root/fuzz/corpus/$target" "$target"
  exit 0
fi
corpus=$root/build/lz-fuzz/corpus-$target
mkdir -p "$corpus" "$root/fuzz/corpus/$target"
# A fresh build starts from the corpus the long runs grew (merged to the
# inputs that add coverage, kept in the tree as one archive per target).
grown=$root/fuzz/corpus/grown/$target.tar.gz
if [ -f "$grown" ] && [ -z "$(ls -A "$corpus")" ]; then
  tar -xzf "$grown" -C "$corpus"
fi
exec "$build/${target}_fuzz" -max_len=4096 "$@" "$corpus" "$root/fuzz/corpus/$target"
