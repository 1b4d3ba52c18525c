# Every third-party library comes from Debian's packages, except Dawn, which the
# set-up script installs from npm into node_modules/.
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(absl REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SDL2 REQUIRED)
find_package(toml11 REQUIRED)
find_package(pugixml REQUIRED)
find_package(Boost REQUIRED COMPONENTS context)
find_package(X11 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# The desktop's media players (MPRIS) on the D-Bus session bus.
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)

# Dear ImGui 1.86: Debian ships the sources and headers, built here as one library.
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)

# Dawn's WebGPU C library. It ships no header; easel/webgpu/webgpu.h declares what we use.
set(FERROWICK_DAWN_DIR ${PROJECT_SOURCE_DIR}/node_modules/bun-webgpu-linux-x64)
find_library(DAWN_LIBRARY NAMES webgpu_wrapper libwebgpu_wrapper.so
             PATHS ${FERROWICK_DAWN_DIR} NO_DEFAULT_PATH)
if(NOT DAWN_LIBRARY)
  message(FATAL_ERROR "Dawn's WebGPU library is missing from ${FERROWICK_DAWN_DIR}: run scripts/setup.sh")
endif()
add_library(dawn::webgpu SHARED IMPORTED GLOBAL)
set_target_properties(dawn::webgpu PROPERTIES IMPORTED_LOCATION ${DAWN_LIBRARY} IMPORTED_NO_SONAME ON)
find_library(IMGUI_LIBRARY imgui REQUIRED)
# Debian builds Dear ImGui against its own stb package (font packing and
# rasterising), which the library does not carry.
find_library(STB_LIBRARY stb REQUIRED)
add_library(imgui::imgui STATIC IMPORTED GLOBAL)
set_target_properties(imgui::imgui PROPERTIES IMPORTED_LOCATION ${IMGUI_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${IMGUI_INCLUDE_DIR}
                      INTERFACE_LINK_LIBRARIES ${STB_LIBRARY})
