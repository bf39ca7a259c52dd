/*
 * Pins down how ZRegistry reads a list's values from a store file in registry export format. The
 * fixture points PORCHLIGHT_REGISTRY at a file in its own folder; a test writes the store,
 * constructs a ZRegistry on a key and compares what the Has, Load and Read calls give. On an open
 * key, a Load call leaves its destination alone when the value is missing or too large, where the
 * Read call throws. On a key that did not open, Read calls return null or 0 instead. Many tests
 * are tables of rows, with filler bytes around the destination to reveal stray writes.
 */
#include "settings/ZRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace {

using namespace std::string_literals;

// kSection below is the file's heading for this same key under the local machine root, so what
// Store writes is found by opening kList.
constexpr char kList[] = "SOFTWARE\\Marrowbay\\Porchlight\\1";
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]\r\n";

// A store file named by PORCHLIGHT_REGISTRY for the length of one test.
class ZRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the path is set here; no file exists until the test writes one, which the "no file"
        // row of MissingKeyAnswersNothing depends on.
        file = dir.PathOf("registry.reg");
        setenv("PORCHLIGHT_REGISTRY", file.c_str(), 1);
    }
    void TearDown() override { unsetenv("PORCHLIGHT_REGISTRY"); }
    void Store(const std::string& values) {
        // The values are raw lines of the one section, so each must bring its own \r\n.
        WriteFile(file, "REGEDIT4\r\n\r\n" + kSection + values);
    }

    TempFolder dir;
    std::string file;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST_F(ZRegistryTest, LoadsTheSettingsOfAList) {
    // The page's name holds the bytes 0x95 0x5C, a double-byte character whose trail byte equals
    // the ASCII backslash. It must come back unchanged, not be taken as the start of an escape.
    // The port is hexadecimal: 0x19 is 25.
    Store(
        "\"smtpaddress\"=\"mail.example.jp\"\r\n\"smtpport\"=dword:00000019\r\n"
        "\"regokfile\"=\"/srv/pages/\x95\x5C.html\"\r\n");
    auto* registry = new ZRegistry(kHkeyLocalMachine, kList, 0);
    EXPECT_EQ(registry->isOpen, 1);
    EXPECT_STREQ(registry->keyPath, kList);
    char server[512] = "unchanged";
    char page[512] = "unchanged";
    char list[512] = "unchanged";
    int32_t port = 7;
    registry->LoadString("smtpaddress", server, 512);
    registry->LoadDword("smtpport", &port);
    registry->LoadString("regokfile", page, 512);
    // The store has no such value, so the text set beforehand has to survive.
    registry->LoadString("maillinglistaddress", list, 512);
    EXPECT_STREQ(server, "mail.example.jp");
    EXPECT_EQ(port, 25);
    EXPECT_STREQ(page, "/srv/pages/\x95\x5C.html");
    EXPECT_STREQ(list, "unchanged");
    registry->Close();
    EXPECT_EQ(registry->isOpen, 0);
    registry->Close();  // a second Close does nothing
    delete registry;
}

// The probe of HasStringValue holds 256 bytes, the text's terminator
// included; the type of the value does not matter.
TEST_F(ZRegistryTest, StringProbeHolds256Bytes) {
    // Builds "41,41,...,41", 256 bytes of 'A' with no comma in front; bin257 appends one more
    // byte, 42.
    std::string bytes256;
    for (int i = 0; i < 256; ++i) {
        bytes256 += i == 0 ? "" : ",";
        bytes256 += "41";
    }
    Store("\"t255\"=\"" + Repeat('a', 255) + "\"\r\n\"t256\"=\"" + Repeat('b', 256) + "\"\r\n" +
          "\"bin256\"=hex:" + bytes256 + "\r\n\"bin257\"=hex:" + bytes256 + ",42\r\n" +
          "\"dword\"=dword:00000001\r\n");
    ZRegistry registry(kHkeyLocalMachine, kList, 0);
    struct Row {
        const char* name;
        bool present;
        std::string loaded;
    };
    // t255 needs 255 + 1 = 256 bytes and just fits, while t256 needs 257. The dword is stored low
    // byte first as 01 00 00 00, so read as text it ends after the single character 0x01.
    const Row rows[] = {
        {"t255", true, Repeat('a', 255)},   {"t256", false, "untouched"},
        {"bin256", true, Repeat('A', 256)},  // 256 bytes without terminator, 512-byte area
        {"bin257", false, "untouched"},     {"dword", true, "\x01"},
        {"missing", false, "untouched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registry.HasStringValue(row.name), row.present);
        // The area is one byte longer than the 512 passed as its size, and the 'z' in that last
        // byte must survive. The filler also exposes a missing terminator after the 256 bytes of
        // bin256.
        std::vector<char> destination(513, 'z');
        std::strcpy(destination.data(), "untouched");
        registry.LoadString(row.name, destination.data(), 512);
        EXPECT_EQ(std::string(destination.data()), row.loaded);
        EXPECT_EQ(destination[512], 'z');
    }
    registry.Close();
}

// "" is one byte (its terminator) and reads as an empty text; data of size 0
// fills the whole destination with zeros.
TEST_F(ZRegistryTest, EmptyValues) {
    Store("\"text\"=\"\"\r\n\"nodata\"=hex(1):\r\n");
    ZRegistry registry(kHkeyLocalMachine, kList, 0);
    ASSERT_TRUE(registry.HasStringValue("text"));
    ASSERT_TRUE(registry.HasStringValue("nodata"));

    char area[17];
    std::memset(area, 'x', sizeof area);
    registry.LoadString("text", area, 16);
    // The s suffix keeps the leading NUL in the literal, so all 17 bytes are compared: just the
    // first was written.
    EXPECT_EQ(std::string(area, 17), "\0xxxxxxxxxxxxxxxx"s);

    std::memset(area, 'x', sizeof area);
    EXPECT_EQ(registry.ReadString("nodata", area, 16), area);
    // The zeros stop at the given size of 16; the seventeenth byte keeps its x.
    EXPECT_EQ(std::string(area, 17), std::string(16, '\0') + "x");
    registry.Close();
}

TEST_F(ZRegistryTest, DwordProbeHoldsFourBytes) {
    // Bytes count from the lowest up, so 34,12 reads as 0x1234. The qword holds 25, which would
    // fit four bytes, but its eight bytes of data decide and it is refused.
    Store(
        "\"port\"=dword:0000c350\r\n\"two\"=hex:34,12\r\n\"five\"=hex:01,02,03,04,05\r\n"
        "\"qword\"=hex(b):19,00,00,00,00,00,00,00\r\n\"text\"=\"ab\"\r\n\"long\"=\"abcd\"\r\n");
    ZRegistry registry(kHkeyLocalMachine, kList, 0);
    struct Row {
        const char* name;
        bool present;
        int32_t loaded;
    };
    const Row rows[] = {
        {"port", true, 50000},    {"two", true, 0x1234},  // shorter data fills the low bytes
        {"text", true, 0x006261},                         // type ignored: "ab" and its NUL
        {"five", false, -1},      {"qword", false, -1},
        {"long", false, -1},  // five bytes with the terminator
        {"missing", false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registry.HasDwordValue(row.name), row.present);
        int32_t value = -1;
        registry.LoadDword(row.name, &value);
        EXPECT_EQ(value, row.loaded);
        // This has the same bits as the -1 above, so one expected number, cast to unsigned, serves
        // both overloads of LoadDword.
        uint32_t unsignedValue = 0xFFFFFFFFu;
        registry.LoadDword(row.name, &unsignedValue);
        EXPECT_EQ(unsignedValue, static_cast<uint32_t>(row.loaded));
        if (!row.present) {
            EXPECT_THROW(registry.ReadDword(row.name), ZRegistryException);
        }
    }
    registry.Close();
}

// ReadString writes nothing past destination + size, always terminates what
// it writes, and refuses (throws) rather than cut.
TEST_F(ZRegistryTest, ReadStringStaysInsideTheDestination) {
    // inner has five bytes with a NUL in the middle; they are accepted, and the text read from
    // them ends at that NUL, as "ab".
    Store(
        "\"abc\"=\"abc\"\r\n\"raw\"=hex(1):41,42,43\r\n\"inner\"=hex(1):61,62,00,63,64\r\n"
        "\"big\"=\"" +
        Repeat('q', 299) + "\"\r\n");
    ZRegistry registry(kHkeyLocalMachine, kList, 0);
    struct Row {
        const char* name;
        int32_t size;
        bool refused;
        std::string text;
    };
    const Row rows[] = {
        {"abc", 4, false, "abc"},
        {"abc", 3, true, ""},  // four bytes with the terminator
        {"raw", 4, false, "ABC"},
        {"raw", 3, true, ""},  // no terminator in the data and no room
                               // for one
        {"inner", 8, false, "ab"},
        {"big", 512, true, ""},  // 300 bytes: larger than the 256-byte
                                 // work area
        {"abc", 0, true, ""},
        {"abc", -5, true, ""},
        {"missing", 16, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " into " + std::to_string(row.size));
        std::vector<char> area(600, 'x');
        // Sizes of 0 and below leave no room; -5 cast directly to size_t would become a huge
        // count.
        std::size_t room = row.size > 0 ? static_cast<std::size_t>(row.size) : 0;
        if (row.refused) {
            EXPECT_THROW(registry.ReadString(row.name, area.data(), row.size), ZRegistryException);
            // All 600 bytes are still x, so the refusal must come before the first write, not
            // after a partial copy.
            EXPECT_EQ(std::string(area.data(), area.size()), std::string(600, 'x'));
        } else {
            EXPECT_EQ(registry.ReadString(row.name, area.data(), row.size), area.data());
            EXPECT_EQ(std::string(area.data()), row.text);
            // Checks the bytes from the given size onward: for a size of 4, the remaining 596.
            EXPECT_EQ(std::string(area.data() + room, area.size() - room),
                      std::string(600 - room, 'x'));
        }
    }
    registry.Close();
}

TEST_F(ZRegistryTest, MissingKeyAnswersNothing) {
    struct Row {
        const char* label;
        std::string file;  // null-like "<none>": no file written
        const char* path;
    };
    // The "no file" row must stay first, since later rows write the file and nothing removes it
    // between rows. In the last two rows the value "a" is in the file: one broken line rejects the
    // whole store, and ".." is not followed, though it would lead to the stored key.
    const Row rows[] = {
        {"no file", "<none>", kList},
        {"other key", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"a\"=\"1\"\r\n",
         kList},
        {"file that does not parse", "REGEDIT4\r\n" + kSection + "\"a\"=\"1\"\r\nbroken\r\n",
         kList},
        {"path leaving the key", "REGEDIT4\r\n" + kSection + "\"a\"=\"1\"\r\n",
         "SOFTWARE\\Marrowbay\\Porchlight\\2\\..\\1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.file != "<none>") {
            WriteFile(file, row.file);
        }
        ZRegistry registry(kHkeyLocalMachine, row.path, 0);
        EXPECT_EQ(registry.isOpen, 0);
        EXPECT_EQ(registry.keyHandle, nullptr);
        EXPECT_FALSE(registry.HasStringValue("a"));
        EXPECT_FALSE(registry.HasDwordValue("a"));
        char text[8] = "keep";
        int32_t number = 42;
        registry.LoadString("a", text, 8);
        registry.LoadDword("a", &number);
        EXPECT_STREQ(text, "keep");
        EXPECT_EQ(number, 42);
        EXPECT_EQ(registry.ReadString("a", text, 8), nullptr);
        EXPECT_EQ(registry.ReadDword("a"), 0u);
        registry.Close();  // does nothing
        EXPECT_EQ(registry.isOpen, 0);
    }
}

TEST_F(ZRegistryTest, KeyNamesIgnoreCaseAndOneTrailingBackslash) {
    Store("\"smtpaddress\"=\"m\"\r\n");
    // The last path has no section of its own in the file; it opens because a deeper key implies
    // it.
    const char* paths[] = {"software\\MARROWBAY\\porchlight\\1",
                           "SOFTWARE\\Marrowbay\\Porchlight\\1\\",
                           "SOFTWARE\\Marrowbay\\Porchlight"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        ZRegistry registry(kHkeyLocalMachine, path, 0);
        EXPECT_EQ(registry.isOpen, 1);
        // keyPath keeps the caller's spelling, with its case and trailing backslash, not the
        // store's.
        EXPECT_STREQ(registry.keyPath, path);
        registry.Close();
    }
    // The same path under another root is a different key, and the store has nothing there.
    ZRegistry otherRoot(kHkeyCurrentUser, kList, 0);
    EXPECT_EQ(otherRoot.isOpen, 0);
}

// keyPath holds 359 bytes and a terminator. A longer path is not opened, even
// when the store holds the key its first 359 bytes name, and is never created.
TEST_F(ZRegistryTest, PathThatDoesNotFitIsNotOpened) {
    std::string prefix = "SOFTWARE\\Marrowbay\\Porchlight\\";
    // The prefix is 30 characters, so 329 sevens bring the path to exactly 359, the longest that
    // fits.
    std::string fits = prefix + Repeat('7', 359 - prefix.size());
    std::string tooLong = fits + "8";
    ASSERT_EQ(fits.size(), 359u);
    std::string contents =
        "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\" + fits + "]\r\n\"smtpaddress\"=\"cut\"\r\n";
    WriteFile(file, contents);

    ZRegistry exact(kHkeyLocalMachine, fits.c_str(), 0);
    EXPECT_EQ(exact.isOpen, 1);
    EXPECT_EQ(std::string(exact.keyPath), fits);
    exact.Close();

    ZRegistry longer(kHkeyLocalMachine, tooLong.c_str(), 0);
    EXPECT_EQ(longer.isOpen, 0);
    EXPECT_FALSE(longer.HasStringValue("smtpaddress"));
    // A path that is too long leaves keyPath empty instead of holding a cut copy.
    EXPECT_EQ(std::strlen(longer.keyPath), 0u);

    // Asked to create the key, the constructor throws, where without the flag it just stays
    // closed. The byte comparison after it shows that the store was not rewritten either.
    EXPECT_THROW(ZRegistry(kHkeyLocalMachine, tooLong.c_str(), 1), ZRegistryException);
    EXPECT_EQ(ReadFile(file), contents);
}

TEST_F(ZRegistryTest, CreateFlagMakesTheKey) {
    Store("\"smtpaddress\"=\"m\"\r\n");
    {
        ZRegistry created(kHkeyLocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\9", 1);
        EXPECT_EQ(created.isOpen, 1);
        // The new key starts empty and takes nothing over from its sibling, which does hold
        // smtpaddress.
        EXPECT_FALSE(created.HasStringValue("smtpaddress"));
        created.Close();
    }
    // The first object is out of scope by now, so the key has to be found again from the store,
    // here in another case.
    ZRegistry reopened(kHkeyLocalMachine, "software\\marrowbay\\porchlight\\9", 0);
    EXPECT_EQ(reopened.isOpen, 1);
    reopened.Close();

    // The create flag on a key that exists opens it with its values kept.
    ZRegistry existing(kHkeyLocalMachine, kList, 1);
    EXPECT_EQ(existing.isOpen, 1);
    EXPECT_TRUE(existing.HasStringValue("smtpaddress"));
    existing.Close();

    // The path holds two backslashes in a row, thus an empty key name between them, which cannot
    // be created.
    EXPECT_THROW(ZRegistry(kHkeyLocalMachine, "SOFTWARE\\\\Bad", 1), ZRegistryException);
}

}  // namespace
