"""How tests/wine/win32-mode tells a machine's kind, on stand-ins for the 32-bit program and for Wine's loader:
a program that runs as itself (native), a script that its interpreter runs, as binfmt_misc hands i386 programs
to qemu (emulated), bytes that the kernel refuses (none), and loaders that fail or are missing (none whatever
runs the program). Also the small 32-bit program itself, which must wait for its input."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine")
MODE = os.path.join(WINE, "win32-mode")
sys.path.insert(0, WINE)
import probe32  # noqa: E402
from stand_ins import StandIns  # noqa: E402


def answer(*arguments):
    return subprocess.run([sys.executable, MODE, *arguments], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=120, check=True).stdout.strip()


class Kinds(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.programs = StandIns(self.scratch)

    def test_kinds_from_what_runs(self):
        p = self.programs
        shell = os.path.realpath("/bin/sh")
        missing = os.path.join(self.scratch, "no-loader")
        # (case, program, loader, first word, what the reason must name)
        cases = [
            ("runs as itself", p.itself, "/bin/true", "native", "itself"),
            ("runs through an interpreter", p.interpreted, "/bin/true", "emulated", shell),
            ("refused by the kernel", p.refused, "/bin/true", "none", "Exec format error"),
            ("not to be started", p.unstartable, "/bin/true", "none", "Permission denied"),
            ("loader fails", p.itself, "/bin/false", "none", "/bin/false cannot run"),
            ("loader refused", p.interpreted, p.refused, "none", f"{p.refused} cannot run"),
            ("loader missing", p.itself, missing, "none", f"{missing} is not installed"),
        ]
        for case, program, loader, kind, named in cases:
            with self.subTest(case):
                line = answer("--probe", program, loader)
                self.assertEqual(line.split(":")[0], kind, line)
                self.assertIn(named, line)

    def test_linux_programs_alone_leave_the_loader_out(self):
        line = answer("--linux", "--probe", self.programs.interpreted, os.path.join(self.scratch, "no-loader"))
        self.assertEqual(line, f"emulated: 32-bit programs run here only through {os.path.realpath('/bin/sh')}")

    def test_small_program_waits_for_its_input(self):
        program = os.path.join(self.scratch, "probe32")
        probe32.write(program)
        with open(program, "rb") as f:
            header = f.read(20)
        self.assertEqual(header[:7], b"\x7fELF\x01\x01\x01", "32-bit little-endian ELF")
        self.assertEqual(header[16:20], b"\x02\x00\x03\x00", "an executable for i386")
        runner = [] if self.runs_here(program) else self.emulator()
        process = subprocess.Popen([*runner, program], stdin=subprocess.PIPE)
        try:
            # A program that did not read would end by itself; this one must wait for the byte.
            with self.assertRaises(subprocess.TimeoutExpired):
                process.wait(timeout=2)
        finally:
            process.communicate(b"x", timeout=60)
        self.assertEqual(process.returncode, 0)

    @staticmethod
    def runs_here(program):
        try:
            return subprocess.run([program], stdin=subprocess.DEVNULL, timeout=60).returncode == 0
        except OSError:
            return False

    def emulator(self):
        qemu = shutil.which("qemu-i386-static") or shutil.which("qemu-i386")
        if qemu is None:
            self.skipTest("nothing here runs a 32-bit program")
        return [qemu]


if __name__ == "__main__":
    unittest.main(verbosity=2)
