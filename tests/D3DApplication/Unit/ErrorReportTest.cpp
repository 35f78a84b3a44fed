// The error report: the mail's bytes as an SMTP server on 127.0.0.1 receives
// them, the user's answer, the day of a sent report, the settings, and
// servers that refuse, hang, talk nonsense or fail the TLS start.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/CrashReport.h"
#include "Engine/Log.h"
#include "Engine/SystemUtils.h"
#include "LocalServer.h"

namespace {

const char kProductKey[] = "Software\\Tarvexa\\Quillfern 3D Screensaver";
const char kBoundary[] = "==cd42448edf10bca4640bc7d6365e1961==";

enum class Mode { kNormal, kOffersTls, kHang, kGarbage, kRejectsRecipient };

// A small SMTP peer: it records the envelope and the message.
struct SmtpPeer {
    // Talk runs for each connection the LocalServer accepts. Because server is declared last, it
    // is destroyed before m and the strings that Talk writes.
    explicit SmtpPeer(Mode mode)
        : server([this, mode](LocalServer::Connection& c) { Talk(c, mode); })
    {
    }
    void Talk(LocalServer::Connection& c, Mode mode)
    {
        // kHang reads one line, with ReadLine's limit of 8000, then leaves without ever sending a
        // greeting. The client can only give up through its own timeout, which the bad-server test
        // sets to 2.
        if (mode == Mode::kHang) {
            c.ReadLine(8000);
            return;
        }
        // The reply is built with an explicit length of 18 because it holds a NUL. It is no SMTP
        // reply, and the connection closes at once.
        if (mode == Mode::kGarbage) {
            c.Send(std::string("\x16\x03\x01\xff\xfe garbage\r\n\x00\x01", 18));
            return;
        }
        // The greeting comes before any command, since an SMTP client waits for it before it sends
        // EHLO.
        c.Send("220 localhost ESMTP test\r\n");
        for (;;) {
            const std::string line = c.ReadLine();
            // An empty result ends the session. Lines keep their CRLF (the recorded MAIL FROM ends
            // in \r\n), so a real command is never empty.
            if (line.empty())
                return;
            // Each command is handled under m, so Data() never reads data while it is being
            // written.
            std::lock_guard<std::mutex> lock(m);
            // rfind with position 0 matches only at the start of the line, so this is a prefix
            // test on the command.
            if (line.rfind("EHLO", 0) == 0) {
                c.Send(mode == Mode::kOffersTls ? "250-localhost\r\n250-STARTTLS\r\n250 OK\r\n"
                                                : "250-localhost\r\n250 OK\r\n");
            } else if (line.rfind("STARTTLS", 0) == 0) {
                // After 220, plain text comes where the TLS handshake belongs and the connection
                // ends. The test then expects the client to give up with data still empty.
                c.Send("220 go ahead\r\n");
                c.Send("this is not a TLS handshake\r\n");
                return;
            } else if (line.rfind("MAIL FROM:", 0) == 0) {
                from = line;
                c.Send("250 OK\r\n");
            } else if (line.rfind("RCPT TO:", 0) == 0) {
                rcpt = line;
                c.Send(mode == Mode::kRejectsRecipient ? "550 no such user\r\n" : "250 OK\r\n");
            } else if (line.rfind("DATA", 0) == 0) {
                c.Send("354 go on\r\n");
                // ReadUntil returns the text through the end-of-data marker. For example,
                // "...--\r\n.\r\n" loses its last 3 characters and becomes "...--\r\n", which
                // matches how the expected messages end.
                std::string body = c.ReadUntil("\r\n.\r\n");
                data = body.substr(0, body.size() - 3);
                c.Send("250 OK queued\r\n");
            } else if (line.rfind("QUIT", 0) == 0) {
                c.Send("221 bye\r\n");
                return;
            } else {
                // Any command the peer does not know gets 500, and the loop goes on to the next
                // line.
                c.Send("500 what\r\n");
            }
        }
    }
    // Data returns a copy taken under the same lock that Talk holds while storing the message.
    std::string Data()
    {
        std::lock_guard<std::mutex> lock(m);
        return data;
    }
    std::mutex m;
    std::string from, rcpt, data;
    LocalServer server;
};

// The default log folder is used, or /tmp/ when there is none. Callers append file names directly,
// and one test removes the last character to get the bare folder, so the path ends in a separator.
std::string Folder()
{
    const std::string dir = GetDefaultLogFolder();
    return dir.empty() ? "/tmp/" : dir;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is opened, written and closed in one statement. Binary mode keeps the
    // bytes exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

// These settings point at the local peer over plain smtp, with a domain that fits the address. The
// timeout is in seconds: 10 by default, and 2 in the bad-server test.
ErrorReportSettings Local(int port, long timeout = 10)
{
    ErrorReportSettings s;
    s.address = "support@example.org";
    s.domain = "example.org";
    s.server = "smtp://127.0.0.1:" + std::to_string(port);
    s.timeoutSeconds = timeout;
    return s;
}

// These are the question callbacks. RunErrorReport mails only for the answer that Yes returns,
// while No's answer and a null callback both decline.
int Yes() { return 202; }
int No() { return 200; }

// This builds the expected text of one attachment part: its headers, with the display name twice,
// a blank line, the base64 lines each ending in CRLF, then one more CRLF before the next boundary.
std::string Part(const std::string& name, const std::string& lines)
{
    return "Content-Type: application/x-msdownload; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + lines + "\r\n\r\n";
}

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // libcurl's global setup runs before RunErrorReport uses curl in any test.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        SetCrashReportName("Quillfern 3D Screensaver");
        m_log = Folder() + "Quillfern.log";
        m_dump = Folder() + "minidump.dmp";
        WriteFile(m_log, "hello");
        // The 5-byte log encodes to aGVsbG8=. The 55-byte dump gives 54 bytes as 18 groups of
        // "QUFB", a line of 72 characters, and the last byte as "QQ==" on a line of its own.
        WriteFile(m_dump, std::string(55, 'A'));
    }
    std::string StoredDate()
    {
        std::string value;
        // The result is empty when no day is stored, which is what a test expects right after
        // deleting the key.
        ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", value, true);
        return value;
    }
    std::string m_log, m_dump;
};

}  // namespace

// Each case covers a padding rule: 1 byte gives two characters and "==", 2 bytes give three and
// "=", and 3 bytes give four with no padding.
TEST(Base64, RfcVectorsAndLineCuts)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.out, Base64Encode(reinterpret_cast<const unsigned char*>(c.in), std::strlen(c.in))) << c.in;
    const unsigned char high[] = {0xFB, 0xFF, 0xBF};
    // 0xFB 0xFF 0xBF split into the sextets 62, 63, 62, 63, which checks both of the last two
    // alphabet characters.
    EXPECT_EQ("+/+/", Base64Encode(high, 3));
}

TEST(ErrorReportMail, AttachmentNames)
{
    // The directory is stripped for either kind of separator. Only a lowercase final ".log"
    // becomes ".txt", so "a.log.log" becomes "a.log.txt" and ".LOG" stays as it is.
    EXPECT_EQ("Quillfern.txt", AttachmentDisplayName("/home/u/.local/state/quillfern/Quillfern.log"));
    EXPECT_EQ("Quillfern.txt", AttachmentDisplayName("C:\\Windows\\Quillfern.log"));
    EXPECT_EQ("Quillfern.LOG", AttachmentDisplayName("Quillfern.LOG"));
    EXPECT_EQ("minidump.dmp", AttachmentDisplayName("/tmp/minidump.dmp"));
    EXPECT_EQ("README", AttachmentDisplayName("README"));
    EXPECT_EQ("a.log.txt", AttachmentDisplayName("a.log.log"));
}

TEST_F(ErrorReportTest, TwoAttachmentsArriveByteForByte)
{
    SmtpPeer peer(Mode::kNormal);
    // The space in the sender name becomes an underscore in From, while the envelope sender and
    // the recipient are both the configured address.
    EXPECT_TRUE(RunErrorReport({m_log, m_dump}, "John Smith", &Yes, Local(peer.server.Port())));
    std::string aaa;
    for (int i = 0; i < 18; ++i)
        aaa += "QUFB";
    const std::string expected = std::string("To: <support@example.org>\r\n") +
                                 "From: John_Smith <John_Smith@example.org>\r\n" +
                                 "Subject: Crash report data\r\n" + "Content-Type: multipart/mixed; boundary=\"" +
                                 kBoundary + "\"\r\n\r\n" + "--" + kBoundary + "\r\n" +
                                 Part("Quillfern.txt", "aGVsbG8=\r\n") + "--" + kBoundary + "\r\n" +
                                 Part("minidump.dmp", aaa + "\r\nQQ==\r\n") + "--" + kBoundary + "--\r\n";
    EXPECT_EQ(expected, peer.Data());
    EXPECT_EQ("MAIL FROM:<support@example.org>\r\n", peer.from);
    EXPECT_EQ("RCPT TO:<support@example.org>\r\n", peer.rcpt);
}

TEST_F(ErrorReportTest, OneAttachmentHasNoMultipartAndEmptyFilesNoLines)
{
    SmtpPeer peer(Mode::kNormal);
    // With an empty dump and no log, only one attachment is left. The message then has no
    // multipart wrapper, and the part has no base64 lines.
    WriteFile(m_dump, "");
    std::remove(m_log.c_str());
    EXPECT_TRUE(RunErrorReport({m_log, m_dump}, "x", &Yes, Local(peer.server.Port())));
    EXPECT_EQ("To: <support@example.org>\r\nFrom: x <x@example.org>\r\nSubject: Crash report data\r\n" +
                  Part("minidump.dmp", ""),
              peer.Data());
}

TEST_F(ErrorReportTest, EmptySenderIsTheUnixTime)
{
    SmtpPeer peer(Mode::kNormal);
    // Taking the time before and after the call brackets the stamp used as the sender name, even
    // if a second passes during the send.
    const unsigned before = static_cast<unsigned>(time(nullptr));
    EXPECT_TRUE(RunErrorReport({m_log}, "", &Yes, Local(peer.server.Port())));
    const unsigned after = static_cast<unsigned>(time(nullptr));
    const std::string data = peer.Data();
    const size_t at = data.find("From: ");
    ASSERT_NE(std::string::npos, at);
    const unsigned stamp = static_cast<unsigned>(std::stoul(data.substr(at + 6)));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    const std::string tag = std::to_string(stamp);
    // find from at, minus at, is 0 only if the whole expected From line starts exactly where
    // "From: " was found.
    EXPECT_EQ(0u, data.find("From: " + tag + " <" + tag + "@example.org>\r\n", at) - at);
}

TEST_F(ErrorReportTest, OnlyYesSendsAndStoresTheDay)
{
    SmtpPeer peer(Mode::kNormal);
    // Deleting the key clears the stored day. A declined or unanswered question must then open no
    // connection and store nothing.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    EXPECT_FALSE(RunErrorReport({m_log, m_dump}, "", &No, Local(peer.server.Port())));
    EXPECT_FALSE(RunErrorReport({m_log, m_dump}, "", nullptr, Local(peer.server.Port())));
    EXPECT_EQ(0, peer.server.Connections());
    EXPECT_EQ("", StoredDate());
    EXPECT_TRUE(RunErrorReport({m_log, m_dump}, "", &Yes, Local(peer.server.Port())));
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The buffer has seven bytes: six for "%d%m%y" (day, month, two-digit year) plus the NUL, the
    // same form as the stored value.
    char today[7];
    strftime(today, sizeof(today), "%d%m%y", &local);
    EXPECT_EQ(today, StoredDate());
}

TEST_F(ErrorReportTest, BadServersEndInALogLineWithinTheTimeout)
{
    // A port nobody listens on.
    int closedPort;
    {
        // The server is made and destroyed straight away, so nothing listens on its port and the
        // connect fails.
        LocalServer gone([](LocalServer::Connection&) {});
        closedPort = gone.Port();
    }
    EXPECT_FALSE(RunErrorReport({m_log}, "", &Yes, Local(closedPort)));
    for (Mode mode : {Mode::kHang, Mode::kGarbage, Mode::kOffersTls, Mode::kRejectsRecipient}) {
        SmtpPeer peer(mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(RunErrorReport({m_log, m_dump}, "", &Yes, Local(peer.server.Port(), 2)))
            << static_cast<int>(mode);
        // Each mode is run with a timeout of 2, and the limit of 6 seconds allows for more than
        // one step of the dialogue timing out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        // Nothing of the report went out in the clear after a failed TLS
        // start.
        EXPECT_EQ("", peer.Data());
    }
    // g_Log collects all output, so one check after the loop shows that the failures left the
    // common prefix.
    EXPECT_NE(std::string::npos, g_Log.GetText().find("Error report not sent: "));
}

// No mailbox or server is built in: without both settings (or with one
// that does not fit) reports are not mailed.
TEST_F(ErrorReportTest, NoMailboxUnlessTheInstallationNamesOne)
{
    // The report settings are read from the maker's key, which is the parent of kProductKey.
    const char* maker = "Software\\Tarvexa";
    const ErrorReportSettings defaults = ReadErrorReportSettings();
    EXPECT_EQ("", defaults.address);
    EXPECT_EQ("", defaults.server);
    EXPECT_FALSE(defaults.CanMail());
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportAddress", "crash@reports.example.org", true);
    EXPECT_FALSE(ReadErrorReportSettings().CanMail()) << "a mailbox without a server";
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportServer", "smtps://127.0.0.1:2525", true);
    ErrorReportSettings s = ReadErrorReportSettings();
    EXPECT_TRUE(s.CanMail());
    EXPECT_EQ("crash@reports.example.org", s.address);
    EXPECT_EQ("smtps://127.0.0.1:2525", s.server);
    // With no ErrorReportDomain set, the domain is taken from the part of the mailbox after '@'.
    EXPECT_EQ("reports.example.org", s.domain) << "the sender's domain is the mailbox's";
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportDomain", "ok.example", true);
    EXPECT_EQ("ok.example", ReadErrorReportSettings().domain);

    // An address carrying CR LF and a second header is rejected. The log checks below show that
    // only the setting's name is logged, never its text.
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportAddress", "a@b.c>\r\nBcc: evil@x.y", true);
    EXPECT_FALSE(ReadErrorReportSettings().CanMail());
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportAddress", "crash@reports.example.org", true);
    // A file URL as the server makes CanMail false even though the mailbox is valid.
    WriteRegistryString(HKEY_LOCAL_MACHINE, maker, "ErrorReportServer", "file:///etc/passwd", true);
    EXPECT_FALSE(ReadErrorReportSettings().CanMail());
    const std::string log = g_Log.GetText();
    EXPECT_NE(std::string::npos, log.find("the setting ErrorReportAddress is not valid"));
    EXPECT_NE(std::string::npos, log.find("the setting ErrorReportServer is not valid"));
    EXPECT_EQ(std::string::npos, log.find("evil"));
}

namespace {
// The two callbacks record the question they were given and the folder they were asked to open,
// and the test resets these between cases.
std::string g_Asked, g_Opened;
int g_Answer = 0;
int AskFolder(const std::string& text)
{
    g_Asked = text;
    return g_Answer;
}
bool OpenFolder(const std::string& folder)
{
    g_Opened = folder;
    return true;
}
}  // namespace

// Without a mailbox the question names the files and offers their folder;
// nothing touches the network.
TEST_F(ErrorReportTest, WithoutAMailboxTheFolderIsOffered)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    const std::string missing = Folder() + "missing.log";
    g_Asked.clear();
    g_Opened.clear();
    // The answer 200 is treated as closing the question, so nothing is opened and no day is
    // stored.
    g_Answer = 200;
    EXPECT_FALSE(OfferReportFolder({missing, m_dump}, &AskFolder, &OpenFolder));
    EXPECT_NE(std::string::npos, g_Asked.find("has encountered a problem"));
    EXPECT_NE(std::string::npos, g_Asked.find("\n" + m_dump));
    EXPECT_EQ(std::string::npos, g_Asked.find(missing)) << "only files that exist are named";
    EXPECT_EQ("", g_Opened);
    EXPECT_EQ("", StoredDate()) << "closing is no report";

    // Answer 204 opens the folder, and that counts as the day's report.
    g_Answer = 204;
    EXPECT_TRUE(OfferReportFolder({m_log, m_dump}, &AskFolder, &OpenFolder));
    EXPECT_NE(std::string::npos, g_Asked.find("\n" + m_log + "\n" + m_dump));
    std::string folder = Folder();
    // The folder passed to OpenFolder has no trailing separator, while Folder() ends in one.
    folder.pop_back();
    EXPECT_EQ(folder, g_Opened);
    EXPECT_EQ(6u, StoredDate().size()) << "opening the folder counts as the day's report";

    // No file at all: nothing to offer.
    g_Asked.clear();
    EXPECT_FALSE(OfferReportFolder({missing}, &AskFolder, &OpenFolder));
    EXPECT_EQ("", g_Asked);
}

// The day of the last report is read on every call: a report sent by
// another copy of the player counts at once.
TEST_F(ErrorReportTest, TheDayIsReadWhenAsked)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    EXPECT_FALSE(ErrorReportSentToday());
    StoreErrorReportTime();
    EXPECT_TRUE(ErrorReportSentToday());
    // Only today's exact six-digit day counts. Another date, an empty value, seven digits or text
    // all read as not sent today.
    for (const char* other : {"010100", "", "0101000", "garbage"}) {
        WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", other, true);
        EXPECT_FALSE(ErrorReportSentToday()) << other;
    }
}

namespace {

std::string ReadAllOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs body in a forked child whose standard error goes to errors; the
// child ends within 20 s. Returns the exit code (128 + signal when killed).
int InChild(const std::string& errors, const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // alarm ends a child that hangs. InChild then reports that end as 128 plus the signal
        // number.
        alarm(20);
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child's standard error goes to the file, so the parent can search it for the
        // question text.
        dup2(fd, 2);
        // The question is only written: no dialog, whatever this machine has.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Two copies started for one crash (or a crash while a report is on offer)
// offer it once: the second asks nothing while the first is open, and a
// later crash is offered again once the first has ended.
TEST_F(ErrorReportTest, OneReportIsOfferedAtATime)
{
    // The ready pipe carries the first child's result from TakeErrorReportOffer. The child holds
    // the offer until the parent writes to done.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        alarm(20);
        char c = TakeErrorReportOffer() ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(1, read(ready[0], &taken, 1));
    EXPECT_EQ('y', taken);
    const std::string errors = Folder() + "second.txt";
    const std::vector<std::string> files = {m_log, m_dump};
    // While the first child holds the offer, both entry points in a second child exit with 1 and
    // write no question.
    EXPECT_EQ(1, InChild(errors, [&] { SendErrorReport(files, std::string()); })) << ReadAllOf(errors);
    EXPECT_EQ(std::string::npos, ReadAllOf(errors).find("has encountered a problem")) << ReadAllOf(errors);
    EXPECT_EQ(1, InChild(errors, [&] { ShowCrashReport("Quillfern"); })) << ReadAllOf(errors);
    EXPECT_EQ(std::string::npos, ReadAllOf(errors).find("has encountered a problem")) << ReadAllOf(errors);

    (void)!write(done[1], "x", 1);
    waitpid(first, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    EXPECT_EQ(1, InChild(errors, [&] { SendErrorReport(files, std::string()); })) << ReadAllOf(errors);
    EXPECT_NE(std::string::npos, ReadAllOf(errors).find("has encountered a problem")) << ReadAllOf(errors);
}

// A process that offers a report and then crashes (while it asks, or
// while it mails) ends: it starts no fresh copy to offer another. A
// player that crashes without offering one does start it.
TEST_F(ErrorReportTest, ACrashWhileOfferingStartsNoOtherCopy)
{
    const std::string marker = Folder() + "relaunched";
    const std::string script = Folder() + "relaunch.sh";
    // The script adds one line per start to the marker: QF_CASE and its first argument.
    WriteFile(script, "#!/bin/sh\necho \"$QF_CASE $1\" >> '" + marker + "'\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    auto crash = [&](const char* name, bool offering) {
        setenv("QF_CASE", name, 1);
        InstallCrashHandler();
        SetCrashRelaunchProgramForTesting(script.c_str());
        if (offering)
            TakeErrorReportOffer();
        raise(SIGSEGV);
    };
    const std::string errors = Folder() + "crash.txt";
    EXPECT_EQ(1, InChild(errors, [&] { crash("offering", true); })) << ReadAllOf(errors);
    EXPECT_EQ(1, InChild(errors, [&] { crash("plain", false); })) << ReadAllOf(errors);
    // The plain crash's copy is started after the first child ended; once it
    // has written, a copy of the first would have too.
    for (int i = 0; i < 200 && ReadAllOf(marker).find("plain") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only the plain crash started a copy, and it passed /SHOWEXCEPTION.
    EXPECT_EQ("plain /SHOWEXCEPTION\n", ReadAllOf(marker));
}

TEST(ErrorReportMail, LinesLongerThanTheBufferGoInParts)
{
    ErrorReportMail mail;
    mail.SetTo("a@b.c");
    // A subject of 300 characters followed by CR LF and a header must not place "\r\nBcc" at the
    // start of a line in the message.
    mail.SetSubject(std::string(300, 's') + "\r\nBcc: x");
    const std::string whole = mail.GetMessageText();
    EXPECT_EQ(std::string::npos, whole.find("\r\nBcc"));
    ErrorReportMail again;
    again.SetTo("a@b.c");
    again.SetSubject(std::string(300, 's') + "\r\nBcc: x");
    std::string read;
    // A 7-byte buffer makes ReadPayloadLine return long lines in pieces, and the joined pieces
    // must equal GetMessageText.
    char buffer[7];
    for (size_t n; (n = ErrorReportMail::ReadPayloadLine(buffer, 1, sizeof(buffer), &again)) > 0;)
        read.append(buffer, n);
    EXPECT_EQ(whole, read);
    // A zero size gives 0, the value that ends the read loop.
    EXPECT_EQ(0u, ErrorReportMail::ReadPayloadLine(buffer, 0, 7, &again));
}
