"""What scripts/win32-setup installs and registers for each kind of machine, and that every step that fails
fails it, naming the step. It runs on a copy of the scripts in which root, the package tools, binfmt_misc, Wine's
starter and loader and the small 32-bit program are stand-ins: root only writes down what it was asked (and
refuses one step when a case says so), the packages are all missing (or all there), binfmt_misc is a folder of
the test's own, and the "32-bit program" is one that runs as itself, one that an interpreter runs, bytes that
the kernel refuses, or a file that cannot be started."""

import os
import shutil
import subprocess
import tempfile
import unittest

from stand_ins import StandIns

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

AS_ROOT = """#!/bin/sh
if [ "$1" = tee ]; then line="tee $2 <- $(cat)"; else line="$*"; fi
echo "$line" >>"$ROOT_LOG"
if [ -n "$FAIL_ON" ]; then
  case $line in *"$FAIL_ON"*) exit 1 ;; esac
fi
exit 0
"""
DPKG_QUERY = """#!/bin/sh
[ "$INSTALLED" = yes ] && echo 'install ok installed'
"""
DPKG = """#!/bin/sh
[ "$1" = --print-foreign-architectures ] && [ "$INSTALLED" = yes ] && echo i386
exit 0
"""
# Wine's starter: the loader runs unless a case says it does not.
WINE_SH = """#!/bin/sh
[ "$WINE_RUNS" = yes ]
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
        self.write("tests/wine/wine.sh", WINE_SH)
        self.loader = self.write("wine", "")
        self.log = self.path("root.log")
        self.programs = StandIns(self.scratch)
        self.binfmt = self.path("binfmt_misc")

    def path(self, name):
        return os.path.join(self.scratch, name)

    def write(self, name, text, mode=0o755):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w") as f:
            f.write(text)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def binfmt_with(self, *entries):
        """binfmt_misc as the case has it: None for none at all, else its register and these entries."""
        shutil.rmtree(self.binfmt, ignore_errors=True)
        if entries != (None,):
            for entry in ("register", *entries):
                self.write(f"binfmt_misc/{entry}", "", mode=0o200)

    def setup_with(self, program, installed=False, fail_on="", wine_runs=True):
        """Runs the set-up with program as the 32-bit program; its exit code, output and what it asked root."""
        self.write("tests/wine/probe32.py",
                   f"import shutil\n\n\ndef write(path):\n    shutil.copy({program!r}, path)\n")
        env = dict(os.environ, PATH=self.path("bin") + ":" + os.environ["PATH"], ROOT_LOG=self.log,
                   INSTALLED="yes" if installed else "no", FAIL_ON=fail_on, WINE_RUNS="yes" if wine_runs else "no",
                   BRIMVALE_BINFMT_MISC=self.binfmt, BRIMVALE_WIN32_LOADER=self.loader)
        result = subprocess.run([self.path("scripts/win32-setup")], capture_output=True, text=True, env=env,
                                stdin=subprocess.DEVNULL, timeout=120)
        asked = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                asked = f.read()
            os.remove(self.log)
        return result.returncode, result.stdout, asked

    def test_emulator_only_where_the_kernel_refuses(self):
        self.binfmt_with()
        for case, program in (("native", self.programs.itself), ("emulated already", self.programs.interpreted)):
            with self.subTest(case):
                code, out, asked = self.setup_with(program)
                self.assertEqual(code, 0, out)
                self.assertIn("dpkg --add-architecture i386", asked)
                self.assertRegex(asked, r"apt-get install .*wine32:i386")
                self.assertNotIn("qemu-user-static", asked)
                self.assertNotIn(self.binfmt, asked)
        # (case, entries of binfmt_misc, what root must be asked to write there)
        refused = [
            ("refused, no entry yet", (), rf"tee {self.binfmt}/register <- :qemu-i386:M:.*:/usr/bin/qemu-i386-static:F"),
            ("refused, entry switched off", ("qemu-i386",), rf"tee {self.binfmt}/qemu-i386 <- 1"),
        ]
        for case, entries, written in refused:
            with self.subTest(case):
                self.binfmt_with(*entries)
                code, out, asked = self.setup_with(self.programs.refused)
                # Root only wrote it down, so the stand-in is still refused: a set-up that did not take.
                self.assertEqual(code, 1, out)
                self.assertIn("32-bit Wine does not run after the set-up: failed: the kernel refuses", out)
                self.assertRegex(asked, r"apt-get install .*wine32:i386")
                self.assertRegex(asked, r"apt-get install .*qemu-user-static")
                self.assertRegex(asked, written)

    def test_nothing_asked_when_everything_is_there(self):
        for case, program, kind in (("native", self.programs.itself, "native"),
                                    ("emulated", self.programs.interpreted, "emulated")):
            with self.subTest(case):
                code, out, asked = self.setup_with(program, installed=True)
                self.assertEqual((code, asked), (0, ""), out)
                self.assertTrue(out.startswith(f"win32-setup: {kind}: "), out)

    def test_a_machine_that_cannot_run_32_bit_programs_by_its_nature_is_left_unreadied(self):
        self.binfmt_with(None)
        code, out, asked = self.setup_with(self.programs.refused)
        self.assertEqual(code, 0, out)
        self.assertIn(f"mount -t binfmt_misc binfmt_misc {self.binfmt}", asked)
        self.assertEqual(out.splitlines()[-1],
                         "win32-setup: binfmt_misc is not available, so nothing can run 32-bit programs here")

    def test_every_failing_step_fails_the_set_up_and_names_it(self):
        self.binfmt_with()
        # (case, program, entries of binfmt_misc, the step that fails, whether Wine runs, the last line)
        cases = [
            ("the architecture", self.programs.itself, (), "dpkg --add-architecture", True,
             "could not add the i386 architecture"),
            ("the package lists", self.programs.itself, (), "apt-get update", True,
             "could not update the package lists"),
            ("the install", self.programs.refused, (), "apt-get install", True,
             "could not install wine32:i386 qemu-user-static"),
            ("the registration", self.programs.refused, (), f"tee {self.binfmt}/register", True,
             "could not register qemu-i386 in binfmt_misc"),
            ("the switch-on", self.programs.refused, ("qemu-i386",), f"tee {self.binfmt}/qemu-i386", True,
             "could not enable qemu-i386 in binfmt_misc"),
            ("Wine after it all", self.programs.itself, (), "", False,
             f"32-bit Wine does not run after the set-up: failed: {self.loader} cannot run on this machine"),
            ("a program that cannot be started", self.programs.unstartable, (), "", True,
             "cannot run a 32-bit program here: failed: a 32-bit program cannot be started here: "
             "Permission denied"),
        ]
        for case, program, entries, step, wine_runs, said in cases:
            with self.subTest(case):
                self.binfmt_with(*entries)
                code, out, asked = self.setup_with(program, fail_on=step, wine_runs=wine_runs)
                self.assertEqual(code, 1, out)
                self.assertTrue(out.splitlines()[-1].startswith(f"win32-setup: {said}"), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
