#!/usr/bin/env bash
# Builds the libFuzzer target of the registry's value readers with clang
# (ASan and UBSan) and runs it for a time budget: run_fuzzers.sh [seconds]
# [targets...] (default 600 s, target registry_value: value files as
# another program may have left them, and key paths and names written
# through the store). Exits non-zero when the fuzzer left a crash, leak or
# timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets registry_value
fuzz_link registry_value "$root/tests/platform/registry/fuzz/registry_value_fuzzer.cpp" \
  "$root/platform/registry/registry.cpp" "${fuzz_log_sources[@]}" -lpthread
# Value files (a first byte of 0): numbers, texts, the type of the other
# reader, one cut short; then key paths, names and texts, one a line.
mkdir -p "$out/registry_value"
printf '\x00dword:4294967295' >"$out/registry_value/dword_max"
printf '\x00dword:0' >"$out/registry_value/dword_zero"
printf '\x00dword:42949672' >"$out/registry_value/dword_cut"
printf '\x00sz:C:\\Program Files\\Halvo\n' >"$out/registry_value/string"
printf '\x00sz:\xe4\xb8\xad\xe6\x96\x87' >"$out/registry_value/string_utf8"
printf '\x00sz' >"$out/registry_value/tag_cut"
printf '\x01SOFTWARE\\Quorvex\\HalvoClient\nInstallPath\n/opt/halvo' >"$out/registry_value/path"
printf '\x01SOFTWARE\\Quorvex\n\nlast' >"$out/registry_value/default_value"
printf '\x01SOFTWARE\\..\\x\nName\nv' >"$out/registry_value/dot_dot"
# Each input writes files under TMPDIR, removed with $out.
export TMPDIR="$out"
fuzz_run registry_value 4096
fuzz_finish
