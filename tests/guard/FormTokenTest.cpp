/*
 * Checks how form tokens are issued, parsed and verified, using fixed secrets and a fixed issue
 * time so that the expected texts and verdicts are known beforehand. Texts computed outside the
 * program pin the format, so an error shared by issuing and verifying cannot hide. The parser is
 * fed tokens spoilt in small ways, and the verifier gets well-formed tokens with a wrong MAC or at
 * the edges of their time window. The current time is passed in as an argument, so the verdicts do
 * not depend on when the tests run.
 */
#include "guard/FormToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both secrets are 32 bytes long, so a token under the wrong one is refused for the secret's bytes
// and not for its length.
const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kOtherSecret = "fedcba9876543210fedcba9876543210";
// Ten digits long: the tests that swap the time inside a token replace ten characters from index 2
// and rely on this.
constexpr int64_t kIssued = 1700000000;

// Version 1 tokens, no longer issued but still accepted, as Python's hmac
// and base64 modules compute them.
const std::string kVersion1 = "1.1700000000.i_ZZ44Grcm1_Pp85d2QdpWN5CAj2tCUVC2so2vpyirI";
// Issued at time 0 under the secret of 100 'x' that VerdictsFollowTheRules builds at its end.
const std::string kVersion1LongSecret = "1.0.0m8VxBJfQNNyKXsnXSTappg0aDQ_EZfBwSRrla7cTj0";

// A fixed nonce makes the token text repeatable. Its 16 bytes encode to 22 characters without
// padding.
const unsigned char kNonce[kTokenNonceSize] = {0, 1, 2,  3,  4,  5,  6,  7,
                                               8, 9, 10, 11, 12, 13, 14, 15};

// Expected text from Python's hmac and base64 modules.
TEST(FormTokenTest, IssuesTheTextPythonComputes) {
    // Version, time, nonce and MAC are joined by dots: 1 + 10 + 22 + 43 characters and three dots
    // make 79.
    EXPECT_EQ(IssueFormToken(kSecret.data(), kSecret.size(), kIssued, kNonce),
              "2.1700000000.AAECAwQFBgcICQoLDA0ODw.-m5_hg7fmukzr_TYiJGfEM-ucFGF3loaFiUxfpsqFhk");
}

// Every served form gets a token of its own, even within one second.
TEST(FormTokenTest, EachIssuedTokenIsItsOwn) {
    // Secret and time are the same in both calls and no nonce is passed, so the texts can differ
    // only by a nonce that IssueFormToken picks itself.
    std::string first = IssueFormToken(kSecret.data(), kSecret.size(), kIssued);
    std::string second = IssueFormToken(kSecret.data(), kSecret.size(), kIssued);
    EXPECT_NE(first, second);
    for (const std::string& token : {first, second}) {
        EXPECT_EQ(
            VerifyFormToken(token.c_str(), kSecret.data(), kSecret.size(), kIssued + 5, 3, 7200),
            TokenVerdict::Valid);
    }
}

TEST(FormTokenTest, TokensAreUrlSafeAndShort) {
    // Time 0 gives the shortest token. The last value has 18 digits, the most the parser takes,
    // and gives 1 + 18 + 22 + 43 characters and three dots, 87 in all.
    for (int64_t issued : {int64_t{0}, kIssued, int64_t{999999999999999999}}) {
        std::string token = IssueFormToken(kSecret.data(), kSecret.size(), issued);
        SCOPED_TRACE(token);
        EXPECT_LE(token.size(), kFormTokenMaxLength);
        for (char c : token) {
            // isalnum is undefined for a negative char, hence the cast.
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
        }
        FormTokenParts parts{};
        ASSERT_TRUE(ParseFormToken(token.c_str(), &parts));
        EXPECT_EQ(parts.version, 2);
        EXPECT_EQ(parts.issued, issued);
    }
    FormTokenParts parts{};
    ASSERT_TRUE(ParseFormToken(kVersion1.c_str(), &parts));
    EXPECT_EQ(parts.version, 1);
    EXPECT_EQ(parts.issued, kIssued);
}

TEST(FormTokenTest, ParserRefusesEveryOtherShape) {
    // With the fixed nonce, the pieces below joined again give this valid token, so a case is
    // refused for the part it changes.
    const std::string good = IssueFormToken(kSecret.data(), kSecret.size(), kIssued, kNonce);
    const std::string mac = good.substr(good.rfind('.') + 1);
    const std::string nonce = "AAECAwQFBgcICQoLDA0ODw";
    const std::string mac1 = kVersion1.substr(kVersion1.rfind('.') + 1);
    // The cases on unused bits: 22 characters carry 132 bits for a nonce of 128, so the last four
    // must be zero. The nonce ends in 'w' (110000), and 'x' (110001) sets one of them. A MAC's 43
    // characters carry 258 bits for 256, and 'J' (001001) sets the lower of the two spare ones.
    // Accepting these would give one token several texts.
    struct Case {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other version", "3.1700000000." + nonce + "." + mac},
        {"version 2 without nonce", "2.1700000000." + mac},
        {"version 1 with a nonce", "1.1700000000." + nonce + "." + mac1},
        {"no version", "1700000000." + nonce + "." + mac},
        {"no time", "2.." + nonce + "." + mac},
        {"leading zero", "2.01700000000." + nonce + "." + mac},
        {"sign", "2.+1700000000." + nonce + "." + mac},
        {"negative", "2.-1." + nonce + "." + mac},
        {"19 digits", "2.1000000000000000000." + nonce + "." + mac},
        {"letter in time", "2.17000000x0." + nonce + "." + mac},
        {"short nonce", "2.1700000000." + nonce.substr(1) + "." + mac},
        {"long nonce", "2.1700000000." + nonce + "A." + mac},
        {"nonce unused bits set", "2.1700000000." + nonce.substr(0, 21) + "x." + mac},
        {"empty nonce", "2.1700000000.." + mac},
        {"no mac", "2.1700000000." + nonce + "."},
        {"short mac", "2.1700000000." + nonce + "." + mac.substr(1)},
        {"long mac", "2.1700000000." + nonce + "." + mac + "A"},
        {"padded mac", "2.1700000000." + nonce + "." + mac + "="},
        {"standard base64 letters", "2.1700000000." + nonce + "." + std::string(42, 'A') + "+"},
        {"unused bits set", "2.1700000000." + nonce + "." + mac.substr(0, 42) + "J"},
        {"version 1 short mac", "1.1700000000." + mac1.substr(1)},
        {"version 1 unused bits set", "1.1700000000." + mac1.substr(0, 42) + "J"},
        // The version 1 MAC starts "i_": libsodium alone reads 0x9a as '_'.
        {"byte above 0x7f for '_'", "1.1700000000.i\x9a" + mac1.substr(2)},
        {"space", " " + good},
        {"trailing newline", good + "\n"},
        {"fourth dot", "2.1700000000." + nonce + "." + mac.substr(0, 20) + "." + mac.substr(21)},
        {"over 100 bytes", good + std::string(30, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FormTokenParts parts{};
        EXPECT_FALSE(ParseFormToken(c.text.c_str(), &parts)) << c.text;
    }
}

TEST(FormTokenTest, VerdictsFollowTheRules) {
    constexpr uint32_t kDelay = 3;
    constexpr uint32_t kMaxAge = 7200;
    auto token = [](const std::string& secret, int64_t issued) {
        return IssueFormToken(secret.data(), secret.size(), issued, kNonce);
    };
    std::string forged = token(kSecret, kIssued);
    // Changes a character before the last one, whose spare bits could make the token malformed
    // instead of forged.
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    std::string retimed = token(kSecret, kIssued);
    retimed.replace(2, 10, "1700000001");
    std::string renonced = token(kSecret, kIssued);
    // Index 13 is the nonce's first character, after "2.", ten digits and a dot.
    renonced[13] = renonced[13] == 'A' ? 'B' : 'A';
    std::string reversioned = token(kSecret, kIssued);  // version 1's text under version 2's MAC
    // The result has a valid version 1 shape, so only the MAC check can refuse it.
    reversioned = "1.1700000000." + reversioned.substr(reversioned.rfind('.') + 1);
    std::string retimed1 = kVersion1;
    retimed1.replace(2, 10, "1700000001");
    // Both ends of the window count as valid: with a delay of 3 and an age of 7200, ages 3 and
    // 7200 pass while 2 and 7201 do not. A time up to 60 seconds ahead is merely too early; from
    // 61 it is from the future.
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
        {"another nonce, same mac", renonced, kIssued + 10, TokenVerdict::Forged},
        {"version 2's mac as version 1", reversioned, kIssued + 10, TokenVerdict::Forged},
        {"version 1 after the delay", kVersion1, kIssued + kDelay, TokenVerdict::Valid},
        {"version 1 at the largest age", kVersion1, kIssued + kMaxAge, TokenVerdict::Valid},
        {"version 1 too late", kVersion1, kIssued + kMaxAge + 1, TokenVerdict::TooLate},
        {"version 1 another time", retimed1, kIssued + 10, TokenVerdict::Forged},
        {"missing", "", kIssued, TokenVerdict::Missing},
        {"garbage", "hello", kIssued, TokenVerdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(
            VerifyFormToken(c.text.c_str(), kSecret.data(), kSecret.size(), c.now, kDelay, kMaxAge),
            c.verdict);
    }
    std::string longSecret(100, 'x');
    EXPECT_EQ(VerifyFormToken(kVersion1LongSecret.c_str(), longSecret.data(), longSecret.size(), 5,
                              3, 7200),
              TokenVerdict::Valid);
}

TEST(FormTokenTest, ListsSharingASecretShareTokens) {
    // VerifyFormToken is given the secret's bytes and no list, so equal secrets in separate
    // buffers must accept the same token.
    std::string copy = kSecret;  // another list's value, same bytes
    std::string token = IssueFormToken(kSecret.data(), kSecret.size(), kIssued);
    EXPECT_EQ(VerifyFormToken(token.c_str(), copy.data(), copy.size(), kIssued + 5, 3, 7200),
              TokenVerdict::Valid);
}

}  // namespace
