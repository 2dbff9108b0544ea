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
    status=$?
    wineserver -w >>"$log" 2>&1 </dev/null
    if [ $status -ne 0 ]; then
      echo "wineboot failed with $status:"; cat "$log"; exit 1
    fi
    echo "Wine prefix ready: $prefix"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1
    echo "Wine server stopped"
    ;;
  *) echo "usage: prefix.sh create|stop LOADER PREFIX" >&2; exit 2 ;;
esac
