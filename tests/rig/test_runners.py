"""The verdicts of the rig's runners and harness that need no Wine, on a stand-in for Wine's loader that runs the
"Windows program" (a shell script) itself: 77, CTest's skip, only from a loader that cannot run, and before
anything starts; a prefix that cannot be made fails; a variable that CTest should have set fails the script;
and a run that outlives its time limit, or leaves a program it started running past it, is ended and fails."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WINE = os.path.join(HERE, "..", "wine")
E2E = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E)
import harness  # noqa: E402
from stand_ins import StandIns  # noqa: E402

# Answers --version like Wine, makes no prefix ("wineboot" fails, unless WINEBOOT_PASSES is set, and then the
# registry cannot be written), and runs anything else itself.
LOADER = """#!/bin/sh
case $1 in
  --version) echo wine-stand-in ;;
  wineboot) [ -n "${WINEBOOT_PASSES:-}" ] && exit 0; echo "wineboot: cannot make the prefix"; exit 3 ;;
  reg) echo "reg: cannot write the registry"; exit 4 ;;
  *) exec "$@" ;;
esac
"""


def gone(pid):
    """Whether a process has ended (or only its entry is left)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


class Runners(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.programs = StandIns(self.scratch)
        self.loader = StandIns.file(self.scratch, "wine", LOADER.encode())
        self.prefix = os.path.join(self.scratch, "prefix")
        self.started = os.path.join(self.scratch, "started")
        # A "program" that would show it was started.
        self.program = StandIns.file(self.scratch, "program", f"#!/bin/sh\ntouch {self.started}\n".encode())

    def run_script(self, command, env=None):
        result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120,
                                env=dict(os.environ, **(env or {})))
        return result.returncode, result.stdout + result.stderr

    def test_only_a_loader_that_cannot_run_ends_a_runner_with_77_and_nothing_starts(self):
        refused = self.programs.refused
        e2e_env = {"BRIMVALE_WINE_LOADER": refused, "BRIMVALE_EXE": self.program, "BRIMVALE_STUB": self.program}
        cases = [
            ("run.sh", [os.path.join(WINE, "run.sh"), refused, self.prefix, self.program], None),
            ("gtest.sh", [os.path.join(WINE, "gtest.sh"), refused, self.prefix, self.program], None),
            ("prefix.sh create", [os.path.join(WINE, "prefix.sh"), "create", refused, self.prefix], None),
            ("prefix.sh stop", [os.path.join(WINE, "prefix.sh"), "stop", refused, self.prefix], None),
            ("an end-to-end script", [sys.executable, os.path.join(E2E, "test_output.py")], e2e_env),
        ]
        for case, command, env in cases:
            with self.subTest(case):
                code, output = self.run_script(command, env)
                self.assertEqual(code, 77, output)
                self.assertIn(f"NOT RUN: {refused} cannot run on this machine", output)
                self.assertFalse(os.path.exists(self.started))
                self.assertFalse(os.path.exists(self.prefix), "a prefix was begun")

    def test_a_prefix_that_cannot_be_made_fails(self):
        cases = [
            ("wineboot fails", {}, ["wineboot failed with 3:", "wineboot: cannot make the prefix"]),
            ("the heap checks cannot be turned on", {"WINEBOOT_PASSES": "1"},
             ["the heap checks' setting (reg add) failed with 4:", "reg: cannot write the registry"]),
        ]
        for case, env, said in cases:
            with self.subTest(case):
                code, output = self.run_script([os.path.join(WINE, "prefix.sh"), "create", self.loader, self.prefix],
                                               env)
                self.assertEqual(code, 1, output)
                for words in said:
                    self.assertIn(words, output)
                self.assertNotIn("Wine prefix ready", output)

    def test_run_sh_ends_a_program_past_its_time_limit_and_fails_with_what_it_wrote(self):
        pid_file = os.path.join(self.scratch, "pid")
        crash = "0024:err:heap:validate_used_block heap 0000000000C80000, block 0000000000CCF6B8: invalid block tail"
        # (case, the program's body, exit code, what run.sh must say; None: nothing)
        cases = [
            ("a program that hangs", f"echo $$ >{pid_file}; echo begun; exec sleep 600", 1,
             "FAILED: program still ran after 1 s and was ended\n"),
            ("a program that hangs after a crash line", f"echo $$ >{pid_file}; echo begun; echo {crash} >&2; "
             "exec sleep 600", 1, f"FAILED: program still ran after 1 s and was ended; it crashed: {crash}\n"),
            # timeout's own code for a program it ended, from a program that ended in time, is its exit code.
            ("a program that ends in time with 124", f"echo $$ >{pid_file}; echo begun; exit 124", 124, None),
        ]
        for case, body, expected, said in cases:
            with self.subTest(case):
                program = StandIns.file(self.scratch, "program", f"#!/bin/sh\n{body}\n".encode())
                started = time.monotonic()
                code, output = self.run_script([os.path.join(WINE, "run.sh"), self.loader, self.prefix, program],
                                               {"BRIMVALE_RUN_TIME_LIMIT": "1", "BRIMVALE_TIME_SCALE": "1"})
                self.assertEqual(code, expected, output)
                self.assertIn("begun\n", output)
                if said:
                    self.assertIn(said, output)
                else:
                    self.assertNotIn("FAILED", output)
                self.assertLess(time.monotonic() - started, 30)
                with open(pid_file) as f:
                    self.assertTrue(gone(int(f.read())), "the program was left running")

    def test_an_end_to_end_script_without_its_executables_fails(self):
        missing = os.path.join(self.scratch, "no-such.exe")
        cases = [
            ("not set", {"BRIMVALE_EXE": ""}, "FAILED: BRIMVALE_EXE is not set"),
            ("names no file", {"BRIMVALE_EXE": missing}, f"FAILED: BRIMVALE_EXE names no file: {missing}"),
        ]
        for case, env, said in cases:
            with self.subTest(case):
                code, output = self.run_script(
                    [sys.executable, os.path.join(E2E, "test_output.py")],
                    {"BRIMVALE_WINE_LOADER": self.loader, "BRIMVALE_STUB": self.program, **env})
                self.assertEqual(code, 1, output)
                self.assertIn(said, output)


class OnTheStandIn(unittest.TestCase):
    """The harness on the stand-in loader, with a "program" of its own in a run folder."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.addCleanup(setattr, harness, "LOADER", harness.LOADER)
        harness.LOADER = StandIns.file(self.scratch, "wine", LOADER.encode())
        self.run_folder = os.path.join(self.scratch, "run")
        os.makedirs(self.run_folder)

    def program(self, body):
        return StandIns.file(self.scratch, "program", f"#!/bin/sh\n{body}\n".encode())


# Wine's ordinary messages, none of which is a crash: a fixme of the heap channel, an error of virtual memory
# that is no exhausted stack, a word of the loader's.
ORDINARY = ["0024:fixme:heap:RtlSetHeapInformation 0000000000C80000 1 000000000011FD40 4 stub",
            "0024:err:virtual:map_view out of memory for allocation, base (nil) size 00100000",
            'wine: configuration in L"/root/.wine" has been updated.']


class CrashLines(OnTheStandIn):
    """A run fails on a crash line anywhere in Wine's messages, after other lines too, and not on Wine's
    ordinary messages: in run.sh, in harness.run and on a console."""

    CASES = [
        ("Wine's ordinary messages", None),
        ("an unhandled exception", "wine: Unhandled page fault on write access to 0000000000000000 at address "
                                   "0000000140001625 (thread 0024), starting debugger..."),
        ("an exhausted stack", "0024:err:virtual:virtual_setup_exception stack overflow 2400 bytes addr "
                               "0x7bc3a7d7 stack 0x10f6c0 (0x100000-0x101000-0x200000)"),
        ("a block freed twice", "0024:warn:heap:unsafe_block_from_ptr heap 0000000000C80000, block "
                                "0000000000C95BB8: delayed freed block"),
        ("a write past a block, with the process's id", "0020:0024:err:heap:validate_used_block heap "
                                                        "0000000000C80000, block 0000000000C95AF8: invalid "
                                                        "block tail"),
    ]

    def test_a_crash_line_fails_a_run_wherever_it_stands_among_the_messages(self):
        for case, crash in self.CASES:
            lines = ORDINARY + ([crash, "0024:fixme:ntdll:NtQuerySystemInformation after the crash"] if crash else [])
            messages = StandIns.file(self.scratch, "messages", "".join(f"{line}\n" for line in lines).encode())
            program = self.program(f"cat {messages} >&2; echo done")
            with self.subTest(case, runner="run.sh"):
                result = subprocess.run([os.path.join(WINE, "run.sh"), harness.LOADER, self.scratch, program],
                                        capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                if crash:
                    self.assertEqual(result.returncode, 1, result)
                    self.assertIn(f"FAILED: program crashed (exit code 0): {crash}\n".encode(), result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertNotIn(b"FAILED", result.stderr)
            with self.subTest(case, runner="harness.run"):
                if crash:
                    with self.assertRaisesRegex(harness.Crashed, re.escape(f"(exit code 0) crashed: {crash}")):
                        harness.run(self.run_folder, exe=program)
                else:
                    self.assertEqual(harness.run(self.run_folder, exe=program).stdout, b"done\n")
            with self.subTest(case, runner="a console"):
                run = harness.TmuxRun(self.run_folder, exe=program)
                self.addCleanup(run.close)
                if crash:
                    with self.assertRaisesRegex(harness.Crashed, re.escape(f"(exit code 0) crashed: {crash}")):
                        run.wait_exit()
                else:
                    self.assertEqual(run.wait_exit(), 0)


class StartedPrograms(OnTheStandIn):
    """What the harness counts among the programs a run started that outlived it: those that carry the run's
    mark and work in its folder, outside Wine's prefix. A launcher that waited for what it started leaves
    nothing, and the check that a launcher does not wait fails it."""

    def test_only_the_programs_the_run_left_running_in_its_folder_outlive_it(self):
        prefix = os.path.join(self.run_folder, "wineprefix")  # a prefix in the run's folder, as the version test has
        os.makedirs(prefix)
        pid_file = os.path.join(self.scratch, "pid")
        # What the "launcher" starts writes down its id once it is where it stays (its folder, its environment),
        # and the launcher goes on only then, so that the harness never sees it on its way there.
        child = f"sh -c 'echo $$ >{pid_file}; exec sleep 1'"
        settled = f"until [ -s {pid_file} ]; do sleep 0.01; done"
        # (case, what the "launcher" does, whether what it started outlives it)
        cases = [
            ("it leaves what it started running", f"{child} & {settled}", True),
            ("it waits for what it started", f"{child} & {settled}; wait", False),
            ("what it started works in Wine's prefix, as Wine's services do",
             f"(cd {prefix} && exec {child}) & {settled}", False),
            ("what it started does not carry the run's mark",
             f"env -u {harness.RunProcesses.MARK} {child} & {settled}", False),
        ]
        for case, body, outlives in cases:
            with self.subTest(case):
                if os.path.exists(pid_file):
                    os.remove(pid_file)
                result = harness.run(self.run_folder, exe=self.program(body), env={"WINEPREFIX": prefix})
                with open(pid_file) as f:
                    started = int(f.read())
                self.assertEqual(result.outlived, [started] if outlives else [])
                if outlives:
                    harness.check_not_waited_for(result)
                    self.assertTrue(gone(started), "the run was judged before it ended")
                else:
                    with self.assertRaisesRegex(AssertionError, "the launcher waited for the application"):
                        harness.check_not_waited_for(result)
                harness.wait_for(lambda: gone(started), 10)


# A test script of the harness's own kind, whose second subtest fails after a run; the first passes after one.
REPORTED_SCRIPT = """import sys, unittest
sys.path.insert(0, {e2e!r})
import harness
harness.LOADER = {loader!r}

class Reported(unittest.TestCase):
    def test_runs(self):
        with self.subTest("passes"):
            harness.run({folder!r}, exe={passing!r})
        with self.subTest("fails"):
            result = harness.run({folder!r}, exe={failing!r})
            self.assertEqual(result.stdout, b"what the test wanted")

harness.run_tests()
"""


class FailureReports(OnTheStandIn):
    def test_a_failed_assertion_shows_the_exit_code_output_and_messages_of_the_runs_of_its_own_subtest(self):
        passing = self.program("echo the passing run; echo 0024:fixme:ntdll:first a message of the passing run >&2")
        failing = StandIns.file(self.scratch, "failing", b"#!/bin/sh\necho the failing run\n"
                                b"echo 0024:fixme:ntdll:second a message of the failing run >&2\nexit 3\n")
        script = StandIns.file(self.scratch, "reported.py", REPORTED_SCRIPT.format(
            e2e=E2E, loader=harness.LOADER, folder=self.run_folder, passing=passing, failing=failing).encode())
        result = subprocess.run([sys.executable, script], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        report = result.stderr[result.stderr.index("FAIL: test_runs"):]
        self.assertIn(f"run: {failing} [] in {self.run_folder}\n  exit code: 3\n", report)
        self.assertIn("standard output (16 bytes): b'the failing run\\n'", report)
        self.assertIn("    0024:fixme:ntdll:second a message of the failing run\n", report)
        self.assertNotIn("the passing run", report)


class HarnessTimeLimits(OnTheStandIn):

    def test_a_run_that_outlives_its_limit_is_ended_and_fails(self):
        started = time.monotonic()
        with self.assertRaisesRegex(harness.RunTimeout, r"still ran after 1 s and was ended"):
            harness.run(self.run_folder, exe=self.program("echo begun; exec sleep 600"), timeout=1)
        self.assertLess(time.monotonic() - started, 60)

    def test_a_program_that_a_run_started_is_waited_for_and_ended_past_the_limit(self):
        # The "launcher" ends at once; what it started stays in the run's folder, and its pid is written down.
        pid_file = os.path.join(self.scratch, "pid")
        program = self.program(f"sleep 600 & echo $! >{pid_file}")
        self.addCleanup(setattr, harness, "STARTED_TIME_LIMIT", harness.STARTED_TIME_LIMIT)
        harness.STARTED_TIME_LIMIT = 1
        with self.assertRaisesRegex(harness.RunTimeout, r"the programs it started \(processes \[\d+\]\) still ran"):
            harness.run(self.run_folder, exe=program)
        with open(pid_file) as f:
            pid = int(f.read())
        self.assertTrue(harness.wait_for(lambda: gone(pid), 10), "the program it started was left running")



if __name__ == "__main__":
    harness.run_tests()
