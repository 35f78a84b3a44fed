// A TCP server on 127.0.0.1 for the network tests: it takes connections on a
// port of its own choosing, one at a time, and runs the test's conversation
// on each in a thread of its own. Reads are bounded in time, so a client
// that stops talking ends the conversation instead of the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LocalServer {
public:
    // One connection: the socket, for Read and Send.
    class Connection {
    public:
        explicit Connection(int fd) : m_fd(fd) {}
        // A line up to its "\n" (included); empty when the peer is gone or
        // silent for the given time.
        std::string ReadLine(int timeoutMs = 5000) { return ReadUntil("\n", timeoutMs); }
        std::string ReadUntil(const std::string& end, int timeoutMs = 5000)
        {
            while (m_buffer.find(end) == std::string::npos) {
                pollfd p = {m_fd, POLLIN, 0};
                if (poll(&p, 1, timeoutMs) <= 0)
                    return std::string();
                char chunk[4096];
                const ssize_t n = recv(m_fd, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    return std::string();
                m_buffer.append(chunk, static_cast<size_t>(n));
            }
            const size_t at = m_buffer.find(end) + end.size();
            std::string out = m_buffer.substr(0, at);
            m_buffer.erase(0, at);
            return out;
        }
        // Exactly n bytes; fewer when the peer is gone or silent.
        std::string ReadBytes(size_t n, int timeoutMs = 5000)
        {
            while (m_buffer.size() < n) {
                pollfd p = {m_fd, POLLIN, 0};
                if (poll(&p, 1, timeoutMs) <= 0)
                    break;
                char chunk[4096];
                const ssize_t got = recv(m_fd, chunk, sizeof(chunk), 0);
                if (got <= 0)
                    break;
                m_buffer.append(chunk, static_cast<size_t>(got));
            }
            std::string out = m_buffer.substr(0, n);
            m_buffer.erase(0, out.size());
            return out;
        }
        void Send(const std::string& text) { (void)!send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }

    private:
        int m_fd;
        std::string m_buffer;
    };

    explicit LocalServer(std::function<void(Connection&)> talk) : m_talk(std::move(talk))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_listen, 8) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections; }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p = {m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            Connection c(fd);
            m_talk(c);
            close(fd);
        }
    }

    std::function<void(Connection&)> m_talk;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
