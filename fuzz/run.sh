#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz/ for a bounded time, starting from the
# corpus kept in fuzz/corpus/<target>/ (read only) and, when given, from
# extra seed directories named <target> under SEEDS_DIR, with the dictionary
# fuzz/dict/<target>.dict when there is one. New inputs collect in
# build-fuzz/corpus/<target>/, crashes in build-fuzz/artifacts/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [SEEDS_DIR] [TARGET...]
#
# Prints the executions, executions per second and coverage of each target;
# fails when any target fails.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
seeds="${2:-}"
targets=(page_api mode_table lut lut_halftone preview halftone_resources halftone_row
  resource_folder image_png image_pnm image_tiff image_jpeg image_raster input_profile)
if [ "$#" -gt 2 ]; then targets=("${@:3}"); fi
status=0

mkdir -p build-fuzz/corpus build-fuzz/artifacts
for target in "${targets[@]}"; do
  binary="build-fuzz/fuzz/${target}_fuzz"
  work="build-fuzz/corpus/${target}"
  mkdir -p "$work"
  dirs=("$work" "fuzz/corpus/${target}")
  if [ -n "$seeds" ] && [ -d "$seeds/$target" ]; then dirs+=("$seeds/$target"); fi
  log="build-fuzz/artifacts/${target}.log"
  options=()
  if [ -f "fuzz/dict/${target}.dict" ]; then options+=(-dict="fuzz/dict/${target}.dict"); fi
  # libcups allocates a line of a compressed raster page as the page's header
  # declares (up to 4 GB, and a read buffer of twice that) while it reads a
  # later page's header, before the reader can check the size: only the first
  # page's header passes the reader's own check on its way in. Such an
  # allocation fails here as it would on a machine without the memory (the
  # reader then reports the page), instead of counting as the target's
  # out-of-memory; what the reader itself allocates stays under the limits.
  # Every target that opens images does so as the tool does, by their
  # content, so any of them can reach the raster reader.
  sanitizer="${ASAN_OPTIONS:-}"
  case "$target" in
    image_* | input_profile)
      sanitizer="${sanitizer:+$sanitizer:}max_allocation_size_mb=2048:allocator_may_return_null=1"
      ;;
  esac
  # Inputs that run faster get more of the mutations (-entropic_scale_per_exec_time):
  # the slow ones (a colour job that resamples its grid, a full-size table)
  # stay in the corpus and still get their share, the rest runs more often.
  ASAN_OPTIONS="$sanitizer" "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20 \
    -entropic_scale_per_exec_time=1 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/${target}-" "${options[@]}" \
    "${dirs[@]}" >"$log" 2>&1
  result=$?
  runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
  coverage=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  if [ "$result" -ne 0 ]; then
    echo "FAIL  ${target}: exit ${result} after ${runs:-?} executions; log ${log}"
    grep -E 'ERROR|SUMMARY|contract breach|Test unit written' "$log" | head -10
    status=1
  else
    echo "ok    ${target}: ${runs} executions in ${seconds} s (${rate}/s, ${coverage})"
  fi
done
exit "$status"
