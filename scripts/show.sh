#!/usr/bin/env bash
# Quick start, first command: the tool and pelmora-pc built, then the user's
# own simulated display initialised, written and shown; the other programs
# (the demo, the window renderer, LCDd's driver) built after it.
#   bash scripts/show.sh          as yourself: sudo only for apt-get
#   bash scripts/show.sh FOLDER   the show alone, with programs built or installed there
# Run through sudo, everything after apt-get is the invoking user's: the
# build, and the PC the display lives in.
source "$(dirname "$0")/lib.sh"
if [ $# -gt 1 ]; then
  echo "usage: bash scripts/show.sh [FOLDER]" >&2
  exit 2
fi
given=${1:-}
[ -n "$given" ] || ensure_packages "${BUILD_PACKAGES[@]}" "${CONFIGURE_PACKAGES[@]}"
user=$(invoking_user)
if [ -n "$user" ]; then
  echo "Run through sudo: the build and the display are $user's."
  run_as_user "$user" bash "$ROOT/scripts/show.sh" "$@"
  exit
fi

if [ -z "$given" ]; then
  if [ -e "$BUILD" ] && [ ! -w "$BUILD" ]; then
    echo "$BUILD is not yours to write (an earlier build as root?): sudo chown -R $(id -un): $BUILD, or remove it" >&2
    exit 1
  fi
  build pelmora_show
  BIN="$BUILD/bin"
else
  BIN=$(cd "$given" && pwd)
fi
export PELMORA_UI="${PELMORA_UI:-text}"
pc_dir="${PELMORA_PC_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/pelmora-pc}"
echo
echo "The display is $(id -un)'s, in the emulated PC $pc_dir"
echo "Initialising it (its power stays off for 10 seconds)..."
"$BIN/pelmora" /i
"$BIN/pelmora" /cr 9999       # the credit line with the time, on the first line
"$BIN/pelmora" /sdram 64      # the second line
"$BIN/pelmora" /s Pelmora
"$BIN/pelmora-pc" lcd show

if [ -z "$given" ]; then
  echo
  echo "Building the other programs (the demo, the window renderer, LCDd's driver)..."
  build pelmora_programs
fi
echo
echo "The programs are in $BIN. To run them by name here, put them on your PATH:"
echo "  export PATH=\"$BIN:\$PATH\""
