"""Fixtures of the end-to-end tests.

Runners (the "web" fixture, parametrized): "apache" (httpd, event MPM,
mod_cgid), "apache-prefork" (prefork MPM, mod_cgi; only when asked for),
"lighttpd" (mod_cgi) and "direct" (the program run as a CGI process
without a web server, to see its exact output and exit status). Select
with --runner NAME (repeatable); --runner none selects the tests that use
no runner. A test module may set RUNNERS to the runners its tests are for
(the defences need a web server's client addresses); under any other
runner they are deselected.

Environment: PORCHLIGHT_BUILD names the build folder (default <repo>/build).
When PORCHLIGHT_E2E_REQUIRE_CGI=1 (CTest sets it) a missing porchlight.cgi
fails the tests instead of skipping them.
"""

DEFAULT_RUNNERS = ("apache", "lighttpd", "direct")
ALL_RUNNERS = DEFAULT_RUNNERS + ("apache-prefork",)


def pytest_addoption(parser):
    parser.addoption("--runner", action="append", default=[],
                     choices=ALL_RUNNERS + ("none",),
                     help="run the tests under this runner only (repeatable)")


def _selected(config):
    return config.getoption("--runner") or list(DEFAULT_RUNNERS) + ["none"]


def pytest_generate_tests(metafunc):
    if "web" in metafunc.fixturenames:
        runners = [r for r in _selected(metafunc.config) if r != "none"]
        wanted = getattr(metafunc.module, "RUNNERS", None)
        if wanted is not None:
            runners = [r for r in runners if r in wanted]
        if runners:
            metafunc.parametrize("web", runners, indirect=True)


def pytest_collection_modifyitems(config, items):
    selected = _selected(config)
    runners = [r for r in selected if r != "none"]
    keep, drop = [], []
    for item in items:
        uses_web = "web" in getattr(item, "fixturenames", ())
        wanted = bool(runners) if uses_web else "none" in selected
        if uses_web and "web" not in getattr(getattr(item, "callspec", None), "params", {}):
            wanted = False  # a module whose runners were not selected
        (keep if wanted else drop).append(item)
    if drop:
        config.hook.pytest_deselected(items=drop)
        items[:] = keep
