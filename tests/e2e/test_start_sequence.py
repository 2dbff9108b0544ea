"""The whole road of a run, end to end: exact bytes on standard output and the exit code for each layout."""

import os
import shutil

import harness

MISSING_FOLDER = (b"Woeps de Wendrallmap ontbreekt hier.., heb je die verwijderd? (dat mag niet) "
                  b"(probeer de app opnieuw te installeren..)\r\n")
MISSING_FILES = b"Woeps de Wendrall bestanden ontbreken.. (probeer de app opnieuw te installeren..)\r\n"
ARGUMENT_SETS = [(), ("--help",), ("/?", "intern", "Wendrall.com"), ("a b", "")]


def read_record(inst, name="started.txt"):
    path = inst.path("intern", name)
    if not harness.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=30):
        return None
    with open(path, encoding="utf-8") as f:
        command_line, directory = f.read().splitlines()[:2]
    return command_line, directory


class StoppedRuns(harness.LauncherTestCase):
    """Layouts in which the launcher stops with the error stop, whatever the arguments."""

    CASES = [
        ("no intern", lambda inst: None, MISSING_FOLDER),
        ("intern is a file", lambda inst: inst.file("intern"), MISSING_FOLDER),
        ("intern is empty", lambda inst: inst.folder("intern"), MISSING_FILES),
        ("a directory named Wendrall.exe only", lambda inst: inst.folder("intern", "Wendrall.exe"), MISSING_FILES),
        ("Wendrall.exe in the working directory itself", lambda inst: inst.stub("Wendrall.exe"), MISSING_FOLDER),
    ]

    def test_layouts(self):
        for name, make, line in self.CASES:
            for arguments in ARGUMENT_SETS:
                with self.subTest(layout=name, arguments=arguments):
                    inst = harness.Installation()
                    try:
                        make(inst)
                        result = harness.run(inst.root, args=arguments)
                        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + line)
                        self.assertEqual(result.code, harness.EXIT_FAILURE)
                    finally:
                        inst.remove()


class SuccessfulStarts(harness.LauncherTestCase):
    def start_line(self, *parts, inst=None):
        return harness.start_line((inst or self.inst).path(*parts))

    def test_windows_app_is_started_without_arguments_in_the_launchers_directory_and_not_waited_for(self):
        for arguments in ARGUMENT_SETS:
            with self.subTest(arguments=arguments):
                # An installation of its own: the lingering stand-in of the case before writes into its own.
                inst = harness.Installation()
                self.addCleanup(inst.remove)
                stub = inst.stub("intern", "Wendrall.exe")
                inst.file("intern", "linger.txt")
                result = harness.run(inst.root, args=arguments)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout, harness.ANNOUNCEMENT + b"Windows app gevonden.\r\n"
                                 + self.start_line("intern", "Wendrall.exe", inst=inst))
                record = read_record(inst)
                self.assertIsNotNone(record, "the stand-in was not started")
                command_line, directory = record
                self.assertEqual(directory, harness.wine_path(inst.root))
                # The shell passes the bare path, quoted or not, and nothing after it.
                self.assertIn(command_line.strip().strip('"'), (harness.wine_path(stub), "Wendrall.exe"))
                # The stand-in stays ten seconds: had the launcher waited for it, it would have ended first.
                harness.check_not_waited_for(result)

    def test_second_candidate_is_announced_as_the_linux_app_and_started(self):
        self.inst.folder("intern", "Wendrall.exe")  # a directory: passed over
        stub = self.inst.stub("intern", "Wendrall.com")
        result = harness.run(self.inst.root)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + b"Linux app gevonden.\r\n"
                         + self.start_line("intern", "Wendrall.com"))
        record = read_record(self.inst)
        self.assertIsNotNone(record, "Wendrall.com was not started")
        command_line, directory = record
        self.assertIn(command_line.strip().strip('"'), (harness.wine_path(stub), "Wendrall.com"))
        self.assertEqual(directory, harness.wine_path(self.inst.root))

    def test_with_both_files_only_the_windows_app_is_started(self):
        self.inst.stub("intern", "Wendrall.exe")
        self.inst.stub("intern", "Wendrall.com")
        result = harness.run(self.inst.root)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + b"Windows app gevonden.\r\n"
                         + self.start_line("intern", "Wendrall.exe"))
        record = read_record(self.inst)
        self.assertIsNotNone(record)
        self.assertIn("Wendrall.exe", record[0])
        self.assertNotIn("Wendrall.com", record[0])

    def test_base_directory_is_the_working_directory_not_the_launchers_own_folder(self):
        # The launcher's own folder has a complete installation; the working directory has none.
        own = self.inst.folder("own")
        shutil.copyfile(harness.EXE, os.path.join(own, "Brimvale.exe"))
        self.inst.stub("own", "intern", "Wendrall.exe")
        elsewhere = self.inst.folder("elsewhere")
        result = harness.run(elsewhere, exe=os.path.join(own, "Brimvale.exe"))
        self.assertEqual(result.stdout, harness.ANNOUNCEMENT + MISSING_FOLDER)
        self.assertEqual(result.code, harness.EXIT_FAILURE)
        # And the other way round: started from a folder with an installation, it starts that one.
        self.inst.stub("elsewhere", "intern", "Wendrall.exe")
        result = harness.run(elsewhere, exe=os.path.join(own, "Brimvale.exe"))
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.endswith(self.start_line("elsewhere", "intern", "Wendrall.exe")), result)
        self.assertFalse(os.path.exists(self.inst.path("own", "intern", "started.txt")))


if __name__ == "__main__":
    harness.main()
