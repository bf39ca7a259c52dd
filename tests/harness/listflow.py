"""Steps of the round trips through real list servers (tests/listservers):
what the visitor does: submit the form, read the list server's mail,
answer a confirmation."""

import email.utils
import re
import time

from .paths import REPO_ROOT
from .relay import reply_to, send_mail
from .site import list_settings

VISITOR = "visitor@example.org"
# A site's own bounce address, for lists that set envelopesender.
BOUNCES = "list-bounces@site.example.org"
WAIT_LIMIT = 90.0


def setup_list(site, relay_port, values):
    """The four pages and a store holding list 1 with values on top of the
    three required ones."""
    pages = site.write_pages()
    settings = list_settings(relay_port, pages)
    settings.update(values)
    site.write_store({"1": settings})
    return settings


def submit(web, site, choice, address=VISITOR):
    """Submits the form for list 1 and checks that the success page came."""
    response = web.submit({"number": "1", "mailaddress": address, "regordel": choice})
    assert response.exit_status == 0, response
    assert response.stderr == b"", response.stderr
    name = "regokfile" if choice == "reg" else "delokfile"
    assert response.raw == site.expected_output(name), response.raw
    return response


def mails_to(sink, address):
    return [m for m in sink.mails if address in m.rcpt_tos]


def wait_mail(sink, address, subject_start, seen=0, limit=WAIT_LIMIT):
    """Waits for a mail to address whose subject starts with subject_start,
    after the first `seen` mails to address; returns it. A list server
    sends its mails through queues of its own, so two of them (a results
    mail and a confirmation) may arrive in either order."""
    end = time.monotonic() + limit
    while True:
        for mail in mails_to(sink, address)[seen:]:
            if (mail.header("Subject") or "").startswith(subject_start):
                return mail
        if time.monotonic() > end:
            break
        sink.wait_for(len(sink.mails) + 1, limit=min(1.0, max(0.0, end - time.monotonic())))
    raise AssertionError("no mail %r to %s after %d: %r"
                         % (subject_start, address, seen,
                            [(m.rcpt_tos, m.header("Subject")) for m in sink.mails]))


def wait_all(sink, address, subject_start, count, limit=WAIT_LIMIT):
    """Waits until count mails to address have a subject starting with
    subject_start; returns those that came (more than count included)."""
    end = time.monotonic() + limit
    while True:
        found = [m for m in mails_to(sink, address)
                 if (m.header("Subject") or "").startswith(subject_start)]
        if len(found) >= count or time.monotonic() > end:
            return found
        sink.wait_for(len(sink.mails) + 1, limit=min(1.0, max(0.0, end - time.monotonic())))


def confirm(relay_port, mail, address=VISITOR):
    """Answers mail as a person would; returns the address answered to."""
    reply = reply_to(mail, address)
    target = email.utils.parseaddr(reply["To"])[1]
    send_mail(relay_port, reply, address, target)
    return target


def display_names(mails):
    """The display names in the To headers of mails."""
    return [email.utils.parseaddr(m.message["To"])[0] for m in mails]


# The documented recipes name the list "members" at lists.example.jp; the
# tests run it as test@example.com.
DOC_LIST, DOC_DOMAIN = "members", "lists.example.jp"
TEST_LIST, TEST_DOMAIN = "test", "example.com"
_RECIPE_LINE = re.compile(r'^"([a-z]+)"="((?:[^"\\]|\\.)*)"$')


def documented_recipes(heading):
    """The recipes of docs/settings.md under "### heading": one dict of
    string values per code block, addresses moved to the test's list."""
    text = (REPO_ROOT / "docs" / "settings.md").read_text("utf-8")
    start = text.index("\n### " + heading + "\n")
    end = text.find("\n### ", start + 1)
    section = text[start:end if end >= 0 else None]
    section = section.split("\n## ", 1)[0]
    recipes = []
    for block in re.findall(r"```\n(.*?)```", section, re.S):
        values = {}
        for line in block.splitlines():
            match = _RECIPE_LINE.match(line)
            assert match, "not a string value line: %r" % line
            value = match.group(2).replace(DOC_DOMAIN, TEST_DOMAIN)
            if "@" in value and value.startswith(DOC_LIST):
                value = TEST_LIST + value[len(DOC_LIST):]
            values[match.group(1)] = value
        recipes.append(values)
    return recipes
