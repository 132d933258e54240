#!/usr/bin/env bash
# The harness's first-tiles shot under the offscreen platform, as
# scripts/screenshots takes it: it exits 0 with one picture saved.
set -euo pipefail
harness="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$harness" --prepare 500 "$home/Music/Halvorine"
timeout 120 "$harness" --first-tiles-shot "$home/shot.png" >"$home/out.txt"
grep -qx "index_ready_at_first_tiles [01]" "$home/out.txt"
test "$(wc -l <"$home/out.txt")" -eq 1
test -s "$home/shot.png"
