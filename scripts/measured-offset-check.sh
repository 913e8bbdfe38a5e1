#!/usr/bin/env bash
# Resources from real measurements: the offset print characterised in
# Debian's icc-profiles-free (FOGRA39L.ti3, 1617 patches) through
# 'resources from-measurements', its colour chart checked against the
# profile colprof makes from the same file; beside it, 'resources from-icc'
# on that profile. Prints the check's table of each. Needs argyll and
# icc-profiles-free; takes about two minutes of CPU.
#
#   scripts/measured-offset-check.sh [BUILD] [MEASUREMENTS.ti3]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
measured="${2:-/usr/share/color/icc/FOGRA39L.ti3}"
tool="$build/tools/virudozi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$measured" "$work/measured.ti3"
(cd "$work" && colprof -qm -D "$(basename "$measured" .ti3)" measured > colprof.log)
"$tool" resources from-measurements "$work/measured.ti3" -o "$work/from-measurements" \
  --inks 4 --method diffusion > /dev/null
"$tool" resources from-icc "$work/measured.icc" -o "$work/from-icc" --inks 4 > /dev/null
for set in from-measurements from-icc; do
  echo "== $set, checked against colprof's profile of $(basename "$measured")"
  grep -m1 "fits the measurements" "$work/$set/README.txt" | sed 's/^.*; the profile fits/the profile fits/' || true
  "$tool" check-colour --resources "$work/$set" --print-profile "$work/measured.icc" --inks 4 \
    --method diffusion | sed -n '3,5p'
  "$tool" check-colour --resources "$work/$set" --print-profile "$work/measured.icc" --inks 4 \
    --method matrix | sed -n '5p'
done
