#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace talvo {

// A reply to one message. data is null only when nobody handled the message; a handled reply always
// passes a valid pointer, also for zero bytes (zero bytes = not implemented).
using BinaryReply = std::function<void(const uint8_t* data, size_t size)>;

// Handles one incoming message; must call reply exactly once (possibly later, from any thread).
using BinaryMessageHandler = std::function<void(const uint8_t* message, size_t size, BinaryReply reply)>;

// Carries raw messages between the two sides of named channels.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(
        const std::string& channel, const uint8_t* message, size_t size, BinaryReply reply = {}) const = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

} // namespace talvo
