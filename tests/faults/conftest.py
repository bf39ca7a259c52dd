"""Fixtures of the fault and hostile-input tests.

The servers and helpers come from the shared harness (tests/harness). A
test module names the runners it is played under in RUNNERS; the "web"
fixture is parametrized over them: "apache" (event MPM, mod_cgid),
"lighttpd" (mod_cgi) and "direct" (the program as a bare CGI process).

Environment: PORCHLIGHT_BUILD names the build folder (default
<repo>/build). When PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing
porchlight.cgi fails the tests instead of skipping them.
"""

DEFAULT_RUNNERS = ("apache", "lighttpd")


def pytest_generate_tests(metafunc):
    if "web" in metafunc.fixturenames:
        runners = getattr(metafunc.module, "RUNNERS", DEFAULT_RUNNERS)
        metafunc.parametrize("web", runners, indirect=True)
