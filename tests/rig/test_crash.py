"""Every way a program under Wine can break fails the rig's runners and the end-to-end harness: programs that
crash on purpose, exhaust their stack on the main thread or on a second one, free a heap block twice or write
past its end (which Windows would end them for), end a GoogleTest run early (with 0, or with the code CTest
takes for a skip), fail or skip a test, or crash after the launcher has ended. Wine starts no crash debugger
for anything the rig starts, so a crashed program ends with its exception's code and its output holds only
what it wrote itself."""

import os
import shutil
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
REPORTLESS = b"without GoogleTest's report of the run"
STACK_OVERFLOW = "err:virtual:virtual_setup_exception stack overflow"
# 32-bit Wine also raises the main thread's overflow as an unhandled exception, and says so first.
MAIN_STACK_OVERFLOW = f"(wine: Unhandled stack overflow|{STACK_OVERFLOW})"
# What Wine's heap checks say of a block freed twice and of one written past its end.
FREED_TWICE = rb"warn:heap:unsafe_block_from_ptr .*: delayed freed block"
WRITTEN_PAST = rb"err:heap:validate_used_block .*: invalid block tail"


def runner(script, *args):
    """Runs one of the rig's runners as CTest would, with output to files; gives (exit code, stdout, stderr)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([os.path.join(WINE, script), harness.LOADER, PREFIX, *args], stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=harness.seconds(120)).returncode
        out.seek(0)
        err.seek(0)
        output, messages = out.read(), err.read()
    harness.RUNS.append(harness.Result(output, messages, code, what=f"{script} {' '.join(args)}"))
    return code, output, messages


class TheRunners(unittest.TestCase):
    def test_run_sh_passes_on_the_exit_code_and_fails_every_crash_and_every_77(self):
        # (case, arguments, exit code or None for any failure but 77, what its messages must show)
        cases = [
            ("a clean end", ["exit", "0"], 0, None),
            ("an exit code of its own", ["exit", "3"], 3, None),
            ("77, which is no skip", ["exit", "77"], 1, rb"FAILED: Crasher.exe ended with 77, which is no skip"),
            ("a null write", [], None, rb"FAILED: Crasher.exe crashed \(exit code \d+\): wine: Unhandled "),
            ("the main thread's stack exhausted", ["overflow"], None,
             rb"FAILED: Crasher.exe crashed \(exit code \d+\): \S*" + MAIN_STACK_OVERFLOW.encode()),
            # Wine ends such a thread, and the program then ends with 0.
            ("a second thread's stack exhausted", ["overflow-thread"], 1,
             rb"FAILED: Crasher.exe crashed \(exit code 0\): \S*" + STACK_OVERFLOW.encode()),
            # Windows would end these with a heap corruption; Wine's heap checks only say so.
            ("a block freed twice", ["double-free"], 1,
             rb"FAILED: Crasher.exe crashed \(exit code 0\): \S*" + FREED_TWICE),
            ("a write past a block", ["overrun"], 1,
             rb"FAILED: Crasher.exe crashed \(exit code 0\): \S*" + WRITTEN_PAST),
        ]
        for case, args, expected, shown in cases:
            with self.subTest(case):
                code, output, messages = runner("run.sh", CRASHER, *args)
                self.assertIn(LAST_LINE, output)
                if expected is None:
                    self.assertNotIn(code, (0, 77), messages)
                else:
                    self.assertEqual(code, expected, messages)
                if shown:
                    self.assertRegex(messages, shown)
                else:
                    self.assertNotIn(b"FAILED", messages)
                # winedbg would have added its register dump and backtrace.
                self.assertNotIn(b"Register dump", output + messages)
                self.assertNotIn(b"Backtrace", output + messages)

    def test_gtest_sh_passes_only_a_whole_run_that_passed_with_its_report(self):
        # Under qemu, 32-bit Wine's own client aborts ("stack smashing detected") once a test has failed or
        # skipped itself, before GoogleTest can write its report: those runs still fail, for the missing report.
        # wine64 shows the exit-status and skip checks themselves.
        after_a_failure = REPORTLESS if harness.EMULATED else None
        # (case, test, what gtest.sh must say; None for a pass)
        cases = [
            ("a run that passes", "Rig.Passes", None),
            ("a test that fails", "Rig.Fails", after_a_failure or b"FAILED: CrashingTests.exe ended with 1\n"),
            ("a test that crashes", "Rig.CrashesWritingThroughNull", REPORTLESS),
            ("a test that exhausts the stack", "Rig.ExhaustsTheStack", REPORTLESS),
            # GoogleTest sees nothing wrong: only Wine's heap checks tell (and the write past a block may break
            # what GoogleTest keeps after it, so that the report is never written).
            ("a test that frees a block twice", "Rig.FreesABlockTwice", b"FAILED: CrashingTests.exe ended with 1"),
            ("a test that writes past a block", "Rig.WritesPastABlock", b"FAILED: CrashingTests.exe ended with 1"),
            ("a test that ends the process with 0", "Rig.EndsTheProcessWithZero", REPORTLESS),
            ("a test that ends the process with 77", "Rig.EndsTheProcessWith77", REPORTLESS),
            ("a test that skips itself", "Rig.SkipsItself",
             after_a_failure or b"passed without running every test: 0 of 1"),
            ("a disabled test", "Rig.DISABLED_NeverRuns", b"passed without running every test: 0 of 1"),
            ("no test at all", "Rig.NoSuchTest", b"passed without running every test: 0 of 0"),
        ]
        for case, test, said in cases:
            with self.subTest(case):
                code, output, messages = runner("gtest.sh", CRASHING_TESTS, f"--gtest_filter={test}")
                if said is None:
                    self.assertEqual(code, 0, output + messages)
                else:
                    self.assertEqual(code, 1, output + messages)
                    self.assertIn(said, output)


class TheHarness(harness.LauncherTestCase):
    def test_every_crash_of_a_run_fails_it_whatever_its_exit_code(self):
        # (case, arguments, what the failure names)
        cases = [
            ("a null write", [], r"exit code \d+\).*wine: Unhandled "),
            # The first copy ends with 0 once the copy it started has crashed.
            ("a crash of a program it started", ["child"], r"exit code 0\).*wine: Unhandled "),
            ("the main thread's stack exhausted", ["overflow"], MAIN_STACK_OVERFLOW),
            ("a second thread's stack exhausted", ["overflow-thread"], r"exit code 0\).*" + STACK_OVERFLOW),
            ("a block freed twice", ["double-free"], r"exit code 0\).*" + FREED_TWICE.decode()),
            ("a write past a block", ["overrun"], r"exit code 0\).*" + WRITTEN_PAST.decode()),
        ]
        for case, args, named in cases:
            with self.subTest(case):
                with self.assertRaisesRegex(harness.Crashed, named):
                    harness.run(self.inst.root, args=args, exe=CRASHER)

    def test_a_run_on_a_console_that_crashes_fails(self):
        run = harness.TmuxRun(self.inst.root, args=["child"], exe=CRASHER)
        self.addCleanup(run.close)
        with self.assertRaisesRegex(harness.Crashed, "wine: Unhandled "):
            run.wait_exit()

    def test_a_started_application_that_crashes_after_its_record_fails_the_run(self):
        """The stand-in writes its record and crashes two seconds later, long after the launcher has ended with
        0: the harness waits for it before it judges the run, on a pipe and on a console."""
        self.inst.stub("intern", "Wendrall.exe")
        self.inst.file("intern", "crash.txt")
        with self.subTest("on a pipe"):
            with self.assertRaisesRegex(harness.Crashed, r"exit code 0\).*wine: Unhandled "):
                harness.run(self.inst.root)
            self.assertTrue(os.path.exists(self.inst.path("intern", "started.txt")))
        with self.subTest("on a console"):
            os.remove(self.inst.path("intern", "started.txt"))
            run = harness.TmuxRun(self.inst.root)
            self.addCleanup(run.close)
            with self.assertRaisesRegex(harness.Crashed, "wine: Unhandled "):
                run.wait_exit()
            self.assertTrue(os.path.exists(self.inst.path("intern", "started.txt")))


if __name__ == "__main__":
    harness.main(needs=("BRIMVALE_CRASHER", "BRIMVALE_CRASHING_TESTS", "BRIMVALE_EXE", "BRIMVALE_STUB"))
