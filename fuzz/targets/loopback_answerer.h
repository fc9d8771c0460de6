#pragma once

// A server on 127.0.0.1 that answers each connection, in turn, with the next of a scripted list of
// raw bytes (status line, headers, body: whatever the script holds) and then closes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "workflow/unique_fd.h"

namespace quellbrook::fuzz {

using Socket = UniqueFd;

class LoopbackAnswerer {
public:
    LoopbackAnswerer()
    {
        int stop[2];
        if (::pipe(stop) != 0)
            throw std::runtime_error("pipe");
        stopRead_ = Socket(stop[0]);
        stopWrite_ = Socket(stop[1]);

        listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~LoopbackAnswerer()
    {
        const char wake = 1;
        [[maybe_unused]] const auto ignored = ::write(stopWrite_.get(), &wake, 1);
        thread_.join();
    }

    LoopbackAnswerer(const LoopbackAnswerer&) = delete;
    LoopbackAnswerer& operator=(const LoopbackAnswerer&) = delete;

    std::uint16_t port() const { return port_; }

    // Connections beyond the script are closed without a byte.
    void Script(std::vector<std::string> answers)
    {
        std::lock_guard lock(mutex_);
        answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    }

private:
    // False when the host is stopping.
    bool WaitReadable(int fd, int timeoutMs)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        return ::poll(fds, 2, timeoutMs) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }

    void Serve()
    {
        while (WaitReadable(listener_.get(), -1)) {
            Socket connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() < 0)
                continue;
            Answer(connection);
        }
    }

    // Reads the whole request head first, so closing afterwards never turns into a reset.
    void Answer(const Socket& connection)
    {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            if (!WaitReadable(connection.get(), 1000))
                return;
            char buffer[4096];
            const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string answer;
        {
            std::lock_guard lock(mutex_);
            if (answers_.empty())
                return;
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(connection.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(connection.get(), SHUT_WR);
    }

    Socket stopRead_, stopWrite_, listener_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::thread thread_;
};

}  // namespace quellbrook::fuzz
