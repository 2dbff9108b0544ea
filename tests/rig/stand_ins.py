"""Stand-ins for the 32-bit program by which the rig tells a machine's kind, one per kind of runner."""

import os
import shutil


class StandIns:
    """Programs in folder: itself runs as itself (native), interpreted is run by its interpreter, as binfmt_misc
    hands i386 programs to qemu (emulated), refused is bytes the kernel refuses (Exec format error), and
    unstartable cannot be started at all (not executable), hangs never ends and ends_badly ends with 3. Each
    waits for, or ignores, its input."""

    def __init__(self, folder):
        self.itself = os.path.join(folder, "cat")
        shutil.copy("/bin/cat", self.itself)
        self.interpreted = self.file(folder, "interpreted", b"#!/bin/sh\nread line || true\n")
        self.refused = self.file(folder, "refused", bytes(64))
        self.unstartable = self.file(folder, "unstartable", bytes(64), mode=0o644)
        self.hangs = self.file(folder, "hangs", b"#!/bin/sh\nexec sleep 600\n")
        self.ends_badly = self.file(folder, "ends-badly", b"#!/bin/sh\nexit 3\n")

    @staticmethod
    def file(folder, name, data, mode=0o755):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path
