"""What scripts/win32-setup installs and registers for each kind of machine. It runs on a copy of the scripts
in which root, the package tools, Wine's starter and the small 32-bit program are stand-ins: root only writes
down what it was asked, the packages are all missing (or all there), Wine's loader fails, and the "32-bit
program" is one that runs as itself, one that an interpreter runs, or bytes that the kernel refuses."""

import os
import shutil
import subprocess
import tempfile
import unittest

from stand_ins import StandIns

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINFMT = "/proc/sys/fs/binfmt_misc"

AS_ROOT = """#!/bin/sh
if [ "$1" = tee ]; then echo "tee $2 <- $(cat)"; else echo "$*"; fi >>"$ROOT_LOG"
"""
DPKG_QUERY = """#!/bin/sh
[ "$INSTALLED" = yes ] && echo 'install ok installed'
"""
DPKG = """#!/bin/sh
[ "$1" = --print-foreign-architectures ] && [ "$INSTALLED" = yes ] && echo i386
exit 0
"""


class Setup(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        for name in ("scripts/win32-setup", "tests/wine/win32-mode"):
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), self.path(name))
        self.write("scripts/as-root", AS_ROOT)
        self.write("bin/dpkg-query", DPKG_QUERY)
        self.write("bin/dpkg", DPKG)
        # Wine's loader never runs here: the old set-up took that alone as the sign that an emulator was needed.
        self.write("tests/wine/wine.sh", "#!/bin/sh\nexit 1\n")
        self.log = self.path("root.log")
        self.programs = StandIns(self.scratch)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def write(self, name, text, mode=0o755):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w") as f:
            f.write(text)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def setup_with(self, program, installed=False):
        """Runs the set-up with program as the 32-bit program; its output and what it asked root to do."""
        self.write("tests/wine/probe32.py",
                   f"import shutil\n\n\ndef write(path):\n    shutil.copy({program!r}, path)\n")
        env = dict(os.environ, PATH=self.path("bin") + ":" + os.environ["PATH"], ROOT_LOG=self.log,
                   INSTALLED="yes" if installed else "no")
        result = subprocess.run([self.path("scripts/win32-setup")], capture_output=True, text=True, env=env,
                                stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        asked = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                asked = f.read()
            os.remove(self.log)
        return result.stdout, asked

    def test_emulator_only_where_the_kernel_refuses(self):
        for case, program in (("native", self.programs.itself), ("emulated already", self.programs.interpreted)):
            with self.subTest(case):
                out, asked = self.setup_with(program)
                self.assertIn("dpkg --add-architecture i386", asked)
                self.assertRegex(asked, r"apt-get install .*wine32:i386")
                self.assertNotIn("qemu-user-static", asked)
                self.assertNotIn(BINFMT, asked)
        with self.subTest("refused"):
            out, asked = self.setup_with(self.programs.refused)
            self.assertRegex(asked, r"apt-get install .*wine32:i386")
            self.assertRegex(asked, r"apt-get install .*qemu-user-static")
            if os.path.exists(os.path.join(BINFMT, "register")):
                self.assertRegex(asked, rf"tee {BINFMT}/(register <- :qemu-i386:M:.*:/usr/bin/qemu-i386-static:F"
                                        rf"|qemu-i386 <- 1)")
            else:
                self.assertIn("binfmt_misc is not available", out)

    def test_nothing_asked_when_everything_is_there(self):
        for case, program in (("native", self.programs.itself), ("emulated", self.programs.interpreted)):
            with self.subTest(case):
                out, asked = self.setup_with(program, installed=True)
                self.assertEqual(asked, "")
                self.assertTrue(out.startswith("win32-setup: none: "), out)  # the stand-in loader fails

    def test_machine_that_cannot_start_the_program_gets_a_reason(self):
        out, asked = self.setup_with(self.programs.unstartable)
        self.assertEqual(asked, "")
        self.assertEqual(out.splitlines(), ["win32-setup: none: a 32-bit program cannot be started here: "
                                            "Permission denied"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
