/*
 * Pins down the form token: its exact text for a given secret and time, the strictness of its
 * parser, and the verdict reached when it is checked against a clock. A token is three parts
 * joined by dots: the version 1, the issue time in decimal seconds, and a MAC of 43 URL-safe
 * base64 characters. The tests make tokens with IssueFormToken and hand them, whole or altered, to
 * ParseFormToken or VerifyFormToken.
 */
#include "guard/FormToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kOtherSecret = "fedcba9876543210fedcba9876543210";
constexpr int64_t kIssued = 1700000000;

// Expected texts from Python's hmac and base64 modules.
TEST(FormTokenTest, IssuesTheTextPythonComputes) {
    EXPECT_EQ(IssueFormToken(kSecret.data(), kSecret.size(), kIssued),
              "1.1700000000.i_ZZ44Grcm1_Pp85d2QdpWN5CAj2tCUVC2so2vpyirI");
    // A secret of another length shows that the size argument counts, and issue time 0 must be
    // written as the single digit 0.
    std::string longSecret(100, 'x');
    EXPECT_EQ(IssueFormToken(longSecret.data(), longSecret.size(), 0),
              "1.0.0m8VxBJfQNNyKXsnXSTappg0aDQ_EZfBwSRrla7cTj0");
}

TEST(FormTokenTest, TokensAreUrlSafeAndShort) {
    // The times run from one digit to eighteen, the most the parser accepts. The longest token is
    // therefore 2 + 18 + 1 + 43 = 64 characters.
    for (int64_t issued : {int64_t{0}, kIssued, int64_t{999999999999999999}}) {
        std::string token = IssueFormToken(kSecret.data(), kSecret.size(), issued);
        SCOPED_TRACE(token);
        EXPECT_LE(token.size(), kFormTokenMaxLength);
        for (char c : token) {
            // The cast is needed because isalnum is undefined for negative values other than EOF,
            // and char may be signed.
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
        }
        FormTokenParts parts{};
        ASSERT_TRUE(ParseFormToken(token.c_str(), &parts));
        EXPECT_EQ(parts.issued, issued);
    }
}

TEST(FormTokenTest, ParserRefusesEveryOtherShape) {
    const std::string good = IssueFormToken(kSecret.data(), kSecret.size(), kIssued);
    // ParseFormToken takes no secret, so it judges shape only. A genuine MAC keeps that part well
    // formed, so a row about the version or the time is refused for that reason alone.
    const std::string mac = good.substr(good.rfind('.') + 1);
    // 43 base64 characters carry 258 bits for a 256-bit MAC, so the last two must be zero. The
    // good MAC ends in 'I' (001000); 'J' (001001) sets one of them and would be a second spelling
    // of the same bytes.
    struct Case {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other version", "2.1700000000." + mac},
        {"no version", "1700000000." + mac},
        {"no time", "1.." + mac},
        {"leading zero", "1.01700000000." + mac},
        {"sign", "1.+1700000000." + mac},
        {"negative", "1.-1." + mac},
        {"19 digits", "1.1000000000000000000." + mac},
        {"letter in time", "1.17000000x0." + mac},
        {"no mac", "1.1700000000."},
        {"short mac", "1.1700000000." + mac.substr(1)},
        {"long mac", "1.1700000000." + mac + "A"},
        {"padded mac", "1.1700000000." + mac + "="},
        {"standard base64 letters", "1.1700000000." + std::string(42, 'A') + "+"},
        {"unused bits set", "1.1700000000." + mac.substr(0, 42) + "J"},
        // The MAC starts "i_": libsodium alone reads 0x9a as '_'.
        {"byte above 0x7f for '_'", "1.1700000000.i\x9a" + mac.substr(2)},
        {"space", " " + good},
        {"trailing newline", good + "\n"},
        {"third dot", "1.1700000000." + mac.substr(0, 20) + "." + mac.substr(21)},
        {"over 100 bytes", good + std::string(60, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FormTokenParts parts{};
        EXPECT_FALSE(ParseFormToken(c.text.c_str(), &parts)) << c.text;
    }
}

TEST(FormTokenTest, VerdictsFollowTheRules) {
    // Both bounds are inclusive: ages 3 to 7200 are valid, 2 is too early and 7201 is too late.
    constexpr uint32_t kDelay = 3;
    constexpr uint32_t kMaxAge = 7200;
    auto token = [](const std::string& secret, int64_t issued) {
        return IssueFormToken(secret.data(), secret.size(), issued);
    };
    std::string forged = token(kSecret, kIssued);
    // Swaps in a letter sure to differ. All six bits of this character belong to the MAC, so the
    // token still parses and fails only on the comparison.
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    std::string retimed = token(kSecret, kIssued);
    // Offset 2 skips "1." and the ten characters are the time, so the token stays well formed
    // while its MAC belongs to another second.
    retimed.replace(2, 10, "1700000001");
    // An empty text is Missing, but a non-empty text that does not parse is Malformed. An issue
    // time up to 60 seconds ahead of now is merely TooEarly.
    struct Case {
        const char* why;
        std::string text;
        int64_t now;
        TokenVerdict verdict;
    } cases[] = {
        {"after the delay", token(kSecret, kIssued), kIssued + kDelay, TokenVerdict::Valid},
        {"at the largest age", token(kSecret, kIssued), kIssued + kMaxAge, TokenVerdict::Valid},
        {"too early", token(kSecret, kIssued), kIssued + kDelay - 1, TokenVerdict::TooEarly},
        {"too late", token(kSecret, kIssued), kIssued + kMaxAge + 1, TokenVerdict::TooLate},
        {"future within a minute", token(kSecret, kIssued + 60), kIssued, TokenVerdict::TooEarly},
        {"future by more", token(kSecret, kIssued + 61), kIssued, TokenVerdict::FromFuture},
        {"another secret", token(kOtherSecret, kIssued), kIssued + 10, TokenVerdict::Forged},
        {"one byte of the mac", forged, kIssued + 10, TokenVerdict::Forged},
        {"another time, same mac", retimed, kIssued + 10, TokenVerdict::Forged},
        {"missing", "", kIssued, TokenVerdict::Missing},
        {"garbage", "hello", kIssued, TokenVerdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(
            VerifyFormToken(c.text.c_str(), kSecret.data(), kSecret.size(), c.now, kDelay, kMaxAge),
            c.verdict);
    }
}

TEST(FormTokenTest, ListsSharingASecretShareTokens) {
    std::string copy = kSecret;  // another list's value, same bytes
    std::string token = IssueFormToken(kSecret.data(), kSecret.size(), kIssued);
    EXPECT_EQ(VerifyFormToken(token.c_str(), copy.data(), copy.size(), kIssued + 5, 3, 7200),
              TokenVerdict::Valid);
}

}  // namespace
