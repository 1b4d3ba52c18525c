// A fixture for tests of the GX API: the command-processor fixture (fresh GX
// state, FIFO buffer and recording services) plus a freshly reset shadow, no
// open primitive, and readers of what the API appended to the FIFO buffer,
// as bytes or as one line per packet ("CP 50 00000200", "XF 1008 00000000",
// "BP 22000006", "INVL_VC", "ARRAY 7 <address> 1024 0", the texture
// commands "BIND_TEXTURE map 5 data <address> 32x16 format 1 tlut 3 mip 0 id
// 9 gen 1", "BIND_TLUT name 3 data <address> format 1 entries 256 id 4 gen
// 2", "EVICT_TLUT 4", "EVICT_COPY <address>", "INVALIDATE_TEXTURES"; any
// other byte as "BYTE xx").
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
    } else if (op == 0x50 && left >= 37 && b[p + 1] == 0 && b[p + 2] == 0x30) {
      const uint64_t address = uint64_t{be32(b, p + 4)} << 32 | be32(b, p + 8);
      out.push_back(fmt::format("BIND_TEXTURE map {} data {:X} {}x{} format {} tlut {} mip {} id {} gen {}", b[p + 3],
                                address, be32(b, p + 12), be32(b, p + 16), be32(b, p + 20), be32(b, p + 24), b[p + 28],
                                be32(b, p + 29), be32(b, p + 33)));
      p += 37;
    } else if (op == 0x50 && left >= 26 && b[p + 1] == 0 && b[p + 2] == 0x31) {
      const uint64_t address = uint64_t{be32(b, p + 4)} << 32 | be32(b, p + 8);
      out.push_back(fmt::format("BIND_TLUT name {} data {:X} format {} entries {} id {} gen {}", b[p + 3], address,
                                be32(b, p + 12), uint32_t{b[p + 16]} << 8 | b[p + 17], be32(b, p + 18),
                                be32(b, p + 22)));
      p += 26;
    } else if (op == 0x50 && left >= 7 && b[p + 1] == 0 && b[p + 2] == 0x33) {
      out.push_back(fmt::format("EVICT_TLUT {}", be32(b, p + 3)));
      p += 7;
    } else if (op == 0x50 && left >= 11 && b[p + 1] == 0 && b[p + 2] == 0x34) {
      out.push_back(fmt::format("EVICT_COPY {:X}", uint64_t{be32(b, p + 3)} << 32 | be32(b, p + 7)));
      p += 11;
    } else if (op == 0x50 && left >= 3 && b[p + 1] == 0 && b[p + 2] == 0x35) {
      out.push_back("INVALIDATE_TEXTURES");
      p += 3;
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
