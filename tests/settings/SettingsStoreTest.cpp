/*
 * Checks how a settings store reads registry export texts, first from memory and then from files
 * on disk. One table of file texts with their expected values or faults runs twice, through Parse
 * and FindValue and then through a written file, OpenSettingsKey and QuerySettingsValue, so both
 * ways must agree. A second fixed text with nested and odd key names serves the tests of name
 * matching, listing and loading a single key. The rest covers buffer sizes in queries, paths that
 * cannot be read as a store, the choice of the store path and the root handles. Reads that might
 * block run in a child process under an alarm.
 */
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/ZRegistry.h"
#include "tests/support/Children.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::string_literals;

// Path of the key below its root, without the root's name, as FindValue and OpenSettingsKey take
// it. kSection names the same key in file form, so the two must change together.
constexpr char kList[] = "SOFTWARE\\Marrowbay\\Porchlight\\1";

// What one value of a key reads as; absent when present is false.
struct Expect {
    // FilesReadTheSameThroughAnOpenKey opens kList for each row and does not look at this field,
    // so a read of another key would pass in one test and fail in the other.
    const char* key;
    // An empty name asks for the default value, the one a file writes as @. The open-key test
    // passes the name as a C string, so it cannot hold a NUL byte.
    std::string name;
    bool present;
    std::uint32_t type;
    // Raw bytes of the value, terminator included where there is one. The comparison covers the
    // length, so NUL bytes inside or at the end count.
    std::string data;
};

// One file text and what must come of it. A good row needs at least one entry in reads, because
// the open-key test expects a key just when ok is true and reads is not empty.
struct StoreCase {
    const char* label;
    std::string file;
    bool ok;
    // Counted from 1; 0 stands for a file without a fault.
    int errorLine;
    const char* messagePart;  // part of the error message; null for a good file
    std::vector<Expect> reads;
};

// String data is held with its closing NUL, so the text "3" is expected as two bytes. Adding it
// here lets the rows give the plain text.
Expect Text(const char* key, std::string name, std::string text) {
    return {key, std::move(name), true, kSettingsTypeString, text + '\0'};
}

// The type and data given here are fillers: the tests compare them just for values that are
// present.
Expect Absent(const char* key, std::string name) {
    return {key, std::move(name), false, 0, ""};
}

const std::string kHeader = "REGEDIT4\r\n\r\n";
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n";

std::vector<StoreCase> StoreCases() {
    // A dword is expected low byte first: 1A2b becomes 2b 1a 00 00. Literals with NUL bytes need
    // the s suffix, since a plain literal would end at the first NUL and "\x19\0\0\0" would shrink
    // to one byte. Some literals are split after \x5C because a hex escape takes in all hex digits
    // that follow, so 89abcdef would become part of it.
    return {
        {"text and dword, CR LF",
         kHeader + kSection +
             "\"smtpaddress\"=\"mail.example.jp\"\r\n\"smtpport\"=dword:00000019\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "smtpaddress", "mail.example.jp"),
          {kList, "smtpport", true, kSettingsTypeDword, "\x19\0\0\0"s},
          Absent(kList, "maillinglistaddress")}},
        {"LF line ends and blanks around =",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\n"
         "  \"smtpaddress\" = \"a.example\"  \n\"smtpport\"=dword:1A2b\n",
         true,
         0,
         nullptr,
         {Text(kList, "smtpaddress", "a.example"),
          {kList, "smtpport", true, kSettingsTypeDword, "\x2b\x1a\0\0"s}}},
        {"escapes \\\\ and \\\"",
         kHeader + kSection +
             "\"regokfile\"=\"C:\\\\pages\\\\ok.html\"\r\n\"q\"=\"say \\\"hi\\\"\"\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "regokfile", "C:\\pages\\ok.html"), Text(kList, "q", "say \"hi\"")}},
        {"Shift_JIS trail byte 0x5C is not an escape",
         // 0x95 0x5C and 0x83 0x5C are characters whose second byte is '\'.
         kHeader + kSection + "\"\x95\x5C\"=\"\x83\x5C\"\r\n\"t\"=\"\x82\xA0\\\\\"\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "\x95\x5C", "\x83\x5C"), Text(kList, "t", "\x82\xA0\\")}},
        {"long texts: escapes and double-byte characters at every place of an 8-byte block",
         // Quoted text is taken 8 bytes at a time while no byte needs a look.
         kHeader + kSection +
             "\"abcdefghijklmno\\\\p\"=\"0123456\x95\x5C"
             "89abcdef\\\"x\"\r\n" +
             "\"n\"=\"01234567\x83\x5C\\\\0123456789\x82\xA0\"\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "abcdefghijklmno\\p",
               "0123456\x95\x5C"
               "89abcdef\"x"),
          Text(kList, "n", "01234567\x83\x5C\\0123456789\x82\xA0")}},
        {"hex, hex(N) and a continued byte list",
         kHeader + kSection +
             "\"blob\"=hex:41,42,\\\r\n  "
             "43,44\r\n\"exp\"=hex(2):25,00\r\n\"multi\"=hex(7):61,00,00\r\n"
             "\"none\"=hex(0):\r\n\"qword\"=hex(b):01,02,03,04,05,06,07,08\r\n\"short\"=hex:f\r\n",
         true,
         0,
         nullptr,
         {{kList, "blob", true, kSettingsTypeBinary, "ABCD"},
          {kList, "exp", true, kSettingsTypeExpandString, "%\0"s},
          {kList, "multi", true, kSettingsTypeMultiString, "a\0\0"s},
          {kList, "none", true, kSettingsTypeNone, ""},
          {kList, "qword", true, 11, "\x01\x02\x03\x04\x05\x06\x07\x08"},
          {kList, "short", true, kSettingsTypeBinary, "\x0f"}}},
        {"empty text and empty data",
         kHeader + kSection + "\"e\"=\"\"\r\n\"z\"=hex(1):\r\n",
         true,
         0,
         nullptr,
         {{kList, "e", true, kSettingsTypeString, "\0"s},
          {kList, "z", true, kSettingsTypeString, ""}}},
        {"default value, comments, names in other case",
         kHeader + "; settings\r\n" + kSection +
             "@=\"default\"\r\n  ; more\r\n\"@\"=\"named\"\r\n" + "\"SmtpAddress\"=\"x\"\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "", "default"), Text(kList, "@", "named"), Text(kList, "SMTPADDRESS", "x")}},
        {"sections add up, the last data wins",
         kHeader + kSection + "\"a\"=\"1\"\r\n\"b\"=\"2\"\r\n" +
             "[hkey_local_machine\\software\\MARROWBAY\\porchlight\\1\\]\r\n\"A\"=\"3\"\r\n",
         true,
         0,
         nullptr,
         {Text(kList, "a", "3"), Text(kList, "b", "2")}},
        {"no final line end",
         kHeader + kSection + "\"a\"=\"1\"",
         true,
         0,
         nullptr,
         {Text(kList, "a", "1")}},

        // Files that do not parse hold no keys at all, not even those above
        // the fault.
        {"empty file", "", false, 1, "first line", {Absent(kList, "a")}},
        {"other first line",
         "REGEDIT5\r\n" + kSection + "\"a\"=\"1\"\r\n",
         false,
         1,
         "REGEDIT4",
         {Absent(kList, "a")}},
        {"eight-bit file with the newer header",
         "Windows Registry Editor Version 5.00\r\n" + kSection,
         false,
         1,
         "REGEDIT4",
         {}},
        {"value before any key",
         kHeader + "\"a\"=\"1\"\r\n",
         false,
         3,
         "before the first [key]",
         {}},
        {"unknown root",
         kHeader + kSection + "\"a\"=\"1\"\r\n[HKLM\\SOFTWARE]\r\n",
         false,
         5,
         "unknown root key \"HKLM\"",
         {Absent(kList, "a")}},
        {"key line without ]", kHeader + "[HKEY_LOCAL_MACHINE\\A\r\n", false, 3, "closing ]", {}},
        {"key line with an empty part",
         kHeader + "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n",
         false,
         3,
         "empty part",
         {}},
        {"key removal", kHeader + "[-HKEY_LOCAL_MACHINE\\A]\r\n", false, 3, "removing a key", {}},
        {"value removal", kHeader + kSection + "\"a\"=-\r\n", false, 4, "removing a value", {}},
        {"unknown escape",
         kHeader + kSection + "\"a\"=\"C:\\pages\"\r\n",
         false,
         4,
         "unknown escape",
         {}},
        {"text without closing quote",
         kHeader + kSection + "\"a\"=\"open\r\n",
         false,
         4,
         "no closing quote",
         {}},
        {"text after the value",
         kHeader + kSection + "\"a\"=\"1\" x\r\n",
         false,
         4,
         "after the value",
         {}},
        {"missing =", kHeader + kSection + "\"a\" \"1\"\r\n", false, 4, "expected =", {}},
        {"unknown type",
         kHeader + kSection + "\"a\"=qword:1\r\n",
         false,
         4,
         "unknown value type",
         {}},
        {"dword of nine digits",
         kHeader + kSection + "\"a\"=dword:000000019\r\n",
         false,
         4,
         "more than 8",
         {}},
        {"dword without digits",
         kHeader + kSection + "\"a\"=dword:xyz\r\n",
         false,
         4,
         "1 to 8",
         {}},
        {"bad hex byte", kHeader + kSection + "\"a\"=hex:zz\r\n", false, 4, "expected a byte", {}},
        {"byte list ending in a comma",
         kHeader + kSection + "\"a\"=hex:41,\r\n",
         false,
         4,
         "ends in a comma",
         {}},
        {"bytes without comma",
         kHeader + kSection + "\"a\"=hex:41 42\r\n",
         false,
         4,
         "expected ,",
         {}},
        {"continued value at the end of the file",
         kHeader + kSection + "\"a\"=hex:41,\\\r\n",
         false,
         4,
         "ends inside a continued value",
         {}},
        {"fault counted after continuation lines",
         kHeader + kSection + "\"a\"=hex:41,\\\r\n 42,\\\r\n 43\r\n\"b\"=oops\r\n",
         false,
         7,
         "unknown value type",
         {}},
        {"stray line",
         kHeader + kSection + "smtpport=25\r\n",
         false,
         4,
         "expected a [key] line",
         {}},

        // The newer export form: UTF-16LE, read when it holds ASCII only.
        {"UTF-16 form",
         ToUtf16("Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n"
                 "\"smtpaddress\"=\"mail.example.jp\"\r\n\"smtpport\"=dword:00000019\r\n"
                 "\"exp\"=hex(2):41,00,42,00,00,00\r\n\"bin\"=hex:41,00\r\n"),
         true,
         0,
         nullptr,
         {Text(kList, "smtpaddress", "mail.example.jp"),
          {kList, "smtpport", true, kSettingsTypeDword, "\x19\0\0\0"s},
          {kList, "exp", true, kSettingsTypeExpandString, "AB\0"s},
          {kList, "bin", true, kSettingsTypeBinary, "A\0"s}}},
        {"UTF-16 form with a non-ASCII character",
         ToUtf16("Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n"
                 "\"a\"=\"1\"\r\n\"regokfile\"=\"\xE8\xA1\xA8.html\"\r\n"),
         false,
         5,
         "save it in the REGEDIT4 format",
         {Absent(kList, "a")}},
        {"UTF-16 form with non-ASCII text in hex(1)",
         ToUtf16("Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n"
                 "\"a\"=hex(1):68,88,00,00\r\n"),
         false,
         4,
         "REGEDIT4 format",
         {}},
        {"UTF-16 form with the old header",
         ToUtf16("REGEDIT4\r\n"),
         false,
         1,
         "Windows Registry Editor Version 5.00",
         {}},
        {"UTF-16 form of odd length", "\xFF\xFE\x57", false, 1, "odd number", {}},
    };
}

TEST(SettingsStoreParse, FilesReadAsTheTableSays) {
    for (const StoreCase& row : StoreCases()) {
        SCOPED_TRACE(row.label);
        // Each row gets a store of its own, so nothing read from one row can answer for the next.
        SettingsStore store = SettingsStore::Parse(row.file, "t.reg");
        EXPECT_EQ(store.Ok(), row.ok) << store.ErrorMessage();
        EXPECT_EQ(store.ErrorLine(), row.errorLine) << store.ErrorMessage();
        if (row.messagePart != nullptr) {
            // Looks for a part of the message, which leaves the wording around it free to change.
            EXPECT_NE(store.ErrorMessage().find(row.messagePart), std::string::npos)
                << store.ErrorMessage();
        } else {
            EXPECT_EQ(store.ErrorMessage(), "");
        }
        // Runs for faulty files as well: their Absent entries show that a value standing above the
        // fault is not kept.
        for (const Expect& read : row.reads) {
            SCOPED_TRACE("value \"" + read.name + "\"");
            const SettingsValue* value =
                store.FindValue(SettingsRoot::LocalMachine, read.key, read.name);
            // FindValue gives null for a missing key and for a missing value alike. A mismatch
            // here ends the whole test, so the rows after it do not run.
            ASSERT_EQ(value != nullptr, read.present);
            if (value != nullptr) {
                EXPECT_EQ(value->type, read.type);
                EXPECT_EQ(value->data, read.data);
            }
        }
    }
}

// The same table through the file and the reader the program uses: an open
// key answers queries with the data above, a file that does not parse opens
// nothing.
TEST(SettingsStoreParse, FilesReadTheSameThroughAnOpenKey) {
    TempFolder dir;
    std::string file = dir.PathOf("registry.reg");
    for (const StoreCase& row : StoreCases()) {
        SCOPED_TRACE(row.label);
        // Every row goes to the same path, so opening a key has to read the file anew; an answer
        // kept from the row before would show up as wrong data.
        WriteFile(file, row.file);
        SettingsKey* key = OpenSettingsKey(file, SettingsRoot::LocalMachine, kList);
        // A faulty file must give null. The loop below still runs then, and the query on a null
        // key answers NotFound, which is what the Absent entries expect.
        ASSERT_EQ(key != nullptr, row.ok && !row.reads.empty());
        for (const Expect& read : row.reads) {
            SCOPED_TRACE("value \"" + read.name + "\"");
            // The longest data in the table is 24 bytes: 23 for the text of "n" and its NUL. A row
            // with more than 64 bytes would get MoreData instead of Ok and fail.
            unsigned char area[64] = {};
            SettingsQuery query = QuerySettingsValue(key, read.name.c_str(), area, sizeof area);
            ASSERT_EQ(query.status == SettingsQueryStatus::Ok, read.present);
            if (read.present) {
                EXPECT_EQ(query.type, read.type);
                // Takes exactly query.size bytes, so a size that leaves out the closing NUL fails
                // the comparison.
                EXPECT_EQ(std::string(reinterpret_cast<char*>(area), query.size), read.data);
            }
        }
        // Reached with a null key for the faulty rows.
        CloseSettingsKey(key);
        // Loading the whole file must report the same fault line as parsing the text from memory,
        // and the store keeps its path even when the load fails.
        SettingsStore loaded = SettingsStore::Load(file);
        EXPECT_EQ(loaded.Ok(), row.ok);
        EXPECT_EQ(loaded.ErrorLine(), row.errorLine);
        EXPECT_EQ(loaded.Path(), file);
    }
}

// Some keys are here for their names: "." and ".." are plain names, and one name ends in the byte
// 0x5C as half of a double-byte character. Porchlight has no section of its own and exists through
// its subkeys. The section PORCHLIGHT\1\2 falls under the key already there despite its capitals.
// The order of the sections is what the Subkeys test expects back, so moving one changes that
// list.
const std::string kTree = kHeader +
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n"
                          "\"smtpaddress\"=\"one\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\..]\r\n"
                          "\"smtpaddress\"=\"dotdot\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\.]\r\n"
                          "\"smtpaddress\"=\"dot\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\PORCHLIGHT\\1\\2]\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\2]\r\n"
                          "\"smtpaddress\"=\"two\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\\x95\x5C]\r\n"
                          "\"smtpaddress\"=\"hyou\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\\x83\x41]\r\n"
                          "\"smtpaddress\"=\"a-katakana\"\r\n"
                          "[HKEY_LOCAL_MACHINE]\r\n"
                          "\"atroot\"=\"root\"\r\n"
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                          "\"smtpaddress\"=\"user\"\r\n";

// A null smtpaddress fits both a missing key and a key without the value; exists tells the two
// apart.
struct KeyCase {
    const char* path;
    bool exists;
    const char* smtpaddress;  // null when the key holds no such value
};

// Looks up many spellings of the keys in kTree under one root. Letters match in either case, and
// one backslash at the end of a key path is ignored, but two are not, and a lone backslash does
// not name the root as the empty path does. Dots are compared as names and do not climb, so 1\..\2
// finds nothing although Porchlight\2 exists.
TEST(SettingsStoreKeys, NamesMatchAsTheTableSays) {
    SettingsStore store = SettingsStore::Parse(kTree);
    // Stops at once when the text does not parse; otherwise each row below would fail with a
    // missing key and hide the cause.
    ASSERT_TRUE(store.Ok()) << store.ErrorMessage();
    // The pair 83 41 and 83 61 guards the case folding: 0x41 and 0x61 are "A" and "a" when read
    // alone, so folding byte by byte would wrongly match the two names.
    const KeyCase cases[] = {
        {"SOFTWARE\\Marrowbay\\Porchlight\\1", true, "one"},
        {"software\\marrowbay\\porchlight\\1", true, "one"},
        {"SOFTWARE\\MARROWBAY\\PORCHLIGHT\\1\\", true, "one"},
        {"SOFTWARE\\Marrowbay\\Porchlight\\", true, nullptr},  // known only through its subkeys
        {"SOFTWARE\\Marrowbay\\Porchlight", true, nullptr},
        {"SOFTWARE", true, nullptr},
        {"", true, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\..", true, "dotdot"},
        {"SOFTWARE\\Marrowbay\\Porchlight\\.", true, "dot"},
        {"SOFTWARE\\Marrowbay\\Porchlight\\1\\..", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\1\\..\\2", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\.\\1", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\1\\2", true, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\3", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\1\\\\", false, nullptr},
        {"SOFTWARE\\\\Marrowbay\\Porchlight\\1", false, nullptr},
        {"\\SOFTWARE\\Marrowbay\\Porchlight\\1", false, nullptr},
        {"\\", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\\x95\x5C", true, "hyou"},
        {"SOFTWARE\\Marrowbay\\Porchlight\\\x95", false, nullptr},
        // The trail byte 0x41 of a double-byte character is not a letter.
        {"SOFTWARE\\Marrowbay\\Porchlight\\\x83\x61", false, nullptr},
        {"SOFTWARE\\Marrowbay\\Porchlight\\\x83\x41", true, "a-katakana"},
        {"SOFTWARE\\Other", false, nullptr},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", false, nullptr},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(store.HasKey(SettingsRoot::LocalMachine, row.path), row.exists);
        const SettingsValue* value =
            store.FindValue(SettingsRoot::LocalMachine, row.path, "smtpaddress");
        ASSERT_EQ(value != nullptr, row.smtpaddress != nullptr);
        if (value != nullptr) {
            EXPECT_EQ(value->data, std::string(row.smtpaddress) + '\0');
        }
    }
    // The same path is absent under LocalMachine in the table above, so the roots do not share
    // keys.
    EXPECT_TRUE(store.HasKey(SettingsRoot::CurrentUser, "software\\other"));
    // A root always exists in a file that parses, with or without sections.
    EXPECT_TRUE(store.HasKey(SettingsRoot::Users, ""));
    EXPECT_FALSE(store.HasKey(SettingsRoot::Users, "SOFTWARE"));
    // 0x80000004 lies in the gap between the root handles, so even the empty path, which names the
    // root itself, finds nothing.
    EXPECT_FALSE(store.HasKey(static_cast<SettingsRoot>(0x80000004u), ""));
    // The empty path reaches values written directly under the root.
    EXPECT_NE(store.FindValue(SettingsRoot::LocalMachine, "", "atroot"), nullptr);
}

TEST(SettingsStoreKeys, SubkeysAndValuesAreListed) {
    SettingsStore store = SettingsStore::Parse(kTree);
    ASSERT_TRUE(store.Ok());
    std::vector<std::string> lists =
        store.Subkeys(SettingsRoot::LocalMachine, "Software\\Marrowbay\\Porchlight");
    // Subkeys come in the order in which the file first names them, unsorted and with their
    // double-byte names whole. The key 1 is named by two sections but is listed once, with no
    // extra entry for the 2 below it.
    EXPECT_EQ(lists, (std::vector<std::string>{"1", "..", ".", "2", "\x95\x5C", "\x83\x41"}));
    EXPECT_EQ(store.Subkeys(SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\1"),
              std::vector<std::string>{"2"});
    // Direct children alone are listed, and SOFTWARE appears once though many sections pass
    // through it.
    EXPECT_EQ(store.Subkeys(SettingsRoot::LocalMachine, ""), std::vector<std::string>{"SOFTWARE"});
    // A key that does not exist gives an empty list, the same as a key without subkeys.
    EXPECT_TRUE(store.Subkeys(SettingsRoot::LocalMachine, "SOFTWARE\\Nothing").empty());

    SettingsStore list = SettingsStore::Parse(
        kHeader + kSection +
        "\"smtpaddress\"=\"mail\"\r\n\"smtpport\"=dword:19\r\n@=hex:01,02\r\n");
    std::vector<SettingsValue> values = list.Values(SettingsRoot::LocalMachine, kList);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "smtpaddress");
    EXPECT_EQ(values[0].type, kSettingsTypeString);
    // Four letters and the closing NUL.
    EXPECT_EQ(values[0].data.size(), 5u);
    // The line is counted in the whole file: two for the header, one for the section, then this
    // value.
    EXPECT_EQ(values[0].line, 4);
    EXPECT_EQ(values[1].name, "smtpport");
    EXPECT_EQ(values[1].type, kSettingsTypeDword);
    EXPECT_EQ(values[1].data.size(), 4u);
    // The default value is listed under an empty name, not under "@", which can be the name of an
    // ordinary value.
    EXPECT_EQ(values[2].name, "");
    EXPECT_EQ(values[2].type, kSettingsTypeBinary);
    EXPECT_EQ(values[2].line, 6);
    // SOFTWARE is known through its subkeys and holds no values; those of the keys below it are
    // not gathered here.
    EXPECT_TRUE(list.Values(SettingsRoot::LocalMachine, "SOFTWARE").empty());
}

// Opening one key reads only that key and the keys below it: what it
// answers about them is what the whole store answers.
TEST(SettingsStoreKeys, LoadingOneKeyAnswersAsTheWholeStore) {
    TempFolder dir;
    std::string file = dir.PathOf("registry.reg");
    WriteFile(file, kTree);
    SettingsStore whole = SettingsStore::Load(file);
    // Needed because two stores that both failed would agree on every path and make the comparison
    // empty.
    ASSERT_TRUE(whole.Ok()) << whole.ErrorMessage();
    // Missing and malformed paths are in the list on purpose: both stores must also agree that
    // there is nothing.
    const char* paths[] = {
        "SOFTWARE\\Marrowbay\\Porchlight\\1",
        "software\\MARROWBAY\\porchlight\\1\\",
        "SOFTWARE\\Marrowbay\\Porchlight",
        "SOFTWARE\\Marrowbay\\Porchlight\\1\\2",
        "SOFTWARE\\Marrowbay\\Porchlight\\..",
        "SOFTWARE\\Marrowbay\\Porchlight\\\x95\x5C",
        "SOFTWARE\\Marrowbay\\Porchlight\\\x95",
        "SOFTWARE\\Marrowbay\\Porchlight\\\x83\x61",
        "SOFTWARE\\Marrowbay\\Porchlight\\3",
        "SOFTWARE\\Other",
        "",
        "\\",
        "SOFTWARE\\\\Marrowbay",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SettingsStore one = SettingsStore::LoadKey(file, SettingsRoot::LocalMachine, path);
        // A key that is not in the file is no fault of the file, so the store is still Ok.
        EXPECT_TRUE(one.Ok());
        EXPECT_EQ(one.HasKey(SettingsRoot::LocalMachine, path),
                  whole.HasKey(SettingsRoot::LocalMachine, path));
        EXPECT_EQ(one.Subkeys(SettingsRoot::LocalMachine, path),
                  whole.Subkeys(SettingsRoot::LocalMachine, path));
        std::vector<SettingsValue> got = one.Values(SettingsRoot::LocalMachine, path);
        std::vector<SettingsValue> want = whole.Values(SettingsRoot::LocalMachine, path);
        // Must stop on a difference, since the loop reads want at the indexes of got.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].type, want[i].type);
            EXPECT_EQ(got[i].data, want[i].data);
            // Equal line numbers mean that lines of sections which are passed over still count.
            EXPECT_EQ(got[i].line, want[i].line);
        }
    }
    // Keys outside the one asked for are not kept.
    SettingsStore list = SettingsStore::LoadKey(file, SettingsRoot::LocalMachine,
                                                "SOFTWARE\\Marrowbay\\Porchlight\\2");
    // The file does hold this sibling key, so its absence shows that the load was limited to the
    // key asked for.
    EXPECT_FALSE(list.HasKey(SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\1"));
    EXPECT_FALSE(list.HasKey(SettingsRoot::CurrentUser, "SOFTWARE\\Other"));
    // Values of a key above the one asked for are dropped too, here those of the root.
    EXPECT_EQ(list.FindValue(SettingsRoot::LocalMachine, "", "atroot"), nullptr);
    // A fault anywhere in the file refuses it, even after the key asked for.
    WriteFile(file, kTree + "[HKEY_USERS\\x]\r\n\"a\"=dword:1x\r\n");
    SettingsStore broken = SettingsStore::LoadKey(file, SettingsRoot::LocalMachine,
                                                  "SOFTWARE\\Marrowbay\\Porchlight\\1");
    EXPECT_FALSE(broken.Ok());
    EXPECT_EQ(broken.ErrorLine(), std::count(kTree.begin(), kTree.end(), '\n') + 2);
    // The key itself stands above the fault and reads well, yet it is refused with the rest of the
    // file.
    EXPECT_FALSE(broken.HasKey(SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\1"));
}

TEST(SettingsStoreQuery, SizesAreReportedAsTheRegistryDoes) {
    // The key is built by hand from its values, so this test needs no file or parser. Its two
    // values both hold 4 bytes.
    SettingsKey key{
        {{"s", kSettingsTypeString, "abc\0"s, 1}, {"d", kSettingsTypeDword, "\x19\0\0\0"s, 2}}};
    unsigned char area[8];
    // The fill byte occurs in neither value, so any byte the query writes or leaves alone can be
    // told apart.
    std::fill(std::begin(area), std::end(area), 0xAA);

    // Asks in the other letter case and with an area of exactly the data's size: 4 bytes must be
    // enough for "abc" and its NUL.
    SettingsQuery fits = QuerySettingsValue(&key, "S", area, 4);
    EXPECT_EQ(fits.status, SettingsQueryStatus::Ok);
    EXPECT_EQ(fits.type, kSettingsTypeString);
    EXPECT_EQ(fits.size, 4u);
    // Looks at one byte more than was copied. The fifth must still be the fill byte, which shows
    // that the query stayed within the size it was given.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 5), "abc\0\xAA"s);

    std::fill(std::begin(area), std::end(area), 0xAA);
    // One byte short. The size reported is the full 4, so a caller can learn from it how large an
    // area to bring.
    SettingsQuery tooSmall = QuerySettingsValue(&key, "s", area, 3);
    EXPECT_EQ(tooSmall.status, SettingsQueryStatus::MoreData);
    EXPECT_EQ(tooSmall.size, 4u);
    EXPECT_EQ(area[0], 0xAA);  // nothing copied

    SettingsQuery dword = QuerySettingsValue(&key, "d", area, 4);
    EXPECT_EQ(dword.status, SettingsQueryStatus::Ok);
    EXPECT_EQ(dword.size, 4u);
    EXPECT_EQ(QuerySettingsValue(&key, "missing", area, 8).status, SettingsQueryStatus::NotFound);
    // A null key and a null name get the same answer as a missing value. The table test relies on
    // the first for files that open no key.
    EXPECT_EQ(QuerySettingsValue(nullptr, "s", area, 8).status, SettingsQueryStatus::NotFound);
    EXPECT_EQ(QuerySettingsValue(&key, nullptr, area, 8).status, SettingsQueryStatus::NotFound);
}

TEST(SettingsStoreFile, MissingFileIsReportedWithoutALine) {
    TempFolder dir;
    SettingsStore store = SettingsStore::Load(dir.PathOf("absent.reg"));
    EXPECT_FALSE(store.Ok());
    EXPECT_EQ(store.ErrorLine(), 0);
    EXPECT_NE(store.ErrorMessage().find("cannot read " + dir.PathOf("absent.reg")),
              std::string::npos)
        << store.ErrorMessage();
    // A root exists in any file that parses, so its absence shows that an unreadable store holds
    // nothing at all.
    EXPECT_FALSE(store.HasKey(SettingsRoot::LocalMachine, ""));
    EXPECT_EQ(OpenSettingsKey(dir.PathOf("absent.reg"), SettingsRoot::LocalMachine, ""), nullptr);
}

// What the readers make of one store path.
struct StoreOutcome {
    bool finished = false;  // false: the child hung (ended by its alarm) or crashed
    bool ok = false;
    // Starts at -1 because 0 already means a file that could not be read.
    int errorLine = -1;
    bool opened = false;   // OpenSettingsKey gave a key
    bool created = false;  // CreateSettingsKey gave a key (when tried)
    std::string message;
};

// Runs Load, OpenSettingsKey and (with tryCreate) CreateSettingsKey on store
// in a child process that an alarm ends after 10 seconds, so that a store
// which blocks its reader fails the test instead of hanging it.
StoreOutcome ReadInChild(const std::string& store, const std::string& report, bool tryCreate) {
    // What the child sets in memory is lost to this process, so it passes its results back through
    // the report file and its exit status.
    int status = RunInChild([&] {
        // The alarm's default action ends the process. One limit covers all three calls together.
        alarm(10);
        SettingsStore loaded = SettingsStore::Load(store);
        SettingsKey* key = OpenSettingsKey(store, SettingsRoot::LocalMachine, kList);
        SettingsKey* created =
            tryCreate ? CreateSettingsKey(store, SettingsRoot::LocalMachine, "SOFTWARE\\new")
                      : nullptr;
        std::ofstream out(report, std::ios::trunc);
        // The message goes last because it contains blanks; the fields before it are single words
        // that >> can split. The flags are written as 0 or 1, the form in which they are read
        // back.
        out << loaded.Ok() << ' ' << loaded.ErrorLine() << ' ' << (key != nullptr) << ' '
            << (created != nullptr) << ' ' << loaded.ErrorMessage();
        // A report that could not be written gives status 1, so the parent does not go on to read
        // a partial one.
        return out.flush() ? 0 : 1;
    });
    StoreOutcome outcome;
    // Any status but 0 leaves finished false and the report unread, which also keeps a report left
    // by an earlier row from being taken for this one.
    if (status != 0) {
        return outcome;
    }
    std::istringstream in(ReadFile(report));
    in >> outcome.ok >> outcome.errorLine >> outcome.opened >> outcome.created;
    // Drops the one blank before the message. Left in place, it would become the first character
    // and break the exact comparison of messages.
    in.get();
    std::getline(in, outcome.message);
    outcome.finished = true;
    return outcome;
}

// Only a regular file of at most 16 MiB is read. A FIFO with no writer, a
// device that never ends, a folder and a larger file count as unreadable,
// with ErrorLine 0 as for a missing file; none blocks or exhausts the reader.
TEST(SettingsStoreFile, OnlyARegularFileOfAtMost16MiBIsRead) {
    TempFolder dir;
    const std::string good = kHeader + kSection + "\"smtpaddress\"=\"mail\"\r\n";
    // A file of exactly the limit: a good store, then one comment line of
    // NUL bytes to the end (sparse, so it costs no disk).
    auto sized = [&](const std::string& name, std::size_t size) {
        // The semicolon after the good lines opens a comment, so the NUL bytes that truncate adds
        // belong to that comment and the text still parses. EXPECT is used because an ASSERT
        // cannot stand in a function that returns a value.
        std::string path = dir.PathOf(name);
        WriteFile(path, good + ";");
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    };
    struct Row {
        const char* label;
        std::string path;
        const char* reason;  // what the message says after "cannot read PATH: "; null: read
        bool tryCreate;
    };
    std::string fifo = dir.PathOf("fifo.reg");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain
    // open would hang until the alarm.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string folder = dir.PathOf("folder.reg");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The two sized files are made while this array is built, so they exist before the first row
    // runs. They lie one byte past the limit and exactly on it.
    const Row rows[] = {
        {"named pipe without a writer", fifo, "not a regular file", true},
        {"character device that never ends", "/dev/zero", "not a regular file", false},
        {"folder", folder, "Is a directory", true},
        {"one byte past 16 MiB", sized("large.reg", kSettingsStoreMaxBytes + 1),
         "larger than 16 MiB", true},
        // Read and opened; a key added to it would take it past the limit,
        // so none is added.
        {"exactly 16 MiB", sized("limit.reg", kSettingsStoreMaxBytes), nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        StoreOutcome outcome = ReadInChild(row.path, dir.PathOf("report"), row.tryCreate);
        // Records the failure and goes on, so that one path which blocks does not hide the results
        // of the others.
        if (!outcome.finished) {
            ADD_FAILURE() << "the reader hung or crashed";
            continue;
        }
        // Holds for each row: the store could not be read, the new key would not fit, or none was
        // asked for.
        EXPECT_FALSE(outcome.created);
        if (row.reason == nullptr) {
            EXPECT_TRUE(outcome.ok) << outcome.message;
            EXPECT_TRUE(outcome.opened);
            continue;
        }
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.errorLine, 0);
        EXPECT_FALSE(outcome.opened);
        // Compares the whole message, so the path and the reason must both be right.
        EXPECT_EQ(outcome.message, "cannot read " + row.path + ": " + row.reason);
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.PathOf("limit.reg").c_str(), &info), 0);
    // The refused key must leave no trace: the file still has exactly the size it was made with.
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), kSettingsStoreMaxBytes);
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    // The attempt to create a key must not have put a regular file in the place of the FIFO.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(SettingsStoreFile, PathComesFromTheEnvironmentElseTheDefault) {
    EXPECT_EQ(std::string(PORCHLIGHT_TEST_DEFAULT_REGISTRY), SettingsStore::DefaultPath());
    const std::string suffix = "/porchlight/registry.reg";
    // Guards the subtraction below: the sizes are unsigned, so a path shorter than the suffix
    // would wrap to a huge position and substr would throw.
    ASSERT_GE(SettingsStore::DefaultPath().size(), suffix.size());
    EXPECT_EQ(
        SettingsStore::DefaultPath().substr(SettingsStore::DefaultPath().size() - suffix.size()),
        suffix);

    EXPECT_STREQ(kSettingsStoreVariable, "PORCHLIGHT_REGISTRY");
    // The final 1 replaces a value that is already set. ActivePath has to look at the environment
    // on each call, since the answer changes between the calls here.
    setenv("PORCHLIGHT_REGISTRY", "/srv/x/registry.reg", 1);
    EXPECT_EQ(SettingsStore::ActivePath(), "/srv/x/registry.reg");
    // A variable that is set but empty counts as not set, so the store path cannot become empty
    // this way.
    setenv("PORCHLIGHT_REGISTRY", "", 1);
    EXPECT_EQ(SettingsStore::ActivePath(), SettingsStore::DefaultPath());
    // Also leaves the variable unset for tests that run later in the same process.
    unsetenv("PORCHLIGHT_REGISTRY");
    EXPECT_EQ(SettingsStore::ActivePath(), SettingsStore::DefaultPath());
}

TEST(SettingsStoreRoots, HandleValuesAndNames) {
    // These are the handle values Windows gives its predefined keys. The sequence skips
    // 0x80000004, so a root cannot be checked by its range alone.
    EXPECT_EQ(static_cast<std::uint32_t>(kHkeyLocalMachine), 0x80000002u);
    EXPECT_EQ(static_cast<std::uint32_t>(kHkeyClassesRoot), 0x80000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(kHkeyCurrentUser), 0x80000001u);
    EXPECT_EQ(static_cast<std::uint32_t>(kHkeyUsers), 0x80000003u);
    EXPECT_EQ(static_cast<std::uint32_t>(kHkeyCurrentConfig), 0x80000005u);
    EXPECT_STREQ(SettingsRootName(kHkeyLocalMachine), "HKEY_LOCAL_MACHINE");
    // An unknown handle gives null instead of a name, so a caller must check before using the
    // result as text.
    EXPECT_EQ(SettingsRootName(static_cast<SettingsRoot>(0x80000004u)), nullptr);
}

}  // namespace
