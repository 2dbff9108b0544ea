#!/usr/bin/python3
"""probe32.py PATH: writes a 32-bit Linux program of 109 bytes to PATH that reads one byte from its standard
input and exits 0. Whatever runs it is what runs 32-bit Linux programs here, 32-bit Wine's loader among them:
the kernel itself, an emulator that binfmt_misc hands it to, or nothing ("Exec format error"). It needs no
library and no wine32, so it answers before either is installed.
"""

import os
import struct
import sys

BASE = 0x08048000
HEADER_SIZE = 52
PROGRAM_HEADER_SIZE = 32
# read(0, esp, 1), then exit(0), through int 0x80: the system calls of the i386 ABI.
CODE = bytes.fromhex(
    "b803000000"  # mov eax, 3 (read)
    "31db"        # xor ebx, ebx (standard input)
    "89e1"        # mov ecx, esp (one byte of the stack)
    "ba01000000"  # mov edx, 1
    "cd80"        # int 0x80
    "b801000000"  # mov eax, 1 (exit)
    "31db"        # xor ebx, ebx (code 0)
    "cd80")       # int 0x80


def program():
    """The bytes of the program: an ELF header, one loadable segment that is the whole file, the code."""
    size = HEADER_SIZE + PROGRAM_HEADER_SIZE + len(CODE)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)  # 32-bit, little-endian, ELF version 1, System V
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1,  # executable, i386, version 1
                                 BASE + HEADER_SIZE + PROGRAM_HEADER_SIZE,  # entry: the code
                                 HEADER_SIZE, 0, 0,  # program headers right after, no sections, no flags
                                 HEADER_SIZE, PROGRAM_HEADER_SIZE, 1, 0, 0, 0)
    segment = struct.pack("<IIIIIIII", 1, 0, BASE, BASE, size, size, 5, 0x1000)  # loadable, read and execute
    return header + segment + CODE


def write(path):
    with open(path, "wb") as f:
        f.write(program())
    os.chmod(path, 0o755)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: probe32.py PATH")
    write(sys.argv[1])
