#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing,
# so that a second run touches nothing.
#   scripts/deps.sh          everything ./test needs
#   scripts/deps.sh run      only what building the programs needs (./run)
set -euo pipefail

# The programs: compiler, build tools and the libraries they link.
KPX_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libpng-dev libopencv-dev qt6-base-dev
  file  # cpack -G DEB tells the programs from the data files with it
  python3-ezdxf hershey-fonts-data  # kpx-cad2job reads DXF drawings and writes labels in a stroke font
)
# The tests, benchmarks, sanitizer and fuzz builds, and the Python tests.
KPX_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-pytest
  python3-setuptools python3-venv  # the Python client's offline install into a virtual environment
  xvfb xauth
)
if [ "${1:-}" != run ]; then KPX_PACKAGES+=("${KPX_TEST_PACKAGES[@]}"); fi

missing=()
for p in "${KPX_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
