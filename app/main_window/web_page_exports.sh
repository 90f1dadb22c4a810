#!/bin/sh
# The names the web page library takes from the program that loads it: its
# undefined, non-weak symbols that carry no version (Qt's and the system's
# all do) and that none of the libraries it needs defines (a sanitizer's
# runtime defines its own, and the allocation operators, without one).
#   web_page_exports.sh LIBRARY OUT        writes them as a linker dynamic list
#   web_page_exports.sh --check LIBRARY PROGRAM
#                                          fails, naming them, when PROGRAM
#                                          does not export one of them
set -eu

wanted() {
    provided=$(mktemp)
    ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r needed; do
        nm -D --defined-only "$needed" 2>/dev/null | awk '{ sub(/@.*/, "", $3); print $3 }'
    done | sort -u > "$provided"
    nm -D --undefined-only "$1" | awk '$1 == "U" && $2 !~ /@/ { print $2 }' | sort -u | comm -23 - "$provided"
    rm -f "$provided"
}

if [ "$1" = "--check" ]; then
    library=$2
    program=$3
    missing=$(wanted "$library" | while read -r name; do
        nm -D --defined-only "$program" | awk '{ print $3 }' | grep -qxF "$name" || echo "$name"
    done)
    if [ -n "$missing" ]; then
        echo "$program does not export what $library takes from it:" >&2
        echo "$missing" | c++filt >&2
        exit 1
    fi
    exit 0
fi

library=$1
out=$2
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
{
    echo "{"
    wanted "$library" | sed 's/.*/  "&";/'
    echo "};"
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
