#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "workflow/proxy_choice.h"
#include "workflow/request_record.h"

namespace quellbrook {

// Every limit a transfer runs under, in one place; tests shorten them.
inline constexpr std::chrono::milliseconds kConnectTimeout{20'000};  // name lookup included
inline constexpr std::chrono::seconds kStallTime{30};                // less than one byte in this time ends a transfer
inline constexpr std::chrono::seconds kOverallTime{120};             // the whole request, however the bytes trickle in
inline constexpr std::chrono::seconds kHeadTime = kOverallTime;  // from the request until its answer's head is complete
// A body that brings less than kLowSpeedBytes a second, on average over kLowSpeedTime, ends the
// transfer: a server that sends a byte just often enough to beat the stall limit would hold a
// download (and the batch behind it) for ever.
inline constexpr std::uint64_t kLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{60};
inline constexpr std::size_t kBodyCap = std::size_t{32} * 1024 * 1024;

// Both clients follow at most this many redirects of one request.
inline constexpr int kMaxRedirects = 14;

struct TransferLimits {
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    std::chrono::seconds stallTime = kStallTime;
    std::chrono::seconds overallTime = kOverallTime;
    // False for a file's body, which may take hours: then the connect, head, stall and low-speed
    // limits hold.
    bool limitWholeRequest = true;
    std::chrono::seconds headTime = kHeadTime;     // every redirect's head included
    std::uint64_t lowSpeedBytes = kLowSpeedBytes;  // 0: no low-speed floor
    std::chrono::seconds lowSpeedTime = kLowSpeedTime;
    std::size_t bodyCap = kBodyCap;  // for answers kept in memory; a streamed body has none
};

// Set from any thread to make a transfer in flight end with a failure at its next progress tick.
using CancelFlag = std::atomic<bool>;

class PrivateAddressRule;

struct TransferSettings {
    TransferLimits limits;
    const CancelFlag* cancel = nullptr;
    // Which addresses the request may connect to; every one without a rule. Must outlive the transfer.
    const PrivateAddressRule* addresses = nullptr;
    // The proxy the user chose, before the environment's.
    ProxySetting proxy{};
    // Told of each request as it ends; none by default.
    RequestObserver observer{};
};

}  // namespace quellbrook
