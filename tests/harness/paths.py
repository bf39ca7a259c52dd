"""Where the build is, and runtime folders that a web server account can read."""

import os
import signal
import subprocess
import pwd
import shutil
import stat
import tempfile
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]

# Apache started as root refuses to run CGI programs as root and switches
# to this account; lighttpd is told to do the same.
WEB_ACCOUNT = "www-data"


def build_dir():
    """The build folder: $PORCHLIGHT_BUILD, else <repo>/build."""
    return Path(os.environ.get("PORCHLIGHT_BUILD", REPO_ROOT / "build")).resolve()


def cgi_binary():
    """Path of the built porchlight.cgi, or None when it has not been built."""
    path = build_dir() / "porchlight.cgi"
    return path if path.is_file() and os.access(path, os.X_OK) else None


def cgi_user():
    """The account that web servers started by the harness run CGI programs as.

    None means the current account (the harness is not running as root).
    """
    if os.geteuid() != 0:
        return None
    try:
        pwd.getpwnam(WEB_ACCOUNT)
    except KeyError:
        return None
    return WEB_ACCOUNT


def make_runtime_dir(prefix="porchlight-"):
    """Makes a new folder under /tmp with mode 0755 and returns its path.

    pytest's own temporary folders are mode 0700, which the web server's
    account cannot search.
    """
    path = Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
    path.chmod(0o755)
    return path


class RuntimeDir:
    """A 0755 folder tree for one web server: cgi-bin, docroot, logs, run."""

    def __init__(self, prefix="porchlight-"):
        self.root = make_runtime_dir(prefix)
        for sub in ("cgi-bin", "docroot", "logs", "run"):
            (self.root / sub).mkdir(mode=0o755)
            (self.root / sub).chmod(0o755)
        user = cgi_user()
        if user is not None:
            # The web server's account writes its lock and socket files
            # and (lighttpd, after it dropped root) its error log here.
            entry = pwd.getpwnam(user)
            for sub in ("run", "logs"):
                os.chown(self.root / sub, entry.pw_uid, entry.pw_gid)

    def install_cgi(self, source, name="porchlight.cgi"):
        """Copies the program into cgi-bin (mode 0755) and returns the copy's path.

        A copy is reachable by the web server's account wherever the build
        folder lives.
        """
        target = self.root / "cgi-bin" / name
        shutil.copyfile(source, target)
        target.chmod(stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        return target

    def subdir(self, *parts):
        """Makes (if needed) a 0755 folder below the root and returns it."""
        path = self.root.joinpath(*parts)
        path.mkdir(mode=0o755, parents=True, exist_ok=True)
        node = path
        while node != self.root:
            node.chmod(0o755)
            node = node.parent
        return path

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def required():
    """True when a missing program or tool fails the test rather than
    skipping it (PORCHLIGHT_E2E_REQUIRE_CGI=1, which CTest sets)."""
    return os.environ.get("PORCHLIGHT_E2E_REQUIRE_CGI") == "1"


def missing(message):
    """Fails (under CTest) or skips the test with message."""
    import pytest

    if required():
        pytest.fail(message, pytrace=False)
    pytest.skip(message)


def build_program(name):
    """Path of a program of the build folder; fails or skips when absent."""
    path = build_dir() / name
    if not (path.is_file() and os.access(path, os.X_OK)):
        missing("%s is not built: build it (cmake --build %s) to run this test"
                % (path, build_dir()))
    return path


def artifacts_dir(*parts):
    """A folder under <build>/artifacts for files a person looks at later."""
    path = build_dir().joinpath("artifacts", *parts)
    path.mkdir(parents=True, exist_ok=True)
    return path


def which_or_missing(path):
    """path when it is an executable file, else the program of that name on
    the PATH; fails or skips when there is neither."""
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        found = shutil.which(os.path.basename(path))
        if found is None:
            missing("%s is missing: run scripts/install-deps" % path)
        return found
    return path


def terminate(process, limit=30):
    """Stops a server started with subprocess.Popen by its process id:
    SIGTERM, then SIGKILL when it has not ended within limit seconds."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(limit)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
