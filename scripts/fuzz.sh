#!/usr/bin/env bash
# Builds the column reader's libFuzzer harness (build/fuzz/fuzz/fuzz_column) and runs it.
#   scripts/fuzz.sh                       10 minutes on one core, corpus in build/fuzz/corpus
#   FUZZ_SECONDS=3600 scripts/fuzz.sh     longer
#   scripts/fuzz.sh -runs=0 crash-file    extra arguments go to the fuzzer (e.g. a reproducer)
# A clang that links -fsanitize=fuzzer is used when there is one; otherwise clang-16 and
# libfuzzer-16-dev are installed first (scripts/setup.sh --fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

works() {  # does "$1" build and link a fuzzer?
  command -v "$1" >/dev/null 2>&1 || return 1
  local dir
  dir=$(mktemp -d)
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' > "$dir/t.cpp"
  "$1" -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  local ok=$?
  rm -rf "$dir"
  return $ok
}
cxx=""
for c in clang++-16 clang++; do
  if works "$c"; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  scripts/setup.sh --fuzz
  cxx=clang++-16
fi
cc=${cxx/clang++/clang}

cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DFOURSTREAM_FUZZ=ON -DFOURSTREAM_TESTS=OFF >/dev/null
cmake --build build/fuzz --target fuzz_column -j 2
mkdir -p build/fuzz/corpus
# One process, one core.
exec build/fuzz/fuzz/fuzz_column -max_total_time="${FUZZ_SECONDS:-600}" \
  -max_len=8192 -dict=fuzz/dict.txt -artifact_prefix=build/fuzz/ "$@" \
  build/fuzz/corpus build/fuzz/fuzz/seed_corpus
