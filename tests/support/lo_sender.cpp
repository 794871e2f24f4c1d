// Sends OSC packets with liblo, as a peer of vantrel-dump's tests:
//
//   lo_sender udp|tcp|slip PORT SET
//
// to 127.0.0.1:PORT over UDP, size-prefixed TCP or SLIP-framed TCP
// (lo_address_set_stream_slip). SET is one of:
//   letters   one message per letter that liblo prints, with edge values,
//             then one message with every letter
//   bundles   a message in a bundle due in the past, one due in an hour,
//             one in an immediate bundle, one in a bundle in a bundle
//   numbered  COUNT (a fourth word) messages "/n" with one int32, 0 up
// Ends with status 1 if a send fails.
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Fill = std::function<void(lo_message)>;

// Gives 0 or 1 instead of liblo's byte count, so that callers can combine results with |=.
int sendMessage(lo_address target, const char* address, const Fill& fill) {
    lo_message message = lo_message_new();
    fill(message);
    const int sent = lo_send_message(target, address, message);
    lo_message_free(message);
    return sent < 0 ? 1 : 0;
}

// A blob of the first `size` of 20 bytes; the message keeps a copy.
void addBlob(lo_message message, int size) {
    // The sizes used cover the padding to 4 bytes: 12 needs none, 13 and 1 need three bytes, 3
    // needs one. `size` must not exceed 20.
    unsigned char bytes[20] = {0,  1,  0x7f, 0x80, 0xff, 0x10, 6,  7,  8,  9,
                               10, 11, 12,   13,   14,   15,   16, 17, 18, 19};
    lo_blob blob = lo_blob_new(size, bytes);
    lo_message_add_blob(message, blob);
    lo_blob_free(blob);
}

int sendLetters(lo_address target) {
    uint8_t midi[4] = {0, 0x90, 0x3c, 0x7f};
    // All eight bytes differ, so a swapped or shifted byte shows in the result.
    const lo_timetag time = {0x12345678, 0x9abcdef0};
    // Each entry becomes a message of its own, sent in this order, so a test that compares the
    // output depends on the order. The smallest int32 is written as a subtraction because
    // 2147483648 does not fit an int. 9007199254740993 is 2^53 + 1, which a detour through double
    // would turn into 9007199254740992.
    const Fill fills[] = {
        [](lo_message m) { lo_message_add_int32(m, -2147483647 - 1); },
        [](lo_message m) { lo_message_add_int32(m, 2147483647); },
        [](lo_message m) { lo_message_add_float(m, 0.1F); },
        [](lo_message m) { lo_message_add_float(m, -0.0F); },
        [](lo_message m) { lo_message_add_float(m, 1e30F); },
        [](lo_message m) { lo_message_add_float(m, -INFINITY); },
        [](lo_message m) { lo_message_add_float(m, NAN); },
        [](lo_message m) { lo_message_add_float(m, 1e-7F); },
        [](lo_message m) { lo_message_add_string(m, "say \"hi\" \\ caf\xc3\xa9"); },
        [](lo_message m) { lo_message_add_string(m, ""); },
        [](lo_message m) { addBlob(m, 1); },
        [](lo_message m) { addBlob(m, 12); },
        [](lo_message m) { addBlob(m, 13); },
        [](lo_message m) { lo_message_add_int64(m, INT64_MIN); },
        [](lo_message m) { lo_message_add_int64(m, 9007199254740993LL); },
        [&time](lo_message m) { lo_message_add_timetag(m, time); },
        [](lo_message m) { lo_message_add_double(m, 123456789.125); },
        [](lo_message m) { lo_message_add_double(m, 1e-300); },
        [](lo_message m) { lo_message_add_symbol(m, "sym"); },
        [](lo_message m) { lo_message_add_char(m, 'c'); },
        [&midi](lo_message m) { lo_message_add_midi(m, midi); },
        [](lo_message m) { lo_message_add_true(m); },
        [](lo_message m) { lo_message_add_false(m); },
        [](lo_message m) { lo_message_add_nil(m); },
        [](lo_message m) { lo_message_add_infinitum(m); },
        [&](lo_message m) {
            lo_message_add_int32(m, 7);
            lo_message_add_float(m, 2.5F);
            lo_message_add_string(m, "x");
            // Three bytes of data need one byte of padding; a reader that miscounts it gets the
            // arguments behind it wrong.
            addBlob(m, 3);
            lo_message_add_int64(m, -5);
            lo_message_add_timetag(m, time);
            lo_message_add_double(m, -0.5);
            lo_message_add_symbol(m, "y");
            lo_message_add_char(m, 'z');
            lo_message_add_midi(m, midi);
            // This and the next three calls add only a type tag and no argument bytes.
            lo_message_add_true(m);
            lo_message_add_false(m);
            lo_message_add_nil(m);
            lo_message_add_infinitum(m);
        },
    };
    int failed = 0;
    // |= keeps sending after a failure and still remembers it.
    for (const auto& fill : fills)
        failed |= sendMessage(target, "/letters", fill);
    return failed;
}

int sendBundle(lo_address target, lo_timetag time, const char* address) {
    lo_bundle bundle = lo_bundle_new(time);
    lo_message message = lo_message_new();
    lo_message_add_int32(message, 5);
    lo_bundle_add_message(bundle, address, message);
    const int sent = lo_send_bundle(target, bundle);
    // Frees the message along with the bundle, so the message must not be freed separately.
    lo_bundle_free_recursive(bundle);
    return sent < 0 ? 1 : 0;
}

int sendBundles(lo_address target) {
    lo_timetag future;
    lo_timetag_now(&future);
    // Time tags count whole seconds in `sec`. Clearing `frac` makes the bundle due up to a second
    // short of an hour: from a clock at .75 it is 3599.25 seconds.
    future.sec += 3600;
    future.frac = 0;
    // OSC seconds count from 1900, so this tag lies in 1909.
    int failed = sendBundle(target, lo_timetag{0x12345678, 0x9abcdef0}, "/past");
    failed |= sendBundle(target, future, "/future");
    failed |= sendBundle(target, lo_timetag{0, 1}, "/immediate");  // LO_TT_IMMEDIATE, a C compound literal
    // A fraction of 0x80000000 is half a second. The inner tag is later than the outer one, as OSC
    // requires of a nested bundle.
    lo_bundle outer = lo_bundle_new(lo_timetag{0x22222222, 0x80000000});
    lo_bundle inner = lo_bundle_new(lo_timetag{0x33333333, 0});
    lo_message first = lo_message_new();
    lo_message_add_int32(first, 1);
    lo_message second = lo_message_new();
    lo_message_add_int32(second, 2);
    lo_bundle_add_message(outer, "/outer", first);
    lo_bundle_add_message(inner, "/inner", second);
    // The nested bundle comes behind "/outer" in the same packet, so a receiver meets message 1
    // before message 2.
    lo_bundle_add_bundle(outer, inner);
    failed |= lo_send_bundle(target, outer) < 0 ? 1 : 0;
    // Reaches the inner bundle and both messages through `outer`; freeing any of them here as well
    // would be a double free.
    lo_bundle_free_recursive(outer);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: lo_sender udp|tcp|slip PORT letters|bundles|numbered [COUNT]\n", stderr);
        // Status 2 sets a wrong command line apart from a failed send, which gives 1.
        return 2;
    }
    const std::string transport = argv[1];
    // SLIP is a framing on top of TCP, so "slip" takes the TCP branch here and is switched on
    // below, before anything is sent.
    lo_address target = lo_address_new_with_proto(transport == "udp" ? LO_UDP : LO_TCP, "127.0.0.1", argv[2]);
    if (target == nullptr || (transport == "slip" && lo_address_set_stream_slip(target, 1) != 0)) {
        std::fputs("lo_sender: no address\n", stderr);
        return 1;
    }
    const std::string set = argv[3];
    int failed = 0;
    if (set == "letters") {
        failed = sendLetters(target);
    } else if (set == "bundles") {
        failed = sendBundles(target);
    } else {
        // Without COUNT one message goes out; a COUNT of 3 sends 0, 1 and 2.
        const long count = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 1;
        for (long i = 0; i < count; ++i)
            failed |= lo_send(target, "/n", "i", static_cast<int>(i)) < 0 ? 1 : 0;
    }
    // The error text belongs to the address, so it is printed before the address is freed.
    if (failed != 0)
        std::fprintf(stderr, "lo_sender: %s\n", lo_address_errstr(target));
    lo_address_free(target);
    return failed;
}
