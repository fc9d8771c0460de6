#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace quellbrook {

// What a call on the worker gave: its value, or the failure it raised.
template <typename Value>
struct Outcome {
    std::optional<Value> value;
    std::exception_ptr failure;
};

// Runs one blocking call at a time on a worker thread and hands its outcome to the receiver's
// thread through the event loop, so the window keeps painting while the file host answers.
// The receiver must outlive this object; destruction waits for the call in flight, so a caller
// with a way to cut the call short (a cancel flag) should use it first.
class BackgroundCall {
public:
    explicit BackgroundCall(QObject* receiver) : receiver_(receiver) {}
    ~BackgroundCall() { Wait(); }
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // done(Outcome<...>) runs on the receiver's thread, unless the receiver is gone by then.
    template <typename Work, typename Done>
    void Start(Work work, Done done)
    {
        // The previous call has already handed its outcome over; only its thread's exit is left.
        Wait();
        using Value = std::invoke_result_t<Work&>;
        thread_ = std::thread([receiver = receiver_, work = std::move(work), done = std::move(done)]() mutable {
            // The outcome itself allocates nothing; whatever the work or the hand-over allocates
            // is caught, since an exception leaving a thread ends the process.
            Outcome<Value> outcome;
            try {
                outcome.value.emplace(work());
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            try {
                QMetaObject::invokeMethod(
                    receiver,
                    [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); },
                    Qt::QueuedConnection);
            } catch (...) {
                // The window would wait for this outcome for ever, with no way to start another
                // action; say why the program ends instead.
                std::fputs("quellbrook: out of memory handing a finished action back to the window\n", stderr);
                std::abort();
            }
        });
    }

    void Wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    QObject* receiver_;
    std::thread thread_;
};

}  // namespace quellbrook
