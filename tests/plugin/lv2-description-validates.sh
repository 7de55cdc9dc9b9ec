#!/usr/bin/env bash
# The built LV2 bundle's description against the LV2 schemas (lv2_validate, Debian's lv2-dev). The
# project's own files (manifest.ttl, dsp.ttl) must give no error and no warning. JUCE's ui.ttl gives two
# errors that no host minds (ui:noUserResize given as extension data, opts:interface as a feature), and
# nothing more. Usage: lv2-description-validates.sh BUNDLE
set -euo pipefail
bundle=$1
ours=$(lv2_validate "$bundle/manifest.ttl" "$bundle/dsp.ttl" 2>&1 || true)
if grep -qE '^(error|warn)' <<<"$ours"; then
    echo "FAIL: lv2_validate finds fault with the project's own description:"
    echo "$ours"
    exit 1
fi
whole=$(lv2_validate "$bundle/manifest.ttl" "$bundle/dsp.ttl" "$bundle/ui.ttl" 2>&1 || true)
errors=$(grep -c '^error' <<<"$whole" || true)
if [ "$errors" -gt 2 ]; then
    echo "FAIL: lv2_validate finds $errors errors with JUCE's ui.ttl added, which gives 2:"
    echo "$whole"
    exit 1
fi
echo "lv2_validate: nothing in the project's own files; $errors errors in JUCE's ui.ttl"
