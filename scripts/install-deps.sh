#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages
# already present are left alone. Run as root (or with sudo).
#
#   scripts/install-deps.sh          everything CI needs: the build, the
#                                    tests, benchmarks, fuzzers, the Python
#                                    package and the Debian packaging
#   scripts/install-deps.sh --tool   only what building and running the tool
#                                    needs (with the libraries and the print
#                                    filter: `cmake --workflow --preset tool`)
set -euo pipefail

usage="usage: $0 [--tool]"
tool_only=0
case $# in
  0) ;;
  1)
    case $1 in
      --tool) tool_only=1 ;;
      -h | --help)
        echo "$usage"
        exit 0
        ;;
      *)
        echo "$usage" >&2
        exit 2
        ;;
    esac
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac

tool_packages=(
  build-essential cmake ninja-build pkg-config
  liblcms2-dev                        # colour management
  libgs-common                        # the default print profile (default_cmyk.icc) and others
  libpng-dev                          # image input and output of the tool
  libcli11-dev help2man               # the tool's option parsing and its man page
  nlohmann-json3-dev                  # the tool's --json summaries
  libtiff-dev libjpeg62-turbo-dev     # TIFF and JPEG input of the tool, TIFF separations
  libcups2-dev                        # CUPS/PWG raster input of the tool, the CUPS filter
  libtbb-dev                          # oneTBB: the threads that pages and their row batches share
  cups-ppdc                           # ppdc, which compiles the queues' PPDs
  argyll                              # colprof: resources from-measurements fits the printer's profile
)
other_packages=(
  clang libclang-rt-14-dev            # sanitizer and fuzz builds
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-tools                       # tiffinfo: the tests read the separations' tags
  icc-profiles-free                   # measured offset prints (.ti3): the calibration tests' printer
  cups cups-filters                   # cupsd, lp, cupsfilter, rastertohp, imagetoraster: the queue tests
  poppler-utils ghostscript           # PDF pages to raster in the queue tests
  binutils                            # nm, for the export check
  e2fsprogs                           # chattr: the tests' file that may not be replaced
  clang-format                        # the source format check
  valgrind
  python3 python3-dev pybind11-dev python3-numpy python3-pytest
  python3-pil                         # image files in the Python tests
  python3-distributed                 # virudozi.batch: pages over a Dask cluster
  python3-matplotlib                  # virudozi.report: the report's figures
  python3-setuptools python3-wheel python3-venv python3-pip   # pip install of the package
  dpkg-dev debhelper dh-python lintian  # the Debian packages (debian/) and their check
)
packages=("${tool_packages[@]}")
if ((tool_only == 0)); then packages+=("${other_packages[@]}"); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
