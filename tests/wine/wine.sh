#!/bin/sh
# wine.sh LOADER [ARGS...]: runs one of Wine's loaders with what it needs on this machine. Everything in the
# rig that starts Wine goes through here.
# Where 32-bit Wine runs under qemu-i386, qemu must reserve the whole 32-bit address space up front, or Wine
# cannot map its shared user data at the fixed address it needs ("c0000018"). Without qemu nothing reads it.
export QEMU_RESERVED_VA=0xffff0000
# No crash debugger: a program that crashes then ends with the exception's code instead of whatever winedbg
# leaves behind, and its output is not buried under a register dump.
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# Wine's one word on a thread that exhausted its stack is an error of its virtual memory channel, and on heap
# misuse (with the heap checks that prefix.sh turns on) an error or warning of its heap channel: kept on
# whatever the caller asked for, so that such a run shows them (see crash-lines).
export WINEDEBUG="${WINEDEBUG:+$WINEDEBUG,}err+virtual,err+heap,warn+heap"
exec "$@"
