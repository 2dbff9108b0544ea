"""The real existence checks under Wine: a probe prints what DirectoryExists and FileExists answer for each
path it is given, relative paths being qualified under its working directory."""

import os
import unittest

import harness

PROBE = os.environ.get("BRIMVALE_EXISTS_PROBE", "")

DIRECTORY = (True, False)
FILE = (False, True)
NOTHING = (False, False)

# Wine starts no process in a working directory of more than 260 characters; this one leaves room below that.
LONG_CWD_CHARS = 245


class ExistenceChecks(unittest.TestCase):
    def setUp(self):
        self.inst = harness.Installation()
        self.addCleanup(self.inst.remove)

    def answers(self, cwd, *paths):
        result = harness.run(cwd, paths, exe=PROBE)
        self.assertEqual(result.code, 0, result)
        lines = result.stdout.decode("ascii").splitlines()
        self.assertEqual(len(lines), len(paths), result)
        return [tuple(field == "1" for field in line.split()) for line in lines]

    def long_directory(self, chars):
        """A folder under the installation whose Windows path is exactly `chars` characters long."""
        path = self.inst.root
        while len(harness.wine_path(path)) + 51 <= chars:
            path = os.path.join(path, "d" * 50)
        rest = chars - len(harness.wine_path(path)) - 1
        if rest > 0:
            path = os.path.join(path, "e" * rest)
        os.makedirs(path, exist_ok=True)
        self.assertEqual(len(harness.wine_path(path)), chars)
        return path

    def test_intern_that_is_a_file(self):
        self.inst.file("intern")
        self.assertEqual(self.answers(self.inst.root, "intern", "intern\\", "intern/"),
                         [FILE, NOTHING, NOTHING])

    def test_intern_that_is_a_directory(self):
        self.inst.folder("intern")
        self.assertEqual(self.answers(self.inst.root, "intern", "intern\\", "intern/"),
                         [DIRECTORY, DIRECTORY, DIRECTORY])

    def test_nothing_there_and_paths_that_cannot_be_qualified(self):
        self.assertEqual(self.answers(self.inst.root, "intern", "intern\\Wendrall.exe", "   "),
                         [NOTHING, NOTHING, NOTHING])

    def test_candidates_inside_intern_and_the_drive_root(self):
        self.inst.file("intern", "Wendrall.exe")
        self.inst.folder("intern", "Wendrall.com")
        absolute = harness.wine_path(self.inst.path("intern", "Wendrall.exe"))
        self.assertEqual(self.answers(self.inst.root, "intern\\Wendrall.exe", "intern\\Wendrall.com", absolute,
                                      "Z:\\"),
                         [FILE, DIRECTORY, FILE, DIRECTORY])

    def test_candidate_path_longer_than_260_characters(self):
        cwd = self.long_directory(LONG_CWD_CHARS)
        exe = os.path.join(cwd, "intern", "Wendrall.exe")
        os.makedirs(os.path.dirname(exe))
        with open(exe, "wb"):
            pass
        os.makedirs(os.path.join(cwd, "intern", "Wendrall.com"))
        candidate = harness.wine_path(exe)
        self.assertGreater(len(candidate), 260)
        self.assertEqual(self.answers(cwd, "intern", "intern\\", "intern\\Wendrall.exe", "intern\\Wendrall.com",
                                      "intern\\Wendrall.exe\\", "intern\\missing.exe", candidate),
                         [DIRECTORY, DIRECTORY, FILE, DIRECTORY, NOTHING, NOTHING, FILE])

    def test_absolute_paths_far_beyond_260_characters(self):
        deep = self.inst.root
        while len(harness.wine_path(deep)) < 400:
            deep = os.path.join(deep, "f" * 60)
        os.makedirs(os.path.join(deep, "intern"))
        with open(os.path.join(deep, "intern", "Wendrall.exe"), "wb"):
            pass
        folder = harness.wine_path(os.path.join(deep, "intern"))
        self.assertEqual(self.answers(self.inst.root, folder, folder + "\\", folder + "\\Wendrall.exe",
                                      folder + "\\Wendrall.com"),
                         [DIRECTORY, DIRECTORY, FILE, NOTHING])


if __name__ == "__main__":
    harness.main(needs=("BRIMVALE_EXISTS_PROBE",))
