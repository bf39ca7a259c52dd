"""Web servers that run porchlight.cgi, and the requests the tests make.

Apache and Lighttpd are test instances with their own configuration in a
runtime folder, on a free loopback port, stopped by process id. DirectCgi
runs the program as a CGI process without a web server, so that the exact
bytes it writes and its exit status can be seen.

All three offer submit(...), which returns a Response.
"""

import ctypes
import http.client
import signal
import subprocess
import urllib.parse
from pathlib import Path

from .paths import cgi_user, terminate
from .ports import LOOPBACK, free_port, wait_for_port
from .site import split_cgi_response

APACHE_BINARY = "/usr/sbin/apache2"
APACHE_MODULES = Path("/usr/lib/apache2/modules")
LIGHTTPD_BINARY = "/usr/sbin/lighttpd"

CGI_PATH = "/cgi-bin/porchlight.cgi"

# Bound on one HTTP request. The program's own SMTP deadline is 30
# seconds, so a request that takes longer than this is hung.
REQUEST_LIMIT = 120.0


def form_body(fields, encoding="ascii"):
    """URL-encodes form fields the way a browser does (space as "+").

    fields: a sequence of (name, value) pairs or a dict; values are str
    (encoded with encoding) or bytes (taken as they are).
    """
    items = fields.items() if isinstance(fields, dict) else fields
    parts = []
    for name, value in items:
        raw = value if isinstance(value, bytes) else value.encode(encoding)
        parts.append(urllib.parse.quote_plus(name) + "=" + urllib.parse.quote_plus(raw))
    return "&".join(parts).encode("ascii")


class Response:
    """An answer to one request.

    status: HTTP status code; headers: list of (name, value); body: the
    HTTP body. For DirectCgi, raw is the program's whole standard output,
    stderr its standard error and exit_status its exit status; they are
    None for the web servers.
    """

    def __init__(self, status, headers, body, raw=None, stderr=None, exit_status=None):
        self.status = status
        self.headers = headers
        self.body = body
        self.raw = raw
        self.stderr = stderr
        self.exit_status = exit_status

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def __repr__(self):
        return "Response(%d, %r, body=%r)" % (self.status, self.headers, self.body[:200])


def http_post(port, path, body, content_type="application/x-www-form-urlencoded",
              method="POST", host=LOOPBACK):
    """Sends one request and returns a Response with the raw body bytes."""
    connection = http.client.HTTPConnection(host, port, timeout=REQUEST_LIMIT)
    try:
        headers = {"Content-Type": content_type} if method == "POST" else {}
        connection.request(method, path, body=body if method == "POST" else None,
                           headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        return Response(answer.status, answer.getheaders(), data)
    finally:
        connection.close()


def _end_with_parent():
    """Runs in the child before exec: it gets SIGTERM when the test process
    dies, so a killed test run leaves no server behind. (Linux clears this
    when the server changes its user, as lighttpd does.)"""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class _Server:
    """A web server process started from a written configuration."""

    name = "server"

    def __init__(self, runtime, cgi, store_path, extra_env=None):
        self.runtime = runtime
        self.cgi = Path(cgi)
        self.store_path = Path(store_path)
        self.extra_env = dict(extra_env or {})
        self.port = None
        self.process = None
        self.conf = None

    @property
    def error_log(self):
        return self.runtime.root / "logs" / (self.name + "-error.log")

    @property
    def stderr_log(self):
        return self.runtime.root / "logs" / (self.name + "-stderr.log")

    @property
    def base_url(self):
        return "http://%s:%d" % (LOOPBACK, self.port)

    def command(self):
        raise NotImplementedError

    def write_config(self):
        raise NotImplementedError

    def start(self):
        last = ""
        for _ in range(5):
            self.port = free_port()
            self.conf = self.write_config()
            # A session of its own: Apache's prefork MPM signals its whole
            # process group when it shuts down, which would hit the tests.
            with open(self.stderr_log, "ab") as stderr:
                self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=stderr,
                                                start_new_session=True,
                                                preexec_fn=_end_with_parent)
            if wait_for_port(self.port, alive=lambda: self.process.poll() is None):
                return self
            self.stop()
            last = self.read_error_log()
            if "in use" not in last:
                break  # not a port taken meanwhile: trying again will not help
        raise RuntimeError("%s did not start:\n%s" % (self.name, last))

    def stop(self):
        """Stops the server by its process id and waits for it to end."""
        if self.process is None:
            return
        terminate(self.process)

    def read_error_log(self):
        """The server's error log and standard error, as text."""
        text = ""
        for path in (self.error_log, self.stderr_log):
            try:
                text += path.read_text("utf-8", "replace")
            except FileNotFoundError:
                pass
        return text

    def submit(self, fields=None, body=None, path=CGI_PATH, method="POST"):
        """Submits a form to the program; body (bytes) wins over fields."""
        if body is None:
            body = form_body(fields or {})
        if method == "GET":
            return http_post(self.port, path + "?" + body.decode("latin-1"), None,
                             method="GET")
        return http_post(self.port, path, body)

    def get(self, path):
        return http_post(self.port, path, None, method="GET")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Apache(_Server):
    """An Apache httpd test instance.

    cgi_module selects "cgid" (event MPM, the Debian default) or "cgi"
    (prefork MPM). docroot, when given, is served at "/" (the demo's
    form pages). name tells the files of two instances in one runtime
    folder apart.
    """

    def __init__(self, runtime, cgi, store_path, cgi_module="cgid", docroot=None,
                 extra_env=None, name="apache"):
        super().__init__(runtime, cgi, store_path, extra_env)
        self.name = name
        self.cgi_module = cgi_module
        self.docroot = Path(docroot) if docroot else runtime.root / "docroot"

    @property
    def access_log(self):
        """Each request as "METHOD /path?query STATUS", one a line."""
        return self.runtime.root / "logs" / (self.name + "-access.log")

    def command(self):
        return [APACHE_BINARY, "-f", str(self.conf), "-DFOREGROUND"]

    def write_config(self):
        root = self.runtime.root
        run = root / "run"
        mpm = "event" if self.cgi_module == "cgid" else "prefork"
        lines = [
            "ServerRoot %s" % root,
            "ServerName 127.0.0.1",
            "Listen %s:%d" % (LOOPBACK, self.port),
            "DefaultRuntimeDir %s" % run,
            "PidFile %s/%s.pid" % (run, self.name),
            "Mutex file:%s default" % run,
            "ErrorLog %s" % self.error_log,
            "LogLevel warn",
            "LoadModule mpm_%s_module %s/mod_mpm_%s.so" % (mpm, APACHE_MODULES, mpm),
        ]
        # mod_log_config is built into Debian's httpd.
        for module in ("authz_core", "alias", "env", "mime", "dir", self.cgi_module):
            lines.append("LoadModule %s_module %s/mod_%s.so" % (module, APACHE_MODULES, module))
        lines.append('CustomLog "%s" "%%m %%U%%q %%>s"' % self.access_log)
        user = cgi_user()
        if user is not None:
            lines += ["User %s" % user, "Group %s" % user]
        if self.cgi_module == "cgid":
            lines.append("ScriptSock %s/%s-cgid.sock" % (run, self.name))
        lines += [
            "StartServers 1",
            "Timeout %d" % int(REQUEST_LIMIT),
            "TypesConfig /dev/null",
            "AddType text/html .html",
            # A browser runs a module script only when it comes as JavaScript.
            "AddType text/javascript .js",
            "DirectoryIndex index.html",
            "<Directory />",
            "  AllowOverride None",
            "  Require all denied",
            "</Directory>",
            'DocumentRoot "%s"' % self.docroot,
            '<Directory "%s">' % self.docroot,
            "  Require all granted",
            "</Directory>",
            'ScriptAlias /cgi-bin/ "%s/"' % self.cgi.parent,
            '<Directory "%s">' % self.cgi.parent,
            "  Options +ExecCGI",
            "  Require all granted",
            "</Directory>",
            'SetEnv PORCHLIGHT_REGISTRY "%s"' % self.store_path,
        ]
        for key, value in self.extra_env.items():
            lines.append('SetEnv %s "%s"' % (key, value))
        conf = root / (self.name + ".conf")
        conf.write_text("\n".join(lines) + "\n")
        return conf


class Lighttpd(_Server):
    """A lighttpd test instance with mod_cgi and mod_setenv."""

    name = "lighttpd"

    def command(self):
        return [LIGHTTPD_BINARY, "-D", "-f", str(self.conf)]

    def write_config(self):
        root = self.runtime.root
        env = {"PORCHLIGHT_REGISTRY": str(self.store_path)}
        env.update(self.extra_env)
        lines = [
            'server.modules = ( "mod_setenv", "mod_alias", "mod_cgi" )',
            'server.document-root = "%s"' % (root / "docroot"),
            'server.bind = "%s"' % LOOPBACK,
            "server.port = %d" % self.port,
            'server.pid-file = "%s"' % (root / "run" / (self.name + ".pid")),
            'server.errorlog = "%s"' % self.error_log,
            'mimetype.assign = ( ".html" => "text/html" )',
            'alias.url = ( "/cgi-bin/" => "%s/" )' % self.cgi.parent,
            '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( ".cgi" => "" ) }',
            "setenv.add-environment = ( %s )"
            % ", ".join('"%s" => "%s"' % item for item in env.items()),
        ]
        user = cgi_user()
        if user is not None:
            lines += ['server.username = "%s"' % user, 'server.groupname = "%s"' % user]
        conf = root / (self.name + ".conf")
        conf.write_text("\n".join(lines) + "\n")
        return conf


class DirectCgi:
    """Runs the program as a CGI process, with no web server in between."""

    name = "direct"

    def __init__(self, cgi, store_path, extra_env=None):
        self.cgi = Path(cgi)
        self.store_path = Path(store_path)
        self.extra_env = dict(extra_env or {})

    def environment(self, method, body, query=""):
        env = {
            "PATH": "/usr/bin:/bin",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "SERVER_SOFTWARE": "porchlight-harness",
            "SERVER_NAME": "127.0.0.1",
            "SERVER_PORT": "80",
            "REMOTE_ADDR": "127.0.0.1",
            "SCRIPT_NAME": CGI_PATH,
            "REQUEST_METHOD": method,
            "PORCHLIGHT_REGISTRY": str(self.store_path),
        }
        if method == "POST":
            env["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
            env["CONTENT_LENGTH"] = str(len(body))
        else:
            env["QUERY_STRING"] = query
        env.update(self.extra_env)
        return env

    def run(self, env, stdin=b""):
        """Runs the program with exactly env and stdin; returns a Response."""
        done = subprocess.run([str(self.cgi)], input=stdin, env=env, capture_output=True,
                              timeout=REQUEST_LIMIT)
        headers, body = split_cgi_response(done.stdout)
        parsed = []
        status = 200
        for line in headers:
            name, _, value = line.decode("latin-1").partition(":")
            parsed.append((name.strip(), value.strip()))
            if name.strip().lower() == "status":
                status = int(value.split()[0])
        return Response(status, parsed, body, raw=done.stdout, stderr=done.stderr,
                        exit_status=done.returncode)

    def submit(self, fields=None, body=None, method="POST"):
        if body is None:
            body = form_body(fields or {})
        if method == "GET":
            return self.run(self.environment("GET", b"", body.decode("latin-1")))
        return self.run(self.environment("POST", body), body)

    def start(self):
        return self

    def stop(self):
        pass

    def read_error_log(self):
        return ""
