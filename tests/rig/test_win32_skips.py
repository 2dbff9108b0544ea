"""Where 32-bit Wine cannot run, every test of the win32 label reports itself skipped and the label passes. A
scratch win32 build is configured (not built) with a 32-bit loader that the kernel refuses, and its own CTest
files run the label: with every end-to-end test (BRIMVALE_WIN32_SUITE=FULL) and with the short proof."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOLS = ("BRIMVALE_CMAKE", "BRIMVALE_CTEST", "BRIMVALE_GENERATOR", "BRIMVALE_TOOLCHAIN")


def e2e_names(folder):
    scripts = glob.glob(os.path.join(ROOT, folder, "test_*.py"))
    return {"e2e_" + os.path.splitext(os.path.basename(script))[0] for script in scripts}


class SkippedLabel(unittest.TestCase):
    def setUp(self):
        missing = [name for name in TOOLS if not os.environ.get(name)]
        if missing:
            self.skipTest(f"{', '.join(missing)} not set; CTest sets them")
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.build = os.path.join(self.scratch, "build")
        self.loader = os.path.join(self.scratch, "wine")
        with open(self.loader, "wb") as f:
            f.write(bytes(64))
        os.chmod(self.loader, 0o755)

    def configure(self, suite):
        subprocess.run([os.environ["BRIMVALE_CMAKE"], "-S", ROOT, "-B", self.build,
                        "-G", os.environ["BRIMVALE_GENERATOR"],
                        f"-DCMAKE_TOOLCHAIN_FILE={os.environ['BRIMVALE_TOOLCHAIN']}", "-DCMAKE_BUILD_TYPE=MinSizeRel",
                        f"-DBRIMVALE_WIN32_LOADER={self.loader}", f"-DBRIMVALE_WIN32_SUITE={suite}"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)

    def run_label(self):
        """ctest's exit code and output and, per test of the label, whether it was skipped and what it printed."""
        report = os.path.join(self.scratch, "report.xml")
        result = subprocess.run([os.environ["BRIMVALE_CTEST"], "--test-dir", self.build, "-L", "win32",
                                 "--output-junit", report], capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        tests = {case.get("name"): (case.find("skipped") is not None, case.findtext("system-out") or "")
                 for case in ElementTree.parse(report).getroot().iter("testcase")}
        return result.returncode, result.stdout.decode("utf-8", "replace"), tests

    def test_every_test_skipped(self):
        rig = {"wine_prefix_create", "wine_prefix_stop", "unit"}
        # With every end-to-end test comes the rig's own test that needs Wine.
        for suite, expected in (("FULL", rig | e2e_names("tests/e2e") | {"rig_test_crash"}),
                                ("AUTO", rig | {"e2e_test_product", "e2e_test_thread_name"})):
            with self.subTest(suite):
                self.configure(suite)
                with open(os.path.join(self.build, "win32-label.txt")) as f:
                    label = f.read()
                self.assertRegex(label, rf"^win32 label: its tests report themselves skipped: {self.loader} "
                                        r"cannot run on this machine [^\n]*\n$")
                code, output, tests = self.run_label()
                self.assertEqual(code, 0, output)
                self.assertEqual(set(tests), expected)
                for name, (skipped, output) in sorted(tests.items()):
                    self.assertTrue(skipped, f"{name} was not skipped: {output}")
                    self.assertIn(f"SKIPPED: {self.loader} cannot run", output, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
