#!/bin/bash
# prefix.sh create|stop LOADER PREFIX: makes a fresh private Wine prefix for one test run, or stops its server.
set -u
action=$1 loader=$2 prefix=$3
wine=$(dirname "$0")/wine.sh
. "$(dirname "$0")/loader.sh"
export WINEPREFIX=$prefix WINEDEBUG=-all
require_loader "$loader"
case $action in
  create)
    wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
    mkdir -p "$prefix"
    log=$prefix.log
    # Output to a file, not to the caller's pipe, which Wine's services would hold open.
    "$wine" "$loader" wineboot -i >"$log" 2>&1 </dev/null
    status=$? step=wineboot
    if [ $status -eq 0 ]; then
      # The heap checks of Windows (GlobalFlag 0xF0: tail, free and parameter checks, the whole heap validated at
      # every call), which every program started in the prefix takes on. Wine's heap passes over a block freed
      # twice or written past its end, where that of Windows ends the program; with them it says so (wine.sh
      # keeps its heap channel on, and crash-lines fails the run).
      "$wine" "$loader" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager' /v GlobalFlag \
        /t REG_DWORD /d 0xf0 /f >>"$log" 2>&1 </dev/null
      status=$? step="the heap checks' setting (reg add)"
    fi
    wineserver -w >>"$log" 2>&1 </dev/null
    if [ $status -ne 0 ]; then
      echo "$step failed with $status:"; cat "$log"; exit 1
    fi
    echo "Wine prefix ready: $prefix"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1
    echo "Wine server stopped"
    ;;
  *) echo "usage: prefix.sh create|stop LOADER PREFIX" >&2; exit 2 ;;
esac
