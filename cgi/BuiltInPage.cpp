/*
 * Builds a complete HTML response in memory from fixed texts, for use when no page file can be
 * shown. TextOf maps the reason to a Japanese and an English heading and paragraph, and
 * BuiltInPage sets them into a constant template after the headers. No request data enters the
 * page.
 */
#include "cgi/BuiltInPage.h"

#include "cgi/Answer.h"

namespace {

/// What the page says for one reason, in each language: the heading (also
/// the title) and one paragraph.
struct PageText {
    const char* headingJa;
    const char* textJa;
    const char* headingEn;
    const char* textEn;
};

// The returned pointers refer to string literals, so they stay valid for the whole run and need no
// freeing.
PageText TextOf(BuiltInPageReason reason) {
    switch (reason) {
        case BuiltInPageReason::NoList:
            return {"メーリングリストが見つかりません",
                    "お申し込みのメーリングリストはありません。フォームのページからもう一度お試しく"
                    "ださい。",
                    "Mailing list not found",
                    "The mailing list you asked for does not exist. Please go back to the form "
                    "and try again."};
        case BuiltInPageReason::PageSent:
            return {"お申し込みを受け付けました",
                    "お申し込みは送信されましたが、結果のページを表示できません。もう一度送信する"
                    "必要はありません。",
                    "Your request was sent",
                    "Your request was sent, but the page that confirms it cannot be shown. "
                    "There is no need to send it again."};
        case BuiltInPageReason::Body:
            return {"フォームの内容を読み取れません",
                    "送信されたフォームの内容を読み取れませんでした。フォームのページからもう一度"
                    "お試しください。",
                    "The form could not be read",
                    "The form you sent could not be read. Please go back to the form and try "
                    "again."};
        // Leaves the switch for the general text below, which also serves any value outside the
        // enumeration. That text says nothing was sent, so a reason that follows a successful
        // sending needs its own case, as PageSent has.
        case BuiltInPageReason::PageFailed:
            break;
    }
    return {"お申し込みを処理できません",
            "ただいまお申し込みを処理できません。お申し込みは送信されていません。時間をおいてもう"
            "一度お試しください。",
            "Your request cannot be handled",
            "Your request cannot be handled at the moment and was not sent. Please try again "
            "later."};
}

}  // namespace

std::string BuiltInPage(BuiltInPageReason reason, int status) {
    const PageText text = TextOf(reason);
    // With status 0 the response starts at Content-Type, and under CGI the server then assumes
    // 200.
    std::string page = status != 0 ? StatusLine(status) : std::string();
    page += "Content-Type: text/html; charset=UTF-8\n\n";
    page += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The std::string starts the concatenation, because two plain character pointers cannot be
    // added. The texts go in without HTML escaping, so they must hold no raw "<" or "&".
    page += std::string("<title>") + text.headingJa + " / " + text.headingEn + "</title>\n";
    page += "</head>\n<body>\n<main>\n";
    page += std::string("<h1>") + text.headingJa + "</h1>\n";
    page += std::string("<p>") + text.textJa + "</p>\n";
    page += "<section lang=\"en\">\n";
    page += std::string("<h2>") + text.headingEn + "</h2>\n";
    page += std::string("<p>") + text.textEn + "</p>\n";
    page += "</section>\n</main>\n</body>\n</html>\n";
    return page;
}
