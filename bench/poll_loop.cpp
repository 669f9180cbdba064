// What a key wait that looks at the line every 100 ms costs while nothing happens.
#include <poll.h>

int main() {
  pollfd p{0, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, 100) > 0) return 0;
  }
}
