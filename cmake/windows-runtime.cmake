# The DLLs a Windows build of the program loads at run time, and the folders that hold them beside
# the executables: Qt's libraries and its platform plugin, the mingw runtime, zlib and OpenSSL, which
# Qt loads for HTTPS only when it finds it.

get_target_property(_qtcore Qt5::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(VELMORA_QT_BIN ${_qtcore} DIRECTORY)
get_filename_component(VELMORA_QT_PREFIX ${VELMORA_QT_BIN} DIRECTORY)

function(_velmora_runtime_file var name)
    find_file(${var} ${name} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH PATHS ${ARGN})
    if(NOT ${var})
        message(FATAL_ERROR "${name}, which the Windows program loads, is not in ${ARGN}")
    endif()
endfunction()

# The compiler's own runtime, where Debian's mingw-w64 keeps it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gccdir ${_libstdcxx} DIRECTORY)
set(_mingw /usr/x86_64-w64-mingw32)
_velmora_runtime_file(VELMORA_DLL_STDCXX libstdc++-6.dll ${_gccdir})
_velmora_runtime_file(VELMORA_DLL_GCC libgcc_s_seh-1.dll ${_gccdir})
_velmora_runtime_file(VELMORA_DLL_PTHREAD libwinpthread-1.dll ${_mingw}/lib ${_mingw}/bin)
_velmora_runtime_file(VELMORA_DLL_ZLIB zlib1.dll ${_mingw}/bin ${_mingw}/lib)
_velmora_runtime_file(VELMORA_DLL_SSL libssl-3-x64.dll ${VELMORA_QT_PREFIX}/openssl/bin)
_velmora_runtime_file(VELMORA_DLL_CRYPTO libcrypto-3-x64.dll ${VELMORA_QT_PREFIX}/openssl/bin)

set(VELMORA_RUNTIME_DLLS
    ${VELMORA_QT_BIN}/Qt5Core.dll ${VELMORA_QT_BIN}/Qt5Gui.dll ${VELMORA_QT_BIN}/Qt5Widgets.dll ${VELMORA_QT_BIN}/Qt5Network.dll
    ${VELMORA_QT_BIN}/Qt5Concurrent.dll
    ${VELMORA_DLL_STDCXX} ${VELMORA_DLL_GCC} ${VELMORA_DLL_PTHREAD} ${VELMORA_DLL_ZLIB}
    ${VELMORA_DLL_SSL} ${VELMORA_DLL_CRYPTO})
set(VELMORA_RUNTIME_PLATFORMS ${VELMORA_QT_PREFIX}/plugins/platforms/qwindows.dll)
set(VELMORA_RUNTIME_STYLES ${VELMORA_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll)

# Keeps `dir` holding the runtime (and `extra` files), checked at every build.
function(velmora_windows_runtime target dir)
    add_custom_target(${target} ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORA_RUNTIME_DLLS} ${ARGN} ${dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORA_RUNTIME_PLATFORMS} ${dir}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORA_RUNTIME_STYLES} ${dir}/styles
        VERBATIM)
endfunction()

# The folder a user receives: the executable `target` as `name` in `dir`, with its runtime beside it.
function(velmora_windows_deploy target dir name)
    velmora_windows_runtime(${target}_deploy ${dir})
    add_custom_command(TARGET ${target}_deploy POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${dir}/${name}
        VERBATIM)
    add_dependencies(${target}_deploy ${target})
endfunction()
