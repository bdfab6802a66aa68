#!/usr/bin/env bash
# Memory at idle: starts the program on a virtual display (a D-Bus session of its own, Xvfb,
# openbox, temporary folders), lets it settle with its main window shown, then closes the window
# (which hides it) and waits a minute. Each time it prints the proportional set size (Pss, from
# /proc/PID/smaps_rollup) and the threads of the program and of every process under it (the web
# engine's page and network processes), and their sum.
#
#   bench/memory.sh [PROGRAM]     default: build/default/src/app/kelvaris
#
# KELVARIS_BENCH_SETTLE (seconds after the window appears, default 20) and KELVARIS_BENCH_HIDDEN
# (seconds hidden, default 60) change the waits. Reading another process's smaps_rollup needs
# the same rights as a debugger; the program forbids that to its own user, so run this as root
# (as CI does). A figure that cannot be read is shown as "?".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(realpath "${1:-$here/../build/default/src/app/kelvaris}")
settle=${KELVARIS_BENCH_SETTLE:-20}
hidden=${KELVARIS_BENCH_HIDDEN:-60}

if [ "${MEMORY_BENCH_INSIDE:-}" != 1 ]; then
  for tool in xvfb-run Xvfb xauth openbox dbus-run-session xdotool wmctrl; do
    command -v "$tool" >/dev/null || { echo "memory: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
  done
  [ -x "$program" ] || { echo "memory: no program at $program (cmake --build --preset default)" >&2; exit 2; }
  work=$(mktemp -d /tmp/kelvaris-memory-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -p "$work"/{data,state,config,cache,runtime,home}
  chmod 700 "$work/runtime"
  touch "$work/Xauthority"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
  export MEMORY_BENCH_WORK="$work" MEMORY_BENCH_INSIDE=1 NO_AT_BRIDGE=1
  unset WAYLAND_DISPLAY DISPLAY
  export GDK_BACKEND=x11
  # The authority file lives in this run's folder, so nothing of the display outlives the run.
  dbus-run-session -- xvfb-run -a -f "$work/Xauthority" -s "-screen 0 1280x800x24" "$0" "$program"
  exit
fi

# ---- inside the session and the display ----
work=$MEMORY_BENCH_WORK
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt "$until" ] || return 1
    sleep 0.2
  done
}

# The process and everything started under it, found through each process's parent in /proc.
family() {
  local -A children=()
  local dir stat rest
  for dir in /proc/[0-9]*; do
    { stat=$(<"$dir/stat"); } 2>/dev/null || continue  # a process that ended meanwhile
    rest=${stat##*) }  # the name may hold blanks and parentheses; the fields after it do not
    read -r _ ppid _ <<<"$rest"
    children[$ppid]+=" ${dir#/proc/}"
  done
  local queue=("$1") pid
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$pid"
    # shellcheck disable=SC2206
    queue+=(${children[$pid]:-})
  done
}

# Prints one line a process and the sum: threads, Pss (with its anonymous, file and shared-memory
# parts) and the private memory, in MiB. The file part is the libraries' pages, shared out among
# every process on the computer that maps them: it falls while other programs using the web
# engine run. The anonymous part is the processes' own and does not.
report() {
  echo "memory: $1"
  printf '  %-8s %7s %9s %8s %8s %8s %8s  %s\n' pid threads 'Pss MiB' anon file shmem private name
  local pid
  for pid in $(family "$2"); do
    local name threads rollup
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo '?')
    rollup=$(awk '/^Pss:/ {p=$2} /^Pss_Anon:/ {a=$2} /^Pss_File:/ {f=$2} /^Pss_Shmem:/ {s=$2}
                  /^Private_(Clean|Dirty):/ {u+=$2} END {if (p != "") print p, a, f, s, u}' \
      "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    echo "$pid $threads ${rollup:-? ? ? ? ?} $name"
  done | awk '
    function mib(kb) { return kb == "?" ? "?" : sprintf("%.1f", kb / 1024) }
    {
      printf "  %-8s %7s %9s %8s %8s %8s %8s  %s\n", $1, $2, mib($3), mib($4), mib($5), mib($6), mib($7), $8
      if ($2 != "?") threads += $2
      if ($3 != "?") { pss += $3; anon += $4; file += $5; shmem += $6; own += $7 }
      if ($3 == "?") unread = 1
    }
    END {
      printf "  %-8s %7d %9s %8s %8s %8s %8s%s\n", "total", threads, mib(pss), mib(anon), mib(file), mib(shmem), mib(own),
        unread ? "  (some figures unreadable)" : ""
    }'
}

openbox >/dev/null 2>&1 &
wm=$!
wait_for 20 wmctrl -m || { echo "memory: the window manager did not start" >&2; exit 1; }

"$program" >"$work/program.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT

if ! wait_for 120 xdotool search --onlyvisible --name '^Kelvaris$'; then
  echo "memory: no window appeared; the program said:" >&2
  cat "$work/program.log" >&2
  exit 1
fi
sleep "$settle"
report "window shown, ${settle} s after it appeared" "$pid"

wmctrl -c Kelvaris
wait_for 20 bash -c "! xdotool search --onlyvisible --name '^Kelvaris\$'" ||
  { echo "memory: closing did not hide the window" >&2; exit 1; }
sleep "$hidden"
report "window hidden for ${hidden} s" "$pid"
