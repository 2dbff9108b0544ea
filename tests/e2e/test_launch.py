"""The hand-over to the Windows shell under Wine: a real start of the recording stand-in, and a real refusal."""

import os
import random

import harness

BAD_EXE = "The specified executable is not a valid application for this OS platform."


def read_record(path):
    """The stand-in's command line and working directory, once it has written them."""
    if not harness.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=30):
        return None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return lines[0], lines[1]


def arguments_after_program(command_line):
    """What follows the program part of a Windows command line (quoted or bare)."""
    text = command_line.lstrip()
    if text.startswith('"'):
        end = text.find('"', 1)
        return text[end + 1:] if end >= 0 else ""
    parts = text.split(None, 1)
    return parts[1] if len(parts) > 1 else ""


class ShellHandOver(harness.LauncherTestCase):
    def test_the_stand_in_starts_without_arguments_in_the_launchers_directory(self):
        for folder in ("plain", "with blanks in it"):
            with self.subTest(folder=folder):
                root = self.inst.folder(folder)
                exe = self.inst.stub(folder, "intern", "Wendrall.exe")
                result = harness.run(root)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout, harness.started_output(exe))
                record = read_record(self.inst.path(folder, "intern", "started.txt"))
                self.assertIsNotNone(record, "the stand-in was never started")
                command_line, directory = record
                self.assertEqual(arguments_after_program(command_line).strip(), "", command_line)
                self.assertEqual(directory, harness.wine_path(root))

    def test_a_file_that_is_no_program_is_refused_with_error_193(self):
        random.seed(193)
        exe = self.inst.file("intern", "Wendrall.exe", data=bytes(random.randrange(256) for _ in range(4096)))
        result = harness.run(self.inst.root)
        self.assertEqual(result.code, harness.EXIT_FAILURE, result)
        head = harness.started_output(exe)
        self.assertTrue(result.stdout.startswith(head), result)
        line = result.stdout[len(head):].decode("utf-8")
        message = (f"An error occurred trying to start process '{harness.wine_path(exe)}' with working directory "
                   f"'{harness.wine_path(self.inst.root)}'. {BAD_EXE}")
        self.assertTrue(line.startswith(f"Woeps kon intern app niet starten... SystemError (193): {message}\r\n"
                                        "   at ShellStart in "), line)
        self.assertIn("\r\n   at Launch.Wendrall in ", line)
        self.assertTrue(line.endswith(f" | {message}\r\n"), line)
        self.assertEqual(line.count(BAD_EXE), 2)


if __name__ == "__main__":
    harness.main()
