#!/usr/bin/env bash
# Speaks one prompt text into an 8 kHz WAVE file: espeak-ng, then sox (to 8000 Hz mono
# 16-bit, leading and trailing silence trimmed, peak at -3 dBFS; -R and -D keep sox
# free of random dither, so the same text gives the same bytes), then our tool.
# Usage: synthesize.sh VOICE TEXT TOOL OUT.wav
set -euo pipefail
voice=$1 text=$2 tool=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v "$voice" -w "$work/spoken.wav" "$text"
sox -V1 -R -D "$work/spoken.wav" -t raw -r 8000 -c 1 -b 16 -e signed-integer "$work/clip.raw" \
  silence 1 0.01 0.1% reverse silence 1 0.01 0.1% reverse rate 8000 norm -3
"$tool" wav "$work/clip.raw" "$out"
