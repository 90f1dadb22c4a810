#!/usr/bin/env bash
# Builds libFuzzer targets of the program's start-up readers with clang
# (ASan and UBSan) and runs each for a time budget: run_fuzzers.sh [seconds
# per target] [targets...] (default 600 s, target deployment_file: the
# deployment settings file). The corpus starts from real deployment files.
# Exits non-zero when a fuzzer left a crash, leak or timeout artifact (kept
# in HALVO_FUZZ_ARTIFACTS when that names a folder).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../support/fuzz/libfuzzer.sh"
fuzz_init 600 "$@"
fuzz_targets deployment_file
# The network layer the reader hands its endpoints and roots to, as an
# archive of clang objects, so that only what the harness reaches is linked.
fuzz_archive program $(fuzz_sources "$root"/util "$root"/platform "$root"/net/aio "$root"/net/utils "$root"/net/gateway)
# The reader and the program files it asks (the server host rule, the
# names of the deployment's settings, with the store those live in) stand
# on the rest of the program: they are built in sections and linked by lld,
# which drops what the harness never calls and asks for nothing it referred
# to.
fuzz_cflags=($(pkg-config --cflags Qt5Core sqlcipher libsecret-1) -DSQLITE_HAS_CODEC)
fuzz_section_objects "$root"/{app/program/deployment_settings,app/account/login/account_login_input}.cpp \
  "$root"/{app/halvo_app_config_manager,ui/widgets/translated_text,platform/secret_store/secret_store}.cpp \
  "$root"/util/sql/*.cpp
fuzz_find_net_libs Qt5Core sqlcipher libsecret-1
for target in "${targets[@]}"; do
  fuzz_link "$target" "$root/tests/app/program/fuzz/${target}_fuzzer.cpp" "${fuzz_cflags[@]}" "${fuzz_objects[@]}" \
    "${fuzz_section_link[@]}" "$out/libprogram.a" "${fuzz_net_libs[@]}"
done
# Deployment files: every endpoint with a port, an IPv6 host, names and
# settings, a root row (its certificate missing: the reader must refuse),
# one URL with a path, an empty object.
fuzz_seed_lines "$out/deployment_file" '' .json <<'SEEDS'
{"endpoints":{"cameraAppCloudUrl":"https://a.cloud.example","businessCloudUrl":"https://b.cloud.example","businessAppCloudUrl":"https://c.cloud.example","bizCloudUrl":"https://d.cloud.example","shoppingCloudUrl":"https://e.cloud.example","msgAlarmCloudUrl":"https://f.cloud.example","messageCloudUrl":"https://g.cloud.example","findPwdCloudUrl":"https://h.cloud.example","platformWebUrl":"https://web.example:8443/portal","port":8443}}
{"endpoints":{"businessCloudUrl":"https://[2001:db8::1]","platformCertName":"mgmt.example","vpnCertName":"vpn.example"},"settings":{"statistics/endpoint":"https://stats.example","update/packageName":"halvo","statistics/signingSecret":""}}
{"roots":[{"pattern":"*.cloud.example","certificates":["root.pem"]}]}
{"endpoints":{"bizCloudUrl":"https://d.cloud.example/path"}}
{}
SEEDS
# Qt 5.15's own JSON reader leaks the earlier value of a repeated key whose
# value is an object; leaks allocated inside Qt are not the reader's.
printf 'leak:libQt5Core.so\n' >"$out/lsan.supp"
export LSAN_OPTIONS="suppressions=$out/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The harness writes each input as a file under TMPDIR, removed with $out.
export TMPDIR="$out"
for target in "${targets[@]}"; do fuzz_run "$target" 4096; done
fuzz_finish
