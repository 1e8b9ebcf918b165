#!/usr/bin/env bash
# Installs what Corvane needs to build and run on Debian 12 / Ubuntu, when it is missing,
# then configures and builds it into ./build: the targets named as arguments (run.sh builds
# only the program), or everything, the tests included. Used by run.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

# qt6-translations-l10n: Qt's own texts (standard buttons, file dialogs) in Japanese.
# qt6-image-formats-plugins: WebP, TIFF and more, the formats collectors' pictures come in.
# dpkg-dev: dpkg-shlibdeps, with which cpack names the package's library dependencies.
# xvfb, dbus, at-spi2-core: an X display and the screen readers' bus, on which one test
# checks what a screen reader hears.
packages=(build-essential cmake qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
          libsqlite3-dev fonts-noto-cjk qt6-qpa-plugins qt6-translations-l10n
          qt6-image-formats-plugins libzip-dev pkg-config dpkg-dev
          xvfb dbus at-spi2-core)

bash tools/install_missing.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build build -j "$(nproc)" "${targets[@]}"
