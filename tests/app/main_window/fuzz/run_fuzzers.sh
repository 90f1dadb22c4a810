#!/usr/bin/env bash
# Builds libFuzzer targets of the main window's readers of stored settings
# with clang (ASan and UBSan) and runs each for a time budget:
# run_fuzzers.sh [seconds per target] [targets...] (default 600 s, target
# bubble_settings: the bubble settings text of the configuration file). The
# corpus starts from real settings texts. Exits non-zero when a fuzzer left
# a crash, leak or timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that
# names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets bubble_settings
# The window's services stand on the whole window: built in sections and
# linked by lld, which keeps only the reader and what it calls.
fuzz_cflags=($(pkg-config --cflags Qt5Core Qt5Gui Qt5Widgets))
fuzz_section_objects "$root/app/main_window/halvo_window_services.cpp"
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/app/main_window/fuzz/${target}_fuzzer.cpp" "${fuzz_cflags[@]}" "${fuzz_objects[@]}" \
    "${fuzz_log_sources[@]}" "${fuzz_section_link[@]}" $(pkg-config --libs Qt5Core) -lpthread
done
# Sign, then text: both lists, one list, empty lists, a sign written with
# escapes, the text the settings page writes when nothing is chosen.
mkdir -p "$out/bubble_settings"
n=0
while IFS='|' read -r sign text; do
  printf '%s\n%s' "$sign" "$text" >"$out/bubble_settings/seed$n"
  n=$((n + 1))
done <<'SEEDS'
1@21|{"ipcBubbleTypes":["1@2","1@21"],"nvrBubbleTypes":["2@5"]}
2@6|{"nvrBubbleTypes":["2@5","2@6"]}
|{"ipcBubbleTypes":[],"nvrBubbleTypes":[]}
1@2|{"ipcBubbleTypes":["1\u00402"]}
|{}
SEEDS
# Qt's leaks at exit are not the reader's.
printf 'leak:libQt5Core.so\n' >"$out/lsan.supp"
export LSAN_OPTIONS="suppressions=$out/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for target in "${targets[@]}"; do fuzz_run "$target" 8192; done
fuzz_finish
