// Line receiving over a socket pair whose other end sends any bytes and then
// closes: every call with any area size, until the connection is closed.
// Each stored line must fit its area and hold no CR, LF or NUL, and the
// stored bytes together must be the data less its CR, LF and NUL bytes.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "smtp/ZSocket.h"

namespace {

// The most bytes one input sends: well inside a socket pair's buffer, so
// the whole input is written before the first receive.
constexpr size_t kMaxBytes = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<int32_t> sizes;
    const int sizeCount = input.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < sizeCount; ++i) {
        sizes.push_back(input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 6)
                                            : input.ConsumeIntegralInRange<int32_t>(2, 1100));
    }
    sizes.push_back(1024);  // the reply buffer's size; each cycle of sizes takes a byte
    std::vector<char> bytes = input.ConsumeRemainingBytes<char>();
    if (bytes.size() > kMaxBytes) {
        bytes.resize(kMaxBytes);
    }

    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = send(pair[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        FUZZ_CHECK(count > 0);
        sent += static_cast<size_t>(count);
    }
    shutdown(pair[1], SHUT_WR);

    // A socket of the product's own making, its host socket swapped for one
    // end of the pair.
    ZSocket socket(0);
    close(socket.socket);
    socket.socket = pair[0];

    // Every byte stored in the areas, in order.
    std::string received;
    size_t call = 0;
    while (!socket.IsClosed()) {
        FUZZ_CHECK(call <= 2 * (bytes.size() + 2) * sizes.size());
        const int32_t areaSize = sizes[call % sizes.size()];
        ++call;
        if (areaSize <= 0) {
            char untouched[1] = {'?'};
            FUZZ_CHECK(socket.ReceiveLine(untouched, areaSize) == 0);
            FUZZ_CHECK(untouched[0] == '?');
            continue;
        }
        std::unique_ptr<char[]> area(new char[static_cast<size_t>(areaSize)]);
        const int32_t count = socket.ReceiveLine(area.get(), areaSize);
        FUZZ_CHECK(count >= 0 && count < areaSize);
        // A call that finds the connection closed returns 0 and keeps the
        // bytes stored before the close in the area, terminated.
        const size_t length =
            socket.IsClosed() ? std::strlen(area.get()) : static_cast<size_t>(count);
        FUZZ_CHECK(!socket.IsClosed() || count == 0);
        FUZZ_CHECK(length < static_cast<size_t>(areaSize));
        FUZZ_CHECK(area[length] == '\0');
        FUZZ_CHECK(std::strlen(area.get()) == length);
        for (size_t i = 0; i < length; ++i) {
            FUZZ_CHECK(area[i] != '\r' && area[i] != '\n');
        }
        // An area of one byte has room for the terminator only and takes
        // nothing; the other sizes of the cycle go on.
        FUZZ_CHECK(areaSize != 1 || (length == 0 && !socket.IsClosed()));
        received.append(area.get(), length);
    }
    // Every stored byte came from the data in order, CR bytes dropped.
    std::string expected;
    for (char byte : bytes) {
        if (byte != '\r' && byte != '\n' && byte != '\0') {
            expected += byte;
        }
    }
    FUZZ_CHECK(received == expected);
    close(pair[1]);
    return 0;
}
