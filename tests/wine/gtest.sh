#!/bin/bash
# gtest.sh LOADER PREFIX PROGRAM [ARGS...]: runs a GoogleTest program under Wine (through run.sh) and passes
# only when it ends with 0 and has written GoogleTest's own report of the whole run. A program that crashes, or
# that something ends from inside a test, never writes that report, whatever its exit code says.
set -u
loader=$1 prefix=$2 program=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
report=$scratch/report.xml
# The report's path as the Windows program sees it, on Wine's Z: drive.
"$(dirname "$0")/run.sh" "$loader" "$prefix" "$program" "--gtest_output=xml:Z:${report//\//\\}" "$@"
status=$?
if [ ! -s "$report" ] || ! grep -q '</testsuites>' "$report"; then
  # run.sh's own skip: the loader cannot run here, so nothing ran.
  [ $status -eq 77 ] && exit 77
  echo "FAILED: $(basename "$program") ended with $status without GoogleTest's report of the run" \
       "(it crashed, or was ended from inside a test)"
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "FAILED: $(basename "$program") ended with $status"
  exit 1
fi
exit 0
