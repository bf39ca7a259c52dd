"""A round trip through mlmmj with the recipe of docs/settings.md, read
from that page.

The visitor subscribes through list+subscribe@, answers mlmmj's
confirmation as a person would and is listed by mlmmj-list; then
unsubscribes through list+unsubscribe@, answers again and is gone.
"""

import pytest

from harness import listflow

RECIPES = listflow.documented_recipes("mlmmj")


# mlmmj subscribes the address in From, so a bounce address of the site's
# own as the envelope sender changes nothing of the round trip.
@pytest.mark.parametrize("envelope", [None, listflow.BOUNCES], ids=["visitor", "envelopesender"])
def test_subscribe_and_unsubscribe(web, site, mlmmj_list, mail_sink, relay, envelope):
    assert len(RECIPES) == 1 and RECIPES[0]["regaddress"] == "test+subscribe@example.com"
    front = relay(mlmmj_list.deliver)
    values = dict(RECIPES[0])
    if envelope is not None:
        values["envelopesender"] = envelope
    listflow.setup_list(site, front.port, values)
    address = listflow.VISITOR

    listflow.submit(web, site, "reg")
    confirmation = listflow.wait_mail(mail_sink, address, "Confirm subscription to ")
    assert "+confsub-" in confirmation.message["Reply-To"]
    assert mlmmj_list.subscribers() == []
    listflow.confirm(front.port, confirmation)
    welcome = listflow.wait_mail(mail_sink, address, "Welcome to ", 1)
    assert mlmmj_list.subscribers() == [address], welcome.raw

    listflow.submit(web, site, "del")
    confirmation = listflow.wait_mail(mail_sink, address, "Confirm unsubscribe from ", 2)
    assert "+confunsub-" in confirmation.message["Reply-To"]
    assert mlmmj_list.subscribers() == [address]
    listflow.confirm(front.port, confirmation)
    goodbye = listflow.wait_mail(mail_sink, address, "Goodbye from ", 3)
    assert mlmmj_list.subscribers() == [], goodbye.raw

    assert front.failures == []
    # The program wrote to the two command addresses only.
    program = [rcpts for sender, rcpts in front.delivered if sender == (envelope or address)]
    assert [r for r in program if "+conf" not in r[0]] == [
        [RECIPES[0]["regaddress"]], [RECIPES[0]["deladdress"]]]
    assert mlmmj_list.waiting_confirmations() == []
    # Nothing was taken for a post to the list.
    assert list((mlmmj_list.dir / "archive").iterdir()) == []
