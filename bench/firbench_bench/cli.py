"""What every bench script shares: one line on stderr and a non-zero exit for
anything that goes wrong, no traceback; arguments that name themselves when
wrong (exit 2); standard output checked once everything is written; files
written whole or not at all."""

import argparse
import errno
import os
import sqlite3
import sys
from pathlib import Path


class Failure(Exception):
    """A failure to report as one line: "PROG: MESSAGE", and the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def missing_module(module, package):
    """The failure of an import that a Debian package provides."""
    return Failure(f"needs the Python module {module} (Debian package {package}) for /usr/bin/python3")


class ArgumentParser(argparse.ArgumentParser):
    """argparse without abbreviations, whose errors are one usage line and one
    line that names the argument, exit 2."""

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("allow_abbrev", False)
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"{self.prog}: {message}", file=sys.stderr)
        raise SystemExit(2)


def _stdout_failed(prog, error):
    # Nothing more can go to the broken stream, not even at exit.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass
    reason = "it is closed" if error.errno in (errno.EBADF, errno.EPIPE) else os.strerror(error.errno or errno.EIO)
    print(f"{prog}: could not write to standard output: {reason}", file=sys.stderr)
    return 1


def run(prog, main, argv=None):
    """Runs main(argv) and returns the exit status for sys.exit."""
    if sys.stdout is None:
        print(f"{prog}: standard output is closed", file=sys.stderr)
        return 1
    try:
        status = main(sys.argv[1:] if argv is None else argv)
        sys.stdout.flush()
        return status or 0
    except Failure as failure:
        try:
            sys.stdout.flush()
        except OSError:
            pass
        print(f"{prog}: {failure}", file=sys.stderr)
        return failure.status
    except OSError as error:
        if error.errno in (errno.EPIPE, errno.ENOSPC, errno.EBADF, errno.EIO) and error.filename is None:
            return _stdout_failed(prog, error)
        where = f"{error.filename}: " if error.filename else ""
        print(f"{prog}: {where}{error.strerror or error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    except sqlite3.Error as error:
        print(f"{prog}: the results store: {error}", file=sys.stderr)
        return 1
    except Exception as error:  # a fault of the script itself: still one line
        print(f"{prog}: internal error: {type(error).__name__}: {error}", file=sys.stderr)
        return 1


def write_file(path, text):
    """Writes text to path whole or not at all: a file beside it, renamed over
    it once written. The file's mode is the umask's, as for any file the user
    makes; its folder must exist."""
    path = Path(path)
    if not path.parent.is_dir():
        raise Failure(f"{path}: could not write it: no folder {path.parent}")
    try:
        fd, temporary = _beside(path)
    except OSError as error:
        raise Failure(f"{path}: could not write it: {error.strerror}") from None
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise Failure(f"{path}: could not write it: {error.strerror}") from None
        raise


def _beside(path):
    """A new file of a name of its own next to path, made with mode 0666 less the umask."""
    while True:
        temporary = path.parent / f".{path.name}.{os.urandom(4).hex()}.tmp"
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), temporary
        except FileExistsError:
            continue


def check_writable(path):
    """A Failure now, before any long work, where path could not be written later."""
    path = Path(path)
    if path.is_dir():
        raise Failure(f"{path}: a folder, not a file to write")
    fd, temporary = None, None
    try:
        if not path.parent.is_dir():
            raise Failure(f"{path}: could not write it: no folder {path.parent}")
        fd, temporary = _beside(path)
    except OSError as error:
        raise Failure(f"{path}: could not write it: {error.strerror}") from None
    finally:
        if fd is not None:
            os.close(fd)
            os.unlink(temporary)
