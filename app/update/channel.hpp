// A channel that carries at most one message from a worker thread to the
// main thread. The receiver looks without waiting and learns when the sender
// went away without sending, so a worker that ends early cannot leave the
// main thread waiting for ever. Sending, or ending without sending, calls the
// wake function (on the worker's thread) so that an idle event loop comes
// round to look.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace app::update {

namespace channel {

// Nothing was sent yet.
struct Pending {};
// The sender is gone and sent nothing.
struct Closed {};

template <class T>
struct Slot {
    enum : int { kEmpty, kSent, kClosed };
    std::atomic<int> state{kEmpty};
    std::atomic<bool> listening{true};
    std::optional<T> message;  // written once, before state becomes kSent
    std::function<void()> wake;

    void notify() {
        if (wake && listening.load(std::memory_order_acquire)) wake();
    }
};

}  // namespace channel

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<channel::Slot<T>> slot) : slot_(std::move(slot)) {}
    Sender(Sender&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            slot_ = std::exchange(other.slot_, nullptr);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Delivers the message; a message nobody listens for any more is dropped.
    void send(T message) {
        if (!slot_) return;
        const auto slot = std::exchange(slot_, nullptr);
        slot->message.emplace(std::move(message));
        slot->state.store(channel::Slot<T>::kSent, std::memory_order_release);
        slot->notify();
    }

  private:
    void close() {
        if (!slot_) return;
        const auto slot = std::exchange(slot_, nullptr);
        slot->state.store(channel::Slot<T>::kClosed, std::memory_order_release);
        slot->notify();
    }

    std::shared_ptr<channel::Slot<T>> slot_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<channel::Slot<T>> slot) : slot_(std::move(slot)) {}
    Receiver(Receiver&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            stop_listening();
            slot_ = std::exchange(other.slot_, nullptr);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { stop_listening(); }

    // The message once it is there; never blocks.
    [[nodiscard]] std::variant<channel::Pending, channel::Closed, T> try_receive() {
        switch (slot_ ? slot_->state.load(std::memory_order_acquire) : channel::Slot<T>::kClosed) {
            case channel::Slot<T>::kSent:
                if (slot_->message) return std::exchange(slot_->message, std::nullopt).value();
                return channel::Closed{};
            case channel::Slot<T>::kClosed:
                return channel::Closed{};
            default:
                return channel::Pending{};
        }
    }

  private:
    void stop_listening() {
        if (slot_) slot_->listening.store(false, std::memory_order_release);
    }

    std::shared_ptr<channel::Slot<T>> slot_;
};

// A connected pair; `wake` may be empty.
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> one_shot(std::function<void()> wake) {
    auto slot = std::make_shared<channel::Slot<T>>();
    slot->wake = std::move(wake);
    return {Sender<T>(slot), Receiver<T>(slot)};
}

}  // namespace app::update
