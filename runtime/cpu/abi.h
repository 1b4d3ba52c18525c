// Host functions with ordinary signatures standing in for guest functions.
//
// The guest caller placed arguments by the PowerPC convention: integers in
// r3..r10 and then on its stack at r1 + 8, r1 + 12, ...; floats in f1..f13,
// each kind counted on its own. The result goes into r3. The loading code is
// generated per signature at compile time, so a call costs the register reads
// and the one call; only a ninth integer argument and beyond touch guest memory.
#pragma once

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"

template <typename Sig>
struct AbiTrampoline;

template <typename R, typename... Args>
struct AbiTrampoline<R(Args...)> {
  template <typename T>
  static constexpr bool kIsInt32 = std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>;

  static_assert(((kIsInt32<Args> || std::is_same_v<Args, float>) && ...),
                "guest-callable host functions take 32-bit integers and floats only");
  static_assert(std::is_void_v<R> || kIsInt32<R>, "guest-callable host functions return nothing or a 32-bit integer");

  // The next argument of type T: integers advance i, floats advance j.
  template <typename T>
  static T LoadArgument(CpuContext* ctx, uint64_t& i, uint64_t& j) {
    if constexpr (std::is_same_v<T, float>) {
      if (j >= 13) throw std::out_of_range("FPR argument overflow");
      // Converted under the current host floating-point mode, as guest code would.
      const auto value = static_cast<float>(std::bit_cast<double>(ctx->fpr[1 + j]));
      ++j;
      return value;
    } else {
      static_assert(kIsInt32<T>);
      uint32_t bits;
      if (i < 8) {
        bits = ctx->gpr[3 + i];
      } else {
        // Stack arguments follow the caller's back chain and LR save words.
        bits = Memory::Read32(static_cast<uint32_t>(ctx->gpr[1] + 8 + 4 * (i - 8)));
      }
      ++i;
      return static_cast<T>(bits);
    }
  }

  // The context and counters go unused for a function without arguments.
  static std::tuple<Args...> BuildArgs([[maybe_unused]] CpuContext* ctx) {
    [[maybe_unused]] uint64_t i = 0;
    [[maybe_unused]] uint64_t j = 0;
    // Braced initialisation evaluates left to right, which fixes the order of
    // the index updates and of any guest memory reads.
    return std::tuple<Args...>{LoadArgument<Args>(ctx, i, j)...};
  }

  static void InvokeCpu(R (*function)(Args...), CpuContext* ctx) {
    auto args = BuildArgs(ctx);
    if constexpr (std::is_void_v<R>) {
      std::apply(function, std::move(args));
    } else {
      ctx->gpr[3] = static_cast<uint32_t>(std::apply(function, std::move(args)));
    }
  }
};

// The guest entry registered for host replacement F: F itself when it takes
// the register file, otherwise F behind the trampoline of its signature.
template <auto F>
struct AbiRawCpuThunk {
  static void Invoke(CpuContext* ctx) {
    using Function = std::remove_pointer_t<decltype(F)>;
    if constexpr (std::is_same_v<Function, void(CpuContext*)>) {
      F(ctx);
    } else {
      AbiTrampoline<Function>::InvokeCpu(F, ctx);
    }
  }
};
