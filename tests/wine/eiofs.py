"""A read-only file system (FUSE) that shows the files of a folder and
fails every read that reaches a given offset of one of them with EIO, as
a failing disk or a dropped network share does.

    python3 eiofs.py SOURCE MOUNTPOINT NAME OFFSET

runs in the foreground until the mount point is unmounted."""
import errno
import os
import sys

import fuse

fuse.fuse_python_api = (0, 2)


class FailingReads(fuse.Fuse):
    def __init__(self, source, name, offset, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.source, self.bad, self.offset = source, "/" + name, offset

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path):
        try:
            return os.lstat(self.real(path))
        except OSError as e:
            return -e.errno

    def readdir(self, path, offset):
        for n in [".", ".."] + os.listdir(self.real(path)):
            yield fuse.Direntry(n)

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0 if os.path.isfile(self.real(path)) else -errno.ENOENT

    def read(self, path, size, offset):
        if path == self.bad and offset + size > self.offset:
            return -errno.EIO
        with open(self.real(path), "rb") as f:
            f.seek(offset)
            return f.read(size)


def main():
    source, mountpoint, name, offset = sys.argv[1:5]
    fs = FailingReads(os.path.abspath(source), name, int(offset), dash_s_do="setsingle")
    fs.fuse_args.mountpoint = mountpoint
    fs.fuse_args.setmod("foreground")
    fs.fuse_args.add("ro")
    fs.main()


if __name__ == "__main__":
    main()
