"""GNU Mailman 3 core, run from the files of Debian's mailman3 package.

Installed as a package, mailman3 sets itself up as a system service with
its own account and /etc/mailman3. Here it runs from its files instead:
scripts/install-deps leaves the package file in apt's download cache and
installs the Debian packages its Depends: names; the package is unpacked
with dpkg-deb -x into a temporary folder, and a virtual environment over
Debian's Python (--system-site-packages) finds the unpacked code through
a .pth file. Mailman starts its runners from the folder of the running
interpreter, so the package's master, runner and mailman scripts are
copied into the environment's bin folder.

An instance has its own mailman.cfg: SQLite in its own folder, the LMTP
runner, the REST API and outgoing SMTP on loopback ports; its master runs
in the foreground and is stopped by its process id, and any runner left
behind after it by theirs.
"""

import base64
import glob
import http.client
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

from .paths import terminate
from .ports import free_port

SYSTEM_PYTHON = "/usr/bin/python3"
PACKAGE = "mailman3"
# Where scripts/install-deps leaves the package file (apt's own download cache).
PACKAGE_CACHE = "/var/cache/apt/archives"

# Bound on the start of Mailman (a first start builds its SQLite database)
# and on every wait for something Mailman does in the background.
START_LIMIT = 120.0
# Starts on fresh ports after another server took one of the probed ports.
START_ATTEMPTS = 3
WAIT_LIMIT = 90.0

# Runners poll their queues; a shorter pause than the default second keeps
# a round trip short.
POLLING_RUNNERS = ("in", "command", "pipeline", "out", "virgin", "archive", "digest")
POLL_INTERVAL = "0.2s"


class MailmanMissing(Exception):
    """The package file or one of the packages it depends on is missing."""


def package_file():
    """The mailman3 package file: $PORCHLIGHT_MAILMAN_DEB, else the newest one
    in apt's download cache."""
    named = os.environ.get("PORCHLIGHT_MAILMAN_DEB")
    if named:
        return Path(named)
    found = sorted(glob.glob(os.path.join(PACKAGE_CACHE, PACKAGE + "_*.deb")))
    if not found:
        raise MailmanMissing("no %s package file in %s: run scripts/install-deps"
                             % (PACKAGE, PACKAGE_CACHE))
    return Path(found[-1])


def python_dependencies(deb):
    """The Python packages in the package's Depends: (for each choice of
    alternatives, the first one)."""
    depends = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends"], check=True,
                             capture_output=True, text=True).stdout
    names = []
    for clause in depends.split(","):
        first = clause.split("|")[0].strip()
        name = re.match(r"[a-z0-9.+-]+", first).group(0)
        if name.startswith("python3-"):
            names.append(name)
    return names


def missing_packages(names):
    missing = []
    for name in names:
        done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                              capture_output=True, text=True)
        if done.stdout.strip() != "install ok installed":
            missing.append(name)
    return missing


class MailmanInstall:
    """The unpacked package and its virtual environment, in a temporary folder."""

    def __init__(self, root):
        self.root = Path(root)
        self.tree = self.root / "package"
        self.venv = self.root / "venv"

    @property
    def bin_dir(self):
        return self.venv / "bin"

    def make(self):
        deb = package_file()
        # The package's own Python code needs these; the psycopg2 choice of
        # "python3-psycopg2 | python3-pymysql" is for other databases.
        missing = missing_packages([name for name in python_dependencies(deb)
                                    if name != "python3-psycopg2"])
        if missing:
            raise MailmanMissing("missing Debian packages %s: run scripts/install-deps"
                                 % " ".join(missing))
        self.tree.mkdir(parents=True)
        subprocess.run(["dpkg-deb", "-x", str(deb), str(self.tree)], check=True)
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages",
                        "--without-pip", str(self.venv)], check=True)
        site = subprocess.run([str(self.bin_dir / "python"), "-c",
                               "import sysconfig; print(sysconfig.get_path('purelib'))"],
                              check=True, capture_output=True, text=True).stdout.strip()
        code = self.tree / "usr" / "lib" / "python3" / "dist-packages"
        Path(site, "porchlight-mailman.pth").write_text(str(code) + "\n")
        python = str(self.bin_dir / "python")
        for script in ("master", "runner", "mailman"):
            source = (self.tree / "usr" / "lib" / "mailman3" / "bin" / script).read_text()
            lines = source.splitlines(True)
            lines[0] = "#!%s\n" % python
            target = self.bin_dir / script
            target.write_text("".join(lines))
            target.chmod(0o755)
        return self


def _config_text(var_dir, lmtp_port, rest_port, smtp_port, rest_user, rest_pass):
    lines = [
        "[mailman]",
        "layout: porchlight",
        "site_owner: owner@example.com",
        "",
        "[paths.porchlight]",
        "var_dir: %s" % var_dir,
        "",
        "[database]",
        "class: mailman.database.sqlite.SQLiteDatabase",
        "url: sqlite:///$DATA_DIR/mailman.db",
        "",
        "[mta]",
        "incoming: mailman.mta.null.NullMTA",
        "lmtp_host: 127.0.0.1",
        "lmtp_port: %d" % lmtp_port,
        "smtp_host: 127.0.0.1",
        "smtp_port: %d" % smtp_port,
        "",
        "[webservice]",
        "hostname: 127.0.0.1",
        "port: %d" % rest_port,
        "admin_user: %s" % rest_user,
        "admin_pass: %s" % rest_pass,
        "",
        "[runner.nntp]",
        "start: no",
        "",
    ]
    for runner in POLLING_RUNNERS:
        lines += ["[runner.%s]" % runner, "sleep_time: %s" % POLL_INTERVAL, ""]
    return "\n".join(lines)


def _children(pid):
    """Process ids of pid's children (from /proc), [] once it is gone."""
    found = []
    for task in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            found += [int(x) for x in Path(task).read_text().split()]
        except OSError:
            pass
    return found


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class Mailman:
    """One Mailman instance: start(), the REST helpers, stop().

    smtp_port is where its outgoing mail goes (the test's sink).
    """

    def __init__(self, install, root, smtp_port):
        self.install = install
        self.root = Path(root)
        self.var_dir = self.root / "var"
        self.config_path = self.root / "mailman.cfg"
        self.smtp_port = smtp_port
        self.lmtp_port = None
        self.rest_port = None
        self.rest_user = "porchlight-test"
        self.rest_pass = secrets.token_hex(16)
        self.process = None
        self.runner_pids = []

    # -- life --------------------------------------------------------------

    def start(self):
        # The ports are probed free and bound later by Mailman's runners: a
        # server of another test may take one in between, and then the
        # runner cannot bind it. A start that does not come up on its ports
        # is tried again on fresh ones.
        for attempt in range(START_ATTEMPTS):
            if self._start_once():
                return self
            last = self.log_text()
            self.stop()
        raise RuntimeError("Mailman did not start:\n%s" % last)

    def _start_once(self):
        self.root.mkdir(parents=True, exist_ok=True)
        self.lmtp_port = free_port()
        self.rest_port = free_port()
        self.config_path.write_text(_config_text(self.var_dir, self.lmtp_port, self.rest_port,
                                                 self.smtp_port, self.rest_user,
                                                 self.rest_pass))
        env = {
            "PATH": "%s:/usr/bin:/bin" % self.install.bin_dir,
            "HOME": str(self.root),
            "LANG": "C.UTF-8",
            "MAILMAN_CONFIG_FILE": str(self.config_path),
        }
        self.stdout_log = open(self.root / "master.out", "ab")
        self.process = subprocess.Popen(
            [str(self.install.bin_dir / "master"), "-C", str(self.config_path)],
            cwd=self.root, env=env, stdin=subprocess.DEVNULL, stdout=self.stdout_log,
            stderr=subprocess.STDOUT, start_new_session=True)
        end = time.monotonic() + START_LIMIT
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError("Mailman's master ended:\n%s" % self.log_text())
            rest, lmtp = self._rest_ready(), self._lmtp_ready()
            if rest and lmtp:
                self.runner_pids = _children(self.process.pid)
                return True
            if rest is None or lmtp is None:
                return False  # another server answers on one of the ports
            time.sleep(0.2)
        return False

    def stop(self):
        """Stops the master by its process id (it stops its runners), then
        any runner still there by its own."""
        if self.process is None:
            return
        pids = set(self.runner_pids) | set(_children(self.process.pid))
        terminate(self.process)
        end = time.monotonic() + 10
        for pid in pids:
            while _alive(pid) and time.monotonic() < end:
                time.sleep(0.1)
            if _alive(pid):
                os.kill(pid, signal.SIGKILL)
        self.process = None
        self.stdout_log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def log_text(self):
        text = ""
        for path in [self.root / "master.out"] + sorted((self.var_dir / "logs").glob("*.log")):
            try:
                text += "== %s\n%s" % (path.name, path.read_text("utf-8", "replace"))
            except FileNotFoundError:
                pass
        return text

    # -- REST --------------------------------------------------------------

    def rest(self, method, path, fields=None):
        """Calls the REST API; returns (status, decoded JSON or None)."""
        url = "http://127.0.0.1:%d/3.1/%s" % (self.rest_port, path)
        data = None
        if fields is not None:
            data = urllib.parse.urlencode(fields).encode("ascii")
        request = urllib.request.Request(url, data=data, method=method)
        token = base64.b64encode(("%s:%s" % (self.rest_user, self.rest_pass)).encode())
        request.add_header("Authorization", "Basic " + token.decode())
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                body = answer.read()
                return answer.status, json.loads(body) if body else None
        except urllib.error.HTTPError as error:
            body = error.read()
            try:
                return error.code, json.loads(body) if body else None
            except ValueError:
                return error.code, body

    # Both checks also make sure that the port is Mailman's, not that of a
    # server that took it between the probe for a free port and the bind.
    # Each answers True when Mailman answers, False when it does not yet,
    # None when a server that does not speak the protocol answers.
    def _rest_ready(self):
        try:
            status, body = self.rest("GET", "system/versions")
        except http.client.HTTPException:
            return None
        except OSError:
            return False
        return status == 200 and isinstance(body, dict) and "mailman_version" in body

    def _lmtp_ready(self):
        try:
            with socket.create_connection(("127.0.0.1", self.lmtp_port), timeout=5) as lmtp:
                greeting = lmtp.recv(512)
        except OSError:
            return False
        return True if b"GNU Mailman LMTP runner" in greeting else (None if greeting else False)

    def create_list(self, fqdn_listname):
        domain = fqdn_listname.partition("@")[2]
        status, body = self.rest("POST", "domains", {"mail_host": domain})
        assert status in (201, 400), (status, body)  # 400: the domain is there already
        status, body = self.rest("POST", "lists", {"fqdn_listname": fqdn_listname})
        assert status == 201, (status, body)
        return fqdn_listname.replace("@", ".")

    def members(self, list_id):
        """{address: member entry} of the list's members."""
        status, body = self.rest("GET", "lists/%s/roster/member" % list_id)
        assert status == 200, (status, body)
        return {entry["email"]: entry for entry in body.get("entries", [])}

    def address(self, address):
        status, body = self.rest("GET", "addresses/%s" % address)
        return body if status == 200 else None

    def wait_members(self, list_id, predicate, limit=WAIT_LIMIT):
        """Waits until predicate(members) holds; returns the members."""
        end = time.monotonic() + limit
        while True:
            members = self.members(list_id)
            if predicate(members) or time.monotonic() > end:
                return members
            time.sleep(0.2)

    # -- queues ------------------------------------------------------------

    def queue_files(self, name):
        """Files waiting in one of Mailman's queues ("shunt", "bad", ...)."""
        folder = self.var_dir / "queue" / name
        return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def make_install(root):
    """Unpacks the package and makes the environment below root."""
    return MailmanInstall(root).make()


def remove(root):
    shutil.rmtree(root, ignore_errors=True)
