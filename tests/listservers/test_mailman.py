"""Round trips through GNU Mailman 3 with the two recipes of docs/settings.md,
read from that page.

The visitor subscribes through the program, answers Mailman's confirmation
as a person would and is a member (Mailman's REST API); then unsubscribes,
answers again and is a member no more. Mailman files nothing in its shunt
or bad queues on the way, and writes to the member under no borrowed name.
"""

import pytest

from harness import listflow
from harness.relay import lmtp_delivery

LIST = "test@example.com"

# The subjects of Mailman's confirmation mails.
JOIN_CONFIRMATION = "Your confirmation is needed to join the test@example.com"
LEAVE_CONFIRMATION = "Your confirmation is needed to leave the test@example.com"
RESULTS = "The results of your email command"

# The quiet way (one command address per action, no results mail), then
# the command address, which knows "leave" but not "bye".
RECIPES = dict(zip(("join-leave", "request"), listflow.documented_recipes("GNU Mailman 3")))


# Mailman reads the member from From; the envelope sender may be the site's
# own bounce address.
@pytest.mark.parametrize("envelope", [None, listflow.BOUNCES], ids=["visitor", "envelopesender"])
@pytest.mark.parametrize("recipe", sorted(RECIPES))
def test_subscribe_and_unsubscribe(recipe, envelope, web, site, mailman_server, mail_sink,
                                   relay):
    assert len(RECIPES) == 2, RECIPES
    if recipe == "join-leave":
        assert RECIPES[recipe]["regaddress"] == "test-join@example.com", RECIPES
    else:
        assert RECIPES[recipe]["maillinglistaddress"] == "test-request@example.com", RECIPES
    server = mailman_server
    list_id = server.create_list(LIST)
    front = relay(lmtp_delivery(server.lmtp_port))
    values = dict(RECIPES[recipe])
    if envelope is not None:
        values["envelopesender"] = envelope
    listflow.setup_list(site, front.port, values)
    address = listflow.VISITOR

    listflow.submit(web, site, "reg")
    confirmation = listflow.wait_mail(mail_sink, address, JOIN_CONFIRMATION)
    assert confirmation.message["From"].startswith("test-confirm+"), confirmation.raw
    assert address not in server.members(list_id)
    seen = len(listflow.mails_to(mail_sink, address))
    listflow.confirm(front.port, confirmation)
    members = server.wait_members(list_id, lambda m: address in m)
    assert address in members, server.log_text()[-4000:]
    assert not members[address].get("display_name")
    assert not (server.address(address) or {}).get("display_name")

    listflow.wait_mail(mail_sink, address, "Welcome to ", seen)
    seen = len(listflow.mails_to(mail_sink, address))
    listflow.submit(web, site, "del")
    confirmation = listflow.wait_mail(mail_sink, address, LEAVE_CONFIRMATION, seen)
    assert confirmation.message["From"].startswith("test-confirm+"), confirmation.raw
    assert address in server.members(list_id)
    listflow.confirm(front.port, confirmation)
    members = server.wait_members(list_id, lambda m: address not in m)
    assert address not in members, server.log_text()[-4000:]

    assert front.failures == []
    recipe_values = RECIPES[recipe]
    program = [rcpts[0] for _, rcpts in front.delivered if "-confirm+" not in rcpts[0]]
    senders = [sender for sender, rcpts in front.delivered if "-confirm+" not in rcpts[0]]
    assert senders == [envelope or address] * 2, front.delivered
    assert program == [recipe_values.get("regaddress", recipe_values["maillinglistaddress"]),
                       recipe_values.get("deladdress", recipe_values["maillinglistaddress"])]
    assert server.queue_files("shunt") == []
    assert server.queue_files("bad") == []
    if recipe == "request":
        # One results mail for each of the program's mails: the subject is
        # no command, the body's line is.
        results = listflow.wait_all(mail_sink, address, RESULTS, 2)
        assert len(results) == 2, results
        for text in [m.body_text() for m in results]:
            assert "No such command: [command]" in text, text
            assert "Confirmation email sent to " + address in text, text
    mails = listflow.mails_to(mail_sink, address)
    assert set(listflow.display_names(mails)) == {""}
    if recipe == "join-leave":
        subjects = [m.header("Subject") for m in mails]
        assert [s for s in subjects if s.startswith(RESULTS)] == [], subjects
