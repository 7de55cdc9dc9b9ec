#!/usr/bin/env bash
# Runs every command of README.md's sh blocks as written, in their order, from the checkout's top folder,
# with HOME in a scratch folder so that installing, removing and presets touch nothing of the user's.
# Left out: scripts/test.sh, which is what runs this. The Standalone runs for 3 s on a private display.
# The installed plug-ins must carry no debug information and keep their entry points, and the uninstall
# must remove them.
# Usage: tests/readme-commands.sh [--clone]; --clone runs them in a fresh clone of the committed tree
# instead (building everything there; scripts/test.sh runs them in its own checkout, a fresh clone in CI).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The build's compiler cache stays where it was before HOME moves.
if [ -z "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null; then
    CCACHE_DIR=$(ccache -k cache_dir) && export CCACHE_DIR
fi
export HOME=$scratch/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME"

if [ "${1:-}" = "--clone" ]; then
    git clone -q "$top" "$scratch/clone" || exit 1
    top=$scratch/clone
fi
cd "$top"

# The README's commands, one a line, continuation lines joined.
commands=()
in_block=0
pending=""
while IFS= read -r line; do
    if [ $in_block -eq 0 ]; then
        [ "$line" = '```sh' ] && in_block=1
        continue
    fi
    if [ "$line" = '```' ]; then
        in_block=0
        continue
    fi
    if [[ "$line" == *\\ ]]; then
        pending+="${line%\\} "
        continue
    fi
    line="$pending$line"
    pending=""
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] || commands+=("$line")
done < README.md

bundle_library() { # bundle
    find "$1" -name '*.so' | head -n 1
}

failures=0
check() { # description, then the test
    local what=$1
    shift
    if "$@"; then echo "  ok: $what"; else echo "  FAIL: $what"; failures=$((failures + 1)); fi
}
installed=("$HOME/.vst3/KestruneRoom.vst3:GetPluginFactory" "$HOME/.lv2/KestruneRoom.lv2:lv2_descriptor")

for command in "${commands[@]}"; do
    # The command itself, without its comment.
    bare=$(sed -E 's/[[:space:]]+#.*$//' <<<"$command")
    if [ "$bare" = "scripts/test.sh" ]; then
        echo "== $command (left out: it is what runs this)"
        continue
    fi
    echo "== $command"
    if [[ "$bare" == */Standalone/KestruneRoom ]]; then
        # It runs until closed: it must start and still be running 3 s later.
        scripts/with-xvfb.sh bash -c '
            eval "$1" >/dev/null 2>&1 & pid=$!
            sleep 3
            if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null; exit 0; fi
            wait "$pid"; echo "it ended at once, with status $?"; exit 1' _ "$bare"
    else
        bash -c "$command"
    fi
    status=$?
    check "exit status 0" [ $status -eq 0 ]

    case "$bare" in
        "scripts/install-plugins.sh")
            for entry in "${installed[@]}"; do
                bundle=${entry%%:*}
                library=$(bundle_library "$bundle")
                check "$bundle has its library" [ -n "$library" ]
                [ -n "$library" ] || continue
                check "$library has no debug information" \
                    bash -c "! readelf -S --wide '$library' | grep -q '\.debug_'"
                check "$library exports ${entry##*:}" \
                    bash -c "nm -D --defined-only '$library' | grep -qw '${entry##*:}'"
            done
            ;;
        "scripts/install-plugins.sh --uninstall")
            for entry in "${installed[@]}"; do
                check "${entry%%:*} is gone" [ ! -e "${entry%%:*}" ]
            done
            ;;
    esac
done

if [ $failures -gt 0 ]; then
    echo "readme-commands: $failures check(s) failed"
    exit 1
fi
echo "readme-commands: all ${#commands[@]} commands ran as written"
