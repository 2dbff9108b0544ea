"""Only a machine that cannot run 32-bit programs by its nature skips the win32 label. Scratch win32 builds are
configured (not built) with a 32-bit loader that the kernel refuses, and their own CTest files run the label.
Where the small 32-bit program is refused too and binfmt_misc is not there (stand-ins for both), every test
reports itself skipped and the label passes: with every end-to-end test (BRIMVALE_WIN32_SUITE=FULL) and with
the short proof. Where the small program runs, the same loader is a broken set-up: every test fails, one of
them with the machine's reason."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from stand_ins import StandIns

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOLS = ("BRIMVALE_CMAKE", "BRIMVALE_CTEST", "BRIMVALE_GENERATOR", "BRIMVALE_TOOLCHAIN")


def e2e_names(folder):
    scripts = glob.glob(os.path.join(ROOT, folder, "test_*.py"))
    return {"e2e_" + os.path.splitext(os.path.basename(script))[0] for script in scripts}


class SkippedLabel(unittest.TestCase):
    def setUp(self):
        missing = [name for name in TOOLS if not os.environ.get(name)]
        if missing:
            self.fail(f"{', '.join(missing)} not set; CTest sets them (tests/CMakeLists.txt)")
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.build = os.path.join(self.scratch, "build")
        self.loader = os.path.join(self.scratch, "wine")
        with open(self.loader, "wb") as f:
            f.write(bytes(64))
        os.chmod(self.loader, 0o755)
        self.programs = StandIns(self.scratch)

    def configure(self, suite, probe):
        """Configures the scratch build with probe as the small 32-bit program, on a machine without binfmt_misc."""
        env = dict(os.environ, BRIMVALE_PROBE32=probe, BRIMVALE_BINFMT_MISC=os.path.join(self.scratch, "no-binfmt"))
        subprocess.run([os.environ["BRIMVALE_CMAKE"], "-S", ROOT, "-B", self.build,
                        "-G", os.environ["BRIMVALE_GENERATOR"],
                        f"-DCMAKE_TOOLCHAIN_FILE={os.environ['BRIMVALE_TOOLCHAIN']}", "-DCMAKE_BUILD_TYPE=MinSizeRel",
                        f"-DBRIMVALE_WIN32_LOADER={self.loader}", f"-DBRIMVALE_WIN32_SUITE={suite}"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=300, env=env)
        with open(os.path.join(self.build, "win32-label.txt")) as f:
            return f.read()

    def run_label(self):
        """ctest's exit code and output and, per test of the label, whether it was skipped and what it printed."""
        report = os.path.join(self.scratch, "report.xml")
        result = subprocess.run([os.environ["BRIMVALE_CTEST"], "--test-dir", self.build, "-L", "win32",
                                 "--output-junit", report], capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        tests = {case.get("name"): (case.find("skipped") is not None, case.findtext("system-out") or "")
                 for case in ElementTree.parse(report).getroot().iter("testcase")}
        return result.returncode, result.stdout.decode("utf-8", "replace"), tests

    def test_every_test_skipped_where_the_kernel_refuses_32_bit_programs(self):
        rig = {"wine_prefix_create", "wine_prefix_stop", "unit"}
        # With every end-to-end test comes the rig's own test that needs Wine.
        for suite, expected in (("FULL", rig | e2e_names("tests/e2e") | {"rig_test_crash"}),
                                ("AUTO", rig | {"e2e_test_product", "e2e_test_thread_name"})):
            with self.subTest(suite):
                label = self.configure(suite, self.programs.refused)
                self.assertRegex(label, r"^win32 label: its tests report themselves skipped: the kernel refuses "
                                        r"32-bit programs \(Exec format error\) and binfmt_misc is not available\n$")
                code, output, tests = self.run_label()
                self.assertEqual(code, 0, output)
                self.assertEqual(set(tests), expected)
                for name, (skipped, output) in sorted(tests.items()):
                    self.assertTrue(skipped, f"{name} was not skipped: {output}")
                    self.assertIn(f"NOT RUN: {self.loader} cannot run", output, name)

    def test_every_test_fails_where_32_bit_programs_run_but_wine_does_not(self):
        label = self.configure("AUTO", self.programs.itself)
        why = f"{self.loader} cannot run on this machine"
        self.assertTrue(label.startswith("win32 label: fails, since this machine should run 32-bit Windows "
                                         f"programs and does not: {why}"), label)
        code, output, tests = self.run_label()
        self.assertNotEqual(code, 0, output)
        self.assertEqual(set(tests), {"win32_machine", "wine_prefix_create", "wine_prefix_stop", "unit",
                                      "e2e_test_product", "e2e_test_thread_name"})
        self.assertIn(label.strip(), tests["win32_machine"][1])
        self.assertIn(f"NOT RUN: {why}", tests["wine_prefix_create"][1])
        for name, (skipped, output) in sorted(tests.items()):
            # CTest runs nothing that needs the prefix once making it has failed, and says so.
            if skipped:
                self.assertIn("Failed test dependencies: wine_prefix_create", output, name)
        self.assertFalse(tests["win32_machine"][0])
        self.assertFalse(tests["wine_prefix_create"][0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
