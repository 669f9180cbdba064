// libFuzzer entry: the body is vel::fuzz::replay in targets.hpp, shared with the regression test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::replay({data, size});
  return 0;
}
