// The floor of an idle process: blocked in poll() on its input with no timeout. With an argument
// it first writes one byte, the start-up baseline's "first byte to the caller".
#include <poll.h>
#include <unistd.h>

int main(int argc, char**) {
  if (argc > 1 && ::write(1, "x", 1) != 1) return 1;
  pollfd p{0, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) > 0) return 0;
  }
}
