/*
 * Loads libsodium at run time into a table of function pointers and checks both ways of doing so:
 * the shared table, which a second call gives again, and a load from a named file into the
 * caller's own table. The good load is proved by walking the table and calling some of its
 * entries, the bad ones by the reason given and an unchanged table.
 */
#include "platform/SodiumLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SodiumLibrary, LoadsOnceWithEveryFunction) {
    std::string why = "untouched";
    const SodiumFunctions* functions = LoadSodiumLibrary(&why);
    ASSERT_NE(functions, nullptr) << why;
    EXPECT_EQ(why, "untouched");
    EXPECT_EQ(LoadSodiumLibrary(), functions) << "a second call loads nothing again";
    // The table is whole: every slot holds a function.
    const auto* slots = reinterpret_cast<const unsigned char*>(functions);
    // Stepping through the bytes one pointer at a time covers slots added later without a change
    // here. It holds as long as the structure has nothing but function pointers in it.
    for (std::size_t at = 0; at < sizeof *functions; at += sizeof(void*)) {
        void* slot = nullptr;
        std::memcpy(&slot, slots + at, sizeof slot);
        EXPECT_NE(slot, nullptr) << "slot at byte " << at;
    }
    // sodium_init returns 0 the first time, 1 when the library was already initialised and -1 on
    // failure, so anything from 0 up is good.
    ASSERT_GE(functions->init(), 0);
    // A known answer: URL-safe base64 without padding (variant 7) of "abc".
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Three bytes encode to four characters, and the terminating zero makes five, so eight are
    // enough.
    char text[8] = {};
    ASSERT_NE(functions->bin2base64(text, sizeof text, abc, sizeof abc, 7), nullptr);
    EXPECT_STREQ(text, "YWJj");
    // sodium_memcmp tells equal from unequal and gives no order, so the second check asks just for
    // a result other than 0.
    EXPECT_EQ(functions->memcmp("same", "same", 4), 0);
    EXPECT_NE(functions->memcmp("same", "sane", 4), 0);
}

TEST(SodiumLibrary, FileThatIsNotTheLibraryLoadsNothing) {
    struct Case {
        const char* file;
        const char* why;  // part of the reason given
    };
    const Case cases[] = {
        {"libporchlight-no-such-library.so.0", "libporchlight-no-such-library.so.0"},
        {"/etc/passwd", "/etc/passwd"},
        // A real shared library without libsodium's functions.
        {"libm.so.6", "libm.so.6: sodium_init is missing"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.file);
        SodiumFunctions functions{};
        std::string why;
        EXPECT_FALSE(LoadSodiumLibraryFrom(row.file, &functions, &why));
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        EXPECT_EQ(functions.init, nullptr) << "the table is left as it was";
    }
}

}  // namespace
