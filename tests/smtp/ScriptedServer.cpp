/*
 * Plays one scripted TCP dialogue with one client on a background thread and records what the
 * client sends. The constructor binds and listens before it starts the thread, so a test can
 * connect as soon as it has the port. Run walks through the steps; WaitFor searches the recorded
 * bytes and calls Fill for more, and a step that fails ends the script. The thread writes the
 * record and the hang-up flag without a lock, so the accessors join it before they read.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

// Longest gap between two dripped bytes: the wait is a poll for client data, so it ends early when
// the client sends something.
constexpr int kDripIntervalMs = 1000;

// Takes host in network byte order and hands the descriptor to the caller, who must close it.
int BoundSocket(in_addr_t host, int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("test server: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("test server: bind failed");
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; a SIGPIPE would end the whole test process.
bool SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

ServerStep Send(const std::string& text) {
    return {ServerStep::kSend, text};
}
ServerStep AwaitLine() {
    return {ServerStep::kAwaitLine, ""};
}
ServerStep AwaitData() {
    return {ServerStep::kAwaitData, ""};
}
ServerStep Drip(const std::string& text) {
    return {ServerStep::kDrip, text};
}
ServerStep Silent() {
    return {ServerStep::kSilent, ""};
}
ServerStep Endless(const std::string& text) {
    return {ServerStep::kEndless, text};
}
ServerStep HangUp() {
    return {ServerStep::kHangUp, ""};
}

std::vector<ServerStep> Reply(const std::string& reply) {
    return {AwaitLine(), Send(reply)};
}

// Flattens the groups in order, so a single step is passed as a group of one.
std::vector<ServerStep> Script(std::initializer_list<std::vector<ServerStep>> parts) {
    std::vector<ServerStep> steps;
    for (const auto& part : parts) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

// The socket holds the port without listening, so the kernel refuses connections to it while no
// other socket can take the number.
int RefusingPort(int* port) {
    return BoundSocket(htonl(INADDR_LOOPBACK), port);
}

ScriptedServer::ScriptedServer(std::vector<ServerStep> script, const char* address)
    : script_(std::move(script)) {
    listener_ = BoundSocket(::inet_addr(address), &port_);
    if (::listen(listener_, 1) != 0) {
        ::close(listener_);
        throw std::runtime_error("test server: listen failed");
    }
    // Started last: Run uses listener_ and script_, and a throw further up leaves no thread to
    // join.
    thread_ = std::thread([this] { Run(); });
}

// Joins before closing the listener, which Run may still be polling. With no client at all this
// takes up to kPatienceMs.
ScriptedServer::~ScriptedServer() {
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
}

// A second call finds nothing to join and returns the same bytes. A test that still holds its
// connection open here waits until the server gives up.
const std::string& ScriptedServer::Received() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

bool ScriptedServer::ClientHungUp() {
    Received();
    return clientHungUp_;
}

// Receives what is there (waiting at most kPatienceMs) and records it.
// Returns false when the client has hung up or the server gave up.
bool ScriptedServer::Fill(int connection) {
    pollfd entry{connection, POLLIN, 0};
    int ready = ::poll(&entry, 1, kPatienceMs);
    // Giving up leaves clientHungUp_ false, which is how ClientHungUp tells a silent client from
    // one that closed.
    if (ready <= 0) {
        return false;
    }
    char chunk[4096];
    ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) {
        clientHungUp_ = true;
        return false;
    }
    received_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Waits until marker appears in what was received after the last wait.
bool ScriptedServer::WaitFor(int connection, const std::string& marker) {
    for (;;) {
        // Looks at recorded bytes before reading more, so commands that arrive together satisfy
        // successive waits. The search restarts at scanned_, so a marker split over two reads is
        // found too.
        std::size_t at = received_.find(marker, scanned_);
        if (at != std::string::npos) {
            // After "HELO x\r\n" the LF is at 7 and scanned_ becomes 8, the start of the next
            // command.
            scanned_ = at + marker.size();
            return true;
        }
        if (!Fill(connection)) {
            return false;
        }
    }
}

void ScriptedServer::Run() {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPatienceMs) <= 0) {
        return;
    }
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return;
    }
    bool open = true;
    for (const ServerStep& step : script_) {
        if (!open) {
            break;
        }
        switch (step.kind) {
            case ServerStep::kSend:
                open = SendAll(connection, step.text.data(), step.text.size());
                break;
            case ServerStep::kAwaitLine:
                open = WaitFor(connection, "\n");
                break;
            case ServerStep::kAwaitData:
                open = WaitFor(connection, "\r\n.\r\n");
                break;
            case ServerStep::kDrip:
                for (char byte : step.text) {
                    if (!SendAll(connection, &byte, 1)) {
                        clientHungUp_ = true;
                        open = false;
                        break;
                    }
                    pollfd entry{connection, POLLIN, 0};
                    // A poll that times out just means the next byte is due; only a failed Fill
                    // ends the drip.
                    if (::poll(&entry, 1, kDripIntervalMs) > 0 && !Fill(connection)) {
                        open = false;
                        break;
                    }
                }
                break;
            case ServerStep::kSilent:
                while (Fill(connection)) {
                }
                open = false;
                break;
            case ServerStep::kEndless: {
                // Endless up to the server's patience; past it the server
                // gives up and closes, so a client that is not bounded by a
                // deadline of its own is seen not to have hung up.
                auto stop =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
                while (open) {
                    if (std::chrono::steady_clock::now() >= stop) {
                        open = false;
                        break;
                    }
                    // Input is watched along with output, so a client that closes is noticed even
                    // while its receive window is full.
                    pollfd entry{connection, POLLIN | POLLOUT, 0};
                    if (::poll(&entry, 1, kPatienceMs) <= 0) {
                        open = false;
                    } else if ((entry.revents & POLLIN) != 0) {
                        open = Fill(connection);
                    } else if (!SendAll(connection, step.text.data(), step.text.size())) {
                        clientHungUp_ = true;
                        open = false;
                    }
                }
                break;
            }
            case ServerStep::kHangUp:
                open = false;
                break;
        }
    }
    // Skipped after a hang-up step, which must close the connection without waiting for the
    // client.
    if (open) {
        // The script is played: record the rest until the client hangs up.
        while (Fill(connection)) {
        }
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}
