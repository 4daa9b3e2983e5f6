#!/usr/bin/env bash
# Draws the brand images under public/brand/ with ImageMagick. They are
# committed; run this again only to change them.
#   waveform.png  five rounded bars, black on transparent (used as a mask)
#   app-icon.png  the bars in white on the accent-blue rounded square
#   favicon.png   the app icon at 64 px
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/public/brand
mkdir -p "$out"

# The bars of a waveform filling a square of the given size, shifted by offset.
bars() {
  local size=$1 offset=$2 draw=""
  local width=$((size * 10 / 96)) gap=$((size * 7 / 96))
  local x=$(((size - 5 * width - 4 * gap) / 2 + offset))
  for height in 34 62 84 62 34; do
    local h=$((height * size / 96))
    local y=$(((size - h) / 2 + offset))
    draw+=" roundrectangle $x,$y $((x + width - 1)),$((y + h - 1)) $((width / 2)),$((width / 2))"
    x=$((x + width + gap))
  done
  echo "$draw"
}

convert -size 96x96 xc:none -fill black -draw "$(bars 96 0)" -strip "PNG32:$out/waveform.png"
convert -size 256x256 xc:none -fill '#245bfa' -draw "roundrectangle 8,8 247,247 56,56" \
  -fill white -draw "$(bars 168 44)" -strip "PNG32:$out/app-icon.png"
convert "$out/app-icon.png" -resize 64x64 -strip "PNG32:$out/favicon.png"
