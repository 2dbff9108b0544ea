#!/bin/bash
# gtest.sh LOADER PREFIX PROGRAM [ARGS...]: runs a GoogleTest program under Wine (through run.sh) and passes
# only when it ends with 0 and has written GoogleTest's own report of the whole run, in which every test ran. A
# program that crashes, or that something ends from inside a test, never writes that report, whatever its exit
# code says. Only a loader that cannot run here, found before the program starts, ends it with 77.
set -u
loader=$1 prefix=$2 program=$3
shift 3
here=$(dirname "$0")
. "$here/loader.sh"
export WINEPREFIX=$prefix
require_loader "$loader"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
report=$scratch/report.xml
name=$(basename "$program")
# The report's path as the Windows program sees it, on Wine's Z: drive.
"$here/run.sh" "$loader" "$prefix" "$program" "--gtest_output=xml:Z:${report//\//\\}" "$@"
status=$?
if [ ! -s "$report" ] || ! grep -q '</testsuites>' "$report"; then
  echo "FAILED: $name ended with $status without GoogleTest's report of the run" \
       "(it crashed, or was ended from inside a test)"
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "FAILED: $name ended with $status"
  exit 1
fi
# Every test that the run knew of ran to its end: a skipped test (GTEST_SKIP) ends with the result "skipped",
# a disabled one is "suppressed", and a run that found no test at all proves nothing.
tests=$(grep -c '<testcase ' "$report")
completed=$(grep -c '<testcase [^>]* result="completed"' "$report")
if [ "$tests" -eq 0 ] || [ "$completed" -ne "$tests" ]; then
  echo "FAILED: $name passed without running every test: $completed of $tests ran to their end"
  exit 1
fi
exit 0
