// libFuzzer entry: the body is vel::fuzz::key_sequences in targets.hpp, shared with the regression
// test.
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::fuzz::key_sequences({data, size});
  return 0;
}
