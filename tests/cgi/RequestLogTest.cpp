// The administrator's log line: its fields, the escaping that keeps it one
// ASCII line, and the address shown only by its domain.
#include "cgi/RequestLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RequestRecord Record() {
    RequestRecord record;
    record.list = "1";
    record.subscribe = true;
    record.result = RequestResult::Failed;
    record.stage = "RCPT";
    record.detail = "550 5.1.1 <news@example.jp>: Recipient address rejected";
    record.client = "192.0.2.7";
    record.address = "hanako@example.org";
    record.time = 1798914700;  // 2027-01-02T18:31:40Z
    return record;
}

TEST(RequestLog, FormatsEveryField) {
    struct Row {
        const char* name;
        void (*change)(RequestRecord&);
        const char* line;
    };
    const Row rows[] = {
        {"failed at RCPT", [](RequestRecord&) {},
         "porchlight: time=2027-01-02T18:31:40Z list=1 action=reg result=failed reason=RCPT \"550 "
         "5.1.1 "
         "<news@example.jp>: Recipient address rejected\" client=192.0.2.7 "
         "address=*@example.org\n"},
        {"sent, unsubscribe, address in the clear",
         [](RequestRecord& r) {
             r.result = RequestResult::Sent;
             r.subscribe = false;
             r.stage = "accepted";
             r.detail = "250 2.0.0 Ok: queued as 4QX";
             r.clearAddress = true;
         },
         "porchlight: time=2027-01-02T18:31:40Z list=1 action=del result=sent reason=accepted "
         "\"250 2.0.0 Ok: queued as "
         "4QX\" client=192.0.2.7 address=hanako@example.org\n"},
        {"refused by a rule without detail",
         [](RequestRecord& r) {
             r.result = RequestResult::Refused;
             r.stage = "postonly";
             r.detail.clear();
         },
         "porchlight: time=2027-01-02T18:31:40Z list=1 action=reg result=refused reason=postonly "
         "client=192.0.2.7 "
         "address=*@example.org\n"},
        {"empty fields",
         [](RequestRecord& r) {
             r.list.clear();
             r.client.clear();
             r.address.clear();
         },
         "porchlight: time=2027-01-02T18:31:40Z list=- action=reg result=failed reason=RCPT \"550 "
         "5.1.1 "
         "<news@example.jp>: Recipient address rejected\" client=- address=-\n"},
        {"address without an at", [](RequestRecord& r) { r.address = "hanako"; },
         "porchlight: time=2027-01-02T18:31:40Z list=1 action=reg result=failed reason=RCPT \"550 "
         "5.1.1 "
         "<news@example.jp>: Recipient address rejected\" client=192.0.2.7 address=*\n"},
        {"control bytes, quotes and Shift_JIS in the detail",
         [](RequestRecord& r) { r.detail = "a\r\nb\t\"c\"\\\x93\xfa\x7f"; },
         "porchlight: time=2027-01-02T18:31:40Z list=1 action=reg result=failed reason=RCPT "
         "\"a\\x0D\\x0Ab\\x09\\x22c\\x22\\x5C\\x93\\xFA\\x7F\" client=192.0.2.7 "
         "address=*@example.org\n"},
        {"a list number with a space and a line break",
         [](RequestRecord& r) {
             r.list = "1 x\n";
             r.address = "a b@ex ample\r\n.org";
         },
         "porchlight: time=2027-01-02T18:31:40Z list=1\\x20x\\x0A action=reg result=failed "
         "reason=RCPT \"550 5.1.1 "
         "<news@example.jp>: Recipient address rejected\" client=192.0.2.7 "
         "address=*@ex\\x20ample\\x0D\\x0A.org\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestRecord record = Record();
        row.change(record);
        EXPECT_EQ(FormatRequestRecord(record), row.line);
    }
}

TEST(RequestLog, StampsTheLineWithTheCurrentUtcTime) {
    RequestRecord record = Record();
    record.time = -1;
    std::string line = FormatRequestRecord(record);
    // time=YYYY-MM-DDTHH:MM:SSZ right after the program's name.
    ASSERT_EQ(line.compare(0, 17, "porchlight: time="), 0) << line;
    const std::string stamp = line.substr(17, 20);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const char c = stamp[i];
        const char* shape = "dddd-dd-ddTdd:dd:ddZ";
        if (shape[i] == 'd') {
            EXPECT_TRUE(c >= '0' && c <= '9') << line;
        } else {
            EXPECT_EQ(c, shape[i]) << line;
        }
    }
    EXPECT_EQ(line.compare(37, 6, " list="), 0) << line;
}

TEST(RequestLog, CutsTheDetailAtItsLimit) {
    RequestRecord record = Record();
    record.detail = std::string(RequestRecord::kDetailLimit, 'x') + "TAIL";
    std::string line = FormatRequestRecord(record);
    // The closing quote must follow the last x directly: exactly kDetailLimit bytes are kept, and
    // the cut does not lose the quote.
    EXPECT_NE(line.find("\"" + std::string(RequestRecord::kDetailLimit, 'x') + "\""),
              std::string::npos);
    EXPECT_EQ(line.find("TAIL"), std::string::npos);
    // The first line feed is also the last byte, so the record is still one complete line after
    // the cut.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
