#pragma once

#include <string>

/// Why the program shows its own page instead of one of the list's page
/// files.
enum class BuiltInPageReason {
    NoList,      ///< the form names no list that the settings hold
    PageSent,    ///< the command mail was sent, but the page to show cannot be read
    PageFailed,  ///< the submission did not go through (unusable settings, a failure
                 ///< of the program's own) and its page cannot be read
    Body,        ///< the request's body could not be read
};

/// The whole CGI response of the program's own page: a "Status:" line when
/// status is not 0 (StatusLine of cgi/Answer.h), "Content-Type: text/html;
/// charset=UTF-8", an empty line and an HTML5 document in Japanese with an
/// English part (lang="ja" with a lang="en" section), with a title, a main
/// landmark and a heading that say what happened and what the visitor can
/// do. It names no file and no setting: what the administrator needs goes
/// to the log line alone.
std::string BuiltInPage(BuiltInPageReason reason, int status);
