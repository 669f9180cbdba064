// libFuzzer entry: the body is vel::fuzz::number in targets.hpp, shared with the regression test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::number({data, size});
  return 0;
}
