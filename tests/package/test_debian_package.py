"""The Debian package, from the build to the purge.

The package is built from the source tree in <build>/package-test, a
build folder configured for /usr as the package needs, and read back with
dpkg-deb and lintian. As root it is then installed with dpkg -i, the
installed /usr/lib/cgi-bin/porchlight.cgi is served by a private Apache
httpd and run with the store the package installed, and dpkg --purge must
leave none of its files behind. The package is purged however the test
ends (a CTest time-out arrives as SIGTERM and unwinds the same way).
"""

import email.utils
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import harness
from harness.examples import example_files
from harness.flow import check_fallback

PACKAGE = "porchlight"
CGI = Path("/usr/lib/cgi-bin/porchlight.cgi")
CHECK = Path("/usr/bin/porchlight-check")
CONFFILE = Path("/etc/porchlight/registry.reg")
PROGRAMS = {str(CGI), str(CHECK), "/usr/bin/porchlight-jconv"}

# Every example, the refused and form-mode pages of each set included.
EXAMPLE_FILES = tuple(example_files())
EXAMPLES_DIR = "/usr/share/doc/porchlight/examples/"

# Every file of the package; folders are checked for their mode only.
PACKAGE_FILES = PROGRAMS | {str(CONFFILE)} | {EXAMPLES_DIR + n for n in EXAMPLE_FILES} | {
    "/usr/share/doc/porchlight/copyright",
    "/usr/share/doc/porchlight/changelog.gz",
    "/usr/share/man/man1/porchlight-check.1.gz",
    "/usr/share/man/man1/porchlight-jconv.1.gz",
    "/usr/share/man/man8/porchlight.cgi.8.gz",
}

# The lintian warnings the package is known to draw, each for a reason;
# any other warning, and any error, fails the test.
ALLOWED_WARNINGS = {
    # The example form and pages of one set are Shift_JIS (and one copy of
    # the form EUC-JP) on purpose: the program sends pages as they are, and a
    # browser encodes the form in the page's own charset.
    "national-encoding",
}

# How long dpkg may wait for a lock another dpkg or apt holds.
LOCK_WAIT = 120.0

VISITOR = "hanako@example.jp"


def source_dir():
    return Path(os.environ.get("PORCHLIGHT_SOURCE", harness.REPO_ROOT)).resolve()


def project_version():
    text = (source_dir() / "CMakeLists.txt").read_text()
    match = re.search(r"project\(Porchlight VERSION (\d+\.\d+\.\d+)", text)
    assert match, "no project(... VERSION ...) in CMakeLists.txt"
    return match.group(1)


def run(command, check=True, env=None):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          env=env, stdin=subprocess.DEVNULL)
    if check:
        assert done.returncode == 0, "%s: status %d\n%s%s" % (
            " ".join(map(str, command)), done.returncode, done.stdout, done.stderr)
    return done


def run_dpkg(args):
    """Runs dpkg, waiting while another dpkg or apt holds its lock."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    end = time.monotonic() + LOCK_WAIT
    while True:
        done = run(["dpkg"] + list(args), check=False, env=env)
        if done.returncode == 0 or "lock" not in done.stderr or time.monotonic() > end:
            return done
        time.sleep(2)


def without_store_variable():
    env = dict(os.environ)
    env.pop("PORCHLIGHT_REGISTRY", None)
    return env


def package_status():
    """dpkg's abbreviated status of the package ("ii ", "rc ", ...), or "" when
    dpkg does not know it."""
    done = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE], check=False)
    return done.stdout if done.returncode == 0 else ""


@pytest.fixture(scope="module")
def package_file():
    for tool in ("cmake", "dpkg-deb", "dpkg-shlibdeps", "lintian"):
        if shutil.which(tool) is None:
            harness.missing("%s is missing: run scripts/install-deps" % tool)
    folder = harness.build_dir() / "package-test"
    run(["cmake", "-S", source_dir(), "-B", folder, "-DCMAKE_INSTALL_PREFIX=/usr",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DPORCHLIGHT_WERROR=ON",
         "-DPORCHLIGHT_TESTS=OFF", "-DPORCHLIGHT_BENCH=OFF"])
    for old in folder.glob("*.deb"):
        old.unlink()
    run(["cmake", "--build", folder, "--target", "package", "-j", "4"])
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    path = folder / ("%s_%s_%s.deb" % (PACKAGE, project_version(), arch))
    assert path.is_file(), sorted(p.name for p in folder.glob("*.deb"))
    return path


def archive_entries(deb):
    """{path: (mode string, owner/group)} of the package's data archive."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        fields = line.split(None, 5)
        path = "/" + re.sub(r"^\./", "", fields[5]).rstrip("/")
        if path != "/":
            entries[path] = (fields[0], fields[1])
    return entries


def test_package_fields_and_files(package_file, tmp_path):
    fields = {}
    for name in ("Package", "Version", "Depends", "Recommends", "Section", "Maintainer"):
        fields[name] = run(["dpkg-deb", "-f", package_file, name]).stdout.strip()
    assert fields["Package"] == PACKAGE
    assert fields["Version"] == project_version()
    # libssl3 is opened at run time by TLS lists, which dpkg-shlibdeps cannot see.
    assert fields["Recommends"] == "apache2 | lighttpd | httpd-cgi, libssl3"
    # Found by dpkg-shlibdeps from what the programs link against.
    assert re.search(r"(^|, )libc6 \(>= [0-9.]+\)", fields["Depends"]), fields
    # Named by the build: porchlight.cgi loads libsodium at first use, which
    # dpkg-shlibdeps cannot see.
    assert re.search(r"(^|, )libsodium23 \(>= 1\.0\.18\)", fields["Depends"]), fields
    assert fields["Maintainer"], fields

    entries = archive_entries(package_file)
    files = {p for p, (mode, _) in entries.items() if not mode.startswith("d")}
    assert files == PACKAGE_FILES, sorted(files ^ PACKAGE_FILES)
    for path, (mode, owner) in sorted(entries.items()):
        wanted = ("drwxr-xr-x" if mode.startswith("d") else
                  "-rwxr-xr-x" if path in PROGRAMS else "-rw-r--r--")
        assert (mode, owner) == (wanted, "root/root"), path

    conffiles = run(["dpkg-deb", "-I", package_file, "conffiles"]).stdout
    assert conffiles.split() == [str(CONFFILE)]

    unpacked = tmp_path / "unpacked"
    run(["dpkg-deb", "-x", package_file, unpacked])
    # The store template parses and defines no list.
    template = (unpacked / str(CONFFILE).lstrip("/")).read_bytes()
    assert harness.parse_store(template) == {}
    for name in EXAMPLE_FILES:
        shipped = (unpacked / EXAMPLES_DIR.lstrip("/") / name).read_bytes()
        assert shipped == (source_dir() / "examples" / name).read_bytes(), name
    copyright = (unpacked / "usr/share/doc/porchlight/copyright").read_text()
    assert copyright.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    for program in PROGRAMS:
        described = run(["file", "-b", unpacked / program.lstrip("/")]).stdout
        assert ", stripped" in described, (program, described)


def test_lintian_finds_no_error(package_file):
    done = run(["lintian", "--display-info", "--no-tag-display-limit", package_file],
               check=False)
    tags = re.findall(r"^([EWI]): %s[^:]*: (\S+)(.*)$" % PACKAGE, done.stdout, re.M)
    errors = [t for t in tags if t[0] == "E"]
    assert not errors, done.stdout
    unexpected = [t for t in tags if t[0] == "W" and t[1] not in ALLOWED_WARNINGS]
    assert not unexpected, done.stdout
    # The programs carry Debian's hardening flags (fortified functions,
    # immediate binding and the rest): lintian's hardening-* tags, which it
    # gives at the info level, are absent.
    hardening = [t for t in tags if t[1].startswith("hardening-")]
    assert not hardening, done.stdout
    # lintian exits 1 for errors only (its default --fail-on).
    assert done.returncode == 0, done.stdout + done.stderr


def test_build_for_another_prefix_is_refused():
    """A program built for /usr/local reads /usr/local/etc/...: cpack says
    how to configure instead of packaging it. The refusal comes before
    anything is installed, so the build folder needs no build."""
    with tempfile.TemporaryDirectory(dir=harness.build_dir()) as folder:
        run(["cmake", "-S", source_dir(), "-B", folder, "-DCMAKE_INSTALL_PREFIX=/usr/local",
             "-DPORCHLIGHT_TESTS=OFF", "-DPORCHLIGHT_BENCH=OFF"])
        done = run(["cpack", "--config", Path(folder) / "CPackConfig.cmake",
                    "-B", Path(folder) / "out"], check=False)
        assert done.returncode != 0, done.stdout
        assert "-DCMAKE_INSTALL_PREFIX=/usr" in done.stdout + done.stderr
        assert not list(Path(folder).rglob("*.deb"))


@pytest.mark.parametrize("tool", ["porchlight-check", "porchlight-jconv"])
def test_manual_page_names_every_option(tool):
    """Each option the tool's --help shows has a paragraph of its own in
    the manual page: ".TP", then the option in bold (roff writes its "-"
    as "\\-")."""
    program = harness.build_program(tool)
    shown = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", run([program, "--help"]).stdout))
    assert shown, "no option in %s --help" % tool
    page = (source_dir() / "package" / "man" / (tool + ".1.in")).read_text()
    documented = set(re.findall(r"^\.TP\n\.B[IR]? ((?:\\-){2}[a-z][a-z\\-]*)", page, re.M))
    documented = {option.replace("\\-", "-") for option in documented}
    assert shown <= documented, sorted(shown - documented)


def check_installed():
    listed = set(run(["dpkg", "-L", PACKAGE]).stdout.split())
    assert PACKAGE_FILES <= listed, sorted(PACKAGE_FILES - listed)
    for path in sorted(PACKAGE_FILES):
        info = os.lstat(path)
        wanted = 0o755 if path in PROGRAMS else 0o644
        assert (stat.S_ISREG(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid,
                info.st_gid) == (True, wanted, 0, 0), path
    conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", PACKAGE]).stdout.split()
    assert conffiles[:1] == [str(CONFFILE)], conffiles


def check_fresh_store():
    """The installed tools read /etc/porchlight/registry.reg when nothing
    else is named, and the template there defines no list: every request
    gets the built-in page and no mail goes out."""
    done = run([CHECK, "--no-connect"], check=False, env=without_store_variable())
    lines = done.stdout.splitlines()
    assert lines[:1] == ["reading %s (the built-in default)" % CONFFILE], done.stdout
    assert "summary: 0 lists checked" in done.stdout, done.stdout

    cgi = harness.DirectCgi(CGI, CONFFILE)
    body = harness.form_body({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
    env = cgi.environment("POST", body)
    del env["PORCHLIGHT_REGISTRY"]
    answer = cgi.run(env, body)
    check_fallback(None, answer, b"")


def check_mail(mail, list_address, command):
    assert mail.mail_from == VISITOR
    assert mail.rcpt_tos == [list_address]
    assert email.utils.parseaddr(mail.header("From"))[1] == VISITOR
    assert mail.header("To") is not None and list_address in mail.header("To")
    assert mail.header("Subject") == "[command]"
    assert mail.body_text().strip() == command


def check_served_by_apache(runtime, sink):
    """Apache runs the installed program with a test store named by SetEnv."""
    if not os.access(harness.web.APACHE_BINARY, os.X_OK):
        harness.missing("%s is missing: run scripts/install-deps" % harness.web.APACHE_BINARY)
    site = harness.Site(runtime.root / "registry.reg", runtime.subdir("pages"))
    pages = site.write_pages()
    list_address = "members-ctl@lists.example.jp"
    site.write_store({"1": harness.list_settings(sink.port, pages, list_address=list_address)})
    server = harness.Apache(runtime, CGI, site.store_path, cgi_module="cgid")
    server.start()
    try:
        answer = server.submit({"number": "1", "mailaddress": VISITOR, "regordel": "reg"})
        log = server.read_error_log()
    finally:
        server.stop()
    assert answer.status == 200, (answer, log)
    assert answer.body == site.expected_body("regokfile"), (answer, log)
    mails = sink.wait_for(1)
    assert len(mails) == 1, mails
    check_mail(mails[0], list_address, "join")
    return site


def check_configured_default_store(site, sink):
    """Once the administrator defines a list in the installed store, the
    program reads it without being told where it is."""
    list_address = "default-ctl@lists.example.jp"
    harness.write_file(CONFFILE, harness.render_store(
        {"1": harness.list_settings(sink.port, site.pages, list_address=list_address)}))
    cgi = harness.DirectCgi(CGI, CONFFILE)
    body = harness.form_body({"number": "1", "mailaddress": VISITOR, "regordel": "del"})
    env = cgi.environment("POST", body)
    del env["PORCHLIGHT_REGISTRY"]
    answer = cgi.run(env, body)
    assert answer.exit_status == 0
    assert answer.body == site.expected_body("delokfile"), answer.raw
    mails = sink.wait_for(2)
    assert len(mails) == 2, mails
    check_mail(mails[1], list_address, "bye")


def test_install_serve_and_purge(package_file, mail_sink):
    if os.geteuid() != 0:
        pytest.skip("installing the package needs root (dpkg -i into /usr and /etc); "
                    "run as root to include this test")
    if package_status():
        pytest.skip("dpkg already knows a package %s (%r) on this machine; this test would "
                    "replace and purge it: dpkg --purge %s to include this test"
                    % (PACKAGE, package_status(), PACKAGE))
    paths = set(archive_entries(package_file))
    present = sorted(p for p in PACKAGE_FILES if os.path.lexists(p))
    if present:
        pytest.skip("files of the package already exist outside any package: %s; "
                    "this test would overwrite and remove them" % ", ".join(present))
    # Folders such as /usr/bin are there already and stay.
    before = {p for p in paths if os.path.lexists(p)}

    runtime = harness.RuntimeDir("porchlight-package-")
    try:
        installed = run_dpkg(["-i", package_file])
        assert installed.returncode == 0, installed.stdout + installed.stderr
        check_installed()
        check_fresh_store()
        site = check_served_by_apache(runtime, mail_sink)
        check_configured_default_store(site, mail_sink)
    finally:
        purged = run_dpkg(["--purge", PACKAGE]) if package_status() else None
        runtime.remove()

    assert purged is not None and purged.returncode == 0, (
        purged.stdout + purged.stderr if purged else "not installed before the purge")
    assert package_status() in ("", "un "), package_status()
    # The store was changed after installation; a purge removes it anyway.
    left = sorted(p for p in paths if os.path.lexists(p) and p not in before)
    assert not left, left
    assert not CONFFILE.parent.exists()
