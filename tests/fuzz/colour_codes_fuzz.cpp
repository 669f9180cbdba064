// libFuzzer entry: the body is vel::fuzz::colour_codes in targets.hpp, shared with the regression
// test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::colour_codes({data, size});
  return 0;
}
