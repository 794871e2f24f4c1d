/* Sends the fader message ("/mixer/fader1" ,f 0.75) to 127.0.0.1:PORT at a
 * steady rate, for the receiving benchmarks: each millisecond, RATE/1000
 * datagrams in one sendmmsg, at absolute times, so that a late wake-up is
 * caught up at once rather than spread. Prints "sent N" at the end.
 *
 * usage: rate_sender PORT RATE COUNT   (RATE messages a second, COUNT in all) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const unsigned char packet[24] = {0x2f, 0x6d, 0x69, 0x78, 0x65, 0x72, 0x2f, 0x66,
                                         0x61, 0x64, 0x65, 0x72, 0x31, 0x00, 0x00, 0x00,
                                         0x2c, 0x66, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00};

enum { mostPerMillisecond = 1024 };

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: rate_sender PORT RATE COUNT\n", stderr);
        return 2;
    }
    const long rate = atol(argv[2]);
    const long count = atol(argv[3]);
    long perMillisecond = rate / 1000 > 0 ? rate / 1000 : 1;
    if (perMillisecond > mostPerMillisecond) {
        perMillisecond = mostPerMillisecond;
    }
    struct sockaddr_in receiver;
    memset(&receiver, 0, sizeof receiver);
    receiver.sin_family = AF_INET;
    receiver.sin_port = htons((unsigned short)atoi(argv[1]));
    receiver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&receiver, sizeof receiver) != 0) {
        return 1;
    }
    static struct mmsghdr headers[mostPerMillisecond];
    struct iovec piece = {(void*)packet, sizeof packet};
    for (int i = 0; i < mostPerMillisecond; ++i) {
        headers[i].msg_hdr.msg_iov = &piece;
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    /* Slower rates than one a millisecond wait longer between sends. */
    const long stepNanoseconds = rate >= 1000 ? 1000000L : 1000000000L / rate;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long sent = 0;
    while (sent < count) {
        const long now = count - sent < perMillisecond ? count - sent : perMillisecond;
        long done = 0;
        while (done < now) {
            const int got = sendmmsg(fd, headers, (unsigned)(now - done), 0);
            if (got <= 0) {
                break; /* a full socket buffer: the receiver's side shows the loss */
            }
            done += got;
        }
        sent += now;
        next.tv_nsec += stepNanoseconds;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    printf("sent %ld\n", sent);
    close(fd);
    return 0;
}
