#!/usr/bin/env bash
# Digests of everything a build writes for a fixed set of jobs: the tool's
# planes and previews for every ink count, method, resolution and sub-mode,
# translate and preview outputs, the exported (calibrated) default set, the
# page API example and Python's arrays. Two builds that print the same lines
# write the same bytes; run it before and after a change that must not
# change any output:
#
#   scripts/output-digests.sh build > before.txt   # ... change, rebuild ...
#   scripts/output-digests.sh build | diff before.txt -
#
# The calibrated tables are the build's own (its data folder), made again
# whenever the calibration's code changes.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$build/tools/virudozi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

digest() { (cd "$1" && find . -type f ! -name README.txt -print0 | sort -z | xargs -0 sha256sum); }

"$tool" testpage -o "$work/page.png" --size 301x203 > /dev/null
"$tool" resources export "$work/defaults" > /dev/null
echo "== resources export"
digest "$work/defaults"

for inks in 1 4 6; do
  for method in threshold matrix diffusion combined; do
    [ "$method" = combined ] && [ "$inks" != 4 ] && continue
    for resolution in 720x720 1440x720 720x1440; do
      for sub in 0 1; do
        out="$work/h-$inks-$method-$resolution-$sub"
        "$tool" halftone "$work/page.png" -o "$out" --quiet --inks "$inks" --method "$method" \
          --resolution "$resolution" --sub-mode "$sub" --brightness 7 --saturation -5
        echo "== halftone $inks $method $resolution sub-mode $sub"
        digest "$out"
      done
    done
  done
done

echo "== halftone --fit, contrast"
"$tool" halftone "$work/page.png" -o "$work/fit" --quiet --fit 150x90 --contrast 20
digest "$work/fit"

for inks in 1 4 6; do
  "$tool" translate "$work/page.png" -o "$work/t$inks.pam" --quiet --inks "$inks" --red-offset 9
done
"$tool" preview "$work/page.png" -o "$work/p.png" --quiet --sharpness 2 --contrast 15
echo "== translate, preview"
(cd "$work" && sha256sum t1.pam t4.pam t6.pam p.png)

page_lib=$(dirname "$(find "$build" -name libvirudozi_page.so -not -path '*/python/*' | head -1)")
cc -std=c11 -I"$root/include" "$root/examples/halftone_png.c" -o "$work/example_bin" \
  -L"$page_lib" -L"$build" -lvirudozi_page -lvirudozi -lpng -Wl,-rpath,"$page_lib:$build"
"$work/example_bin" "$work/page.png" "$work/example" > /dev/null
echo "== page API example"
(cd "$work" && sha256sum example-*.pbm)

if [ -d "$build/python/virudozi" ]; then
  echo "== Python"
  PYTHONPATH="$build/python" /usr/bin/python3 - "$work/page.png" << 'EOF'
import hashlib, sys
import numpy as np
import virudozi
page = virudozi.read_image(sys.argv[1])
for inks in (1, 4, 6):
    for method in ("threshold", "matrix", "diffusion"):
        dots = virudozi.halftone(page, inks=inks, method=method, brightness=5)
        print(inks, method, hashlib.sha256(np.ascontiguousarray(dots).tobytes()).hexdigest())
    inkv = virudozi.translate(page, inks=inks, contrast=-8)
    print(inks, "translate", hashlib.sha256(np.ascontiguousarray(inkv).tobytes()).hexdigest())
shown = virudozi.preview(page, brightness=10, sharpness=1)
print("preview", hashlib.sha256(np.ascontiguousarray(shown).tobytes()).hexdigest())
sim = virudozi.simulate_print(virudozi.halftone(page, inks=4), (720, 720))
print("simulate_print", hashlib.sha256(np.ascontiguousarray(sim).tobytes()).hexdigest())
EOF
fi
