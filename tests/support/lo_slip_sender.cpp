// Sends OSC messages over TCP with liblo, SLIP-framed as liblo frames them:
//
//   lo_slip_sender PORT ADDRESS COUNT
//
// sends COUNT messages to ADDRESS on 127.0.0.1:PORT, each with one int32,
// its index (0, 1, ...). Ends with status 1 if a send fails.
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: lo_slip_sender PORT ADDRESS COUNT\n", stderr);
        return 2;
    }
    lo_address target = lo_address_new_with_proto(LO_TCP, "127.0.0.1", argv[1]);
    if (target == nullptr || lo_address_set_stream_slip(target, 1) != 0) {
        std::fputs("lo_slip_sender: no address\n", stderr);
        return 1;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    int status = 0;
    for (long i = 0; i < count && status == 0; ++i) {
        if (lo_send(target, argv[2], "i", static_cast<int>(i)) < 0) {
            std::fprintf(stderr, "lo_slip_sender: %s\n", lo_address_errstr(target));
            status = 1;
        }
    }
    lo_address_free(target);
    return status;
}
