#!/usr/bin/env bash
# Builds the VST3 and LV2 plug-ins and copies their bundles, without debug information, to ~/.vst3 and
# ~/.lv2, where Linux hosts look. `scripts/install-plugins.sh --uninstall` removes them again.
set -euo pipefail
cd "$(dirname "$0")/.."

bundles=("$HOME/.vst3/KestruneRoom.vst3" "$HOME/.lv2/KestruneRoom.lv2")

case "${1:-}" in
    "") ;;
    --uninstall)
        for bundle in "${bundles[@]}"; do
            if [ -e "$bundle" ]; then
                rm -rf "$bundle"
                echo "removed $bundle"
            fi
        done
        exit 0
        ;;
    *)
        echo "usage: scripts/install-plugins.sh [--uninstall]" >&2
        exit 2
        ;;
esac

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target KestruneRoom_VST3 KestruneRoom_LV2

artefacts=build/release/processor/KestruneRoom_artefacts/RelWithDebInfo
install_bundle() { # bundle destination-folder
    local target
    target="$2/$(basename "$1")"
    mkdir -p "$2"
    rm -rf "$target"
    cp -R "$1" "$target"
    # The build keeps debug information for the tests and debuggers; a host needs none of it.
    find "$target" -name '*.so' -exec strip --strip-unneeded {} +
    echo "installed $target ($(du -sh "$target" | cut -f1))"
}
install_bundle "$artefacts/VST3/KestruneRoom.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/KestruneRoom.lv2" "$HOME/.lv2"
echo "to remove them: $PWD/scripts/install-plugins.sh --uninstall"
