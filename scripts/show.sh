#!/usr/bin/env bash
# Quick start, first command: build, then show the emulated PC the system
# runs on (its parallel port's Plug-and-Play data).
source "$(dirname "$0")/lib.sh"
ensure_packages
build
BIN="$BUILD/bin"
export PELMORA_UI="${PELMORA_UI:-text}"
echo
echo "The emulated PC: ${PELMORA_PC_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/pelmora-pc}"
echo "Initialising the display (its power stays off for 10 seconds)..."
"$BIN/pelmora" /i
"$BIN/pelmora" /cr 9999       # the credit line with the time, on the first line
"$BIN/pelmora" /sdram 64      # the second line
"$BIN/pelmora" /s Pelmora
"$BIN/pelmora-pc" lcd show
echo
echo "The programs are in $BIN. To run them by name here, put them on your PATH:"
echo "  export PATH=\"$BIN:\$PATH\""
