// libFuzzer entry: the body is vel::fuzz::caller_line in targets.hpp, shared with the test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::caller_line({data, size});
  return 0;
}
