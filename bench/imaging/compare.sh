#!/usr/bin/env bash
# Whole-program comparison: image_probe (load + write a pixel map) beside
# pnmtopnm and ImageMagick reading the same page images and writing the same
# output. Usage: bench/imaging/compare.sh BUILD_DIR (a release build).
set -euo pipefail
build=${1:?usage: compare.sh BUILD_DIR}
probe=$build/bench/image_probe
[ -x "$probe" ] || { echo "no $probe" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An A4 page: 300 dpi as a bitmap, 600 dpi as a pixel map.
convert-im6.q16 -seed 3 -size 2480x3508 xc:gray +noise Random -threshold 50% pbm:"$work/a4-300.pbm"
convert-im6.q16 -seed 4 -size 4960x7016 xc:gray +noise Random -depth 8 ppm:"$work/a4-600.ppm"

best() {  # best of 3 wall-clock seconds of a command
  local b=999999 s e
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(awk -v s="$s" -v e="$e" -v b="$b" 'BEGIN { d = e - s; print (d < b ? d : b) }')
  done
  printf '%.3f' "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for f in a4-300.pbm a4-600.ppm; do
  p=$(best "$probe" "$work/$f" "$work/out.ppm")
  # pnmtopnm keeps a bitmap a bitmap; ppmtoppm writes the pixel map that the
  # probe writes.
  n=$(best sh -c "pnmtopnm '$work/$f' > '$work/out2.pnm'")
  q=$(best sh -c "ppmtoppm < '$work/$f' > '$work/out4.ppm'")
  m=$(best convert-im6.q16 "$work/$f" ppm:"$work/out3.ppm")
  echo "$f: image_probe ${p}s; pnmtopnm ${n}s ($(ratio "$n" "$p")x the probe's time), ppmtoppm ${q}s ($(ratio "$q" "$p")x), ImageMagick ${m}s ($(ratio "$m" "$p")x)"
done

# A TIFF of 126 bytes that claims 30000 x 30000 grey pixels in one deflate
# strip: how long and how much memory it takes to be refused.
/usr/bin/python3 - "$work/bomb.tif" <<'PY'
import struct, sys
entries = [(256, 3, 30000), (257, 3, 30000), (258, 3, 8), (259, 3, 8), (262, 3, 1),
           (273, 4, 0), (277, 3, 1), (278, 3, 30000), (279, 4, 4)]
offset = 8 + 2 + 12 * len(entries) + 4
data = b"".join(struct.pack("<HHI", t, k, 1) + (struct.pack("<HH", v, 0) if k == 3 else
                struct.pack("<I", offset if t == 273 else v)) for t, k, v in entries)
open(sys.argv[1], "wb").write(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)) + data +
                              b"\0\0\0\0" + b"xxxx")
PY
peak() {  # wall-clock seconds and peak memory in MB of a command
  /usr/bin/time -f '%e s, %M' "$@" 2>&1 >/dev/null | tail -1 | awk -F', ' '{ printf "%s, %.1f MB", $1, $2 / 1024 }'
}
echo "bomb.tif ($(stat -c %s "$work/bomb.tif") bytes, 30000 x 30000): image_probe $(peak "$probe" "$work/bomb.tif" "$work/out.ppm"); tifftopnm $(peak tifftopnm "$work/bomb.tif")"

# TIFFs of many strips of one grey row each (as some scanners write them),
# and one of 16000 x 16000 grey pixels in one deflate strip: time and peak
# memory beside tifftopnm and Pillow reading the same files.
/usr/bin/python3 - "$work" <<'PY'
import os, random, struct, sys, zlib
work = sys.argv[1]
def tiff(name, width, height, strips, rows_per_strip, compression):
    data = b"".join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    arrays = struct.pack("<%dI" % len(strips), *offsets) + struct.pack("<%dI" % len(strips), *map(len, strips))
    array_at = 8 + len(data)
    ifd = array_at + len(arrays)
    n = len(strips)
    one = lambda v: v if n == 1 else None
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression),
               (262, 3, 1, 1), (273, 4, n, one(offsets[0]) or array_at), (277, 3, 1, 1),
               (278, 4, 1, rows_per_strip), (279, 4, n, one(len(strips[0])) or array_at + 4 * n)]
    out = b"II*\0" + struct.pack("<I", ifd) + data + arrays + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    open(os.path.join(work, name), "wb").write(out + b"\0\0\0\0")
random.seed(9)
for name, width, height in (("strips-196605.tif", 10, 196605), ("strips-65535.tif", 30, 65535)):
    rows = [bytes(random.getrandbits(8) for _ in range(width)) for _ in range(height)]
    tiff(name, width, height, rows, 1, 1)
side = 16000
row = bytes(range(256)) * (side // 256) + bytes(side % 256)
tiff("one-strip-16000.tif", side, side, [zlib.compress(row * side, 9)], side, 8)
PY
# A colour page of 8000 x 6000 pixels in one JPEG strip, as scanner
# software writes them.
/usr/bin/python3 - "$work/page.ppm" <<'PY'
import sys
width, height = 8000, 6000
base = bytes(v for x in range(width) for v in (x * 255 // width, 128, 255 - x * 255 // width))
with open(sys.argv[1], "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % (width, height))
    for y in range(height):
        shade = y * 255 // height
        out.write(base[:3 * (y % 64)] + bytes([shade]) * 3 + base[3 * (y % 64) + 3:])
PY
pnmtotiff "$work/page.ppm" > "$work/page-plain.tif" 2>/dev/null
# Stored as RGB (not YCbCr): tifftopnm reads no YCbCr.
tiffcp -c jpeg:r:90 -r 6000 "$work/page-plain.tif" "$work/one-jpeg-strip-8000x6000.tif"
rm -f "$work/page.ppm" "$work/page-plain.tif"
pil() { /usr/bin/python3 -c 'import sys; from PIL import Image; Image.MAX_IMAGE_PIXELS = None; Image.open(sys.argv[1]).load()' "$1"; }
for f in strips-196605.tif strips-65535.tif one-strip-16000.tif one-jpeg-strip-8000x6000.tif; do
  p=$(best "$probe" "$work/$f" /dev/null)
  t=$(best tifftopnm "$work/$f")
  l=$(best pil "$work/$f")
  echo "$f ($(stat -c %s "$work/$f") bytes): image_probe ${p}s; tifftopnm ${t}s ($(ratio "$t" "$p")x the probe's time), Pillow ${l}s ($(ratio "$l" "$p")x)"
  echo "  peak: image_probe $(peak "$probe" "$work/$f" /dev/null); tifftopnm $(peak tifftopnm "$work/$f"); Pillow $(peak /usr/bin/python3 -c 'import sys; from PIL import Image; Image.MAX_IMAGE_PIXELS = None; Image.open(sys.argv[1]).load()' "$work/$f")"
done
echo "load: $(uptime | sed 's/.*load average: //')"
