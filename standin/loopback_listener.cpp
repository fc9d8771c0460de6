#include "standin/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

namespace quellbrook::standin {
namespace {

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

struct LoopbackListener::State {
    Sockets sockets = Sockets::Blocking;
    Serve serve;
    UniqueFd listener;
    UniqueFd stopRead;
    UniqueFd stopWrite;
    std::uint16_t port = 0;
    std::atomic<std::size_t> accepted{0};

    struct Worker {
        std::atomic<bool> done{false};
        std::thread thread;
    };
    std::list<Worker> workers;  // only the accept thread touches it until it is joined
    std::thread acceptor;

    void acceptLoop();
    void reapFinished();
    bool stopping(int waitMs) const
    {
        pollfd stop{stopRead.get(), POLLIN, 0};
        return ::poll(&stop, 1, waitMs) > 0;
    }
};

void LoopbackListener::State::reapFinished()
{
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void LoopbackListener::State::acceptLoop()
{
    const int flags = SOCK_CLOEXEC | (sockets == Sockets::NonBlocking ? SOCK_NONBLOCK : 0);
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents != 0)
            break;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd socket(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, flags));
        if (!socket) {
            // Out of descriptors, say: the connection waits in the backlog, so try again shortly
            // rather than spin on a listener that stays readable.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && stopping(10))
                break;
            continue;
        }
        reapFinished();
        Connection connection{std::move(socket), ntohs(peer.sin_port), ++accepted, stopRead.get()};
        Worker& worker = workers.emplace_back();
        worker.thread = std::thread([this, &worker, connection = std::move(connection)]() mutable {
            serve(std::move(connection));
            worker.done = true;
        });
    }
    for (Worker& worker : workers)
        worker.thread.join();
    workers.clear();
}

LoopbackListener::LoopbackListener(std::uint16_t port, Sockets sockets, Serve serve, Start start)
    : state_(std::make_unique<State>())
{
    state_->sockets = sockets;
    state_->serve = std::move(serve);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("pipe2");
    state_->stopRead = UniqueFd(pipeFds[0]);
    state_->stopWrite = UniqueFd(pipeFds[1]);

    state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state_->listener)
        ThrowErrno("socket");
    // A fixed port (the offline demo's) can be taken again at once after a restart.
    int yes = 1;
    ::setsockopt(state_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind");
    socklen_t length = sizeof address;
    if (::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowErrno("getsockname");
    state_->port = ntohs(address.sin_port);
    if (start == Start::Now)
        Listen();
}

void LoopbackListener::Listen()
{
    if (state_->acceptor.joinable())
        return;
    if (::listen(state_->listener.get(), 128) != 0)
        ThrowErrno("listen");
    state_->acceptor = std::thread([state = state_.get()] { state->acceptLoop(); });
}

LoopbackListener::~LoopbackListener()
{
    // The byte is never read, so every poll on the pipe sees it from now on.
    char wake = 1;
    while (::write(state_->stopWrite.get(), &wake, 1) < 0 && errno == EINTR) {
    }
    if (state_->acceptor.joinable())
        state_->acceptor.join();
}

std::uint16_t LoopbackListener::port() const { return state_->port; }

std::string LoopbackListener::url(std::string_view pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(pathAndQuery);
}

std::size_t LoopbackListener::accepted() const { return state_->accepted; }

}  // namespace quellbrook::standin
