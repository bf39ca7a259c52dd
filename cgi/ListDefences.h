#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ZCgi;
struct ListValueReading;
struct RequestRecord;
struct PagePrint;
struct ChallengePayload;
enum class LimitTrouble;

/// The defences of one list against forged and automated submissions, each
/// switched on by a value in the list's settings: the method, the origin,
/// signed form tokens, a proof-of-work challenge, a honeypot field and the
/// submission limits. A list with none of the values gets none of the checks
/// and behaves as if this class did not exist.
///
/// Calling order, once per request: Load, Unusable, WantsChallenge and
/// WantsForm; when the request is no request for a page, Screen before
/// connecting and Settle once the mail was or was not accepted.
class ListDefences {
  public:
    /// What a submission may do after Screen.
    enum class Outcome {
        Proceed,  ///< send the mail
        Refused,  ///< no mail; the refused page (else the failure page)
        Decoy,    ///< no mail; the success page after DecoyPause, as if it were sent
    };

    /// How long a decoy's answer is held, in milliseconds: what a real send
    /// takes, the pause after connecting (ZClientSocket::kSettleMs) and an
    /// exchange with a nearby mail server, drawn afresh each time between
    /// kDecoyExchangeLeast and kDecoyExchangeMost, so that a decoy cannot be
    /// told from a send by its time.
    static int DecoyPause();
    static constexpr int kDecoyExchangeLeast = 2;
    static constexpr int kDecoyExchangeMost = 40;

    ListDefences();
    ~ListDefences();
    ListDefences(const ListDefences&) = delete;
    ListDefences& operator=(const ListDefences&) = delete;

    /// Takes the defence values from the list's values as the loader read
    /// them (indexed by ListValue; none of them unusable).
    void Load(const ListValueReading* list);

    /// Why the list's defences cannot work, although each value is usable
    /// on its own: the cryptographic library the tokens and the limits need
    /// cannot be loaded on this machine, or a challenge has no formsecret to
    /// sign it. Empty when they can. Every request to such a list fails
    /// rather than let submissions through unchecked.
    std::string Unusable() const;

    /// Challenge mode: true when the request is a GET whose form field
    /// "challenge" is "1" and the list has the challenge on. The request is
    /// then answered with ChallengeJson.
    bool WantsChallenge(ZCgi& cgi) const;

    /// A fresh challenge for the list whose identity is list, issued at now.
    std::string ChallengeJson(const char* list, int64_t now) const;

    /// The widget element that replaces each "<!--porchlight-challenge-->" of
    /// the form page: it fetches its challenge for the list numbered number
    /// from this program. Empty when the list has no challenge (the marker
    /// then stays as it is).
    std::string ChallengeWidget(const char* number) const;

    /// Form mode: true when the request is a GET whose form field "form" is
    /// "1" and the list has a formsecret of full length and a formfile. The
    /// request is then answered with FormFile printed by PrintFormPage, each
    /// "<!--porchlight-token-->" replaced by FormTokenField; otherwise it is
    /// a submission.
    bool WantsForm(ZCgi& cgi) const;
    const std::string& FormFile() const;

    /// The hidden field of a token issued at now.
    std::string FormTokenField(int64_t now) const;

    /// Copies the page at path to out like a result page, field in place of
    /// each token marker and widget (when not empty) in place of each
    /// challenge marker. A line is gathered whole first, so a marker that
    /// straddles the reader's pieces is still found.
    static PagePrint PrintFormPage(const char* path, const std::string& field,
                                   const std::string& widget, std::FILE* out);

    /// Checks a submission of address (subscribe or not) against every rule
    /// the list has: the method, the origin, the token, the challenge, the
    /// limits (the token's single use with them), and last the honeypot, so
    /// that a filled one tells nothing a rule before it would not. A solved
    /// challenge is used up as soon as it verifies with usableAddress set
    /// (refused as "challenge-used" when it was before); with
    /// limitsfailclosed one the state cannot record is refused ("state").
    /// When usableAddress is set and every rule passes, the
    /// submission takes its place in the limits' counts (the caller then
    /// connects). A filled honeypot, and an address already sent in its
    /// window, are decoys: the success page and no mail, and no place in
    /// the limits. When the limits cannot count and the list has
    /// limitsfailclosed, the submission is refused ("state"). list is the
    /// list's identity, which names its state; now is the request's time.
    Outcome Screen(ZCgi& cgi, const char* list, const char* address, bool subscribe,
                   bool usableAddress, int64_t now);

    /// Writes what Screen decided into the request's log record: a refusal
    /// (a decoy included) as result=refused with the rule. Proceed changes
    /// nothing.
    void Note(Outcome outcome, RequestRecord& record) const;

    /// After the mail: gives the submission's place in the counts back when
    /// the mail server did not take it; keeps it when the outcome is
    /// unknown (the end of the message went out and no answer came), which
    /// the record's limits field then says ("outcome=unknown"). What kept
    /// the limits from working (the state file's lock not had in time, ...,
    /// or not had when the place was to be given back) goes into the
    /// record's limits field too.
    void Settle(bool sent, bool outcomeUnknown, RequestRecord& record);

    /// The page to show for outcome: the refused page for a refusal when
    /// the list has one, else page (the page of the action and result).
    const char* PageFor(Outcome outcome, const char* page) const;

    /// The limits' notes for the log (what went wrong with them, the
    /// outcome kept unknown); empty when there are none.
    const std::string& Trouble() const { return trouble; }

  private:
    // The challenge's part of Screen: true when the submission carries a
    // valid solution, which is then in *solved; otherwise reason says why
    // not. Whether it was used before is the limits' to tell (Take spends
    // it with the submission's place, under the same lock).
    bool ChallengePasses(ZCgi& cgi, const char* list, int64_t now, ChallengePayload* solved);

    // Keeps the first thing the state file's use told (a trouble, else its
    // rebuilding) in trouble.
    void NoteStateTrouble(LimitTrouble problem, bool rebuilt);

    struct Values;
    struct Limits;
    Values* values;
    Limits* limits;
    std::string reason;
    std::string trouble;
};
