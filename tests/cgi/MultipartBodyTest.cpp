/*
 * Feeds hand-built multipart/form-data bodies to the reader and compares its verdict and the
 * fields it gives with what each body should yield. Bodies are put together from small builders
 * that write parts and the closing delimiter, so a broken body is made by leaving a piece out or
 * writing it by hand. The resulting fields are flattened to one string, which lets a table row
 * state its expectation as text. Separate tests cover the recognition of the content type alone
 * and a body of about a million bytes.
 */
#include "cgi/MultipartBody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The content type chromium writes for FormData, and the body it builds
// for a form of three fields (the boundary is shortened).
constexpr const char kType[] = "multipart/form-data; boundary=----WebKitFormBoundaryX";

// Name and content go in unescaped, so a caller can plant escapes or delimiter look-alikes. The
// text in extra follows the name's closing quote directly and must bring its own "; " or CR LF.
std::string Part(const std::string& name, const std::string& content,
                 const std::string& extra = "") {
    // The six dashes are the two that open any delimiter line plus the four the boundary itself
    // begins with. The last CR LF belongs to the delimiter that follows, not to the content:
    // Part("a", "") reads back as an empty value. A body made of parts alone is therefore
    // unfinished until kEnd is added.
    return "------WebKitFormBoundaryX\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
           extra + "\r\n\r\n" + content + "\r\n";
}
// Must stay above kCases: both are built at run time, in order of definition, and the rows copy
// this string.
const std::string kEnd = "------WebKitFormBoundaryX--\r\n";

// Keeps order and duplicates, and gives an empty string for no fields.
std::string Describe(const std::vector<MultipartField>& fields) {
    std::string out;
    for (const MultipartField& field : fields) {
        out += "[" + field.name + "=" + field.value + "]";
    }
    return out;
}

struct MultipartCase {
    const char* name;
    std::string type;
    // Handed over with its size, so a NUL inside it counts as content.
    std::string body;
    bool ok;
    // Empty in each row that fails, even where a whole part came before the fault: "cut before the
    // closing delimiter" holds a complete a=1 and still must give nothing.
    std::string fields;  // as Describe writes them
};

const MultipartCase kCases[] = {
    {"three fields as chromium sends them", kType,
     Part("number", "2") + Part("mailaddress", "hanako@example.jp") + Part("regordel", "reg") +
         kEnd,
     true, "[number=2][mailaddress=hanako@example.jp][regordel=reg]"},
    {"content keeps its bytes: CR LF, %, +, NUL, Shift_JIS", kType,
     Part("t", std::string("a\r\nb%41+c\0d\x82\xA0", 12)) + kEnd, true,
     "[t=" + std::string("a\r\nb%41+c\0d\x82\xA0", 12) + "]"},
    {"empty content", kType, Part("a", "") + kEnd, true, "[a=]"},
    {"a file part is passed over", kType,
     Part("f", "PNG...", "; filename=\"a.png\"\r\nContent-Type: image/png") + Part("a", "1") + kEnd,
     true, "[a=1]"},
    {"filename* marks a file too", kType, Part("f", "x", "; filename*=UTF-8''a.txt") + kEnd, true,
     ""},
    {"an empty filename is still a file field", kType, Part("f", "", "; filename=\"\"") + kEnd,
     true, ""},
    {"other part headers are passed over", kType,
     "------WebKitFormBoundaryX\r\nContent-Type: text/plain; charset=UTF-8\r\n"
     "content-disposition:form-data;NAME=a\r\n\r\n1\r\n" +
         kEnd,
     true, "[a=1]"},
    {"a name's escapes are read back", kType, Part("a%22b%0d%0Ac%41", "1") + kEnd, true,
     "[a\"b\r\nc%41=1]"},
    {"a backslash in a name stands for itself", kType, Part("a\\b", "1") + kEnd, true, "[a\\b=1]"},
    {"preamble and epilogue are passed over", kType,
     "This is the preamble.\r\n" + Part("a", "1") + kEnd + "epilogue\r\n", true, "[a=1]"},
    {"white space after a delimiter", kType,
     "------WebKitFormBoundaryX \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n" + kEnd,
     true, "[a=1]"},
    {"a quoted boundary and type in upper case", "Multipart/Form-Data ; Boundary=\"b c;d\"",
     "--b c;d\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b c;d--", true, "[a=1]"},
    {"content that looks like a delimiter but is not at a line start", kType,
     Part("a", "x------WebKitFormBoundaryX") + kEnd, true, "[a=x------WebKitFormBoundaryX]"},
    {"no parts", kType, kEnd, true, ""},
    {"a folded header line", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n1\r\n" + kEnd,
     true, "[a=1]"},

    {"no boundary parameter", "multipart/form-data", Part("a", "1") + kEnd, false, ""},
    {"an empty boundary", "multipart/form-data; boundary=", "--\r\n", false, ""},
    {"a boundary over 70 bytes", "multipart/form-data; boundary=" + std::string(71, 'b'),
     "--" + std::string(71, 'b') + "--", false, ""},
    {"an unclosed quoted boundary", "multipart/form-data; boundary=\"abc", "--abc--", false, ""},
    {"no delimiter at all", kType, "number=1&mailaddress=a%40b", false, ""},
    {"empty body", kType, "", false, ""},
    {"cut before the closing delimiter", kType, Part("a", "1"), false, ""},
    {"cut inside a part's content", kType, Part("a", "1") + "------WebKitFormBoundaryX\r\nConte",
     false, ""},
    {"header lines without their empty line", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: form-data; name=a\r\n" + kEnd, false, ""},
    {"a part with no header lines", kType, "------WebKitFormBoundaryX\r\n\r\n1\r\n" + kEnd, false,
     ""},
    {"a part without Content-Disposition", kType,
     "------WebKitFormBoundaryX\r\nContent-Type: text/plain\r\n\r\n1\r\n" + kEnd, false, ""},
    {"a disposition other than form-data", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n" + kEnd,
     false, ""},
    {"a form-data part without a name", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: form-data\r\n\r\n1\r\n" + kEnd, false, ""},
    {"an unclosed quoted name", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n" + kEnd,
     false, ""},
    {"a header line without a colon", kType,
     "------WebKitFormBoundaryX\r\nContent-Disposition: form-data; name=a\r\nbroken\r\n\r\n1\r\n" +
         kEnd,
     false, ""},
    {"a delimiter followed by other bytes", kType,
     Part("a", "1") + "------WebKitFormBoundaryXY\r\n" + kEnd, false, ""},
    {"a delimiter ended by a bare LF", kType,
     "------WebKitFormBoundaryX\nContent-Disposition: form-data; name=a\n\n1\n" + kEnd, false, ""},
};

TEST(MultipartBodyTest, Cases) {
    for (const MultipartCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts with a leftover entry, so a reader that appends, or that fails without emptying
        // the vector, shows up as "[stale=entry]".
        std::vector<MultipartField> fields{{"stale", "entry"}};
        // EXPECT rather than ASSERT, so one bad row does not hide the rows after it.
        EXPECT_EQ(ReadMultipartFields(c.type.c_str(), c.body.data(), c.body.size(), &fields), c.ok);
        EXPECT_EQ(Describe(fields), c.fields);
    }
}

TEST(MultipartBodyTest, TypeRecognised) {
    EXPECT_TRUE(IsMultipartFormData("multipart/form-data; boundary=x"));
    // No boundary is needed here, though reading a body of such a type fails.
    EXPECT_TRUE(IsMultipartFormData(" MULTIPART/FORM-DATA"));
    EXPECT_TRUE(IsMultipartFormData("multipart/form-data;boundary=x"));
    EXPECT_FALSE(IsMultipartFormData("application/x-www-form-urlencoded"));
    EXPECT_FALSE(IsMultipartFormData("multipart/mixed; boundary=x"));
    // Guards against a bare prefix comparison: the type must be followed by its end or a
    // parameter.
    EXPECT_FALSE(IsMultipartFormData("multipart/form-datax"));
    EXPECT_FALSE(IsMultipartFormData(""));
}

// A body of the largest size the context reads, made of many small parts,
// is read whole: the delimiter search does not start over at every byte.
TEST(MultipartBodyTest, ManyParts) {
    std::string body;
    size_t parts = 0;
    while (body.size() < 1000 * 1000) {
        // Names repeat from the eighth part on (part 7 is f0 again), so the count below also
        // proves that fields of the same name are not merged.
        body += Part("f" + std::to_string(parts % 7), std::to_string(parts));
        ++parts;
    }
    body += kEnd;
    std::vector<MultipartField> fields;
    // ASSERT here and on the count, because back() on an empty vector is undefined.
    ASSERT_TRUE(ReadMultipartFields(kType, body.data(), body.size(), &fields));
    ASSERT_EQ(fields.size(), parts);
    // Values number the parts from 0, so the last one is one less than the count.
    EXPECT_EQ(fields.back().value, std::to_string(parts - 1));
}

}  // namespace
