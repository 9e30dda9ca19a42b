#!/usr/bin/env bash
# Every PDF file of the shared corpus converted twice: with one run of the
# page tool a page (TK_PAGES_PER_RUN=1) and with the pages in ranges (the
# program limited to three cores, so that its runs hold several pages each).
# The two must end the same (exit status, what the converter says) and
# their TIFFs must be the same file byte for byte (cmp). The page tool's
# own complaints, which reach the same standard error, are left out: a run
# over a range says once what runs a page say once a page. Prints one line
# per difference and a count at the end; exits 1 when anything differs.
# Usage: ranges-corpus.sh <release build dir> [corpus dir]
set -euo pipefail
build=${1:?release build dir}
corpus=${2:-${TK_CORPUS:-$(dirname "$0")/../../../shared/corpus}}
[ -x "$build/run/tarnwick" ] || { echo "no converter in $build/run" >&2; exit 1; }
[ -d "$corpus/pdf" ] || { echo "no corpus at $corpus" >&2; exit 1; }
for tool in cmp taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private copy of the run folder, so the build's own settings stay.
mkdir -p "$work/prog/cmdline"
cp "$build/run/tarnwick" "$work/prog/"
cp "$build/run"/libtkimagekit.so "$work/prog/" 2>/dev/null || true
# Sources kept, so that the log holds no file and nothing is deleted.
printf '[NoDel]\nORG=1\nTRG=1\n' >"$work/prog/tarnwick.ini"

convert() {  # pdf folder [env...]: converts a copy there; prints status, stderr and the TIFF's name
  local pdf=$1 dir=$2 status=0
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$pdf" "$dir/scan.pdf"
  (cd "$dir" && env TK_HEADLESS=1 "$@" timeout 120 taskset -c 0-2 "$work/prog/tarnwick" scan.pdf \
    </dev/null >/dev/null 2>"$dir/stderr.txt") || status=$?
  echo "status $status"
  grep -Ev '^(Syntax (Warning|Error)|Internal Error|I/O Error|Config Error|Permission Error|Command Line Error|Unimplemented)' \
    "$dir/stderr.txt" | sed "s|$dir|<folder>|g" || true
}

files=0 tiffs=0 differ=0
while IFS= read -r -d '' pdf; do
  files=$((files + 1))
  one=$(convert "$pdf" "$work/one" TK_PAGES_PER_RUN=1)
  ranges=$(convert "$pdf" "$work/ranges")
  if [ "$one" != "$ranges" ]; then
    differ=$((differ + 1))
    echo "differs: $pdf: said"
    diff <(echo "$one") <(echo "$ranges") | head -6 || true
  elif [ -f "$work/one/scan.tif" ] || [ -f "$work/ranges/scan.tif" ]; then
    tiffs=$((tiffs + 1))
    if ! cmp -s "$work/one/scan.tif" "$work/ranges/scan.tif"; then
      differ=$((differ + 1))
      echo "differs: $pdf: the TIFFs"
    fi
  fi
done < <(find "$corpus/pdf" -name '*.pdf' -type f -print0 | sort -z)
echo "$files files, $tiffs converted to a TIFF, $differ differ"
[ "$differ" = 0 ]
