#!/bin/sh
# The names the web page library takes from the program that loads it: its
# undefined, non-weak symbols that carry no version (Qt's and the system's
# all do).
#   web_page_exports.sh LIBRARY OUT        writes them as a linker dynamic list
#   web_page_exports.sh --check LIBRARY PROGRAM
#                                          fails, naming them, when PROGRAM
#                                          does not export one of them
set -eu

wanted() {
    nm -D --undefined-only "$1" | awk '$1 == "U" && $2 !~ /@/ { print $2 }' | sort -u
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
