// The UDP receiver's handling of what the system gives it, without sockets:
// a backend of this target's own stands where recvmmsg does and hands over
// batches of datagrams of any size (larger than their slot too, cut by the
// system or not), any sender address (IPv4, IPv6, IPv4-mapped, families no
// system gives, any length that fits its storage), drop stamps that wrap the kernel's 32-bit
// counter, errors and empty reads. Each batch is held against what was fed:
// every view inside its own slot and holding exactly the bytes written
// there, sizes and truncation as fed, mapped senders named as IPv4, the
// truncations counted, and the drop count equal to the 64-bit count of drops
// that the stamps' differences add up to.
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/reader.h"
#include "oscnet/datagram_source.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/udp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

namespace {

using osc::net::Datagram;
using osc::net::Endpoint;

// One datagram as this target's backend reports it.
struct Fed {
    std::size_t Size = 0;
    bool CutBySystem = false;
    Endpoint Sender;
    std::vector<std::uint8_t> Written;  // what went into the slot
    bool Mapped = false;                // an IPv4-mapped IPv6 sender
};

// The next read the backend gives: an error, or datagrams.
struct Step {
    int Error = 0;
    std::size_t Reported = 0;  // the count it claims, maybe more than it has slots for
    std::vector<Fed> Datagrams;
    std::vector<std::uint32_t> StampDeltas;  // per datagram; 0 where it carries no stamp
    std::vector<bool> Stamped;
};

Endpoint senderFrom(fuzzing::Reader& input, int kind, bool& mapped) {
    Endpoint sender;
    auto* raw = reinterpret_cast<std::uint8_t*>(&sender.Storage);
    switch (kind) {
        case 0: {
            auto& v4 = *reinterpret_cast<sockaddr_in*>(&sender.Storage);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = static_cast<std::uint32_t>(input.number(4));
            v4.sin_port = static_cast<std::uint16_t>(input.number(2));
            sender.Length = sizeof v4;
            break;
        }
        case 1:
        case 2: {
            auto& v6 = *reinterpret_cast<sockaddr_in6*>(&sender.Storage);
            v6.sin6_family = AF_INET6;
            for (auto& byte : v6.sin6_addr.s6_addr) {
                byte = input.byte();
            }
            if (kind == 2) {  // ::ffff:a.b.c.d
                std::memset(v6.sin6_addr.s6_addr, 0, 10);
                v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff;
            }
            mapped = IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr);
            v6.sin6_port = static_cast<std::uint16_t>(input.number(2));
            v6.sin6_scope_id = static_cast<std::uint32_t>(input.number(1));
            sender.Length = sizeof v6;
            break;
        }
        default: {  // any bytes, any family, any length that fits
            const auto bytes = input.bytes(sizeof sender.Storage);
            std::copy(bytes.begin(), bytes.end(), raw);
            mapped = false;
            if (sender.family() == AF_INET6) {
                mapped = IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(raw)->sin6_addr);
            }
            sender.Length = static_cast<socklen_t>(input.number(2) % (sizeof sender.Storage + 1));
            break;
        }
    }
    return sender;
}

Step stepFrom(fuzzing::Reader& input, std::size_t slots, std::size_t slotSize) {
    Step step;
    const std::uint8_t kind = input.byte();
    if (kind % 8 == 0) {
        step.Error = EAGAIN;
        return step;
    }
    if (kind % 8 == 1) {
        step.Error = input.byte() % 2 == 0 ? ENOMEM : 1 + input.byte() % 133;
        return step;
    }
    step.Reported = input.byte() % (slots + 2);
    const std::size_t written = std::min(step.Reported, slots);
    for (std::size_t index = 0; index < written; ++index) {
        Fed fed;
        fed.Size = static_cast<std::size_t>(input.number(3) % 70000);
        const std::uint8_t flags = input.byte();
        fed.CutBySystem = (flags & 1) != 0;
        fed.Sender = senderFrom(input, (flags >> 1) & 3, fed.Mapped);
        const bool stamped = (flags & 8) != 0;
        // Mostly small steps of the counter; now and then one that wraps it.
        const auto delta = stamped ? static_cast<std::uint32_t>(input.number((flags & 16) != 0 ? 4 : 1)) : 0;
        fed.Written = input.bytes(std::min<std::size_t>(fed.Size, slotSize));
        fed.Written.resize(std::min<std::size_t>(fed.Size, slotSize), 0x5a);
        step.Datagrams.push_back(std::move(fed));
        step.Stamped.push_back(stamped);
        step.StampDeltas.push_back(delta);
    }
    return step;
}

// The backend: the system's side of the seam, as the fuzz input tells it.
struct FakeSystem {
    const Step* Next = nullptr;
    std::uint64_t TrueDrops = 0;  // the kernel's counter, without its wrap

    osc::net::BatchRead read(osc::net::BatchTarget& target) noexcept {
        const Step& step = *Next;
        if (step.Error != 0) {
            return {0, step.Error};
        }
        for (std::size_t index = 0; index < step.Datagrams.size(); ++index) {
            const auto& written = step.Datagrams[index].Written;
            std::copy(written.begin(), written.end(), target.Buffer + index * target.SlotSize);
        }
        return {step.Reported, 0};
    }

    void describe(std::size_t index, Datagram& datagram, osc::net::DropTally& drops) noexcept {
        const Fed& fed = Next->Datagrams[index];
        datagram.Size = fed.Size;
        datagram.Truncated = fed.CutBySystem;
        datagram.Sender = fed.Sender;
        if (Next->Stamped[index]) {
            TrueDrops += Next->StampDeltas[index];
            drops.note(static_cast<std::uint32_t>(TrueDrops));
        }
    }
};

void checkSender(const Fed& fed, const Datagram& got) {
    if (got.Sender.Length > sizeof got.Sender.Storage) {
        fuzzing::fail("a sender's length runs past its storage");
    }
    (void)osc::net::endpointText(got.Sender);
    if (!fed.Mapped) {
        if (got.Sender.Length != fed.Sender.Length ||
            std::memcmp(&got.Sender.Storage, &fed.Sender.Storage, sizeof fed.Sender.Storage) != 0) {
            fuzzing::fail("a sender that is not IPv4-mapped changed");
        }
        return;
    }
    const auto& from = *reinterpret_cast<const sockaddr_in6*>(&fed.Sender.Storage);
    const auto& v4 = *reinterpret_cast<const sockaddr_in*>(&got.Sender.Storage);
    if (got.Sender.family() != AF_INET || got.Sender.Length != sizeof(sockaddr_in) ||
        v4.sin_port != from.sin6_port || std::memcmp(&v4.sin_addr, from.sin6_addr.s6_addr + 12, 4) != 0) {
        fuzzing::fail("an IPv4-mapped sender is not its IPv4 address");
    }
}

void checkDatagram(const Fed& fed, const Datagram& got, const std::uint8_t* slot, std::size_t slotSize) {
    const bool cut = fed.CutBySystem || fed.Size > slotSize;
    if (got.Size != fed.Size || got.Truncated != cut) {
        fuzzing::fail("size " + std::to_string(got.Size) + (got.Truncated ? " cut" : "") + " for " +
                      std::to_string(fed.Size) + (cut ? " cut" : "") + " in a slot of " +
                      std::to_string(slotSize));
    }
    if (got.Bytes.data() != slot || got.Bytes.size() != (cut ? 0 : fed.Size)) {
        fuzzing::fail("a view is not its slot's");
    }
    if (!std::equal(got.Bytes.begin(), got.Bytes.end(), fed.Written.begin(), fed.Written.end()) && !cut) {
        fuzzing::fail("a view holds other bytes than were written");
    }
    checkSender(fed, got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Reader input({data, size});
    const std::size_t slots = 1 + input.byte() % 16;
    const std::size_t slotSize = 1 + input.number(2) % 1500;
    std::vector<std::uint8_t> buffer(slots * slotSize);
    std::vector<Datagram> datagrams(slots);
    std::uint32_t lastStamp = 0;
    std::uint64_t drops = 0, truncations = 0, cutSoFar = 0;
    const Endpoint local{};
    FakeSystem system;
    for (int reads = 0; reads < 64 && !input.empty(); ++reads) {
        const Step step = stepFrom(input, slots, slotSize);
        system.Next = &step;
        osc::net::BatchTarget target{datagrams, buffer.data(), slotSize, {lastStamp, drops}};
        const auto batch = osc::net::receiveBatch(system, target, truncations, local);
        if (step.Error != 0 && step.Error != EAGAIN) {
            if (batch.ok() || batch.error().Operation != osc::net::Operation::receive ||
                batch.error().SystemError != step.Error) {
                fuzzing::fail("error " + std::to_string(step.Error) + " is not a receive error of its own");
            }
            (void)osc::net::describe(batch.error());
            continue;
        }
        if (!batch.ok()) {
            fuzzing::fail("a read that gave datagrams or nothing failed");
        }
        if (batch->size() != step.Datagrams.size() ||
            (!batch->empty() && batch->data() != datagrams.data())) {
            fuzzing::fail("batch of " + std::to_string(batch->size()) + " for " +
                          std::to_string(step.Datagrams.size()) + " datagrams written");
        }
        for (std::size_t index = 0; index < batch->size(); ++index) {
            const Fed& fed = step.Datagrams[index];
            checkDatagram(fed, (*batch)[index], buffer.data() + index * slotSize, slotSize);
            cutSoFar += (fed.CutBySystem || fed.Size > slotSize) ? 1 : 0;
        }
        if (truncations != cutSoFar) {
            fuzzing::fail("truncations " + std::to_string(truncations) + ", expected " +
                          std::to_string(cutSoFar));
        }
        if (drops != system.TrueDrops) {
            fuzzing::fail("drops " + std::to_string(drops) + " from the stamps, expected " +
                          std::to_string(system.TrueDrops));
        }
        // Drops that no stamp has told of yet, as the socket's counter has them.
        const std::uint64_t unstamped = input.number(1) << (input.byte() % 24);
        const auto counter = static_cast<std::uint32_t>(system.TrueDrops + unstamped);
        if (osc::net::dropsWithCounter(drops, lastStamp, counter) != system.TrueDrops + unstamped) {
            fuzzing::fail("the drop count with the socket's counter is not the true count");
        }
    }
    return 0;
}
