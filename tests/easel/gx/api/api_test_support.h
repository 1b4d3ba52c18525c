// A fixture for tests of the GX API: the command-processor fixture (fresh GX
// state, FIFO buffer and recording services) plus a freshly reset shadow, no
// open primitive, and readers of what the API appended to the FIFO buffer,
// as bytes or as one line per packet ("CP 50 00000200", "XF 1008 00000000",
// "BP 22000006", "INVL_VC", "ARRAY 7 <address> 1024 0"; any other byte as
// "BYTE xx").
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/gx/shadow.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace api_test {

using namespace fifo_test;

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline std::vector<std::string> describe_packets(const std::vector<uint8_t>& b) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < b.size()) {
    const uint8_t op = b[p];
    const size_t left = b.size() - p;
    if (op == 0x08 && left >= 6) {
      out.push_back(fmt::format("CP {:02X} {:08X}", b[p + 1], be32(b, p + 2)));
      p += 6;
    } else if (op == 0x10 && left >= 5 && left >= 5 + 4 * size_t{(be32(b, p + 1) >> 16) + 1}) {
      const uint32_t header = be32(b, p + 1);
      std::string line = fmt::format("XF {:04X}", header & 0xFFFF);
      for (uint32_t i = 0; i <= header >> 16; ++i) {
        line += fmt::format(" {:08X}", be32(b, p + 5 + 4 * i));
      }
      out.push_back(line);
      p += 5 + 4 * size_t{(header >> 16) + 1};
    } else if (op == 0x61 && left >= 5) {
      out.push_back(fmt::format("BP {:08X}", be32(b, p + 1)));
      p += 5;
    } else if (op == 0x48) {
      out.push_back("INVL_VC");
      p += 1;
    } else if (op == 0x50 && left >= 16 && b[p + 1] == 0 && (b[p + 2] & 0xF0) == 0x10) {
      const uint64_t address = uint64_t{be32(b, p + 3)} << 32 | be32(b, p + 7);
      out.push_back(fmt::format("ARRAY {} {:X} {} {}", b[p + 2] & 0x0F, address, be32(b, p + 11), b[p + 15]));
      p += 16;
    } else {
      out.push_back(fmt::format("BYTE {:02X}", op));
      p += 1;
    }
  }
  return out;
}

class ApiTest : public FifoTest {
 protected:
  void SetUp() override {
    FifoTest::SetUp();
    GXEnd();  // closes a primitive a failed test may have left open
    easel::gx::reset_shadow();
    easel::gx::api_test_seams::reset_api_log_counters();
    settle();
  }

  // The FIFO buffer's bytes, which are then forgotten.
  std::vector<uint8_t> take_bytes() {
    std::vector<uint8_t> bytes(get_buffer_data(), get_buffer_data() + get_buffer_size());
    clear_buffer();
    return bytes;
  }
  std::vector<std::string> take_packets() { return describe_packets(take_bytes()); }

  // Sends the pending shadow state and decodes everything into the GX
  // state.
  void flush_and_drain() {
    GXFlush();
    drain();
  }
};

}  // namespace api_test
