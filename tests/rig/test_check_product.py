"""What scripts/check-product refuses, each refusal shown on a fixture that makes it fire: fixtures that import
directly an entry point which the launcher binds at run time (SetThreadDescription from kernel32, ShellExecuteExW
from shell32) fail with the import named, the real product passes; copies of the product made wrong in one way
each fail for that one reason; the names come from the launcher's GetProcAddress calls, so a new one is checked
at once and a call the check cannot read fails it; and the version resource's verdicts come from the x86_64
build's probe, its Wine prefix and the test that reads the resource, here stand-ins, so that no Wine runs."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXES = ("BRIMVALE_EXE", "BRIMVALE_IMPORTS_SET_THREAD_DESCRIPTION", "BRIMVALE_IMPORTS_SHELL_EXECUTE_EX")
BOUND = "bound at run time, so not to be imported: "

# Offsets from the COFF file header: its Machine field, and the optional header's Subsystem (a PE32 one).
MACHINE = 0
SUBSYSTEM = 20 + 68


def run(root, *args):
    return subprocess.run([os.path.join(root, "scripts", "check-product"), *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def check(exe, root=ROOT):
    result = run(root, "--static", exe)
    return result.returncode, result.stdout + result.stderr


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def product_bytes(product):
    with open(product, "rb") as f:
        return bytearray(f.read())


def patched(field, value):
    """A copy whose 16-bit field at that offset from the COFF header (which the DOS header points to, past the
    PE signature) holds value."""
    def make(product, fixture):
        data = product_bytes(product)
        struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4 + field, value)
        write(fixture, data)
    return make


def padded(size):
    """A copy with zeros appended up to size bytes, as a loader ignores them."""
    def make(product, fixture):
        data = product_bytes(product)
        write(fixture, data + bytes(size - len(data)))
    return make


def renamed(dll, other):
    """A copy that imports from other what it imports from dll: the import table's name of it overwritten."""
    def make(product, fixture):
        data = product_bytes(product)
        if data.count(dll) != 1:
            raise AssertionError(f"{product} holds {dll!r} {data.count(dll)} times, not once as the import's name")
        write(fixture, data.replace(dll, other))
    return make


def objcopied(*options):
    def make(product, fixture):
        subprocess.run(["i686-w64-mingw32-objcopy", *options, product, fixture], check=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    return make


class CheckProduct(unittest.TestCase):
    def setUp(self):
        # Without them nothing here would be shown, and a skip would hide a rig that no longer passes them.
        missing = [name for name in EXES if not os.path.isfile(os.environ.get(name, ""))]
        if missing:
            self.fail(f"{', '.join(missing)} name no built exe; CTest sets them (tests/CMakeLists.txt)")
        self.product = os.environ["BRIMVALE_EXE"]

    def scratch_root(self, source):
        """A root of its own with a copy of the script, and launcher sources that are source."""
        root = os.path.realpath(tempfile.mkdtemp(prefix="brimvale-rig-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        os.makedirs(os.path.join(root, "scripts"))
        os.makedirs(os.path.join(root, "src", "brimvale"))
        shutil.copy(os.path.join(ROOT, "scripts", "check-product"), os.path.join(root, "scripts"))
        write(os.path.join(root, "src", "brimvale", "bind.cpp"), source.encode())
        write(os.path.join(root, "src", "brimvale", "bind.h"), b"#pragma once\n")
        return root

    def test_direct_imports_of_run_time_entry_points_refused(self):
        cases = [
            ("the product", self.product, []),
            ("SetThreadDescription", os.environ["BRIMVALE_IMPORTS_SET_THREAD_DESCRIPTION"],
             ["imports SetThreadDescription from kernel32.dll directly"]),
            ("ShellExecuteExW", os.environ["BRIMVALE_IMPORTS_SHELL_EXECUTE_EX"],
             ["imports ShellExecuteExW from shell32.dll directly", "imports shell32.dll: ShellExecuteExW"]),
        ]
        for case, exe, refusals in cases:
            with self.subTest(case):
                code, output = check(exe)
                self.assertEqual(code, 1 if refusals else 0, output)
                for refusal in refusals:
                    self.assertIn(refusal, output.splitlines())
                self.assertIn("bound at run time, so not to be imported: SetThreadDescription ShellExecuteExW",
                              output)

    def test_each_check_refuses_its_fault(self):
        """Copies of the product, each made wrong in one way, fail with that reason and no other: every line but
        the summary and the names bound at run time is a reason, and each begins as the case expects (the DLL
        case's line goes on with whatever the product imports from msvcrt)."""
        cases = [
            ("no such file", None, ["no file at {exe}"]),
            ("an x86-64 program's Machine", patched(MACHINE, 0x8664),
             ["cannot read {exe} as a program: file format not recognized"]),
            ("an ELF program", objcopied("-O", "elf32-i386"), ["not a PE32 i386 program", "not a console program"]),
            ("an object file", objcopied("-O", "pe-i386"), ["not a PE32 i386 program", "not a console program"]),
            ("a GUI program", patched(SUBSYSTEM, 2), ["not a console program"]),
            ("256 KiB exactly", padded(262144), []),
            ("a byte over 256 KiB", padded(262145), ["larger than 256 KiB"]),
            ("a symbol", objcopied("--add-symbol", "brimvale_marker=.text:0"), ["not stripped: it has a symbol table"]),
            ("user32 for msvcrt", renamed(b"msvcrt.dll\0", b"user32.dll\0"), ["imports user32.dll: "]),
        ]
        folder = tempfile.mkdtemp(prefix="brimvale-rig-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for number, (case, make, reasons) in enumerate(cases):
            with self.subTest(case):
                exe = os.path.join(folder, f"{number}.exe")
                if make:
                    make(self.product, exe)
                result = run(ROOT, "--static", exe)
                output = f"stdout={result.stdout!r}, stderr={result.stderr!r}"
                self.assertEqual(result.returncode, 1 if reasons else 0, output)
                self.assertEqual(result.stderr, "", output)
                given = [line for line in result.stdout.splitlines() if not line.startswith((exe + ": ", BOUND))]
                self.assertEqual(len(given), len(reasons), output)
                for line, reason in zip(given, reasons):
                    self.assertTrue(line.startswith(reason.format(exe=exe)), output)
        for args in [], ["--static"], ["--static", self.product, self.product]:
            with self.subTest("usage", args=args):
                result = run(ROOT, *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, "", "usage: check-product [--static] EXE\n"))

    def test_names_come_from_the_sources(self):
        """A copy of the script over made-up sources: a new name given to GetProcAddress (in its decorated form
        here, across lines) is refused at once where the product imports it; a call whose name is no literal
        cannot be checked and fails, and so do sources without any call, where the check would see nothing."""
        cases = [
            ("new name", 'proc = win32.GetProcAddress(\n    module, "_CloseHandle@4");\n',
             "imports CloseHandle from kernel32.dll directly"),
            ("no literal", 'proc = win32.GetProcAddress(module, "ShellExecuteExW");\n'
                           'other = win32.GetProcAddress(module, name);\n',
             "of 2 GetProcAddress calls in src/brimvale, 1 name their entry point as a literal"),
            ("no call", 'proc = win32.LoadLibraryW(L"shell32.dll");\n',
             "of 0 GetProcAddress calls in src/brimvale, 0 name their entry point as a literal"),
        ]
        for case, source, refusal in cases:
            with self.subTest(case):
                code, output = check(self.product, self.scratch_root(source))
                self.assertEqual(code, 1, output)
                self.assertIn(refusal, output)

    def test_version_resource_verdicts(self):
        """The full check of the product in a scratch root with stand-ins for the x86_64 build's probe, its Wine
        prefix, the script that makes one and the test that reads the resource back, which passes only when
        handed the product, the probe and the prefix. Where a prefix is there the stand-in maker fails, so the
        check must use it and not make one anew. The output ends with the verdict, after the test's own output
        where the resource is not as expected."""
        # case, probe built, prefix there, maker makes one, test's exit status, exit status, last lines
        cases = [
            ("no probe", False, True, False, 0, 1, ["no version probe at {probe}: build the win64 preset first"]),
            ("no prefix, none made", True, False, False, 0, 1, ["no Wine prefix for the version probe"]),
            ("prefix made here", True, False, True, 0, 0, ["version resource: as expected"]),
            ("resource differs", True, True, False, 1, 1,
             ["FileVersion is 0.9.0.0, not 1.0.0.0", "version resource: not as expected"]),
            ("resource as expected", True, True, False, 0, 0, ["version resource: as expected"]),
        ]
        for case, probe_built, prefix_there, maker_makes, status, code, last in cases:
            with self.subTest(case):
                root = self.scratch_root('proc = win32.GetProcAddress(module, "ShellExecuteExW");\n')
                probe = os.path.join(root, "build", "win64", "tests", "VersionProbe.exe")
                prefix = os.path.join(root, "build", "win64", "wineprefix")
                os.makedirs(os.path.dirname(probe))
                if probe_built:
                    write(probe, b"MZ")
                if prefix_there:
                    os.makedirs(prefix)
                    write(os.path.join(prefix, "system.reg"), b"")
                os.makedirs(os.path.join(root, "tests", "wine"))
                maker = ('[ "$1" = create ] && mkdir -p "$3" && : >"$3/system.reg"' if maker_makes
                         else 'echo "wineboot failed"; exit 1')
                write(os.path.join(root, "tests", "wine", "prefix.sh"), f"#!/bin/sh\n{maker}\n".encode(), 0o755)
                os.makedirs(os.path.join(root, "tests", "e2e"))
                handed = [os.path.realpath(self.product), probe, prefix]
                write(os.path.join(root, "tests", "e2e", "test_version.py"),
                      "import os, sys\n"
                      "handed = [os.environ.get(name) for name in"
                      " ('BRIMVALE_EXE', 'BRIMVALE_VERSION_PROBE', 'WINEPREFIX')]\n"
                      f"if handed != {handed!r}:\n"
                      "    sys.exit(f'handed {handed}')\n"
                      "print('FileVersion is 0.9.0.0, not 1.0.0.0')\n"
                      f"sys.exit({status})\n".encode())
                result = run(root, self.product)
                output = f"stdout={result.stdout!r}, stderr={result.stderr!r}"
                self.assertEqual(result.returncode, code, output)
                self.assertEqual(result.stdout.splitlines()[-len(last):], [line.format(probe=probe) for line in last],
                                 output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
