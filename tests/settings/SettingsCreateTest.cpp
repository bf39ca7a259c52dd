// Key creation rewrites the store file; these tests check the bytes it
// leaves, the permissions it needs and that two writers lose nothing.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"
#include "tests/support/Children.h"
#include "tests/support/TempFolder.h"

namespace {

// The same key in two spellings: the path as callers pass it, with the root given separately, and
// the section line as the file holds it, with the root's name in front.
constexpr char kNewKey[] = "SOFTWARE\\Marrowbay\\Porchlight\\5";
constexpr char kNewSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\5]";

struct RewriteCase {
    const char* label;
    std::string before;  // "<none>": no file yet
    std::string after;
};

// The new section follows a blank line and uses the file's own line end, LF in one row and CR LF
// in the others. Where the last line has no end, one is added first, so that the section does not
// run on from it.
TEST(SettingsCreate, NewKeyIsAppendedAndEveryOtherByteKept) {
    // Holds what parsing and writing out again could easily lose: a comment, a hex value continued
    // on a second line, and a double-byte character whose second byte is the code of a backslash.
    const std::string kept =
        "REGEDIT4\r\n; keep this "
        "comment\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\1]"
        "\r\n\"smtpaddress\"=\"\x95\x5C\"\r\n\"blob\"=hex:01,\\\r\n  02\r\n";
    const std::string section = kNewSection;
    const RewriteCase cases[] = {
        {"CR LF file", kept, kept + "\r\n" + section + "\r\n"},
        {"LF file", "REGEDIT4\n[HKEY_USERS\\x]\n",
         "REGEDIT4\n[HKEY_USERS\\x]\n\n" + section + "\n"},
        {"no final line end", "REGEDIT4\r\n[HKEY_USERS\\x]",
         "REGEDIT4\r\n[HKEY_USERS\\x]\r\n\r\n" + section + "\r\n"},
        {"header only", "REGEDIT4\r\n", "REGEDIT4\r\n\r\n" + section + "\r\n"},
        {"no file yet", "<none>", "REGEDIT4\r\n\r\n" + section + "\r\n"},
        {"UTF-16 form",
         ToUtf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x]\r\n\"a\"=\"b\"\r\n"),
         ToUtf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x]\r\n\"a\"=\"b\"\r\n"
                 "\r\n" +
                 section + "\r\n")},
    };
    for (const RewriteCase& row : cases) {
        SCOPED_TRACE(row.label);
        TempFolder dir;
        std::string file = dir.PathOf("registry.reg");
        // Without a file, creation has to write the header line itself before the section.
        if (row.before != "<none>") {
            WriteFile(file, row.before);
            // Differs from the 0644 expected of a new file, so the check below can tell whether
            // the old mode was carried over.
            chmod(file.c_str(), 0640);
        }
        SettingsKey* key = CreateSettingsKey(file, SettingsRoot::LocalMachine, kNewKey);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->values.empty());
        CloseSettingsKey(key);
        EXPECT_EQ(ReadFile(file), row.after);
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, row.before == "<none>" ? 0644u : 0640u);
        // Only the store and its lock file remain: no temporary file is left.
        EXPECT_EQ(ListFolder(dir.Path()), "registry.reg registry.reg.lock ");
        // Reads the result back through the parser, so the appended section is known to be usable
        // as well as equal to the expected bytes, in the UTF-16 form too.
        SettingsStore store = SettingsStore::Load(file);
        EXPECT_TRUE(store.Ok()) << store.ErrorMessage();
        EXPECT_TRUE(store.HasKey(SettingsRoot::LocalMachine, kNewKey));
    }
}

TEST(SettingsCreate, ExistingKeyIsOpenedWithoutRewriting) {
    TempFolder dir;
    std::string file = dir.PathOf("registry.reg");
    // Key 5 has no section of its own here and exists just as the parent of 5\Sub. That must be
    // enough for it to be opened and not appended.
    const std::string contents =
        "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\5\\Sub]\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowbay\\Porchlight\\6]\r\n\"smtpport\"=dword:19\r\n";
    WriteFile(file, contents);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // The second path differs from the file in case and ends in a backslash; both spellings must
    // still find key 6.
    const char* paths[] = {kNewKey, "software\\marrowbay\\porchlight\\6\\"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SettingsKey* key = CreateSettingsKey(file, SettingsRoot::LocalMachine, path);
        ASSERT_NE(key, nullptr);
        CloseSettingsKey(key);
    }
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Equal bytes alone would not show a needless rewrite. A file put in place of the old one has
    // another inode number, so this catches it.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(ReadFile(file), contents);

    SettingsKey* six =
        CreateSettingsKey(file, SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight\\6");
    ASSERT_NE(six, nullptr);
    // Asserted, not just expected, because the next line reads element 0.
    ASSERT_EQ(six->values.size(), 1u);
    EXPECT_EQ(six->values[0].name, "smtpport");
    CloseSettingsKey(six);
}

// Each refusal must show twice: a null key, and a file that is byte for byte as it was.
TEST(SettingsCreate, RefusedWithoutChangingTheFile) {
    struct Row {
        const char* label;
        std::string contents;
        const char* path;
    };
    // The rows cover a store that cannot be read and paths that cannot be written as a section
    // line. A line break, for instance, would end the section line early and begin a second
    // section, [HKEY_USERS\b].
    const Row rows[] = {
        {"file that does not parse", "REGEDIT4\r\n[HKEY_USERS\\x\r\n", kNewKey},
        {"empty part in the path", "REGEDIT4\r\n", "SOFTWARE\\\\x"},
        {"leading backslash", "REGEDIT4\r\n", "\\SOFTWARE"},
        {"line break in a name", "REGEDIT4\r\n", "SOFTWARE\\a\r\n[HKEY_USERS\\b"},
        {"UTF-16 form and a non-ASCII name", ToUtf16("Windows Registry Editor Version 5.00\r\n"),
         "SOFTWARE\\\x95\x5C"},
        // A section line "[...\x95]" would read its ] as the second byte of a
        // double-byte character, and the whole file would stop parsing.
        {"name ending in a lead byte", "REGEDIT4\r\n[HKEY_USERS\\x]\r\n", "SOFTWARE\\x\x95"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempFolder dir;
        std::string file = dir.PathOf("registry.reg");
        WriteFile(file, row.contents);
        EXPECT_EQ(CreateSettingsKey(file, SettingsRoot::LocalMachine, row.path), nullptr);
        EXPECT_EQ(ReadFile(file), row.contents);
    }
    TempFolder dir;
    // The cast makes a root from a bare number. No file exists here, which by itself is no
    // obstacle, as the row "no file yet" above shows, so the refusal comes from the root.
    EXPECT_EQ(CreateSettingsKey(dir.PathOf("r.reg"), static_cast<SettingsRoot>(7u), "SOFTWARE"),
              nullptr);
}

// Permissions do not bind root, so these run as an unprivileged account.
class SettingsPermissions : public ::testing::Test {
  protected:
    // Result codes of the checks run in the child.
    static constexpr int kAsExpected = 0;
    // The checks answer with a code because a gtest expectation that fails in the child is
    // recorded there and not in this process.
    static constexpr int kWrong = 1;

    // A reason that is not empty means the check could not be run as another account; the case is
    // then skipped and the result is not looked at.
    void Run(const std::function<int()>& check) {
        std::string reason;
        int result = RunUnprivileged(check, &reason);
        if (!reason.empty()) {
            GTEST_SKIP() << "permission case skipped: " << reason;
        }
        EXPECT_EQ(result, kAsExpected);
    }
};

// The same account first opens the key with the file readable. This shows that the folder and the
// contents are in order, so the second run can fail through the file's mode alone.
TEST_F(SettingsPermissions, UnreadableFileHoldsNoKeys) {
    TempFolder dir;
    std::string file = dir.PathOf("registry.reg");
    WriteFile(file, "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\r\n\"a\"=\"1\"\r\n");
    // The account must be able to search the folder; only the file is closed.
    chmod(file.c_str(), 0644);
    Run([&] {
        SettingsKey* key = OpenSettingsKey(file, SettingsRoot::LocalMachine, "SOFTWARE\\x");
        bool readable = key != nullptr;
        CloseSettingsKey(key);
        return readable ? kAsExpected : kWrong;
    });
    if (geteuid() == 0) {
        // The file belongs to root: mode 0600 keeps "nobody" out.
        chmod(file.c_str(), 0600);
    } else {
        // Without root the file belongs to the account that reads it, so the owner's own read bit
        // has to go.
        chmod(file.c_str(), 0200);
    }
    Run([&] {
        SettingsStore store = SettingsStore::Load(file);
        if (store.Ok() || store.ErrorLine() != 0 ||
            store.ErrorMessage().find("cannot read") == std::string::npos) {
            return kWrong;
        }
        // ZRegistry is given no file name; it finds the store through this variable. It is set
        // within the check, so it changes the child's environment and not that of the later tests.
        setenv("PORCHLIGHT_REGISTRY", file.c_str(), 1);
        ZRegistry registry(kHkeyLocalMachine, "SOFTWARE\\x", 0);
        // A store that cannot be read looks to the program like one without the key: the registry
        // is not open and the value is not there.
        return registry.isOpen == 0 && !registry.HasStringValue("a") ? kAsExpected : kWrong;
    });
}

TEST_F(SettingsPermissions, CreationNeedsAWritableFileAndFolder) {
    struct Row {
        const char* label;
        bool folderWritable;
        bool fileWritable;
    };
    const Row rows[] = {
        {"read-only folder", false, true},
        {"read-only file", true, false},
        {"both writable", true, true},
    };
    // As root the files belong to root and "nobody" goes by the bits for
    // others; otherwise they belong to this account and its own bits count.
    bool root = geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Both are needed: the folder takes the lock file and the new copy of the store, and the
        // store itself must be open for writing.
        bool created = row.folderWritable && row.fileWritable;
        TempFolder dir;
        std::string folder = dir.PathOf("store");
        // A folder of its own inside the temporary one, so that its mode can be changed without
        // touching the outer folder's.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string file = folder + "/registry.reg";
        const std::string contents = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\r\n";
        WriteFile(file, contents);
        // As root the last digit decides, so a writable file is 0666 and a writable folder 0777.
        // Otherwise the first digit decides, and 0644 and 0755 are enough.
        mode_t fileMode = row.fileWritable ? (root ? 0666 : 0644) : 0444;
        mode_t folderMode = row.folderWritable ? (root ? 0777 : 0755) : 0555;
        // The modes are set after the file is written, as 0444 or 0555 would already stop an
        // ordinary account from writing it. chmod also disregards the umask, which would take bits
        // away from 0666.
        ASSERT_EQ(chmod(file.c_str(), fileMode), 0);
        ASSERT_EQ(chmod(folder.c_str(), folderMode), 0);
        Run([&] {
            SettingsKey* key = CreateSettingsKey(file, SettingsRoot::LocalMachine, "SOFTWARE\\y");
            bool made = key != nullptr;
            CloseSettingsKey(key);
            // Whatever a key that existed already: full access is refused too.
            SettingsKey* old = CreateSettingsKey(file, SettingsRoot::LocalMachine, "SOFTWARE\\x");
            bool opened = old != nullptr;
            CloseSettingsKey(old);
            return made == created && opened == created ? kAsExpected : kWrong;
        });
        // Gives the owner write permission again; without it an ordinary account could not remove
        // the folder's entries.
        chmod(folder.c_str(), 0755);
        if (created) {
            EXPECT_TRUE(
                SettingsStore::Load(file).HasKey(SettingsRoot::LocalMachine, "SOFTWARE\\y"));
        } else {
            EXPECT_EQ(ReadFile(file), contents);
            std::string left = ListFolder(folder);
            // The refusal may come before or after the lock file is made, so either listing is
            // accepted. A left-over temporary file is not.
            EXPECT_TRUE(left == "registry.reg " || left == "registry.reg registry.reg.lock ")
                << left;
        }
    }
}

// Two processes each add keys at the same time; the lock around the rewrite
// keeps every key of both.
TEST(SettingsCreate, ConcurrentCreationLosesNoKey) {
    TempFolder dir;
    std::string file = dir.PathOf("registry.reg");
    WriteFile(file, "REGEDIT4\r\n");
    constexpr int kKeysEach = 40;
    // The pipe holds both children back until the second one exists; otherwise the first could be
    // done before the other begins, and nothing would overlap.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    // fork copies unwritten stdio buffers, so they are emptied first to keep output from appearing
    // twice.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child gives up its own write end. If it kept it, the read below would wait for
            // ever should the parent end without writing, instead of seeing the end of the pipe.
            close(start[1]);
            char go = 0;
            if (read(start[0], &go, 1) != 1) {
                // Status 2 means the start signal never came, and 1 below that a key was refused,
                // so the parent's check shows which it was.
                _exit(2);
            }
            for (int i = 0; i < kKeysEach; ++i) {
                // The writer's number is part of the name, as in 0-7 and 1-7, so the two never ask
                // for the same key and a missing one can be traced to its writer.
                std::string path =
                    "SOFTWARE\\Race\\" + std::to_string(writer) + "-" + std::to_string(i);
                SettingsKey* key = CreateSettingsKey(file, SettingsRoot::LocalMachine, path);
                if (key == nullptr) {
                    _exit(1);
                }
                CloseSettingsKey(key);
            }
            // Ends the child here; otherwise it would go on with the loop, fork again and run the
            // parent's checks. _exit also leaves out destructors and exit handlers, which belong
            // to the parent.
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    // One byte for each child. Each reads a single byte, so neither can use up the other's signal.
    ASSERT_EQ(write(start[1], "gg", 2), 2);  // both start together
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    SettingsStore store = SettingsStore::Load(file);
    ASSERT_TRUE(store.Ok()) << store.ErrorMessage();
    // Two writers with 40 keys each must give 80 subkeys. The count catches keys that were doubled
    // or left over, and the loop below names those that are missing.
    EXPECT_EQ(store.Subkeys(SettingsRoot::LocalMachine, "SOFTWARE\\Race").size(),
              static_cast<std::size_t>(2 * kKeysEach));
    for (int writer = 0; writer < 2; ++writer) {
        for (int i = 0; i < kKeysEach; ++i) {
            std::string path =
                "SOFTWARE\\Race\\" + std::to_string(writer) + "-" + std::to_string(i);
            EXPECT_TRUE(store.HasKey(SettingsRoot::LocalMachine, path)) << path;
        }
    }
}

}  // namespace
