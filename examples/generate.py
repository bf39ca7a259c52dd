#!/usr/bin/python3
"""Writes the example site files from the texts below.

The pages are kept here in UTF-8 and written in the codes a site serves
them in: the form and the result pages in Shift_JIS, a copy of the form
in EUC-JP. Run it after changing a text; `generate.py --check` exits 1
when a committed file differs from what it would write.

Only characters of JIS X 0208 are used, so that Shift_JIS, EUC-JP and
ISO-2022-JP hold every one of them (no circled digits, no wave dash).
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

LISTS = [
    ("1", "会員メーリングリスト（意見交換用）"),
    ("2", "お知らせ（配信専用）"),
]

FORM = """\
<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="{charset}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>メーリングリストの入会・退会</title>
<style>
body {{ font-family: sans-serif; max-width: 36em; margin: 2em auto; line-height: 1.6; }}
fieldset {{ margin: 1em 0; }}
label {{ display: block; margin: 0.3em 0; }}
{style}</style>
{script}</head>
<body>
<h1>メーリングリストの入会・退会</h1>
<p>メールアドレスを入力し、入会か退会かを選んで「送信」を押してください。お申し込みはメーリングリストの管理プログラムへ送られ、入力したアドレスに確認のメールが届きます。</p>
<form method="post" action="/cgi-bin/porchlight.cgi">
{token}<label for="number">メーリングリスト</label>
<select id="number" name="number">
{options}
</select>
<label for="mailaddress">メールアドレス</label>
<input id="mailaddress" name="mailaddress" type="email" size="40" required
 placeholder="taro@example.jp">
<fieldset>
<legend>お申し込みの種類</legend>
<label><input type="radio" name="regordel" value="reg" checked> 入会する</label>
<label><input type="radio" name="regordel" value="del"> 退会する</label>
</fieldset>
{honeypot}{challenge}<p><input type="submit" value="送信"></p>
</form>
<p>個人情報は入会・退会の手続きにのみ使います。</p>
</body>
</html>
"""

# The form served by the program itself in form mode (list 1's formfile):
# a page file with its own header, never cached (each copy carries a token
# with the time it was handed out), a token marker and a honeypot field
# that people do not see and screen readers announce as one to leave empty.
FORM_MODE_HEADER = """\
Content-type: text/html; charset=Shift_JIS
Cache-Control: no-store

"""

TOKEN_MARKER = "<!--porchlight-token-->\n"

# The proof-of-work challenge: the program puts the ALTCHA widget in place
# of the marker; the site serves the widget's script from the npm package
# altcha (dist/main/altcha.i18n.min.js, which speaks Japanese) itself, no
# third party involved. A module script is read as UTF-8 whatever the
# page's own code.
CHALLENGE_SCRIPT = '<script type="module" src="/js/altcha.i18n.min.js"></script>\n'
CHALLENGE_MARKER = "<!--porchlight-challenge-->\n"

HONEYPOT_STYLE = (".hp {{ position: absolute; left: -10000px; width: 1px; height: 1px; "
                  "overflow: hidden; }}\n")

HONEYPOT = """\
<p class="hp"><label for="website">この欄は空のままにしてください</label>
<input id="website" name="website" type="text" tabindex="-1" autocomplete="off"></p>
"""

PAGE = """\
Content-type: text/html; charset=Shift_JIS

<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; max-width: 36em; margin: 2em auto; line-height: 1.6; }}
</style>
</head>
<body>
<h1>{title}</h1>
{text}
<p><a href="/subscribe.html">お申し込みのページに戻る</a></p>
</body>
</html>
"""

PAGES = {
    "regok.html": (
        "入会のお申し込みを受け付けました",
        "<p>ご入力のアドレスに、メーリングリストから確認のメールが届きます。"
        "メールの案内に従って返信すると、入会の手続きが終わります。</p>\n"
        "<p>数分たってもメールが届かない場合は、迷惑メールのフォルダも"
        "ご確認ください。</p>",
    ),
    "regng.html": (
        "入会のお申し込みを送れませんでした",
        "<p>申し訳ありません。お申し込みをメーリングリストへ送ることが"
        "できませんでした。</p>\n"
        "<p>メールアドレスに誤りや空白がないかお確かめのうえ、"
        "しばらくしてからもう一度お試しください。"
        "問題が続く場合は管理者（webmaster@example.jp）までご連絡ください。</p>",
    ),
    "delok.html": (
        "退会のお申し込みを受け付けました",
        "<p>ご入力のアドレスに、メーリングリストから確認のメールが届きます。"
        "メールの案内に従って返信すると、退会の手続きが終わります。</p>\n"
        "<p>これまでのご利用ありがとうございました。</p>",
    ),
    "refused.html": (
        "お申し込みを受け付けられませんでした",
        "<p>申し訳ありません。このお申し込みは受け付けられませんでした。</p>\n"
        "<p>お申し込みのページを開き直し、少し時間をおいてからもう一度"
        "お試しください。問題が続く場合は管理者（webmaster@example.jp）まで"
        "ご連絡ください。</p>",
    ),
    "delng.html": (
        "退会のお申し込みを送れませんでした",
        "<p>申し訳ありません。お申し込みをメーリングリストへ送ることが"
        "できませんでした。</p>\n"
        "<p>メールアドレスに誤りや空白がないかお確かめのうえ、"
        "しばらくしてからもう一度お試しください。"
        "問題が続く場合は管理者（webmaster@example.jp）までご連絡ください。</p>",
    ),
}


def form(charset, form_mode=False):
    options = "\n".join('<option value="%s">%s</option>' % item for item in LISTS)
    text = FORM.format(charset=charset, options=options,
                       token=TOKEN_MARKER if form_mode else "",
                       honeypot=HONEYPOT if form_mode else "",
                       script=CHALLENGE_SCRIPT if form_mode else "",
                       challenge=CHALLENGE_MARKER if form_mode else "",
                       style=HONEYPOT_STYLE.format() if form_mode else "")
    return FORM_MODE_HEADER + text if form_mode else text


def files():
    """{file name: bytes} of every generated example."""
    out = {
        "subscribe.html": form("Shift_JIS").encode("shift_jis"),
        "subscribe-euc.html": form("EUC-JP").encode("euc_jp"),
        "form.html": form("Shift_JIS", form_mode=True).encode("shift_jis"),
    }
    for name, (title, text) in PAGES.items():
        out[name] = PAGE.format(title=title, text=text).encode("shift_jis")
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
