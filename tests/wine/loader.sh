# Sourced by the runners: require_loader LOADER ends the script with 77 when Wine's loader cannot run here,
# before anything is started, so that 77 only ever means "not run on this machine". Whether that is a skip or a
# failure is CTest's to say: only the win32 label, on a machine that cannot run 32-bit programs, takes it as a
# skip. WINEPREFIX must be set (Wine refuses to start even --version with a relative one).
require_loader() {
  if ! "$(dirname "${BASH_SOURCE[0]}")/wine.sh" "$1" --version >/dev/null 2>&1; then
    echo "NOT RUN: $1 cannot run on this machine (32-bit Windows programs need wine32 and, where the kernel"
    echo "runs no 32-bit programs, qemu-user-static registered for i386 in binfmt_misc: scripts/win32-setup)"
    exit 77
  fi
}

# crash_line FILE: the first line of Wine's messages in FILE that shows a crash (crash-lines), if any.
crash_line() {
  grep -m1 -E -f <(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/crash-lines") "$1"
}
