"""A crash always fails a test: programs that crash on purpose, run through the rig's runners and through the
end-to-end harness, are each reported as failed. Wine starts no crash debugger for anything the rig starts, so
a crashed program ends with its exception's code and its output holds only what it wrote itself."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

WINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine")
CRASHER = os.environ.get("BRIMVALE_CRASHER", "")
CRASHING_TESTS = os.environ.get("BRIMVALE_CRASHING_TESTS", "")
PREFIX = os.environ.get("WINEPREFIX", "")
LAST_LINE = b"the last line before the crash\r\n"


def runner(script, *args):
    """Runs one of the rig's runners as CTest would, with output to files; gives (exit code, stdout)."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([os.path.join(WINE, script), harness.LOADER, PREFIX, *args], stdin=subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.STDOUT, timeout=harness.seconds(120)).returncode
        out.seek(0)
        return code, out.read()


class TheRunners(unittest.TestCase):
    def test_a_crashed_program_fails_with_its_own_output_and_no_debugger(self):
        code, output = runner("run.sh", CRASHER)
        self.assertNotIn(code, (0, 77), output)
        self.assertIn(LAST_LINE, output)
        # winedbg would have added its register dump and backtrace.
        self.assertNotIn(b"Register dump", output)
        self.assertNotIn(b"Backtrace", output)

    def test_googletest_runs_pass_only_with_a_report_of_the_whole_run(self):
        cases = [
            ("a run that passes", "Rig.Passes", True),
            ("a test that crashes", "Rig.CrashesWritingThroughNull", False),
            ("a test that ends the process with 0", "Rig.EndsTheProcessWithZero", False),
        ]
        for name, test, passes in cases:
            with self.subTest(name):
                code, output = runner("gtest.sh", CRASHING_TESTS, f"--gtest_filter={test}")
                if passes:
                    self.assertEqual(code, 0, output)
                else:
                    self.assertEqual(code, 1, output)
                    self.assertIn(b"without GoogleTest's report of the run", output)


class TheHarness(harness.LauncherTestCase):
    def test_a_run_that_crashes_fails(self):
        with self.assertRaisesRegex(harness.Crashed, "wine: Unhandled "):
            harness.run(self.inst.root, exe=CRASHER)

    def test_a_crash_fails_the_run_whatever_its_exit_code(self):
        # The first copy ends with 0 once the copy it started has crashed.
        with self.assertRaisesRegex(harness.Crashed, r"exit code 0\).*wine: Unhandled "):
            harness.run(self.inst.root, args=["child"], exe=CRASHER)

    def test_a_run_on_a_console_that_crashes_fails(self):
        run = harness.TmuxRun(self.inst.root, args=["child"], exe=CRASHER)
        self.addCleanup(run.close)
        with self.assertRaisesRegex(harness.Crashed, "wine: Unhandled "):
            run.wait_exit()


if __name__ == "__main__":
    harness.main(needs=("BRIMVALE_CRASHER", "BRIMVALE_CRASHING_TESTS"))
