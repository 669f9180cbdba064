// libFuzzer entry: the body is vel::fuzz::cast_json in targets.hpp, shared with the regression
// test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::cast_json({data, size});
  return 0;
}
