#!/usr/bin/env bash
# Builds the programs and the Debian package of them:
#   scripts/package.sh        ->  build/default/lumenar_<version>_amd64.deb
# which `sudo apt install ./build/default/lumenar_*.deb` installs (see the
# docs/deployment.md, "Installing on a projector PC").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
scripts/build.sh --programs default LumenarLaser ServiceDiag RasterBench Diagnostics LumenarStation kpx-headsim kpxcmd kpxhead kpx-dl2ilda
(cd build/default && cpack -G DEB >cpack.log 2>&1) || { cat build/default/cpack.log >&2; exit 1; }
ls build/default/lumenar_*.deb
