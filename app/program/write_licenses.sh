#!/bin/sh
# Writes the licences of the shared libraries PROGRAM links into OUT: the
# Debian copyright file of each package that holds one of them, in package
# order, each under a heading with the package's name. Each LIBRARY is one the
# program loads later (the web page library, FFmpeg's libraries); it and the
# libraries it links count too.
# Usage: write_licenses.sh PROGRAM OUT [LIBRARY...]
set -eu
program=$1
out=$2
shift 2
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT

# Every library as ldd finds it and as its link resolves; with a merged /usr
# the package database may know either form.
libs=$({
    for file in "$program" "$@"; do ldd "$file"; done | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'
    # The file itself, not the development link to it the build names.
    for file in "$@"; do readlink -f "$file"; done
} | sort -u)
paths=""
for lib in $libs; do
    real=$(readlink -f "$lib")
    paths="$paths $lib $real"
    case "$real" in
        /usr/*) paths="$paths ${real#/usr}" ;;
        *) paths="$paths /usr$real" ;;
    esac
done
# shellcheck disable=SC2086
packages=$(dpkg -S $paths 2>/dev/null | sed -n 's/^\([^:,]*\)[:,].*/\1/p' | sort -u)

{
    echo "Licences of the libraries HalvoClient links, from their Debian copyright files."
    for package in $packages; do
        copyright="/usr/share/doc/$package/copyright"
        [ -r "$copyright" ] || continue
        echo
        echo "==== $package ===="
        cat "$copyright"
    done
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
