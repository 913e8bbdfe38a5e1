#!/usr/bin/env bash
# The main job on a built tree: make the test page (A4 at 720 dpi) and
# halftone it with four inks by error diffusion; prints where the planes and
# the preview are. `scripts/demo.sh [BUILD]`: BUILD is the build folder
# (build/, the default preset's, when not given; build-tool/ for the tool
# preset's).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${VIRUDOZI_BUILD_DIR:-$root/build}}"
tool="$build/tools/virudozi"
out="$build/demo"

cmake --build "$build" --target virudozi_cli >/dev/null
mkdir -p "$out"
"$tool" testpage -o "$out/testpage.png"
"$tool" halftone "$out/testpage.png" --inks 4 --method diffusion -o "$out/planes"
echo
echo "dot planes (1-bit PBM, one per ink): $out/planes/{cyan,magenta,yellow,black}.pbm"
echo "simulated print:                     $out/planes/preview.png"
