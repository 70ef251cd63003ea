# What the guest's scripts share; run.sh sources it, with OUT (the folder
# shared with the host, at the same path on both) and PELMORA_BIN_DIR set.
# The guest runs it with the host's own bash and tools, in chroot.
export PATH="$PELMORA_BIN_DIR:$PATH" PELMORA_UI=text
# The kernel's modules, put there by init.sh.
KERNEL_MODULES=/tmp/kernel

# load_port: the kernel's parallel-port driver (which probes the port as it
# loads) and ppdev, whose /dev/parport0 the tool takes.
load_port() {
  modprobe -d "$KERNEL_MODULES" parport_pc && modprobe -d "$KERNEL_MODULES" ppdev
}
unload_port() {
  modprobe -d "$KERNEL_MODULES" -r ppdev parport_pc
}

# record NAME COMMAND...: runs it; its output (and errors) in OUT/NAME.out,
# its exit status in OUT/NAME.status, for the host to read.
record() {
  local name="$1"
  shift
  "$@" >"$OUT/$name.out" 2>&1
  echo $? >"$OUT/$name.status"
}

# checkpoint NAME: tells the host the guest is at NAME and waits (a minute
# at most) until the host lets it go on.
checkpoint() {
  : >"$OUT/at-$1"
  local tries=0
  while [ ! -e "$OUT/go-$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || { echo "checkpoint $1: the host never let the guest go on" >&2; exit 99; }
    sleep 0.05
  done
}

# own_pc DIR USER: a PC folder for USER (a uid) at DIR in the guest's tmpfs,
# in a folder of that user's own.
own_pc() {
  mkdir -p "$(dirname "$1")"
  chown "$2:$2" "$(dirname "$1")"
  chmod 700 "$(dirname "$1")"
}

# setup_port BACKEND: the kernel's port driver loaded, and the PC that
# PELMORA_PC_DIR names with parport0 as its LPT1, through BACKEND: ppdev,
# or ioperm with no driver of the kernel on the port at all, so that only
# the port instructions reach it.
setup_port() {
  load_port || return 1
  pelmora-pc ports use parport0 >/dev/null || return 1
  if [ "$1" = ioperm ]; then
    pelmora-pc ports ioperm || return 1
    unload_port || return 1
  fi
}

# lcdd_config [USER]: /tmp/LCDd.conf, LCDd on 127.0.0.1:13666 with the
# build's pelmora.so on the PC that PELMORA_PC_DIR names; with USER, LCDd
# runs as that user once the driver is up.
lcdd_config() {
  cat >/tmp/LCDd.conf <<END
[server]
DriverPath=$PELMORA_BIN_DIR/
Driver=pelmora
Bind=127.0.0.1
Port=13666
Foreground=yes
ReportToSyslog=no
ReportLevel=2
ServerScreen=no
Heartbeat=off
WaitTime=2
${1:+User=$1}

[pelmora]
Size=16x2
PCDir=$PELMORA_PC_DIR
END
}

# lcdd_start: LCDd in the background (its pid in LCDD, its log in
# OUT/LCDd.log), once it takes connections; fails when it ended first.
lcdd_start() {
  LCDd -f -c /tmp/LCDd.conf >>"$OUT/LCDd.log" 2>&1 &
  LCDD=$!
  local try
  for try in $(seq 300); do
    (exec 3<>/dev/tcp/127.0.0.1/13666) 2>/dev/null && return 0
    kill -0 "$LCDD" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# lcdd_stop: SIGTERM; LCDd's exit status in OUT/lcdd-stop.status.
lcdd_stop() {
  kill -TERM "$LCDD"
  wait "$LCDD"
  echo $? >"$OUT/lcdd-stop.status"
}

# lcdd_show TEXT: a client of LCDd's own shows TEXT on the first line, for
# as long as this script runs.
lcdd_show() {
  exec 7<>/dev/tcp/127.0.0.1/13666
  local command answer
  for command in hello "client_set -name guest" "screen_add s" "screen_set s -priority foreground -heartbeat off" \
    "widget_add s t string" "widget_set s t 1 1 {$1}"; do
    echo "$command" >&7
    read -r -t 5 answer <&7 || return 1
    echo "lcdd_show: $command: $answer"
  done
}
