// The part of Dawn's WebGPU C API that easel calls.
//
// The library we link (libwebgpu_wrapper.so from the npm package
// bun-webgpu-linux-x64 0.1.7, a Dawn build of late June 2025) ships no
// header. These declarations follow Dawn's own API description of that
// revision; tests/easel/check_webgpu_header.py compares every struct and enum
// below with it (member order, enum values, chained-struct types), so extend
// this file only together with that check passing.
//
// Conventions of this build worth knowing: callback-info structs are passed by
// value; callbacks end with (message, userdata1, userdata2); flags are 64-bit;
// counts are size_t; a string view whose length is WGPU_STRLEN is
// NUL-terminated. Dawn-only enum values carry the 0x0005xxxx prefix, the
// compatibility-mode ones 0x0002xxxx.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the C types, enum values and entry points through which easel creates WebGPU objects,
// records GPU work and gets results back. An instance yields a surface directly and an adapter
// through a callback; the adapter yields a device the same way, and the device creates buffers,
// textures, pipelines and command encoders. Passes are recorded into an encoder, finished into a
// command buffer and submitted to the device's queue. Asynchronous calls return a WGPUFuture, and
// their callbacks run according to a WGPUCallbackMode. The structs cross a binary boundary into
// the linked library, so field order, widths and numeric values must match it exactly.
typedef uint32_t WGPUBool;
// The usage, stage, write-mask and map-mode types below are all aliases of this one integer type,
// so the compiler accepts one kind of flag where another is expected. The bits do not agree:
// CopySrc is 1 for a texture, but 1 in a buffer usage means MapRead.
typedef uint64_t WGPUFlags;

// These handles point to structs that have no definition here, so callers can store, compare and
// pass them but not look inside. The distinct struct tags let the compiler reject a WGPUBuffer
// passed as a WGPUTexture. Objects are reference counted through AddRef and Release functions;
// copying the pointer alone adds no reference.
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;

#define WGPU_STRLEN SIZE_MAX
// Stands for the rest of the buffer from the given offset, for 64-bit sizes such as those of bind
// group entries and vertex or index buffers. With a 256-byte buffer and offset 64 it covers 192
// bytes.
#define WGPU_WHOLE_SIZE UINT64_MAX
// Mapping sizes are size_t, so they have their own sentinel. Where size_t is 32 bits wide, this
// value and WGPU_WHOLE_SIZE differ and cannot stand in for each other.
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
// Marks bytesPerRow or rowsPerImage as not given, which is accepted where the copy is small enough
// not to need it, such as a single row. Zero is an actual stride, not a way to leave the field
// out.
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX
// In a required limit this asks for the default instead of a particular number. A zero-filled
// WGPULimits holds explicit zeros, so fields without a request should be set to this value.
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
// Counterpart for the 64-bit limits, such as maxBufferSize. The 32-bit sentinel would be read
// there as the real number 4294967295.
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
// Lets the view dimension decide how many layers a view covers: one for 2D, six for a cube, and
// the remaining layers for array views.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
// In a texture view this takes the remaining levels: with 5 levels and baseMipLevel 2 the view
// holds levels 2, 3 and 4. It is not a count for creating a texture, which needs a real number.
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
// Required in depthSlice when the color attachment's view is not 3D. A zero-filled attachment
// names slice 0 instead, which fails validation for a 2D view.
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
// Skips one of the two timestamps of a pass. Leaving the index at 0 would write to query 0.
#define WGPU_QUERY_SET_INDEX_UNDEFINED UINT32_MAX

// Pairs a pointer with a byte count and does not own the characters, so the caller must keep them
// alive for as long as the receiver needs them. Null data with WGPU_STRLEN means no string was
// given, while a length of 0 means an empty string; a zero-filled view is therefore empty, not
// absent.
typedef struct WGPUStringView {
    char const * data;
    size_t length;
} WGPUStringView;

// Tells the library which struct surrounds a WGPUChainedStruct header. The tag must belong to the
// struct that carries it, as ShaderSourceWGSL does to WGPUShaderSourceWGSL; with a wrong tag the
// library would read the memory using another struct's layout.
typedef enum WGPUSType {
    WGPUSType_ShaderSourceSPIRV = 0x00000001,
    WGPUSType_ShaderSourceWGSL = 0x00000002,
    WGPUSType_RenderPassMaxDrawCount = 0x00000003,
    WGPUSType_SurfaceSourceMetalLayer = 0x00000004,
    WGPUSType_SurfaceSourceWindowsHWND = 0x00000005,
    WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
    WGPUSType_SurfaceSourceWaylandSurface = 0x00000007,
    WGPUSType_SurfaceSourceAndroidNativeWindow = 0x00000008,
    WGPUSType_SurfaceSourceXCBWindow = 0x00000009,
    WGPUSType_SurfaceColorManagement = 0x0000000A,
    WGPUSType_RequestAdapterWebXROptions = 0x0000000B,
    WGPUSType_CompatibilityModeLimits = 0x00020000,
    WGPUSType_TextureBindingViewDimensionDescriptor = 0x00020001,
    WGPUSType_EmscriptenSurfaceSourceCanvasHTMLSelector = 0x00040000,
    WGPUSType_SurfaceDescriptorFromWindowsCoreWindow = 0x00050000,
    WGPUSType_ExternalTextureBindingEntry = 0x00050001,
    WGPUSType_ExternalTextureBindingLayout = 0x00050002,
    WGPUSType_SurfaceDescriptorFromWindowsUWPSwapChainPanel = 0x00050003,
    WGPUSType_DawnTextureInternalUsageDescriptor = 0x00050004,
    WGPUSType_DawnEncoderInternalUsageDescriptor = 0x00050005,
    WGPUSType_DawnInstanceDescriptor = 0x00050006,
    WGPUSType_DawnCacheDeviceDescriptor = 0x00050007,
    WGPUSType_DawnAdapterPropertiesPowerPreference = 0x00050008,
    WGPUSType_DawnBufferDescriptorErrorInfoFromWireClient = 0x00050009,
    WGPUSType_DawnTogglesDescriptor = 0x0005000A,
    WGPUSType_DawnShaderModuleSPIRVOptionsDescriptor = 0x0005000B,
    WGPUSType_RequestAdapterOptionsLUID = 0x0005000C,
    WGPUSType_RequestAdapterOptionsGetGLProc = 0x0005000D,
    WGPUSType_RequestAdapterOptionsD3D11Device = 0x0005000E,
    WGPUSType_DawnRenderPassColorAttachmentRenderToSingleSampled = 0x0005000F,
    WGPUSType_RenderPassPixelLocalStorage = 0x00050010,
    WGPUSType_PipelineLayoutPixelLocalStorage = 0x00050011,
    WGPUSType_BufferHostMappedPointer = 0x00050012,
    WGPUSType_AdapterPropertiesMemoryHeaps = 0x00050013,
    WGPUSType_AdapterPropertiesD3D = 0x00050014,
    WGPUSType_AdapterPropertiesVk = 0x00050015,
    WGPUSType_DawnWireWGSLControl = 0x00050016,
    WGPUSType_DawnWGSLBlocklist = 0x00050017,
    WGPUSType_DawnDrmFormatCapabilities = 0x00050018,
    WGPUSType_ShaderModuleCompilationOptions = 0x00050019,
    WGPUSType_ColorTargetStateExpandResolveTextureDawn = 0x0005001A,
    WGPUSType_RenderPassDescriptorExpandResolveRect = 0x0005001B,
    WGPUSType_SharedTextureMemoryVkDedicatedAllocationDescriptor = 0x0005001C,
    WGPUSType_SharedTextureMemoryAHardwareBufferDescriptor = 0x0005001D,
    WGPUSType_SharedTextureMemoryDmaBufDescriptor = 0x0005001E,
    WGPUSType_SharedTextureMemoryOpaqueFDDescriptor = 0x0005001F,
    WGPUSType_SharedTextureMemoryZirconHandleDescriptor = 0x00050020,
    WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor = 0x00050021,
    WGPUSType_SharedTextureMemoryD3D11Texture2DDescriptor = 0x00050022,
    WGPUSType_SharedTextureMemoryIOSurfaceDescriptor = 0x00050023,
    WGPUSType_SharedTextureMemoryEGLImageDescriptor = 0x00050024,
    WGPUSType_SharedTextureMemoryInitializedBeginState = 0x00050025,
    WGPUSType_SharedTextureMemoryInitializedEndState = 0x00050026,
    WGPUSType_SharedTextureMemoryVkImageLayoutBeginState = 0x00050027,
    WGPUSType_SharedTextureMemoryVkImageLayoutEndState = 0x00050028,
    WGPUSType_SharedTextureMemoryD3DSwapchainBeginState = 0x00050029,
    WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor = 0x0005002A,
    WGPUSType_SharedFenceVkSemaphoreOpaqueFDExportInfo = 0x0005002B,
    WGPUSType_SharedFenceSyncFDDescriptor = 0x0005002C,
    WGPUSType_SharedFenceSyncFDExportInfo = 0x0005002D,
    WGPUSType_SharedFenceVkSemaphoreZirconHandleDescriptor = 0x0005002E,
    WGPUSType_SharedFenceVkSemaphoreZirconHandleExportInfo = 0x0005002F,
    WGPUSType_SharedFenceDXGISharedHandleDescriptor = 0x00050030,
    WGPUSType_SharedFenceDXGISharedHandleExportInfo = 0x00050031,
    WGPUSType_SharedFenceMTLSharedEventDescriptor = 0x00050032,
    WGPUSType_SharedFenceMTLSharedEventExportInfo = 0x00050033,
    WGPUSType_SharedBufferMemoryD3D12ResourceDescriptor = 0x00050034,
    WGPUSType_StaticSamplerBindingLayout = 0x00050035,
    WGPUSType_YCbCrVkDescriptor = 0x00050036,
    WGPUSType_SharedTextureMemoryAHardwareBufferProperties = 0x00050037,
    WGPUSType_AHardwareBufferProperties = 0x00050038,
    // The numbering jumps from 0x00050038 to 0x0005003A here, so values cannot be worked out by
    // counting members.
    WGPUSType_DawnTexelCopyBufferRowAlignmentLimits = 0x0005003A,
    WGPUSType_AdapterPropertiesSubgroupMatrixConfigs = 0x0005003B,
    WGPUSType_SharedFenceEGLSyncDescriptor = 0x0005003C,
    WGPUSType_SharedFenceEGLSyncExportInfo = 0x0005003D,
    WGPUSType_DawnInjectedInvalidSType = 0x0005003E,
    // This value carries the 0x0004 prefix although its neighbours carry 0x0005. It has to be kept
    // as it stands, because the library compares the whole number.
    WGPUSType_DawnCompilationMessageUtf16 = 0x0004003F,
    WGPUSType_DawnFakeBufferOOMForTesting = 0x00050040,
    WGPUSType_SurfaceDescriptorFromWindowsWinUISwapChainPanel = 0x00050041,
    WGPUSType_DawnDeviceAllocatorControl = 0x00050042,
    WGPUSType_DawnHostMappedPointerLimits = 0x00050043,
    WGPUSType_RenderPassDescriptorResolveRect = 0x00050044,
    WGPUSType_RequestAdapterWebGPUBackendOptions = 0x00050045,
    WGPUSType_DawnFakeDeviceInitializeErrorForTesting = 0x00050046,
    // Widens the enum to 32 bits so that its size in structs and arguments is fixed. It is not a
    // value to pass, and the enums below close with the same member for the same purpose.
    WGPUSType_Force32 = 0x7FFFFFFF
} WGPUSType;

// TimedOut means that no future completed within the allowed time, which is a normal result when
// polling; Error means that the wait itself could not be carried out.
typedef enum WGPUWaitStatus {
    WGPUWaitStatus_Success = 0x00000001,
    WGPUWaitStatus_TimedOut = 0x00000002,
    WGPUWaitStatus_Error = 0x00000003,
    WGPUWaitStatus_Force32 = 0x7FFFFFFF
} WGPUWaitStatus;

// Chooses where a callback may run, and with it what its userdata must withstand. Each later mode
// permits the places of the earlier ones and adds another.
typedef enum WGPUCallbackMode {
    // The callback runs inside wgpuInstanceWaitAny, so its future must be kept and waited on;
    // without such a wait the result is not delivered.
    WGPUCallbackMode_WaitAnyOnly = 0x00000001,
    // The callback may also run inside wgpuInstanceProcessEvents, which suits a loop that calls it
    // regularly.
    WGPUCallbackMode_AllowProcessEvents = 0x00000002,
    // The callback may run at any time, possibly on another thread or before the starting call
    // returns, so shared state it touches needs synchronisation and must be set up beforehand.
    WGPUCallbackMode_AllowSpontaneous = 0x00000003,
    WGPUCallbackMode_Force32 = 0x7FFFFFFF
} WGPUCallbackMode;

// The values start at 1, so a zero-initialised status variable equals none of them and can serve
// as "no answer yet". Unavailable means that no adapter fits the options, while Error reports a
// failed request.
typedef enum WGPURequestAdapterStatus {
    WGPURequestAdapterStatus_Success = 0x00000001,
    WGPURequestAdapterStatus_CallbackCancelled = 0x00000002,
    WGPURequestAdapterStatus_Unavailable = 0x00000003,
    WGPURequestAdapterStatus_Error = 0x00000004,
    WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF
} WGPURequestAdapterStatus;

// The device handle is usable only with Success. CallbackCancelled means that the request was
// dropped, for instance because the instance went away before it completed.
typedef enum WGPURequestDeviceStatus {
    WGPURequestDeviceStatus_Success = 0x00000001,
    WGPURequestDeviceStatus_CallbackCancelled = 0x00000002,
    WGPURequestDeviceStatus_Error = 0x00000003,
    WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF
} WGPURequestDeviceStatus;

// Compatibility asks for a reduced feature set that older graphics APIs can support, with the
// additional limits held by WGPUCompatibilityModeLimits. Core asks for the full WebGPU baseline.
typedef enum WGPUFeatureLevel {
    WGPUFeatureLevel_Undefined = 0x00000000,
    WGPUFeatureLevel_Compatibility = 0x00000001,
    WGPUFeatureLevel_Core = 0x00000002,
    WGPUFeatureLevel_Force32 = 0x7FFFFFFF
} WGPUFeatureLevel;

// A hint for machines with several GPUs, not a guarantee: a request for LowPower can still return
// a discrete GPU.
typedef enum WGPUPowerPreference {
    WGPUPowerPreference_Undefined = 0x00000000,
    WGPUPowerPreference_LowPower = 0x00000001,
    WGPUPowerPreference_HighPerformance = 0x00000002,
    WGPUPowerPreference_Force32 = 0x7FFFFFFF
} WGPUPowerPreference;

// Undefined leaves the choice of backend open in a request. Null is a backend that accepts calls
// without producing real rendering, so an adapter that reports it cannot show a picture.
typedef enum WGPUBackendType {
    WGPUBackendType_Undefined = 0x00000000,
    WGPUBackendType_Null = 0x00000001,
    WGPUBackendType_WebGPU = 0x00000002,
    WGPUBackendType_D3D11 = 0x00000003,
    WGPUBackendType_D3D12 = 0x00000004,
    WGPUBackendType_Metal = 0x00000005,
    WGPUBackendType_Vulkan = 0x00000006,
    WGPUBackendType_OpenGL = 0x00000007,
    WGPUBackendType_OpenGLES = 0x00000008,
    WGPUBackendType_Force32 = 0x7FFFFFFF
} WGPUBackendType;

// CPU marks a software implementation, which can be correct but far slower than hardware. The
// value is a report from the adapter and not a filter in the request options.
typedef enum WGPUAdapterType {
    WGPUAdapterType_DiscreteGPU = 0x00000001,
    WGPUAdapterType_IntegratedGPU = 0x00000002,
    WGPUAdapterType_CPU = 0x00000003,
    WGPUAdapterType_Unknown = 0x00000004,
    WGPUAdapterType_Force32 = 0x7FFFFFFF
} WGPUAdapterType;

// Optional capabilities. Support by the adapter is not enough: a feature has to be listed in
// requiredFeatures to be usable on the device, and listing one the adapter lacks makes the device
// request fail. Test with wgpuAdapterHasFeature first.
typedef enum WGPUFeatureName {
    WGPUFeatureName_DepthClipControl = 0x00000001,
    WGPUFeatureName_Depth32FloatStencil8 = 0x00000002,
    WGPUFeatureName_TimestampQuery = 0x00000003,
    WGPUFeatureName_TextureCompressionBC = 0x00000004,
    WGPUFeatureName_TextureCompressionBCSliced3D = 0x00000005,
    WGPUFeatureName_TextureCompressionETC2 = 0x00000006,
    WGPUFeatureName_TextureCompressionASTC = 0x00000007,
    WGPUFeatureName_TextureCompressionASTCSliced3D = 0x00000008,
    WGPUFeatureName_IndirectFirstInstance = 0x00000009,
    WGPUFeatureName_ShaderF16 = 0x0000000A,
    WGPUFeatureName_RG11B10UfloatRenderable = 0x0000000B,
    WGPUFeatureName_BGRA8UnormStorage = 0x0000000C,
    WGPUFeatureName_Float32Filterable = 0x0000000D,
    WGPUFeatureName_Float32Blendable = 0x0000000E,
    WGPUFeatureName_ClipDistances = 0x0000000F,
    WGPUFeatureName_DualSourceBlending = 0x00000010,
    WGPUFeatureName_Subgroups = 0x00000011,
    // Signals that the device offers the full core feature set and limits, as opposed to one
    // restricted to compatibility mode.
    WGPUFeatureName_CoreFeaturesAndLimits = 0x00000012,
    WGPUFeatureName_DawnInternalUsages = 0x00050000,
    WGPUFeatureName_DawnMultiPlanarFormats = 0x00050001,
    WGPUFeatureName_DawnNative = 0x00050002,
    WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses = 0x00050003,
    WGPUFeatureName_ImplicitDeviceSynchronization = 0x00050004,
    // The value 0x00050005 is not assigned in this list, so this member is one higher than its
    // position suggests.
    WGPUFeatureName_TransientAttachments = 0x00050006,
    WGPUFeatureName_MSAARenderToSingleSampled = 0x00050007,
    WGPUFeatureName_D3D11MultithreadProtected = 0x00050008,
    WGPUFeatureName_ANGLETextureSharing = 0x00050009,
    WGPUFeatureName_PixelLocalStorageCoherent = 0x0005000A,
    WGPUFeatureName_PixelLocalStorageNonCoherent = 0x0005000B,
    // This member and the next carry the 0x0004 prefix inside a run of 0x0005 values. The low
    // digits continue the count from 0x0005000B, but the prefix does not.
    WGPUFeatureName_Unorm16TextureFormats = 0x0004000C,
    WGPUFeatureName_Snorm16TextureFormats = 0x0004000D,
    WGPUFeatureName_MultiPlanarFormatExtendedUsages = 0x0005000E,
    WGPUFeatureName_MultiPlanarFormatP010 = 0x0005000F,
    WGPUFeatureName_HostMappedPointer = 0x00050010,
    WGPUFeatureName_MultiPlanarRenderTargets = 0x00050011,
    WGPUFeatureName_MultiPlanarFormatNv12a = 0x00050012,
    WGPUFeatureName_FramebufferFetch = 0x00050013,
    WGPUFeatureName_BufferMapExtendedUsages = 0x00050014,
    WGPUFeatureName_AdapterPropertiesMemoryHeaps = 0x00050015,
    WGPUFeatureName_AdapterPropertiesD3D = 0x00050016,
    WGPUFeatureName_AdapterPropertiesVk = 0x00050017,
    WGPUFeatureName_R8UnormStorage = 0x00050018,
    WGPUFeatureName_DawnFormatCapabilities = 0x00050019,
    WGPUFeatureName_DawnDrmFormatCapabilities = 0x0005001A,
    WGPUFeatureName_Norm16TextureFormats = 0x0005001B,
    WGPUFeatureName_MultiPlanarFormatNv16 = 0x0005001C,
    WGPUFeatureName_MultiPlanarFormatNv24 = 0x0005001D,
    WGPUFeatureName_MultiPlanarFormatP210 = 0x0005001E,
    WGPUFeatureName_MultiPlanarFormatP410 = 0x0005001F,
    WGPUFeatureName_SharedTextureMemoryVkDedicatedAllocation = 0x00050020,
    WGPUFeatureName_SharedTextureMemoryAHardwareBuffer = 0x00050021,
    WGPUFeatureName_SharedTextureMemoryDmaBuf = 0x00050022,
    WGPUFeatureName_SharedTextureMemoryOpaqueFD = 0x00050023,
    WGPUFeatureName_SharedTextureMemoryZirconHandle = 0x00050024,
    WGPUFeatureName_SharedTextureMemoryDXGISharedHandle = 0x00050025,
    WGPUFeatureName_SharedTextureMemoryD3D11Texture2D = 0x00050026,
    WGPUFeatureName_SharedTextureMemoryIOSurface = 0x00050027,
    WGPUFeatureName_SharedTextureMemoryEGLImage = 0x00050028,
    WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD = 0x00050029,
    WGPUFeatureName_SharedFenceSyncFD = 0x0005002A,
    WGPUFeatureName_SharedFenceVkSemaphoreZirconHandle = 0x0005002B,
    WGPUFeatureName_SharedFenceDXGISharedHandle = 0x0005002C,
    WGPUFeatureName_SharedFenceMTLSharedEvent = 0x0005002D,
    WGPUFeatureName_SharedBufferMemoryD3D12Resource = 0x0005002E,
    WGPUFeatureName_StaticSamplers = 0x0005002F,
    WGPUFeatureName_YCbCrVulkanSamplers = 0x00050030,
    WGPUFeatureName_ShaderModuleCompilationOptions = 0x00050031,
    WGPUFeatureName_DawnLoadResolveTexture = 0x00050032,
    WGPUFeatureName_DawnPartialLoadResolveTexture = 0x00050033,
    // Another value with the 0x0004 prefix. Writing 0x00050034 to match the neighbours would name
    // a number that is absent from this list.
    WGPUFeatureName_MultiDrawIndirect = 0x00040034,
    WGPUFeatureName_DawnTexelCopyBufferRowAlignment = 0x00050035,
    WGPUFeatureName_FlexibleTextureViews = 0x00050036,
    WGPUFeatureName_ChromiumExperimentalSubgroupMatrix = 0x00050037,
    WGPUFeatureName_SharedFenceEGLSync = 0x00050038,
    WGPUFeatureName_DawnDeviceAllocatorControl = 0x00050039,
    WGPUFeatureName_TextureFormatsTier1 = 0x0005003A,
    WGPUFeatureName_Force32 = 0x7FFFFFFF
} WGPUFeatureName;

// Both outcomes are nonzero, so a plain truth test accepts Error as well; compare with
// WGPUStatus_Success.
typedef enum WGPUStatus {
    WGPUStatus_Success = 0x00000001,
    WGPUStatus_Error = 0x00000002,
    WGPUStatus_Force32 = 0x7FFFFFFF
} WGPUStatus;

// NoError is 1, not 0, so testing an error type for nonzero reports an error even when an error
// scope caught nothing.
typedef enum WGPUErrorType {
    WGPUErrorType_NoError = 0x00000001,
    WGPUErrorType_Validation = 0x00000002,
    WGPUErrorType_OutOfMemory = 0x00000003,
    WGPUErrorType_Internal = 0x00000004,
    WGPUErrorType_Unknown = 0x00000005,
    WGPUErrorType_Force32 = 0x7FFFFFFF
} WGPUErrorType;

// Selects which errors a scope catches; others pass to an enclosing scope or to the
// uncaptured-error callback. The numbers do not line up with WGPUErrorType, where Validation is 2
// and not 1, so a cast between the two picks the wrong kind.
typedef enum WGPUErrorFilter {
    WGPUErrorFilter_Validation = 0x00000001,
    WGPUErrorFilter_OutOfMemory = 0x00000002,
    WGPUErrorFilter_Internal = 0x00000003,
    WGPUErrorFilter_Force32 = 0x7FFFFFFF
} WGPUErrorFilter;

// Describes the pop itself and not the work inside the scope. Success can arrive together with a
// validation error in the separate type argument; Error covers a pop without a matching push.
typedef enum WGPUPopErrorScopeStatus {
    WGPUPopErrorScopeStatus_Success = 0x00000001,
    WGPUPopErrorScopeStatus_CallbackCancelled = 0x00000002,
    WGPUPopErrorScopeStatus_Error = 0x00000003,
    WGPUPopErrorScopeStatus_Force32 = 0x7FFFFFFF
} WGPUPopErrorScopeStatus;

// Success says that the messages were delivered. A shader that failed to compile still reports
// Success here, with the failure as a message of type Error.
typedef enum WGPUCompilationInfoRequestStatus {
    WGPUCompilationInfoRequestStatus_Success = 0x00000001,
    WGPUCompilationInfoRequestStatus_CallbackCancelled = 0x00000002,
    WGPUCompilationInfoRequestStatus_Force32 = 0x7FFFFFFF
} WGPUCompilationInfoRequestStatus;

typedef enum WGPUCompilationMessageType {
    WGPUCompilationMessageType_Error = 0x00000001,
    WGPUCompilationMessageType_Warning = 0x00000002,
    WGPUCompilationMessageType_Info = 0x00000003,
    WGPUCompilationMessageType_Force32 = 0x7FFFFFFF
} WGPUCompilationMessageType;

// Destroyed is the expected reason after wgpuDeviceDestroy, so an orderly shutdown should not be
// handled like a failing GPU. FailedCreation shows that the callback can also run for a device
// that never became usable.
typedef enum WGPUDeviceLostReason {
    WGPUDeviceLostReason_Unknown = 0x00000001,
    WGPUDeviceLostReason_Destroyed = 0x00000002,
    WGPUDeviceLostReason_CallbackCancelled = 0x00000003,
    WGPUDeviceLostReason_FailedCreation = 0x00000004,
    WGPUDeviceLostReason_Force32 = 0x7FFFFFFF
} WGPUDeviceLostReason;

// The values rise with severity, so a threshold comparison works: type >= WGPULoggingType_Warning
// keeps 3 and 4 and drops 1 and 2.
typedef enum WGPULoggingType {
    WGPULoggingType_Verbose = 0x00000001,
    WGPULoggingType_Info = 0x00000002,
    WGPULoggingType_Warning = 0x00000003,
    WGPULoggingType_Error = 0x00000004,
    WGPULoggingType_Force32 = 0x7FFFFFFF
} WGPULoggingType;

// The suffix tells how shaders see the stored bits: Unorm maps to 0..1, Snorm to -1..1, and Uint
// or Sint stay integers. The numeric type must agree with the shader's declaration and with the
// sample type in the bind group layout.
typedef enum WGPUTextureFormat {
    WGPUTextureFormat_Undefined = 0x00000000,
    WGPUTextureFormat_R8Unorm = 0x00000001,
    WGPUTextureFormat_R8Snorm = 0x00000002,
    WGPUTextureFormat_R8Uint = 0x00000003,
    WGPUTextureFormat_R8Sint = 0x00000004,
    WGPUTextureFormat_R16Uint = 0x00000005,
    WGPUTextureFormat_R16Sint = 0x00000006,
    WGPUTextureFormat_R16Float = 0x00000007,
    WGPUTextureFormat_RG8Unorm = 0x00000008,
    WGPUTextureFormat_RG8Snorm = 0x00000009,
    WGPUTextureFormat_RG8Uint = 0x0000000A,
    WGPUTextureFormat_RG8Sint = 0x0000000B,
    WGPUTextureFormat_R32Float = 0x0000000C,
    WGPUTextureFormat_R32Uint = 0x0000000D,
    WGPUTextureFormat_R32Sint = 0x0000000E,
    WGPUTextureFormat_RG16Uint = 0x0000000F,
    WGPUTextureFormat_RG16Sint = 0x00000010,
    WGPUTextureFormat_RG16Float = 0x00000011,
    WGPUTextureFormat_RGBA8Unorm = 0x00000012,
    // Holds the same bytes as RGBA8Unorm, but reads decode sRGB to linear and render target writes
    // encode it again. Mixing the two formats changes brightness and not layout; views may switch
    // between them when the other format is listed in viewFormats.
    WGPUTextureFormat_RGBA8UnormSrgb = 0x00000013,
    WGPUTextureFormat_RGBA8Snorm = 0x00000014,
    WGPUTextureFormat_RGBA8Uint = 0x00000015,
    WGPUTextureFormat_RGBA8Sint = 0x00000016,
    // Blue comes first in memory. Shaders still see red in the first component, so the order
    // matters only to code that reads or writes raw bytes, where red and blue have to be swapped
    // against RGBA8 data.
    WGPUTextureFormat_BGRA8Unorm = 0x00000017,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x00000018,
    WGPUTextureFormat_RGB10A2Uint = 0x00000019,
    WGPUTextureFormat_RGB10A2Unorm = 0x0000001A,
    WGPUTextureFormat_RG11B10Ufloat = 0x0000001B,
    WGPUTextureFormat_RGB9E5Ufloat = 0x0000001C,
    WGPUTextureFormat_RG32Float = 0x0000001D,
    WGPUTextureFormat_RG32Uint = 0x0000001E,
    WGPUTextureFormat_RG32Sint = 0x0000001F,
    WGPUTextureFormat_RGBA16Uint = 0x00000020,
    WGPUTextureFormat_RGBA16Sint = 0x00000021,
    WGPUTextureFormat_RGBA16Float = 0x00000022,
    WGPUTextureFormat_RGBA32Float = 0x00000023,
    WGPUTextureFormat_RGBA32Uint = 0x00000024,
    WGPUTextureFormat_RGBA32Sint = 0x00000025,
    WGPUTextureFormat_Stencil8 = 0x00000026,
    WGPUTextureFormat_Depth16Unorm = 0x00000027,
    // The implementation chooses the real depth layout, so the depth data of this format and the
    // next cannot be copied to or from a buffer. Depth16Unorm and Depth32Float have defined
    // layouts.
    WGPUTextureFormat_Depth24Plus = 0x00000028,
    WGPUTextureFormat_Depth24PlusStencil8 = 0x00000029,
    WGPUTextureFormat_Depth32Float = 0x0000002A,
    WGPUTextureFormat_Depth32FloatStencil8 = 0x0000002B,
    // The BC formats need the TextureCompressionBC feature and store blocks of 4x4 texels. BC1 and
    // BC4 use 8 bytes a block and the others 16, so a row of blocks in a 256-texel BC1 image takes
    // 64 * 8 = 512 bytes.
    WGPUTextureFormat_BC1RGBAUnorm = 0x0000002C,
    WGPUTextureFormat_BC1RGBAUnormSrgb = 0x0000002D,
    WGPUTextureFormat_BC2RGBAUnorm = 0x0000002E,
    WGPUTextureFormat_BC2RGBAUnormSrgb = 0x0000002F,
    WGPUTextureFormat_BC3RGBAUnorm = 0x00000030,
    WGPUTextureFormat_BC3RGBAUnormSrgb = 0x00000031,
    WGPUTextureFormat_BC4RUnorm = 0x00000032,
    WGPUTextureFormat_BC4RSnorm = 0x00000033,
    WGPUTextureFormat_BC5RGUnorm = 0x00000034,
    WGPUTextureFormat_BC5RGSnorm = 0x00000035,
    WGPUTextureFormat_BC6HRGBUfloat = 0x00000036,
    WGPUTextureFormat_BC6HRGBFloat = 0x00000037,
    WGPUTextureFormat_BC7RGBAUnorm = 0x00000038,
    WGPUTextureFormat_BC7RGBAUnormSrgb = 0x00000039,
    // The ETC2 and EAC formats also use 4x4 blocks but depend on a separate feature,
    // TextureCompressionETC2. Desktop GPUs often lack it, so ask the adapter before choosing them.
    WGPUTextureFormat_ETC2RGB8Unorm = 0x0000003A,
    WGPUTextureFormat_ETC2RGB8UnormSrgb = 0x0000003B,
    WGPUTextureFormat_ETC2RGB8A1Unorm = 0x0000003C,
    WGPUTextureFormat_ETC2RGB8A1UnormSrgb = 0x0000003D,
    WGPUTextureFormat_ETC2RGBA8Unorm = 0x0000003E,
    WGPUTextureFormat_ETC2RGBA8UnormSrgb = 0x0000003F,
    WGPUTextureFormat_EACR11Unorm = 0x00000040,
    WGPUTextureFormat_EACR11Snorm = 0x00000041,
    WGPUTextureFormat_EACRG11Unorm = 0x00000042,
    WGPUTextureFormat_EACRG11Snorm = 0x00000043,
    // The name gives the block size in texels, and an ASTC block takes 16 bytes whatever its size.
    // A 120x120 image needs 30 * 30 * 16 = 14400 bytes as 4x4 blocks but 10 * 10 * 16 = 1600 as
    // 12x12. The formats need TextureCompressionASTC.
    WGPUTextureFormat_ASTC4x4Unorm = 0x00000044,
    WGPUTextureFormat_ASTC4x4UnormSrgb = 0x00000045,
    WGPUTextureFormat_ASTC5x4Unorm = 0x00000046,
    WGPUTextureFormat_ASTC5x4UnormSrgb = 0x00000047,
    WGPUTextureFormat_ASTC5x5Unorm = 0x00000048,
    WGPUTextureFormat_ASTC5x5UnormSrgb = 0x00000049,
    WGPUTextureFormat_ASTC6x5Unorm = 0x0000004A,
    WGPUTextureFormat_ASTC6x5UnormSrgb = 0x0000004B,
    WGPUTextureFormat_ASTC6x6Unorm = 0x0000004C,
    WGPUTextureFormat_ASTC6x6UnormSrgb = 0x0000004D,
    WGPUTextureFormat_ASTC8x5Unorm = 0x0000004E,
    WGPUTextureFormat_ASTC8x5UnormSrgb = 0x0000004F,
    WGPUTextureFormat_ASTC8x6Unorm = 0x00000050,
    WGPUTextureFormat_ASTC8x6UnormSrgb = 0x00000051,
    WGPUTextureFormat_ASTC8x8Unorm = 0x00000052,
    WGPUTextureFormat_ASTC8x8UnormSrgb = 0x00000053,
    WGPUTextureFormat_ASTC10x5Unorm = 0x00000054,
    WGPUTextureFormat_ASTC10x5UnormSrgb = 0x00000055,
    WGPUTextureFormat_ASTC10x6Unorm = 0x00000056,
    WGPUTextureFormat_ASTC10x6UnormSrgb = 0x00000057,
    WGPUTextureFormat_ASTC10x8Unorm = 0x00000058,
    WGPUTextureFormat_ASTC10x8UnormSrgb = 0x00000059,
    WGPUTextureFormat_ASTC10x10Unorm = 0x0000005A,
    WGPUTextureFormat_ASTC10x10UnormSrgb = 0x0000005B,
    WGPUTextureFormat_ASTC12x10Unorm = 0x0000005C,
    WGPUTextureFormat_ASTC12x10UnormSrgb = 0x0000005D,
    WGPUTextureFormat_ASTC12x12Unorm = 0x0000005E,
    WGPUTextureFormat_ASTC12x12UnormSrgb = 0x0000005F,
    // From here on the formats are extensions and depend on optional features being enabled on the
    // device.
    WGPUTextureFormat_R16Unorm = 0x00050000,
    WGPUTextureFormat_RG16Unorm = 0x00050001,
    WGPUTextureFormat_RGBA16Unorm = 0x00050002,
    WGPUTextureFormat_R16Snorm = 0x00050003,
    WGPUTextureFormat_RG16Snorm = 0x00050004,
    WGPUTextureFormat_RGBA16Snorm = 0x00050005,
    // Stores brightness and color in separate planes, which are reached through views with the
    // plane aspects. With 4:2:0 sampling a 64x64 image has a 64x64 first plane and a 32x32 second
    // one.
    WGPUTextureFormat_R8BG8Biplanar420Unorm = 0x00050006,
    WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm = 0x00050007,
    WGPUTextureFormat_R8BG8A8Triplanar420Unorm = 0x00050008,
    WGPUTextureFormat_R8BG8Biplanar422Unorm = 0x00050009,
    WGPUTextureFormat_R8BG8Biplanar444Unorm = 0x0005000A,
    WGPUTextureFormat_R10X6BG10X6Biplanar422Unorm = 0x0005000B,
    WGPUTextureFormat_R10X6BG10X6Biplanar444Unorm = 0x0005000C,
    WGPUTextureFormat_External = 0x0005000D,
    WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat;

typedef enum WGPUTextureDimension {
    WGPUTextureDimension_Undefined = 0x00000000,
    WGPUTextureDimension_1D = 0x00000001,
    WGPUTextureDimension_2D = 0x00000002,
    WGPUTextureDimension_3D = 0x00000003,
    WGPUTextureDimension_Force32 = 0x7FFFFFFF
} WGPUTextureDimension;

// How a shader sees a view, which can differ from how the texture was created: a 2D texture with 6
// layers can be viewed as a 2DArray or as a Cube.
typedef enum WGPUTextureViewDimension {
    WGPUTextureViewDimension_Undefined = 0x00000000,
    WGPUTextureViewDimension_1D = 0x00000001,
    WGPUTextureViewDimension_2D = 0x00000002,
    WGPUTextureViewDimension_2DArray = 0x00000003,
    WGPUTextureViewDimension_Cube = 0x00000004,
    WGPUTextureViewDimension_CubeArray = 0x00000005,
    WGPUTextureViewDimension_3D = 0x00000006,
    WGPUTextureViewDimension_Force32 = 0x7FFFFFFF
} WGPUTextureViewDimension;

// Chooses which part of a combined format is meant. All suits color textures; a copy or a sampled
// view of a depth-stencil texture has to name a single aspect, since each has its own layout.
typedef enum WGPUTextureAspect {
    WGPUTextureAspect_Undefined = 0x00000000,
    WGPUTextureAspect_All = 0x00000001,
    WGPUTextureAspect_StencilOnly = 0x00000002,
    WGPUTextureAspect_DepthOnly = 0x00000003,
    WGPUTextureAspect_Plane0Only = 0x00050000,
    WGPUTextureAspect_Plane1Only = 0x00050001,
    WGPUTextureAspect_Plane2Only = 0x00050002,
    WGPUTextureAspect_Force32 = 0x7FFFFFFF
} WGPUTextureAspect;

// Fifo waits for the display and is the mode a surface can be relied on to support. The others
// trade tearing or dropped frames for latency and have to be found in the surface capabilities
// before use.
typedef enum WGPUPresentMode {
    WGPUPresentMode_Undefined = 0x00000000,
    WGPUPresentMode_Fifo = 0x00000001,
    WGPUPresentMode_FifoRelaxed = 0x00000002,
    WGPUPresentMode_Immediate = 0x00000003,
    WGPUPresentMode_Mailbox = 0x00000004,
    WGPUPresentMode_Force32 = 0x7FFFFFFF
} WGPUPresentMode;

// Controls how the window system treats the alpha of the surface. Auto is 0, so a zero-filled
// configuration gets a valid choice, while an explicit mode must be listed in the capabilities.
typedef enum WGPUCompositeAlphaMode {
    WGPUCompositeAlphaMode_Auto = 0x00000000,
    WGPUCompositeAlphaMode_Opaque = 0x00000001,
    WGPUCompositeAlphaMode_Premultiplied = 0x00000002,
    WGPUCompositeAlphaMode_Unpremultiplied = 0x00000003,
    WGPUCompositeAlphaMode_Inherit = 0x00000004,
    WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF
} WGPUCompositeAlphaMode;

// Two different values mean that a texture was obtained, so a test for SuccessOptimal alone drops
// usable frames. After SuccessSuboptimal the frame can still be drawn and the surface reconfigured
// later; Outdated asks for a new configuration before another attempt.
typedef enum WGPUSurfaceGetCurrentTextureStatus {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 0x00000001,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 0x00000002,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 0x00000003,
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 0x00000004,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 0x00000005,
    WGPUSurfaceGetCurrentTextureStatus_Error = 0x00000006,
    WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF
} WGPUSurfaceGetCurrentTextureStatus;

// Decides what happens to coordinates outside 0..1. For u = 1.25, ClampToEdge reads the edge
// texel, Repeat reads at 0.25 and MirrorRepeat at 0.75.
typedef enum WGPUAddressMode {
    WGPUAddressMode_Undefined = 0x00000000,
    WGPUAddressMode_ClampToEdge = 0x00000001,
    WGPUAddressMode_Repeat = 0x00000002,
    WGPUAddressMode_MirrorRepeat = 0x00000003,
    WGPUAddressMode_Force32 = 0x7FFFFFFF
} WGPUAddressMode;

typedef enum WGPUFilterMode {
    WGPUFilterMode_Undefined = 0x00000000,
    WGPUFilterMode_Nearest = 0x00000001,
    WGPUFilterMode_Linear = 0x00000002,
    WGPUFilterMode_Force32 = 0x7FFFFFFF
} WGPUFilterMode;

// Kept apart from WGPUFilterMode although the numbers match: this one blends between mip levels,
// the other between texels within a level.
typedef enum WGPUMipmapFilterMode {
    WGPUMipmapFilterMode_Undefined = 0x00000000,
    WGPUMipmapFilterMode_Nearest = 0x00000001,
    WGPUMipmapFilterMode_Linear = 0x00000002,
    WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF
} WGPUMipmapFilterMode;

// For depth tests the new value stands on the left: with Less, a fragment at 0.3 passes against a
// stored 0.5 and one at 0.7 fails. In a sampler, Undefined makes an ordinary sampler, while other
// values make a comparison sampler.
typedef enum WGPUCompareFunction {
    WGPUCompareFunction_Undefined = 0x00000000,
    WGPUCompareFunction_Never = 0x00000001,
    WGPUCompareFunction_Less = 0x00000002,
    WGPUCompareFunction_Equal = 0x00000003,
    WGPUCompareFunction_LessEqual = 0x00000004,
    WGPUCompareFunction_Greater = 0x00000005,
    WGPUCompareFunction_NotEqual = 0x00000006,
    WGPUCompareFunction_GreaterEqual = 0x00000007,
    WGPUCompareFunction_Always = 0x00000008,
    WGPUCompareFunction_Force32 = 0x7FFFFFFF
} WGPUCompareFunction;

// Zero means that the layout entry is not a sampler, while Undefined is 1 and asks for the default
// type. A zero-filled layout entry thus declares no sampler by accident, and the texture, buffer
// and storage kinds follow the same scheme.
typedef enum WGPUSamplerBindingType {
    WGPUSamplerBindingType_BindingNotUsed = 0x00000000,
    WGPUSamplerBindingType_Undefined = 0x00000001,
    WGPUSamplerBindingType_Filtering = 0x00000002,
    WGPUSamplerBindingType_NonFiltering = 0x00000003,
    WGPUSamplerBindingType_Comparison = 0x00000004,
    WGPUSamplerBindingType_Force32 = 0x7FFFFFFF
} WGPUSamplerBindingType;

// Float promises that the texture may be filtered. Formats such as R32Float need UnfilterableFloat
// unless the Float32Filterable feature is enabled, and multisampled textures cannot use the
// filterable type either.
typedef enum WGPUTextureSampleType {
    WGPUTextureSampleType_BindingNotUsed = 0x00000000,
    WGPUTextureSampleType_Undefined = 0x00000001,
    WGPUTextureSampleType_Float = 0x00000002,
    WGPUTextureSampleType_UnfilterableFloat = 0x00000003,
    WGPUTextureSampleType_Depth = 0x00000004,
    WGPUTextureSampleType_Sint = 0x00000005,
    WGPUTextureSampleType_Uint = 0x00000006,
    WGPUTextureSampleType_Force32 = 0x7FFFFFFF
} WGPUTextureSampleType;

// The type has to match the shader's address space and access: a writable storage variable needs
// Storage, and a read-only one needs ReadOnlyStorage.
typedef enum WGPUBufferBindingType {
    WGPUBufferBindingType_BindingNotUsed = 0x00000000,
    WGPUBufferBindingType_Undefined = 0x00000001,
    WGPUBufferBindingType_Uniform = 0x00000002,
    WGPUBufferBindingType_Storage = 0x00000003,
    WGPUBufferBindingType_ReadOnlyStorage = 0x00000004,
    WGPUBufferBindingType_Force32 = 0x7FFFFFFF
} WGPUBufferBindingType;

// Access is limited by format as well as by this value; ReadWrite in particular works with a small
// set of formats.
typedef enum WGPUStorageTextureAccess {
    WGPUStorageTextureAccess_BindingNotUsed = 0x00000000,
    WGPUStorageTextureAccess_Undefined = 0x00000001,
    WGPUStorageTextureAccess_WriteOnly = 0x00000002,
    WGPUStorageTextureAccess_ReadOnly = 0x00000003,
    WGPUStorageTextureAccess_ReadWrite = 0x00000004,
    WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF
} WGPUStorageTextureAccess;

// The size follows from the name, component bits times component count: Float32x3 takes 12 bytes
// and Unorm8x4 takes 4. Normalised formats reach the shader as floats, so a Unorm8 byte of 255
// arrives as 1.0.
typedef enum WGPUVertexFormat {
    WGPUVertexFormat_Uint8 = 0x00000001,
    WGPUVertexFormat_Uint8x2 = 0x00000002,
    WGPUVertexFormat_Uint8x4 = 0x00000003,
    WGPUVertexFormat_Sint8 = 0x00000004,
    WGPUVertexFormat_Sint8x2 = 0x00000005,
    WGPUVertexFormat_Sint8x4 = 0x00000006,
    WGPUVertexFormat_Unorm8 = 0x00000007,
    WGPUVertexFormat_Unorm8x2 = 0x00000008,
    WGPUVertexFormat_Unorm8x4 = 0x00000009,
    WGPUVertexFormat_Snorm8 = 0x0000000A,
    WGPUVertexFormat_Snorm8x2 = 0x0000000B,
    WGPUVertexFormat_Snorm8x4 = 0x0000000C,
    WGPUVertexFormat_Uint16 = 0x0000000D,
    WGPUVertexFormat_Uint16x2 = 0x0000000E,
    WGPUVertexFormat_Uint16x4 = 0x0000000F,
    WGPUVertexFormat_Sint16 = 0x00000010,
    WGPUVertexFormat_Sint16x2 = 0x00000011,
    WGPUVertexFormat_Sint16x4 = 0x00000012,
    WGPUVertexFormat_Unorm16 = 0x00000013,
    WGPUVertexFormat_Unorm16x2 = 0x00000014,
    WGPUVertexFormat_Unorm16x4 = 0x00000015,
    WGPUVertexFormat_Snorm16 = 0x00000016,
    WGPUVertexFormat_Snorm16x2 = 0x00000017,
    WGPUVertexFormat_Snorm16x4 = 0x00000018,
    WGPUVertexFormat_Float16 = 0x00000019,
    WGPUVertexFormat_Float16x2 = 0x0000001A,
    WGPUVertexFormat_Float16x4 = 0x0000001B,
    WGPUVertexFormat_Float32 = 0x0000001C,
    WGPUVertexFormat_Float32x2 = 0x0000001D,
    WGPUVertexFormat_Float32x3 = 0x0000001E,
    WGPUVertexFormat_Float32x4 = 0x0000001F,
    WGPUVertexFormat_Uint32 = 0x00000020,
    WGPUVertexFormat_Uint32x2 = 0x00000021,
    WGPUVertexFormat_Uint32x3 = 0x00000022,
    WGPUVertexFormat_Uint32x4 = 0x00000023,
    WGPUVertexFormat_Sint32 = 0x00000024,
    WGPUVertexFormat_Sint32x2 = 0x00000025,
    WGPUVertexFormat_Sint32x3 = 0x00000026,
    WGPUVertexFormat_Sint32x4 = 0x00000027,
    // Packs four components into 4 bytes, with 10 bits for each of x, y and z and 2 bits for w, so
    // w can only hold 0, 1/3, 2/3 or 1.
    WGPUVertexFormat_Unorm10_10_10_2 = 0x00000028,
    // Reads bytes stored as blue, green, red, alpha and delivers them to the shader in red, green,
    // blue, alpha order.
    WGPUVertexFormat_Unorm8x4BGRA = 0x00000029,
    WGPUVertexFormat_Force32 = 0x7FFFFFFF
} WGPUVertexFormat;

// Decides when a buffer advances to its next element. With 6 vertices and 10 instances, a Vertex
// buffer needs 6 elements and an Instance buffer needs 10.
typedef enum WGPUVertexStepMode {
    WGPUVertexStepMode_Undefined = 0x00000000,
    WGPUVertexStepMode_Vertex = 0x00000001,
    WGPUVertexStepMode_Instance = 0x00000002,
    WGPUVertexStepMode_Force32 = 0x7FFFFFFF
} WGPUVertexStepMode;

// Lists use each vertex for one primitive, while strips share them: a quad takes 6 vertices as a
// TriangleList and 4 as a TriangleStrip.
typedef enum WGPUPrimitiveTopology {
    WGPUPrimitiveTopology_Undefined = 0x00000000,
    WGPUPrimitiveTopology_PointList = 0x00000001,
    WGPUPrimitiveTopology_LineList = 0x00000002,
    WGPUPrimitiveTopology_LineStrip = 0x00000003,
    WGPUPrimitiveTopology_TriangleList = 0x00000004,
    WGPUPrimitiveTopology_TriangleStrip = 0x00000005,
    WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF
} WGPUPrimitiveTopology;

// Uint16 indices reach vertex 65535 at most. In strip topologies the highest index value of the
// format restarts the strip instead of naming a vertex.
typedef enum WGPUIndexFormat {
    WGPUIndexFormat_Undefined = 0x00000000,
    WGPUIndexFormat_Uint16 = 0x00000001,
    WGPUIndexFormat_Uint32 = 0x00000002,
    WGPUIndexFormat_Force32 = 0x7FFFFFFF
} WGPUIndexFormat;

typedef enum WGPUFrontFace {
    WGPUFrontFace_Undefined = 0x00000000,
    WGPUFrontFace_CCW = 0x00000001,
    WGPUFrontFace_CW = 0x00000002,
    WGPUFrontFace_Force32 = 0x7FFFFFFF
} WGPUFrontFace;

// Which side counts as the front comes from WGPUFrontFace, so changing the winding without
// changing this setting swaps the faces that disappear.
typedef enum WGPUCullMode {
    WGPUCullMode_Undefined = 0x00000000,
    WGPUCullMode_None = 0x00000001,
    WGPUCullMode_Front = 0x00000002,
    WGPUCullMode_Back = 0x00000003,
    WGPUCullMode_Force32 = 0x7FFFFFFF
} WGPUCullMode;

// Subtract is source minus destination and ReverseSubtract is the opposite. Min and Max do not
// weight their inputs, and WebGPU requires both factors to be One with them.
typedef enum WGPUBlendOperation {
    WGPUBlendOperation_Undefined = 0x00000000,
    WGPUBlendOperation_Add = 0x00000001,
    WGPUBlendOperation_Subtract = 0x00000002,
    WGPUBlendOperation_ReverseSubtract = 0x00000003,
    WGPUBlendOperation_Min = 0x00000004,
    WGPUBlendOperation_Max = 0x00000005,
    WGPUBlendOperation_Force32 = 0x7FFFFFFF
} WGPUBlendOperation;

// The factors scale source and destination before the operation combines them. SrcAlpha with
// OneMinusSrcAlpha at alpha 0.25 gives 0.25 * source + 0.75 * destination; premultiplied colors
// use One in place of SrcAlpha so that alpha is not applied twice.
typedef enum WGPUBlendFactor {
    WGPUBlendFactor_Undefined = 0x00000000,
    WGPUBlendFactor_Zero = 0x00000001,
    WGPUBlendFactor_One = 0x00000002,
    WGPUBlendFactor_Src = 0x00000003,
    WGPUBlendFactor_OneMinusSrc = 0x00000004,
    WGPUBlendFactor_SrcAlpha = 0x00000005,
    WGPUBlendFactor_OneMinusSrcAlpha = 0x00000006,
    WGPUBlendFactor_Dst = 0x00000007,
    WGPUBlendFactor_OneMinusDst = 0x00000008,
    WGPUBlendFactor_DstAlpha = 0x00000009,
    WGPUBlendFactor_OneMinusDstAlpha = 0x0000000A,
    WGPUBlendFactor_SrcAlphaSaturated = 0x0000000B,
    WGPUBlendFactor_Constant = 0x0000000C,
    WGPUBlendFactor_OneMinusConstant = 0x0000000D,
    // The four Src1 factors use a second color output of the fragment shader and need the
    // DualSourceBlending feature.
    WGPUBlendFactor_Src1 = 0x0000000E,
    WGPUBlendFactor_OneMinusSrc1 = 0x0000000F,
    WGPUBlendFactor_Src1Alpha = 0x00000010,
    WGPUBlendFactor_OneMinusSrc1Alpha = 0x00000011,
    WGPUBlendFactor_Force32 = 0x7FFFFFFF
} WGPUBlendFactor;

// Undefined is the right value where an aspect is absent or read-only. Clear starts from the
// attachment's clear value, and Load keeps what the texture held before the pass.
typedef enum WGPULoadOp {
    WGPULoadOp_Undefined = 0x00000000,
    WGPULoadOp_Load = 0x00000001,
    WGPULoadOp_Clear = 0x00000002,
    WGPULoadOp_ExpandResolveTexture = 0x00050003,
    WGPULoadOp_Force32 = 0x7FFFFFFF
} WGPULoadOp;

// Discard drops the attachment's contents at the end of the pass, which suits depth buffers nobody
// reads later and multisampled colors that have already been resolved.
typedef enum WGPUStoreOp {
    WGPUStoreOp_Undefined = 0x00000000,
    WGPUStoreOp_Store = 0x00000001,
    WGPUStoreOp_Discard = 0x00000002,
    WGPUStoreOp_Force32 = 0x7FFFFFFF
} WGPUStoreOp;

// Undefined is 2 here, unlike the enums in which it is 0. A zero-filled field therefore states an
// explicit False, and casting a WGPUBool gives False or True but not Undefined.
typedef enum WGPUOptionalBool {
    WGPUOptionalBool_False = 0x00000000,
    WGPUOptionalBool_True = 0x00000001,
    WGPUOptionalBool_Undefined = 0x00000002,
    WGPUOptionalBool_Force32 = 0x7FFFFFFF
} WGPUOptionalBool;

// Clamp and Wrap differ at the ends of the 8-bit range: incrementing 255 stays at 255 with
// IncrementClamp and becomes 0 with IncrementWrap.
typedef enum WGPUStencilOperation {
    WGPUStencilOperation_Undefined = 0x00000000,
    WGPUStencilOperation_Keep = 0x00000001,
    WGPUStencilOperation_Zero = 0x00000002,
    WGPUStencilOperation_Replace = 0x00000003,
    WGPUStencilOperation_Invert = 0x00000004,
    WGPUStencilOperation_IncrementClamp = 0x00000005,
    WGPUStencilOperation_DecrementClamp = 0x00000006,
    WGPUStencilOperation_IncrementWrap = 0x00000007,
    WGPUStencilOperation_DecrementWrap = 0x00000008,
    WGPUStencilOperation_Force32 = 0x7FFFFFFF
} WGPUStencilOperation;

typedef enum WGPUQueueWorkDoneStatus {
    WGPUQueueWorkDoneStatus_Success = 0x00000001,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 0x00000002,
    WGPUQueueWorkDoneStatus_Error = 0x00000003,
    WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF
} WGPUQueueWorkDoneStatus;

// Aborted means that the buffer was unmapped or destroyed before the mapping finished. Only
// Success allows the mapped range to be read or written.
typedef enum WGPUMapAsyncStatus {
    WGPUMapAsyncStatus_Success = 0x00000001,
    WGPUMapAsyncStatus_CallbackCancelled = 0x00000002,
    WGPUMapAsyncStatus_Error = 0x00000003,
    WGPUMapAsyncStatus_Aborted = 0x00000004,
    WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUMapAsyncStatus;

// Header of an extension struct, forming a linked list that hangs from nextInChain. It has to be
// the first member of the struct that embeds it, so that a pointer to the header is also a pointer
// to the whole struct.
typedef struct WGPUChainedStruct {
    // Null ends the list. Nodes are linked and not copied, so they must stay alive until the call
    // that receives the chain has finished with them.
    struct WGPUChainedStruct * next;
    WGPUSType sType;
} WGPUChainedStruct;

// Single bits that are joined with OR and fixed when the texture is created. A texture that is
// uploaded to and then sampled needs CopyDst | TextureBinding, which is 2 | 4 = 6; a use without
// its bit is a validation error.
typedef WGPUFlags WGPUTextureUsage;
// A static const in a header gives each source file its own copy. In C, unlike C++, such a value
// is not portable as a case label or an array size.
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0000000000000000;
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x0000000000000001;
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x0000000000000002;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x0000000000000004;
static const WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x0000000000000008;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x0000000000000010;
// Meant for attachments whose contents live only within a pass, which lets tile-based GPUs avoid
// backing memory. It needs the TransientAttachments feature.
static const WGPUTextureUsage WGPUTextureUsage_TransientAttachment = 0x0000000000000020;
static const WGPUTextureUsage WGPUTextureUsage_StorageAttachment = 0x0000000000000040;

// Core WebGPU limits mappable buffers: MapRead may be joined only with CopyDst, and MapWrite only
// with CopySrc. A readback buffer is thus 1 | 8 = 9, and data from a storage buffer has to be
// copied into it before mapping.
typedef WGPUFlags WGPUBufferUsage;
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0000000000000000;
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x0000000000000001;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x0000000000000002;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x0000000000000004;
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x0000000000000008;
static const WGPUBufferUsage WGPUBufferUsage_Index = 0x0000000000000010;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x0000000000000020;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x0000000000000040;
static const WGPUBufferUsage WGPUBufferUsage_Storage = 0x0000000000000080;
static const WGPUBufferUsage WGPUBufferUsage_Indirect = 0x0000000000000100;
static const WGPUBufferUsage WGPUBufferUsage_QueryResolve = 0x0000000000000200;

// Names the stages that may see a binding. Vertex | Fragment is 3; a shader that uses a binding
// from a stage not listed fails when the pipeline is created.
typedef WGPUFlags WGPUShaderStage;
static const WGPUShaderStage WGPUShaderStage_None = 0x0000000000000000;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x0000000000000001;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x0000000000000002;
static const WGPUShaderStage WGPUShaderStage_Compute = 0x0000000000000004;

// All is 1 | 2 | 4 | 8 = 15. A zero-filled color target has the mask None and draws nothing
// visible, so the mask has to be set explicitly.
typedef WGPUFlags WGPUColorWriteMask;
static const WGPUColorWriteMask WGPUColorWriteMask_None = 0x0000000000000000;
static const WGPUColorWriteMask WGPUColorWriteMask_Red = 0x0000000000000001;
static const WGPUColorWriteMask WGPUColorWriteMask_Green = 0x0000000000000002;
static const WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x0000000000000004;
static const WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x0000000000000008;
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0x000000000000000F;

// The mode must agree with the buffer's usage: Read needs MapRead and Write needs MapWrite.
typedef WGPUFlags WGPUMapMode;
static const WGPUMapMode WGPUMapMode_None = 0x0000000000000000;
static const WGPUMapMode WGPUMapMode_Read = 0x0000000000000001;
static const WGPUMapMode WGPUMapMode_Write = 0x0000000000000002;


// On Success the receiver gets its own reference to the adapter and has to release it. The message
// is lent for the duration of the call, so copy its text to keep it.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void * userdata1, void * userdata2);

// As with adapters, the device reference passed on Success belongs to the receiver; other statuses
// carry no usable device, and the message tells why.
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void * userdata1, void * userdata2);

// The device comes as a pointer to a handle that is lent for the call, unlike in the request
// callback, so it must not be released here. Take a reference with wgpuDeviceAddRef to keep it
// longer.
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const * device, WGPUDeviceLostReason reason, WGPUStringView message, void * userdata1, void * userdata2);

// Receives errors that no error scope caught, and may run many times during a device's life. The
// device is lent in the same way as in the device-lost callback.
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const * device, WGPUErrorType type, WGPUStringView message, void * userdata1, void * userdata2);

typedef void (*WGPULoggingCallback)(WGPULoggingType type, WGPUStringView message, void * userdata1, void * userdata2);

typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void * userdata1, void * userdata2);

typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void * userdata1, void * userdata2);


// Look at the error type only when the status is Success; with NoError the scope was clean and the
// message has nothing to tell.
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void * userdata1, void * userdata2);

// Identifies a pending operation. It is a plain value and not a counted object, so it needs no
// release and may be dropped when the callback mode does not depend on waiting.
typedef struct WGPUFuture {
    uint64_t id;
} WGPUFuture;

// An entry for wgpuInstanceWaitAny. The caller fills in the future and the library sets completed,
// so after a wait on several futures each entry has to be examined.
typedef struct WGPUFutureWaitInfo {
    WGPUFuture future;
    WGPUBool completed;
} WGPUFutureWaitInfo;

typedef struct WGPUInstanceCapabilities {
    WGPUChainedStruct * nextInChain;
    // Has to be true before wgpuInstanceWaitAny accepts a nonzero timeout. Polling with a timeout
    // of 0 works without it.
    WGPUBool timedWaitAnyEnable;
    size_t timedWaitAnyMaxCount;
} WGPUInstanceCapabilities;

typedef struct WGPUInstanceDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUInstanceCapabilities capabilities;
} WGPUInstanceDescriptor;

// Zero-filling gives a request without preferences. To draw to a window, create the surface first
// and set compatibleSurface, since an adapter chosen without it may be unable to present there.
typedef struct WGPURequestAdapterOptions {
    WGPUChainedStruct * nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    // Restricts the search to a fallback adapter, typically a software one; if there is none, the
    // request fails and does not turn to hardware.
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;

// Ties a callback to its two userdata pointers, which are handed back unchanged. What they point
// to must stay alive until the callback has run, and a stack object does so only if the caller
// waits before returning.
typedef struct WGPURequestAdapterCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPURequestAdapterCallback callback;
    void * userdata1;
    void * userdata2;
} WGPURequestAdapterCallbackInfo;

typedef struct WGPURequestDeviceCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPURequestDeviceCallback callback;
    void * userdata1;
    void * userdata2;
} WGPURequestDeviceCallbackInfo;

// Filled by wgpuAdapterGetInfo. The strings belong to the library's allocation and stay valid
// until wgpuAdapterInfoFreeMembers is called, so copy any text that is needed afterwards.
typedef struct WGPUAdapterInfo {
    WGPUChainedStruct * nextInChain;
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    WGPUAdapterType adapterType;
    // The numeric ids are more dependable for telling devices apart than the strings, whose
    // wording depends on the driver. They can be 0 when the backend has none to report.
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t subgroupMinSize;
    uint32_t subgroupMaxSize;
} WGPUAdapterInfo;

// Serves in both directions: the library fills it with what an adapter or device offers, and the
// caller passes it to request limits for a new device. A request above the adapter's value fails,
// so compare before raising a field.
typedef struct WGPULimits {
    WGPUChainedStruct * nextInChain;
    uint32_t maxTextureDimension1D;
    uint32_t maxTextureDimension2D;
    uint32_t maxTextureDimension3D;
    uint32_t maxTextureArrayLayers;
    uint32_t maxBindGroups;
    uint32_t maxBindGroupsPlusVertexBuffers;
    uint32_t maxBindingsPerBindGroup;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    uint32_t maxSampledTexturesPerShaderStage;
    uint32_t maxSamplersPerShaderStage;
    uint32_t maxStorageBuffersPerShaderStage;
    uint32_t maxStorageTexturesPerShaderStage;
    uint32_t maxUniformBuffersPerShaderStage;
    uint64_t maxUniformBufferBindingSize;
    uint64_t maxStorageBufferBindingSize;
    // The two alignment limits are better when smaller, contrary to the max fields. With a value
    // of 256, a dynamic offset may be 0, 256 or 512 but not 128, so per-draw data has to be
    // rounded up to that step.
    uint32_t minUniformBufferOffsetAlignment;
    uint32_t minStorageBufferOffsetAlignment;
    uint32_t maxVertexBuffers;
    // A 64-bit field after an odd number of 32-bit ones. On a 64-bit target maxVertexBuffers sits
    // at byte 88, 4 bytes of padding follow, and this field starts at 96. Moving a member would
    // shift the later ones away from where the library looks.
    uint64_t maxBufferSize;
    uint32_t maxVertexAttributes;
    uint32_t maxVertexBufferArrayStride;
    uint32_t maxInterStageShaderVariables;
    uint32_t maxColorAttachments;
    uint32_t maxColorAttachmentBytesPerSample;
    uint32_t maxComputeWorkgroupStorageSize;
    uint32_t maxComputeInvocationsPerWorkgroup;
    uint32_t maxComputeWorkgroupSizeX;
    uint32_t maxComputeWorkgroupSizeY;
    uint32_t maxComputeWorkgroupSizeZ;
    uint32_t maxComputeWorkgroupsPerDimension;
    // Upper bound for immediateSize in a pipeline layout, in bytes.
    uint32_t maxImmediateSize;
} WGPULimits;

// Hangs from the nextInChain of a WGPULimits, with its tag set to
// WGPUSType_CompatibilityModeLimits. When querying, the tag is set by the caller and the four
// numbers by the library.
typedef struct WGPUCompatibilityModeLimits {
    WGPUChainedStruct chain;
    uint32_t maxStorageBuffersInVertexStage;
    uint32_t maxStorageTexturesInVertexStage;
    uint32_t maxStorageBuffersInFragmentStage;
    uint32_t maxStorageTexturesInFragmentStage;
} WGPUCompatibilityModeLimits;

// The array is allocated by the library and released with wgpuSupportedFeaturesFreeMembers. It has
// no nextInChain, so it cannot be extended through a chain.
typedef struct WGPUSupportedFeatures {
    size_t featureCount;
    WGPUFeatureName const * features;
} WGPUSupportedFeatures;

typedef struct WGPUQueueDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
} WGPUQueueDescriptor;

typedef struct WGPUDeviceLostCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUDeviceLostCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUDeviceLostCallbackInfo;

// Has no callback mode, because the callback is not the completion of one operation: it stays
// installed for the device's life and its userdata must last as long.
typedef struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUUncapturedErrorCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUUncapturedErrorCallbackInfo;

typedef struct WGPULoggingCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPULoggingCallback callback;
    void * userdata1;
    void * userdata2;
} WGPULoggingCallbackInfo;

// Lists what the new device may use and installs its error callbacks. Both callbacks are given
// here so that they are already in place for faults during creation.
typedef struct WGPUDeviceDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t requiredFeatureCount;
    WGPUFeatureName const * requiredFeatures;
    // Null accepts the default limits, which can be far below what the adapter offers. Ask for
    // larger buffers or textures here, since limits cannot be raised once the device exists.
    WGPULimits const * requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;

// Switches named Dawn behaviours on or off. Set the tag to WGPUSType_DawnTogglesDescriptor and
// link it into the chain of a descriptor. The names are NUL-terminated C strings and not string
// views, and each array goes with its own count.
typedef struct WGPUDawnTogglesDescriptor {
    WGPUChainedStruct chain;
    size_t enabledToggleCount;
    char const * const * enabledToggles;
    size_t disabledToggleCount;
    char const * const * disabledToggles;
} WGPUDawnTogglesDescriptor;

// Looks up a cached blob and returns its size, or 0 when the key is not found. Dawn first calls
// with a null value and size 0 to learn the size, then again with a buffer, so an implementation
// must handle the null case without writing.
typedef size_t (*WGPUDawnLoadCacheDataFunction)(void const * key, size_t keySize, void * value, size_t valueSize, void * userdata);
// Returns nothing, so a failed write cannot be reported and simply shows up later as a miss. Key
// and value are lent for the call and have to be copied or written out before returning.
typedef void (*WGPUDawnStoreCacheDataFunction)(void const * key, size_t keySize, void const * value, size_t valueSize, void * userdata);

// Connects a device to a cache kept by the application, for data such as compiled shaders. It goes
// into the device descriptor's chain with the tag WGPUSType_DawnCacheDeviceDescriptor.
typedef struct WGPUDawnCacheDeviceDescriptor {
    WGPUChainedStruct chain;
    // Takes part in the cache keys, so devices with different values do not share entries even
    // when they use the same functions.
    WGPUStringView isolationKey;
    WGPUDawnLoadCacheDataFunction loadDataFunction;
    WGPUDawnStoreCacheDataFunction storeDataFunction;
    // Passed as the last argument to both functions. It must outlive the device, and calls may
    // come from different threads, so the store behind it needs its own locking.
    void * functionUserdata;
} WGPUDawnCacheDeviceDescriptor;

// Names no window by itself. The platform struct that does, such as WGPUSurfaceSourceXlibWindow,
// has to be linked through nextInChain.
typedef struct WGPUSurfaceDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
} WGPUSurfaceDescriptor;

// Linked into a surface descriptor with the tag WGPUSType_SurfaceSourceXlibWindow. The display is
// an Xlib Display pointer declared as void *, which spares users of this header the X11 includes;
// connection and window must both outlive the surface.
typedef struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain;
    void * display;
    uint64_t window;
} WGPUSurfaceSourceXlibWindow;

// Filled by wgpuSurfaceGetCapabilities for one pairing of surface and adapter. The three arrays
// are allocated by the library, so free them with wgpuSurfaceCapabilitiesFreeMembers after copying
// out the chosen values.
typedef struct WGPUSurfaceCapabilities {
    WGPUChainedStruct * nextInChain;
    WGPUTextureUsage usages;
    size_t formatCount;
    // Listed in order of preference, so the first entry is a sound default when no particular
    // format is needed.
    WGPUTextureFormat const * formats;
    size_t presentModeCount;
    WGPUPresentMode const * presentModes;
    size_t alphaModeCount;
    WGPUCompositeAlphaMode const * alphaModes;
} WGPUSurfaceCapabilities;

// Fixes size, format and presentation until the next configuration. The size does not follow the
// window by itself, so configure again after a resize, and skip it while the window has no area
// because zero dimensions are invalid.
typedef struct WGPUSurfaceConfiguration {
    WGPUChainedStruct * nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    uint32_t width;
    uint32_t height;
    size_t viewFormatCount;
    // Further formats that views of the surface textures may use, such as the sRGB variant of an
    // Unorm surface. A view format that is neither listed here nor the main one is rejected.
    WGPUTextureFormat const * viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
} WGPUSurfaceConfiguration;

// Output of wgpuSurfaceGetCurrentTexture. Check the status before touching the texture; a texture
// that was returned comes with a reference that the caller releases after presenting.
typedef struct WGPUSurfaceTexture {
    WGPUChainedStruct * nextInChain;
    WGPUTexture texture;
    WGPUSurfaceGetCurrentTextureStatus status;
} WGPUSurfaceTexture;

typedef struct WGPUExtent3D {
    uint32_t width;
    uint32_t height;
    // Means depth for 3D textures and layer count for the rest. An ordinary 2D texture or copy
    // needs 1 here; a zero left from zero-filling makes a texture invalid and a copy empty.
    uint32_t depthOrArrayLayers;
} WGPUExtent3D;

typedef struct WGPUOrigin3D {
    uint32_t x;
    uint32_t y;
    // For a 2D texture this is the first array layer and not a depth, so a copy into the third
    // layer uses z = 2.
    uint32_t z;
} WGPUOrigin3D;

// A zero-filled descriptor is not valid as it stands: usage, size, format, mipLevelCount and
// sampleCount all need real values.
typedef struct WGPUTextureDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUTextureUsage usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    // At least 1, and at most the number of halvings until the larger side reaches 1: a 256x256
    // texture allows 9 levels, from 256 down to 1. The levels are allocated but not filled.
    uint32_t mipLevelCount;
    // Either 1 or 4 in WebGPU. A multisampled texture has a single mip level and is turned into an
    // ordinary one through a resolveTarget.
    uint32_t sampleCount;
    size_t viewFormatCount;
    WGPUTextureFormat const * viewFormats;
} WGPUTextureDescriptor;

// Zero-filling is not the same as passing no descriptor: the two counts have to be set to a number
// or to their undefined sentinel, because 0 levels or layers are invalid.
typedef struct WGPUTextureViewDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    // Zero takes over the texture's own usage. Other values have to be a subset of it, which is
    // needed where the view's format does not support all of those uses.
    WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;

typedef struct WGPUSamplerDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    float lodMinClamp;
    // Zero confines sampling to the base level even when the texture has a full mip chain, so a
    // zero-filled descriptor switches mipmapping off. The WebGPU default is 32.
    float lodMaxClamp;
    WGPUCompareFunction compare;
    // Must be at least 1, so zero-filling does not suffice. Values above 1 require all three
    // filters to be Linear.
    uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;

// Carries only a label; the shader text itself comes in a chained struct.
typedef struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
} WGPUShaderModuleDescriptor;

// Holds the WGSL text. Set chain.sType to WGPUSType_ShaderSourceWGSL and point the module
// descriptor's nextInChain at chain; without that link the descriptor has no source and the module
// is invalid.
typedef struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain;
    WGPUStringView code;
} WGPUShaderSourceWGSL;

typedef struct WGPUBufferBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUBufferBindingType type;
    // With this set, the offset is given at each SetBindGroup call and added to the one in the
    // bind group, so a single bind group can serve many draws from one large buffer.
    WGPUBool hasDynamicOffset;
    // A nonzero value is checked once, when the bind group is created. Zero postpones the
    // comparison with the shader's needs to each draw or dispatch.
    uint64_t minBindingSize;
} WGPUBufferBindingLayout;

typedef struct WGPUSamplerBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;

typedef struct WGPUTextureBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUTextureSampleType sampleType;
    WGPUTextureViewDimension viewDimension;
    WGPUBool multisampled;
} WGPUTextureBindingLayout;

typedef struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUStorageTextureAccess access;
    WGPUTextureFormat format;
    WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;

// Describes one binding. Exactly one of the four nested layouts should have a type other than
// BindingNotUsed, and since that value is 0, zero-filling the entry and setting one of them is
// enough.
typedef struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct * nextInChain;
    uint32_t binding;
    WGPUShaderStage visibility;
    // Sits between visibility and the nested layouts, so an initialiser that lists values by
    // position has to account for it. Zero leaves the entry an ordinary single binding.
    uint32_t bindingArraySize;
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;

typedef struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t entryCount;
    WGPUBindGroupLayoutEntry const * entries;
} WGPUBindGroupLayoutDescriptor;

// Supplies the resource for one binding number of the layout. Set the buffer with its offset and
// size, the sampler or the texture view, according to the layout entry, and leave the others null.
typedef struct WGPUBindGroupEntry {
    WGPUChainedStruct * nextInChain;
    uint32_t binding;
    WGPUBuffer buffer;
    uint64_t offset;
    // Zero does not mean the whole buffer; use WGPU_WHOLE_SIZE for the rest after the offset. For
    // a dynamic binding give the size of one element, otherwise moving the offset runs past the
    // end of the buffer.
    uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
} WGPUBindGroupEntry;

// The entries have to cover exactly the bindings of the layout. They are matched by binding
// number, so their order in the array does not matter.
typedef struct WGPUBindGroupDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUBindGroupLayout layout;
    size_t entryCount;
    WGPUBindGroupEntry const * entries;
} WGPUBindGroupDescriptor;

typedef struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t bindGroupLayoutCount;
    // The position in this array is the group number: element 0 belongs to @group(0) in the shader
    // and to groupIndex 0 in SetBindGroup.
    WGPUBindGroupLayout const * bindGroupLayouts;
    uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;

// Sets an override constant of the shader when the pipeline is built. The key is the constant's
// name, or its number as text if it was declared with an id, and the double is converted to the
// declared type.
typedef struct WGPUConstantEntry {
    WGPUChainedStruct * nextInChain;
    WGPUStringView key;
    double value;
} WGPUConstantEntry;

typedef struct WGPUVertexAttribute {
    WGPUChainedStruct * nextInChain;
    WGPUVertexFormat format;
    uint64_t offset;
    uint32_t shaderLocation;
} WGPUVertexAttribute;

// Describes one vertex buffer slot. A vertex with a Float32x2 position and an Unorm8x4 color has
// attributes at offsets 0 and 8 and a stride of 8 + 4 = 12; the stride has to be a multiple of 4.
typedef struct WGPUVertexBufferLayout {
    WGPUChainedStruct * nextInChain;
    WGPUVertexStepMode stepMode;
    uint64_t arrayStride;
    size_t attributeCount;
    WGPUVertexAttribute const * attributes;
} WGPUVertexBufferLayout;

typedef struct WGPUVertexState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    // A view with null data and length WGPU_STRLEN picks the module's entry point for this stage
    // when there is exactly one. A zero-filled view is an empty name and does not do that.
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
    size_t bufferCount;
    // The position in this array is the slot number that wgpuRenderPassEncoderSetVertexBuffer uses
    // later.
    WGPUVertexBufferLayout const * buffers;
} WGPUVertexState;

typedef struct WGPUPrimitiveState {
    WGPUChainedStruct * nextInChain;
    WGPUPrimitiveTopology topology;
    // Needed for indexed draws with a strip topology, where it fixes the index value that restarts
    // the strip. It stays Undefined for list topologies.
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    WGPUBool unclippedDepth;
} WGPUPrimitiveState;

typedef struct WGPUMultisampleState {
    WGPUChainedStruct * nextInChain;
    // Must be at least 1 and equal the sample count of the attachments in the pass where the
    // pipeline is used.
    uint32_t count;
    // Selects the samples that may be written. Zero discards all of them and draws nothing, so the
    // usual value has all bits set, 0xFFFFFFFF.
    uint32_t mask;
    WGPUBool alphaToCoverageEnabled;
} WGPUMultisampleState;

typedef struct WGPUBlendComponent {
    WGPUBlendOperation operation;
    WGPUBlendFactor srcFactor;
    WGPUBlendFactor dstFactor;
} WGPUBlendComponent;

typedef struct WGPUBlendState {
    WGPUBlendComponent color;
    WGPUBlendComponent alpha;
} WGPUBlendState;

typedef struct WGPUColorTargetState {
    WGPUChainedStruct * nextInChain;
    WGPUTextureFormat format;
    // Null turns blending off, so the shader's color replaces the old one. The struct is pointed
    // to and not embedded, and has to live until the pipeline creation call has read it.
    WGPUBlendState const * blend;
    WGPUColorWriteMask writeMask;
} WGPUColorTargetState;

typedef struct WGPUFragmentState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
    // The targets line up by index with the shader's @location outputs and with the color
    // attachments of the pass, and their formats must agree.
    size_t targetCount;
    WGPUColorTargetState const * targets;
} WGPUFragmentState;

typedef struct WGPUStencilFaceState {
    WGPUCompareFunction compare;
    WGPUStencilOperation failOp;
    WGPUStencilOperation depthFailOp;
    WGPUStencilOperation passOp;
} WGPUStencilFaceState;

// The format must match the depth-stencil view of the pass. A test that should neither reject nor
// write needs Always and False; leaving out the whole struct is right only for passes without such
// an attachment.
typedef struct WGPUDepthStencilState {
    WGPUChainedStruct * nextInChain;
    WGPUTextureFormat format;
    WGPUOptionalBool depthWriteEnabled;
    WGPUCompareFunction depthCompare;
    WGPUStencilFaceState stencilFront;
    WGPUStencilFaceState stencilBack;
    // Both masks are 0 in a zero-filled struct, which makes comparisons see 0 and stops stencil
    // writes. Set them to 0xFF to use the full 8 bits.
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    int32_t depthBias;
    float depthBiasSlopeScale;
    float depthBiasClamp;
} WGPUDepthStencilState;

typedef struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    // Null lets the library derive the layout from the shaders. Bind group layouts made that way
    // belong to this pipeline alone, so bind groups shared between pipelines need an explicit
    // layout.
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    // Null means that the pipeline has no depth or stencil state, which fits only passes without a
    // depth-stencil attachment.
    WGPUDepthStencilState const * depthStencil;
    WGPUMultisampleState multisample;
    // Null makes a pipeline without color output, for example for a depth-only pass.
    WGPUFragmentState const * fragment;
} WGPURenderPipelineDescriptor;

typedef struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
} WGPUCommandEncoderDescriptor;

typedef struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
} WGPUCommandBufferDescriptor;

typedef struct WGPUColor {
    double r;
    double g;
    double b;
    double a;
} WGPUColor;

// Zero-filling leaves two fields unfit for a 2D target: depthSlice needs
// WGPU_DEPTH_SLICE_UNDEFINED, and loadOp and storeOp need real operations.
typedef struct WGPURenderPassColorAttachment {
    WGPUChainedStruct * nextInChain;
    WGPUTextureView view;
    uint32_t depthSlice;
    // For a multisampled view, names the single-sampled view that receives the averaged result
    // when the pass ends. It has the same size and format as the source and stays null when no
    // resolve is wanted.
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
} WGPURenderPassColorAttachment;

// Each aspect that the format has and that is not read-only needs its load and store operations.
// For an aspect that is missing or read-only they stay Undefined.
typedef struct WGPURenderPassDepthStencilAttachment {
    WGPUChainedStruct * nextInChain;
    WGPUTextureView view;
    WGPULoadOp depthLoadOp;
    WGPUStoreOp depthStoreOp;
    float depthClearValue;
    WGPUBool depthReadOnly;
    WGPULoadOp stencilLoadOp;
    WGPUStoreOp stencilStoreOp;
    uint32_t stencilClearValue;
    WGPUBool stencilReadOnly;
} WGPURenderPassDepthStencilAttachment;

// Writes GPU timestamps at the start and end of a pass into two slots of a query set, which needs
// the TimestampQuery feature. The elapsed time is the difference between the two slots.
typedef struct WGPUPassTimestampWrites {
    WGPUChainedStruct * nextInChain;
    WGPUQuerySet querySet;
    uint32_t beginningOfPassWriteIndex;
    uint32_t endOfPassWriteIndex;
} WGPUPassTimestampWrites;

typedef struct WGPURenderPassDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t colorAttachmentCount;
    // All attachments of a pass must share one size and one sample count, and pipelines used
    // inside must match their formats.
    WGPURenderPassColorAttachment const * colorAttachments;
    WGPURenderPassDepthStencilAttachment const * depthStencilAttachment;
    WGPUQuerySet occlusionQuerySet;
    WGPUPassTimestampWrites const * timestampWrites;
} WGPURenderPassDescriptor;

typedef struct WGPUBufferDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUBufferUsage usage;
    uint64_t size;
    // Gives a mapped buffer at once, without MapWrite usage and without waiting. The size must
    // then be a multiple of 4, and the buffer has to be unmapped before the GPU can use it.
    WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;

// Describes how image rows lie in linear memory. For encoder copies bytesPerRow must be a multiple
// of 256: 100 RGBA8 texels take 400 bytes and are padded to 512. wgpuQueueWriteTexture does not
// have that rule and accepts 400.
typedef struct WGPUTexelCopyBufferLayout {
    uint64_t offset;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
} WGPUTexelCopyBufferLayout;

typedef struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout;
    WGPUBuffer buffer;
} WGPUTexelCopyBufferInfo;

typedef struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUTextureAspect aspect;
} WGPUTexelCopyTextureInfo;

typedef struct WGPUQueueWorkDoneCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUQueueWorkDoneCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUQueueWorkDoneCallbackInfo;

typedef struct WGPUBufferMapCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUBufferMapCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUBufferMapCallbackInfo;

typedef struct WGPUPopErrorScopeCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUPopErrorScopeCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUPopErrorScopeCallbackInfo;

// Lines and columns count from 1, and 0 means that the message has no position. The offset counts
// from 0 into the shader code.
typedef struct WGPUCompilationMessage {
    WGPUChainedStruct * nextInChain;
    WGPUStringView message;
    WGPUCompilationMessageType type;
    uint64_t lineNum;
    uint64_t linePos;
    uint64_t offset;
    uint64_t length;
} WGPUCompilationMessage;

typedef struct WGPUCompilationInfo {
    WGPUChainedStruct * nextInChain;
    size_t messageCount;
    WGPUCompilationMessage const * messages;
} WGPUCompilationInfo;

// The info and its messages are lent for the call, so copy the text to keep it. The callback has
// no separate message argument, unlike the others here.
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const * compilationInfo, void * userdata1, void * userdata2);

typedef struct WGPUCompilationInfoCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUCompilationInfoCallback callback;
    void * userdata1;
    void * userdata2;
} WGPUCompilationInfoCallbackInfo;

typedef struct WGPUComputeState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
} WGPUComputeState;

typedef struct WGPUComputePipelineDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUPipelineLayout layout;
    WGPUComputeState compute;
} WGPUComputePipelineDescriptor;

typedef struct WGPUComputePassDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUPassTimestampWrites const * timestampWrites;
} WGPUComputePassDescriptor;

// Starting point for the other objects. Features such as timed waits have to be chosen in the
// descriptor because they cannot be switched on afterwards.
WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const * descriptor);

// Each AddRef has to be balanced by one Release, in addition to the reference that a creating call
// hands out. After the caller's last Release the handle must not be used again.
void wgpuInstanceAddRef(WGPUInstance instance);
void wgpuInstanceRelease(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, WGPUSurfaceDescriptor const * descriptor);
// Runs the callbacks that are ready and were registered with a mode that allows it, on the calling
// thread. It does not wait for unfinished work, so a loop has to call it repeatedly.
void wgpuInstanceProcessEvents(WGPUInstance instance);
// Starts the search and returns before the answer is known. The adapter arrives through the
// callback, so wait on the future or process events before using it.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, WGPURequestAdapterOptions const * options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
// Returns when at least one future has completed or the time runs out; a timeout of 0 polls and
// returns at once. The limit is in nanoseconds, so 5 milliseconds is 5000000. Callbacks of
// completed futures run inside this call.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo * futures,
                                   uint64_t timeoutNS);

void wgpuAdapterAddRef(WGPUAdapter adapter);
void wgpuAdapterRelease(WGPUAdapter adapter);
// Writes into the caller's struct. Set nextInChain to null or to a valid extension chain
// beforehand, since the library follows it to fill chained structs.
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits * limits);
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo * info);
void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures * features);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature);
// The device is created from the arrays and chains that the descriptor points to, so they have to
// be alive during this call. Failure comes through the callback's status and message, not as a
// return value.
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const * descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
// Takes the struct by value, so the caller's copy keeps its old pointers after the call. Do not
// read the strings or free them a second time.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures supportedFeatures);

void wgpuDeviceAddRef(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);
// Ends the device at once and destroys its resources, even while other references exist. It does
// not replace wgpuDeviceRelease, which still has to be called for the handle.
void wgpuDeviceDestroy(WGPUDevice device);
// Simulates the loss of the device with a chosen reason and message, which allows recovery code to
// be exercised without a real GPU failure.
void wgpuDeviceForceLoss(WGPUDevice device, WGPUDeviceLostReason type, WGPUStringView message);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits * limits);
// Returns the same queue on each call but with a new reference, so each result has to be released.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
void wgpuDeviceSetLoggingCallback(WGPUDevice device, WGPULoggingCallbackInfo callbackInfo);
// Lets Dawn move pending work of this device forward and deliver callbacks. A loop that waits for
// a callback without calling this, processing events or waiting on a future may not finish.
void wgpuDeviceTick(WGPUDevice device);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, WGPUBindGroupDescriptor const * descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, WGPUBindGroupLayoutDescriptor const * descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, WGPUBufferDescriptor const * descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, WGPUCommandEncoderDescriptor const * descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, WGPUPipelineLayoutDescriptor const * descriptor);
// Invalid input does not lead to a null result. The call returns an error object and reports the
// problem through the error scope or the uncaptured-error callback, and the other device creation
// calls behave alike; compilation may also make this one slow.
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, WGPURenderPipelineDescriptor const * descriptor);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, WGPUSamplerDescriptor const * descriptor);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const * descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, WGPUTextureDescriptor const * descriptor);
WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device, WGPUComputePipelineDescriptor const * descriptor);
// Scopes form a stack per device, and a pop closes the latest push. Wrap one creation call between
// push and pop to tie an error to that call.
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
// The result comes later through the callback, but the scope is closed at once, so calls made
// after this one no longer fall into it.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);

void wgpuQueueAddRef(WGPUQueue queue);
void wgpuQueueRelease(WGPUQueue queue);
// Buffers execute in array order, after work submitted earlier. Each can be submitted once; the
// handle still has to be released, and may be released right after this call.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const * commands);
// Completes when the work submitted to the queue before this call has finished on the GPU; later
// submissions are not covered.
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
// Copies the data before returning, so the source memory may be reused immediately. The write
// takes effect before command buffers submitted afterwards, not between passes already recorded in
// one. Offset and size must be multiples of 4.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, void const * data, size_t size);
// Also copies before returning. dataSize covers the whole source block and must reach the last
// row: for 3 rows of 400 bytes at a stride of 512 that is 2 * 512 + 400 = 1424 bytes.
void wgpuQueueWriteTexture(WGPUQueue queue, WGPUTexelCopyTextureInfo const * destination, void const * data,
                           size_t dataSize, WGPUTexelCopyBufferLayout const * dataLayout,
                           WGPUExtent3D const * writeSize);

void wgpuSurfaceAddRef(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);
// Must come before the first wgpuSurfaceGetCurrentTexture. A new configuration makes textures
// taken from the old one invalid, so release them and their views first.
void wgpuSurfaceConfigure(WGPUSurface surface, WGPUSurfaceConfiguration const * config);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities * capabilities);
// Gets the texture for the next frame; render to it, submit, and then present. Without a present
// in between, repeated calls yield the same texture.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture * surfaceTexture);
// Returns nothing in this build (later Dawn revisions return a status).
void wgpuSurfacePresent(WGPUSurface surface);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities surfaceCapabilities);

void wgpuTextureAddRef(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
// Frees the GPU memory without waiting for the last reference, which helps with large textures.
// Submitting commands that use it afterwards is an error, and the handle still needs its release.
void wgpuTextureDestroy(WGPUTexture texture);
// A null descriptor gives a view of the whole texture in its own format. The view is a separate
// object with its own reference to release.
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, WGPUTextureViewDescriptor const * descriptor);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
uint32_t wgpuTextureGetSampleCount(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
void wgpuTextureViewAddRef(WGPUTextureView textureView);
void wgpuTextureViewRelease(WGPUTextureView textureView);

void wgpuSamplerAddRef(WGPUSampler sampler);
void wgpuSamplerRelease(WGPUSampler sampler);
void wgpuBindGroupAddRef(WGPUBindGroup bindGroup);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuBindGroupLayoutAddRef(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuPipelineLayoutAddRef(WGPUPipelineLayout pipelineLayout);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
void wgpuRenderPipelineAddRef(WGPURenderPipeline renderPipeline);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);
void wgpuShaderModuleAddRef(WGPUShaderModule shaderModule);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
// Useful after creating a module, because a bad shader still yields a handle. The messages carry
// the positions of errors and warnings in the source.
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule,
                                              WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuComputePipelineAddRef(WGPUComputePipeline computePipeline);
void wgpuComputePipelineRelease(WGPUComputePipeline computePipeline);

void wgpuBufferAddRef(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);
void wgpuBufferDestroy(WGPUBuffer buffer);
// The memory is not accessible until the callback reports Success, and the GPU cannot use the
// buffer from this call until it is unmapped. The offset must be a multiple of 8 and the size a
// multiple of 4.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
// The variant for buffers mapped for reading. It returns null if the range is not mapped, and the
// pointer is valid until the unmap.
void const * wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
// Gives writable access and returns null for a buffer mapped only for reading, so readback code
// has to use the const variant.
void * wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
// Makes written data visible to the GPU and ends the life of the pointers into the mapping. Called
// while a mapping is pending, it cancels it and the callback reports Aborted.
void wgpuBufferUnmap(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);

void wgpuCommandEncoderAddRef(WGPUCommandEncoder commandEncoder);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
// Locks the encoder until the pass has ended: copies and further passes cannot be recorded on it
// meanwhile. End the pass and release its encoder before finishing the command encoder.
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder,
                                                        WGPURenderPassDescriptor const * descriptor);
// Offsets and size must be multiples of 4, source and destination must be different buffers, and
// they need CopySrc and CopyDst usage respectively.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source, uint64_t sourceOffset,
                                          WGPUBuffer destination, uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder commandEncoder, WGPUTexelCopyBufferInfo const * source,
                                           WGPUTexelCopyTextureInfo const * destination, WGPUExtent3D const * copySize);
// First half of a readback: copy into a CopyDst | MapRead buffer with rows padded to 256 bytes,
// submit, map it, and skip the padding when reading.
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const * source,
                                           WGPUTexelCopyBufferInfo const * destination, WGPUExtent3D const * copySize);
// Both textures need the same format, apart from an sRGB difference, and the same sample count.
// Copies do not scale or convert.
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const * source,
                                            WGPUTexelCopyTextureInfo const * destination, WGPUExtent3D const * copySize);
// Closes the recording, and the encoder cannot be used for more commands. Errors made while
// recording tend to surface here and not at the call that caused them.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder,
                                           WGPUCommandBufferDescriptor const * descriptor);
void wgpuCommandBufferAddRef(WGPUCommandBuffer commandBuffer);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder commandEncoder,
                                                          WGPUComputePassDescriptor const * descriptor);
void wgpuComputePassEncoderAddRef(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderRelease(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline);
// The number of dynamic offsets must equal the number of dynamic buffers in the group's layout, in
// order of binding number. Without any, pass 0 and null.
void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex,
                                        WGPUBindGroup group, size_t dynamicOffsetCount,
                                        uint32_t const * dynamicOffsets);
// Counts workgroups, not invocations. With a workgroup size of 8x8, a 100x60 image needs 13 by 8
// groups, rounded up, and the shader has to ignore invocations outside the image.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX,
                                              uint32_t workgroupCountY, uint32_t workgroupCountZ);
// Finishes the pass but does not release its encoder, so both this call and
// wgpuComputePassEncoderRelease are needed.
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder computePassEncoder);

void wgpuRenderPassEncoderAddRef(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder, WGPURenderPipeline pipeline);
// The binding stays in force for later draws of the pass until it is replaced. A group made for a
// layout incompatible with the current pipeline is rejected when drawing.
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex,
                                       WGPUBindGroup group, size_t dynamicOffsetCount,
                                       uint32_t const * dynamicOffsets);
// Maps normalised coordinates to this area in pixels, with the origin at the top left. It scales
// the picture but does not by itself replace a scissor; depths have to lie in 0..1.
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder renderPassEncoder, float x, float y, float width,
                                      float height, float minDepth, float maxDepth);
// The rectangle must lie inside the attachments, or the pass becomes invalid. Clamp it first: x =
// 90 with width 20 on a 100-pixel target has to become width 10.
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder renderPassEncoder, uint32_t x, uint32_t y,
                                         uint32_t width, uint32_t height);
// The slot is the index in the pipeline's vertex buffer array. Pass WGPU_WHOLE_SIZE to use the
// buffer from the offset to its end.
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot, WGPUBuffer buffer,
                                          uint64_t offset, uint64_t size);
// An instanceCount of 0 draws nothing, so an ordinary draw passes 1. A full quad without index
// buffer uses vertexCount 6 as a triangle list.
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount,
                               uint32_t firstVertex, uint32_t firstInstance);
// baseVertex is added to each index and may be negative, so meshes can share one vertex buffer:
// index 2 with baseVertex 100 reads vertex 102. firstIndex counts indices and not bytes.
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount,
                                      uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                      uint32_t firstInstance);
// Has to be set before an indexed draw. The offset is in bytes and must be a multiple of the index
// size, 2 or 4.
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer,
                                         WGPUIndexFormat format, uint64_t offset, uint64_t size);
// Supplies the value for the Constant and OneMinusConstant blend factors. It starts as zero in
// each pass, so it has to be set again after a new pass begins.
void wgpuRenderPassEncoderSetBlendConstant(WGPURenderPassEncoder renderPassEncoder, WGPUColor const * color);
// Store and resolve operations belong to the end of the pass. The encoder accepts no more commands
// afterwards but still has to be released.
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
// Groups nest and label the following commands for graphics debuggers. Each push needs a pop
// before the pass ends, otherwise the pass is invalid.
void wgpuRenderPassEncoderPushDebugGroup(WGPURenderPassEncoder renderPassEncoder, WGPUStringView groupLabel);
void wgpuRenderPassEncoderPopDebugGroup(WGPURenderPassEncoder renderPassEncoder);

#ifdef __cplusplus
}  // extern "C"
#endif
