"""The error stop under Wine, reached through a missing internal folder.

Without a console on standard input the line is written and the process ends with -2 without waiting. In tmux
Wine gives the launcher a real console: the line shows in dark red (Wine prints attribute 4 as SGR 31 and
attribute 7 as a plain SGR reset, each only with the next text it writes), the process waits, and one key press
ends it. Wine sends a key from send-keys as a key-down record followed by a key-up record.
"""

import os
import tempfile
import time

import harness

MISSING_FOLDER = ("Woeps de Wendrallmap ontbreekt hier.., heb je die verwijderd? (dat mag niet) "
                  "(probeer de app opnieuw te installeren..)")
ESCAPE = "\x1b"
DARK_RED = ESCAPE + "[31m"


class WithoutConsoleInput(harness.LauncherTestCase):
    def check_plain_line_and_exit(self, result):
        self.assertEqual(result.code, harness.EXIT_FAILURE, result)
        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + MISSING_FOLDER.encode("ascii") + b"\r\n")
        self.assertNotIn(b"\x1b", result.stdout)

    def test_stdin_from_dev_null_ends_at_once_with_minus_two(self):
        # The run's timeout is the proof that nothing waits: a wait for a key would never end.
        self.check_plain_line_and_exit(harness.run(self.inst.root, timeout=60))

    def test_stdin_from_a_file_ends_at_once_with_minus_two(self):
        keys = self.inst.file("keys.txt", data=b"abc\r\n")
        self.check_plain_line_and_exit(harness.run(self.inst.root, stdin=keys, timeout=60))


def screen_lines(run):
    return run.capture(colours=True).split("\n")


class OnAConsole(harness.LauncherTestCase):
    def start(self):
        run = harness.TmuxRun(self.inst.root)
        self.addCleanup(run.close)
        self.assertTrue(harness.wait_for(lambda: MISSING_FOLDER in run.capture(colours=False), timeout=60),
                        run.capture())
        return run

    def test_red_line_then_a_wait_that_one_key_press_ends(self):
        run = self.start()
        lines = screen_lines(run)
        red = [i for i, line in enumerate(lines) if MISSING_FOLDER in line]
        self.assertEqual(len(red), 1, lines)
        line = lines[red[0]]
        # Dark red (not bright 91, not bold), from the first character of the line to its end.
        self.assertEqual(line.rstrip(), DARK_RED + MISSING_FOLDER, repr(line))
        # The announcement before it is in the console's own colours.
        self.assertEqual([l for l in lines[:red[0]] if l.strip()],
                         ["----INIT----", "Copyright (c) 2026 Orvane. Alle rechten voorbehouden.",
                          "Orvane - Brimvale 1.2.0"])
        self.assertFalse([l for l in lines[red[0] + 1:] if l.strip()], lines)

        # Still waiting a while later; the key press is sent after the drain has long run.
        time.sleep(harness.seconds(3))
        self.assertIsNone(run.exit_code(), "the launcher did not wait for a key")
        run.send_keys("Enter")
        self.assertEqual(run.wait_exit(), harness.EXIT_FAILURE)


class RelayTmuxRun(harness.TmuxRun):
    """A TmuxRun whose Wine relay log goes to a file: the console keeps the launcher's output, the file tells
    which console calls were made with which values."""

    def __init__(self, cwd):
        descriptor, self.relay_file = tempfile.mkstemp(prefix="brimvale-relay-")
        os.close(descriptor)
        super().__init__(cwd, env={"WINEDEBUG": harness.RELAY}, stderr=self.relay_file)

    def close(self):
        super().close()
        if os.path.exists(self.relay_file):
            os.remove(self.relay_file)

    def console_calls(self):
        """(function, arguments) of the launcher's own calls of the console functions, in order."""
        with open(self.relay_file, "rb") as f:
            log = harness.WineLog(f.read(), harness.EXE)
        wanted = ("GetConsoleScreenBufferInfo", "SetConsoleTextAttribute", "WriteFile", "GetFileType",
                  "GetConsoleMode", "PeekConsoleInputW", "ReadConsoleInputW", "ExitProcess")
        calls = sorted((call for name in wanted for call in log.calls(name, own=True)), key=lambda c: c.index)
        return [(call.name, call.args) for call in calls]


class ColoursOnTheConsole(harness.LauncherTestCase):
    def test_dark_red_over_exactly_the_line_then_the_colours_from_before(self):
        run = RelayTmuxRun(self.inst.root)
        self.addCleanup(run.close)
        self.assertTrue(harness.wait_for(lambda: MISSING_FOLDER in run.capture(colours=False), timeout=60),
                        run.capture())
        self.assertTrue(harness.wait_for(
            lambda: any(name == "ReadConsoleInputW" for name, _ in run.console_calls()), timeout=30))
        run.send_keys("Enter")
        self.assertEqual(run.wait_exit(), harness.EXIT_FAILURE)

        calls = run.console_calls()
        names = [name for name, _ in calls]
        first = names.index("GetConsoleScreenBufferInfo")
        line_size = len(MISSING_FOLDER) + 2
        red, write, reset = calls[first + 1:first + 4]
        self.assertEqual(red, ("SetConsoleTextAttribute", [red[1][0], "00000004"]))
        self.assertEqual((write[0], int(write[1][2], 16)), ("WriteFile", line_size))
        # Wine's console starts grey on black: attribute 7 comes back.
        self.assertEqual(reset, ("SetConsoleTextAttribute", [red[1][0], "00000007"]))
        # Then the wait, in the restored colours: the console decision, the drain, the final read, the end.
        self.assertEqual(names[first + 4:first + 7], ["GetFileType", "GetConsoleMode", "PeekConsoleInputW"])
        self.assertEqual(names[-2:], ["ReadConsoleInputW", "ExitProcess"])
        self.assertNotIn("SetConsoleTextAttribute", names[first + 4:])
        self.assertEqual(calls[-1][1], ["fffffffe"])


if __name__ == "__main__":
    harness.main()
