#!/bin/bash
# run.sh LOADER PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the given prefix. Output goes to
# files and the script waits for the program itself: Wine's own processes inherit the output handles, and a
# caller that waited for the end of a pipe would wait for them too.
set -u
loader=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$loader" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit $status
