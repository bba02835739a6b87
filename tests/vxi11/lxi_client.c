/* liblxi (Debian's liblxi-dev) against our gateway, unchanged: it finds the gateway through
   the portmapper.  Usage: lxi_client DEVICE COMMAND EXPECTED; exits 0 when the answer to
   COMMAND is EXPECTED. */
#include <lxi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (lxi_init() != LXI_OK) return 1;
  const int device = lxi_connect("127.0.0.1", 0, argv[1], 5000, VXI11);
  if (device == LXI_ERROR) {
    fprintf(stderr, "lxi_connect %s failed\n", argv[1]);
    return 1;
  }
  char answer[4096];
  if (lxi_send(device, argv[2], (int)strlen(argv[2]), 5000) == LXI_ERROR) return 1;
  const int got = lxi_receive(device, answer, (int)sizeof answer - 1, 5000);
  lxi_disconnect(device);
  if (got < 0) {
    fprintf(stderr, "lxi_receive failed\n");
    return 1;
  }
  answer[got] = '\0';
  if (strcmp(answer, argv[3]) != 0) {
    fprintf(stderr, "answer %s, expected %s\n", answer, argv[3]);
    return 1;
  }
  return 0;
}
