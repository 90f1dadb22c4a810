# Steps the libFuzzer scripts (tests/**/run_*fuzz*.sh) share; a script
# sources this file, then calls:
#   fuzz_init SECONDS "$@"     root, seconds ($1, else SECONDS), targets (the
#                              rest), seed (HALVO_TEST_SEED), a temp folder
#                              $out removed on exit, $artifacts; exits 0 with
#                              "skipped" when clang++ is missing
#   fuzz_targets DEFAULT...    the targets when none were given
#   fuzz_wanted NAME           whether NAME is one of the targets
#   fuzz_sources DIR...        the .cpp files under DIR... (not sql,
#                              secret_store, screen_saver)
#   fuzz_archive NAME SRC...   $out/libNAME.a of clang objects of SRC...
#                              (FUZZ_JOBS at a time, 4 by default; ccache
#                              when there)
#   fuzz_store_archive         $out/libstore.a of the SQL wrapper and the
#                              secret store, built with their packages'
#                              headers (link with fuzz_find_net_libs
#                              sqlcipher libsecret-1)
#   fuzz_section_objects FILE...  appends to fuzz_objects the clang objects
#                              of FILE..., built in sections with the flags
#                              of fuzz_cflags, for a link by lld with
#                              --gc-sections (fuzz_section_link) that keeps
#                              only what the harness reaches
#   fuzz_link NAME HARNESS ARG...   $out/NAME_fuzzer from HARNESS and ARG...
#   fuzz_seed_lines DIR [HEAD] [SUFFIX]  each line of stdin as DIR/seedN
#                              SUFFIX, led by HEAD (a printf format)
#   fuzz_run NAME MAX_LEN [CORPUS]  runs it on CORPUS ($out/NAME by default),
#                              prints its last cov: line and its tail
#   fuzz_finish                shows each crash-, leak-, timeout- or oom-
#                              artifact; exits 1 when there is one or a run
#                              failed, else 0
# Artifacts go to HALVO_FUZZ_ARTIFACTS when set (kept there), else to $out.
#   fuzz_find_net_libs [PKG...]  fuzz_net_libs: the system libraries of the
#                              network library (and of PKG...)
# Also set by fuzz_init: fuzz_flags (the link flags), fuzz_log_sources (the
# log and what it stands on).

fuzz_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"

fuzz_init() {
  root="$fuzz_root"
  seconds="${2:-$1}"
  targets=("${@:3}")
  seed="${HALVO_TEST_SEED:-20261219}"
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  artifacts="${HALVO_FUZZ_ARTIFACTS:-$out}"
  mkdir -p "$artifacts"
  fuzz_status=0
  command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }
  fuzz_flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")
  fuzz_log_sources=("$root"/util/log/log.cpp "$root"/util/time/date_time.cpp
    "$root"/platform/debug_output/debug_output.cpp)
  fuzz_net_libs=()
  fuzz_cflags=()
  fuzz_objects=()
  fuzz_section_link=(-fPIC -fuse-ld=lld -Wl,--gc-sections)
}

fuzz_targets() {
  [ ${#targets[@]} -gt 0 ] || targets=("$@")
  # A list given as one word ("a b") counts as its targets.
  targets=(${targets[*]})
}

fuzz_wanted() { [[ " ${targets[*]} " == *" $1 "* ]]; }

fuzz_sources() {
  find "$@" -name '*.cpp' ! -path '*/util/sql/*' ! -path '*/secret_store/*' ! -path '*/screen_saver/*'
}

fuzz_find_net_libs() {
  fuzz_net_libs=($(pkg-config --libs libevent libevent_pthreads libevent_openssl libcoap-3-notls "$@") -lssl -lcrypto -lz
    -lpthread)
}

fuzz_archive() {
  local name="$1"
  shift
  local cxx=clang++
  command -v ccache >/dev/null && cxx="ccache clang++"
  mkdir -p "$out/obj_$name"
  local f
  for f in "$@"; do echo "$f $out/obj_$name/$(echo "${f#"$root"/}" | tr / _).o"; done |
    FUZZ_CXX="$cxx" xargs -P"${FUZZ_JOBS:-4}" -n2 sh -c '$FUZZ_CXX -std=c++17 -O1 -g \
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -w -I"$0" $FUZZ_CFLAGS -c "$1" \
      -o "$2"' "$root"
  ar rcs "$out/lib$name.a" "$out/obj_$name"/*.o
}

fuzz_store_archive() {
  FUZZ_CFLAGS="$(pkg-config --cflags sqlcipher libsecret-1) -DSQLITE_HAS_CODEC" \
    fuzz_archive store "$root"/util/sql/*.cpp "$root"/platform/secret_store/*.cpp
}

fuzz_section_objects() {
  local f o
  for f in "$@"; do
    o="$out/section_$(echo "${f#"$root"/}" | tr / _).o"
    clang++ "${fuzz_flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "${fuzz_cflags[@]}" -fPIC \
      -ffunction-sections -fdata-sections -w -c "$f" -o "$o"
    fuzz_objects+=("$o")
  done
}

fuzz_link() {
  local name="$1" harness="$2"
  shift 2
  clang++ "${fuzz_flags[@]}" "$harness" "$@" -o "$out/${name}_fuzzer"
}

fuzz_seed_lines() {
  local dir="$1" head="${2:-}" suffix="${3:-}" line n=0
  mkdir -p "$dir"
  while IFS= read -r line; do
    { printf "$head"; printf '%s' "$line"; } >"$dir/seed$n$suffix"
    n=$((n + 1))
  done
}

fuzz_run() {
  local name="$1" max_len="$2" corpus="${3:-$out/$1}" log="$out/$1.log"
  echo "$name libFuzzer: seed $seed, $seconds s"
  "$out/${name}_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || fuzz_status=1
  grep -a ' cov: ' "$log" | tail -n 1 || true
  tail -n 12 "$log"
}

fuzz_finish() {
  local f
  for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$f" ] || continue
    echo "artifact $f:"
    head -c 400 "$f" | od -c | head -n 8 || true
    fuzz_status=1
  done
  exit "$fuzz_status"
}
