#!/usr/bin/env bash
# Peak memory of pixel format changes of a bitmap one row high (where a row
# of colour triples would weigh most), as the process's maximum resident set
# against the bytes of the source and of the result.
#   bench/graphics/memory.sh build/release
set -euo pipefail
build=${1:?usage: memory.sh BUILD_DIR}
probe=$build/bench/graphics_format_probe
[ -x "$probe" ] || { echo "memory.sh: $probe not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "memory.sh: needs /usr/bin/time" >&2; exit 1; }
run() {  # run WIDTH FROM TO
  local out
  out=$(/usr/bin/time -f '%M' "$probe" "$@" 2>&1) || { echo "memory.sh: $probe $* failed: $out" >&2; return 1; }
  read -r source result peak <<<"$(tr '\n' ' ' <<<"$out")"
  awk -v w="$1" -v f="$2" -v t="$3" -v s="$source" -v r="$result" -v p="$peak" 'BEGIN {
    printf "%d x 1, %s to %s bits: source %.0f MB, result %.0f MB, peak resident %.0f MB (%.2f x source + result)\n",
      w, f, t, s / 1e6, r / 1e6, p * 1024 / 1e6, p * 1024 / (s + r) }'
}
run 400000000 1 4
run 400000000 1 8
run 100000000 16 8
run 100000000 24 1
