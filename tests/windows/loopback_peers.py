"""What the wine tests share: the fader packet, and a TCP receiver of
their own on the Linux side that a program under wine connects to."""
import socket
import threading

FADER = bytes.fromhex("2f6d697865722f6661646572310000002c6600003f400000")
FADER_WORDS = ["--address", "/mixer/fader1", "--arg", "0.75", "--type", "f"]


def tcp_receive(send, family=socket.AF_INET, host="127.0.0.1"):
    """Listens on `host`, runs send(port), which starts a program that
    connects there and sends, and gives what send returned and every byte
    of the one connection it made, up to its end."""
    with socket.socket(family, socket.SOCK_STREAM) as listener:
        listener.bind((host, 0))
        listener.listen()
        listener.settimeout(30)
        port = listener.getsockname()[1]
        received = bytearray()

        def receive():
            connection, _ = listener.accept()
            with connection:
                while chunk := connection.recv(4096):
                    received.extend(chunk)

        reader = threading.Thread(target=receive)
        reader.start()
        result = send(port)
        reader.join(60)
        return result, bytes(received)
