"""What scripts/check-product's static checks refuse: fixtures that import directly an entry point which the
launcher binds at run time (SetThreadDescription from kernel32, ShellExecuteExW from shell32) fail with the
import named, the real product passes; and the names come from the launcher's GetProcAddress calls, so a new one
is checked at once and a call the check cannot read fails it."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXES = ("BRIMVALE_EXE", "BRIMVALE_IMPORTS_SET_THREAD_DESCRIPTION", "BRIMVALE_IMPORTS_SHELL_EXECUTE_EX")


def check(exe, root=ROOT):
    result = subprocess.run([os.path.join(root, "scripts", "check-product"), "--static", exe], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL, timeout=60)
    return result.returncode, result.stdout + result.stderr


class CheckProduct(unittest.TestCase):
    def setUp(self):
        missing = [name for name in EXES if not os.path.isfile(os.environ.get(name, ""))]
        if missing:
            self.skipTest(f"{', '.join(missing)} name no built exe; CTest sets them")
        self.product = os.environ["BRIMVALE_EXE"]

    def test_direct_imports_of_run_time_entry_points_refused(self):
        cases = [
            ("the product", self.product, []),
            ("SetThreadDescription", os.environ["BRIMVALE_IMPORTS_SET_THREAD_DESCRIPTION"],
             ["imports SetThreadDescription from kernel32.dll directly"]),
            ("ShellExecuteExW", os.environ["BRIMVALE_IMPORTS_SHELL_EXECUTE_EX"],
             ["imports ShellExecuteExW from shell32.dll directly", "imports shell32.dll: ShellExecuteExW"]),
        ]
        for case, exe, refusals in cases:
            with self.subTest(case):
                code, output = check(exe)
                self.assertEqual(code, 1 if refusals else 0, output)
                for refusal in refusals:
                    self.assertIn(refusal, output.splitlines())
                self.assertIn("bound at run time, so not to be imported: SetThreadDescription ShellExecuteExW",
                              output)

    def test_names_come_from_the_sources(self):
        """A copy of the script over made-up sources: a new name given to GetProcAddress (in its decorated form
        here, across lines) is refused at once where the product imports it; a call whose name is no literal
        cannot be checked and fails."""
        cases = [
            ("new name", 'proc = win32.GetProcAddress(\n    module, "_CloseHandle@4");\n',
             "imports CloseHandle from kernel32.dll directly"),
            ("no literal", 'proc = win32.GetProcAddress(module, "ShellExecuteExW");\n'
                           'other = win32.GetProcAddress(module, name);\n',
             "of 2 GetProcAddress calls in src/brimvale, 1 name their entry point as a literal"),
        ]
        for case, source, refusal in cases:
            with self.subTest(case):
                root = tempfile.mkdtemp(prefix="brimvale-rig-")
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                os.makedirs(os.path.join(root, "scripts"))
                os.makedirs(os.path.join(root, "src", "brimvale"))
                shutil.copy(os.path.join(ROOT, "scripts", "check-product"), os.path.join(root, "scripts"))
                with open(os.path.join(root, "src", "brimvale", "bind.cpp"), "w") as f:
                    f.write(source)
                with open(os.path.join(root, "src", "brimvale", "bind.h"), "w") as f:
                    f.write("#pragma once\n")
                code, output = check(self.product, root)
                self.assertEqual(code, 1, output)
                self.assertIn(refusal, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
