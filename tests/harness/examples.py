"""The example site of examples/, laid out where a web server can serve it."""

import os
import pwd
import runpy
import secrets

from .paths import REPO_ROOT, cgi_user
from .site import parse_store, render_store, write_file

EXAMPLES = REPO_ROOT / "examples"

# The static forms, served at the root of the site: a set's announcements
# list each, and the Shift_JIS one in EUC-JP as well.
FORM_PAGES = ("subscribe.html", "subscribe-euc.html", "subscribe-utf8.html",
              "subscribe-en.html")

# The sets of pages, by the suffix of their file names: Shift_JIS, UTF-8 and
# English. Each serves a members' list with defences and an announcements
# list without (example_lists() gives which).
PAGE_SETS = ("", "-utf8", "-en")

# Page value of the store -> file of the example site (of the set's suffix).
RESULT_FILES = {"regokfile": "regok.html", "regngfile": "regng.html",
                "delokfile": "delok.html", "delngfile": "delng.html"}

# A members' list's further pages: the form served in form mode, the
# refused page.
DEFENCE_FILES = {"formfile": "form.html", "refusedfile": "refused.html"}

# Where the example store puts the pages.
STORE_PAGES = b"/etc/porchlight/pages/"


def set_file(file_name, suffix):
    """The file name of a page of the set with suffix: regok-utf8.html."""
    stem, dot, ext = file_name.rpartition(".")
    return stem + suffix + dot + ext


def all_pages():
    """Every page file of every set (the static forms aside)."""
    return [set_file(name, suffix) for suffix in PAGE_SETS
            for name in list(RESULT_FILES.values()) + list(DEFENCE_FILES.values())]

# The values of list 1 that defend its form; a store written without its
# defences leaves them all out, so the list behaves as a plain one.
DEFENCE_VALUES = ("refusedfile", "postonly", "allowedorigins", "honeypotfield", "formsecret",
                  "tokenmindelay", "tokenmaxage", "formfile", "statedir", "addresswindow",
                  "clientlimit", "clientwindow", "listlimit", "listwindow", "challenge",
                  "challengecost", "challengemaxage")

LIST_PREFIX = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\"


def example_files():
    """Every file of examples/ that is installed: the store and each file
    generate.py writes."""
    generate = runpy.run_path(str(EXAMPLES / "generate.py"))
    return ["registry.reg"] + sorted(generate["files"]())


def example_lists():
    """{list number: {value name: value}} of the example settings store."""
    store = parse_store((EXAMPLES / "registry.reg").read_bytes())
    return {key[len(LIST_PREFIX):]: values for key, values in store.items()
            if key.startswith(LIST_PREFIX)}


class ExampleSite:
    """The example site laid out in a 0755 runtime folder.

    docroot/ holds the two form pages, pages/ the four result pages, and
    registry.reg is the example store with its page paths pointed at
    pages/ and its SMTP server at what the test says.
    """

    def __init__(self, runtime):
        self.runtime = runtime
        self.docroot = runtime.subdir("docroot")
        self.pages = runtime.subdir("pages")
        self.store_path = runtime.root / "registry.reg"
        for name in FORM_PAGES:
            write_file(self.docroot / name, (EXAMPLES / name).read_bytes())
        for name in all_pages():
            write_file(self.pages / name, (EXAMPLES / name).read_bytes())
        self.secret = secrets.token_urlsafe(32)

    def page_bytes(self, value_name, number="1"):
        """The page file list number's value_name names in the example store."""
        path = example_lists()[number][value_name]
        return (self.pages / path[len(STORE_PAGES):].decode()).read_bytes()

    def state_dir(self):
        """An emptied folder for the limits' state that the web server's
        account may write."""
        folder = self.runtime.subdir("state")
        user = cgi_user()
        if user is not None:
            entry = pwd.getpwnam(user)
            os.chown(folder, entry.pw_uid, entry.pw_gid)
        for child in folder.iterdir():
            child.unlink()
        return folder

    def write_store(self, servers, origin=None, without=(), extra=None):
        """Writes the example store's lists that servers names; servers
        maps a list number to its (smtp host, smtp port). With origin, the
        defended lists keep their defences, with this site's secret, state
        folder and origin, less the values named in without and with those
        of extra; without origin, they are left out. Returns {number:
        values written}."""
        lists = {number: values for number, values in example_lists().items()
                 if number in servers}
        state = self.state_dir() if origin is not None else None
        for number, values in lists.items():
            host, port = servers[number]
            values["smtpaddress"] = host
            values["smtpport"] = port
            for name, value in values.items():
                if isinstance(value, bytes) and value.startswith(STORE_PAGES):
                    values[name] = str(self.pages / value[len(STORE_PAGES):].decode())
            if "formsecret" not in values:
                continue
            if origin is None:
                for name in DEFENCE_VALUES:
                    values.pop(name, None)
                continue
            values["formsecret"] = self.secret
            values["statedir"] = str(state)
            values["allowedorigins"] = origin
            for name in without:
                values.pop(name, None)
            values.update(extra or {})
        data = render_store(lists)
        tmp = self.store_path.with_name(self.store_path.name + ".new")
        write_file(tmp, data)
        os.replace(tmp, self.store_path)
        return lists
