"""That the test command and CI's script end with 0 only when every step passed: the real scripts/test and .ci/run,
copied into a scratch root laid out like the repository, run on stand-ins for what they call (scripts/setup and
scripts/check-product in the scratch root, cmake and ctest first on PATH). Each stand-in writes down how it was
called and fails with the case's code when the case names that call; the label file that the command prints is
there unless the case takes it away. A passing run runs every step in order; a step that fails fails both with
its own code, and nothing after it runs."""

import os
import shutil
import subprocess
import tempfile
import unittest

from stand_ins import StandIns

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COMMANDS = ("scripts/test", ".ci/run")
LABEL_FILE = "build/win32/win32-label.txt"
LABEL = "win32 label: the stand-ins' line"

STAND_IN = """#!/bin/sh
line="{name} $*"
echo "$line" >>"$STEPS_LOG"
if [ "$line" = "$FAIL_STEP" ]; then exit "$FAIL_CODE"; fi
"""

# Every step in its order, as the log has it, and the distinct code it fails with. The label's line is what cat
# prints; cat fails (with 1) when the file is missing.
STEPS = [
    ("scripts/setup --win32", 3),
    ("cmake --preset win64", 4),
    ("cmake --build --preset win64", 5),
    ("cmake --preset win32", 6),
    ("cmake --build --preset win32", 7),
    ("ctest --preset win64", 8),
    ("scripts/check-product build/win32/Brimvale.exe", 9),
    (LABEL, 1),
    ("ctest --preset win32 -L win32", 10),
    ("ctest --preset win32 -L rig", 11),
]


class TestCommand(unittest.TestCase):
    # A wrong outcome shows both commands' codes and logs in full.
    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        # elsewhere: where the commands are started, as CI may start them, so they must find the root themselves.
        for folder in ("scripts", ".ci", "bin", "build/win32", "elsewhere"):
            os.makedirs(self.path(folder))
        for name in COMMANDS:
            shutil.copy(os.path.join(ROOT, name), self.path(name))
        for path in ("scripts/setup", "scripts/check-product", "bin/cmake", "bin/ctest"):
            StandIns.file(self.scratch, path, STAND_IN.format(name=path.removeprefix("bin/")).encode())

    def path(self, name):
        return os.path.join(self.scratch, name)

    def run_both(self, fail_step="", fail_code=0):
        """Runs each command with the step fail_step failing (the label's line: its file missing); for each, its
        exit code and log, and their error output."""
        StandIns.file(self.scratch, LABEL_FILE, (LABEL + "\n").encode(), mode=0o644)
        if fail_step == LABEL:
            os.remove(self.path(LABEL_FILE))
        outcomes, errors = {}, ""
        for command in COMMANDS:
            log = self.path("steps.log")
            if os.path.exists(log):
                os.remove(log)
            env = dict(os.environ, PATH=self.path("bin") + ":" + os.environ["PATH"], STEPS_LOG=log,
                       FAIL_STEP=fail_step, FAIL_CODE=str(fail_code))
            # The command's own output goes to the log too, so that the label's line shows where cat ran.
            with open(log, "a") as out:
                result = subprocess.run([self.path(command)], cwd=self.path("elsewhere"), env=env, stdout=out,
                                        stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL, timeout=60)
            with open(log) as f:
                outcomes[command] = (result.returncode, f.read().splitlines())
            errors += f"\n{command} wrote: {result.stderr}"
        return outcomes, errors

    def test_a_passing_run_runs_every_step_in_order_and_passes(self):
        outcomes, errors = self.run_both()
        every_step = [line for line, _ in STEPS]
        self.assertEqual(outcomes, {command: (0, every_step) for command in COMMANDS}, errors)

    def test_a_failing_step_fails_both_with_its_code_and_nothing_after_it_runs(self):
        for i, (step, code) in enumerate(STEPS):
            with self.subTest(step):
                outcomes, errors = self.run_both(step, code)
                # A missing label prints nothing, so its line is not in the log.
                ran = [line for line, _ in STEPS[:i]] + ([step] if step != LABEL else [])
                self.assertEqual(outcomes, {command: (code, ran) for command in COMMANDS}, errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
