// libFuzzer entry: the body is vel::fuzz::keys in targets.hpp, shared with the regression test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::keys({data, size});
  return 0;
}
