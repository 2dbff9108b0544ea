#!/bin/bash
# run.sh LOADER PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in the given prefix. Output goes to
# files and the script waits for the program itself: Wine's own processes inherit the output handles, and a
# caller that waited for the end of a pipe would wait for them too.
set -u
loader=$1 prefix=$2
shift 2
wine=$(dirname "$0")/wine.sh
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
if ! "$wine" "$loader" --version >/dev/null 2>&1; then
  echo "SKIPPED: $loader cannot run on this machine (32-bit Windows programs need wine32 and, where the kernel"
  echo "runs no 32-bit programs, qemu-user-static registered for i386 in binfmt_misc: scripts/win32-setup)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$wine" "$loader" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit $status
