#pragma once

#include <cstdint>
#include <string>

class ZCgi;
class ZRegistry;
struct RequestRecord;

/// The defences of one list against forged and automated submissions, each
/// switched on by a value in the list's settings: the method, the origin,
/// signed form tokens, a honeypot field and the submission limits. A list
/// with none of the values gets none of the checks and behaves as if this
/// class did not exist.
///
/// Calling order, once per request: Load, then ServeForm; when that served
/// no form, Screen before connecting and Settle once the mail was or was not
/// accepted.
class ListDefences {
  public:
    /// What a submission may do after Screen.
    enum class Outcome {
        Proceed,       ///< send the mail
        Refused,       ///< no mail; the refused page (else the failure page)
        Honeypot,      ///< no mail; the success page, as if it were sent
        Misconfigured  ///< no mail; the failure page (a value the program cannot use)
    };

    ListDefences();
    ~ListDefences();
    ListDefences(const ListDefences&) = delete;
    ListDefences& operator=(const ListDefences&) = delete;

    /// Reads the defence values of the list open in registry.
    void Load(ZRegistry& registry);

    /// Form mode: when the request is a GET whose form field "form" is "1"
    /// and the list has a formsecret of full length and a formfile, prints
    /// formfile with each "<!--porchlight-token-->" replaced by a hidden
    /// token field and returns true. Otherwise prints nothing and returns
    /// false, and the request is a submission.
    bool ServeForm(ZCgi& cgi);

    /// Checks a submission of address (subscribe or not) against every rule
    /// the list has. When usableAddress is set and every other rule passes,
    /// the submission takes its place in the limits' counts (the caller then
    /// connects). The first rule that stops it is Reason().
    Outcome Screen(ZCgi& cgi, const char* number, const char* address, bool subscribe,
                   bool usableAddress);

    /// Writes what Screen decided into the request's log record: a refusal
    /// (a filled honeypot included) as result=refused with the rule, an
    /// unusable value as a failure at "settings". Proceed changes nothing.
    void Note(Outcome outcome, RequestRecord& record) const;

    /// After the mail: gives the submission's place in the counts back when
    /// the mail server did not accept it. A defence that let the submission
    /// through because it could not work (the state file's lock not had in
    /// time, ...) is added to the record's detail.
    void Settle(bool sent, RequestRecord& record);

    /// The page to show for outcome: the refused page for a refusal when
    /// the list has one, else page (the page of the action and result).
    const char* PageFor(Outcome outcome, const char* page) const;

    /// The rule that stopped the submission ("postonly", "origin",
    /// "token-forged", "honeypot", "address-limit", ...); for Misconfigured
    /// what is wrong with the values; empty when nothing stopped it.
    const std::string& Reason() const { return reason; }

    /// What went wrong with a defence that let the submission through (the
    /// state file's lock not had in time, ...); empty when nothing did.
    const std::string& Trouble() const { return trouble; }

  private:
    struct Values;
    struct Limits;
    Values* values;
    Limits* limits;
    std::string reason;
    std::string trouble;
};
