// The name the address window counts: one mailbox, however it is spelled.
#include "guard/MailboxKey.h"

#include <gtest/gtest.h>

namespace {

TEST(MailboxKey, OneKeyPerMailbox) {
    struct Row {
        const char* address;
        const char* key;
    };
    const Row rows[] = {
        {"victim@example.net", "victim@example.net"},
        {"Victim@EXAMPLE.Net", "victim@example.net"},
        {"victim+1@example.net", "victim@example.net"},
        {"VICTIM+list+x@example.net", "victim@example.net"},
        {"victim+@example.net", "victim@example.net"},
        {"+tag@example.net", "@example.net"},
        {"v.i.c+t@example.net", "v.i.c@example.net"},
        {"a-b_c@Sub.Example.NET", "a-b_c@sub.example.net"},
        // Not the mailbox: a different local part, a different domain.
        {"victim1@example.net", "victim1@example.net"},
        {"victim@example.net.jp", "victim@example.net.jp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(MailboxKey(row.address), row.key);
    }
}

}  // namespace
