"""The verdicts of the rig's runners and harness that need no Wine, on a stand-in for Wine's loader that runs the
"Windows program" (a shell script) itself: 77, CTest's skip, only from a loader that cannot run, and before
anything starts; a prefix that cannot be made fails; a variable that CTest should have set fails the script;
and a run that outlives its time limit, or leaves a program it started running past it, is ended and fails."""

import os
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

# Answers --version like Wine, makes no prefix ("wineboot" fails), and runs anything else itself.
LOADER = """#!/bin/sh
case $1 in
  --version) echo wine-stand-in ;;
  wineboot) echo "wineboot: cannot make the prefix"; exit 3 ;;
  *) exec "$@" ;;
esac
"""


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
        code, output = self.run_script([os.path.join(WINE, "prefix.sh"), "create", self.loader, self.prefix])
        self.assertEqual(code, 1, output)
        self.assertIn("wineboot failed with 3:", output)
        self.assertIn("wineboot: cannot make the prefix", output)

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


class HarnessTimeLimits(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.addCleanup(setattr, harness, "LOADER", harness.LOADER)
        harness.LOADER = StandIns.file(self.scratch, "wine", LOADER.encode())
        self.run_folder = os.path.join(self.scratch, "run")
        os.makedirs(self.run_folder)

    def program(self, body):
        return StandIns.file(self.scratch, "program", f"#!/bin/sh\n{body}\n".encode())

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
        self.assertTrue(harness.wait_for(lambda: self.gone(pid), 10), "the program it started was left running")

    @staticmethod
    def gone(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] == "Z"
        except OSError:
            return True


if __name__ == "__main__":
    unittest.main(verbosity=2)
