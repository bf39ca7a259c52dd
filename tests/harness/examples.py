"""The example site of examples/, laid out where a web server can serve it."""

import os
import pwd
import secrets

from .paths import REPO_ROOT, cgi_user
from .site import parse_store, render_store, write_file

EXAMPLES = REPO_ROOT / "examples"

# The two form pages, served as static files at the root of the site.
FORM_PAGES = ("subscribe.html", "subscribe-euc.html")

# Page value of the store -> file of the example site.
RESULT_FILES = {"regokfile": "regok.html", "regngfile": "regng.html",
                "delokfile": "delok.html", "delngfile": "delng.html"}

# List 1's further pages: the form served in form mode, the refused page.
DEFENCE_FILES = {"formfile": "form.html", "refusedfile": "refused.html"}

# The values of list 1 that defend its form; a store written without its
# defences leaves them all out, so the list behaves as a plain one.
DEFENCE_VALUES = ("refusedfile", "postonly", "allowedorigins", "honeypotfield", "formsecret",
                  "tokenmindelay", "tokenmaxage", "formfile", "statedir", "addresswindow",
                  "clientlimit", "clientwindow", "listlimit", "listwindow", "challenge",
                  "challengecost", "challengemaxage")

LIST_PREFIX = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\"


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
        for name in list(RESULT_FILES.values()) + list(DEFENCE_FILES.values()):
            write_file(self.pages / name, (EXAMPLES / name).read_bytes())
        self.secret = secrets.token_urlsafe(32)

    def page_bytes(self, value_name):
        return (self.pages / dict(RESULT_FILES, **DEFENCE_FILES)[value_name]).read_bytes()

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

    def write_store(self, servers, origin=None):
        """Writes the example store; servers maps a list number to its
        (smtp host, smtp port). With origin, the defended list keeps its
        defences, with this site's secret, state folder and origin;
        without, they are left out. Returns {number: values written}."""
        lists = example_lists()
        for number, values in lists.items():
            host, port = servers[number]
            values["smtpaddress"] = host
            values["smtpport"] = port
            for name, file_name in RESULT_FILES.items():
                values[name] = str(self.pages / file_name)
            if "formsecret" not in values:
                continue
            if origin is None:
                for name in DEFENCE_VALUES:
                    values.pop(name, None)
                continue
            for name, file_name in DEFENCE_FILES.items():
                values[name] = str(self.pages / file_name)
            values["formsecret"] = self.secret
            values["statedir"] = str(self.state_dir())
            values["allowedorigins"] = origin
        data = render_store(lists)
        tmp = self.store_path.with_name(self.store_path.name + ".new")
        write_file(tmp, data)
        os.replace(tmp, self.store_path)
        return lists
