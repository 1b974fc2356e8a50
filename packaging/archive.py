"""Makes the release's zip and tar.gz archives so that the same files always
give the same bytes: members in sorted order, every time stamp the
commit's (SOURCE_DATE_EPOCH), owner and group 0 with no names, modes 0755
(directories and executables) or 0644, and no other metadata (no gzip file
name or time, no zip extra fields).

  archive.py zip OUT.zip DIR            the files under DIR, at the zip's top
  archive.py tar OUT.tar.gz DIR PREFIX  DIR's tree under the folder PREFIX
"""

import gzip
import os
import stat
import sys
import tarfile
import time
import zipfile
from pathlib import Path


def source_date_epoch() -> int:
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None or not value.isdigit():
        sys.exit("archive.py: set SOURCE_DATE_EPOCH to the commit's time (git log -1 --format=%ct)")
    return int(value)


def members(root: Path):
    """Every directory and file under root, parents first, in byte order of
    their paths, so that the order does not depend on the file system."""
    found = []
    for directory, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            found.append(Path(directory, name))
    for path in found:
        if path.is_symlink() or not (path.is_dir() or path.is_file()):
            sys.exit(f"archive.py: {path}: only directories and regular files are packed")
    return sorted(found, key=lambda path: path.relative_to(root).as_posix().encode())


def mode_of(path: Path) -> int:
    executable = path.is_dir() or path.stat().st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return 0o755 if executable else 0o644


def make_zip(out: Path, root: Path, epoch: int) -> None:
    # A zip's times are local times without a zone: the commit's time in UTC.
    # The format starts in 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for path in members(root):
            if path.is_dir():
                continue
            info = zipfile.ZipInfo(path.relative_to(root).as_posix(), date_time)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (stat.S_IFREG | mode_of(path)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, path.read_bytes(), compresslevel=9)


def make_tar_gz(out: Path, root: Path, prefix: str, epoch: int) -> None:
    def entry(path: Path, name: str) -> tarfile.TarInfo:
        info = tarfile.TarInfo(name)
        info.mtime = epoch
        info.mode = mode_of(path)
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        if path.is_dir():
            info.type = tarfile.DIRTYPE
        else:
            info.size = path.stat().st_size
        return info

    with open(out, "wb") as file, \
            gzip.GzipFile(filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as archive:
        archive.addfile(entry(root, prefix))
        for path in members(root):
            info = entry(path, prefix + "/" + path.relative_to(root).as_posix())
            if path.is_dir():
                archive.addfile(info)
            else:
                with open(path, "rb") as data:
                    archive.addfile(info, data)


def main(argv) -> None:
    if len(argv) == 4 and argv[1] == "zip":
        make_zip(Path(argv[2]), Path(argv[3]), source_date_epoch())
    elif len(argv) == 5 and argv[1] == "tar":
        make_tar_gz(Path(argv[2]), Path(argv[3]), argv[4], source_date_epoch())
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main(sys.argv)
