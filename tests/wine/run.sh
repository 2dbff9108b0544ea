#!/bin/bash
# run.sh LOADER PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the given prefix. Output goes to
# files and the script waits for the program itself: Wine's own processes inherit the output handles, and a
# caller that waited for the end of a pipe would wait for them too. Ends with the program's exit code, except
# that a run whose Wine messages show a crash fails whatever its code, and a program's own 77 is a failure:
# 77 is kept for "the loader cannot run here", decided before anything starts. A program that still runs after
# BRIMVALE_RUN_TIME_LIMIT seconds (300, stretched by BRIMVALE_TIME_SCALE) is ended, and the run fails with what
# it wrote so far: a program whose heap is broken can hang under Wine where Windows would end it.
set -u
loader=$1 prefix=$2
shift 2
here=$(dirname "$0")
. "$here/loader.sh"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
require_loader "$loader"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
limit=$(( ${BRIMVALE_RUN_TIME_LIMIT:-300} * ${BRIMVALE_TIME_SCALE:-1} ))
SECONDS=0
# timeout ends with 124 when it sent TERM, 137 when the program needed KILL as well.
timeout --kill-after=10 "$limit" "$here/wine.sh" "$loader" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
late=no
{ [ $status -eq 124 ] || [ $status -eq 137 ]; } && [ $SECONDS -ge "$limit" ] && late=yes
cat "$scratch/out"
cat "$scratch/err" >&2
crash=$(crash_line "$scratch/err")
if [ $late = yes ]; then
  echo "FAILED: $(basename "$1") still ran after $limit s and was ended${crash:+; it crashed: $crash}" >&2
  status=1
elif [ -n "$crash" ]; then
  echo "FAILED: $(basename "$1") crashed (exit code $status): $crash" >&2
  [ $status -ne 0 ] && [ $status -ne 77 ] || status=1
elif [ $status -eq 77 ]; then
  echo "FAILED: $(basename "$1") ended with 77, which is no skip: only a loader that cannot run is one" >&2
  status=1
fi
exit $status
