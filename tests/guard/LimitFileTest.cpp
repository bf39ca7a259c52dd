/*
 * Tests the limit gate on real state files: how a list's number becomes a path, how counts hold
 * between processes, and what happens when the file is damaged, locked or cannot be opened. Tests
 * of contention fork children that use the same path and report back by exit status or through a
 * pipe. A gate that cannot use its file admits the submission and names the trouble, so the tests
 * check verdict and trouble together. Time within the rules is the fixed kNow, while waiting for
 * locks takes real time.
 */
#include "guard/LimitFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/StateFile.h"

namespace {

// Passed to the gate as the current time, so no window closes while a test runs.
constexpr int64_t kNow = 1700000000;
// One place per address and ten per client in an hour; the 0 leaves the list as a whole without a
// limit.
const LimitRules kRules{3600, 10, 3600, 0, 3600};

// Gives each test an empty folder of its own, so no state file carries counts from one test to the
// next.
class LimitFileTest : public ::testing::Test {
  protected:
    std::string folder;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array, and folder is set
        // only after the call.
        char pattern[] = "/tmp/porchlight-limits-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Takes a place under kRules at kNow, with an empty secret and no single-use names. The gate
    // gets a valid rebuilt pointer even when the caller does not care about it.
    LimitVerdict Take(LimitGate& gate, const char* address, const char* remote,
                      LimitTrouble* trouble, bool* rebuilt = nullptr) {
        bool unused = false;
        return gate.Take(kRules, "", 0, address, true, remote, SingleUseNames{}, kNow, trouble,
                         rebuilt != nullptr ? rebuilt : &unused);
    }
};

TEST_F(LimitFileTest, PathsComeFromTheNumberOnlyWhenItIsPlain) {
    EXPECT_EQ(LimitFilePath("/var/lib/p", "1"), "/var/lib/p/list-1.state");
    // A slash at the folder's end is not doubled, and capitals become small letters.
    EXPECT_EQ(LimitFilePath("/var/lib/p/", "News_2"), "/var/lib/p/list-news_2.state");
    // Key names ignore letter case, so must the files.
    EXPECT_EQ(LimitFilePath("/d", "AB"), LimitFilePath("/d", "ab"));
    for (const char* number : {"../x", "a/b", "", ".", "x y", "\x83\x41"}) {
        SCOPED_TRACE(number);
        std::string path = LimitFilePath("/d", number);
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(path.rfind("/d/list-h", 0), 0u) << path;
        // The search starts after "/d/", so a slash from the number itself would be found and
        // could lead out of the folder.
        EXPECT_EQ(path.find('/', 3), std::string::npos);
        // The name has 32 characters between "list-h" and ".state", whatever the number's length,
        // even for an empty one.
        EXPECT_EQ(path.size(), std::string("/d/list-h.state").size() + 32);
    }
}

TEST_F(LimitFileTest, CountsAcrossProcessesUnderTheLock) {
    // Twenty processes at once, one address from twenty clients: one mail.
    std::string path = LimitFilePath(folder.c_str(), "1");
    constexpr int kProcesses = 20;
    pid_t children[kProcesses];
    for (int i = 0; i < kProcesses; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // Each child opens the file for itself after the fork, so the children share nothing
            // but the file and its lock.
            LimitGate gate(path);
            LimitTrouble trouble = LimitTrouble::None;
            // Twenty different clients, so the client limit of ten cannot be what refuses a child.
            std::string remote = "127.0.0." + std::to_string(i + 1);
            LimitVerdict verdict = Take(gate, "victim@example.net", remote.c_str(), &trouble);
            // Trouble is looked at first because a gate without its lock also says Admitted, which
            // would pass for a counted place. _exit keeps the child from going on into the
            // fixture's TearDown, which would delete the folder under the other processes.
            _exit(trouble != LimitTrouble::None ? 2 : verdict == LimitVerdict::Admitted ? 0 : 1);
        }
    }
    int admitted = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2);
        admitted += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(admitted, 1);
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    // The file has its full size from the start, and its mode lets only the owner read and write.
    EXPECT_EQ(facts.st_size, LimitFileSize(kLimitGeometry));
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

TEST_F(LimitFileTest, GiveBackAfterARefusedMail) {
    LimitGate gate(LimitFilePath(folder.c_str(), "1"));
    LimitTrouble trouble = LimitTrouble::None;
    ASSERT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    EXPECT_EQ(gate.GiveBack(), LimitTrouble::None);
    // A second gate reads the counts from the file, so this also shows that the first gate's
    // GiveBack was written there.
    LimitGate again(LimitFilePath(folder.c_str(), "1"));
    EXPECT_EQ(Take(again, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    // The same submission is now refused, which shows the address limit was in force and the
    // admission above came from the place given back.
    EXPECT_EQ(Take(again, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Address);
}

TEST_F(LimitFileTest, IPv6ClientsCountByTheirSlash64) {
    LimitRules rules = kRules;
    // Two places per client let the third submission from one network show the limit. The
    // addresses differ, so the address limit stays out of it; "c@x" may come again because a
    // refusal takes no place.
    rules.clientLimit = 2;
    LimitGate gate(LimitFilePath(folder.c_str(), "1"));
    LimitTrouble trouble = LimitTrouble::None;
    bool rebuilt = false;
    auto take = [&](const char* address, const char* remote) {
        return gate.Take(rules, "", 0, address, true, remote, SingleUseNames{}, kNow, &trouble,
                         &rebuilt);
    };
    // The first three clients share their first 64 bits, 2001:db8:1:2, and count as one: two are
    // admitted and the third is refused. 2001:db8:1:3 is another client.
    EXPECT_EQ(take("a@x", "2001:db8:1:2::1"), LimitVerdict::Admitted);
    EXPECT_EQ(take("b@x", "2001:db8:1:2:ffff::9"), LimitVerdict::Admitted);
    EXPECT_EQ(take("c@x", "2001:db8:1:2:abcd::"), LimitVerdict::Client);
    EXPECT_EQ(take("c@x", "2001:db8:1:3::1"), LimitVerdict::Admitted);
    // An IPv4-mapped address is its IPv4 client.
    EXPECT_EQ(take("d@x", "192.0.2.7"), LimitVerdict::Admitted);
    EXPECT_EQ(take("e@x", "::ffff:192.0.2.7"), LimitVerdict::Admitted);
    EXPECT_EQ(take("f@x", "192.0.2.7"), LimitVerdict::Client);
}

TEST_F(LimitFileTest, GarbageIsRebuiltAndServed) {
    std::string path = LimitFilePath(folder.c_str(), "1");
    {
        // The inner block closes the stream, so the bytes are in the file before the gate opens
        // it.
        std::ofstream garbage(path, std::ios::binary);
        for (int i = 0; i < 100000; ++i) {
            garbage.put(static_cast<char>(i * 37 + 11));
        }
    }
    LimitGate gate(path);
    LimitTrouble trouble = LimitTrouble::None;
    bool rebuilt = false;
    EXPECT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble, &rebuilt), LimitVerdict::Admitted);
    // A rebuild is reported through rebuilt and not as trouble, since the submission is counted in
    // the new file.
    EXPECT_EQ(trouble, LimitTrouble::None);
    EXPECT_TRUE(rebuilt);
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, LimitFileSize(kLimitGeometry));
}

TEST_F(LimitFileTest, AStuckLockLetsTheSubmissionThrough) {
    std::string path = LimitFilePath(folder.c_str(), "1");
    // The child tells through this pipe that it has the lock; without it the gate below could get
    // there first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        StateFileHandle file = OpenStateFile(path.c_str());
        bool locked = LockStateFile(file, 1000);
        char byte = locked ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        // Must outlast the gate's own wait, or the gate would get the lock and report no timeout.
        // The limit also ends the child if the parent stops at a failed assertion.
        sleep(3);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    LimitGate gate(path);
    LimitTrouble trouble = LimitTrouble::None;
    EXPECT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    EXPECT_EQ(trouble, LimitTrouble::LockTimeout);
    // No need to sit out the child's sleep; waitpid then reaps it.
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    close(ready[1]);
}

// A waiter for a held lock sleeps in the kernel's queue of the lock (in
// fcntl, not between polls) and has the lock as soon as the holder gives it
// up; a watchdog alarm the waiter had set still rings afterwards.
TEST_F(LimitFileTest, ALockIsWaitedForInTheKernelsQueue) {
    std::string path = LimitFilePath(folder.c_str(), "1");
    // held says that the holder has the lock, release tells it to let go, and result brings the
    // waiter's answer.
    int held[2];
    int release[2];
    int result[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        StateFileHandle file = OpenStateFile(path.c_str());
        char byte = LockStateFile(file, 1000) ? '1' : '0';
        (void)!write(held[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);  // closing the file gives the lock up
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        // Status 7 tells the watchdog's end from the 0 that follows pause. The alarm is set before
        // the lock is asked for, so it also shows that LockStateFile leaves a caller's alarm and
        // handler working.
        signal(SIGALRM, [](int) { _exit(7); });
        alarm(2);
        StateFileHandle file = OpenStateFile(path.c_str());
        char got = LockStateFile(file, 1000) ? '1' : '0';
        (void)!write(result[1], &got, 1);
        pause();  // the watchdog ends the process
        _exit(0);
    }
    // Wait until the waiter sleeps in a system call, then see which.
    std::string syscall;
    // Looks up to 200 times, 5 ms apart, about a second in all. The first field of
    // /proc/PID/syscall is the number of the call the process is blocked in, or "running".
    for (int i = 0; i < 200 && syscall.empty(); ++i) {
        usleep(5000);
        std::ifstream in("/proc/" + std::to_string(waiter) + "/syscall");
        std::string first;
        in >> first;
        if (first == std::to_string(SYS_fcntl)) {
            syscall = first;
        }
    }
    // A failure here does not stop the test, so the holder is still released and both children are
    // reaped.
    EXPECT_EQ(syscall, std::to_string(SYS_fcntl)) << "the waiter never slept in fcntl";
    // The holder blocks in read until this byte comes, so the lock cannot become free before the
    // waiter has been looked at.
    ASSERT_EQ(write(release[1], "x", 1), 1);
    char got = 0;
    ASSERT_EQ(read(result[0], &got, 1), 1);
    EXPECT_EQ(got, '1');
    int status = 0;
    // Returns once the alarm has rung, two seconds after the waiter set it.
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);  // the watchdog rang
    waitpid(holder, &status, 0);
    for (int* ends : {held, release, result}) {
        close(ends[0]);
        close(ends[1]);
    }
}

// A place that cannot be given back because the lock is held says so, apart
// from a lock not had when the place was taken.
TEST_F(LimitFileTest, AGiveBackThatFindsTheLockHeldSaysSo) {
    std::string path = LimitFilePath(folder.c_str(), "1");
    LimitGate gate(path);
    LimitTrouble trouble = LimitTrouble::None;
    ASSERT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    ASSERT_EQ(trouble, LimitTrouble::None);
    // The place must really be counted, or there would be nothing for GiveBack to undo.
    ASSERT_TRUE(gate.Counted());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        StateFileHandle file = OpenStateFile(path.c_str());
        char byte = LockStateFile(file, 1000) ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        sleep(3);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The child could lock the file although the gate still exists, so the gate does not keep the
    // lock between Take and GiveBack.
    ASSERT_EQ(byte, '1');
    EXPECT_EQ(gate.GiveBack(), LimitTrouble::LockTimeout);
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // The place stays taken until its window closes.
    LimitGate again(path);
    // Another client asks, so the refusal can come only from the address's place, which is still
    // in the file.
    EXPECT_EQ(Take(again, "a@example.net", "192.0.2.2", &trouble), LimitVerdict::Address);
}

TEST_F(LimitFileTest, AnUnusableFolderLetsTheSubmissionThrough) {
    // The folder "missing" is not there and the gate does not create it, so the file cannot be
    // opened.
    LimitGate gate(LimitFilePath((folder + "/missing").c_str(), "1"));
    LimitTrouble trouble = LimitTrouble::None;
    EXPECT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    EXPECT_EQ(trouble, LimitTrouble::Unopenable);
}

TEST_F(LimitFileTest, ASymbolicLinkIsNotFollowed) {
    std::string target = folder + "/elsewhere";
    std::string path = LimitFilePath(folder.c_str(), "1");
    // The link's target does not exist. An open that followed the link and created the file would
    // make it, which the stat at the end would notice.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    LimitGate gate(path);
    LimitTrouble trouble = LimitTrouble::None;
    EXPECT_EQ(Take(gate, "a@example.net", "192.0.2.1", &trouble), LimitVerdict::Admitted);
    EXPECT_EQ(trouble, LimitTrouble::Unopenable);
    struct stat facts {};
    EXPECT_NE(stat(target.c_str(), &facts), 0);
}

TEST_F(LimitFileTest, ANameIsSpentOnceAcrossProcesses) {
    // Twenty processes at once present one solved challenge, each with an
    // address and client of its own: one is taken.
    std::string path = LimitFilePath(folder.c_str(), "1");
    constexpr int kProcesses = 20;
    const std::string name = "challenge\0ad6aa129";
    pid_t children[kProcesses];
    for (int i = 0; i < kProcesses; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            LimitGate gate(path);
            LimitTrouble trouble = LimitTrouble::None;
            bool rebuilt = false;
            SingleUseNames once;
            once.challenge = name.data();
            once.challengeLength = name.size();
            once.challengeExpires = kNow + 600;
            // Address and client differ for each child, so only the shared challenge name can get
            // one refused.
            std::string address = "solver" + std::to_string(i) + "@example.net";
            std::string client = "192.0.2." + std::to_string(i + 1);
            LimitVerdict verdict = gate.Take(kRules, "secret", 6, address.c_str(), true,
                                             client.c_str(), once, kNow, &trouble, &rebuilt);
            // 0 is admitted, 1 a challenge already used, 2 trouble with the file and 3 another
            // refusal. The parent accepts only 0 and 1, so a child let through without its lock
            // fails the test instead of counting as a winner.
            _exit(trouble != LimitTrouble::None            ? 2
                  : verdict == LimitVerdict::Admitted      ? 0
                  : verdict == LimitVerdict::ChallengeUsed ? 1
                                                           : 3);
        }
    }
    int fresh = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LE(WEXITSTATUS(status), 1);
        fresh += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(fresh, 1);
    // The refused ones took no place: another address from their client
    // still goes.
    LimitGate gate(path);
    LimitTrouble trouble = LimitTrouble::None;
    EXPECT_EQ(Take(gate, "a@example.net", "192.0.2.2", &trouble), LimitVerdict::Admitted);
}

TEST_F(LimitFileTest, AnUnusableFileLetsTheChallengeThrough) {
    LimitGate gate(LimitFilePath((folder + "/missing").c_str(), "1"));
    LimitTrouble trouble = LimitTrouble::None;
    bool rebuilt = false;
    SingleUseNames once;
    once.challenge = "n";
    once.challengeLength = 1;
    once.challengeExpires = kNow + 600;
    EXPECT_EQ(gate.Take(kRules, "", 0, "a@example.net", true, "192.0.2.1", once, kNow, &trouble,
                        &rebuilt),
              LimitVerdict::Admitted);
    EXPECT_EQ(trouble, LimitTrouble::Unopenable);
    // Admitted but not counted: there is no place to give back if the mail is not sent.
    EXPECT_FALSE(gate.Counted());
}

}  // namespace
