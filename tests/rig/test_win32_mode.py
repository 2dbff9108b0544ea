"""How tests/wine/win32-mode tells a machine's kind, on stand-ins for the 32-bit program, binfmt_misc and Wine's
loader: a program that runs as itself (native), a script that its interpreter runs, as binfmt_misc hands i386
programs to qemu (emulated), bytes that the kernel refuses where binfmt_misc is not there (none) or is there
with no emulator registered (failed); programs that cannot be started, end badly or hang, and loaders that
fail, are refused, are missing or hang (failed whatever runs the program). Also the small 32-bit program
itself, which must wait for its input."""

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


class Kinds(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.programs = StandIns(self.scratch)
        # A binfmt_misc that could take an emulator, and none at all.
        self.binfmt = os.path.join(self.scratch, "binfmt_misc")
        os.makedirs(self.binfmt)
        StandIns.file(self.binfmt, "register", b"", mode=0o200)
        self.no_binfmt = os.path.join(self.scratch, "no-binfmt")

    def answer(self, program, *arguments, binfmt=None):
        """win32-mode's exit code and line, with program as the small 32-bit program."""
        env = dict(os.environ, BRIMVALE_PROBE32=program, BRIMVALE_BINFMT_MISC=binfmt or self.no_binfmt,
                   BRIMVALE_PROBE_TIME_LIMIT="1")
        result = subprocess.run([sys.executable, MODE, *arguments], capture_output=True, text=True, env=env,
                                stdin=subprocess.DEVNULL, timeout=120)
        return result.returncode, result.stdout.strip()

    def test_kinds_from_what_runs(self):
        p = self.programs
        shell = os.path.realpath("/bin/sh")
        missing = os.path.join(self.scratch, "no-loader")
        # (case, program, loader, binfmt_misc, first word, what the reason must name)
        cases = [
            ("runs as itself", p.itself, "/bin/true", None, "native", "itself"),
            ("runs through an interpreter", p.interpreted, "/bin/true", None, "emulated", shell),
            ("refused, no binfmt_misc", p.refused, "/bin/true", None, "none",
             "the kernel refuses 32-bit programs (Exec format error) and binfmt_misc is not available"),
            ("refused, binfmt_misc without an emulator", p.refused, "/bin/true", self.binfmt, "failed",
             "(Exec format error) and no emulator is registered for them in binfmt_misc"),
            ("not to be started", p.unstartable, "/bin/true", None, "failed", "Permission denied"),
            ("ends badly", p.ends_badly, "/bin/true", None, "failed", "but ended with 3"),
            ("hangs", p.hangs, "/bin/true", None, "failed", "still ran after 1 s"),
            ("loader fails", p.itself, "/bin/false", None, "failed", "/bin/false cannot run"),
            ("loader refused", p.interpreted, p.refused, None, "failed", f"{p.refused} cannot run"),
            ("loader missing", p.itself, missing, None, "failed", f"{missing} is not installed"),
            ("loader hangs", p.itself, p.hangs, None, "failed", f"{p.hangs} --version did not end within 1 s"),
        ]
        for case, program, loader, binfmt, kind, named in cases:
            with self.subTest(case):
                code, line = self.answer(program, loader, binfmt=binfmt)
                self.assertEqual(line.split(":")[0], kind, line)
                self.assertEqual(code, 1 if kind == "failed" else 0, line)
                self.assertIn(named, line)

    def test_linux_programs_alone_leave_the_loader_out(self):
        code, line = self.answer(self.programs.interpreted, "--linux", os.path.join(self.scratch, "no-loader"))
        self.assertEqual((code, line), (0, f"emulated: 32-bit programs run here only through "
                                           f"{os.path.realpath('/bin/sh')}"))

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
