# Imported targets for every outside library, named qf::<name>, so that the
# folders' CMakeLists never repeat the lookups.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(qf_pkg name module)
    pkg_check_modules(QF_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    add_library(qf::${name} ALIAS PkgConfig::QF_PKG_${name})
endfunction()

qf_pkg(luajit luajit)
qf_pkg(protobuf protobuf)
qf_pkg(tinyxml tinyxml)
qf_pkg(pugixml pugixml)
qf_pkg(imgui imgui)
qf_pkg(curl libcurl)
qf_pkg(vorbisfile vorbisfile)
qf_pkg(vorbis vorbis)
qf_pkg(ogg ogg)
qf_pkg(sdl2 sdl2)
qf_pkg(x11 x11)
qf_pkg(xext xext)
qf_pkg(xrandr xrandr)
qf_pkg(wayland_client wayland-client)
qf_pkg(wayland_egl wayland-egl)
qf_pkg(appindicator ayatana-appindicator3-0.1)
qf_pkg(notify libnotify)
qf_pkg(gio gio-2.0)
qf_pkg(egl egl)
qf_pkg(gl gl)
qf_pkg(openal openal)
qf_pkg(sndfile sndfile)
qf_pkg(stb stb)
qf_pkg(freetype freetype2)

find_package(Boost 1.74 REQUIRED)
add_library(qf::boost INTERFACE IMPORTED GLOBAL)
target_include_directories(qf::boost INTERFACE ${Boost_INCLUDE_DIRS})

find_package(nlohmann_json 3 REQUIRED)
add_library(qf::json ALIAS nlohmann_json::nlohmann_json)

find_package(Protobuf REQUIRED)

# glslang's HLSL front end and SPIRV-Cross (static libraries from Debian).
find_package(glslang REQUIRED)
add_library(qf::glslang INTERFACE IMPORTED GLOBAL)
target_link_libraries(qf::glslang INTERFACE glslang::glslang glslang::SPIRV glslang::HLSL
    glslang::glslang-default-resource-limits)
add_library(qf::spirv_cross INTERFACE IMPORTED GLOBAL)
target_include_directories(qf::spirv_cross INTERFACE /usr/include/spirv_cross)
target_link_libraries(qf::spirv_cross INTERFACE spirv-cross-glsl spirv-cross-core)

# luabind, built from Debian's source package by scripts/build-luabind.sh.
set(QF_CACHE "$ENV{QUILLFERN_CACHE}")
if(NOT QF_CACHE)
    if(DEFINED ENV{XDG_CACHE_HOME})
        set(QF_CACHE "$ENV{XDG_CACHE_HOME}/quillfern")
    else()
        set(QF_CACHE "$ENV{HOME}/.cache/quillfern")
    endif()
endif()
find_library(QF_LUABIND_LIB luabind PATHS "${QF_CACHE}/luabind/lib" NO_DEFAULT_PATH REQUIRED)
add_library(qf::luabind STATIC IMPORTED GLOBAL)
set_target_properties(qf::luabind PROPERTIES IMPORTED_LOCATION "${QF_LUABIND_LIB}")
target_include_directories(qf::luabind INTERFACE "${QF_CACHE}/luabind/include")
target_compile_definitions(qf::luabind INTERFACE LUABIND_USE_CXX11)
target_link_libraries(qf::luabind INTERFACE qf::luajit qf::boost)

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Pattern matching on data, font shaping, and the content generators' libraries.
qf_pkg(re2 re2)
qf_pkg(harfbuzz harfbuzz)
# Debian's libsquish.pc has an empty prefix (it names /include), which CMake
# refuses on an imported target: find the library itself.
find_library(QF_SQUISH_LIB squish REQUIRED)
add_library(qf::squish INTERFACE IMPORTED GLOBAL)
target_link_libraries(qf::squish INTERFACE ${QF_SQUISH_LIB})
qf_pkg(fluidsynth fluidsynth)
qf_pkg(vorbisenc vorbisenc)
find_package(embree 3 REQUIRED)
add_library(qf::embree INTERFACE IMPORTED GLOBAL)
target_link_libraries(qf::embree INTERFACE embree)
find_package(meshoptimizer REQUIRED)
add_library(qf::meshoptimizer INTERFACE IMPORTED GLOBAL)
target_link_libraries(qf::meshoptimizer INTERFACE meshoptimizer::meshoptimizer)
