#!/usr/bin/env bash
# Builds libFuzzer targets of the readers of outside text with clang (ASan
# and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds per
# target] [targets...] (default 600 s, targets text_codings and code_page:
# percent, Base64, hex, integer, size and list texts; conversions between
# code pages, UTF-8 and wide text). The corpora start from a few real
# inputs of each kind. Exits non-zero when a fuzzer left a crash, leak or
# timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets text_codings code_page
mkdir -p "$out/text_codings" "$out/code_page"
n=0
for t in 'a+b%2F%c3%A9' '%4' 'aGVsbG8gd29ybGQ=' 'aGk' 'SGFsdm8_LQ' '0a1B2c' 'f' '0x1F' '-2147483649' \
  '1.5KB' '+2M' '10b' '12.5000' 'a,b,,c,' 'name=cam%201&id=7'; do
  printf '%s' "$t" >"$out/text_codings/seed$n"; n=$((n + 1))
done
# The first byte picks the page: 0 ANSI, 2 GBK, 3 GB18030, 4 UTF-8, 5 UTF-16LE, 7 Western.
n=0
for t in '\x02\xd6\xd0\xce\xc4' '\x04\xe4\xb8\xad\xe6\x96\x87' '\x03\x81\x30\x81\x30\xd6\xd0' '\x00\xd6\xd0cam' \
  '\x07caf\xe9' '\x04\xe4\xb8' '\x05a\x01b\x01' '\x00\xf0\x9f\x98\x80' '\x0b+AGE-'; do
  printf "$t" >"$out/code_page/seed$n"; n=$((n + 1))
done

for target in "${targets[@]}"; do
  case "$target" in
    text_codings) sources=("$root"/util/string/{url_coding,base64,hex,text,size_text}.cpp); max_len=4096 ;;
    code_page) sources=("$root"/util/string/code_page.cpp "$root"/platform/code_page/*.cpp); max_len=1024 ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  fuzz_link "$target" "$root/tests/util/string/fuzz/${target}_fuzzer.cpp" "${sources[@]}" "${fuzz_log_sources[@]}" \
    -lpthread
  fuzz_run "$target" $max_len
done
fuzz_finish
