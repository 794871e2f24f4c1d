/* The least a sender of the fader message can do: the packet is ready-made
 * and the process makes the socket calls that vantrel makes for it (socket,
 * SO_BROADCAST, connect, send, close). Linked statically it is the physical
 * limit; built as a hardened PIE and linked dynamically (floor_sender) it is
 * the floor of any hardened program that loads the C library. The whole-send
 * benchmark measures the senders against both.
 *
 * usage: limit_sender PORT   (sends to 127.0.0.1) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

/* "/mixer/fader1" ,f 0.75 */
static const unsigned char packet[24] = {0x2f, 0x6d, 0x69, 0x78, 0x65, 0x72, 0x2f, 0x66,
                                         0x61, 0x64, 0x65, 0x72, 0x31, 0x00, 0x00, 0x00,
                                         0x2c, 0x66, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00};

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    struct sockaddr_in receiver = {0};
    receiver.sin_family = AF_INET;
    receiver.sin_port = htons((unsigned short)atoi(argv[1]));
    receiver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        connect(fd, (const struct sockaddr*)&receiver, sizeof receiver) != 0 ||
        send(fd, packet, sizeof packet, MSG_NOSIGNAL) != (ssize_t)sizeof packet) {
        return 2;
    }
    close(fd);
    return 0;
}
