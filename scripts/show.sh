#!/usr/bin/env bash
# Quick start, first command: build, then show the emulated PC the system
# runs on (its parallel port's Plug-and-Play data).
source "$(dirname "$0")/lib.sh"
ensure_packages
build
PC="$BUILD/bin/pelmora-pc"
echo
echo "The emulated PC: ${PELMORA_PC_DIR:-\$XDG_STATE_HOME/pelmora-pc}"
"$PC" reg query 'HKLM\SYSTEM\CurrentControlSet\Enum\ACPI\PNP0401' /s
"$PC" clock show
echo
echo "Its display, on the parallel port at the Plug-and-Play data's LPT1:"
"$PC" lcd show
