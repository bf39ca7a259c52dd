#!/usr/bin/python3
"""Writes the example site files from the texts below.

The pages are kept here in UTF-8 and written in the codes a site serves
them in: a Japanese set in Shift_JIS (with a copy of the static form in
EUC-JP), the same set in UTF-8, and an English set in UTF-8. Run it after changing a text; `generate.py --check` exits 1
when a committed file differs from what it would write.

Only characters of JIS X 0208 are used in the Japanese texts, so that
Shift_JIS, EUC-JP and ISO-2022-JP hold every one of them (no circled
digits, no wave dash).
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The example site in three sets of pages, each for two lists: a members'
# list with every defence of a public form (its form is served by the
# program in form mode, with a token) and an announcements list with none
# (its form is a static page). Each set's forms offer only the list they
# can reach, and its result pages lead back to both forms.
SETS = {
    # suffix: (language, charset, codec, members list, announcements list)
    "": ("ja", "Shift_JIS", "shift_jis", "1", "2"),
    "-utf8": ("ja", "UTF-8", "utf-8", "3", "4"),
    "-en": ("en", "UTF-8", "utf-8", "5", "6"),
}

TEXTS = {
    "ja": {
        "members": "会員メーリングリスト（意見交換用）",
        "news": "お知らせ（配信専用）",
        "title": "メーリングリストの入会・退会",
        "intro": "メールアドレスを入力し、入会か退会かを選んで「送信」を押してください。"
                 "お申し込みはメーリングリストの管理プログラムへ送られ、入力したアドレスに"
                 "確認のメールが届きます。",
        "list": "お申し込みのメーリングリスト",
        "other": "{name}へのお申し込みは<a href=\"{href}\">こちらのページ</a>から。",
        "address": "メールアドレス",
        "kind": "お申し込みの種類",
        "reg": "入会する",
        "del": "退会する",
        "send": "送信",
        "privacy": "個人情報は入会・退会の手続きにのみ使います。",
        "trap": "この欄は空のままにしてください",
        "back": "お申し込みのページに戻る",
    },
    "en": {
        "members": "Members' list (discussion)",
        "news": "Announcements (news only)",
        "title": "Join or leave a mailing list",
        "intro": "Enter your mail address, choose whether to join or leave, and press "
                 "\u201cSend\u201d. Your request goes to the list's manager, which sends a "
                 "confirmation mail to the address you entered.",
        "list": "Mailing list",
        "other": "To join or leave the {name}, use <a href=\"{href}\">its own page</a>.",
        "address": "Mail address",
        "kind": "Your request",
        "reg": "Join the list",
        "del": "Leave the list",
        "send": "Send",
        "privacy": "Your address is used only to join or leave the list.",
        "trap": "Leave this field empty",
        "back": "Back to the forms",
    },
}

FORM = """\
<!DOCTYPE html>
<html lang="{lang}">
<head>
<meta charset="{charset}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; max-width: 36em; margin: 2em auto; line-height: 1.6; }}
fieldset {{ margin: 1em 0; }}
label {{ display: block; margin: 0.3em 0; }}
{style}</style>
{script}</head>
<body>
<main>
<h1>{title}</h1>
<p>{intro}</p>
<form method="post" action="/cgi-bin/porchlight.cgi">
{token}<input type="hidden" name="number" value="{number}">
<p>{list_label}: {list_name}</p>
<label for="mailaddress">{address}</label>
<input id="mailaddress" name="mailaddress"{email_type} inputmode="email" autocomplete="email"
 size="40" required placeholder="taro@example.jp">
<fieldset>
<legend>{kind}</legend>
<label><input type="radio" name="regordel" value="reg" checked> {reg}</label>
<label><input type="radio" name="regordel" value="del"> {del_}</label>
</fieldset>
{honeypot}{challenge}<p><input type="submit" value="{send}"></p>
</form>
<p>{other}</p>
<p>{privacy}</p>
</main>
</body>
</html>
"""

# The form served by the program itself in form mode (a members' list's
# formfile): a page file with its own header, never cached (each copy
# carries a token of its own), a token marker and a honeypot field that
# people do not see and screen readers announce as one to leave empty.
FORM_MODE_HEADER = """\
Content-type: text/html; charset={charset}
Cache-Control: no-store

"""

TOKEN_MARKER = "<!--porchlight-token-->\n"

# The members' lists' proof-of-work challenge: the program puts the ALTCHA widget in place of the marker; the site serves
# the widget's script from the npm package altcha (dist/main/altcha.i18n.min.js,
# which speaks Japanese) itself, no third party involved. A module script is
# read as UTF-8 whatever the page's own code.
CHALLENGE_SCRIPT = '<script type="module" src="/js/altcha.i18n.min.js"></script>\n'
CHALLENGE_MARKER = "<!--porchlight-challenge-->\n"

HONEYPOT_STYLE = (".hp { position: absolute; left: -10000px; width: 1px; height: 1px; "
                  "overflow: hidden; }\n")

HONEYPOT = """\
<p class="hp"><label for="website">{trap}</label>
<input id="website" name="website" type="text" tabindex="-1" autocomplete="off"></p>
"""

PAGE = """\
Content-type: text/html; charset={charset}

<!DOCTYPE html>
<html lang="{lang}">
<head>
<meta charset="{charset}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; max-width: 36em; margin: 2em auto; line-height: 1.6; }}
</style>
</head>
<body>
<main>
<h1>{title}</h1>
{text}
<nav aria-label="{back}">
<p>{back}:</p>
<ul>
<li><a href="{members_href}">{members}</a></li>
<li><a href="{news_href}">{news}</a></li>
</ul>
</nav>
</main>
</body>
</html>
"""

PAGES = {
    "ja": {
        "regok": (
            "入会のお申し込みを受け付けました",
            "<p>ご入力のアドレスに、メーリングリストから確認のメールが届きます。"
            "メールの案内に従って返信すると、入会の手続きが終わります。</p>\n"
            "<p>数分たってもメールが届かない場合は、迷惑メールのフォルダも"
            "ご確認ください。</p>",
        ),
        "regng": (
            "入会のお申し込みを送れませんでした",
            "<p>申し訳ありません。お申し込みをメーリングリストへ送ることが"
            "できませんでした。</p>\n"
            "<p>メールアドレスに誤りや空白がないかお確かめのうえ、"
            "しばらくしてからもう一度お試しください。"
            "問題が続く場合は管理者（webmaster@example.jp）までご連絡ください。</p>",
        ),
        "delok": (
            "退会のお申し込みを受け付けました",
            "<p>ご入力のアドレスに、メーリングリストから確認のメールが届きます。"
            "メールの案内に従って返信すると、退会の手続きが終わります。</p>\n"
            "<p>これまでのご利用ありがとうございました。</p>",
        ),
        "refused": (
            "お申し込みを受け付けられませんでした",
            "<p>申し訳ありません。このお申し込みは受け付けられませんでした。</p>\n"
            "<p>お申し込みのページを開き直し、少し時間をおいてからもう一度"
            "お試しください。問題が続く場合は管理者（webmaster@example.jp）まで"
            "ご連絡ください。</p>",
        ),
        "delng": (
            "退会のお申し込みを送れませんでした",
            "<p>申し訳ありません。お申し込みをメーリングリストへ送ることが"
            "できませんでした。</p>\n"
            "<p>メールアドレスに誤りや空白がないかお確かめのうえ、"
            "しばらくしてからもう一度お試しください。"
            "問題が続く場合は管理者（webmaster@example.jp）までご連絡ください。</p>",
        ),
    },
    "en": {
        "regok": (
            "Your request to join was sent",
            "<p>The mailing list will send a confirmation mail to the address you "
            "entered. Reply as it says to finish joining.</p>\n"
            "<p>If no mail arrives within a few minutes, please look in your spam "
            "folder too.</p>",
        ),
        "regng": (
            "Your request to join could not be sent",
            "<p>Sorry, your request could not be passed on to the mailing list.</p>\n"
            "<p>Please check your mail address for typing errors or spaces and try "
            "again a little later. If the problem persists, write to the site's "
            "administrator (webmaster@example.jp).</p>",
        ),
        "delok": (
            "Your request to leave was sent",
            "<p>The mailing list will send a confirmation mail to the address you "
            "entered. Reply as it says to finish leaving.</p>\n"
            "<p>Thank you for having been with us.</p>",
        ),
        "refused": (
            "Your request could not be accepted",
            "<p>Sorry, this request could not be accepted.</p>\n"
            "<p>Please open the form again and retry after a short while. If the "
            "problem persists, write to the site's administrator "
            "(webmaster@example.jp).</p>",
        ),
        "delng": (
            "Your request to leave could not be sent",
            "<p>Sorry, your request could not be passed on to the mailing list.</p>\n"
            "<p>Please check your mail address for typing errors or spaces and try "
            "again a little later. If the problem persists, write to the site's "
            "administrator (webmaster@example.jp).</p>",
        ),
    },
}


def form_mode_url(number):
    return "/cgi-bin/porchlight.cgi?form=1&amp;number=%s" % number


def form(suffix, form_mode=False):
    """The static form of a set (its announcements list), or the members'
    list's form-mode page."""
    lang, charset, _, members, news = SETS[suffix]
    t = TEXTS[lang]
    if form_mode:
        number, name = members, t["members"]
        other = t["other"].format(name=t["news"], href="/subscribe%s.html" % suffix)
    else:
        number, name = news, t["news"]
        other = t["other"].format(name=t["members"], href=form_mode_url(members))
    text = FORM.format(lang=lang, charset=charset, title=t["title"], intro=t["intro"],
                       number=number, list_label=t["list"], list_name=name,
                       address=t["address"], email_type=EMAIL_TYPE[suffix], kind=t["kind"],
                       reg=t["reg"], del_=t["del"], send=t["send"], other=other,
                       privacy=t["privacy"],
                       token=TOKEN_MARKER if form_mode else "",
                       honeypot=HONEYPOT.format(trap=t["trap"]) if form_mode else "",
                       style=HONEYPOT_STYLE if form_mode else "",
                       script=CHALLENGE_SCRIPT if form_mode else "",
                       challenge=CHALLENGE_MARKER if form_mode else "")
    return FORM_MODE_HEADER.format(charset=charset) + text if form_mode else text


# type="email" refuses the full-width address a Japanese input method types,
# which the program reads as ASCII: only the English set has it.
EMAIL_TYPE = {"": "", "-utf8": "", "-en": ' type="email"'}


def page(suffix, name):
    lang, charset, _, members, news = SETS[suffix]
    t = TEXTS[lang]
    title, text = PAGES[lang][name]
    return PAGE.format(lang=lang, charset=charset, title=title, text=text, back=t["back"],
                       members=t["members"], members_href=form_mode_url(members),
                       news=t["news"], news_href="/subscribe%s.html" % suffix)


def files():
    """{file name: bytes} of every generated example."""
    out = {"subscribe-euc.html": form("").replace('charset="Shift_JIS"', 'charset="EUC-JP"')
           .encode("euc_jp")}
    for suffix, (_, _, codec, _, _) in SETS.items():
        out["subscribe%s.html" % suffix] = form(suffix).encode(codec)
        out["form%s.html" % suffix] = form(suffix, form_mode=True).encode(codec)
        for name in PAGES["ja"]:
            out["%s%s.html" % (name, suffix)] = page(suffix, name).encode(codec)
    return out


def main(argv):
    check = "--check" in argv
    stale = []
    for name, data in files().items():
        path = HERE / name
        if check:
            if not path.is_file() or path.read_bytes() != data:
                stale.append(name)
        else:
            path.write_bytes(data)
    if stale:
        print("generate.py: out of date: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
