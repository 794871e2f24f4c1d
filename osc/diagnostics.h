// Where the encoder's diagnostic lines go: one line for every argument whose
// data it leaves out of a packet, handed over when the encoder reaches it.
// The original encoding layer (ToBytes, argsToBuffer) gives them to
// standardOutput(); every newer call discards them unless given a sink.
//
// Thread safety: a DiagnosticSink is a small value that may be copied and
// shared between threads; calling it from several threads at once is safe
// when what it calls is (standardOutput() and discard() are: each line of
// standardOutput() is one system call).
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "osc/export.h"

namespace osc {
inline namespace v0_3 {

namespace detail {
// What a sink can be made from: not another sink, not a bare function, and
// callable with the pieces of one line.
template <class Callable, class Sink>
concept LineCallable = !std::is_same_v<std::remove_cvref_t<Callable>, Sink> &&
                       !std::is_function_v<std::remove_reference_t<Callable>> &&
                       std::is_invocable_v<Callable&, std::span<const std::string_view>>;
}  // namespace detail

/// A small non-owning callable that receives diagnostic lines, one call per
/// line. The line comes whole in that call, as up to three pieces whose
/// concatenation is the line, ending with its line feed: a fixed line is one
/// piece; the unhandled-type line is three, "unhandled osc type: ", the Type
/// text byte for byte (of any length, possibly empty) and ".\n". Nothing is
/// copied or allocated on the way.
///
/// A sink made from a callable refers to it and does not own it: the callable
/// must live as long as the sink is used. Passing a lambda straight into an
/// encoding call is fine, since it lives until the call returns.
class DiagnosticSink {
  public:
    /// The pieces of one line, whose concatenation is the line.
    using Pieces = std::span<const std::string_view>;
    /// A plain function that receives a line, with the context it was given.
    using Receive = void (*)(void* context, Pieces line);

    /// Calls receive(context, line) for every line.
    constexpr DiagnosticSink(Receive receive, void* context) noexcept
        : receive_(receive), context_(context) {}

    /// Calls callable(line) for every line: a callable object such as a
    /// lambda (a plain function goes through the constructor above).
    template <detail::LineCallable<DiagnosticSink> Callable>
    constexpr DiagnosticSink(Callable&& callable) noexcept
        : receive_(&call<std::remove_reference_t<Callable>>),
          context_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))) {}

    /// Gives the sink one line in pieces.
    void operator()(Pieces line) const { receive_(context_, line); }
    /// Gives the sink one line in one piece.
    void operator()(std::string_view line) const { receive_(context_, Pieces(&line, 1)); }

    /// Standard output (descriptor 1), unbuffered: each line is written out
    /// with one system call before the encoder goes on, so it comes in order
    /// with whatever the program wrote to the descriptor before. It goes past
    /// stdio and iostreams buffers; a failed write is ignored.
    VANTREL_OSC_API static DiagnosticSink standardOutput() noexcept;

    /// Nothing is written anywhere.
    static constexpr DiagnosticSink discard() noexcept { return {&ignore, nullptr}; }

  private:
    template <class Callable>
    static void call(void* context, Pieces line) {
        (*static_cast<Callable*>(context))(line);
    }
    static void ignore(void*, Pieces) noexcept {}

    Receive receive_;
    void* context_;
};

// The lines that report an argument left out of the packet.
namespace diagnostics {
inline constexpr std::string_view integerMismatch = "OSC arg had integer type but non-integer value.\n";
inline constexpr std::string_view floatMismatch = "OSC arg had float type but non-float value.\n";
inline constexpr std::string_view stringMismatch = "OSC arg had string type but non-string value.\n";
inline constexpr std::string_view blobMismatch = "OSC arg had blob type but non-blob value.\n";
inline constexpr std::string_view colorMismatch = "OSC arg had color type but non-color value.\n";
inline constexpr std::string_view blobTooLarge =
    "OSC arg had blob type but blob too large (2147483648 bytes or more).\n";
// The unhandled-type line is the prefix, the Type text and the suffix.
inline constexpr std::string_view unhandledPrefix = "unhandled osc type: ";
inline constexpr std::string_view unhandledSuffix = ".\n";
}  // namespace diagnostics

}  // namespace v0_3
}  // namespace osc
