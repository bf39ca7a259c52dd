"""Test harness for running porchlight.cgi under real web and mail servers.

Every Python test tree (tests/e2e, tests/faults, tests/ship, the oracles)
and the demo and bench scripts import it as the package "harness": pytest
finds it through tests/pytest.ini, the scripts through PYTHONPATH=tests
set by their launchers. Besides the names below, its modules flow (steps
of the request-flow tests), faults (raw requests and the reading of an SMTP
dialogue), examples (the example site), postfix (a private Postfix
instance), and for the round trips through real list servers mailman
(Mailman 3 from Debian's package files), mlmmj (a list folder of its own),
relay (the mail server in front of them) and listflow (the visitor's
steps) are imported by the tests that use them.

Every server is started on a free 127.0.0.1 port and stopped by its process
id (or, for the in-process SMTP servers, by closing its sockets). Runtime
folders are made with mode 0755 under /tmp so that a web server which runs
CGI programs as another account (Apache started as root runs them as
www-data) can reach the program, the settings store and the page files.
"""

from .paths import (  # noqa: F401
    REPO_ROOT,
    RuntimeDir,
    artifacts_dir,
    build_dir,
    build_program,
    cgi_binary,
    cgi_user,
    make_runtime_dir,
    missing,
    required,
    which_or_missing,
)
from .ports import closed_port, free_port, wait_for_port  # noqa: F401
from .site import (  # noqa: F401
    PAGE_NAMES,
    RawValue,
    Site,
    expected_page_output,
    list_settings,
    make_page,
    parse_store,
    render_store,
    split_cgi_response,
    write_file,
)
from .smtp import (  # noqa: F401
    Connection,
    Drop,
    Mail,
    MailSink,
    ScriptedSmtp,
    Silence,
)
from .web import (  # noqa: F401
    Apache,
    DirectCgi,
    Lighttpd,
    Response,
    form_body,
    http_post,
)
