#!/usr/bin/env bash
# The LV2 in a command-line host: lv2apply (lilv-utils), which gives the plug-in no features, connects
# no atom ports and runs it a sample at a time, must write the very samples kestrune-render writes for
# the same settings, given to each in the window's units.
# Usage: lv2apply-matches-render.sh KESTRUNE_RENDER LV2_FOLDER
set -euo pipefail
render=$1
LV2_PATH=$(cd "$2" && pwd)
export LV2_PATH
command -v lv2apply >/dev/null || { echo "FAIL: lv2apply is not installed (scripts/setup.sh installs lilv-utils)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work KESTRUNE_PREFERENCES_FOLDER=$work/preferences
uri=https://kestrunedsp.com/plugins/kestruneroom

# Little-endian integers of 32 and 16 bits.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

# A 32-bit float WAV: channels, rate, frames, and one impulse of 0.5 at frame 480 in each channel.
float_wav() { # file channels rate frames
    local frame=$(($2 * 4))
    {
        printf "RIFF$(le32 $((36 + $4 * frame)))WAVEfmt $(le32 16)$(le16 3)$(le16 "$2")"
        printf "$(le32 "$3")$(le32 $(($3 * frame)))$(le16 $frame)$(le16 32)data$(le32 $(($4 * frame)))"
        head -c $((480 * frame)) /dev/zero
        for _ in $(seq 1 "$2"); do printf '\x00\x00\x00\x3f'; done
        head -c $((($4 - 481) * frame)) /dev/zero
    } > "$1"
}

# The sample data of a WAV file, whatever chunks come before it.
samples() {
    local file=$1 pos=12 size id total
    total=$(stat -c %s "$file")
    while [ $((pos + 8)) -le "$total" ]; do
        id=$(dd if="$file" bs=1 skip=$pos count=4 2>/dev/null)
        size=$(od -An -t u4 -j $((pos + 4)) -N 4 "$file" | tr -d ' ')
        if [ "$id" = data ]; then
            tail -c +$((pos + 9)) "$file" | head -c "$size"
            return 0
        fi
        pos=$((pos + 8 + size + size % 2))
    done
    return 1
}

failures=0
check() { # name channels rate frames "render settings" "lv2apply settings"
    local input=$work/$1-in.wav
    float_wav "$input" "$2" "$3" "$4"
    # shellcheck disable=SC2086
    "$render" --in "$input" --out "$work/$1-render.wav" --tail 0 $5 >/dev/null
    # shellcheck disable=SC2086
    if ! lv2apply -i "$input" -o "$work/$1-lv2.wav" $6 "$uri" 2>"$work/err"; then
        echo "FAIL $1: lv2apply: $(cat "$work/err")"; failures=$((failures + 1)); return
    fi
    samples "$work/$1-render.wav" > "$work/$1-render.raw"
    samples "$work/$1-lv2.wav" > "$work/$1-lv2.raw"
    if [ "$(stat -c %s "$work/$1-lv2.raw")" -ne $(($4 * 8)) ] || ! cmp -s "$work/$1-render.raw" "$work/$1-lv2.raw"; then
        echo "FAIL $1: lv2apply's output differs from kestrune-render's"; failures=$((failures + 1))
    else
        echo "PASS $1: lv2apply writes what kestrune-render writes"
    fi
}

check stereo-dark-room 2 48000 48000 "type=5 decay=3.5 mix=40 predelay=20 HighCut=6000 earlySize=120" \
    "-c type_number 5 -c decay_s 3.5 -c mix_percent 40 -c predelay_ms 20 -c HighCut_Hz 6000 -c earlySize_ms 120"
check mono-bright-room 1 44100 22050 "type=3 RTBassMultiply=1.5 lateSize=0.8 earlyLateMix=70" \
    "-c type_number 3 -c RTBassMultiply_x 1.5 -c lateSize_amount 0.8 -c earlyLateMix_percent 70"
exit "$failures"
