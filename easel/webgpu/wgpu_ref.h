// Reference-counted ownership of WebGPU handles.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <utility>

namespace easel::webgpu {

// The primary template is declared but never defined, so a Ref of a handle type without a line in
// the list below fails to compile as soon as it needs to add or release a reference.
template <typename T>
struct RefTraits;

// Name is pasted into the C function names: (WGPUQueue, Queue) yields calls to wgpuQueueAddRef and
// wgpuQueueRelease. A new handle type needs a line here before a Ref alias for it can work.
#define EASEL_WGPU_REF_TRAITS(Type, Name)                  \
  template <>                                              \
  struct RefTraits<Type> {                                 \
    static void add_ref(Type h) { wgpu##Name##AddRef(h); } \
    static void release(Type h) { wgpu##Name##Release(h); } \
  };
EASEL_WGPU_REF_TRAITS(WGPUInstance, Instance)
EASEL_WGPU_REF_TRAITS(WGPUAdapter, Adapter)
EASEL_WGPU_REF_TRAITS(WGPUDevice, Device)
EASEL_WGPU_REF_TRAITS(WGPUQueue, Queue)
EASEL_WGPU_REF_TRAITS(WGPUSurface, Surface)
EASEL_WGPU_REF_TRAITS(WGPUTexture, Texture)
EASEL_WGPU_REF_TRAITS(WGPUTextureView, TextureView)
EASEL_WGPU_REF_TRAITS(WGPUSampler, Sampler)
EASEL_WGPU_REF_TRAITS(WGPUBindGroup, BindGroup)
EASEL_WGPU_REF_TRAITS(WGPUBindGroupLayout, BindGroupLayout)
EASEL_WGPU_REF_TRAITS(WGPUPipelineLayout, PipelineLayout)
EASEL_WGPU_REF_TRAITS(WGPURenderPipeline, RenderPipeline)
EASEL_WGPU_REF_TRAITS(WGPUShaderModule, ShaderModule)
EASEL_WGPU_REF_TRAITS(WGPUBuffer, Buffer)
EASEL_WGPU_REF_TRAITS(WGPUCommandEncoder, CommandEncoder)
EASEL_WGPU_REF_TRAITS(WGPUCommandBuffer, CommandBuffer)
EASEL_WGPU_REF_TRAITS(WGPURenderPassEncoder, RenderPassEncoder)
EASEL_WGPU_REF_TRAITS(WGPUComputePipeline, ComputePipeline)
EASEL_WGPU_REF_TRAITS(WGPUComputePassEncoder, ComputePassEncoder)
#undef EASEL_WGPU_REF_TRAITS

// Owns one reference; copying adds one, destruction releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Left implicit so that nullptr can be returned or assigned as an empty Ref; assigning it
  // releases the handle held before.
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller owns (what wgpu*Create* returns).
  static Ref adopt(T handle) {
    // No reference is added here, so adopting one owned reference twice would release it twice.
    Ref ref;
    ref.handle_ = handle;
    return ref;
  }
  // Adds a reference to a handle owned elsewhere.
  static Ref share(T handle) {
    if (handle != nullptr) {
      RefTraits<T>::add_ref(handle);
    }
    return adopt(handle);
  }
  Ref(const Ref& other) : handle_(other.handle_) {
    if (handle_ != nullptr) {
      RefTraits<T>::add_ref(handle_);
    }
  }
  // The source is left null, so its destructor releases nothing and the count stays unchanged.
  Ref(Ref&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // The by-value parameter has already been copied or moved, so the swap leaves the old handle in
  // other, whose destructor releases it. Self-assignment works for the same reason.
  Ref& operator=(Ref other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (handle_ != nullptr) {
      // handle_ is nulled before release runs, so a second reset or the destructor finds nothing
      // left to release.
      RefTraits<T>::release(std::exchange(handle_, nullptr));
    }
  }
  // The handle is borrowed: no reference is added, so it must not be released by the caller or
  // outlive the last owner.
  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  T handle_ = nullptr;
};

using Instance = Ref<WGPUInstance>;
using Adapter = Ref<WGPUAdapter>;
using Device = Ref<WGPUDevice>;
using Queue = Ref<WGPUQueue>;
using Surface = Ref<WGPUSurface>;
using Texture = Ref<WGPUTexture>;
using TextureView = Ref<WGPUTextureView>;
using Sampler = Ref<WGPUSampler>;
using BindGroup = Ref<WGPUBindGroup>;
using BindGroupLayout = Ref<WGPUBindGroupLayout>;
using PipelineLayout = Ref<WGPUPipelineLayout>;
using RenderPipeline = Ref<WGPURenderPipeline>;
using ShaderModule = Ref<WGPUShaderModule>;
using Buffer = Ref<WGPUBuffer>;
using CommandEncoder = Ref<WGPUCommandEncoder>;
using CommandBuffer = Ref<WGPUCommandBuffer>;
using RenderPassEncoder = Ref<WGPURenderPassEncoder>;
using ComputePipeline = Ref<WGPUComputePipeline>;
using ComputePassEncoder = Ref<WGPUComputePassEncoder>;

// WGPU_STRLEN tells WebGPU to find the end by the terminating null. The view points at text
// without copying it, so text must stay alive while the view is used.
inline WGPUStringView string_view(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }
// A null pointer with WGPU_STRLEN is how webgpu.h spells an absent string, as distinct from an
// empty one.
inline WGPUStringView no_label() { return WGPUStringView{nullptr, WGPU_STRLEN}; }

}  // namespace easel::webgpu
