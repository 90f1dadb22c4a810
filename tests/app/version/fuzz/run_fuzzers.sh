#!/usr/bin/env bash
# Builds the libFuzzer target of what the update check takes from outside
# (the installer's name made of the answer's URL, the check of a downloaded
# installer against its signature) with clang (ASan and UBSan) and runs it
# for a time budget: run_fuzzers.sh [seconds] [targets...] (default 600 s,
# target installer). Exits non-zero when the fuzzer left a crash, leak or
# timeout artifact (kept in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets installer
# The version manager is a Qt object standing on the gateway and the
# transfer engine; the harness reaches only its name rules, so its sections
# go in one by one and the linker keeps only what is reached.
if fuzz_wanted installer; then
  fuzz_link installer "$root/tests/app/version/fuzz/installer_fuzzer.cpp" \
    "$root"/app/version/{version_manager,installer_signature}.cpp "$root"/util/file/{file_functions,file_digest}.cpp \
    "$root"/util/threads/thread_name.cpp "$root"/util/crypto/md5.cpp "$root"/util/string/{text,hex}.cpp \
    "$root"/platform/threads/*.cpp "${fuzz_log_sources[@]}" -DQT_NO_KEYWORDS $(pkg-config --cflags Qt5Core) -fPIC \
    -ffunction-sections -fdata-sections -fuse-ld=lld -Wl,--gc-sections -lcrypto -lpthread
fi

# URLs as answers name them (kind 0), installers cut or changed after
# signing (kind 1: the offset, then the file), bare signatures (2), keys (3).
c="$out/installer"
mkdir -p "$c"
n=0
for u in 'https://dl.quorvex.test/halvo/HalvoClientSetup_1.6.3.exe?v=64#top' 'https://cdn.test:8443/a/b/Setup%20x.deb' \
  'https://h.test/appconfig.DB' 'https://h.test/..' 'https://h.test/a/b\c:d*e?f' 'file:///etc/passwd' 'setup.db-wal'; do
  printf '\x00%s' "$u" >"$c/url$n"
  n=$((n + 1))
done
printf '\x01\xff\xffMZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xffinstaller body' >"$c/whole"
printf '\x01\x80\x05MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xffinstaller body' >"$c/cut"
printf '\x01\x00\x03MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xffinstaller body' >"$c/changed"
printf '\x02\x40%s' "$(head -c 128 /dev/zero | tr '\0' 'S')installer" >"$c/signature"
{ printf '\x03-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVbGJ0sRx8mBoUoF3E7xVFvQz0p1q\n'
  printf 'Lqu4NnQH0S9rN5KT7bI6c2p2WDsKp3w9wF7pvYh3f8f8bq3yJm2V1oYJ8Q==\n-----END PUBLIC KEY-----\n'; } >"$c/key"
for target in "${targets[@]}"; do
  fuzz_run "$target" 4096
done
fuzz_finish
