#!/usr/bin/env bash
# Draws the program's icon once (ImageMagick): a logger's case with an upward arrow and a
# progress bar. Writes ui/res/korvex-update.png (256 px, the Linux window and the desktop
# entry) and ui/res/korvex-update.ico (16 to 256 px, the Windows program). The results are
# committed; run this only to change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
out=ui/res
mkdir -p "$out"
convert -size 256x256 xc:none \
    -fill '#1f4e79' -stroke '#0b2540' -strokewidth 6 -draw 'roundrectangle 20,28 236,228 28,28' \
    -fill '#e8eef5' -stroke none -draw 'roundrectangle 44,52 212,164 10,10' \
    -fill '#1f4e79' -draw 'polygon 128,62 178,116 146,116 146,154 110,154 110,116 78,116' \
    -fill '#0b2540' -draw 'roundrectangle 44,184 212,208 8,8' \
    -fill '#3cb043' -draw 'roundrectangle 48,188 160,204 6,6' \
    "$out/korvex-update.png"
convert "$out/korvex-update.png" -define icon:auto-resize=256,64,48,32,24,16 "$out/korvex-update.ico"
