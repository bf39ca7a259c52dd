/*
 * Tests the making, reading and verifying of challenges against one fixed challenge whose hash and
 * MAC are known beforehand, and the list tag against known values. Most payload tests take the
 * same path: Fields builds the payload's JSON text, Base64 encodes it, and Verify hands it to
 * VerifyChallengePayload, whose verdict is compared. A test that wants a refusal starts from the
 * good payload and changes it, so the verdict can be traced to that change. The tests share
 * constants only, and the time is passed in as an argument, so they depend neither on their order
 * nor on the clock.
 */
#include "guard/Challenge.h"
#include "guard/ListTag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Base64.h"

namespace {

const std::string kSecret = "a-list-secret-of-at-least-32-bytes!!";
const std::string kOtherSecret = "another-list-secret-of-32-bytes-or-more";
// Every expiry in these tests is counted from this moment: the fixed challenge expires at kNow +
// 600 = 1700000600, the number written into the salts below. Changing it means changing those
// salts, the hash and the MAC as well.
constexpr int64_t kNow = 1700000000;
constexpr uint32_t kMaxAge = 600;
// 24 characters, the length that the issuing test also expects of a generated random part.
const std::string kRandom = "0123456789abcdef01234567";

// The value of "key":"..." or "key":123 in the challenge JSON.
std::string JsonValue(const std::string& json, const std::string& key) {
    std::size_t at = json.find("\"" + key + "\":");
    EXPECT_NE(at, std::string::npos) << key;
    // Skips the two quotes and the colon around the key, so at stands on the first character of
    // the value. This works only for JSON written without white space after the colon.
    at += key.size() + 3;
    if (json[at] == '"') {
        // The string ends at the next quote and escapes are not decoded, which is enough for the
        // hex digits and the salts read here.
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    }
    // A number runs up to the comma before the next key or, for the last key, up to the closing
    // brace.
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// The fixed challenge of these tests: list 1, expiring ten minutes from now,
// secret number 4242. Its hash and MAC were computed with Python's hashlib
// and hmac, not with the code under test.
const std::string kChallengeHash =
    "ad6aa129226a4f636cd05f7303da565de14849d74a9c950b57c1d1005f7d8d8f";
const std::string kChallengeMac =
    "f9e6685912baff5a0268c147e03a87f7be19016be757f20741603bf397dffa35";
// Must stay below kRandom: constants of one source file that need code to run are initialized from
// top to bottom, so a salt defined earlier would be built from a string that does not exist yet.
const std::string kSalt = kRandom + "?expires=1700000600&list=1&";

// A payload's JSON from its six values, each given as the JSON text it is
// written with (strings with their quotes); an empty text leaves that key
// out.
struct Fields {
    // The defaults together are a valid solution of the fixed challenge. Because each value is raw
    // JSON text, a test can also write a wrong type: 4242 with quotes becomes a string, {} an
    // object.
    std::string algorithm = "\"SHA-256\"";
    std::string challenge = "\"" + kChallengeHash + "\"";
    std::string number = "4242";
    std::string salt = "\"" + kSalt + "\"";
    std::string signature = "\"" + kChallengeMac + "\"";
    std::string took = "1234.5";

    // Writes the keys in a fixed order with no white space and with took last. Other tests rely on
    // this when they cut the text at its last colon or its first comma.
    std::string Json() const {
        std::string json = "{";
        const std::pair<const char*, const std::string*> keys[] = {
            {"algorithm", &algorithm}, {"challenge", &challenge}, {"number", &number},
            {"salt", &salt},           {"signature", &signature}, {"took", &took}};
        for (const auto& key : keys) {
            if (key.second->empty()) {
                continue;
            }
            // More than the opening brace means that a key has been written already. Testing the
            // length and not the index keeps the commas right when the first key is left out.
            if (json.size() > 1) {
                json += ",";
            }
            json += "\"" + std::string(key.first) + "\":" + *key.second;
        }
        return json + "}";
    }
};

// With the defaults it asks about list 1 at kNow under kSecret, the setting in which the fixed
// challenge is valid. Tests override only what they are about. The payload goes in as a C string
// without a length, so it ends at its first NUL.
ChallengeVerdict Verify(const std::string& payload, const std::string& list = "1",
                        int64_t now = kNow, const std::string& secret = kSecret) {
    return VerifyChallengePayload(payload.c_str(), secret.data(), secret.size(), list, now, kMaxAge,
                                  nullptr);
}

// Finds the number that solves challenge by trying each in turn, as the
// widget does; -1 when none up to maxNumber does.
long Solve(const std::string& json, uint32_t maxNumber) {
    std::string salt = JsonValue(json, "salt");
    std::string hash = JsonValue(json, "challenge");
    std::string mac = JsonValue(json, "signature");
    for (uint32_t n = 0; n <= maxNumber; ++n) {
        // Everything but the number comes from the challenge being solved; took keeps its default,
        // as it has no part in the solution.
        Fields fields;
        fields.challenge = "\"" + hash + "\"";
        fields.salt = "\"" + salt + "\"";
        fields.signature = "\"" + mac + "\"";
        fields.number = std::to_string(n);
        // Only the right number gives the hash, so only it is not forged.
        if (Verify(Base64(fields.Json()), "1", kNow) == ChallengeVerdict::Valid) {
            return static_cast<long>(n);
        }
    }
    // Differs from every number that can be found, including 0, so callers test for >= 0.
    return -1;
}

TEST(ChallengeTest, MadeChallengeIsTheProtocolsJson) {
    // The secret number 4242 goes in as the last argument but must not show up in the JSON, which
    // gives only the upper bound 100000. The comparison is of the whole text, so key order and
    // spacing count too.
    std::string json =
        MakeChallenge(kSecret.data(), kSecret.size(), "1", kNow + 600, 100000, kRandom, 4242);
    EXPECT_EQ(json, "{\"algorithm\":\"SHA-256\",\"challenge\":\"" + kChallengeHash +
                        "\",\"maxnumber\":100000,\"salt\":\"" + kSalt + "\",\"signature\":\"" +
                        kChallengeMac + "\"}");
}

TEST(ChallengeTest, IssuedChallengesDifferAndTheirNumberIsInRange) {
    std::string first = IssueChallenge(kSecret.data(), kSecret.size(), "1", kNow + 600, 300);
    std::string second = IssueChallenge(kSecret.data(), kSecret.size(), "1", kNow + 600, 300);
    // All arguments of the two calls are equal, so only the random part can make the salts differ.
    EXPECT_NE(JsonValue(first, "salt"), JsonValue(second, "salt"));
    EXPECT_EQ(JsonValue(first, "maxnumber"), "300");
    // 24 random characters and 27 of parameters, 51 in all.
    EXPECT_EQ(JsonValue(first, "salt").size(),
              24 + std::string("?expires=1700000600&list=1&").size());
    // The secret number is not known here, so its range is shown by search: one of the 301 numbers
    // from 0 to 300 has to solve the challenge.
    EXPECT_GE(Solve(first, 300), 0);
    EXPECT_GE(Solve(second, 300), 0);
}

TEST(ChallengeTest, ListTagIsTheLowerCasedNumberOrItsHash) {
    // Letters, digits, '_' and '-' up to 64 characters stay readable. A backslash, a space, a 65th
    // character or an empty text leads to the hashed form instead, an 'h' and 32 hex digits.
    EXPECT_EQ(ListTag("1"), "1");
    EXPECT_EQ(ListTag("News_Letter-2"), "news_letter-2");
    EXPECT_EQ(ListTag(std::string(64, 'a').c_str()), std::string(64, 'a'));
    // BLAKE2b-128 of the lower-cased bytes, as Python's hashlib gives it.
    EXPECT_EQ(ListTag("1\\"), "h09feab9f9c7cbc8bca3507a4c3019231");
    // One character more than the longest readable tag above. The expected hash is that of 65
    // small letters, so lower-casing has to come before hashing.
    EXPECT_EQ(ListTag(std::string(65, 'A').c_str()), "h6c79be0b5947a7307cdad5a8757bb005");
    EXPECT_EQ(ListTag("List One"), "heb2d1e0604e8699aac618ffa16ac3a3d");
    EXPECT_EQ(ListTag("").substr(0, 1), "h");
}

TEST(ChallengeTest, ReaderTakesTheWidgetsPayload) {
    Fields fields;
    ChallengePayload payload;
    // The pointer and the length come from two equal temporary strings, both of which live until
    // the whole call is over.
    ASSERT_TRUE(ReadChallengePayload(Base64(fields.Json()).c_str(), Base64(fields.Json()).size(),
                                     &payload));
    EXPECT_EQ(payload.challenge, kChallengeHash);
    EXPECT_EQ(payload.salt, kSalt);
    // The number is kept as the text it was sent as, while the expiry is turned into an integer.
    // That expiry and the list have no keys of their own: both are taken out of the salt.
    EXPECT_EQ(payload.number, "4242");
    EXPECT_EQ(payload.signature, kChallengeMac);
    EXPECT_EQ(payload.expires, 1700000600);
    EXPECT_EQ(payload.list, "1");
    EXPECT_EQ(Verify(Base64(fields.Json())), ChallengeVerdict::Valid);
}

// Payloads the reader must take: every way a JSON writer may differ from
// the widget's without changing a value.
TEST(ChallengeTest, ReaderTakesEveryWritingOfTheSameValues) {
    Fields fields;
    // Its last colon belongs to took, so the rows that cut there and add a new ending replace just
    // that value: 1234.5} becomes 12}, for example.
    std::string json = fields.Json();
    const struct {
        const char* name;
        std::string json;
    } rows[] = {
        {"keys in another order", "{\"took\":0,\"signature\":\"" + kChallengeMac +
                                      "\",\"salt\":\"" + kSalt +
                                      "\",\"number\":4242,\"challenge\":\"" + kChallengeHash +
                                      "\",\"algorithm\":\"SHA-256\"}"},
        {"white space between the tokens", " {\n \"algorithm\" : \"SHA-256\",\t\"challenge\":\"" +
                                               kChallengeHash + "\" ,\"number\": 4242,\"salt\":\"" +
                                               kSalt + "\",\"signature\":\"" + kChallengeMac +
                                               "\",\"took\":1\r\n} "},
        {"took an integer", json.substr(0, json.rfind(':') + 1) + "12}"},
        {"took with an exponent", json.substr(0, json.rfind(':') + 1) + "-1.5E+3}"},
        {"took zero", json.substr(0, json.rfind(':') + 1) + "0}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A verdict of Valid says more than that the text was read: the values must have come
        // through unchanged, or the hash and the MAC would not match.
        EXPECT_EQ(Verify(Base64(row.json)), ChallengeVerdict::Valid) << row.json;
    }
}

// One change of the widget's payload per row, each of which the reader
// refuses as malformed.
TEST(ChallengeTest, ReaderRefusesEveryOtherPayload) {
    struct Row {
        const char* name;
        Fields fields;
    };
    std::vector<Row> rows;
    // Takes a pointer to a member, so that a single helper can change any of the six values. Each
    // row starts from fresh valid Fields, and no change carries over to the next row.
    auto add = [&rows](const char* name, std::string Fields::*field, std::string value) {
        Row row{name, Fields{}};
        row.fields.*field = std::move(value);
        rows.push_back(row);
    };
    // Every key missing.
    add("no algorithm", &Fields::algorithm, "");
    add("no challenge", &Fields::challenge, "");
    add("no number", &Fields::number, "");
    add("no salt", &Fields::salt, "");
    add("no signature", &Fields::signature, "");
    add("no took", &Fields::took, "");
    // Every key of the wrong type.
    add("algorithm a number", &Fields::algorithm, "256");
    add("challenge a number", &Fields::challenge, "1");
    add("challenge null", &Fields::challenge, "null");
    add("number a string", &Fields::number, "\"4242\"");
    // Equal in value to 4242, as is the exponent form below. The number is refused for its
    // spelling, since only plain digits without a leading zero will do.
    add("number with a fraction", &Fields::number, "4242.0");
    add("number with an exponent", &Fields::number, "4242e0");
    add("number negative", &Fields::number, "-4242");
    add("number with a leading zero", &Fields::number, "04242");
    add("number true", &Fields::number, "true");
    add("salt an object", &Fields::salt, "{}");
    add("signature an array", &Fields::signature, "[\"" + kChallengeMac + "\"]");
    add("took a string", &Fields::took, "\"1234\"");
    // This and the next two are forms that JSON's number grammar does not allow, though many
    // number parsers take them.
    add("took a bare fraction", &Fields::took, ".5");
    add("took with a plus sign", &Fields::took, "+5");
    add("took with an empty fraction", &Fields::took, "5.");
    // Every key too long, or of the wrong form.
    add("challenge 65 digits", &Fields::challenge, "\"" + kChallengeHash + "0\"");
    add("challenge 63 digits", &Fields::challenge, "\"" + kChallengeHash.substr(1) + "\"");
    add("challenge upper-case hex", &Fields::challenge,
        "\"AD6AA129226A4F636CD05F7303DA565DE14849D74A9C950B57C1D1005F7D8D8F\"");
    add("signature 65 digits", &Fields::signature, "\"" + kChallengeMac + "a\"");
    // Drops one digit and adds a 'g', which keeps the length at 64 and leaves the wrong character
    // as the sole reason to refuse.
    add("signature not hex", &Fields::signature, "\"" + kChallengeMac.substr(1) + "g\"");
    add("number 17 digits", &Fields::number, "12345678901234567");
    // Two characters and 31 fives make 33. The text is a well-formed number, so it is the length
    // that is refused.
    add("took 33 characters", &Fields::took, "1." + std::string(31, '5'));
    // 140 + 25 + 40 + 1 = 206 bytes.
    add("salt over 200 bytes", &Fields::salt,
        "\"" + std::string(140, 'a') + "?expires=1700000600&list=" + std::string(40, 'b') + "&\"");
    // Another algorithm.
    add("SHA-1", &Fields::algorithm, "\"SHA-1\"");
    add("SHA-512", &Fields::algorithm, "\"SHA-512\"");
    add("lower-case name", &Fields::algorithm, "\"sha-256\"");
    add("PBKDF2", &Fields::algorithm, "\"PBKDF2/SHA-256\"");
    // A salt without its parameters, or with them spelled otherwise.
    add("salt without parameters", &Fields::salt, "\"" + kRandom + "&\"");
    add("salt without expires", &Fields::salt, "\"" + kRandom + "?list=1&\"");
    add("salt without list", &Fields::salt, "\"" + kRandom + "?expires=1700000600&\"");
    add("salt expires twice", &Fields::salt,
        "\"" + kRandom + "?expires=1700000600&list=1&expires=1800000000&\"");
    add("salt list twice", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=1&list=2&\"");
    add("salt with another parameter", &Fields::salt,
        "\"" + kRandom + "?expires=1700000600&list=1&x=y&\"");
    add("salt not ending in &", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=1\"");
    add("salt with an empty parameter", &Fields::salt,
        "\"" + kRandom + "?expires=1700000600&&list=1&\"");
    add("salt expires with a leading zero", &Fields::salt,
        "\"" + kRandom + "?expires=01700000600&list=1&\"");
    add("salt expires not digits", &Fields::salt, "\"" + kRandom + "?expires=17e8&list=1&\"");
    // The value would still fit a signed 64-bit integer, so the refusal comes from the number of
    // digits and not from an overflow.
    add("salt expires 19 digits", &Fields::salt,
        "\"" + kRandom + "?expires=1000000000000000000&list=1&\"");
    add("salt list empty", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=&\"");
    // %31 is the percent-encoded form of 1. The list is not decoded, so one list cannot be written
    // in two ways.
    add("salt list escaped", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=%31&\"");
    add("salt list upper case", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=A&\"");
    add("salt value with =", &Fields::salt, "\"" + kRandom + "?expires=1700000600&list=1=2&\"");
    add("salt without a random part", &Fields::salt, "\"?expires=1700000600&list=1&\"");
    add("salt random part with a dot", &Fields::salt, "\"0123.567?expires=1700000600&list=1&\"");
    add("salt random part of 65", &Fields::salt,
        "\"" + std::string(65, 'a') + "?expires=1700000600&list=1&\"");
    add("salt with an escape", &Fields::salt,
        "\"" + kRandom + "?expires=1700000600\\u0026list=1&\"");
    // The two bytes are one accented letter in UTF-8. The '?' after them is not a hex digit and so
    // ends the second escape in the C++ literal.
    add("salt with a byte above 0x7e", &Fields::salt,
        "\"" + kRandom + "\xc3\xa9?expires=1700000600&list=1&\"");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string json = row.fields.Json();
        std::string text = Base64(json);
        ChallengePayload payload;
        EXPECT_FALSE(ReadChallengePayload(text.c_str(), text.size(), &payload)) << json;
        // Many of these rows would fail the hash or MAC check as well. Malformed and not Forged
        // shows that the form is judged first.
        EXPECT_EQ(Verify(text), ChallengeVerdict::Malformed) << json;
    }
}

TEST(ChallengeTest, ReaderRefusesWhatIsNotTheJsonObject) {
    Fields fields;
    // The rows cut this text by position: without its last character it lacks the closing brace,
    // from its first comma on it lacks the algorithm, and 7 characters past the start of SHA-256
    // it stops just before the closing quote.
    std::string json = fields.Json();
    const struct {
        const char* name;
        std::string json;
    } rows[] = {
        {"empty object", "{}"},
        {"array", "[" + json + "]"},
        {"text after the object", json + "x"},
        {"a second object", json + "{}"},
        {"no closing brace", json.substr(0, json.size() - 1)},
        {"trailing comma", json.substr(0, json.size() - 1) + ",}"},
        {"key without quotes", "{algorithm:\"SHA-256\"" + json.substr(json.find(','))},
        {"key doubled", json.substr(0, json.size() - 1) + ",\"took\":1}"},
        {"unknown key", json.substr(0, json.size() - 1) + ",\"test\":true}"},
        {"unterminated string", json.substr(0, json.find("SHA-256") + 7)},
        {"NUL inside", json.substr(0, 5) + std::string(1, '\0') + json.substr(6)},
        {"not JSON", "algorithm=SHA-256&number=4242"},
        {"null", "null"},
        {"white space only", " "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Base64 is given the whole std::string, so the row with a NUL reaches the reader in full:
        // once encoded, the NUL no longer ends the C string early.
        EXPECT_EQ(Verify(Base64(row.json)), ChallengeVerdict::Malformed) << row.json;
    }
}

// A valid payload whose base64 ends in one '=' and holds '+' or '/', so that
// the rows below have something to change. The '?' of the salt gives a '/'
// where it ends a group of three bytes; leading white space moves it there.
std::string PaddedPayload() {
    // Numbers of one, two and three digits give the JSON every length modulo 3, and the spaces
    // shift the '?' to each place in a group. Together they reach a text that meets both
    // conditions. Since took is not checked against the hash, each candidate stays valid.
    for (int took = 0; took < 1000; ++took) {
        for (std::size_t spaces = 0; spaces < 3; ++spaces) {
            Fields fields;
            fields.took = std::to_string(took);
            std::string text = Base64(std::string(spaces, ' ') + fields.Json());
            // One '=' alone means that the last group holds two bytes. The row with unused bits
            // needs exactly this ending.
            if (text[text.size() - 1] == '=' && text[text.size() - 2] != '=' &&
                text.find_first_of("+/") != std::string::npos) {
                return text;
            }
        }
    }
    ADD_FAILURE() << "no payload to change";
    return "";
}

TEST(ChallengeTest, ReaderRefusesWhatIsNotBase64) {
    std::string good = PaddedPayload();
    // Has to stop the test and not just report: the rows cut good at fixed positions, and substr
    // throws when the empty string of a failed search is cut beyond its end.
    ASSERT_EQ(Verify(good), ChallengeVerdict::Valid);
    // Where a row replaces a character, the length stays a multiple of four, so the character
    // itself is what is refused. With one '=' at the end, the character before it has two bits
    // that carry no data; 'B' has the value 1 and sets the lower of them.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"URL-safe alphabet",
         [&] {
             std::string text = good;
             for (char& c : text) {
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             }
             return text;
         }()},
        {"padding dropped", good.substr(0, good.find('='))},
        {"a space inside", good.substr(0, 8) + " " + good.substr(9)},
        {"a line break inside", good.substr(0, 76) + "\n" + good.substr(76)},
        {"a byte above 0x7f", good.substr(0, 8) + "\xc0" + good.substr(9)},
        {"padding inside", good.substr(0, 8) + "=" + good.substr(9)},
        {"three padding bytes", good.substr(0, good.size() - 4) + "A==="},
        {"unused bits set", good.substr(0, good.size() - 2) + "B="},
        {"one byte short", good.substr(1)},
        {"over the longest", good + std::string(kChallengePayloadMaxLength, 'A')},
        {"percent-encoded", "eyJ%3D"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Verify(row.text), ChallengeVerdict::Malformed) << row.text;
    }
}

TEST(ChallengeTest, AnEmptyPayloadIsMissing) {
    // An empty string and a null pointer get the same verdict, distinct from Malformed, which
    // stands for a payload that was sent but cannot be read.
    EXPECT_EQ(Verify(""), ChallengeVerdict::Missing);
    EXPECT_EQ(VerifyChallengePayload(nullptr, kSecret.data(), kSecret.size(), "1", kNow, kMaxAge,
                                     nullptr),
              ChallengeVerdict::Missing);
}

// Payloads of the right form that are not a solution of the secret's
// challenge for this list.
TEST(ChallengeTest, VerifierRefusesWhatWasNotSolvedOrNotSigned) {
    std::string otherList =
        MakeChallenge(kSecret.data(), kSecret.size(), "2", kNow + 600, 100000, kRandom, 4242);
    std::string otherSecret = MakeChallenge(kOtherSecret.data(), kOtherSecret.size(), "1",
                                            kNow + 600, 100000, kRandom, 4242);
    // A later expiry written into the salt, with its own solved hash: only
    // the MAC of the old hash to go with it.
    std::string later =
        MakeChallenge(kSecret.data(), kSecret.size(), "1", kNow + 6000, 100000, kRandom, 4242);
    // Turns a made challenge into its solved payload. The number can stay at the default, because
    // every challenge in this test is made with 4242.
    auto from = [](const std::string& json) {
        Fields fields;
        fields.challenge = "\"" + JsonValue(json, "challenge") + "\"";
        fields.salt = "\"" + JsonValue(json, "salt") + "\"";
        fields.signature = "\"" + JsonValue(json, "signature") + "\"";
        return fields;
    };
    std::string flipped = kChallengeMac;
    // Puts a different digit in the last place whatever stands there; here 5 becomes 6. The MAC
    // remains 64 hex digits, so it is still well formed and must be judged Forged.
    flipped[63] = flipped[63] == '5' ? '6' : '5';
    struct Row {
        const char* name;
        Fields fields;
        const char* list;
    };
    std::vector<Row> rows = {
        {"wrong number", Fields{}, "1"},
        {"one digit of the MAC changed", Fields{}, "1"},
        {"the MAC of another secret", from(otherSecret), "1"},
        {"another list's challenge", from(otherList), "1"},
        {"this list's challenge sent to another list", Fields{}, "2"},
        {"expiry changed in the salt", Fields{}, "1"},
        {"expiry changed, hash made to match", from(later), "1"},
        {"random part changed", Fields{}, "1"},
    };
    // These changes address the rows by position, so a row added or moved above means adjusting
    // the indexes. Rows 2, 3 and 4 need no change: their fields or their list already differ.
    rows[0].fields.number = "4243";
    rows[1].fields.signature = "\"" + flipped + "\"";
    // The new expiry is kNow + 6000, while hash and MAC remain those of the old salt, so the
    // number no longer gives the hash.
    rows[5].fields.salt = "\"" + kRandom + "?expires=1700006000&list=1&\"";
    // Salt, number and hash agree with each other here, so the MAC alone is left to reveal the
    // change. The expiry also lies far beyond the largest age, yet the verdict is Forged: the MAC
    // counts before the lifetime.
    rows[6].fields.signature = "\"" + kChallengeMac + "\"";
    rows[7].fields.salt = "\"1" + kSalt.substr(1) + "\"";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Verify(Base64(row.fields.Json()), row.list), ChallengeVerdict::Forged)
            << row.fields.Json();
    }
    // The other secret's challenge verifies under that secret: the rows
    // above fail for the reason they name.
    EXPECT_EQ(Verify(Base64(from(otherSecret).Json()), "1", kNow, kOtherSecret),
              ChallengeVerdict::Valid);
    // The same check for the other list: its challenge is good when sent to list 2, so the list is
    // what made it fail above.
    EXPECT_EQ(Verify(Base64(from(otherList).Json()), "2"), ChallengeVerdict::Valid);
}

TEST(ChallengeTest, ExpiryAndTheLongestLife) {
    std::string payload = Base64(Fields{}.Json());  // expires at kNow + 600
    // The second of the expiry itself still counts as valid; the next one does not.
    EXPECT_EQ(Verify(payload, "1", kNow + 600), ChallengeVerdict::Valid);
    EXPECT_EQ(Verify(payload, "1", kNow + 601), ChallengeVerdict::Expired);
    EXPECT_EQ(Verify(payload, "1", kNow + 100000), ChallengeVerdict::Expired);
    // Made at kNow - 60 + 600 for a list whose largest age is 600: taken up
    // to the clocks' allowance; further ahead it lives longer than the list
    // allows.
    EXPECT_EQ(Verify(payload, "1", kNow - kChallengeFutureAllowance), ChallengeVerdict::Valid);
    // One second earlier, the time left is 600 plus the allowance plus 1. A challenge that lives
    // too long gets the same verdict as one that is over.
    EXPECT_EQ(Verify(payload, "1", kNow - kChallengeFutureAllowance - 1),
              ChallengeVerdict::Expired);
}

TEST(ChallengeTest, VerdictNames) {
    // Used appears in this table alone; none of the payload tests expects it.
    const std::pair<ChallengeVerdict, const char*> names[] = {
        {ChallengeVerdict::Valid, "valid"},         {ChallengeVerdict::Missing, "missing"},
        {ChallengeVerdict::Malformed, "malformed"}, {ChallengeVerdict::Forged, "forged"},
        {ChallengeVerdict::Expired, "expired"},     {ChallengeVerdict::Used, "used"}};
    for (const auto& name : names) {
        // Compares the characters of the two C strings; EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(ChallengeVerdictName(name.first), name.second);
    }
}

}  // namespace
