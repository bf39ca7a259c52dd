"""--version of the three programs: the project's version, and porchlight.cgi
prints it only when run by hand, never in a request."""

import re
import subprocess

import pytest

import harness

PROGRAMS = ["porchlight.cgi", "porchlight-check", "porchlight-jconv"]


def project_version():
    text = (harness.REPO_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Porchlight VERSION ([0-9.]+)", text).group(1)


@pytest.mark.parametrize("program", PROGRAMS)
def test_version_is_the_projects(program):
    done = subprocess.run([str(harness.build_program(program)), "--version"],
                          env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, "%s %s\n" % (program, project_version()), "")


def test_cgi_request_ignores_its_arguments(tmp_path):
    # A GET whose query has no "=" reaches the program as arguments too.
    environment = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1",
                   "REQUEST_METHOD": "GET", "QUERY_STRING": "--version",
                   "PORCHLIGHT_REGISTRY": str(tmp_path / "none.reg")}
    done = subprocess.run([str(harness.build_program("porchlight.cgi")), "--version"],
                          env=environment, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=30)
    assert done.returncode == 0
    assert project_version().encode() not in done.stdout
    assert done.stdout.lower().startswith((b"content-type:", b"status:"))
    assert b"result=failed reason=settings" in done.stderr
