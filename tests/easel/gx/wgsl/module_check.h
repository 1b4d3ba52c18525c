// Creating shader modules on the test device inside a validation error
// scope, with what the device said about them: the scope's error and the
// module's compilation messages (errors, warnings, notes).
#pragma once

#include "easel/webgpu/gpu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wgsl_test {

// Runs a shader module creation on the global test device and gathers the device's verdict in one
// value. check_module wraps the caller's create function in a validation error scope, waits for
// the scope's result, then asks the module for its compilation messages. Read completed first:
// when it is false, an empty error or message list proves nothing. create_wgsl_module supplies a
// module from raw text, for callers that have no shader config to build from.
struct ModuleCheck {
  easel::webgpu::ShaderModule module;
  std::string error;                  // empty when the scope caught none
  std::vector<std::string> messages;  // "line:column: text"
  bool completed = false;             // both answers arrived
};

// Runs create between pushing and popping a validation error scope.
inline ModuleCheck check_module(const std::function<easel::webgpu::ShaderModule()>& create) {
  namespace wgpu = easel::webgpu;
  ModuleCheck check;
  // The push has to come before create(), since a scope catches only errors raised while it is
  // open.
  wgpuDevicePushErrorScope(wgpu::g_device.get(), WGPUErrorFilter_Validation);
  check.module = create();

  struct Scope {
    bool done = false;
    std::string error;
  };
  // The callbacks are captureless lambdas, as a C function pointer requires, so their results
  // travel through userdata1 into shared state.
  const auto scope = std::make_shared<Scope>();
  WGPUPopErrorScopeCallbackInfo popInfo{};
  // In this mode the callback runs only inside wgpuInstanceWaitAny, so a successful wait means the
  // scope's fields are already filled.
  popInfo.mode = WGPUCallbackMode_WaitAnyOnly;
  popInfo.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata1,
                        void*) {
    const std::shared_ptr<Scope> s = wgpu::take_from_callback<Scope>(userdata1);
    s->done = status == WGPUPopErrorScopeStatus_Success;
    if (type != WGPUErrorType_NoError) {
      // The view carries its own length and need not end in a zero. The placeholder keeps the
      // error non-empty, so an error without text is not mistaken for success.
      s->error = message.data != nullptr ? std::string(message.data, message.length) : "(no message)";
    }
  };
  popInfo.userdata1 = wgpu::share_with_callback(scope);
  WGPUFutureWaitInfo popWait{};
  popWait.future = wgpuDevicePopErrorScope(wgpu::g_device.get(), popInfo);
  // The timeout is in nanoseconds, so this waits at most 10 seconds; running out leaves popped
  // false.
  const bool popped =
      wgpuInstanceWaitAny(wgpu::g_instance.get(), 1, &popWait, 10'000'000'000ull) == WGPUWaitStatus_Success;
  check.error = scope->error;

  struct Info {
    bool done = false;
    std::vector<std::string> messages;
  };
  const auto info = std::make_shared<Info>();
  bool informed = false;
  // Without a module there is nothing to query, so informed stays false and the check counts as
  // incomplete.
  if (check.module) {
    WGPUCompilationInfoCallbackInfo infoCallback{};
    infoCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    infoCallback.callback = [](WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* compilation,
                               void* userdata1, void*) {
      const std::shared_ptr<Info> i = wgpu::take_from_callback<Info>(userdata1);
      i->done = status == WGPUCompilationInfoRequestStatus_Success;
      if (compilation == nullptr) {
        return;
      }
      for (size_t m = 0; m < compilation->messageCount; ++m) {
        const WGPUCompilationMessage& message = compilation->messages[m];
        i->messages.push_back(std::to_string(message.lineNum) + ":" + std::to_string(message.linePos) + ": " +
                              std::string(message.message.data, message.message.length));
      }
    };
    infoCallback.userdata1 = wgpu::share_with_callback(info);
    WGPUFutureWaitInfo infoWait{};
    infoWait.future = wgpuShaderModuleGetCompilationInfo(check.module.get(), infoCallback);
    informed =
        wgpuInstanceWaitAny(wgpu::g_instance.get(), 1, &infoWait, 10'000'000'000ull) == WGPUWaitStatus_Success;
  }
  check.messages = info->messages;
  // The wait and the status are tested separately, because a callback can arrive in time and still
  // report failure.
  check.completed = popped && scope->done && informed && info->done;
  return check;
}

// A module from WGSL text, as build_shader creates one.
inline easel::webgpu::ShaderModule create_wgsl_module(const std::string& text) {
  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  // WGPU_STRLEN makes the API measure the text up to its terminating zero. The view does not own
  // the text, which must stay alive through the create call.
  source.code = WGPUStringView{text.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &source.chain;
  return easel::webgpu::ShaderModule::adopt(
      wgpuDeviceCreateShaderModule(easel::webgpu::g_device.get(), &descriptor));
}

}  // namespace wgsl_test
