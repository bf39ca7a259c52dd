#pragma once

#include <string>
#include <thread>
#include <vector>

// A loopback SMTP server for transcript tests. It listens on 127.0.0.1 (or
// another local address) at a free port, accepts one connection, plays its script step by step and
// records every byte the client sends until the client hangs up.

struct ServerStep {
    enum Kind {
        kSend,       // send text at once
        kAwaitLine,  // wait for the client's next line (up to LF)
        kAwaitData,  // wait for the client's message text up to CR LF "." CR LF
        kDrip,       // send text one byte per second
        kSilent,     // send nothing until the client hangs up
        kEndless,    // send text again and again until the client hangs up
        kHangUp,     // close the connection; later steps are not played
    };
    Kind kind;
    std::string text;
};

/// Steps of a script.
ServerStep Send(const std::string& text);
ServerStep AwaitLine();
ServerStep AwaitData();
ServerStep Drip(const std::string& text);
ServerStep Silent();
ServerStep Endless(const std::string& text);
ServerStep HangUp();

/// AwaitLine, then send reply: the usual step of an SMTP dialogue.
std::vector<ServerStep> Reply(const std::string& reply);

class ScriptedServer {
  public:
    /// How long the server waits for the client at any step before it gives
    /// up on it. Well above the shortened connection deadline of the tests,
    /// so that a client that ends its wait by itself is told apart from one
    /// that was released by the server.
    static constexpr int kPatienceMs = 20000;

    /// Listens on address (dotted IPv4), 127.0.0.1 unless given.
    explicit ScriptedServer(std::vector<ServerStep> script, const char* address = "127.0.0.1");
    ~ScriptedServer();

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }

    /// Waits until the dialogue is over (the client has hung up, the script
    /// hung up, or the server gave up) and returns every byte received.
    const std::string& Received();

    /// Whether the dialogue ended because the client hung up (or reset the
    /// connection), rather than because the server gave up waiting. Waits
    /// like Received.
    bool ClientHungUp();

  private:
    void Run();
    bool Fill(int connection);
    bool WaitFor(int connection, const std::string& marker);

    std::vector<ServerStep> script_;
    int listener_ = -1;
    int port_ = 0;
    std::string received_;
    std::size_t scanned_ = 0;
    bool clientHungUp_ = false;
    std::thread thread_;
};

/// Builds a script from pieces: steps and groups of steps.
std::vector<ServerStep> Script(std::initializer_list<std::vector<ServerStep>> parts);

/// A port on 127.0.0.1 that refuses connections while the returned socket is
/// open: bound, never listening. Close the socket with close(2).
int RefusingPort(int* port);
